// The studio shot in TypeScript over typed arrays: the same placement, working grid, three shadow
// layers, weights and 0.85 limit as the back end's composition, so the stage shows what the export
// writes. The stage draws the shadowed background from here and the product over it; the tests hold
// the whole picture to the back end's committed pixels.
//
// API:
//   placeRect(canvasW, canvasH, cutW, cutH, ratio, offsetX, offsetY)   the subject's rectangle
//   shadowGridSize(canvasW, canvasH)                                    at most 512, at least 32 a side
//   gaussianKernel(sigma)                                               normalised taps (1..193)
//   stridedKernel(sigma)                                                the GPU's blur: <= 30 taps a side
//   coverageGrid(alpha, canvasW, canvasH, rect, workW, workH)           the subject's cover of the grid
//   shadowLayers(light, workW, workH)                                   the three layers' shift, sigma, weight
//   renderFlatLayShadow(alpha, canvasW, canvasH, rect, light, blur)     the shadow on its working grid
//   shadowRow(shadow, y, canvasW, canvasH, out)                         one canvas row of shadow values
//   paintBackground(shadow, width, height, background, out)             background darkened by the shadow (RGBA)
//   renderWhiteBg(cutout, canvasW, canvasH, settings, blur)             the whole shot as RGB bytes

export interface PlaceRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ShadowLight {
  azimuth: number;
  elevation: number;
  intensity: number;
  softness: number;
}

/** An alpha plane (one byte per pixel). */
export interface AlphaPlane {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

/** Straight-alpha RGBA pixels. */
export interface RgbaPixels {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

export interface ShadowGrid {
  width: number;
  height: number;
  /** Empty when nothing is shadowed. */
  cells: Float32Array;
}

export interface CompositionSettings {
  contentRatio: number;
  offsetX: number;
  offsetY: number;
  backgroundColor: string;
  shadowMode: string;
  lightAzimuth: number;
  lightElevation: number;
  shadowIntensity: number;
  shadowSoftness: number;
}

const f = Math.fround;
const DEG = f(0.017453292);
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
/** Half away from zero, as the back end rounds. */
export const roundHalfAway = (v: number) => (v < 0 ? -Math.round(-v) : Math.round(v));

export function placeRect(canvasW: number, canvasH: number, cutW: number, cutH: number, ratio: number, offsetX: number, offsetY: number): PlaceRect {
  const r = f(clamp(ratio, 0.2, 0.95));
  const cw = Math.max(cutW, 1);
  const ch = Math.max(cutH, 1);
  const s = f(Math.min(f(f(r * canvasW) / cw), f(f(r * canvasH) / ch)));
  const w = Math.max(roundHalfAway(f(s * cutW)), 1);
  const h = Math.max(roundHalfAway(f(s * cutH)), 1);
  const x = f(f(f(canvasW - w) * 0.5) + f(f(clamp(offsetX, -0.5, 0.5)) * canvasW));
  const y = f(f(f(canvasH - h) * 0.5) + f(f(clamp(offsetY, -0.5, 0.5)) * canvasH));
  return { x, y, w, h };
}

export function shadowGridSize(canvasW: number, canvasH: number): { width: number; height: number } {
  const k = f(Math.min(f(512 / Math.max(canvasW, canvasH)), 1));
  return { width: Math.max(roundHalfAway(f(canvasW * k)), 32), height: Math.max(roundHalfAway(f(canvasH * k)), 32) };
}

export function gaussianKernel(sigma: number): Float32Array {
  if (!(sigma >= 0.3)) return Float32Array.of(1);
  const radius = clamp(Math.ceil(f(3 * sigma)), 1, 96);
  const taps = new Float32Array(radius * 2 + 1);
  let sum = 0;
  for (let i = -radius; i <= radius; i++) {
    const v = Math.exp(-(i * i) / (2 * sigma * sigma));
    taps[i + radius] = v;
    sum += v;
  }
  for (let i = 0; i < taps.length; i++) taps[i] = taps[i]! / sum;
  return taps;
}

/** The blur the GPU renderer runs in two passes per axis: a box of `step` cells (centred: an even
 * step spans step + 1 cells with half weights at its ends), then the exact kernel's taps gathered
 * onto every `step`-th cell, step = ceil(R / 30), each kept tap carrying the weight of the cells
 * nearest it. The box keeps hard edges from showing the stride. */
export function stridedKernel(sigma: number): { step: number; taps: Float32Array; box: Float32Array } {
  const exact = gaussianKernel(sigma);
  const radius = (exact.length - 1) / 2;
  const step = Math.max(1, Math.ceil(radius / 30));
  if (step === 1) return { step, taps: exact, box: Float32Array.of(1) };
  const half = Math.ceil(radius / step);
  const taps = new Float32Array(half * 2 + 1);
  for (let k = -radius; k <= radius; k++) {
    // A cell halfway between two kept taps (even steps) gives each of them half its weight.
    const q = k / step, lo = Math.floor(q);
    const split = q - lo === 0.5;
    const j = (split ? lo : roundHalfAway(q)) + half;
    if (split) {
      taps[j] = taps[j]! + exact[k + radius]! / 2;
      if (j + 1 < taps.length) taps[j + 1] = taps[j + 1]! + exact[k + radius]! / 2;
    } else taps[j] = taps[j]! + exact[k + radius]!;
  }
  const box = step % 2 === 1 ? new Float32Array(step).fill(1 / step) : new Float32Array(step + 1).fill(1 / step);
  if (step % 2 === 0) box[0] = box[step] = 1 / (2 * step);
  return { step, taps, box };
}

/** The strided blur as one dense kernel (box then taps), for the typed-array model of the GPU path. */
function denseStridedKernel(sigma: number): Float32Array {
  const { step, taps, box } = stridedKernel(sigma);
  if (step === 1) return taps;
  const half = (taps.length - 1) / 2, boxHalf = (box.length - 1) / 2;
  const radius = half * step + boxHalf;
  const dense = new Float32Array(radius * 2 + 1);
  for (let j = 0; j < taps.length; j++)
    for (let b = 0; b < box.length; b++) {
      const at = (j - half) * step + (b - boxHalf) + radius;
      dense[at] = dense[at]! + taps[j]! * box[b]!;
    }
  return dense;
}

const triangle = (x: number) => Math.max(0, 1 - Math.abs(x));
function lanczos3(x: number): number {
  x = Math.abs(x);
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  const px = Math.PI * x;
  return (3 * Math.sin(px) * Math.sin(px / 3)) / (px * px);
}

/** Separable resampling of one plane (triangle by default, or Lanczos-3), the kernel stretched
 * when shrinking, edges clamped: the back end's resampler. */
function resamplePlane(src: AlphaPlane, outW: number, outH: number, kernel: (x: number) => number = triangle, radius = 1): Float32Array {
  const axis = (inSize: number, outSize: number) => {
    const scale = inSize / outSize;
    const stretch = Math.max(scale, 1);
    const support = radius * stretch;
    const starts: number[] = [];
    const weights: number[][] = [];
    for (let i = 0; i < outSize; i++) {
      const centre = (i + 0.5) * scale;
      const lo = Math.floor(centre - support);
      const hi = Math.ceil(centre + support);
      const ws: number[] = [];
      let sum = 0;
      for (let j = lo; j <= hi; j++) {
        const w = kernel((j + 0.5 - centre) / stretch);
        ws.push(w);
        sum += w;
      }
      starts.push(lo);
      weights.push(ws.map((w) => (sum > 0 ? w / sum : 0)));
    }
    return { starts, weights };
  };
  const ax = axis(src.width, outW);
  const ay = axis(src.height, outH);
  const mid = new Float32Array(outW * src.height);
  for (let y = 0; y < src.height; y++) {
    for (let x = 0; x < outW; x++) {
      let v = 0;
      const ws = ax.weights[x]!;
      for (let k = 0; k < ws.length; k++) {
        const sx = clamp(ax.starts[x]! + k, 0, src.width - 1);
        v += ws[k]! * src.data[y * src.width + sx]!;
      }
      mid[y * outW + x] = v;
    }
  }
  const out = new Float32Array(outW * outH);
  for (let y = 0; y < outH; y++) {
    const ws = ay.weights[y]!;
    for (let x = 0; x < outW; x++) {
      let v = 0;
      for (let k = 0; k < ws.length; k++) {
        const sy = clamp(ay.starts[y]! + k, 0, src.height - 1);
        v += ws[k]! * mid[sy * outW + x]!;
      }
      out[y * outW + x] = v;
    }
  }
  return out;
}

function resampleTriangle(src: AlphaPlane, outW: number, outH: number): Uint8Array {
  return Uint8Array.from(resamplePlane(src, outW, outH), (v) => clamp(Math.round(v), 0, 255));
}

export function coverageGrid(alpha: AlphaPlane, canvasW: number, canvasH: number, rect: PlaceRect, workW: number, workH: number): Float32Array {
  const qx = rect.x / canvasW, qy = rect.y / canvasH, qw = rect.w / canvasW, qh = rect.h / canvasH;
  const mw = Math.max(roundHalfAway(qw * workW), 1);
  const mh = Math.max(roundHalfAway(qh * workH), 1);
  const mask = alpha.width === mw && alpha.height === mh ? alpha.data : resampleTriangle(alpha, mw, mh);
  const a = (x: number, y: number) => mask[y * mw + x]! / 255;
  const m = new Float32Array(workW * workH);
  const taps = (v: number, n: number) => {
    const fl = Math.floor(v);
    return [clamp(fl, 0, n - 1), clamp(fl + 1, 0, n - 1), v - fl] as const;
  };
  for (let r = 0; r < workH; r++) {
    const v = ((r + 0.5) / workH - qy) / Math.max(qh, 0.0001);
    if (!(v >= 0 && v <= 1)) continue;
    const [y0, y1, ty] = taps(v * mh - 0.5, mh);
    for (let c = 0; c < workW; c++) {
      const u = ((c + 0.5) / workW - qx) / Math.max(qw, 0.0001);
      if (!(u >= 0 && u <= 1)) continue;
      const [x0, x1, tx] = taps(u * mw - 0.5, mw);
      m[r * workW + c] = ((1 - tx) * a(x0, y0) + tx * a(x1, y0)) * (1 - ty) + ((1 - tx) * a(x0, y1) + tx * a(x1, y1)) * ty;
    }
  }
  return m;
}

function shiftGrid(m: Float32Array, w: number, h: number, dx: number, dy: number): Float32Array {
  const s = new Float32Array(w * h);
  const at = (x: number, y: number) => (x >= 0 && x < w && y >= 0 && y < h ? m[y * w + x]! : 0);
  for (let r = 0; r < h; r++) {
    const sy = r - dy;
    if (sy < -1 || sy >= h) continue;
    const fy = Math.floor(sy), ty = sy - fy;
    for (let c = 0; c < w; c++) {
      const sx = c - dx;
      if (sx < -1 || sx >= w) continue;
      const fx = Math.floor(sx), tx = sx - fx;
      s[r * w + c] = ((1 - tx) * at(fx, fy) + tx * at(fx + 1, fy)) * (1 - ty) + ((1 - tx) * at(fx, fy + 1) + tx * at(fx + 1, fy + 1)) * ty;
    }
  }
  return s;
}

/** Separable blur, tap k reading the cell (k - R) * step away; taps beyond the grid are left out,
 * the weights not renormalised. Only the rows and columns that can hold anything but zeros are summed. */
function blurGrid(s: Float32Array, w: number, h: number, kernel: Float32Array, step = 1): Float32Array {
  const n = kernel.length;
  if (n === 1) return s;
  const radius = (n - 1) / 2;
  const reach = radius * step;
  let r0 = h, r1 = -1, c0 = w, c1 = -1;
  for (let r = 0; r < h; r++)
    for (let c = 0; c < w; c++)
      if (s[r * w + c] !== 0) {
        r0 = Math.min(r0, r);
        r1 = r;
        c0 = Math.min(c0, c);
        c1 = Math.max(c1, c);
      }
  const out = new Float32Array(w * h);
  if (r1 < 0) return out;
  // Taps of cell c that land on [lo, hi].
  const tapRange = (c: number, lo: number, hi: number) => [Math.max(0, Math.ceil((lo - c) / step) + radius), Math.min(n - 1, Math.floor((hi - c) / step) + radius)] as const;
  const cFrom = Math.max(0, c0 - reach), cTo = Math.min(w - 1, c1 + reach);
  const horizontal = new Float32Array(w * h);
  for (let r = r0; r <= r1; r++) {
    const row = r * w;
    for (let c = cFrom; c <= cTo; c++) {
      let v = 0;
      const [k0, k1] = tapRange(c, c0, c1);
      for (let k = k0; k <= k1; k++) v += kernel[k]! * s[row + c + (k - radius) * step]!;
      horizontal[row + c] = v;
    }
  }
  for (let r = Math.max(0, r0 - reach); r <= Math.min(h - 1, r1 + reach); r++) {
    const [k0, k1] = tapRange(r, r0, r1);
    const dst = r * w;
    for (let k = k0; k <= k1; k++) {
      const weight = kernel[k]!;
      const src = (r + (k - radius) * step) * w;
      for (let c = cFrom; c <= cTo; c++) out[dst + c] = out[dst + c]! + weight * horizontal[src + c]!;
    }
  }
  return out;
}

export interface ShadowLayer {
  /** Shift on the working grid, in cells. */
  dx: number;
  dy: number;
  sigma: number;
  /** The layer's weight times the clamped intensity. */
  strength: number;
}

/** The three layers for a light on a workW x workH grid; empty when the shadow is too faint to draw. */
export function shadowLayers(light: ShadowLight, workW: number, workH: number): ShadowLayer[] {
  const intensity = clamp(light.intensity, 0, 1);
  if (!(intensity > 0.001)) return [];
  const d = Math.max(workW, workH);
  const e = clamp(light.elevation, 15, 85);
  const len = Math.min(1 / Math.tan(e * DEG), 2.6);
  const soft = clamp(light.softness, 0, 1);
  const A = 0.45 + 0.85 * len;
  const B = 0.55 + 1.05 * soft;
  const az = light.azimuth * DEG;
  const dxu = -Math.sin(az), dyu = -Math.cos(az);
  const layers = [
    [0.005 * A, 0.006 * B, 0.28],
    [0.014 * A, 0.022 * B, 0.22],
    [0.028 * A, 0.052 * B, 0.14],
  ] as const;
  return layers.map(([offset, blur, weight]) => ({ dx: dxu * offset * d, dy: dyu * offset * d, sigma: Math.max(f(blur * d), 1), strength: weight * intensity }));
}

/** The most one layer may darken. */
export const LAYER_LIMIT = 0.85;

/** The shadow on its working grid; `blur` "strided" runs the GPU renderer's blur instead of the
 * exact one (its tests hold the two together). */
export function renderFlatLayShadow(alpha: AlphaPlane, canvasW: number, canvasH: number, rect: PlaceRect, light: ShadowLight, blur: "exact" | "strided" = "exact"): ShadowGrid {
  const { width: workW, height: workH } = shadowGridSize(canvasW, canvasH);
  const layers = shadowLayers(light, workW, workH);
  if (layers.length === 0 || alpha.width === 0 || alpha.height === 0) return { width: workW, height: workH, cells: new Float32Array(0) };
  const m = coverageGrid(alpha, canvasW, canvasH, rect, workW, workH);
  const lit = new Float32Array(workW * workH).fill(1);
  for (const layer of layers) {
    const shifted = shiftGrid(m, workW, workH, layer.dx, layer.dy);
    const blurred = blurGrid(shifted, workW, workH, blur === "strided" ? denseStridedKernel(layer.sigma) : gaussianKernel(layer.sigma));
    for (let i = 0; i < lit.length; i++) lit[i] = lit[i]! * (1 - clamp(blurred[i]! * layer.strength, 0, LAYER_LIMIT));
  }
  for (let i = 0; i < lit.length; i++) lit[i] = clamp(1 - lit[i]!, 0, 1);
  return { width: workW, height: workH, cells: lit };
}

/** Canvas row y of the shadow stretched bilinearly over width x height. */
export function shadowRow(shadow: ShadowGrid, y: number, width: number, height: number, out: Float32Array): void {
  if (shadow.cells.length === 0) {
    out.fill(0);
    return;
  }
  const gw = shadow.width, gh = shadow.height, cells = shadow.cells;
  const sy = ((y + 0.5) * gh) / height - 0.5;
  const fy = Math.floor(sy), ty = sy - fy;
  const y0 = clamp(fy, 0, gh - 1) * gw, y1 = clamp(fy + 1, 0, gh - 1) * gw;
  for (let x = 0; x < width; x++) {
    const sx = ((x + 0.5) * gw) / width - 0.5;
    const fx = Math.floor(sx), tx = sx - fx;
    const x0 = clamp(fx, 0, gw - 1), x1 = clamp(fx + 1, 0, gw - 1);
    out[x] = ((1 - tx) * cells[y0 + x0]! + tx * cells[y0 + x1]!) * (1 - ty) + ((1 - tx) * cells[y1 + x0]! + tx * cells[y1 + x1]!) * ty;
  }
}

/** "#RGB" or "#RRGGBB" (the "#" optional); null for anything else. */
export function parseHexColor(text: string): [number, number, number] | null {
  const hex = text.trim().replace(/^#/, "");
  if (/^[0-9a-f]{3}$/i.test(hex)) return [0, 1, 2].map((i) => parseInt(hex[i]!, 16) * 17) as [number, number, number];
  if (/^[0-9a-f]{6}$/i.test(hex)) return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
  return null;
}

const toChannel = (v: number) => Math.trunc(clamp(v, 0, 255) + 0.5);

/** The background darkened by the shadow as opaque RGBA at width x height (the stage's size). */
export function paintBackground(shadow: ShadowGrid, width: number, height: number, background: [number, number, number], out: Uint8ClampedArray): void {
  const row = new Float32Array(width);
  for (let y = 0; y < height; y++) {
    shadowRow(shadow, y, width, height, row);
    for (let x = 0; x < width; x++) {
      const g = 1 - clamp(row[x]!, 0, 1);
      const i = (y * width + x) * 4;
      out[i] = toChannel(g * background[0]);
      out[i + 1] = toChannel(g * background[1]);
      out[i + 2] = toChannel(g * background[2]);
      out[i + 3] = 255;
    }
  }
}

/** The cut-out resampled (Lanczos-3, colours weighted by alpha) to w x h. */
function resampleCutout(cutout: RgbaPixels, w: number, h: number): Uint8ClampedArray {
  const n = cutout.width * cutout.height;
  const plane = (value: (i: number) => number) => ({ width: cutout.width, height: cutout.height, data: Float32Array.from({ length: n }, (_, i) => value(i)) as unknown as Uint8Array });
  const d = cutout.data;
  const alpha = resamplePlane(plane((i) => d[i * 4 + 3]!), w, h, lanczos3, 3);
  const colour = [0, 1, 2].map((c) => resamplePlane(plane((i) => (d[i * 4 + c]! * d[i * 4 + 3]!) / 255), w, h, lanczos3, 3));
  const out = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    // Colour and alpha ring alike, so their ratio is taken before either is clamped.
    const a = alpha[i]!;
    const rounded = Math.round(clamp(a, 0, 255));
    out[i * 4 + 3] = rounded;
    for (let c = 0; c < 3; c++) out[i * 4 + c] = rounded === 0 ? 0 : Math.round(clamp((colour[c]![i]! * 255) / a, 0, 255));
  }
  return out;
}

/** The whole shot: background, shadow (flatLay) and the subject, as RGB bytes. */
export function renderWhiteBg(cutout: RgbaPixels, canvasW: number, canvasH: number, settings: CompositionSettings, blur: "exact" | "strided" = "exact"): Uint8ClampedArray {
  const background = parseHexColor(settings.backgroundColor) ?? [255, 255, 255];
  const rect = placeRect(canvasW, canvasH, cutout.width, cutout.height, settings.contentRatio, settings.offsetX, settings.offsetY);
  const alphaPlane: AlphaPlane = { width: cutout.width, height: cutout.height, data: Uint8Array.from({ length: cutout.width * cutout.height }, (_, i) => cutout.data[i * 4 + 3]!) };
  const shadow =
    settings.shadowMode === "flatLay"
      ? renderFlatLayShadow(alphaPlane, canvasW, canvasH, rect, {
          azimuth: settings.lightAzimuth,
          elevation: settings.lightElevation,
          intensity: settings.shadowIntensity,
          softness: settings.shadowSoftness,
        }, blur)
      : { width: 0, height: 0, cells: new Float32Array(0) };
  const base = new Uint8ClampedArray(canvasW * canvasH * 4);
  paintBackground(shadow, canvasW, canvasH, background, base);
  const tw = Math.max(roundHalfAway(rect.w), 1), th = Math.max(roundHalfAway(rect.h), 1);
  const subject = cutout.width === tw && cutout.height === th ? cutout.data : resampleCutout(cutout, tw, th);
  const x0 = roundHalfAway(rect.x), y0 = roundHalfAway(rect.y);
  const out = new Uint8ClampedArray(canvasW * canvasH * 3);
  for (let i = 0, n = canvasW * canvasH; i < n; i++) {
    out[i * 3] = base[i * 4]!;
    out[i * 3 + 1] = base[i * 4 + 1]!;
    out[i * 3 + 2] = base[i * 4 + 2]!;
  }
  for (let j = 0; j < th; j++) {
    const y = y0 + j;
    if (y < 0 || y >= canvasH) continue;
    for (let i = 0; i < tw; i++) {
      const x = x0 + i;
      if (x < 0 || x >= canvasW) continue;
      const s = (j * tw + i) * 4;
      const a = subject[s + 3]! / 255;
      if (a === 0) continue;
      const o = (y * canvasW + x) * 3;
      for (let c = 0; c < 3; c++) out[o + c] = toChannel((1 - a) * out[o + c]! + a * subject[s + c]!);
    }
  }
  return out;
}
