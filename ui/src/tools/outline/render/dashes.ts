// The dashes of the "dashed" style over the preview, in screen pixels: each closed loop carries a
// whole number of evenly spaced dashes (so no seam shows where it closes), every dash a short
// polyline along the loop drawn with round caps and joins. The spacing rules are the export's;
// only the sizes are floored so the dashes stay visible when the preview is small.
import { clampRatio, type OutlineConfig } from "./config";

export type Point = [number, number];
type PointLike = readonly [number, number];

/** A loop as the contour command returns it: points as fractions of the work canvas. */
export type OutlineLoop = readonly PointLike[];

export interface DashLayout {
  count: number;
  pitch: number;
  length: number;
}

/** How a closed loop of length `total` is divided for a period target and a duty: the dash count
 * (a count below 4 becomes 3), the pitch and the dash length. */
export function dashLayout(total: number, periodTarget: number, duty: number): DashLayout {
  let count = Math.round(total / periodTarget);
  if (!Number.isFinite(count) || count < 4) count = 3;
  const pitch = total / count;
  return { count, pitch, length: duty * pitch };
}

/** Dash sizes in screen pixels for a screen scale (screen pixels per work pixel). */
export interface DashMetrics {
  stroke: number;
  length: number;
  gap: number;
}

export function dashMetrics(c: OutlineConfig, refDim: number, scale: number): DashMetrics {
  const u = Math.max(refDim, 1);
  const s = Number.isFinite(scale) && scale > 0 ? scale : 0;
  return {
    stroke: Math.max(1, clampRatio(c.dashStrokeRatio, 0.001, 0.05) * u * s),
    length: Math.max(2, clampRatio(c.dashLengthRatio, 0.005, 0.12) * u * s),
    gap: Math.max(2, clampRatio(c.dashGapRatio, 0.005, 0.12) * u * s),
  };
}

/** The point at arc length s (taken modulo the total) along a closed polyline whose cumulative
 * lengths hold points.length + 1 values starting at 0. */
export function pointAtArcLength(points: readonly PointLike[], lengths: readonly number[], s: number): Point {
  const n = points.length;
  if (n === 0 || lengths.length < n + 1) return [0, 0];
  const total = lengths[n]!;
  if (total > 0) {
    s %= total;
    if (s < 0) s += total;
  } else {
    s = 0;
  }
  // The last cumulative length not above s, at most n - 1.
  let lo = 0, hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lengths[mid]! <= s) lo = mid + 1;
    else hi = mid;
  }
  const i = lo === 0 ? 0 : Math.min(lo - 1, n - 1);
  const t = clampRatio((s - lengths[i]!) / Math.max(lengths[i + 1]! - lengths[i]!, 1e-6), 0, 1);
  const a = points[i]!, b = points[(i + 1) % n]!;
  return [a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])];
}

/** The dashes of loops given in screen pixels: one polyline per dash (its K + 1 sample points).
 * Loops with fewer than 3 points or shorter than twice the stroke carry none. */
export function layoutDashes(loops: readonly (readonly PointLike[])[], metrics: DashMetrics): Point[][] {
  const { stroke, length, gap } = metrics;
  const dashes: Point[][] = [];
  if (!(stroke > 0.1)) return dashes;
  const period = Math.max(gap + length, 1.5 * stroke);
  const duty = clampRatio(length / Math.max(gap + length, 0.0001), 0.15, 0.85);
  const spacing = Math.max(0.8 * stroke, 3);
  for (const points of loops) {
    const n = points.length;
    if (n < 3) continue;
    const lengths = new Array<number>(n + 1);
    lengths[0] = 0;
    for (let i = 0; i < n; i++) {
      const a = points[i]!, b = points[(i + 1) % n]!;
      lengths[i + 1] = lengths[i]! + Math.hypot(b[0] - a[0], b[1] - a[1]);
    }
    const total = lengths[n]!;
    if (total < 2 * stroke) continue;
    const layout = dashLayout(total, period, duty);
    const samples = Math.min(Math.max(Math.ceil(layout.length / spacing), 1), 32);
    for (let i = 0; i < layout.count; i++) {
      const s = i * layout.pitch;
      const dash: Point[] = [pointAtArcLength(points, lengths, s)];
      for (let j = 1; j <= samples; j++) dash.push(pointAtArcLength(points, lengths, s + (j / samples) * layout.length));
      dashes.push(dash);
    }
  }
  return dashes;
}

/** Loops in work-canvas fractions moved into the pixels of a buffer that shows the canvas rectangle
 * (x0, y0, width × height, in work pixels) at `scale` buffer pixels per work pixel. Work pixel X is
 * sampled at buffer x = (X − x0 + 0.5) × scale − 0.5 (see the stage mapping), and a contour point is
 * a position, whose pixel centre the export puts at +0.5: both are kept here. */
export function loopsToBuffer(
  loops: readonly OutlineLoop[],
  work: { width: number; height: number },
  rect: { x0: number; y0: number },
  scaleX: number,
  scaleY: number,
): Point[][] {
  return loops.map((loop) =>
    loop.map(([x, y]): Point => [(x * work.width - rect.x0) * scaleX, (y * work.height - rect.y0) * scaleY]),
  );
}

/** Draws the dashes on a 2D context (cleared first) with round caps and joins. */
export function drawDashes(ctx: CanvasRenderingContext2D, dashes: readonly Point[][], stroke: number, colour: string) {
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  if (dashes.length === 0) return;
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.lineWidth = stroke;
  ctx.strokeStyle = colour;
  ctx.beginPath();
  for (const dash of dashes) {
    const [first, ...rest] = dash;
    if (!first) continue;
    ctx.moveTo(first[0], first[1]);
    for (const p of rest) ctx.lineTo(p[0], p[1]);
  }
  ctx.stroke();
  ctx.restore();
}
