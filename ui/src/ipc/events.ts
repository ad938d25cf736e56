// One subscription function per back-end event. Each resolves with the function that ends it; a
// subscription that cannot be made is logged and ends in a function that does nothing.
import { listenEvent, noopUnlisten, type Unlisten } from "./bridge";

/** Progress of one item of an AI batch (upscale, background removal, white background, outline). */
export interface AiProgress {
  index: number;
  input?: string;
  phase: "running" | "done" | "cancelled" | "error";
  percent?: number;
  tileCurrent?: number;
  tileTotal?: number;
  outcome?: unknown;
  error?: string | null;
}

/** A finished item of a classic batch, emitted as it finishes. */
export interface BatchItemProgress {
  index?: number;
  input?: string;
  path?: string;
  cancelled?: boolean;
  outcome?: unknown;
  report?: unknown;
  detection?: unknown;
  error?: string | null;
  total?: number;
}

export interface PipelineProgress {
  index: number;
  input?: string;
  status: "running" | "done" | "cancelled" | "error";
  stepIndex?: number;
  totalSteps?: number;
  /** The running step's id; null while decoding, encoding and in the final record. */
  stepId?: string | null;
  /** "decode", a step kind or "encode"; null in the final record. */
  stepType?: string | null;
  /** Set only while a step reports its own progress (the upscale tiles). */
  stepPercent?: number | null;
  outcome?: unknown;
  error?: string | null;
}

export interface ModelDownloadProgress {
  modelId: string;
  phase: "downloading" | "verifying" | "done" | "cancelled" | "error";
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number;
  error?: string | null;
}

async function subscribe<T>(event: string, name: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return await listenEvent<T>(event, handler);
  } catch (error) {
    console.warn(`${name} listener failed`, error);
    return noopUnlisten;
  }
}

type Handler<T> = (payload: T) => void;

export const onUpscaleProgress = (h: Handler<AiProgress>) => subscribe("morvane://upscale-progress", "upscale progress", h);
export const onRemoveBgProgress = (h: Handler<AiProgress>) => subscribe("morvane://remove-bg-progress", "remove bg progress", h);
export const onWhiteBgProgress = (h: Handler<AiProgress>) => subscribe("morvane://white-bg-progress", "white bg progress", h);
export const onOutlineProgress = (h: Handler<AiProgress>) => subscribe("morvane://outline-progress", "outline progress", h);
export const onSubjectDetectProgress = (h: Handler<BatchItemProgress>) =>
  subscribe("morvane://subject-detect-progress", "subject detect progress", h);
export const onFaceDetectProgress = (h: Handler<BatchItemProgress>) =>
  subscribe("morvane://face-detect-progress", "face detect progress", h);
export const onFaceMosaicProgress = (h: Handler<BatchItemProgress>) =>
  subscribe("morvane://face-mosaic-progress", "face mosaic progress", h);
export const onCompressProgress = (h: Handler<BatchItemProgress>) => subscribe("morvane://compress-progress", "compress progress", h);
export const onConvertProgress = (h: Handler<BatchItemProgress>) => subscribe("morvane://convert-progress", "convert progress", h);
export const onResizeProgress = (h: Handler<BatchItemProgress>) => subscribe("morvane://resize-progress", "resize progress", h);
export const onRotateProgress = (h: Handler<BatchItemProgress>) => subscribe("morvane://rotate-progress", "rotate progress", h);
export const onSplitProgress = (h: Handler<BatchItemProgress>) => subscribe("morvane://split-progress", "split progress", h);
export const onWatermarkProgress = (h: Handler<BatchItemProgress>) =>
  subscribe("morvane://watermark-progress", "watermark progress", h);
export const onExifInspectProgress = (h: Handler<BatchItemProgress>) =>
  subscribe("morvane://exif-inspect-progress", "exif inspect progress", h);
export const onExifCleanProgress = (h: Handler<BatchItemProgress>) =>
  subscribe("morvane://exif-clean-progress", "exif clean progress", h);
export const onPipelineProgress = (h: Handler<PipelineProgress>) => subscribe("morvane://pipeline-progress", "pipeline progress", h);
export const onModelDownloadProgress = (h: Handler<ModelDownloadProgress>) =>
  subscribe("morvane://model-download-progress", "model download progress", h);
export const onMockupCatalogUpdated = (h: () => void) =>
  subscribe("morvane://mockup-catalog-updated", "mockup catalog-updated", () => h());

// Application-menu hooks: no payload, the callback takes no arguments.
export const onShowAbout = (h: () => void) => subscribe("morvane://show-about", "about menu", () => h());
export const onShowSettings = (h: () => void) => subscribe("morvane://show-settings", "settings menu", () => h());
export const onOpenDocs = (h: () => void) => subscribe("morvane://open-docs", "open-docs menu", () => h());
export const onCheckUpdates = (h: () => void) => subscribe("morvane://check-updates", "check-updates menu", () => h());
