// What the eraser stage paints: the strokes waiting to be erased, as one tinted layer over the
// photo, and the brush outline at the pointer. The strokes are drawn once per change into a
// small image-shaped canvas (its long side at most 1536 px) and that layer is scaled onto the
// pane each frame, so zooming costs the pane's pixels whatever the number of strokes.
import { beginPaint, imageBox, paintBrushOutline, traceStroke, type Placement } from "../stage/stage-paint";
import { overlaySize, type EraserStroke } from "./eraser-logic";

const ERASE_COLOUR = "#f43f5e";
export const OVERLAY_OPACITY = 0.45;

/** The stroke layer and what it was drawn from, so an unchanged frame reuses it. */
export interface StrokeLayer {
  canvas: HTMLCanvasElement;
  strokes: readonly EraserStroke[] | null;
  draft: EraserStroke | null;
  width: number;
  height: number;
}

function strokePath(ctx: CanvasRenderingContext2D, stroke: EraserStroke): void {
  // Unmark strokes cut the erase strokes before them away; they never tint by themselves.
  ctx.globalCompositeOperation = stroke.mode === "erase" ? "source-over" : "destination-out";
  traceStroke(ctx, stroke.points, stroke.radius);
}

/** Redraws the layer when the strokes, the draft or the image size changed; false where there is no 2-D canvas. */
export function updateStrokeLayer(layer: StrokeLayer, image: { width: number; height: number }, strokes: readonly EraserStroke[], draft: EraserStroke | null): boolean {
  if (layer.strokes === strokes && layer.draft === draft && layer.width === image.width && layer.height === image.height) return true;
  const size = overlaySize(image);
  if (layer.canvas.width !== size.width) layer.canvas.width = size.width;
  if (layer.canvas.height !== size.height) layer.canvas.height = size.height;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = layer.canvas.getContext("2d");
  } catch {
    return false;
  }
  if (!ctx) return false;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = "source-over";
  ctx.clearRect(0, 0, size.width, size.height);
  ctx.setTransform(size.width / Math.max(1, image.width), 0, 0, size.height / Math.max(1, image.height), 0, 0);
  ctx.strokeStyle = ctx.fillStyle = ERASE_COLOUR;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const stroke of strokes) strokePath(ctx, stroke);
  if (draft) strokePath(ctx, draft);
  ctx.globalCompositeOperation = "source-over";
  Object.assign(layer, { strokes, draft, width: image.width, height: image.height });
  return true;
}

/** The pane's overlay: the stroke layer at 45 % over the photo, and the brush outline (image px) if any. */
export function paintStrokeOverlay(canvas: HTMLCanvasElement, p: Placement, layer: StrokeLayer | null, cursor: { x: number; y: number; radius: number } | null): void {
  const ctx = beginPaint(canvas, p);
  if (!ctx) return;
  const box = imageBox(p);
  if (layer && (layer.strokes?.length || layer.draft)) {
    ctx.globalAlpha = OVERLAY_OPACITY;
    ctx.drawImage(layer.canvas, box.x, box.y, box.width, box.height);
    ctx.globalAlpha = 1;
  }
  if (cursor) paintBrushOutline(ctx, p, cursor);
}
