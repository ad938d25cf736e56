// The border renderer of the live preview on the CPU: the export's layers (background, offset
// silhouette, shadow, border, subject) computed per buffer pixel from the two preview images, for
// when WebGL2 is missing or lost. The previews are decoded once into float planes (distance, soft
// mask, premultiplied subject); a frame is then a few bilinear look-ups per pixel, split by axis. The dashes of the
// dashed style are not drawn here: the overlay canvas draws them over the base band.
import { effectiveValues, frameColours, outlineStyleExtent, type OutlineConfig, type Rgb } from "./config";
import { referenceSize, type OutlineGeometry, type StageMapping } from "./geometry";

/** How many decoded preview pairs the stage keeps, in memory, on the GPU and in the fallback's
 * workers: the one shown and the one before, so settings moved back to a prepared value redraw
 * without loading anything. */
export const HELD_PREVIEW_PAIRS = 2;

/** The two previews decoded for drawing, at the previews' size. */
export interface PreviewPlanes {
  width: number;
  /** The previews' height; the planes may hold only some of their rows (see `firstRow`). */
  height: number;
  /** The first preview row the planes hold (0 when they hold them all); a worker drawing a band
   * of the frame gets only the rows its band reads. */
  firstRow?: number;
  /** Outside distance in work pixels. */
  distance: Float32Array;
  /** Soft subject mask, 0..1. */
  soft: Float32Array;
  /** Subject colour premultiplied by its alpha, then alpha, 0..1, four values a pixel. */
  subject: Float32Array;
}

/** Decodes the foreground (straight-alpha RGBA) and distance previews (R/G: distance / maxDistance
 * in 16 bits, B: soft mask) of one size. */
export function decodePreviews(
  fg: ArrayLike<number>,
  sdf: ArrayLike<number>,
  width: number,
  height: number,
  maxDistancePx: number,
): PreviewPlanes {
  const count = width * height;
  if (fg.length < count * 4 || sdf.length < count * 4) throw new Error("preview pixels are shorter than their size");
  const distance = new Float32Array(count);
  const soft = new Float32Array(count);
  const subject = new Float32Array(count * 4);
  const scale = maxDistancePx / 65535;
  for (let i = 0, j = 0; i < count; i++, j += 4) {
    distance[i] = (sdf[j]! * 256 + sdf[j + 1]!) * scale;
    soft[i] = sdf[j + 2]! / 255;
    const a = fg[j + 3]! / 255;
    subject[j] = (fg[j]! / 255) * a;
    subject[j + 1] = (fg[j + 1]! / 255) * a;
    subject[j + 2] = (fg[j + 2]! / 255) * a;
    subject[j + 3] = a;
  }
  return { width, height, distance, soft, subject };
}

/** What the preview shows under transparent pixels: a colour, or a checkerboard of two colours with
 * squares of `cell` buffer pixels. Null draws the straight-alpha sticker itself (as the export). */
export type StageBackdrop = { kind: "color"; rgb: Rgb } | { kind: "checker"; light: Rgb; dark: Rgb; cell: number };

/** Everything a frame needs besides the planes; plain data, so it can go to a worker. */
export interface FrameInput {
  geometry: OutlineGeometry;
  config: OutlineConfig;
  mapping: StageMapping;
  backdrop: StageBackdrop | null;
}

function smooth(t: number): number {
  const c = t < 0 ? 0 : t > 1 ? 1 : t;
  return c * c * (3 - 2 * c);
}

// Bilinear look-ups, split by axis: the mapping is axis-aligned, so each buffer column has one
// preview column and weight for the whole frame, and each buffer row blends two preview rows once
// into a line; a look-up is then a blend of two neighbours of that line.

/** Where each buffer column reads a plane: its left preview column and the weight of the next. */
interface Columns {
  x0: Int32Array;
  tx: Float64Array;
  /** The column's shifted work point lies on the work canvas. */
  inside: Uint8Array;
  /** The preview columns the lines need (the right neighbour included). */
  from: number;
  to: number;
}

function columnsAt(workX: Float64Array, shift: number, kx: number, pw: number, ww: number): Columns {
  const n = workX.length;
  const x0 = new Int32Array(n), tx = new Float64Array(n), inside = new Uint8Array(n);
  let from = pw, to = 0;
  for (let i = 0; i < n; i++) {
    const sx = workX[i]! + shift;
    inside[i] = sx >= 0 && sx < ww - 1 ? 1 : 0;
    let px = sx * kx;
    px = px < 0 ? 0 : px > pw - 1 ? pw - 1 : px;
    const c = px | 0;
    x0[i] = c;
    tx[i] = px - c;
    if (c < from) from = c;
    if (c + 1 > to) to = c + 1;
  }
  return { x0, tx, inside, from: Math.min(from, pw - 1), to: Math.min(to, pw) };
}

/** `line` (stride values a column, pw + 1 columns, the last repeating the edge) = the plane's rows
 * either side of preview row py blended, over the columns `cols` reads. */
function blendRows(plane: Float32Array, pw: number, ph: number, held: number, stride: number, py: number, cols: Columns, line: Float64Array) {
  py = py < 0 ? 0 : py > ph - 1 ? ph - 1 : py;
  const y0 = py | 0, ty = py - y0;
  const r0 = (y0 - held) * pw * stride, r1 = ((y0 + 1 < ph ? y0 + 1 : y0) - held) * pw * stride;
  const end = Math.min(cols.to, pw - 1) * stride + stride;
  for (let k = cols.from * stride; k < end; k++) {
    const top = plane[r0 + k]!;
    line[k] = top + (plane[r1 + k]! - top) * ty;
  }
  if (cols.to >= pw) for (let k = 0; k < stride; k++) line[pw * stride + k] = line[(pw - 1) * stride + k]!;
}

/** Per-frame look-up tables and scratch lines. */
interface Lookups {
  own: Columns;
  offset: Columns | null;
  shadow: Columns | null;
  subject: Float64Array;
  distance: Float64Array;
  soft: Float64Array;
  shadowDistance: Float64Array;
}

/** One row's premultiplied accumulator and its work coordinates. */
interface Row {
  r: Float64Array;
  g: Float64Array;
  b: Float64Array;
  a: Float64Array;
  /** Work x of each buffer column. */
  x: Float64Array;
  /** The distance at each column's own point, for the border. */
  m: Float64Array;
  /** The subject at each column, premultiplied. */
  sr: Float64Array;
  sg: Float64Array;
  sb: Float64Array;
  sa: Float64Array;
}

/** A subject this opaque hides every layer under it, so they are not computed there. */
const OPAQUE = 0.99999;

// Each layer is its own small loop over a row: V8 keeps the look-ups inlined in loops this size,
// where one loop doing every layer outgrows its inlining budget and boxes every sample.

function over(row: Row, i: number, cr: number, cg: number, cb: number, alpha: number) {
  const k = 1 - alpha;
  row.r[i] = row.r[i]! * k + alpha * cr;
  row.g[i] = row.g[i]! * k + alpha * cg;
  row.b[i] = row.b[i]! * k + alpha * cb;
  row.a[i] = row.a[i]! * k + alpha;
}

function offsetRow(row: Row, n: number, Y: number, planes: PreviewPlanes, f: FrameConstants, look: Lookups) {
  const sy = Y - f.dy;
  if (!(sy >= 0 && sy < f.wh - 1)) return;
  const cols = look.offset!, line = look.soft, x0 = cols.x0, tx = cols.tx, inside = cols.inside;
  blendRows(planes.soft, planes.width, planes.height, planes.firstRow ?? 0, 1, sy * f.ky, cols, line);
  const [cr, cg, cb] = f.offset;
  for (let i = 0; i < n; i++) {
    if (inside[i] === 0 || row.sa[i]! >= OPAQUE) continue;
    const c = x0[i]!, left = line[c]!;
    const v = left + (line[c + 1]! - left) * tx[i]!;
    if (v > 0.0001) over(row, i, cr, cg, cb, v < 1 ? v : 1);
  }
}

function shadowRow(row: Row, n: number, Y: number, planes: PreviewPlanes, f: FrameConstants, look: Lookups) {
  const sy = Y + f.shadowY;
  const rowInside = sy >= 0 && sy < f.wh - 1;
  const cols = look.shadow!, line = look.shadowDistance, x0 = cols.x0, tx = cols.tx, inside = cols.inside;
  if (rowInside) blendRows(planes.distance, planes.width, planes.height, planes.firstRow ?? 0, 1, sy * f.ky, cols, line);
  const h = f.h, h2 = 2 * f.h, blur = f.blur, opacity = f.opacity, outside = f.maxD - f.inner, inner = f.inner;
  const [cr, cg, cb] = f.shadow;
  for (let i = 0; i < n; i++) {
    if (row.sa[i]! >= OPAQUE) continue;
    let v = outside;
    if (rowInside && inside[i] === 1) {
      const c = x0[i]!, left = line[c]!;
      v = left + (line[c + 1]! - left) * tx[i]! - inner;
    }
    let alpha: number;
    if (blur <= 0.6) alpha = (1 - smooth((v + h) / h2)) * opacity;
    else {
      const cover = 1 - smooth((v + 0.35 * blur) / (1.7 * blur));
      alpha = (0.55 * cover + 0.45) * cover * opacity;
    }
    if (alpha > 0.0001) over(row, i, cr, cg, cb, alpha < 1 ? alpha : 1);
  }
}

function distanceRow(row: Row, n: number, Y: number, planes: PreviewPlanes, f: FrameConstants, look: Lookups) {
  const cols = look.own, line = look.distance, x0 = cols.x0, tx = cols.tx;
  blendRows(planes.distance, planes.width, planes.height, planes.firstRow ?? 0, 1, Y * f.ky, cols, line);
  for (let i = 0; i < n; i++) {
    if (row.sa[i]! >= OPAQUE) {
      row.m[i] = 0;
      continue;
    }
    const c = x0[i]!, left = line[c]!;
    row.m[i] = left + (line[c + 1]! - left) * tx[i]!;
  }
}

function bandRow(row: Row, n: number, f: FrameConstants) {
  const h = f.h, h2 = 2 * f.h, gapOn = f.gapOn, g = f.g;
  const [cr, cg, cb] = f.band;
  const [or, og, ob] = f.outer;
  for (let i = 0; i < n; i++) {
    if (row.sa[i]! >= OPAQUE) continue;
    const M = row.m[i]!;
    const o1 = gapOn ? smooth((M - (g - h)) / h2) : 1;
    if (f.style === 1) {
      const a1 = o1 * (1 - smooth((M - f.outerEdge) / h2));
      if (a1 > 0.0001) over(row, i, or, og, ob, a1 > 1 ? 1 : a1);
      const a2 = o1 * (1 - smooth((M - f.innerEdge) / h2));
      if (a2 > 0.0001) over(row, i, cr, cg, cb, a2 > 1 ? 1 : a2);
    } else {
      const alpha = o1 * (1 - smooth((M - f.solidEdge) / f.solidSpan));
      if (alpha > 0.0001) over(row, i, cr, cg, cb, alpha > 1 ? 1 : alpha);
    }
  }
}

function baseRow(row: Row, n: number, f: FrameConstants) {
  const h2 = 2 * f.h;
  const [cr, cg, cb] = f.band;
  for (let i = 0; i < n; i++) {
    if (row.sa[i]! >= OPAQUE) continue;
    const alpha = 1 - smooth((row.m[i]! - f.baseEdge) / h2);
    if (alpha > 0.0001) over(row, i, cr, cg, cb, alpha > 1 ? 1 : alpha);
  }
}

function glowRow(row: Row, n: number, f: FrameConstants) {
  const extent = 2.15 * f.glowR, r = f.glowR, core0 = Math.max(0.22 * f.glowR, 1);
  const [cr, cg, cb] = f.band;
  for (let i = 0; i < n; i++) {
    const M = row.m[i]!;
    if (!(M < extent) || row.sa[i]! >= OPAQUE) continue;
    const av = smooth((M - 0.72 * extent) / (0.28 * extent));
    const q = M / r;
    const glow = Math.exp(-q * Math.sqrt(q)) * f.intensity * (1 - av);
    const core = f.glowCore ? 0.72 * Math.exp(-M / core0) : 0;
    const alpha = glow + core * (1 - 0.5 * glow);
    const k = core < 1 ? 0.55 * core : 0.55;
    if (alpha > 0.0001) over(row, i, cr + k * (1 - cr), cg + k * (1 - cg), cb + k * (1 - cb), alpha > 1 ? 1 : alpha);
  }
}

/** The subject at each column, premultiplied and interpolated at the same point as the distance. */
function subjectRow(row: Row, n: number, Y: number, planes: PreviewPlanes, f: FrameConstants, look: Lookups) {
  const cols = look.own, line = look.subject, x0 = cols.x0, tx = cols.tx;
  blendRows(planes.subject, planes.width, planes.height, planes.firstRow ?? 0, 4, Y * f.ky, cols, line);
  for (let i = 0; i < n; i++) {
    const p = x0[i]! * 4, t = tx[i]!;
    const a0 = line[p + 3]!;
    const sa = a0 + (line[p + 7]! - a0) * t;
    row.sa[i] = sa;
    if (!(sa > 0.0001)) continue;
    const r0 = line[p]!, g0 = line[p + 1]!, b0 = line[p + 2]!;
    row.sr[i] = r0 + (line[p + 4]! - r0) * t;
    row.sg[i] = g0 + (line[p + 5]! - g0) * t;
    row.sb[i] = b0 + (line[p + 6]! - b0) * t;
  }
}

/** The subject over everything under it. */
function subjectOverRow(row: Row, n: number) {
  for (let i = 0; i < n; i++) {
    let sa = row.sa[i]!;
    if (!(sa > 0.0001)) continue;
    if (sa > 1) sa = 1;
    const k = 1 - sa;
    row.r[i] = row.r[i]! * k + row.sr[i]!;
    row.g[i] = row.g[i]! * k + row.sg[i]!;
    row.b[i] = row.b[i]! * k + row.sb[i]!;
    row.a[i] = row.a[i]! * k + sa;
  }
}

/** Straight alpha, stored as the export stores it. */
function storeRow(row: Row, n: number, out: Uint8ClampedArray, start: number) {
  for (let i = 0, o = start; i < n; i++, o += 4) {
    const a = row.a[i]!;
    if (a <= 0.0019607844) {
      out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0;
      continue;
    }
    // Uint8ClampedArray rounds half to even; the export truncates v + 0.5.
    out[o] = Math.trunc(Math.min(Math.max(row.r[i]! / a, 0), 1) * 255 + 0.5);
    out[o + 1] = Math.trunc(Math.min(Math.max(row.g[i]! / a, 0), 1) * 255 + 0.5);
    out[o + 2] = Math.trunc(Math.min(Math.max(row.b[i]! / a, 0), 1) * 255 + 0.5);
    out[o + 3] = Math.trunc((a < 1 ? a : 1) * 255 + 0.5);
  }
}

/** Premultiplied colour over the backdrop; a pixel the export stores as clear shows only it. */
function backdropRow(row: Row, n: number, j: number, backdrop: StageBackdrop, columnParity: Uint8Array, out: Uint8ClampedArray, start: number) {
  const light = backdrop.kind === "checker" ? backdrop.light : backdrop.rgb;
  const dark = backdrop.kind === "checker" ? backdrop.dark : backdrop.rgb;
  const rowParity = backdrop.kind === "checker" ? Math.floor(j / Math.max(1, backdrop.cell)) & 1 : 0;
  for (let i = 0, o = start; i < n; i++, o += 4) {
    const c = (columnParity[i]! ^ rowParity) === 1 ? dark : light;
    let a = row.a[i]!;
    if (a <= 0.0019607844) {
      out[o] = c[0] * 255;
      out[o + 1] = c[1] * 255;
      out[o + 2] = c[2] * 255;
    } else {
      if (a > 1) a = 1;
      const k = 1 - a;
      out[o] = (row.r[i]! + c[0] * k) * 255;
      out[o + 1] = (row.g[i]! + c[1] * k) * 255;
      out[o + 2] = (row.b[i]! + c[2] * k) * 255;
    }
    out[o + 3] = 255;
  }
}

/** The frame's values every row reads. */
interface FrameConstants {
  ww: number;
  wh: number;
  kx: number;
  ky: number;
  h: number;
  maxD: number;
  inner: number;
  dx: number;
  dy: number;
  shadowX: number;
  shadowY: number;
  blur: number;
  opacity: number;
  shadowOn: boolean;
  offsetOn: boolean;
  style: number;
  gapOn: boolean;
  g: number;
  solidEdge: number;
  solidSpan: number;
  outerEdge: number;
  innerEdge: number;
  baseEdge: number;
  base: number;
  glowR: number;
  intensity: number;
  glowCore: boolean;
  band: Rgb;
  outer: Rgb;
  shadow: Rgb;
  offset: Rgb;
  /** The solid background, or null for a transparent one. */
  background: Rgb | null;
}

/** The frame's constants from its settings and mapping. */
function frameConstants(input: FrameInput): FrameConstants {
  const { geometry, config: c, mapping } = input;
  const h = mapping.halfWidth;
  const u = referenceSize(geometry);
  const e = effectiveValues(c, u);
  const col = frameColours(c);
  const style = c.style === "double" ? 1 : c.style === "dashed" ? 2 : c.style === "glow" ? 3 : 0;
  return {
    ww: geometry.workWidth,
    wh: geometry.workHeight,
    kx: mapping.previewPerWorkX,
    ky: mapping.previewPerWorkY,
    h,
    maxD: geometry.maxDistancePx,
    inner: outlineStyleExtent(c, u).inner,
    dx: e.dx,
    dy: e.dy,
    shadowX: Math.cos(e.theta) * e.dist,
    shadowY: -Math.sin(e.theta) * e.dist,
    blur: e.blur,
    opacity: e.opacity,
    shadowOn: c.shadow.enabled && e.opacity > 0.0001,
    offsetOn: c.offset.enabled,
    style,
    gapOn: e.g > 0.01,
    g: e.g,
    solidEdge: e.w + e.g - e.f - h,
    solidSpan: 2 * h + e.f,
    outerEdge: e.ow + e.w + e.g - h,
    innerEdge: e.w + e.g - h,
    baseEdge: e.base - h,
    base: e.base,
    glowR: e.glowR,
    intensity: e.intensity,
    glowCore: c.glowCoreEdge,
    band: style === 2 ? col.dashBase : col.band,
    outer: col.outer,
    shadow: col.shadow,
    offset: col.offset,
    background: c.backgroundMode === "solid" ? col.background : null,
  };
}

/** The work y of buffer row `j`. */
const rowY = (mapping: StageMapping, j: number) => mapping.rect.y0 + (j + 0.5) * mapping.stepY - 0.5;

/** The preview rows (first and last, inclusive) that buffer rows firstRow .. firstRow + rowCount − 1
 * of a frame read, for previews `height` rows high: the subject's and border's own rows, and those
 * the offset silhouette and the shadow read further up or down. */
export function previewRowsFor(input: FrameInput, height: number, firstRow: number, rowCount: number): { from: number; to: number } {
  const f = frameConstants(input);
  const last = Math.max(firstRow, Math.min(input.mapping.bufferHeight, firstRow + rowCount) - 1);
  const shifts = [0];
  if (f.offsetOn) shifts.push(-f.dy);
  if (f.shadowOn) shifts.push(f.shadowY);
  let low = Infinity, high = -Infinity;
  for (const j of [firstRow, last]) {
    const Y = rowY(input.mapping, j);
    for (const shift of shifts) {
      // As the look-ups compute it: the point, then clamped to the previews.
      let py = (Y + shift) * f.ky;
      py = py < 0 ? 0 : py > height - 1 ? height - 1 : py;
      low = Math.min(low, py);
      high = Math.max(high, py);
    }
  }
  const from = Math.max(0, Math.floor(low));
  return { from, to: Math.min(height - 1, Math.floor(high) + 1) };
}

/** The planes' rows from .. to (inclusive) as planes of their own, copied. */
export function planeRows(planes: PreviewPlanes, from: number, to: number): PreviewPlanes {
  const held = planes.firstRow ?? 0;
  const w = planes.width;
  if (from < held || (to - held + 1) * w > planes.distance.length || from > to) throw new Error("preview rows out of range");
  const a = (from - held) * w, b = (to - held + 1) * w;
  return {
    width: w,
    height: planes.height,
    firstRow: from,
    distance: planes.distance.slice(a, b),
    soft: planes.soft.slice(a, b),
    subject: planes.subject.slice(a * 4, b * 4),
  };
}

/** Draws one frame into `out` (bufferWidth × bufferHeight RGBA), or only `rowCount` rows of it
 * from `firstRow` (`out` then holds just those rows), so that workers can share a frame. */
export function renderOutlineFrame(planes: PreviewPlanes, input: FrameInput, out: Uint8ClampedArray, firstRow = 0, rowCount?: number) {
  const { mapping, backdrop } = input;
  const { rect, bufferWidth: bw, bufferHeight: bh, stepX } = mapping;
  const f = frameConstants(input);
  const row: Row = {
    r: new Float64Array(bw),
    g: new Float64Array(bw),
    b: new Float64Array(bw),
    a: new Float64Array(bw),
    x: new Float64Array(bw),
    m: new Float64Array(bw),
    sr: new Float64Array(bw),
    sg: new Float64Array(bw),
    sb: new Float64Array(bw),
    sa: new Float64Array(bw),
  };
  for (let i = 0; i < bw; i++) row.x[i] = rect.x0 + (i + 0.5) * stepX - 0.5;
  const pw = planes.width;
  const look: Lookups = {
    own: columnsAt(row.x, 0, f.kx, pw, f.ww),
    offset: f.offsetOn ? columnsAt(row.x, -f.dx, f.kx, pw, f.ww) : null,
    shadow: f.shadowOn ? columnsAt(row.x, f.shadowX, f.kx, pw, f.ww) : null,
    subject: new Float64Array((pw + 1) * 4),
    distance: new Float64Array(pw + 1),
    soft: new Float64Array(pw + 1),
    shadowDistance: new Float64Array(pw + 1),
  };
  // Which checkerboard column each buffer column lies in, odd or even (all even for a colour).
  const columnParity = new Uint8Array(bw);
  if (backdrop?.kind === "checker") for (let i = 0; i < bw; i++) columnParity[i] = Math.floor(i / Math.max(1, backdrop.cell)) & 1;
  const [bgR, bgG, bgB] = f.background ?? [0, 0, 0];
  const bgA = f.background ? 1 : 0;
  const endRow = Math.min(bh, firstRow + (rowCount ?? bh));
  for (let j = firstRow; j < endRow; j++) {
    const Y = rowY(mapping, j);
    row.r.fill(bgR);
    row.g.fill(bgG);
    row.b.fill(bgB);
    row.a.fill(bgA);
    subjectRow(row, bw, Y, planes, f, look);
    if (f.offsetOn) offsetRow(row, bw, Y, planes, f, look);
    if (f.shadowOn) shadowRow(row, bw, Y, planes, f, look);
    distanceRow(row, bw, Y, planes, f, look);
    if (f.style === 3) glowRow(row, bw, f);
    else if (f.style === 2) {
      if (f.base > 0.01) baseRow(row, bw, f);
    } else bandRow(row, bw, f);
    subjectOverRow(row, bw);
    if (backdrop) backdropRow(row, bw, j, backdrop, columnParity, out, (j - firstRow) * bw * 4);
    else storeRow(row, bw, out, (j - firstRow) * bw * 4);
  }
}
