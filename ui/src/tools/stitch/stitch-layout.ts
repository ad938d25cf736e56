// The stitch layout maths, free of React: the slot rectangles of the free strips and grid, the
// collage templates of ratio mode and their tree layout, the automatic long edge, divider drags,
// cover framing and the layout warnings. The back end renders exactly the slots computed here.

export type StitchFit = "cover" | "contain";
export type Rotation = 0 | 90 | 180 | 270;

/** What the layout needs of an image: its stored size and its framing. */
export interface LayoutImage {
  width: number;
  height: number;
  rotate: Rotation;
  panX: number;
  panY: number;
  zoom: number;
  flipH: boolean;
  flipV: boolean;
  fit: StitchFit | null;
}

export interface SlotRect {
  /** The image shown, by its position in the list. */
  index: number;
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
  fit: StitchFit;
}

export interface Layout {
  width: number;
  height: number;
  slots: SlotRect[];
}

export type FreeDirection = "vertical" | "horizontal" | "grid";
export type SizeBasis = "matchMin" | "matchMax" | "custom";
export type CellAspect = "1:1" | "4:3" | "3:4" | "16:9" | "first";
export type LastRowAlign = "left" | "center";

export interface FreeSettings {
  direction: FreeDirection;
  sizeBasis: SizeBasis;
  customSize: number;
  columns: number;
  cellFit: StitchFit;
  cellAspect: CellAspect;
  lastRow: LastRowAlign;
  padding: number;
  gap: number;
  radius: number;
}

export const SIZE_RANGE = { min: 100, max: 12000 } as const;
export const SIZE_PRESETS = [750, 1080, 1200, 1920] as const;
export const LONG_EDGE_RANGE = { min: 200, max: 12000 } as const;
export const AUTO_LONG_EDGE = { min: 1080, max: 4096, none: 1600, probe: 1000 } as const;
export const SPACING_RANGE = { min: 0, max: 120, step: 2 } as const;
export const ZOOM_RANGE = { min: 1, max: 3 } as const;
export const MAX_CANVAS_PIXELS = 100_000_000;
export const WEBP_MAX_SIDE = 16383;
export const JPEG_MAX_SIDE = 65500;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const nonNegative = (value: number) => (Number.isFinite(value) ? Math.max(0, Math.round(value)) : 0);

/** The image's sides after its quarter turn. */
export function turnedSize(image: Pick<LayoutImage, "width" | "height" | "rotate">): { width: number; height: number } {
  const swapped = image.rotate === 90 || image.rotate === 270;
  return swapped ? { width: image.height, height: image.width } : { width: image.width, height: image.height };
}

/** A slot's radius: the chosen one, at most half its shorter side. */
export function slotRadius(radius: number, width: number, height: number): number {
  return Math.min(nonNegative(radius), Math.floor(Math.min(width, height) / 2));
}

function basisSide(sides: number[], basis: SizeBasis, custom: number): number {
  if (basis === "custom") return clamp(Math.round(Number.isFinite(custom) ? custom : 1200), SIZE_RANGE.min, SIZE_RANGE.max);
  if (sides.length === 0) return 1;
  return basis === "matchMax" ? Math.max(...sides) : Math.min(...sides);
}

const CELL_ASPECTS: Record<Exclude<CellAspect, "first">, number> = { "1:1": 1, "4:3": 4 / 3, "3:4": 3 / 4, "16:9": 16 / 9 };

export function freeLayout(images: readonly LayoutImage[], settings: FreeSettings): Layout {
  const p = nonNegative(settings.padding);
  const g = nonNegative(settings.gap);
  const sizes = images.map(turnedSize);
  const n = sizes.length;
  if (n === 0) return { width: 0, height: 0, slots: [] };
  const slots: SlotRect[] = [];
  const push = (index: number, x: number, y: number, width: number, height: number, fit: StitchFit) =>
    slots.push({ index, x, y, width, height, fit, radius: slotRadius(settings.radius, width, height) });

  if (settings.direction !== "grid") {
    // A strip: one common side across it (the width of a vertical strip, the height of a
    // horizontal one), the other side following each image's aspect.
    const vertical = settings.direction === "vertical";
    const common = basisSide(sizes.map((size) => (vertical ? size.width : size.height)), settings.sizeBasis, settings.customSize);
    let along = p;
    sizes.forEach((size, index) => {
      const length = Math.max(1, Math.round(vertical ? (size.height * common) / size.width : (size.width * common) / size.height));
      if (vertical) push(index, p, along, common, length, "contain");
      else push(index, along, p, length, common, "contain");
      along += length + g;
    });
    const total = along - g + p;
    return vertical ? { width: common + 2 * p, height: total, slots } : { width: total, height: common + 2 * p, slots };
  }
  const c = Math.min(Math.max(1, Math.round(settings.columns)), n);
  const cell = basisSide(sizes.map((s) => s.width), settings.sizeBasis, settings.customSize);
  const rows = Math.ceil(n / c);
  const fullRow = c * cell + (c - 1) * g;
  const aspect = settings.cellAspect === "first" ? sizes[0]!.width / sizes[0]!.height : CELL_ASPECTS[settings.cellAspect];
  let y = p;
  for (let row = 0; row < rows; row += 1) {
    const members = sizes.slice(row * c, row * c + c);
    const rowHeight =
      settings.cellFit === "cover"
        ? Math.max(1, Math.round(cell / aspect))
        : Math.max(...members.map((size) => Math.max(1, Math.round((size.height * cell) / size.width))));
    const rowWidth = members.length * cell + (members.length - 1) * g;
    const start = members.length < c && settings.lastRow === "center" ? p + Math.round((fullRow - rowWidth) / 2) : p;
    members.forEach((_, k) => {
      const index = row * c + k;
      push(index, start + k * (cell + g), y, cell, rowHeight, images[index]!.fit ?? settings.cellFit);
    });
    y += rowHeight + g;
  }
  return { width: fullRow + 2 * p, height: y - g + p, slots };
}

// ---- ratio mode -----------------------------------------------------------------------------

export type TemplateNode = { slot: number } | { dir: "row" | "col"; weights?: readonly number[]; children: readonly TemplateNode[] };

export interface Template {
  id: string;
  root: TemplateNode;
}

const s = (slot: number): TemplateNode => ({ slot });
const row = (...children: TemplateNode[]): TemplateNode => ({ dir: "row", children });
const col = (...children: TemplateNode[]): TemplateNode => ({ dir: "col", children });
const weighted = (node: TemplateNode, weights: number[]): TemplateNode => ("slot" in node ? node : { ...node, weights });
const range = (from: number, count: number) => Array.from({ length: count }, (_, k) => s(from + k));

/** Lines of the given counts (rows stacked, or columns side by side), images in order. */
function lines(dir: "rows" | "cols", counts: readonly number[], first = 0): TemplateNode {
  let next = first;
  const children = counts.map((count) => {
    const members = range(next, count);
    next += count;
    return members.length === 1 ? members[0]! : dir === "rows" ? row(...members) : col(...members);
  });
  return dir === "rows" ? col(...children) : row(...children);
}

const FIXED_TEMPLATES: Record<number, Template[]> = {
  1: [{ id: "1-full", root: s(0) }],
  2: [
    { id: "2-h", root: row(s(0), s(1)) },
    { id: "2-v", root: col(s(0), s(1)) },
  ],
  3: [
    { id: "3-l1r2", root: row(s(0), col(s(1), s(2))) },
    { id: "3-r1l2", root: row(col(s(0), s(1)), s(2)) },
    { id: "3-t1b2", root: col(s(0), row(s(1), s(2))) },
    { id: "3-b1t2", root: col(row(s(0), s(1)), s(2)) },
    { id: "3-cols", root: row(...range(0, 3)) },
    { id: "3-rows", root: col(...range(0, 3)) },
  ],
  4: [
    { id: "4-grid", root: col(row(s(0), s(1)), row(s(2), s(3))) },
    { id: "4-l1r3", root: weighted(row(s(0), col(...range(1, 3))), [0.55, 0.45]) },
    { id: "4-t1b3", root: weighted(col(s(0), row(...range(1, 3))), [0.55, 0.45]) },
    { id: "4-l1m2r1", root: weighted(row(s(0), col(s(1), s(2)), s(3)), [0.32, 0.36, 0.32]) },
    { id: "4-cols", root: row(...range(0, 4)) },
    { id: "4-rows", root: col(...range(0, 4)) },
  ],
  5: [
    { id: "5-t2b3", root: lines("rows", [2, 3]) },
    { id: "5-t3b2", root: lines("rows", [3, 2]) },
    { id: "5-l1r4", root: weighted(row(s(0), lines("rows", [2, 2], 1)), [0.44, 0.56]) },
    { id: "5-l2r3", root: lines("cols", [2, 3]) },
    { id: "5-l3r2", root: lines("cols", [3, 2]) },
  ],
  6: [
    { id: "6-2x3", root: lines("rows", [3, 3]) },
    { id: "6-3x2", root: lines("rows", [2, 2, 2]) },
    { id: "6-l1r5", root: weighted(row(s(0), lines("rows", [2, 3], 1)), [0.4, 0.6]) },
    { id: "6-t1b5", root: weighted(col(s(0), lines("cols", [2, 3], 1)), [0.4, 0.6]) },
  ],
  7: [
    { id: "7-3-4", root: lines("rows", [3, 4]) },
    { id: "7-2-3-2", root: lines("rows", [2, 3, 2]) },
    { id: "7-l1r6", root: weighted(row(s(0), lines("rows", [3, 3], 1)), [0.34, 0.66]) },
  ],
  8: [
    { id: "8-4-4", root: lines("rows", [4, 4]) },
    { id: "8-3-2-3", root: lines("rows", [3, 2, 3]) },
    { id: "8-2-3-3", root: lines("rows", [2, 3, 3]) },
  ],
  9: [
    { id: "9-3x3", root: lines("rows", [3, 3, 3]) },
    { id: "9-l1r8", root: weighted(row(s(0), lines("rows", [4, 4], 1)), [0.32, 0.68]) },
  ],
};

/** k lines, each taking ⌈remaining / lines left⌉ images. */
function evenCounts(n: number, k: number): number[] {
  const counts: number[] = [];
  let left = n;
  for (let line = 0; line < k; line += 1) {
    const take = Math.ceil(left / (k - line));
    counts.push(take);
    left -= take;
  }
  return counts;
}

/** The templates for `count` images, the first being the default. */
export function templatesFor(count: number): Template[] {
  if (count <= 0) return [];
  if (count < 10) return FIXED_TEMPLATES[count]!;
  const k = Math.max(2, Math.round(Math.sqrt(count)));
  const kFloor = Math.max(2, Math.floor(Math.sqrt(count)));
  const found: Template[] = [
    { id: `${count}-rows-${k}`, root: lines("rows", evenCounts(count, k)) },
    { id: `${count}-cols-${k}`, root: lines("cols", evenCounts(count, k)) },
  ];
  if (kFloor !== k) found.push({ id: `${count}-rows-${kFloor}`, root: lines("rows", evenCounts(count, kFloor)) });
  return found;
}

/** Weights a user dragged, by the split's path in the tree ("" the root, "1.0" its second child's first). */
export type WeightOverrides = Readonly<Record<string, readonly number[]>>;

/** Weights summing to 1; a non-positive or non-finite weight counts as 1. */
export function normaliseWeights(weights: readonly number[] | undefined, count: number): number[] {
  const raw = Array.from({ length: count }, (_, k) => {
    const w = weights?.[k];
    return w !== undefined && Number.isFinite(w) && w > 0 ? w : 1;
  });
  const sum = raw.reduce((a, b) => a + b, 0);
  return raw.map((w) => w / sum);
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A split's dividers, for dragging: between child k and k + 1, at `position` along its axis. */
export interface Divider {
  path: string;
  dir: "row" | "col";
  /** Index of the child before the divider. */
  after: number;
  /** The divider's rectangle in canvas pixels (the gap between the two children, at least a line). */
  rect: Rect;
  /** The split's usable span in pixels: weights move by pixels / span. */
  span: number;
  weights: number[];
}

/** Spans of `s` children over [start, start + u) with gap g, as the tree layout places them. */
export function splitSpans(start: number, u: number, weights: readonly number[], g: number): { spans: { start: number; end: number }[]; usable: number } {
  const count = weights.length;
  const d = count > 1 ? Math.min(g, Math.max(0, Math.floor((u - count) / (count - 1)))) : 0;
  const f = Math.max(count, u - d * (count - 1));
  const spans: { start: number; end: number }[] = [];
  let cumulative = 0;
  let previousEnd = start;
  for (let k = 0; k < count; k += 1) {
    cumulative += weights[k]!;
    const from = k === 0 ? start : previousEnd + d;
    let end = k === count - 1 ? start + u : Math.round(start + cumulative * f + d * k);
    end = Math.max(end, from + 1);
    spans.push({ start: from, end });
    previousEnd = end;
  }
  return { spans, usable: f };
}

function layoutNode(
  node: TemplateNode,
  rect: Rect,
  gap: number,
  path: string,
  overrides: WeightOverrides,
  onSlot: (slot: number, rect: Rect) => void,
  dividers: Divider[],
): void {
  if ("slot" in node) {
    onSlot(node.slot, rect);
    return;
  }
  const weights = normaliseWeights(overrides[path] ?? node.weights, node.children.length);
  const horizontal = node.dir === "row";
  const start = horizontal ? rect.x : rect.y;
  const u = horizontal ? rect.width : rect.height;
  const { spans, usable } = splitSpans(start, u, weights, gap);
  spans.forEach((span, k) => {
    const child: Rect = horizontal
      ? { x: span.start, y: rect.y, width: span.end - span.start, height: rect.height }
      : { x: rect.x, y: span.start, width: rect.width, height: span.end - span.start };
    layoutNode(node.children[k]!, child, gap, path === "" ? `${k}` : `${path}.${k}`, overrides, onSlot, dividers);
    if (k + 1 < spans.length) {
      const from = span.end;
      const to = spans[k + 1]!.start;
      const line = Math.max(1, to - from);
      dividers.push({
        path,
        dir: node.dir,
        after: k,
        span: usable,
        weights,
        rect: horizontal ? { x: from, y: rect.y, width: line, height: rect.height } : { x: rect.x, y: from, width: rect.width, height: line },
      });
    }
  });
}

export type RatioPreset = "1:1" | "3:4" | "4:3" | "16:9" | "9:16" | "2:3" | "3:2" | "custom";
export type Resolution = "auto" | "1080" | "2048" | "3000" | "4096" | "custom";

export interface RatioSettings {
  preset: RatioPreset;
  customW: number;
  customH: number;
  resolution: Resolution;
  customLongEdge: number;
  templateId: string | null;
  weights: WeightOverrides;
  padding: number;
  gap: number;
  radius: number;
}

export function ratioAspect(settings: Pick<RatioSettings, "preset" | "customW" | "customH">): { w: number; h: number } {
  if (settings.preset === "custom") {
    const side = (value: number) => (Number.isFinite(value) ? Math.max(1, Math.round(value)) : 1);
    return { w: side(settings.customW), h: side(settings.customH) };
  }
  const [w, h] = settings.preset.split(":").map(Number);
  return { w: w!, h: h! };
}

export function canvasForLongEdge(longEdge: number, aspect: { w: number; h: number }): { width: number; height: number } {
  if (aspect.w >= aspect.h) return { width: longEdge, height: Math.max(1, Math.round((longEdge * aspect.h) / aspect.w)) };
  return { width: Math.max(1, Math.round((longEdge * aspect.w) / aspect.h)), height: longEdge };
}

/** The template picked, or the first one for this many images. */
export function activeTemplate(count: number, templateId: string | null): Template | null {
  const all = templatesFor(count);
  return all.find((template) => template.id === templateId) ?? all[0] ?? null;
}

/** The template's slots and dividers inside `inner`. */
export function layTemplate(template: Template, inner: Rect, gap: number, overrides: WeightOverrides): { slots: { slot: number; rect: Rect }[]; dividers: Divider[] } {
  const slots: { slot: number; rect: Rect }[] = [];
  const dividers: Divider[] = [];
  layoutNode(template.root, inner, nonNegative(gap), "", overrides, (slot, rect) => slots.push({ slot, rect }), dividers);
  return { slots, dividers };
}

/** The canvas long edge at which every image fills its slot at its own size (within 1080..4096). */
export function autoLongEdge(images: readonly LayoutImage[], template: Template, aspect: { w: number; h: number }, overrides: WeightOverrides): number {
  const probe = canvasForLongEdge(AUTO_LONG_EDGE.probe, aspect);
  const { slots } = layTemplate(template, { x: 0, y: 0, ...probe }, 0, overrides);
  let needed = 0;
  let any = false;
  for (const { slot, rect } of slots) {
    const image = images[slot];
    if (!image || !(image.width > 0) || !(image.height > 0)) continue;
    any = true;
    const size = turnedSize(image);
    const shareW = Math.max(0.1, rect.width / probe.width);
    const shareH = Math.max(0.1, rect.height / probe.height);
    const byWidth = (size.width / shareW) * (AUTO_LONG_EDGE.probe / probe.width);
    const byHeight = (size.height / shareH) * (AUTO_LONG_EDGE.probe / probe.height);
    needed = Math.max(needed, Math.min(byWidth, byHeight));
  }
  const edge = any ? Math.round(needed) : AUTO_LONG_EDGE.none;
  return clamp(edge, AUTO_LONG_EDGE.min, AUTO_LONG_EDGE.max);
}

export function longEdgeFor(settings: RatioSettings, images: readonly LayoutImage[], template: Template): number {
  if (settings.resolution === "custom") {
    const edge = Number.isFinite(settings.customLongEdge) ? Math.round(settings.customLongEdge) : 2048;
    return clamp(edge, LONG_EDGE_RANGE.min, LONG_EDGE_RANGE.max);
  }
  if (settings.resolution === "auto") return autoLongEdge(images, template, ratioAspect(settings), settings.weights);
  return Number(settings.resolution);
}

export function ratioLayout(images: readonly LayoutImage[], settings: RatioSettings): Layout & { dividers: Divider[] } {
  const template = activeTemplate(images.length, settings.templateId);
  if (!template) return { width: 0, height: 0, slots: [], dividers: [] };
  const canvas = canvasForLongEdge(longEdgeFor(settings, images, template), ratioAspect(settings));
  const pad = Math.min(nonNegative(settings.padding), Math.floor(Math.min(canvas.width, canvas.height) / 3));
  const inner = { x: pad, y: pad, width: canvas.width - 2 * pad, height: canvas.height - 2 * pad };
  const laid = layTemplate(template, inner, settings.gap, settings.weights);
  const slots = laid.slots.map(({ slot, rect }): SlotRect => ({
    index: slot,
    ...rect,
    radius: slotRadius(settings.radius, rect.width, rect.height),
    fit: images[slot]?.fit === "contain" ? "contain" : "cover",
  }));
  return { ...canvas, slots, dividers: laid.dividers };
}

// ---- dividers -------------------------------------------------------------------------------

export const DIVIDER_SNAP = 0.015;

/** The smallest weight a split of `count` children keeps. */
export const minimumWeight = (count: number) => Math.min(0.15, 0.5 / count);

/** Moves `delta` of weight from child `after + 1` to child `after`, each keeping the minimum;
 * within DIVIDER_SNAP of the pair's even split it snaps to it. */
export function dragDivider(weights: readonly number[], after: number, delta: number): number[] {
  const next = [...weights];
  const a = next[after]!;
  const b = next[after + 1]!;
  const pair = a + b;
  const low = minimumWeight(weights.length);
  let first = clamp(a + delta, low, pair - low);
  if (pair - 2 * low < 0) first = pair / 2;
  if (Math.abs(first - pair / 2) <= DIVIDER_SNAP) first = pair / 2;
  next[after] = first;
  next[after + 1] = pair - first;
  return next;
}

/** A double-click makes the split's weights equal. */
export const evenWeights = (count: number) => Array.from({ length: count }, () => 1 / count);

// ---- framing --------------------------------------------------------------------------------

/** The source crop a cover slot shows, in turned-image pixels, as the back end computes it. */
export function coverCrop(imageW: number, imageH: number, slotW: number, slotH: number, panX: number, panY: number, zoom: number): Rect {
  const z = Number.isFinite(zoom) ? clamp(zoom, 1, 4) : 1;
  const px = Number.isFinite(panX) ? clamp(panX, -1, 1) + 1 : 1;
  const py = Number.isFinite(panY) ? clamp(panY, -1, 1) + 1 : 1;
  const slotAspect = slotW / slotH;
  let baseW = imageW;
  let baseH = imageH;
  if (imageW / imageH > slotAspect) baseW = slotAspect * imageH;
  else baseH = (slotH / slotW) * imageW;
  const axis = (side: number, base: number, pan: number) => {
    let size = clamp(base / z, Math.min(side, 1), side);
    const free = Math.max(0, side - size);
    const origin = Math.min(free, Math.max(0, (pan * free) / 2));
    size = Math.min(size, side - origin);
    return { origin, size };
  };
  const x = axis(imageW, baseW, px);
  const y = axis(imageH, baseH, py);
  return { x: x.origin, y: y.origin, width: x.size, height: y.size };
}

/** A contain slot's picture: scaled to fit, centred (halves rounded down). */
export function containRect(imageW: number, imageH: number, slotW: number, slotH: number): Rect {
  const scale = Math.min(slotW / imageW, slotH / imageH);
  const width = clamp(Math.round(imageW * scale), 1, slotW);
  const height = clamp(Math.round(imageH * scale), 1, slotH);
  return { x: Math.floor((slotW - width) / 2), y: Math.floor((slotH - height) / 2), width, height };
}

export const ZOOM_STEP = 0.25;
export const WHEEL_ZOOM_STEP = 0.12;
export const PAN_STEP = 0.05;
export const PAN_STEP_FAST = 0.15;

/** Zoom kept within 1..3 and rounded to hundredths; back at 1 the pan is reset. */
export function zoomBy<T extends Pick<LayoutImage, "zoom" | "panX" | "panY">>(image: T, delta: number): T {
  const zoom = Math.round(clamp(image.zoom + delta, ZOOM_RANGE.min, ZOOM_RANGE.max) * 100) / 100;
  return zoom === 1 ? { ...image, zoom, panX: 0, panY: 0 } : { ...image, zoom };
}

export function panBy<T extends Pick<LayoutImage, "panX" | "panY">>(image: T, dx: number, dy: number): T {
  const round = (value: number) => Math.round(clamp(value, -1, 1) * 1000) / 1000;
  return { ...image, panX: round(image.panX + dx), panY: round(image.panY + dy) };
}

// ---- warnings -------------------------------------------------------------------------------

export type LayoutWarning = "area" | "webpSide" | "jpegSide";
export type StitchFormat = "jpeg" | "png" | "webp";

/** In this order; the first ("area") also stops the clipboard copy, any of them the export. */
export function layoutWarnings(width: number, height: number, format: StitchFormat): LayoutWarning[] {
  const found: LayoutWarning[] = [];
  if (width * height > MAX_CANVAS_PIXELS) found.push("area");
  if (format === "webp" && Math.max(width, height) > WEBP_MAX_SIDE) found.push("webpSide");
  if (format === "jpeg" && Math.max(width, height) > JPEG_MAX_SIDE) found.push("jpegSide");
  return found;
}

export const exportBlocked = (warnings: readonly LayoutWarning[]) => warnings.length > 0;
export const copyBlocked = (warnings: readonly LayoutWarning[]) => warnings.includes("area");
