// What the cut-out stage paints on its pane-sized canvases. The pictures themselves are `<img>`
// elements the browser scales; the canvases only hold the small masks (at most 1536 px on their
// long side) and the marks, composited with canvas operations, so a frame costs the pane's pixels
// whatever the photo's size, and nothing is ever read back.
import { beginPaint, imageBox, paintBrushOutline, traceStroke, type ImageBox, type Placement } from "../stage/stage-paint";
import type { Backdrop, BBox, PromptPoint, Stroke } from "./cutout-logic";
import { BACKDROPS } from "./cutout-logic";

const usable = (image: HTMLImageElement | null): image is HTMLImageElement => Boolean(image && image.complete && image.naturalWidth > 0);

// ---- backdrop ----

const CHECKER_CELL = 8;
const CHECKER = { light: ["#ffffff", "#e4e4e7"], dark: ["#3f3f46", "#27272a"] } as const;
const patterns = new WeakMap<CanvasRenderingContext2D, { dark: boolean; pattern: CanvasPattern | null }>();

function checkerPattern(ctx: CanvasRenderingContext2D, dark: boolean): CanvasPattern | string {
  const cached = patterns.get(ctx);
  if (cached && cached.dark === dark && cached.pattern) return cached.pattern;
  const [a, b] = dark ? CHECKER.dark : CHECKER.light;
  const tile = document.createElement("canvas");
  tile.width = tile.height = CHECKER_CELL * 2;
  const t = tile.getContext("2d");
  if (!t) return a;
  t.fillStyle = a;
  t.fillRect(0, 0, tile.width, tile.height);
  t.fillStyle = b;
  t.fillRect(CHECKER_CELL, 0, CHECKER_CELL, CHECKER_CELL);
  t.fillRect(0, CHECKER_CELL, CHECKER_CELL, CHECKER_CELL);
  const pattern = ctx.createPattern(tile, "repeat");
  patterns.set(ctx, { dark, pattern });
  return pattern ?? a;
}

/** The box grown by `by` CSS px on each side. */
const grown = (box: ImageBox, by: number): ImageBox => ({ x: box.x - by, y: box.y - by, width: box.width + 2 * by, height: box.height + 2 * by });

// A cover laid over the picture reaches one pixel past it: the browser's picture edge is
// antialiased on its own and would otherwise show as a thin line beside the canvas edge.
const COVER_BLEED = 1;

function fillBackdrop(ctx: CanvasRenderingContext2D, box: ImageBox, backdrop: Backdrop, dark: boolean): void {
  const color = BACKDROPS.find((b) => b.id === backdrop)?.color ?? null;
  ctx.fillStyle = color ?? checkerPattern(ctx, dark);
  ctx.fillRect(box.x, box.y, box.width, box.height);
}

/** The backdrop under the image: the colour, or squares fixed to the screen, not to the image. */
export function paintBackdrop(ctx: CanvasRenderingContext2D, p: Placement, backdrop: Backdrop, dark: boolean): void {
  fillBackdrop(ctx, imageBox(p), backdrop, dark);
}

/**
 * The result pane before a refined preview: the backdrop laid over the source wherever the fast
 * mask is not set, so the source shows through only inside the selection (everything is covered
 * while nothing is selected).
 */
export function paintMaskedBackdrop(ctx: CanvasRenderingContext2D, p: Placement, backdrop: Backdrop, dark: boolean, mask: HTMLImageElement | null): void {
  const box = imageBox(p);
  fillBackdrop(ctx, grown(box, COVER_BLEED), backdrop, dark);
  if (!usable(mask)) return;
  ctx.globalCompositeOperation = "destination-out";
  ctx.drawImage(mask, box.x, box.y, box.width, box.height);
  ctx.globalCompositeOperation = "source-over";
}

// ---- the Original pane's overlay ----

const DIM = "rgba(9, 9, 11, 0.55)";
const HOVER_TINT = "rgba(59, 130, 246, 0.42)";
const STROKE_COLOURS = { keep: "rgba(34, 197, 94, 0.38)", erase: "rgba(239, 68, 68, 0.38)" } as const;
const POINT_COLOURS = { 1: "#22c55e", 0: "#ef4444" } as const;
const BOX_COLOUR = "#3b82f6";
const POINT_RADIUS = 6;

export interface OverlayLayers {
  mask: HTMLImageElement | null;
  hasSelection: boolean;
  hover: HTMLImageElement | null;
  strokes: readonly Stroke[];
  /** The stroke being painted, not yet in the document. */
  draftStroke: Stroke | null;
  bbox: BBox | null;
  draftBox: BBox | null;
  points: readonly PromptPoint[];
  /** The brush outline at the pointer (image px), in the Keep and Eraser tools. */
  cursor: { x: number; y: number; radius: number } | null;
}

function strokePath(ctx: CanvasRenderingContext2D, stroke: Stroke): void {
  ctx.strokeStyle = ctx.fillStyle = STROKE_COLOURS[stroke.mode];
  traceStroke(ctx, stroke.points, stroke.radius);
}

function boxPath(ctx: CanvasRenderingContext2D, p: Placement, box: BBox, dashed: boolean): void {
  const b = imageBox(p);
  const x1 = b.x + box.x1 * p.scale;
  const y1 = b.y + box.y1 * p.scale;
  ctx.lineWidth = 1.5;
  ctx.setLineDash(dashed ? [5, 4] : []);
  ctx.strokeStyle = BOX_COLOUR;
  ctx.strokeRect(x1, y1, (box.x2 - box.x1) * p.scale, (box.y2 - box.y1) * p.scale);
  ctx.setLineDash([]);
}

/**
 * The Original pane's marks: everything outside the fast mask dimmed, the hover mask tinted, the
 * brush strokes, the box and the points. `scratch` is a second pane-sized canvas for the tint.
 */
export function paintOverlay(ctx: CanvasRenderingContext2D, scratch: HTMLCanvasElement, p: Placement, layers: OverlayLayers): void {
  const box = imageBox(p);
  if (layers.hasSelection && usable(layers.mask)) {
    // The dim goes where the mask is not: a soft mask edge dims in proportion.
    const dim = beginPaint(scratch, p);
    if (dim) {
      const cover = grown(box, COVER_BLEED);
      dim.fillStyle = DIM;
      dim.fillRect(cover.x, cover.y, cover.width, cover.height);
      dim.globalCompositeOperation = "destination-out";
      dim.drawImage(layers.mask, box.x, box.y, box.width, box.height);
      ctx.drawImage(scratch, 0, 0, p.pane.width, p.pane.height);
    }
  }
  if (usable(layers.hover)) {
    const tint = beginPaint(scratch, p);
    if (tint) {
      tint.drawImage(layers.hover, box.x, box.y, box.width, box.height);
      tint.globalCompositeOperation = "source-in";
      tint.fillStyle = HOVER_TINT;
      tint.fillRect(0, 0, p.pane.width, p.pane.height);
      ctx.drawImage(scratch, 0, 0, p.pane.width, p.pane.height);
    }
  }

  // Strokes in image pixels: their width scales with the zoom as the painted mask does.
  ctx.save();
  ctx.translate(box.x, box.y);
  ctx.scale(p.scale, p.scale);
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const stroke of layers.strokes) strokePath(ctx, stroke);
  if (layers.draftStroke) strokePath(ctx, layers.draftStroke);
  ctx.restore();

  if (layers.bbox) boxPath(ctx, p, layers.bbox, false);
  if (layers.draftBox) boxPath(ctx, p, layers.draftBox, true);

  for (const point of layers.points) {
    const x = box.x + point.x * p.scale;
    const y = box.y + point.y * p.scale;
    ctx.beginPath();
    ctx.arc(x, y, POINT_RADIUS, 0, Math.PI * 2);
    ctx.fillStyle = POINT_COLOURS[point.label];
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = "#ffffff";
    ctx.stroke();
    // A minus on exclude points, so the label reads without colour too.
    ctx.beginPath();
    ctx.moveTo(x - 3, y);
    ctx.lineTo(x + 3, y);
    if (point.label === 1) {
      ctx.moveTo(x, y - 3);
      ctx.lineTo(x, y + 3);
    }
    ctx.lineWidth = 1.5;
    ctx.stroke();
  }

  if (layers.cursor) paintBrushOutline(ctx, p, layers.cursor);
}
