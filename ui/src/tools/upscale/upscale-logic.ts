// The upscale screen's rules, apart from the view: settings and defaults, the output format and
// path of an item, the requests of a run, and what progress events and replies do to an item.
import type { AiProgress } from "@/ipc/events";
import type { BatchPayload, Settlement } from "@/ipc/batch";
import { DEFAULT_FLATTEN_BACKGROUND, extensionForFormat, type OutputFormat } from "@/lib/image-formats";
import type { LayoutChoice } from "@/lib/layout-choices";
import { normalizeHexColor } from "@/lib/format";
import type { BatchLayout } from "../batch/layout";
import { patchItem, planOpenItems, resetResults, resultUrl, type BatchListItem, type ResultWarning } from "../batch/list-items";
import { batchOutputPath, saveDefaults, saveProblem, type SaveProblem, type SaveSettings } from "../batch/save-location";

export type UpscaleScale = "2x" | "4x";
export type UpscaleFormatChoice = "original" | OutputFormat;

export interface UpscaleSettings extends SaveSettings {
  scale: UpscaleScale;
  format: UpscaleFormatChoice;
  quality: number;
  background: string;
}

export const UPSCALE_SUFFIX = "-upscaled";
export const UPSCALE_MODEL_ID = "upscale-nomos-webphoto-realplksr-fp16";
export const UPSCALE_QUALITY = { min: 10, max: 100, step: 1 } as const;

export const UPSCALE_DEFAULTS: Readonly<UpscaleSettings> = {
  scale: "2x",
  format: "original",
  quality: 92,
  background: DEFAULT_FLATTEN_BACKGROUND,
  ...saveDefaults(UPSCALE_SUFFIX),
};

export const UPSCALE_LAYOUT: LayoutChoice<BatchLayout> = {
  key: "morvane-upscale-layout",
  values: ["compare", "grid", "list"],
  fallback: "compare",
};

/** The extensions the open dialog offers. */
export const UPSCALE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;

export interface UpscaleItem extends BatchListItem {
  progress?: number | null;
  tileCurrent?: number | null;
  tileTotal?: number | null;
  outputWidth?: number | null;
  outputHeight?: number | null;
  outputScale?: UpscaleScale | null;
}

/** The result fields of an upscale item beyond the shared ones; a settings change clears them. */
export const UPSCALE_RESULT_FIELDS = ["progress", "tileCurrent", "tileTotal", "outputWidth", "outputHeight", "outputScale"] as const;

/** What the back end reports for a finished item. */
export interface UpscaleResult {
  input: string;
  output: string;
  sourceFormat: string;
  format: OutputFormat;
  scale: UpscaleScale;
  bytesIn: number;
  bytesOut: number;
  sourceWidth: number;
  sourceHeight: number;
  width: number;
  height: number;
  quality: number | null;
  lossless: boolean;
  elapsedMs: number;
  provider: string;
  warnings: ResultWarning[];
}

export type UpscaleRequest = {
  input: string;
  output: string;
  scale: UpscaleScale;
  format: OutputFormat;
  quality: number;
  background: string;
  overwrite: boolean;
  modelId: string;
};

export const scaleFactor = (scale: UpscaleScale): number => (scale === "4x" ? 4 : 2);

/** "original" keeps JPEG, PNG and WebP; HEIC becomes JPEG and everything else lossless PNG. */
export function upscaleTargetFormat(sourceFormat: string | null | undefined, choice: UpscaleFormatChoice): OutputFormat {
  if (choice !== "original") return choice;
  if (sourceFormat === "jpeg" || sourceFormat === "png" || sourceFormat === "webp") return sourceFormat;
  if (sourceFormat === "heic") return "jpeg";
  return "png";
}

/** The path a first run writes, or null when the item cannot run (no format, no folder chosen). */
export function upscaleOutputPath(item: UpscaleItem, settings: UpscaleSettings): string | null {
  if (!item.format) return null;
  const format = upscaleTargetFormat(item.format, settings.format);
  return batchOutputPath(item, settings, { extension: extensionForFormat(format), automaticSuffix: UPSCALE_SUFFIX });
}

export function isRunnable(item: UpscaleItem, settings: UpscaleSettings): boolean {
  return upscaleOutputPath(item, settings) !== null;
}

export type RunPlan =
  | { ok: true; ids: string[]; requests: UpscaleRequest[] }
  | { ok: false; problem: SaveProblem | "nothing" };

export function planUpscaleRun(items: readonly UpscaleItem[], settings: UpscaleSettings, modelId: string): RunPlan {
  const problem = saveProblem(settings);
  if (problem) return { ok: false, problem };
  const runnable = items.filter((item) => isRunnable(item, settings));
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  const background = normalizeHexColor(settings.background) ?? DEFAULT_FLATTEN_BACKGROUND;
  return planOpenItems(runnable, (item) => ({
    input: item.path,
    // A rerun replaces the item's own earlier result rather than writing a "-2" copy beside it.
    output: item.outputPath ?? upscaleOutputPath(item, settings)!,
    scale: settings.scale,
    format: upscaleTargetFormat(item.format, settings.format),
    quality: settings.quality,
    background,
    overwrite: Boolean(item.outputPath),
    modelId,
  }));
}

/** The items of a run as it starts: failed ones wait again, the first one runs at 0 %. */
export function markRunStart(items: readonly UpscaleItem[], ids: readonly string[]): UpscaleItem[] {
  const inRun = new Set(ids);
  const next = items.map((item) => (inRun.has(item.id) && item.status === "error" ? { ...item, status: "pending" as const, error: null } : item));
  return ids[0] === undefined ? next : patchItem(next, ids[0], { status: "running", progress: 0, tileCurrent: 0, tileTotal: 0, error: null });
}

export function applyUpscaleProgress(item: UpscaleItem, payload: BatchPayload): UpscaleItem {
  const progress = payload as AiProgress;
  return {
    ...item,
    status: "running",
    progress: progress.percent ?? 0,
    tileCurrent: progress.tileCurrent ?? 0,
    tileTotal: progress.tileTotal ?? 0,
    error: null,
  };
}

export function finishUpscaleItem(item: UpscaleItem, settlement: Settlement, failureText: string, now: number = Date.now()): UpscaleItem {
  const cleared: UpscaleItem = { ...item, progress: null, tileCurrent: null, tileTotal: null };
  if (settlement.kind === "cancelled") return { ...cleared, status: "pending" };
  if (settlement.kind === "failed") return { ...cleared, status: "error", error: settlement.error || failureText };
  const result = settlement.outcome as UpscaleResult;
  return {
    ...cleared,
    status: "done",
    progress: 100,
    error: null,
    width: result.sourceWidth ?? item.width,
    height: result.sourceHeight ?? item.height,
    format: result.sourceFormat || item.format,
    bytesOut: result.bytesOut,
    outputWidth: result.width,
    outputHeight: result.height,
    outputPath: result.output,
    outputSrc: resultUrl(result.output, now),
    outputFormat: result.format,
    outputScale: result.scale,
    elapsedMs: result.elapsedMs,
    provider: result.provider,
    warnings: result.warnings ?? [],
  };
}

export type UpscaleField = keyof UpscaleSettings;

/** Scale, quality and background keep earlier output paths (the next run overwrites them). */
export function changeKeepsOutputs(field: UpscaleField): boolean {
  return field === "scale" || field === "quality" || field === "background";
}

export function resetUpscaleResults(items: readonly UpscaleItem[], keepOutputPath: boolean): UpscaleItem[] {
  return resetResults(items, keepOutputPath, UPSCALE_RESULT_FIELDS);
}

/** The planned size of an item's output (before a run) or the written one. */
export function outputSizeOf(item: UpscaleItem, scale: UpscaleScale): { width: number; height: number } | null {
  if (item.status === "done" && item.outputWidth && item.outputHeight) return { width: item.outputWidth, height: item.outputHeight };
  if (!(item.width > 0 && item.height > 0)) return null;
  const factor = scaleFactor(scale);
  return { width: item.width * factor, height: item.height * factor };
}
