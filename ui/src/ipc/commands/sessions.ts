// Bindings of the interactive editing sessions: freeform cut-out and the AI eraser.
import { call, desktopOnly, quietly, type JsonObject } from "./call";

const CUTOUT = desktopOnly("Freeform cutout runs in the desktop app only");
const ERASER = desktopOnly("AI Eraser runs in the desktop app only");

export interface CutoutMaskResult {
  maskDataUrl: string | null;
  hasSelection: boolean;
  elapsedMs: number;
  [key: string]: unknown;
}

const emptyMask = (): CutoutMaskResult => ({ maskDataUrl: null, hasSelection: false, elapsedMs: 0 });

export const cutoutLoadImage = (path: string) => call<JsonObject>("cutout_load_image", { path }, CUTOUT);
export const cutoutHoverPreview = (request: JsonObject) => call<CutoutMaskResult>("cutout_hover_preview", { request }, emptyMask);
export const cutoutPredictMask = (request: JsonObject) => call<CutoutMaskResult>("cutout_predict_mask", { request }, emptyMask);
export const cutoutRefineMatte = (request: JsonObject) => call<JsonObject>("cutout_refine_matte", { request }, CUTOUT);
export const cutoutExport = (request: JsonObject) => call<JsonObject>("cutout_export", { request }, CUTOUT);
export const cutoutCopy = (request: JsonObject) => call<void>("cutout_copy", { request }, CUTOUT);
export const cutoutCloseSession = (sessionId: string | null) =>
  quietly(call<void>("cutout_close_session", { sessionId }, () => undefined), "cutout_close_session failed", undefined);

export interface EraserState {
  previewPath: string | null;
  editCount: number;
  canUndo: boolean;
  canRedo: boolean;
}

export const eraserLoadImage = (path: string) => call<JsonObject>("eraser_load_image", { path }, ERASER);
export const eraserApply = (request: JsonObject) => call<EraserState>("eraser_apply", { request }, ERASER);
export const eraserUndo = (sessionId: string) => call<EraserState>("eraser_undo", { sessionId }, ERASER);
export const eraserRedo = (sessionId: string) => call<EraserState>("eraser_redo", { sessionId }, ERASER);
export const eraserReset = (sessionId: string) => call<EraserState>("eraser_reset", { sessionId }, ERASER);
export const eraserExport = (request: JsonObject) => call<JsonObject>("eraser_export", { request }, ERASER);
export const eraserCopy = (sessionId: string) => call<void>("eraser_copy", { sessionId }, ERASER);
export const eraserCloseSession = (sessionId: string | null) =>
  quietly(call<void>("eraser_close_session", { sessionId }, () => undefined), "eraser_close_session failed", undefined);
