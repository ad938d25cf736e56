// The stage's live preview: the composition drawn on a 2-D canvas with the export's geometry (the
// canvas size, device boxes, shells, screen fits, backgrounds and shadows the back end uses), so
// what the stage shows is what the export writes. The pixels come from canvas operations; only the
// geometry is the back end's. The preview is a view: exports and copies render anew on the back end.
//
// Contract with the stage:
// - The scene is the workspace's canvas settings (the workspace state itself will do) and one
//   PreviewSlot per slot, each with its loaded screenshot and, for a raster device, its loaded
//   frame (loadDeviceFrame). A raster slot whose frame is null is not drawn: until the new frame
//   has loaded the stage keeps passing the previous slot record and frame, so the slot keeps its
//   previous look.
// - drawMockupPreview paints the whole canvas of `size` pixels (previewSize) in one call; the
//   stage sizes the canvas element and calls it on each change (springs and cross-fades are the
//   stage's: it passes the interpolated slots, or draws twice with globalAlpha).
// - Picture backgrounds are looked up by their path in `scene.images`; a missing one paints as
//   nothing (the canvas) or the solid colour (a window backdrop) until the stage has loaded it.
import { canvasDimensionsForPreset, previewLongSide, resolveEffectiveScreenBackground, type MockupSlot } from "./mockup-logic";
import type { DeviceVariant, ScreenRect } from "./mockup-devices";
import {
  boxShadowLayers, containBox, coverCrop, detectNotchInset, deviceRotation, drawnDeviceLayout, effectiveShadow, gradientLine, outlineRadius,
  parseColour, rasterLayout, silhouetteShadowLayers, SHELL_STYLES, WINDOW_SHADOW, windowBox,
  type Box, type CanvasPlacement, type DeviceBox, type ShadowLayer,
} from "./mockup-geometry";
import { findArtBackgroundPreset, type ArtPreset, type CanvasSettings, type MockupBackgroundConfig, type ProceduralSelection } from "./mockup-tables";

export interface Size {
  width: number;
  height: number;
}

/** A raster device's pictures as the preview draws them, with the catalog geometry of its variant. */
export interface PreviewFrame {
  /** The frame picture (a device body around a transparent screen opening). */
  frame: CanvasImageSource;
  /** The screen mask as an alpha picture of the frame's size: opaque where the screen shows. */
  mask: CanvasImageSource;
  /** The decoded frame picture's size, which the back end places (the catalog's frameSize only announces it). */
  width: number;
  height: number;
  /** The catalog variant (unturned); a rotated selection turns it as the back end does. */
  variant: DeviceVariant;
  /** The notch depth found in the frame, used when the variant has no catalog insets. */
  detectedTopInset: number | null;
}

export interface PreviewSlot {
  slot: MockupSlot;
  /** The loaded screenshot; null draws the device with an empty screen. */
  image: CanvasImageSource | null;
  imageSize: Size | null;
  /** Only for a raster device; null until its frame and mask have loaded (the slot is then not drawn). */
  frame: PreviewFrame | null;
  /** A raster device's catalog variant, for its box before the frame has loaded (previewSlotLayout). */
  variant?: DeviceVariant | null;
  /**
   * Whether the screenshot has a pixel of alpha 249 or less, which gives a card the shadow of its
   * outline instead of a rounded box's; absent, the item's transparency look decides.
   */
  imageHasAlpha?: boolean;
  /**
   * The stage's orientation spin: an extra turn (degrees clockwise) and size about the box centre,
   * on top of the placement; absent or upright, the device is drawn as the export places it.
   */
  spin?: { angleDeg: number; sizeFactor: number };
}

export interface PreviewScene {
  settings: CanvasSettings;
  slots: readonly PreviewSlot[];
  /** Loaded background pictures by their path (canvas and window backdrops). */
  images?: ReadonlyMap<string, CanvasImageSource>;
  /**
   * The slot being moved by the pointer (only its offsets change). While it moves, each slot's
   * shadow and device are painted once into a picture of their own, which each frame copies at
   * whole preview pixels (the moved one shifted along). Absent, every slot is painted in full, as
   * the picture of a finished move must be.
   */
  movingSlotId?: string | null;
}

/** The export canvas of the settings, in its own pixels (the coordinates of the device boxes). */
export const previewCanvasSize = (settings: Pick<CanvasSettings, "canvasPreset" | "exportScale">): Size =>
  canvasDimensionsForPreset(settings.canvasPreset, settings.exportScale);

/**
 * The preview's pixel size: the export canvas's aspect at a long side of the displayed long side
 * times the pixel ratio, 640 to 3840 (2200 while something is dragged or a slider is held).
 */
export function previewSize(canvas: Size, displayed: Size, dpr: number, interacting: boolean): Size {
  const long = previewLongSide(Math.max(displayed.width, displayed.height), dpr, interacting);
  const scale = long / Math.max(1, canvas.width, canvas.height);
  return { width: Math.max(1, Math.round(canvas.width * scale)), height: Math.max(1, Math.round(canvas.height * scale)) };
}

// ---- loading ----

/** An image from an asset address, readable by the canvas: the asset scheme answers with the CORS header. */
export function loadPreviewImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.decoding = "async";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`cannot load ${src}`));
    image.src = src;
  });
}

type Scratch = HTMLCanvasElement | OffscreenCanvas;
type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function newCanvas(width: number, height: number): Scratch {
  if (typeof OffscreenCanvas !== "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context2d(canvas: Scratch, readBack = false): Ctx2D {
  const ctx = canvas.getContext("2d", readBack ? { willReadFrequently: true } : undefined) as Ctx2D | null;
  if (!ctx) throw new Error("no 2D canvas context");
  return ctx;
}

/** The mask's grey (luminance, as the back end reads it) as alpha, so compositing can apply it. */
export function maskLuminanceToAlpha(rgba: Uint8ClampedArray): void {
  for (let i = 0; i < rgba.length; i += 4) {
    const grey = 0.2126 * rgba[i]! + 0.7152 * rgba[i + 1]! + 0.0722 * rgba[i + 2]!;
    rgba[i] = 255;
    rgba[i + 1] = 255;
    rgba[i + 2] = 255;
    rgba[i + 3] = grey;
  }
}

/**
 * A raster variant's frame and mask from their asset addresses, ready to draw: the mask turned
 * into alpha and, for a variant without catalog insets, the notch found in the frame.
 */
export async function loadDeviceFrame(frameSrc: string, maskSrc: string, variant: DeviceVariant): Promise<PreviewFrame> {
  const [frame, maskImage] = await Promise.all([loadPreviewImage(frameSrc), loadPreviewImage(maskSrc)]);
  const width = frame.naturalWidth;
  const height = frame.naturalHeight;
  const mask = newCanvas(width, height);
  const maskCtx = context2d(mask, true);
  maskCtx.drawImage(maskImage, 0, 0, width, height);
  const maskData = maskCtx.getImageData(0, 0, width, height);
  maskLuminanceToAlpha(maskData.data);
  maskCtx.putImageData(maskData, 0, 0);
  let detectedTopInset: number | null = null;
  if (!variant.safeInsets) {
    const scan = context2d(newCanvas(width, height), true);
    scan.drawImage(frame, 0, 0);
    const { data } = scan.getImageData(0, 0, width, height);
    detectedTopInset = detectNotchInset(width, height, variant.screen, (x, y) => data[(y * width + x) * 4 + 3]!);
  }
  return { frame, mask, width, height, variant, detectedTopInset };
}

// ---- layout ----

/** Where a slot lands on the export canvas (unturned box, turned by `rotationDeg` about its centre). */
export interface PreviewSlotLayout {
  slotId: string;
  box: DeviceBox;
  rotationDeg: number;
  /** The screen area inside the box, in canvas pixels of the unturned box. */
  screen: Box;
}

// A slot without a screenshot is drawn at these proportions.
const EMPTY_SHOT: Size = { width: 1440, height: 900 };

const placementOf = (settings: CanvasSettings, slot: MockupSlot): CanvasPlacement => ({
  canvasPreset: settings.canvasPreset,
  exportScale: settings.exportScale,
  deviceScale: slot.deviceScale,
  offsetX: slot.offsetX,
  offsetY: slot.offsetY,
  rotationDeg: slot.rotationDeg,
});

type Drawn =
  | { kind: "drawn"; layout: ReturnType<typeof drawnDeviceLayout>; selection: ProceduralSelection }
  | { kind: "raster"; layout: ReturnType<typeof rasterLayout> };

function slotGeometry(entry: PreviewSlot, settings: CanvasSettings): Drawn | null {
  const { slot } = entry;
  const placement = placementOf(settings, slot);
  if (slot.device.kind === "procedural") {
    const shot = entry.imageSize ?? EMPTY_SHOT;
    return { kind: "drawn", layout: drawnDeviceLayout(shot.width, shot.height, placement, slot.device), selection: slot.device };
  }
  const frame = entry.frame;
  const variant = frame?.variant ?? entry.variant;
  if (!variant) return null;
  return {
    kind: "raster",
    layout: rasterLayout(variant, slot.device.rotated, frame?.detectedTopInset ?? null, placement, frame ? { width: frame.width, height: frame.height } : null),
  };
}

/** The slot's box and screen on the export canvas, for the stage's handles and pans; null for a raster slot without its variant. */
export function previewSlotLayout(entry: PreviewSlot, settings: CanvasSettings): PreviewSlotLayout | null {
  const geometry = slotGeometry(entry, settings);
  if (!geometry) return null;
  const { box } = geometry.layout;
  let screen: Box;
  if (geometry.kind === "drawn") {
    screen = { x: box.x, y: box.y + geometry.layout.toolbar, width: box.width, height: geometry.layout.contentHeight };
  } else {
    const { frameSize, screen: s } = geometry.layout;
    const kx = box.width / Math.max(1, frameSize.width);
    const ky = box.height / Math.max(1, frameSize.height);
    screen = { x: box.x + s.x * kx, y: box.y + s.y * ky, width: s.width * kx, height: s.height * ky };
  }
  return { slotId: entry.slot.id, box, rotationDeg: deviceRotation(entry.slot.rotationDeg), screen };
}

// ---- painting ----

const rgb = ([r, g, b]: readonly number[], alpha = 1) => `rgba(${r}, ${g}, ${b}, ${alpha})`;
const colourOr = (text: string, fallback: [number, number, number]) => rgb(parseColour(text) ?? fallback);

const LINEAR_FALLBACK: [number, number, number] = [226, 232, 240];
const SOLID_FALLBACK: [number, number, number] = [229, 231, 235];

interface Paint {
  ctx: Ctx2D;
  /** Preview pixels per unit of the current drawing coordinates (for blur and shadow lengths). */
  unit: number;
  images: ReadonlyMap<string, CanvasImageSource> | undefined;
  scratch: ScratchPool;
  /** The pixel size of the canvas `ctx` draws on. */
  target: Size;
  /** The drawing's caches, for the slot being painted; absent where nothing is kept (a composition's inside). */
  cache?: SlotCache;
}

/** Scratch canvases reused from one frame to the next, handed out in order within a frame. */
class ScratchPool {
  private readonly canvases: Scratch[] = [];
  private next = 0;

  reset(): void {
    this.next = 0;
  }

  take(width: number, height: number): { canvas: Scratch; ctx: Ctx2D } {
    const w = Math.max(1, Math.ceil(width));
    const h = Math.max(1, Math.ceil(height));
    let canvas = this.canvases[this.next];
    if (!canvas) {
      canvas = newCanvas(w, h);
      this.canvases.push(canvas);
    } else if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    this.next++;
    const ctx = context2d(canvas);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = "source-over";
    ctx.globalAlpha = 1;
    ctx.clearRect(0, 0, w, h);
    return { canvas, ctx };
  }
}

/**
 * A picture kept from one frame to the next while what it was painted from stays the same: `key`
 * holds the settings and sizes as text, `refs` the loaded pictures by identity (a reloaded picture
 * is a new object, so it repaints).
 */
interface Kept {
  key: string;
  refs: readonly unknown[];
  canvas: Scratch;
}

const keeps = (kept: Kept | undefined, key: string, refs: readonly unknown[]): boolean =>
  !!kept && kept.key === key && kept.refs.length === refs.length && kept.refs.every((r, i) => r === refs[i]);

/**
 * A slot's shadow and device painted together at one position, in preview pixels: copied 1:1 at
 * (x, y) moved by the whole pixels the box has moved since, so a move frame resamples nothing.
 */
interface SlotLayer extends Kept {
  /** The layer's top left on the preview canvas when painted (whole pixels). */
  x: number;
  y: number;
  /** The slot's box origin then, in export canvas pixels. */
  boxX: number;
  boxY: number;
}

/** A kept slot: its composed device picture, its blurred shadow and, while a slot moves, its layer. */
interface SlotCache {
  device?: Kept;
  shadow?: Kept;
  layer?: SlotLayer;
}

/** What one preview canvas keeps between frames, so a drag frame is a few drawImage calls. */
interface PreviewCache {
  scratch: ScratchPool;
  /** The painted background, at the canvas's size: laid on as a 1:1 copy. */
  background?: Kept;
  slots: Map<string, SlotCache>;
}

const caches = new WeakMap<object, PreviewCache>();

/** A kept picture under `key` and `refs`, painted anew by `paint` (on a canvas of `width` × `height`) when either changed. */
function keptCanvas(kept: Kept | undefined, key: string, refs: readonly unknown[], width: number, height: number, paint: (ctx: Ctx2D) => void): Kept {
  if (kept && keeps(kept, key, refs)) return kept;
  const w = Math.max(1, Math.ceil(width));
  const h = Math.max(1, Math.ceil(height));
  const canvas = kept?.canvas ?? newCanvas(w, h);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = context2d(canvas);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = "source-over";
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, w, h);
  ctx.save();
  paint(ctx);
  ctx.restore();
  return { key, refs, canvas };
}

/** The loaded picture a background paints from, if any (part of what a kept picture depends on). */
const backgroundImage = (p: Pick<Paint, "images">, config: MockupBackgroundConfig): unknown =>
  config.mode === "image" ? p.images?.get(config.imagePath?.trim() ?? "") : undefined;

function sortedStops<T extends { pos: number }>(stops: readonly T[]): T[] {
  // Array sort is stable: equal positions keep document order, as on the back end.
  return [...stops].map((s) => ({ ...s, pos: Math.min(1, Math.max(0, s.pos)) })).sort((a, b) => a.pos - b.pos);
}

function paintPreset(p: Paint, preset: ArtPreset, area: Box): void {
  const { ctx } = p;
  const stops = sortedStops(preset.linearStops);
  if (stops.length === 0) {
    ctx.fillStyle = rgb(LINEAR_FALLBACK);
  } else {
    const line = gradientLine(preset.angleDeg, area.width, area.height);
    const gradient = ctx.createLinearGradient(area.x + line.x0, area.y + line.y0, area.x + line.x1, area.y + line.y1);
    for (const s of stops) gradient.addColorStop(s.pos, colourOr(s.color, LINEAR_FALLBACK));
    ctx.fillStyle = gradient;
  }
  ctx.fillRect(area.x, area.y, area.width, area.height);
  ctx.save();
  ctx.beginPath();
  ctx.rect(area.x, area.y, area.width, area.height);
  ctx.clip();
  for (const layer of preset.radials ?? []) {
    if (layer.stops.length === 0) continue;
    ctx.save();
    ctx.translate(area.x + layer.cx * area.width, area.y + layer.cy * area.height);
    ctx.scale(Math.max(layer.rx, 0.0001) * area.width, Math.max(layer.ry, 0.0001) * area.height);
    const gradient = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
    for (const s of sortedStops(layer.stops)) gradient.addColorStop(s.pos, rgb(parseColour(s.color) ?? [255, 255, 255], Math.min(1, Math.max(0, s.alpha))));
    ctx.fillStyle = gradient;
    ctx.beginPath();
    ctx.arc(0, 0, 1, 0, Math.PI * 2);
    ctx.fill();
    ctx.restore();
  }
  ctx.restore();
}

/** A blur of `sigma` drawing units: the canvas filter where there is one, else a reduce-and-enlarge pass. */
function drawBlurred(p: Paint, image: CanvasImageSource, crop: Box, dest: Box, sigma: number): void {
  const { ctx } = p;
  // Drawn past the area's edges (then clipped) so the blur repeats the edges instead of fading them.
  const m = 3 * sigma;
  const grown = { x: dest.x - m, y: dest.y - m, width: dest.width + 2 * m, height: dest.height + 2 * m };
  const sx = crop.width / dest.width;
  const sy = crop.height / dest.height;
  const source = { x: crop.x - m * sx, y: crop.y - m * sy, width: crop.width + 2 * m * sx, height: crop.height + 2 * m * sy };
  if (typeof (ctx as CanvasRenderingContext2D).filter === "string") {
    ctx.filter = `blur(${sigma * p.unit}px)`;
    ctx.drawImage(image, source.x, source.y, source.width, source.height, grown.x, grown.y, grown.width, grown.height);
    ctx.filter = "none";
    return;
  }
  const k = Math.min(1, 1.5 / Math.max(sigma * p.unit, 0.001));
  const small = p.scratch.take(grown.width * p.unit * k, grown.height * p.unit * k);
  small.ctx.imageSmoothingQuality = "low";
  small.ctx.drawImage(image, source.x, source.y, source.width, source.height, 0, 0, small.canvas.width, small.canvas.height);
  ctx.drawImage(small.canvas, grown.x, grown.y, grown.width, grown.height);
}

/** Paints a background over `area` in the current coordinates. */
function paintBackground(p: Paint, config: MockupBackgroundConfig, area: Box): void {
  const { ctx } = p;
  ctx.save();
  switch (config.mode) {
    case "transparent":
      break;
    case "solid":
      ctx.fillStyle = colourOr(config.solidColor, SOLID_FALLBACK);
      ctx.fillRect(area.x, area.y, area.width, area.height);
      break;
    case "gradient": {
      const preset = findArtBackgroundPreset(config.presetId);
      if (preset) {
        paintPreset(p, preset, area);
        break;
      }
      const line = gradientLine(config.gradientAngleDeg, area.width, area.height);
      const gradient = ctx.createLinearGradient(area.x + line.x0, area.y + line.y0, area.x + line.x1, area.y + line.y1);
      gradient.addColorStop(0, colourOr(config.gradientFrom, LINEAR_FALLBACK));
      gradient.addColorStop(1, colourOr(config.gradientTo, [248, 250, 252]));
      ctx.fillStyle = gradient;
      ctx.fillRect(area.x, area.y, area.width, area.height);
      break;
    }
    case "image": {
      const path = config.imagePath?.trim() ?? "";
      const image = path ? p.images?.get(path) : undefined;
      const size = image ? sourceSize(image) : null;
      if (!path || !image || !size) {
        // No picture (or not loaded yet): the solid fill the back end paints without one.
        ctx.fillStyle = colourOr(config.solidColor, SOLID_FALLBACK);
        ctx.fillRect(area.x, area.y, area.width, area.height);
        break;
      }
      const crop = coverCrop(size.width, size.height, area.width, area.height, 0, 0);
      ctx.beginPath();
      ctx.rect(area.x, area.y, area.width, area.height);
      ctx.clip();
      const blur = Math.min(24, Math.max(0, config.imageBlur));
      if (blur > 0.1) {
        // The back end makes a blurred picture opaque.
        ctx.fillStyle = "#000";
        ctx.fillRect(area.x, area.y, area.width, area.height);
        drawBlurred(p, image, crop, area, (Math.max(area.width, area.height) / 1920) * blur * 2.2 / Math.sqrt(3));
      } else {
        ctx.drawImage(image, crop.x, crop.y, crop.width, crop.height, area.x, area.y, area.width, area.height);
      }
      break;
    }
  }
  ctx.restore();
}

function sourceSize(image: CanvasImageSource): Size | null {
  const s = image as { naturalWidth?: number; naturalHeight?: number; width?: number | { baseVal: { value: number } }; height?: number | { baseVal: { value: number } } };
  const width = s.naturalWidth || (typeof s.width === "number" ? s.width : 0);
  const height = s.naturalHeight || (typeof s.height === "number" ? s.height : 0);
  return width > 0 && height > 0 ? { width, height } : null;
}

function roundedRectPath(ctx: Ctx2D, x: number, y: number, width: number, height: number, radius: number): void {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + width, y, x + width, y + height, r);
  ctx.arcTo(x + width, y + height, x, y + height, r);
  ctx.arcTo(x, y + height, x, y, r);
  ctx.arcTo(x, y, x + width, y, r);
  ctx.closePath();
}

/** The longest side of the plane shadows are blurred on; the back end blurs its silhouettes on 512 too. */
const SHADOW_PLANE = 512;

/**
 * Shadow layers of a shape, blurred on a plane at most 512/longest-side of the target's pixels
 * (as the back end blurs its silhouettes) and laid over the target enlarged (a wide blur costs
 * little there). The plane covers only the shape and its blur's reach, with the shape at the same
 * place on it wherever the shape is moved, so with `cache` the blurred plane is kept while only the
 * shape's position changes. On the plane the shape is drawn far to the left with the canvas shadow
 * moved back under it, so only the shadow lands. `place` sets up the shape's coordinates from the
 * current ones, `bounds` is the shape's box there, `draw` paints it grown by `grow`; `look` (with
 * `refs`) names everything but the position the shape's pixels depend on.
 */
function paintShadow(
  p: Paint,
  layers: readonly ShadowLayer[],
  place: (ctx: Ctx2D) => void,
  bounds: Box,
  draw: (ctx: Ctx2D, grow: number) => void,
  cache?: { slot: SlotCache; look: string; refs: readonly unknown[] },
): void {
  const drawnLayers = layers.filter((layer) => layer.alpha > 0.002);
  if (drawnLayers.length === 0) return;
  const { ctx, target } = p;
  const k = Math.min(1, SHADOW_PLANE / Math.max(1, target.width, target.height));
  const kx = Math.max(1, Math.ceil(target.width * k)) / target.width;
  const ky = Math.max(1, Math.ceil(target.height * k)) / target.height;
  const m = ctx.getTransform();
  const reach = Math.max(...drawnLayers.map((layer) => 3 * layer.sigma * p.unit * kx + Math.abs(layer.dy * p.unit * ky)));
  const grow = Math.max(0, ...drawnLayers.map((layer) => layer.grow));
  // The shape's box (grown) on the plane, with the placement applied.
  const base = { a: kx * m.a, b: ky * m.b, c: kx * m.c, d: ky * m.d, e: kx * m.e, f: ky * m.f };
  const pc = p.scratch.take(1, 1).ctx;
  pc.setTransform(base.a, base.b, base.c, base.d, base.e, base.f);
  place(pc);
  const full = pc.getTransform();
  const corners = [
    [bounds.x - grow, bounds.y - grow],
    [bounds.x + bounds.width + grow, bounds.y - grow],
    [bounds.x - grow, bounds.y + bounds.height + grow],
    [bounds.x + bounds.width + grow, bounds.y + bounds.height + grow],
  ].map(([x, y]) => ({ x: full.a * x! + full.c * y! + full.e, y: full.b * x! + full.d * y! + full.f }));
  const margin = reach + 2;
  const x0 = Math.min(...corners.map((c) => c.x)) - margin;
  const y0 = Math.min(...corners.map((c) => c.y)) - margin;
  const width = Math.max(...corners.map((c) => c.x)) + margin - x0;
  const height = Math.max(...corners.map((c) => c.y)) + margin - y0;
  // What the blurred plane depends on once the shape's position is taken out.
  const key = cache
    ? JSON.stringify([cache.look, drawnLayers, p.unit, kx, ky, m.a, m.b, m.c, m.d, full.a, full.b, full.c, full.d, Math.ceil(width), Math.ceil(height)])
    : "";
  const paintPlane = (c: Ctx2D) => {
    // Far enough that the shape and its blur miss the plane, near enough to keep the blur's layer small.
    const shift = Math.ceil(4 * Math.max(width, height) + reach);
    for (const layer of drawnLayers) {
      c.save();
      // Shadow offsets are in plane pixels whatever the transform: shift in those too.
      c.setTransform(base.a, base.b, base.c, base.d, base.e - x0 - shift, base.f - y0);
      place(c);
      c.shadowColor = `rgba(0, 0, 0, ${Math.min(1, layer.alpha)})`;
      c.shadowBlur = 2 * layer.sigma * p.unit * kx;
      c.shadowOffsetX = shift;
      c.shadowOffsetY = layer.dy * p.unit * ky;
      c.fillStyle = "#000";
      draw(c, layer.grow);
      c.restore();
    }
  };
  let plane: Scratch;
  if (cache) {
    cache.slot.shadow = keptCanvas(cache.slot.shadow, key, cache.refs, width, height, paintPlane);
    plane = cache.slot.shadow.canvas;
  } else {
    const taken = p.scratch.take(width, height);
    paintPlane(taken.ctx);
    plane = taken.canvas;
  }
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  // The plane is a blur: a plain enlargement shows the same and costs a fraction of a smooth one.
  ctx.imageSmoothingQuality = "low";
  ctx.drawImage(plane, x0 / kx, y0 / ky, plane.width / kx, plane.height / ky);
  ctx.restore();
}

const autoFills = new WeakMap<object, string>();

/** The contain fill "auto": the mean of about 64 border samples per edge whose alpha is above 16; black when none counts. */
function autoFillColour(image: CanvasImageSource, size: Size): string {
  const known = autoFills.get(image as object);
  if (known) return known;
  let colour = "rgb(0, 0, 0)";
  try {
    const { width: w, height: h } = size;
    const ctx = context2d(newCanvas(w, h), true);
    ctx.drawImage(image, 0, 0, w, h);
    const top = ctx.getImageData(0, 0, w, 1).data;
    const bottom = ctx.getImageData(0, h - 1, w, 1).data;
    const left = ctx.getImageData(0, 0, 1, h).data;
    const right = ctx.getImageData(w - 1, 0, 1, h).data;
    const sx = Math.max(Math.floor(w / 64), 1);
    const sy = Math.max(Math.floor(h / 64), 1);
    const sum = [0, 0, 0];
    let count = 0;
    const add = (data: Uint8ClampedArray, i: number) => {
      if (data[i * 4 + 3]! <= 16) return;
      for (let c = 0; c < 3; c++) sum[c]! += data[i * 4 + c]!;
      count++;
    };
    for (let x = 0; x < w; x += sx) {
      add(top, x);
      add(bottom, x);
    }
    for (let y = 0; y < h; y += sy) {
      add(left, y);
      add(right, y);
    }
    if (count > 0) colour = rgb(sum.map((v) => Math.floor(v / count)));
  } catch {
    // A picture the canvas may not read (or no canvas at all) gets the black of a failed sample.
  }
  autoFills.set(image as object, colour);
  return colour;
}

const EMPTY_SCREEN = "#0B0B0F";

/** The screen content of a slot over `rect` (current coordinates): its fit, or the window on its backdrop. */
function paintScreen(p: Paint, entry: PreviewSlot, settings: CanvasSettings, rect: Box, topInset: number): void {
  const { ctx } = p;
  const { slot, image } = entry;
  const size = entry.imageSize;
  ctx.save();
  ctx.beginPath();
  ctx.rect(rect.x, rect.y, rect.width, rect.height);
  ctx.clip();
  if (!image || !size) {
    ctx.fillStyle = EMPTY_SCREEN;
    ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
    ctx.restore();
    return;
  }
  switch (slot.screenFit) {
    case "contain": {
      const fill = slot.containFillColor.trim().toLowerCase() === "auto" ? autoFillColour(image, size) : colourOr(slot.containFillColor, [0, 0, 0]);
      ctx.fillStyle = fill;
      ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
      const box = containBox(size.width, size.height, rect.width, rect.height);
      ctx.drawImage(image, rect.x + box.x, rect.y + box.y, box.width, box.height);
      break;
    }
    case "stretch":
      ctx.drawImage(image, rect.x, rect.y, rect.width, rect.height);
      break;
    case "window": {
      const backdrop = resolveEffectiveScreenBackground(slot.screenBgSource, slot.screenBackground, settings.background);
      paintBackground(p, backdrop, rect);
      const box = windowBox(size.width, size.height, rect.width, rect.height, slot, topInset);
      const x = rect.x + box.x;
      const y = rect.y + box.y;
      const shadow = slot.screenWindowShadow ? effectiveShadow(WINDOW_SHADOW) : null;
      if (shadow) {
        paintShadow(
          p,
          boxShadowLayers(shadow, box.width, box.height),
          () => {},
          { x, y, width: box.width, height: box.height },
          (c, grow) => {
            roundedRectPath(c, x - grow, y - grow, box.width + 2 * grow, box.height + 2 * grow, box.radius + grow);
            c.fill();
          },
        );
      }
      ctx.save();
      if (box.radius > 0.25) {
        roundedRectPath(ctx, x, y, box.width, box.height, box.radius);
        ctx.clip();
      }
      ctx.drawImage(image, x, y, box.width, box.height);
      ctx.restore();
      break;
    }
    default: {
      const crop = coverCrop(size.width, size.height, rect.width, rect.height, slot.screenPanX, slot.screenPanY);
      ctx.drawImage(image, crop.x, crop.y, crop.width, crop.height, rect.x, rect.y, rect.width, rect.height);
    }
  }
  ctx.restore();
}

const DOTS = ["#FF5F56", "#FFBD2E", "#27C93F"];
const TOOLBAR_COLOURS = {
  light: { tab: "#FFFFFF", chromeBar: "#F1F3F4", safariBar: "#E5E7EB", placeholder: "#B4BAC4", text: "#525862", line: [0, 0, 0] },
  dark: { tab: "#35363A", chromeBar: "#202124", safariBar: "#383A40", placeholder: "#5E626C", text: "#C4C8D0", line: [255, 255, 255] },
} as const;

function paintText(ctx: Ctx2D, text: string, cx: number, cy: number, maxWidth: number, fontSize: number, colour: string): void {
  const line = text.trim();
  if (fontSize < 6 || maxWidth < 12 || !line) return;
  ctx.save();
  ctx.font = `${fontSize}px sans-serif`;
  ctx.fillStyle = colour;
  ctx.textBaseline = "middle";
  const width = ctx.measureText(line).width;
  // Wider than the bar: starts at its left limit and is cut at its right one.
  ctx.beginPath();
  ctx.rect(Math.floor(cx - maxWidth / 2), cy - fontSize, Math.ceil(cx + maxWidth / 2) - Math.floor(cx - maxWidth / 2) + 1, fontSize * 2);
  ctx.clip();
  ctx.textAlign = "left";
  ctx.fillText(line, cx - Math.min(width, maxWidth) / 2, cy);
  ctx.restore();
}

function fillRounded(ctx: Ctx2D, x: number, y: number, width: number, height: number, radius: number, colour: string): void {
  ctx.fillStyle = colour;
  roundedRectPath(ctx, x, y, width, height, radius);
  ctx.fill();
}

/** The toolbar of a browser shell over rows 0 .. T - 1 of a box B wide (local coordinates). */
function paintToolbar(ctx: Ctx2D, selection: ProceduralSelection, B: number, T: number): void {
  const style = SHELL_STYLES[selection.shell];
  if (!style.base || T <= 0) return;
  const colours = style.dark ? TOOLBAR_COLOURS.dark : TOOLBAR_COLOURS.light;
  const chrome = selection.shell.startsWith("chrome");
  const clampTo = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  let cy: number, spacing: number, radius: number, x0: number;
  if (chrome) {
    const ts = T * 0.48;
    cy = ts * 0.52;
    spacing = clampTo(ts * 0.65, 10, 28);
    radius = clampTo(ts * 0.21, 3, 9);
    x0 = clampTo(ts * 0.55, 10, 26);
    const U = Math.round(T * 0.48);
    fillRounded(ctx, spacing * 3 + x0 + 4, Math.max(U * 0.16, 4), clampTo(B * 0.24, 96, 260), U, clampTo(U * 0.24, 4, 10), colours.tab);
    const A = Math.max(T - U, 1);
    ctx.fillStyle = colours.tab;
    ctx.fillRect(0, U, B, A);
    const v = clampTo(B * 0.09, 40, 120);
    const wb = Math.max(B - 2 * v, 80);
    const hb = Math.max(A * 0.64, 16);
    const yb = U + (A - hb) / 2;
    fillRounded(ctx, v, yb, wb, hb, hb / 2, colours.chromeBar);
    paintText(ctx, selection.addressBarText, v + wb / 2, yb + hb / 2, wb - 24, clampTo(hb * 0.48, 10, 22), colours.text);
  } else {
    cy = T * 0.5;
    spacing = clampTo(T * 0.52, 10, 28);
    radius = clampTo(T * 0.16, 3, 9);
    x0 = clampTo(T * 0.48, 10, 26);
    if (selection.shell.startsWith("minimal")) {
      paintText(ctx, selection.addressBarText, B / 2, T / 2, B * 0.56, clampTo(T * 0.34, 10, 22), colours.text);
    } else {
      const wb = Math.min(B * 0.62, Math.max(B * 0.44, 120));
      const hb = Math.max(T * 0.58, 16);
      fillRounded(ctx, (B - wb) / 2, (T - hb) / 2, wb, hb, hb * 0.28, colours.safariBar);
      if (selection.addressBarText.trim()) {
        paintText(ctx, selection.addressBarText, B / 2, T / 2, wb - 20, clampTo(hb * 0.48, 10, 22), colours.text);
      } else {
        const pw = Math.max(wb * 0.34, 36);
        const hp = Math.max(hb * 0.22, 4);
        fillRounded(ctx, (B - pw) / 2, (T - hp) / 2, pw, hp, hp / 2, colours.placeholder);
      }
    }
  }
  DOTS.forEach((colour, k) => {
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.arc(x0 + k * spacing, cy, radius, 0, Math.PI * 2);
    ctx.fill();
  });
  ctx.fillStyle = rgb(colours.line, 22 / 255);
  ctx.fillRect(0, T - 1, B, 1);
}

/** The device's local coordinates: origin at its unturned box's top left, turned about the box centre. */
function placeBox(ctx: Ctx2D, box: Box, rotation: number): void {
  ctx.translate(box.x + box.width / 2, box.y + box.height / 2);
  if (rotation !== 0) ctx.rotate((rotation * Math.PI) / 180);
  ctx.translate(-box.width / 2, -box.height / 2);
}

function cardHasAlpha(entry: PreviewSlot): boolean {
  if (entry.imageHasAlpha !== undefined) return entry.imageHasAlpha;
  const look = entry.slot.item?.look;
  return !!look && (look.corners || look.margin);
}

function paintDrawnDevice(p: Paint, entry: PreviewSlot, settings: CanvasSettings, geometry: Extract<Drawn, { kind: "drawn" }>): void {
  const { ctx } = p;
  const { layout, selection } = geometry;
  const { box, toolbar, contentHeight } = layout;
  const card = selection.shell === "card-plain";
  const style = SHELL_STYLES[selection.shell];
  const rr = outlineRadius(box.width, box.height, layout.radius, card);
  const rotation = deviceRotation(entry.slot.rotationDeg);
  const shadow = effectiveShadow(settings.shadow);
  if (shadow) {
    const place = (c: Ctx2D) => placeBox(c, box, rotation);
    const bounds = { x: 0, y: 0, width: box.width, height: box.height };
    if (card && entry.image && cardHasAlpha(entry)) {
      const image = entry.image;
      const kept = p.cache && { slot: p.cache, look: JSON.stringify(["silhouette", box.width, box.height, rotation]), refs: [image] };
      paintShadow(p, silhouetteShadowLayers(shadow, box.canvasWidth, box.canvasHeight, box.width, box.height), place, bounds, (c) => c.drawImage(image, 0, 0, box.width, box.height), kept);
    } else {
      const kept = p.cache && { slot: p.cache, look: JSON.stringify(["box", box.width, box.height, layout.radius, rotation]), refs: [] };
      paintShadow(
        p,
        boxShadowLayers(shadow, box.width, box.height),
        place,
        bounds,
        (c, grow) => {
          roundedRectPath(c, -grow, -grow, box.width + 2 * grow, box.height + 2 * grow, layout.radius + grow);
          c.fill();
        },
        kept,
      );
    }
  }
  ctx.save();
  placeBox(ctx, box, rotation);
  ctx.save();
  roundedRectPath(ctx, 0, 0, box.width, box.height, rr);
  ctx.clip();
  if (card) {
    if (entry.image) ctx.drawImage(entry.image, 0, 0, box.width, box.height);
    else {
      ctx.fillStyle = EMPTY_SCREEN;
      ctx.fillRect(0, 0, box.width, box.height);
    }
  } else {
    ctx.fillStyle = style.base!;
    ctx.fillRect(0, 0, box.width, box.height);
    paintScreen(p, entry, settings, { x: 0, y: toolbar, width: box.width, height: contentHeight }, 0);
    paintToolbar(ctx, selection, box.width, toolbar);
  }
  ctx.restore();
  if (selection.showBorder) {
    ctx.strokeStyle = rgb(style.dark ? [255, 255, 255] : [0, 0, 0], style.dark ? 42 / 255 : 32 / 255);
    ctx.lineWidth = 1;
    roundedRectPath(ctx, 0.5, 0.5, box.width - 1, box.height - 1, Math.max(0, rr - 0.5));
    ctx.stroke();
  }
  ctx.restore();
}

/** Draws an unturned frame picture (or mask) turned a quarter counter-clockwise when the selection is rotated. */
function drawTurned(ctx: Ctx2D, image: CanvasImageSource, width: number, height: number, rotated: boolean): void {
  if (!rotated) {
    ctx.drawImage(image, 0, 0, width, height);
    return;
  }
  ctx.save();
  // Source pixel (x, y) goes to (y, width - x): the top-right corner becomes the top left.
  ctx.transform(0, -1, 1, 0, 0, width);
  ctx.drawImage(image, 0, 0, width, height);
  ctx.restore();
}

function paintRasterDevice(p: Paint, entry: PreviewSlot, settings: CanvasSettings, layout: Extract<Drawn, { kind: "raster" }>["layout"], frame: PreviewFrame): void {
  const { ctx } = p;
  const { box, frameSize, screen } = layout;
  const rotated = entry.slot.device.kind === "raster" && entry.slot.device.rotated;
  // The device is composed at its size in the preview, in frame pixels, and kept while only its
  // placement changes: everything but the offsets, turn and stacking goes into the key.
  const { offsetX: _x, offsetY: _y, rotationDeg: _r, zIndex: _z, ...look } = entry.slot;
  // Only a window fit shows a backdrop.
  const backdrop = entry.slot.screenFit === "window" ? resolveEffectiveScreenBackground(entry.slot.screenBgSource, entry.slot.screenBackground, settings.background) : null;
  const w = Math.max(1, Math.ceil(box.width * p.unit));
  const h = Math.max(1, Math.ceil(box.height * p.unit));
  const composeKey = JSON.stringify([look, entry.imageSize, entry.imageHasAlpha ?? null, backdrop, layout.topInset, frameSize, screen, frame.width, frame.height, w, h]);
  const composeRefs = [entry.image, frame.frame, frame.mask, backdrop && backgroundImage(p, backdrop)];
  const compose = (d: Ctx2D) => {
    const kx = w / Math.max(1, frameSize.width);
    const ky = h / Math.max(1, frameSize.height);
    d.setTransform(kx, 0, 0, ky, 0, 0);
    const inner: Paint = { ...p, ctx: d, unit: Math.min(kx, ky), target: { width: w, height: h }, cache: undefined };
    paintScreen(inner, entry, settings, screenBox(screen), layout.topInset);
    d.globalCompositeOperation = "destination-in";
    drawTurned(d, frame.mask, frame.width, frame.height, rotated);
    d.globalCompositeOperation = "source-over";
    drawTurned(d, frame.frame, frame.width, frame.height, rotated);
  };
  let device: Scratch;
  let kept: Kept | undefined;
  if (p.cache) {
    kept = p.cache.device = keptCanvas(p.cache.device, composeKey, composeRefs, w, h, compose);
    device = kept.canvas;
  } else {
    const taken = p.scratch.take(w, h);
    compose(taken.ctx);
    device = taken.canvas;
  }

  const rotation = deviceRotation(entry.slot.rotationDeg);
  const place = (c: Ctx2D) => placeBox(c, box, rotation);
  const shadow = effectiveShadow(settings.shadow);
  if (shadow) {
    paintShadow(
      p,
      silhouetteShadowLayers(shadow, box.canvasWidth, box.canvasHeight, box.width, box.height),
      place,
      { x: 0, y: 0, width: box.width, height: box.height },
      (c) => c.drawImage(device, 0, 0, box.width, box.height),
      p.cache && kept && { slot: p.cache, look: JSON.stringify(["device", box.width, box.height, rotation]), refs: [kept] },
    );
  }
  ctx.save();
  place(ctx);
  ctx.drawImage(device, 0, 0, box.width, box.height);
  ctx.restore();
}

const screenBox = (s: ScreenRect): Box => ({ x: s.x, y: s.y, width: s.width, height: s.height });

/**
 * What a slot paints on the preview, in its pixels: its turned box grown by the shadow's spread
 * and reach (of either kind of shadow, whichever goes further) and the shadow plane's margins.
 */
function slotExtent(box: DeviceBox, rotationDeg: number, settings: CanvasSettings, scaleX: number, scaleY: number, unit: number, target: Size): Box {
  const shadow = effectiveShadow(settings.shadow);
  const layers = shadow
    ? [...silhouetteShadowLayers(shadow, box.canvasWidth, box.canvasHeight, box.width, box.height), ...boxShadowLayers(shadow, box.width, box.height)].filter((l) => l.alpha > 0.002)
    : [];
  const grow = Math.max(0, ...layers.map((l) => l.grow));
  const k = Math.min(1, SHADOW_PLANE / Math.max(1, target.width, target.height));
  // The plane reaches 3 sigma and the offset past the grown shape, 2 of its pixels more, and up to one more by rounding.
  const pad = layers.length ? Math.max(...layers.map((l) => 3 * l.sigma + Math.abs(l.dy))) * unit * 1.05 + 4 / k + 2 : 2;
  const angle = (deviceRotation(rotationDeg) * Math.PI) / 180;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const hw = box.width / 2 + grow;
  const hh = box.height / 2 + grow;
  const cx = (box.x + box.width / 2) * scaleX;
  const cy = (box.y + box.height / 2) * scaleY;
  const ex = (Math.abs(cos) * hw + Math.abs(sin) * hh) * scaleX + pad;
  const ey = (Math.abs(sin) * hw + Math.abs(cos) * hh) * scaleY + pad;
  const x = Math.floor(cx - ex);
  const y = Math.floor(cy - ey);
  return { x, y, width: Math.ceil(cx + ex) - x, height: Math.ceil(cy + ey) - y };
}

/** Everything a slot's layer depends on but its offsets, as text and as the loaded pictures. */
function slotLook(entry: PreviewSlot, settings: CanvasSettings, geometry: Drawn, size: Size, images: PreviewScene["images"]): { key: string; refs: unknown[] } {
  const { offsetX: _x, offsetY: _y, ...look } = entry.slot;
  const f = entry.frame;
  const { box } = geometry.layout;
  const backdrop = resolveEffectiveScreenBackground(entry.slot.screenBgSource, entry.slot.screenBackground, settings.background);
  const key = JSON.stringify([
    look, entry.imageSize, entry.imageHasAlpha ?? null, f && [f.width, f.height, f.variant, f.detectedTopInset], entry.variant ?? null,
    settings.canvasPreset, settings.exportScale, settings.shadow, settings.background, size.width, size.height, box.width, box.height,
  ]);
  return { key, refs: [entry.image, f?.frame, f?.mask, backgroundImage({ images }, backdrop)] };
}

/**
 * Lays a slot on as its kept layer, painted anew (at the slot's present position) when there is
 * none or what it was painted from changed. `p.ctx` holds the preview's canvas transform.
 */
function drawLayered(
  p: Paint,
  kept: SlotLayer | undefined,
  geometry: Drawn,
  look: { key: string; refs: readonly unknown[] },
  rotationDeg: number,
  settings: CanvasSettings,
  canvas: Size,
  paintSlot: (into: Paint) => void,
): SlotLayer | undefined {
  const { ctx, target } = p;
  const { box } = geometry.layout;
  const sx = target.width / canvas.width;
  const sy = target.height / canvas.height;
  let layer = kept && keeps(kept, look.key, look.refs) ? kept : undefined;
  if (!layer) {
    const extent = slotExtent(box, rotationDeg, settings, sx, sy, p.unit, target);
    // A device with a shadow reaching far past the canvas is painted directly rather than kept at that size.
    if (extent.width * extent.height > 6 * target.width * target.height) {
      paintSlot(p);
      return undefined;
    }
    const painted = keptCanvas(undefined, look.key, look.refs, extent.width, extent.height, (c) => {
      c.setTransform(sx, 0, 0, sy, -extent.x, -extent.y);
      c.imageSmoothingEnabled = true;
      c.imageSmoothingQuality = "high";
      paintSlot({ ...p, ctx: c });
    });
    layer = { ...painted, x: extent.x, y: extent.y, boxX: box.x, boxY: box.y };
  }
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(layer.canvas, layer.x + Math.round((box.x - layer.boxX) * sx), layer.y + Math.round((box.y - layer.boxY) * sy));
  ctx.restore();
  return layer;
}

/** Paints the scene onto `ctx`, whose canvas is `size` pixels (previewSize of the scene's canvas). */
export function drawMockupPreview(ctx: CanvasRenderingContext2D, scene: PreviewScene, size: Size): void {
  const canvas = previewCanvasSize(scene.settings);
  let cache = caches.get(ctx);
  if (!cache) {
    cache = { scratch: new ScratchPool(), slots: new Map() };
    caches.set(ctx, cache);
  }
  const { scratch } = cache;
  scratch.reset();
  const unit = Math.min(size.width / canvas.width, size.height / canvas.height);
  const p: Paint = { ctx, unit, images: scene.images, scratch, target: size };
  const toCanvas = (c: Ctx2D) => {
    c.setTransform(size.width / canvas.width, 0, 0, size.height / canvas.height, 0, 0);
    c.imageSmoothingEnabled = true;
    c.imageSmoothingQuality = "high";
  };
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, size.width, size.height);
  // The background is kept per settings and size: presets and picture blurs are the costly part of a frame.
  const background = scene.settings.background;
  if (background.mode === "transparent") cache.background = undefined;
  else {
    const key = JSON.stringify([background, size.width, size.height, canvas.width, canvas.height]);
    const refs = [backgroundImage(p, background)];
    if (!cache.background || !keeps(cache.background, key, refs)) {
      cache.background = keptCanvas(cache.background, key, refs, size.width, size.height, (c) => {
        toCanvas(c);
        paintBackground({ ...p, ctx: c }, background, { x: 0, y: 0, width: canvas.width, height: canvas.height });
      });
    }
    // An image drawn at the identity with its own size is a plain copy, several times cheaper in a
    // software raster than the same pixels laid on as a pattern fill.
    ctx.drawImage(cache.background.canvas, 0, 0);
  }
  toCanvas(ctx);
  // Lowest zIndex first; equal ones keep their order (a stable sort), as the render stacks them.
  const ordered = [...scene.slots].sort((a, b) => a.slot.zIndex - b.slot.zIndex);
  const drawnIds = new Set<string>();
  // While a slot moves nothing changes but its offsets: every slot is laid on from its layer.
  const moving = !!scene.movingSlotId && scene.slots.some((e) => e.slot.id === scene.movingSlotId);
  for (const entry of ordered) {
    const geometry = slotGeometry(entry, scene.settings);
    if (!geometry) continue;
    const id = entry.slot.id;
    // A repeated id (never from the stage) gets no cache rather than another slot's.
    const slotCache = drawnIds.has(id) ? undefined : (cache.slots.get(id) ?? {});
    if (slotCache) {
      drawnIds.add(id);
      cache.slots.set(id, slotCache);
    }
    const painted: Paint = { ...p, cache: slotCache };
    const spin = entry.spin;
    const spinning = !!spin && (spin.angleDeg !== 0 || spin.sizeFactor !== 1);
    if (spinning) {
      const { box } = geometry.layout;
      const factor = Math.max(0.01, spin.sizeFactor);
      ctx.save();
      ctx.translate(box.x + box.width / 2, box.y + box.height / 2);
      ctx.rotate((spin.angleDeg * Math.PI) / 180);
      ctx.scale(factor, factor);
      ctx.translate(-(box.x + box.width / 2), -(box.y + box.height / 2));
      painted.unit = unit * factor;
    }
    const paintSlot = (into: Paint) => {
      if (geometry.kind === "drawn") paintDrawnDevice(into, entry, scene.settings, geometry);
      else if (entry.frame) paintRasterDevice(into, entry, scene.settings, geometry.layout, entry.frame);
    };
    if (slotCache && moving && !spinning && (geometry.kind === "drawn" || entry.frame)) {
      slotCache.layer = drawLayered(painted, slotCache.layer, geometry, slotLook(entry, scene.settings, geometry, size, scene.images), entry.slot.rotationDeg, scene.settings, canvas, paintSlot);
    } else {
      if (slotCache) slotCache.layer = undefined;
      paintSlot(painted);
    }
    if (spinning) ctx.restore();
  }
  // Slots that left the scene free their pictures.
  for (const id of [...cache.slots.keys()]) if (!drawnIds.has(id)) cache.slots.delete(id);
  ctx.restore();
}
