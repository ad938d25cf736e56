// The cut-out screen's rules, apart from the view: the undoable document and its history, tools,
// brush and backdrops, the mask and render sizes, the reported view rectangle, pointer gestures
// turned into edits, zoom and its glide, the keys, the request bodies of the back-end commands,
// and the export name with its overwrite sequence. Everything here is pure data in, data out.
import { basename, dirname, joinPath, splitFileName } from "@/lib/paths";
import { ratioOf, type PixelRect, type Point, type Size, type StageView } from "../stage/stage-view";
import { keyName, stageKeyAction, type KeyInput, type KeyTargetKind, type StageKeyAction } from "../stage/stage-keys";

export const CUTOUT_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;

export type { PixelRect, Point, Size } from "../stage/stage-view";

// ---- document ----

/** Label 1 adds the object under the point, 0 takes it out. */
export type PromptPoint = { x: number; y: number; label: 0 | 1 };
export type BBox = { x1: number; y1: number; x2: number; y2: number };
export type Region = { id: string; points: PromptPoint[]; bbox: BBox | null; maskLevel: "auto" };
export type StrokeMode = "keep" | "erase";
export type Stroke = { mode: StrokeMode; radius: number; hardness: number; points: [number, number][] };

export interface DocState {
  region: Region;
  strokes: Stroke[];
}

/** An empty selection; `regionId` is a fresh random UUID from the caller. */
export function newDoc(regionId: string): DocState {
  return { region: { id: regionId, points: [], bbox: null, maskLevel: "auto" }, strokes: [] };
}

export const hasPrompts = (region: Region) => region.points.length > 0 || region.bbox !== null;

// ---- history ----

export const HISTORY_LIMIT = 50;

export interface History<T> {
  past: T[];
  present: T;
  future: T[];
}

/** A fresh history (a new image is loaded). */
export const resetHistory = <T>(present: T): History<T> => ({ past: [], present, future: [] });

export function pushHistory<T>(history: History<T>, next: T): History<T> {
  return { past: [...history.past, history.present].slice(-HISTORY_LIMIT), present: next, future: [] };
}

export function undo<T>(history: History<T>): History<T> {
  if (history.past.length === 0) return history;
  return {
    past: history.past.slice(0, -1),
    present: history.past[history.past.length - 1]!,
    future: [history.present, ...history.future].slice(0, HISTORY_LIMIT),
  };
}

export function redo<T>(history: History<T>): History<T> {
  if (history.future.length === 0) return history;
  return {
    past: [...history.past, history.present].slice(-HISTORY_LIMIT),
    present: history.future[0]!,
    future: history.future.slice(1),
  };
}

// ---- tools, brush, backdrops ----

/** "ai" is shown as Smart, "pan" as Move. */
export type ToolMode = "ai" | "keep" | "erase" | "pan";
export const TOOL_MODES: readonly ToolMode[] = ["ai", "keep", "erase", "pan"];
export const DEFAULT_TOOL: ToolMode = "ai";

export const BRUSH_RADIUS = { min: 2, max: 120, step: 1, default: 24 } as const;
export const BRUSH_HARDNESS = { min: 0, max: 1, step: 0.05, default: 0.8 } as const;
/** What [ and ] change the radius by. */
export const RADIUS_KEY_STEP = 4;

export interface Brush {
  radius: number;
  hardness: number;
}

export const defaultBrush = (): Brush => ({ radius: BRUSH_RADIUS.default, hardness: BRUSH_HARDNESS.default });

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampRadius(radius: number): number {
  if (!Number.isFinite(radius)) return BRUSH_RADIUS.default;
  return clamp(Math.round(radius), BRUSH_RADIUS.min, BRUSH_RADIUS.max);
}

/** Snapped to the slider's 5 % steps; kept to two decimals so 0.8 stays 0.8. */
export function clampHardness(hardness: number): number {
  if (!Number.isFinite(hardness)) return BRUSH_HARDNESS.default;
  return clamp(Math.round(hardness * 20) / 20, 0, 1);
}

export type Backdrop = "checker" | "white" | "black" | "green";
export const BACKDROPS: readonly { id: Backdrop; color: string | null }[] = [
  { id: "checker", color: null },
  { id: "white", color: "#ffffff" },
  { id: "black", color: "#000000" },
  { id: "green", color: "#00b140" },
];
export const DEFAULT_BACKDROP: Backdrop = "checker";

// ---- sizes ----

export const MASK_LONG_SIDE = { min: 768, max: 1536 } as const;
export const RENDER_LONG_SIDE = { min: 1024, max: 2560 } as const;

const known = (fit: number | null | undefined): fit is number => typeof fit === "number" && Number.isFinite(fit) && fit > 0;

/** The fast mask's long side: the image's displayed long side in device pixels, bounded. */
export function maskLongSide(image: Size, fitDisplayScale: number | null | undefined, dpr: number): number {
  if (!known(fitDisplayScale)) return MASK_LONG_SIDE.min;
  const shown = Math.max(image.width, image.height) * fitDisplayScale * ratioOf(dpr);
  return Math.round(clamp(shown, MASK_LONG_SIDE.min, MASK_LONG_SIDE.max));
}

/** The full preview's render scale; null lets the back end pick its own cap. */
export function renderScale(image: Size, fitDisplayScale: number | null | undefined, dpr: number): number | null {
  const longSide = Math.max(image.width, image.height, 1);
  if (longSide <= RENDER_LONG_SIDE.max) return 1;
  if (!known(fitDisplayScale)) return null;
  const shown = clamp(longSide * fitDisplayScale * ratioOf(dpr), RENDER_LONG_SIDE.min, RENDER_LONG_SIDE.max);
  return Math.min(1, shown / longSide);
}

/** What the stage reports once the view has settled. */
export interface ViewInfo {
  /** Image pixels to screen (CSS) pixels. */
  displayScale: number;
  fitDisplayScale: number;
  rect: PixelRect | null;
}

/** The rectangle of a detail render, or null when the full preview is sharp enough. */
export function detailRect(view: ViewInfo | null, dpr: number, scale: number | null): PixelRect | null {
  if (!view || !view.rect || scale === null) return null;
  if (view.displayScale * ratioOf(dpr) < 1 || scale >= 0.999) return null;
  return view.rect;
}

const SNAP = 32;

/**
 * The part of the image worth rendering in detail: the visible part (`visible`, in image pixels,
 * may reach beyond the image) widened by a quarter of its half-size on each side so a small pan
 * stays covered, snapped outward to 32 px so nearby views ask for the same rectangle, and clamped
 * to the image. Null when nothing of the image is visible.
 */
export function viewRect(image: Size, visible: PixelRect): PixelRect | null {
  const left = Math.max(0, visible.x);
  const top = Math.max(0, visible.y);
  const right = Math.min(image.width, visible.x + visible.width);
  const bottom = Math.min(image.height, visible.y + visible.height);
  if (!(right > left && bottom > top)) return null;
  const padX = (right - left) / 8;
  const padY = (bottom - top) / 8;
  const x1 = Math.max(0, Math.floor((left - padX) / SNAP) * SNAP);
  const y1 = Math.max(0, Math.floor((top - padY) / SNAP) * SNAP);
  const x2 = Math.min(image.width, Math.ceil((right + padX) / SNAP) * SNAP);
  const y2 = Math.min(image.height, Math.ceil((bottom + padY) / SNAP) * SNAP);
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

// ---- gestures ----

/** A press that moves this far (screen px) is a drag, not a click. */
export const DRAG_THRESHOLD_PX = 6;
/** A dragged box smaller than this on either side (image px) is dropped. */
export const MIN_BOX_SIDE = 2;
/**
 * A click this close (screen px) to a point marker removes the point. It is measured on screen so
 * it matches the drawn marker at any zoom: markers are drawn up to 8 px in radius, and a larger
 * radius would turn clicks meant to place a second point close by into removals.
 */
export const POINT_HIT_RADIUS_PX = 8;

export const strokeSpacing = (radius: number) => Math.max(1.5, 0.2 * radius);

export interface PointerInput {
  /** 0 left, 1 middle, 2 right. */
  button: number;
  altKey: boolean;
  /** Pane coordinates, CSS px. */
  screen: Point;
  /** The same spot in image pixels. */
  image: Point;
}

export interface GestureContext {
  tool: ToolMode;
  spaceHeld: boolean;
  image: Size;
  /** Image px to CSS px. */
  displayScale: number;
  brush: Brush;
  view: StageView;
}

export type Gesture =
  | { kind: "pan"; startScreen: Point; startPan: Point; pan: Point }
  | { kind: "prompt"; button: number; label: 0 | 1; startScreen: Point; startImage: Point; image: Point; dragging: boolean }
  | { kind: "stroke"; mode: StrokeMode; points: [number, number][] };

const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const inside = (image: Size, p: Point) => p.x >= 0 && p.y >= 0 && p.x <= image.width && p.y <= image.height;
// The back end gets coordinates within the image only.
const clampToImage = (image: Size, p: Point): Point => ({ x: clamp(p.x, 0, image.width), y: clamp(p.y, 0, image.height) });

/** What a press starts: Move, the middle button or a held Space pan; otherwise the tool decides. */
export function beginGesture(context: GestureContext, input: PointerInput): Gesture | null {
  if (context.tool === "pan" || context.spaceHeld || input.button === 1) {
    const startPan = { x: context.view.panX, y: context.view.panY };
    return { kind: "pan", startScreen: input.screen, startPan, pan: startPan };
  }
  if (context.tool === "ai") {
    if (input.button !== 0 && input.button !== 2) return null;
    const label = input.button === 2 || input.altKey ? 0 : 1;
    return { kind: "prompt", button: input.button, label, startScreen: input.screen, startImage: input.image, image: input.image, dragging: false };
  }
  if (input.button !== 0) return null;
  const first = clampToImage(context.image, input.image);
  return { kind: "stroke", mode: context.tool, points: [[first.x, first.y]] };
}

export function moveGesture(gesture: Gesture, context: GestureContext, input: PointerInput): Gesture {
  switch (gesture.kind) {
    case "pan":
      return { ...gesture, pan: { x: gesture.startPan.x + input.screen.x - gesture.startScreen.x, y: gesture.startPan.y + input.screen.y - gesture.startScreen.y } };
    case "prompt":
      return { ...gesture, image: input.image, dragging: gesture.dragging || distance(gesture.startScreen, input.screen) >= DRAG_THRESHOLD_PX };
    case "stroke": {
      const p = clampToImage(context.image, input.image);
      const [lx, ly] = gesture.points[gesture.points.length - 1]!;
      if (distance({ x: lx, y: ly }, p) < strokeSpacing(context.brush.radius)) return gesture;
      return { ...gesture, points: [...gesture.points, [p.x, p.y]] };
    }
  }
}

/** The box a left drag is drawing, ordered and within the image (also while still too small). */
export function draftBox(gesture: Gesture, image: Size): BBox | null {
  if (gesture.kind !== "prompt" || !gesture.dragging || gesture.button !== 0) return null;
  const a = clampToImage(image, gesture.startImage);
  const b = clampToImage(image, gesture.image);
  return { x1: Math.min(a.x, b.x), y1: Math.min(a.y, b.y), x2: Math.max(a.x, b.x), y2: Math.max(a.y, b.y) };
}

/** The point a click at `at` hits (the nearest within the marker radius), or -1. */
export function hitPoint(points: readonly PromptPoint[], at: Point, displayScale: number): number {
  const radius = POINT_HIT_RADIUS_PX / displayScale;
  let best = -1;
  let bestDistance = Infinity;
  points.forEach((p, i) => {
    const d = distance(p, at);
    if (d <= radius && d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

/**
 * The document after the release, or null when the gesture changes nothing: a pan, a box too
 * small, a right-button drag, a click beside the image.
 */
export function endGesture(gesture: Gesture, context: GestureContext, input: PointerInput, doc: DocState): DocState | null {
  const last = moveGesture(gesture, context, input);
  if (last.kind === "pan") return null;
  if (last.kind === "stroke") {
    const stroke: Stroke = { mode: last.mode, radius: context.brush.radius, hardness: context.brush.hardness, points: last.points };
    return { ...doc, strokes: [...doc.strokes, stroke] };
  }
  const region = doc.region;
  if (last.dragging) {
    const box = draftBox(last, context.image);
    if (!box || box.x2 - box.x1 < MIN_BOX_SIDE || box.y2 - box.y1 < MIN_BOX_SIDE) return null;
    return { ...doc, region: { ...region, bbox: box } };
  }
  const hit = hitPoint(region.points, last.startImage, context.displayScale);
  if (hit >= 0) return { ...doc, region: { ...region, points: region.points.filter((_, i) => i !== hit) } };
  if (!inside(context.image, last.startImage)) return null;
  const point: PromptPoint = { x: last.startImage.x, y: last.startImage.y, label: last.label };
  return { ...doc, region: { ...region, points: [...region.points, point] } };
}

/** Hover previews only help before the first prompt, in the Smart tool. */
export const hoverAllowed = (tool: ToolMode, region: Region) => tool === "ai" && !hasPrompts(region);

// ---- keys ----

export type { KeyInput, KeyTargetKind } from "../stage/stage-keys";

export type KeyAction = Exclude<StageKeyAction, { kind: "open" }> | { kind: "tool"; tool: ToolMode };

const TOOL_KEYS: Record<string, ToolMode> = { v: "ai", s: "ai", b: "keep", e: "erase", h: "pan" };

export function keyAction(event: KeyInput, target: KeyTargetKind): KeyAction | null {
  if (target === "field") return null;
  const shared = stageKeyAction(event, { radiusStep: RADIUS_KEY_STEP });
  if (shared) return shared.action as KeyAction | null;
  const tool = TOOL_KEYS[keyName(event)];
  return tool ? { kind: "tool", tool } : null;
}

export const nudgeRadius = (radius: number, delta: number) => clampRadius(radius + delta);

// ---- request bodies ----

type Selection = { sessionId: string; regions: [Region]; invert: false; strokes: Stroke[] };
type Refinement = Selection & { refineEdges: true; edgeWidth: "standard"; decontaminate: true };

export type PredictRequest = Selection & { maskLongSide: number };
export type HoverRequest = { sessionId: string; x: number; y: number };
export type RefineRequest = Refinement & { renderScale: number | null; viewRect: PixelRect | null };
export type ExportRequest = Refinement & { format: "png"; background: null; quality: 92; output: string; overwrite: boolean };

const selection = (sessionId: string, doc: DocState): Selection => ({ sessionId, regions: [doc.region], invert: false, strokes: doc.strokes });
const refinement = (sessionId: string, doc: DocState): Refinement => ({
  ...selection(sessionId, doc),
  refineEdges: true,
  edgeWidth: "standard",
  decontaminate: true,
});

export const predictRequest = (sessionId: string, doc: DocState, longSide: number): PredictRequest => ({ ...selection(sessionId, doc), maskLongSide: longSide });

/** Null beside the image: the back end only gets coordinates within it. */
export function hoverRequest(sessionId: string, image: Size, at: Point): HoverRequest | null {
  return inside(image, at) ? { sessionId, x: at.x, y: at.y } : null;
}

export const fullRefineRequest = (sessionId: string, doc: DocState, scale: number | null): RefineRequest => ({
  ...refinement(sessionId, doc),
  renderScale: scale,
  viewRect: null,
});

export const detailRefineRequest = (sessionId: string, doc: DocState, rect: PixelRect): RefineRequest => ({
  ...refinement(sessionId, doc),
  renderScale: 1,
  viewRect: rect,
});

export const exportRequest = (sessionId: string, doc: DocState, plan: ExportPlan): ExportRequest => ({
  ...refinement(sessionId, doc),
  format: "png",
  background: null,
  quality: 92,
  output: plan.output,
  overwrite: plan.overwrite,
});

/** A copy is the export without an output path; nothing is written where overwrite would count. */
export const copyRequest = (sessionId: string, doc: DocState): ExportRequest => exportRequest(sessionId, doc, { output: "", overwrite: false });

/** Export and copy need an open session, a selection, and no export or copy still running. */
export const exportAllowed = (state: { sessionId: string | null; hasSelection: boolean; busy: boolean }) =>
  state.sessionId !== null && state.hasSelection && !state.busy;

// ---- replies ----

const text = (v: unknown): string | null => (typeof v === "string" && v.length > 0 ? v : null);

function rectOf(v: unknown): PixelRect | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  const n = (k: string) => (typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : null);
  const [x, y, width, height] = [n("x"), n("y"), n("width"), n("height")];
  if (x === null || y === null || width === null || height === null || width <= 0 || height <= 0) return null;
  return { x, y, width, height };
}

/** A full preview to show, or null: the refined preview is cleared and nothing is selected. */
export function fullPreviewOf(reply: Record<string, unknown>): { previewPath: string } | null {
  const previewPath = text(reply.previewPath);
  return previewPath && reply.hasSelection === true ? { previewPath } : null;
}

/** A detail to lay over the result pane at its rectangle, or null to clear it. */
export function detailOf(reply: Record<string, unknown>): { previewPath: string; rect: PixelRect } | null {
  const previewPath = text(reply.previewPath);
  const rect = rectOf(reply.rect);
  return previewPath && rect && reply.hasSelection === true ? { previewPath, rect } : null;
}

// ---- export name and overwrite sequence ----

export const CUTOUT_SUFFIX = "_cutout";

/** <input folder>/<stem>_cutout.png */
export function cutoutOutputPath(inputPath: string): string {
  return joinPath(dirname(inputPath), splitFileName(basename(inputPath)).base + CUTOUT_SUFFIX + ".png");
}

export interface ExportPlan {
  output: string;
  overwrite: boolean;
}

/**
 * Where the exports of one loaded image go. The first one never replaces an existing file (it may
 * belong to something else: the back end then picks a free "-2" name); later ones rewrite the file
 * the first one reported, which is this image's own.
 */
export interface ExportTarget {
  readonly input: string;
  readonly written: string | null;
}

export const exportTargetFor = (inputPath: string): ExportTarget => ({ input: inputPath, written: null });

export function nextExport(target: ExportTarget): ExportPlan {
  return target.written ? { output: target.written, overwrite: true } : { output: cutoutOutputPath(target.input), overwrite: false };
}

/** After a successful export: remember the path the back end wrote. */
export function exportWritten(target: ExportTarget, reply: Record<string, unknown>): ExportTarget {
  const output = text(reply.output);
  return output ? { ...target, written: output } : target;
}
