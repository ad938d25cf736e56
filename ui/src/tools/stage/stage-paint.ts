// Placing a photo in a stage pane: where its box lies for a view, the CSS transform of an
// image-sized element, and pane-sized canvases painted in CSS px at the device's resolution.
import type { Size, StageView } from "./stage-view";

/** Where the image sits in a pane: its top-left corner and size in CSS px. */
export interface ImageBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Placement {
  pane: Size;
  image: Size;
  /** Image px to CSS px. */
  scale: number;
  view: StageView;
  dpr: number;
}

export function imageBox(p: Placement): ImageBox {
  const width = p.image.width * p.scale;
  const height = p.image.height * p.scale;
  return { x: p.pane.width / 2 + p.view.panX - width / 2, y: p.pane.height / 2 + p.view.panY - height / 2, width, height };
}

/** The CSS transform that places an image-sized element (origin top-left) where `imageBox` says. */
export function imageTransform(p: Placement): string {
  const box = imageBox(p);
  return `translate(${box.x}px, ${box.y}px) scale(${p.scale})`;
}

/**
 * Sizes the canvas to the pane in device pixels and clears it; the context comes back in CSS px.
 * Null where the page has no 2-D canvas (the unit-test DOM).
 */
export function beginPaint(canvas: HTMLCanvasElement, p: Placement): CanvasRenderingContext2D | null {
  const width = Math.max(1, Math.round(p.pane.width * p.dpr));
  const height = Math.max(1, Math.round(p.pane.height * p.dpr));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas.getContext("2d");
  } catch {
    return null;
  }
  if (!ctx) return null;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = "source-over";
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, width, height);
  ctx.setTransform(p.dpr, 0, 0, p.dpr, 0, 0);
  return ctx;
}

/** The brush outline at `cursor` (image px; its radius too), light over dark so it reads on any photo. */
export function paintBrushOutline(ctx: CanvasRenderingContext2D, p: Placement, cursor: { x: number; y: number; radius: number }): void {
  const box = imageBox(p);
  ctx.beginPath();
  ctx.arc(box.x + cursor.x * p.scale, box.y + cursor.y * p.scale, Math.max(1, cursor.radius * p.scale), 0, Math.PI * 2);
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = "rgba(255, 255, 255, 0.95)";
  ctx.stroke();
  ctx.lineWidth = 1;
  ctx.strokeStyle = "rgba(0, 0, 0, 0.6)";
  ctx.stroke();
}

/**
 * Draws one brush stroke in the context's current style: a disc for a single point, else a line
 * as wide as the brush (round caps and joins are the caller's).
 */
export function traceStroke(ctx: CanvasRenderingContext2D, points: readonly (readonly [number, number])[], radius: number): void {
  const [first, ...rest] = points;
  if (!first) return;
  ctx.beginPath();
  if (rest.length === 0) {
    ctx.arc(first[0], first[1], radius, 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  ctx.lineWidth = radius * 2;
  ctx.moveTo(first[0], first[1]);
  for (const [x, y] of rest) ctx.lineTo(x, y);
  ctx.stroke();
}
