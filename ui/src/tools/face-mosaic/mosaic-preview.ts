// The canvas's approximate preview of the cover: the same box growth, block sizes, blur strength,
// shape distances and sticker cover scale as the back end's renderer, drawn with canvas operations.
// The exported file is always made by the back end; this only has to look the same.
import type { Box, MosaicGlobalStyle, MosaicShape, MosaicStyle } from "./face-mosaic-logic";

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
/** Half away from zero, as the back end rounds. */
const roundAway = (value: number) => Math.sign(value) * Math.round(Math.abs(value));

/** The region grown by the padding on every side, centred on it (at least 2 px a side). */
export function expandedBox(box: Box, paddingRatio: number): Box {
  const p = clamp(paddingRatio, -0.1, 0.5);
  const width = Math.max(box.width * (1 + 2 * p), 2);
  const height = Math.max(box.height * (1 + 2 * p), 2);
  return { x: box.x + box.width / 2 - width / 2, y: box.y + box.height / 2 - height / 2, width, height };
}

/** Mosaic cell size in image pixels for a face of size `size` (the expanded box's shorter side). */
export function mosaicBlockSize(intensity: number, size: number, adaptive: boolean): number {
  const i = clamp(intensity, 0, 1);
  if (adaptive) return clamp(roundAway(Math.max(size, 1) * (0.18 * i + 0.04)), 4, 160);
  return clamp(roundAway(60 * i + 4), 4, 64);
}

export function blurSigma(intensity: number, size: number, adaptive: boolean): number {
  const i = clamp(intensity, 0, 1);
  if (adaptive) return clamp(Math.max(size, 1) * (0.12 * i + 0.02), 2, 96);
  return clamp(38 * i + 2, 2, 40);
}

/** The three box widths that approximate a Gaussian of `sigma`. */
export function boxWidths(sigma: number): [number, number, number] {
  let w = Math.floor(Math.sqrt((12 * sigma * sigma) / 3 + 1));
  if (w % 2 === 0) w -= 1;
  w = Math.max(w, 1);
  const m = clamp(roundAway((12 * sigma * sigma - 3 * w * w - 12 * w - 9) / (-4 * w - 4)), 0, 3);
  return [0, 1, 2].map((k) => (k < m ? w : w + 2)) as [number, number, number];
}

/** How much the preview's blur copy is reduced: by 4 from sigma 14, by 2 from 6. */
export function blurReduction(sigma: number): number {
  return sigma >= 14 ? 4 : sigma >= 6 ? 2 : 1;
}

/** Signed distance of a point (relative to the box centre) to the shape's edge; negative inside. */
export function signedDistance(shape: MosaicShape, dx: number, dy: number, a: number, b: number): number {
  const r = Math.min(a, b);
  if (shape === "ellipse") return (Math.hypot(dx / Math.max(a, 1e-6), dy / Math.max(b, 1e-6)) - 1) * r;
  if (shape === "roundedRect") {
    const rc = 0.28 * r;
    const qx = Math.abs(dx) - a + rc;
    const qy = Math.abs(dy) - b + rc;
    return Math.min(Math.max(qx, qy), 0) + Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) - rc;
  }
  return Math.max(Math.abs(dx) - a, Math.abs(dy) - b);
}

/** Coverage of a pixel at distance `d` with feather width `feather` (the fade lies inside the shape). */
export function coverage(d: number, feather: number): number {
  if (feather <= 1) return clamp(0.5 - d, 0, 1);
  const t = clamp(-d / feather, 0, 1);
  return t * t * (3 - 2 * t);
}

/** Sticker cover: the picture covers the box, overflowing along one axis. */
export function stickerSize(box: Box, width: number, height: number): { width: number; height: number } {
  const k = Math.max(box.width / width, box.height / height);
  return { width: k * width, height: k * height };
}

// ---- canvas drawing ----

export interface PreviewRegion extends Box {
  rollDeg: number;
}

export interface PreviewSources {
  image: CanvasImageSource;
  imageWidth: number;
  imageHeight: number;
  stickers: (id: string, customPath: string | null) => CanvasImageSource | null;
}

type Canvas2D = CanvasRenderingContext2D;

/** Keeps at most `limit` entries, forgetting the oldest. */
export class PreviewCache<V> {
  private entries = new Map<string, V>();
  constructor(private readonly limit: number) {}
  get(key: string, make: () => V): V {
    const hit = this.entries.get(key);
    if (hit !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, hit);
      return hit;
    }
    const value = make();
    this.entries.set(key, value);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value!);
    return value;
  }
  get size(): number {
    return this.entries.size;
  }
}

export const PREVIEW_CACHE_LIMIT = 12;
const mosaicCache = new PreviewCache<HTMLCanvasElement>(PREVIEW_CACHE_LIMIT);
const blurCache = new PreviewCache<HTMLCanvasElement>(PREVIEW_CACHE_LIMIT);
let sourceIds = new WeakMap<object, number>();
let nextSourceId = 1;
const idOf = (source: object) => {
  let id = sourceIds.get(source);
  if (!id) {
    id = nextSourceId++;
    sourceIds.set(source, id);
  }
  return id;
};

/** Tests start with empty caches. */
export function resetPreviewCaches(): void {
  sourceIds = new WeakMap();
}

function makeCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas;
}

/** The whole image shrunk by the block size and drawn back without smoothing: every cell one colour. */
function mosaicImage(sources: PreviewSources, block: number, scale: number): HTMLCanvasElement {
  return mosaicCache.get(`${idOf(sources.image as object)}:${block}:${scale}`, () => {
    const small = makeCanvas(Math.ceil(sources.imageWidth / block), Math.ceil(sources.imageHeight / block));
    const ctx = small.getContext("2d");
    ctx?.drawImage(sources.image, 0, 0, sources.imageWidth / block, sources.imageHeight / block);
    return small;
  });
}

/** A blurred copy of the image, reduced first so a strong blur stays cheap (at most 512 px long). */
function blurImage(sources: PreviewSources, sigma: number): { canvas: HTMLCanvasElement; factor: number } {
  const long = Math.max(sources.imageWidth, sources.imageHeight);
  const factor = Math.max(blurReduction(sigma), long / 512);
  const canvas = blurCache.get(`${idOf(sources.image as object)}:${sigma.toFixed(2)}`, () => {
    const out = makeCanvas(sources.imageWidth / factor, sources.imageHeight / factor);
    const ctx = out.getContext("2d");
    if (!ctx) return out;
    ctx.drawImage(sources.image, 0, 0, out.width, out.height);
    const data = ctx.getImageData(0, 0, out.width, out.height);
    threeBoxBlur(data.data, out.width, out.height, Math.max(sigma / factor, 0.6));
    ctx.putImageData(data, 0, 0);
    return out;
  });
  return { canvas, factor };
}

/** Three running-sum box blurs (rows, then columns), edge pixels repeated, in place on RGBA bytes. */
export function threeBoxBlur(pixels: Uint8ClampedArray, width: number, height: number, sigma: number): void {
  const scratch = new Float32Array(Math.max(width, height) * 4);
  for (const boxWidth of boxWidths(sigma)) {
    const radius = Math.max(Math.floor((boxWidth - 1) / 2), 1);
    for (let y = 0; y < height; y += 1) pass(pixels, scratch, y * width * 4, 4, width, radius);
    for (let x = 0; x < width; x += 1) pass(pixels, scratch, x * 4, width * 4, height, radius);
  }
}

function pass(pixels: Uint8ClampedArray, scratch: Float32Array, start: number, stride: number, count: number, radius: number): void {
  const span = 2 * radius + 1;
  for (let c = 0; c < 4; c += 1) {
    const at = (i: number) => pixels[start + Math.min(count - 1, Math.max(0, i)) * stride + c]!;
    let sum = 0;
    for (let i = -radius; i <= radius; i += 1) sum += at(i);
    for (let i = 0; i < count; i += 1) {
      scratch[i * 4 + c] = sum / span;
      sum += at(i + radius + 1) - at(i - radius);
    }
  }
  for (let i = 0; i < count; i += 1) for (let c = 0; c < 4; c += 1) pixels[start + i * stride + c] = scratch[i * 4 + c]!;
}

function shapePath(ctx: Canvas2D, shape: MosaicShape, box: Box): void {
  ctx.beginPath();
  if (shape === "ellipse") ctx.ellipse(box.x + box.width / 2, box.y + box.height / 2, box.width / 2, box.height / 2, 0, 0, Math.PI * 2);
  else if (shape === "roundedRect") ctx.roundRect(box.x, box.y, box.width, box.height, 0.14 * Math.min(box.width, box.height));
  else ctx.rect(box.x, box.y, box.width, box.height);
}

/** A feathered shape as an alpha mask in canvas pixels, from the back end's distance and coverage. */
function featherMask(shape: MosaicShape, box: Box, feather: number): HTMLCanvasElement {
  const x0 = Math.floor(box.x);
  const y0 = Math.floor(box.y);
  const mask = makeCanvas(Math.ceil(box.x + box.width) - x0, Math.ceil(box.y + box.height) - y0);
  const ctx = mask.getContext("2d");
  if (!ctx) return mask;
  const data = ctx.createImageData(mask.width, mask.height);
  const a = box.width / 2;
  const b = box.height / 2;
  const cx = box.x + a;
  const cy = box.y + b;
  for (let py = 0; py < mask.height; py += 1) {
    for (let px = 0; px < mask.width; px += 1) {
      const d = signedDistance(shape, x0 + px + 0.5 - cx, y0 + py + 0.5 - cy, a, b);
      data.data[(py * mask.width + px) * 4 + 3] = Math.round(coverage(d, feather) * 255);
    }
  }
  ctx.putImageData(data, 0, 0);
  return mask;
}

/**
 * Draws the covers of `regions` over the image already on `ctx`, whose canvas shows the image at
 * `scale` canvas pixels per image pixel.
 */
export function drawCovers(ctx: Canvas2D, sources: PreviewSources, style: MosaicGlobalStyle, regions: readonly PreviewRegion[], scale: number): void {
  const effect: MosaicStyle = style.style;
  const feather = clamp(style.featherRatio, 0, 0.45);
  for (const region of regions) {
    if (![region.x, region.y, region.width, region.height].every(Number.isFinite) || region.width < 1 || region.height < 1) continue;
    const grown = expandedBox(region, style.paddingRatio);
    const onCanvas: Box = { x: grown.x * scale, y: grown.y * scale, width: grown.width * scale, height: grown.height * scale };
    if (effect === "sticker") {
      drawSticker(ctx, sources, style, region.rollDeg, onCanvas);
      continue;
    }
    const size = Math.max(Math.min(grown.width, grown.height), 1);
    const cover = (target: Canvas2D) => {
      if (effect === "solid") {
        target.fillStyle = style.color;
        target.fillRect(onCanvas.x, onCanvas.y, onCanvas.width, onCanvas.height);
      } else if (effect === "mosaic") {
        const block = mosaicBlockSize(style.intensity, size, style.adaptiveScale);
        const small = mosaicImage(sources, block, 1);
        target.imageSmoothingEnabled = false;
        target.drawImage(small, 0, 0, sources.imageWidth * scale * (small.width * block) / sources.imageWidth, sources.imageHeight * scale * (small.height * block) / sources.imageHeight);
        target.imageSmoothingEnabled = true;
      } else {
        const blurred = blurImage(sources, blurSigma(style.intensity, size, style.adaptiveScale));
        target.drawImage(blurred.canvas, 0, 0, blurred.canvas.width * blurred.factor * scale, blurred.canvas.height * blurred.factor * scale);
      }
    };
    const featherWidth = Math.min(onCanvas.width, onCanvas.height) / 2 * feather;
    if (featherWidth > 1.2) {
      // A soft edge: the cover goes through the shape's coverage mask.
      const mask = featherMask(style.shape, onCanvas, featherWidth);
      const x0 = Math.floor(onCanvas.x);
      const y0 = Math.floor(onCanvas.y);
      const layer = makeCanvas(mask.width, mask.height);
      const lctx = layer.getContext("2d");
      if (!lctx) continue;
      lctx.translate(-x0, -y0);
      cover(lctx);
      lctx.setTransform(1, 0, 0, 1, 0, 0);
      lctx.globalCompositeOperation = "destination-in";
      lctx.drawImage(mask, 0, 0);
      ctx.drawImage(layer, x0, y0);
    } else {
      ctx.save();
      shapePath(ctx, style.shape, onCanvas);
      ctx.clip();
      cover(ctx);
      ctx.restore();
    }
  }
}

function drawSticker(ctx: Canvas2D, sources: PreviewSources, style: MosaicGlobalStyle, rollDeg: number, box: Box): void {
  const picture = sources.stickers(style.stickerId, style.customStickerPath);
  if (!picture) return;
  const { width: pw, height: ph } = pictureSize(picture);
  if (!(pw > 0 && ph > 0)) return;
  const drawn = stickerSize(box, pw, ph);
  ctx.save();
  ctx.translate(box.x + box.width / 2, box.y + box.height / 2);
  // Stickers turn with the head when asked; shapes never do.
  if (style.followFaceRoll) ctx.rotate((rollDeg * Math.PI) / 180);
  ctx.drawImage(picture, -drawn.width / 2, -drawn.height / 2, drawn.width, drawn.height);
  ctx.restore();
}

function pictureSize(picture: CanvasImageSource): { width: number; height: number } {
  if (picture instanceof HTMLImageElement) return { width: picture.naturalWidth, height: picture.naturalHeight };
  const sized = picture as { width: number | SVGAnimatedLength; height: number | SVGAnimatedLength };
  return { width: typeof sized.width === "number" ? sized.width : 0, height: typeof sized.height === "number" ? sized.height : 0 };
}
