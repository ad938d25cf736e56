// The AI eraser screen's rules: the brush radius and its limits, strokes recorded from the pointer,
// the pending strokes and what an erase sends and keeps, what Undo, Redo, Reset and the keys may do
// (also while an erase runs), the request bodies, the replies, and the export name. Pure data in,
// data out; the timing lives in eraser-scheduling.ts and the view in ../stage/stage-view.ts.
import { formatBytes } from "@/lib/format";
import { basename, dirname, joinPath, splitFileName } from "@/lib/paths";
import { keyName, stageKeyAction, type KeyInput, type KeyTargetKind, type StageKeyAction } from "../stage/stage-keys";
import { ratioOf, type Point, type Size } from "../stage/stage-view";

export const ERASER_TOOL_ID = "eraser";
export const ERASER_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;

export type EraserStrokeMode = "erase" | "unmark";
/** Radius and points in image pixels. */
export interface EraserStroke {
  mode: EraserStrokeMode;
  radius: number;
  points: [number, number][];
}

export type EraserTool = "brush" | "unmark" | "pan";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const shorterSide = (image: Size) => Math.min(image.width, image.height);

// ---- brush radius ----

export const RADIUS_BEFORE_IMAGE = 28;
export const MIN_RADIUS = 4;
export const MAX_RADIUS_BEFORE_IMAGE = 120;
/** What [ and ] change the radius by. */
export const RADIUS_KEY_STEP = 4;

/** The radius a freshly loaded image starts with: 2.5 % of its shorter side, within 10..60. */
export function radiusForImage(image: Size): number {
  const r = Math.round(0.025 * shorterSide(image));
  return Number.isFinite(r) ? clamp(r, 10, 60) : RADIUS_BEFORE_IMAGE;
}

/** The slider's top: 12 % of the shorter side within 60..220, or 120 with no image. */
export function maxRadius(image: Size | null): number {
  if (!image) return MAX_RADIUS_BEFORE_IMAGE;
  const r = Math.round(0.12 * shorterSide(image));
  return Number.isFinite(r) ? clamp(r, 60, 220) : MAX_RADIUS_BEFORE_IMAGE;
}

/** A whole radius within the slider; a broken value falls back to the radius before any image. */
export function clampRadius(radius: number, max: number): number {
  const r = Number.isFinite(radius) ? radius : RADIUS_BEFORE_IMAGE;
  return clamp(Math.round(r), MIN_RADIUS, Math.max(MIN_RADIUS, max));
}

export const nudgeRadius = (radius: number, delta: number, max: number) => clampRadius(radius + delta, max);

/** The slider shows the brush's diameter. */
export const diameterLabel = (radius: number) => `${Math.round(2 * radius)} px`;

// ---- strokes from the pointer ----

/** A new point is kept only this far (image px) from the last one. */
export const pointSpacing = (radius: number) => Math.max(1.5, 0.18 * radius);

/** What a press does: Pan, a held Space or the middle button pan; the primary button paints. */
export function pressAction(tool: EraserTool, spaceHeld: boolean, button: number): "pan" | "paint" | null {
  if (tool === "pan" || spaceHeld || button === 1) return "pan";
  return button === 0 ? "paint" : null;
}

// The back end gets coordinates within the image only.
const clampToImage = (image: Size, p: Point): [number, number] => [clamp(p.x, 0, image.width), clamp(p.y, 0, image.height)];

/** The stroke a press starts with the brush ("erase") or the unmark tool. */
export function beginStroke(tool: "brush" | "unmark", radius: number, image: Size, at: Point): EraserStroke {
  return { mode: tool === "brush" ? "erase" : "unmark", radius, points: [clampToImage(image, at)] };
}

/** The stroke after a pointer move: unchanged until the pointer is a spacing away from the last point. */
export function extendStroke(stroke: EraserStroke, image: Size, at: Point): EraserStroke {
  const p = clampToImage(image, at);
  const [lx, ly] = stroke.points[stroke.points.length - 1]!;
  if (Math.hypot(p[0] - lx, p[1] - ly) < pointSpacing(stroke.radius)) return stroke;
  return { ...stroke, points: [...stroke.points, p] };
}

// ---- pending strokes and erasing ----

/**
 * The strokes not yet erased, and the erase running, if any, with the strokes it carried (by
 * identity: painting goes on during an erase, and its answer must not take the newer strokes).
 */
export interface PaintState {
  pending: readonly EraserStroke[];
  erasing: readonly EraserStroke[] | null;
}

export const idlePaint = (): PaintState => ({ pending: [], erasing: null });

export const hasEraseStroke = (strokes: readonly EraserStroke[]) => strokes.some((s) => s.mode === "erase");

/** What is around the screen when it applies. */
export interface ApplyEnvironment {
  sessionId: string | null;
  desktop: boolean;
  /** A model of the tool is not installed (the screen's models store tells): the screen asks for its download. */
  modelsMissing: boolean;
}

export type ApplyDecision =
  | { kind: "none" }
  | { kind: "clear" }
  | { kind: "desktopOnly" }
  | { kind: "download" }
  | { kind: "send"; request: ApplyRequest };

/** What the auto-apply timer, the Erase button or Enter leads to. */
export function applyDecision(state: PaintState, env: ApplyEnvironment): ApplyDecision {
  if (state.erasing !== null || state.pending.length === 0) return { kind: "none" };
  if (!hasEraseStroke(state.pending)) return { kind: "clear" };
  if (!env.desktop) return { kind: "desktopOnly" };
  if (env.modelsMissing) return { kind: "download" };
  if (env.sessionId === null) return { kind: "none" };
  return { kind: "send", request: applyRequest(env.sessionId, state.pending) };
}

export const startErasing = (state: PaintState, carried: readonly EraserStroke[]): PaintState => ({ ...state, erasing: carried });

/** An erase answered: only the strokes it carried leave the list; those painted meanwhile stay. */
export function eraseSucceeded(state: PaintState): PaintState {
  const carried = state.erasing ?? [];
  return { pending: state.pending.filter((s) => !carried.includes(s)), erasing: null };
}

/** A failed erase keeps every stroke pending, so the user may try again. */
export const eraseFailed = (state: PaintState): PaintState => ({ ...state, erasing: null });

/** After an answer, whether the strokes painted during the erase go at once. */
export const applyRestAtOnce = (after: PaintState, autoApply: boolean) => autoApply && after.erasing === null && after.pending.length > 0;

/** Released strokes join the list; an erase stroke under auto-apply (re)starts the timer. */
export function strokeReleased(state: PaintState, stroke: EraserStroke, autoApply: boolean): { state: PaintState; startTimer: boolean } {
  return { state: { ...state, pending: [...state.pending, stroke] }, startTimer: autoApply && stroke.mode === "erase" };
}

/** Undo takes back the newest pending stroke, if there is one, without the back end. */
export const dropNewestPending = (state: PaintState): PaintState => ({ ...state, pending: state.pending.slice(0, -1) });

export const clearPending = (state: PaintState): PaintState => ({ ...state, pending: [] });

// ---- history buttons and tools ----

/** The back end's history as its last answer told. */
export interface HistoryState {
  editCount: number;
  canUndo: boolean;
  canRedo: boolean;
}

export const freshHistory = (): HistoryState => ({ editCount: 0, canUndo: false, canRedo: false });

/**
 * Undo, Redo and Reset wait while an erase runs: its answer would land on top of their history
 * step. Undo first takes back a pending stroke; Redo and Reset drop the pending strokes.
 */
export function undoAction(paint: PaintState, history: HistoryState): "dropPending" | "call" | null {
  if (paint.erasing !== null) return null;
  if (paint.pending.length > 0) return "dropPending";
  return history.canUndo ? "call" : null;
}

export const redoAllowed = (paint: PaintState, history: HistoryState) => paint.erasing === null && history.canRedo;
export const resetAllowed = (paint: PaintState, history: HistoryState) => paint.erasing === null && history.editCount !== 0;

/** The Erase button (and Enter): auto-apply off, an erase stroke pending, nothing erasing. */
export const eraseButtonEnabled = (paint: PaintState, autoApply: boolean) => !autoApply && paint.erasing === null && hasEraseStroke(paint.pending);

/** "Clear mask" sits beside Erase while auto-apply is off and strokes are pending. */
export const clearMaskShown = (paint: PaintState, autoApply: boolean) => !autoApply && paint.pending.length > 0;

/** Under auto-apply with nothing pending there is nothing to unmark. */
export const unmarkAvailable = (autoApply: boolean, pendingCount: number) => !autoApply || pendingCount > 0;

/** The tool in effect: the unmark tool falls back to the brush once it is unavailable. */
export const effectiveTool = (tool: EraserTool, autoApply: boolean, pendingCount: number): EraserTool =>
  tool === "unmark" && !unmarkAvailable(autoApply, pendingCount) ? "brush" : tool;

/** Turning auto-apply on puts the unmark tool back to the brush. */
export const toolAfterAutoApply = (tool: EraserTool, autoApply: boolean): EraserTool => (autoApply && tool === "unmark" ? "brush" : tool);

/** Compare shows the original only once something was erased. */
export const compareAllowed = (history: HistoryState) => history.editCount > 0;

// ---- keys ----

export type { KeyInput, KeyTargetKind } from "../stage/stage-keys";

export interface KeyContext {
  autoApply: boolean;
  paint: PaintState;
  history: HistoryState;
}

export type KeyAction =
  | StageKeyAction
  | { kind: "tool"; tool: EraserTool }
  | { kind: "apply" }
  | { kind: "clearPending" }
  | { kind: "compare" };

const TOOL_KEYS: Record<string, EraserTool> = { b: "brush", e: "unmark", h: "pan" };

/** The key's action on key-down, or null; Space (pan while held) and the backslash's release are the screen's. */
export function keyAction(event: KeyInput, target: KeyTargetKind, context: KeyContext): KeyAction | null {
  if (target === "field") return null;
  const shared = stageKeyAction(event, { radiusStep: RADIUS_KEY_STEP, open: true });
  if (shared) return shared.action;
  const key = keyName(event);
  if (key === "Enter") return !event.repeat && eraseButtonEnabled(context.paint, context.autoApply) ? { kind: "apply" } : null;
  if (key === "Escape") return context.paint.pending.length > 0 ? { kind: "clearPending" } : null;
  if (key === "\\") return compareAllowed(context.history) ? { kind: "compare" } : null;
  const tool = TOOL_KEYS[key];
  if (!tool) return null;
  if (tool === "unmark" && !unmarkAvailable(context.autoApply, context.paint.pending.length)) return null;
  return { kind: "tool", tool };
}

// ---- view ----

/** The zoom label: image pixels per device pixel at this zoom, in percent. */
export const zoomPercent = (fit: number, zoom: number, dpr: number) => Math.round(fit * zoom * ratioOf(dpr) * 100);

/** The wheel's plain zoom rate on this screen (Ctrl keeps the stage's pinch rate). */
export const ERASER_WHEEL_RATE = 0.0022;

export const OVERLAY_LONG_SIDE = 1536;

/** The stroke overlay's canvas: the image's size, its longer side at most 1536. */
export function overlaySize(image: Size): Size & { scale: number } {
  const longer = Math.max(image.width, image.height, 1);
  const scale = Math.min(1, OVERLAY_LONG_SIDE / longer);
  return { width: Math.max(1, Math.round(image.width * scale)), height: Math.max(1, Math.round(image.height * scale)), scale };
}

// ---- request bodies ----

export type ApplyRequest = { sessionId: string; strokes: EraserStroke[] };
export type ExportFormat = "jpeg" | "png" | "webp";
export type ExportRequest = { sessionId: string; format: ExportFormat; quality: 92; output: string; overwrite: false };

export const applyRequest = (sessionId: string, strokes: readonly EraserStroke[]): ApplyRequest => ({ sessionId, strokes: [...strokes] });

/** JPEG and WebP sources keep their format; everything else (PNG, TIFF, HEIC) becomes PNG. */
export function exportFormatFor(sourceFormat: string | null): ExportFormat {
  if (sourceFormat === "jpeg") return "jpeg";
  if (sourceFormat === "webp") return "webp";
  return "png";
}

export const ERASED_SUFFIX = "_erased";

/** <source folder>/<name without its last extension>_erased.<jpg|png|webp>; the back end picks "-2" when taken. */
export function eraserOutputPath(sourcePath: string, format: ExportFormat): string {
  const base = splitFileName(basename(sourcePath)).base;
  return joinPath(dirname(sourcePath), `${base}${ERASED_SUFFIX}.${format === "jpeg" ? "jpg" : format}`);
}

/** Never replaces a file: a taken name makes the back end write the next free one. */
export function exportRequest(sessionId: string, sourcePath: string, sourceFormat: string | null): ExportRequest {
  const format = exportFormatFor(sourceFormat);
  return { sessionId, format, quality: 92, output: eraserOutputPath(sourcePath, format), overwrite: false };
}

// ---- replies ----

const text = (v: unknown): string | null => (typeof v === "string" && v.length > 0 ? v : null);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

/** The open image as the load answered it. */
export interface EraserDocument {
  path: string;
  name: string;
  /** The file the page shows: a PNG copy for formats it cannot show, else the source itself. */
  displayPath: string;
  width: number;
  height: number;
  sourceFormat: string | null;
  bytesIn: number;
  sessionId: string | null;
}

export function documentOf(path: string, reply: Record<string, unknown>): EraserDocument {
  return {
    path,
    name: basename(path),
    displayPath: text(reply.displayPath) ?? path,
    width: count(reply.width),
    height: count(reply.height),
    sourceFormat: text(reply.sourceFormat),
    bytesIn: count(reply.bytesIn),
    sessionId: text(reply.sessionId),
  };
}

export const historyOf = (reply: Record<string, unknown>): HistoryState => ({
  editCount: count(reply.editCount),
  canUndo: reply.canUndo === true,
  canRedo: reply.canRedo === true,
});

/** The picture after an erase, undo or redo: the preview, or the image file when there is none; after a reset always the image file. */
export function shownAfter(reply: Record<string, unknown>, doc: EraserDocument, reset: boolean): string {
  return reset ? doc.displayPath : (text(reply.previewPath) ?? doc.displayPath);
}

/** The export toast's description: the written file's name and size. */
export function exportedText(reply: Record<string, unknown>): string {
  return `${basename(text(reply.output) ?? "")} · ${formatBytes(count(reply.bytesOut))}`;
}
