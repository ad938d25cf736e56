// Where the live preview's pixels come from: the output rectangle on the work canvas (the rule the
// back end crops the export with), the size of the drawing buffer for a displayed size, and the
// mapping from a buffer pixel to the work canvas and on to the preview images.
import { clampRatio, effectiveValues, outlineStyleExtent, type OutlineConfig } from "./config";

/** The numbers of a prepare reply that the preview needs. */
export interface OutlineGeometry {
  sourceWidth: number;
  sourceHeight: number;
  refDim: number;
  bbox: { x: number; y: number; width: number; height: number };
  padPx: number;
  workWidth: number;
  workHeight: number;
  previewWidth: number;
  previewHeight: number;
  maxDistancePx: number;
}

/** The output rectangle on the work canvas, in work pixels. */
export interface OutlineCanvasRect {
  x0: number;
  y0: number;
  width: number;
  height: number;
}

/** Math.fround keeps the rectangle on the back end's single-precision arithmetic, so a value that
 * lands near an integer floors or ceils the same way. */
const f = Math.fround;

export function referenceSize(geometry: Pick<OutlineGeometry, "refDim">): number {
  return Math.max(Math.floor(geometry.refDim) || 0, 1);
}

export function outlineCanvasRect(geometry: OutlineGeometry, c: OutlineConfig): OutlineCanvasRect {
  if (c.canvasMode === "keepOriginal") {
    return { x0: geometry.padPx, y0: geometry.padPx, width: Math.max(geometry.sourceWidth, 1), height: Math.max(geometry.sourceHeight, 1) };
  }
  const u = referenceSize(geometry);
  const e = effectiveValues(c, u);
  const se = outlineStyleExtent(c, u);
  let left = se.extent, right = se.extent, top = se.extent, bottom = se.extent;
  if (c.offset.enabled) {
    right = Math.max(right, Math.max(e.dx, 0) + 2);
    left = Math.max(left, Math.max(-e.dx, 0) + 2);
    bottom = Math.max(bottom, Math.max(e.dy, 0) + 2);
    top = Math.max(top, Math.max(-e.dy, 0) + 2);
  }
  if (c.shadow.enabled && c.shadow.opacity > 0.005) {
    const reach = se.inner + 1.45 * e.blur;
    const sx = f(-Math.cos(f(e.theta)) * e.dist), sy = f(Math.sin(f(e.theta)) * e.dist);
    right = Math.max(right, reach + 2 + sx);
    left = Math.max(left, reach + 2 - sx);
    bottom = Math.max(bottom, reach + 2 + sy);
    top = Math.max(top, reach + 2 - sy);
  }
  const pad = geometry.padPx;
  const b = geometry.bbox;
  const ww = geometry.workWidth, wh = geometry.workHeight;
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
  const x0 = clamp(Math.floor(f(f(f(pad + b.x) - f(left)) - f(e.extra))), 0, Math.max(ww - 1, 0));
  const y0 = clamp(Math.floor(f(f(f(pad + b.y) - f(top)) - f(e.extra))), 0, Math.max(wh - 1, 0));
  const x1 = clamp(Math.ceil(f(f(f(pad + b.x + b.width) + f(right)) + f(e.extra))), x0 + 1, Math.max(ww, x0 + 1));
  const y1 = clamp(Math.ceil(f(f(f(pad + b.y + b.height) + f(bottom)) + f(e.extra))), y0 + 1, Math.max(wh, y0 + 1));
  return { x0, y0, width: x1 - x0, height: y1 - y0 };
}

/** The long side of the preview's drawing buffer never exceeds this. */
export const MAX_BUFFER_SIDE = 1800;
/** The device pixel ratio the buffer follows, at most. */
export const MAX_PIXEL_RATIO = 2;

/** Drawing-buffer size for a displayed (CSS pixel) size: × the device pixel ratio (at most 2),
 * scaled down to fit 1800 pixels on the long side, at least 1 × 1. */
export function stageBufferSize(displayWidth: number, displayHeight: number, devicePixelRatio: number): { width: number; height: number } {
  const ratio = clampRatio(Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1, 0, MAX_PIXEL_RATIO);
  let width = Math.max(0, displayWidth) * ratio;
  let height = Math.max(0, displayHeight) * ratio;
  const long = Math.max(width, height);
  if (long > MAX_BUFFER_SIDE) {
    width = (width * MAX_BUFFER_SIDE) / long;
    height = (height * MAX_BUFFER_SIDE) / long;
  }
  return { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
}

/** The edge smoothing half-width for a zoom: 0.75 work pixels, or wider where one screen pixel
 * covers more than one work pixel, so a reduced preview does not alias. */
export function smoothingHalfWidth(workPxPerScreenPx: number): number {
  return Math.max(0.75, 0.9 * (Number.isFinite(workPxPerScreenPx) ? workPxPerScreenPx : 0));
}

/** How a drawing buffer maps onto the work canvas and the preview images. Buffer pixel (i, j) has
 * its centre at work point (origin + (i + 0.5) × step − 0.5), so at one work pixel per buffer pixel
 * it lands exactly on work pixel (x0 + i, y0 + j), as the export samples it. */
export interface StageMapping {
  rect: OutlineCanvasRect;
  bufferWidth: number;
  bufferHeight: number;
  /** Work pixels per buffer pixel along each axis. */
  stepX: number;
  stepY: number;
  /** Preview pixels per work pixel along each axis. */
  previewPerWorkX: number;
  previewPerWorkY: number;
  halfWidth: number;
}

export function stageMapping(geometry: OutlineGeometry, rect: OutlineCanvasRect, bufferWidth: number, bufferHeight: number): StageMapping {
  const stepX = rect.width / Math.max(bufferWidth, 1);
  const stepY = rect.height / Math.max(bufferHeight, 1);
  return {
    rect,
    bufferWidth,
    bufferHeight,
    stepX,
    stepY,
    previewPerWorkX: geometry.previewWidth / Math.max(geometry.workWidth, 1),
    previewPerWorkY: geometry.previewHeight / Math.max(geometry.workHeight, 1),
    halfWidth: smoothingHalfWidth(Math.max(stepX, stepY)),
  };
}
