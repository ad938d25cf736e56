// The geometry of a zoomable image stage: the fitted scale, zoom limits, the mapping between pane
// and image pixels, wheel and key zoom about an anchor, and the glide toward a target view. Shared
// by the screens that paint on one photo; pure data in, data out.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** A rectangle in whole image pixels. */
export type PixelRect = { x: number; y: number; width: number; height: number };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A missing or broken ratio counts as 1, so a size never becomes NaN. */
export const ratioOf = (dpr: number) => (Number.isFinite(dpr) && dpr > 0 ? dpr : 1);

/** Zoom is relative to the fit scale; pan moves the image centre away from the pane centre (CSS px). */
export interface StageView {
  zoom: number;
  panX: number;
  panY: number;
}

export const resetView = (): StageView => ({ zoom: 1, panX: 0, panY: 0 });

const PANE_MARGIN = 56;
const MIN_PANE = 120;

export function fitScale(pane: Size, image: Size): number {
  const width = Math.max(pane.width, MIN_PANE) - PANE_MARGIN;
  const height = Math.max(pane.height, MIN_PANE) - PANE_MARGIN;
  return Math.min(2, width / Math.max(image.width, 1), height / Math.max(image.height, 1));
}

/** Down to a quarter of the fit; up to 8x, or further where 8x still shows less than 1.25 device px per image px. */
export function zoomLimits(fit: number, dpr: number): { min: number; max: number } {
  return { min: 0.25, max: Math.max(8, 1.25 / (fit * ratioOf(dpr))) };
}

export function screenToImage(pane: Size, image: Size, scale: number, view: StageView, screen: Point): Point {
  return {
    x: (screen.x - pane.width / 2 - view.panX) / scale + image.width / 2,
    y: (screen.y - pane.height / 2 - view.panY) / scale + image.height / 2,
  };
}

export function imageToScreen(pane: Size, image: Size, scale: number, view: StageView, point: Point): Point {
  return {
    x: (point.x - image.width / 2) * scale + pane.width / 2 + view.panX,
    y: (point.y - image.height / 2) * scale + pane.height / 2 + view.panY,
  };
}

/** The pane's area in image pixels (it may reach beyond the image), for `viewRect`. */
export function visibleArea(pane: Size, image: Size, scale: number, view: StageView): PixelRect {
  const topLeft = screenToImage(pane, image, scale, view, { x: 0, y: 0 });
  return { x: topLeft.x, y: topLeft.y, width: pane.width / scale, height: pane.height / scale };
}

/**
 * Zooms by `factor` within the limits, keeping the image point under `anchor` (CSS px from the
 * pane centre; the centre itself when absent) where it is.
 */
export function zoomBy(view: StageView, factor: number, limits: { min: number; max: number }, anchor: Point = { x: 0, y: 0 }): StageView {
  if (!Number.isFinite(factor) || factor <= 0) return view;
  const zoom = clamp(view.zoom * factor, limits.min, limits.max);
  const ratio = zoom / view.zoom;
  return { zoom, panX: anchor.x - (anchor.x - view.panX) * ratio, panY: anchor.y - (anchor.y - view.panY) * ratio };
}

const LINE_PX = 16;
const PAGE_PX = 120;
const WHEEL_CLAMP = 600;

/** A wheel delta in pixels (deltaMode 1 counts lines, 2 pages), bounded so one notch cannot jump. */
export function wheelDelta(delta: number, deltaMode: number): number {
  const px = delta * (deltaMode === 1 ? LINE_PX : deltaMode === 2 ? PAGE_PX : 1);
  return Number.isFinite(px) ? clamp(px, -WHEEL_CLAMP, WHEEL_CLAMP) : 0;
}

/** Zoom per wheel pixel, and with Ctrl (a touchpad pinch, whose deltas are small). */
export const WHEEL_ZOOM_RATE = 0.0032;
export const PINCH_ZOOM_RATE = 0.012;

/** Ctrl marks a pinch on touchpads: it zooms faster. A screen may wheel at its own plain rate. */
export function wheelZoomFactor(event: { deltaY: number; deltaMode: number; ctrlKey: boolean }, wheelRate = WHEEL_ZOOM_RATE): number {
  return Math.exp(-wheelDelta(event.deltaY, event.deltaMode) * (event.ctrlKey ? PINCH_ZOOM_RATE : wheelRate));
}

export const GLIDE_RATE = 22;
const SNAP_ZOOM = 0.0008;
const SNAP_PAN = 0.08;

/** One frame of the glide toward `target` after `elapsedMs`; settled once it has snapped onto it. */
export function glideStep(current: StageView, target: StageView, elapsedMs: number): { view: StageView; settled: boolean } {
  const dt = Number.isFinite(elapsedMs) && elapsedMs > 0 ? elapsedMs / 1000 : 0;
  const k = 1 - Math.exp(-GLIDE_RATE * dt);
  const view = {
    zoom: current.zoom + (target.zoom - current.zoom) * k,
    panX: current.panX + (target.panX - current.panX) * k,
    panY: current.panY + (target.panY - current.panY) * k,
  };
  const close =
    Math.abs(target.zoom - view.zoom) <= SNAP_ZOOM && Math.abs(target.panX - view.panX) <= SNAP_PAN && Math.abs(target.panY - view.panY) <= SNAP_PAN;
  return close ? { view: { ...target }, settled: true } : { view, settled: false };
}
