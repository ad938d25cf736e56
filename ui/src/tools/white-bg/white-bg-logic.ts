// The white-background screen's rules, apart from the view: settings and defaults, light presets
// and the light pad, per-photo framing (snap, corner resize), the requests of an export, what
// replies and progress do to a photo, and which changes send exported photos back to pending.
import type { BatchPayload, Settlement } from "@/ipc/batch";
import { extensionForFormat, type OutputFormat } from "@/lib/image-formats";
import type { LayoutChoice } from "@/lib/layout-choices";
import { patchItem, planOpenItems, resetResults, resultUrl, type BatchListItem, finishPreparedExportItem, type PreparedExportResult } from "../batch/list-items";
import { batchOutputPath, saveDefaults, type SaveSettings } from "../batch/save-location";
import { placeRect } from "./white-bg-composition";

export type CanvasPreset = "square1200" | "square800" | "square2000" | "portrait34" | "original";
export type ShadowMode = "none" | "flatLay";
export type WhiteBgLayout = "canvas" | "grid" | "list";

export interface WhiteBgSettings extends SaveSettings {
  autoCutout: boolean;
  canvasPreset: CanvasPreset;
  contentRatio: number;
  backgroundColor: string;
  shadowMode: ShadowMode;
  lightAzimuth: number;
  lightElevation: number;
  shadowSoftness: number;
  shadowIntensity: number;
  format: OutputFormat;
  quality: number;
}

export const WHITE_BG_SUFFIX = "-whitebg";
export const WHITE_BG_MODEL_ID = "remove-bg-birefnet-lite-fp16";
export const WHITE_BG_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;
export const WHITE_BG_QUALITY = { min: 60, max: 100, step: 1 } as const;

export const WHITE_BG_DEFAULTS: Readonly<WhiteBgSettings> = {
  autoCutout: true,
  canvasPreset: "square1200",
  contentRatio: 0.76,
  backgroundColor: "#FFFFFF",
  shadowMode: "none",
  lightAzimuth: 315,
  lightElevation: 62,
  shadowSoftness: 0.48,
  shadowIntensity: 0.58,
  format: "jpeg",
  quality: 92,
  // The suffix field always counts: an empty one in the photo's own folder falls back to "-whitebg"
  // only where the name would be the source's own.
  ...saveDefaults(WHITE_BG_SUFFIX),
  suffixOn: true,
};

export const WHITE_BG_LAYOUT: LayoutChoice<WhiteBgLayout> = {
  key: "morvane-white-bg-layout",
  values: ["canvas", "grid", "list"],
  fallback: "canvas",
};

export const BACKGROUND_CHOICES = [
  { value: "#FFFFFF", label: "pure" },
  { value: "#FAF9F6", label: "warm" },
  { value: "#F4F5F7", label: "cool" },
] as const;

export const CANVAS_PRESETS: readonly CanvasPreset[] = ["square1200", "square800", "square2000", "portrait34", "original"];

export interface LightPreset {
  id: "overhead" | "topLeft" | "topRight" | "softDiffuse";
  lightAzimuth: number;
  lightElevation: number;
  shadowSoftness: number;
  shadowIntensity: number;
}

export const LIGHT_PRESETS: readonly LightPreset[] = [
  { id: "overhead", lightAzimuth: 0, lightElevation: 82, shadowSoftness: 0.42, shadowIntensity: 0.56 },
  { id: "topLeft", lightAzimuth: 315, lightElevation: 56, shadowSoftness: 0.46, shadowIntensity: 0.58 },
  { id: "topRight", lightAzimuth: 45, lightElevation: 56, shadowSoftness: 0.46, shadowIntensity: 0.58 },
  { id: "softDiffuse", lightAzimuth: 0, lightElevation: 76, shadowSoftness: 0.78, shadowIntensity: 0.44 },
];

/** Within 2° of azimuth (around the circle) and elevation, and 0.03 of softness. */
export function presetMatches(preset: LightPreset, settings: Pick<WhiteBgSettings, "lightAzimuth" | "lightElevation" | "shadowSoftness">): boolean {
  const around = Math.abs((((settings.lightAzimuth - preset.lightAzimuth) % 360) + 540) % 360 - 180);
  return around <= 2 && Math.abs(settings.lightElevation - preset.lightElevation) <= 2 && Math.abs(settings.shadowSoftness - preset.shadowSoftness) <= 0.03;
}

/** The light pad (104 px across): distance from its centre gives the elevation, direction the azimuth. */
export const LIGHT_PAD_SIZE = 104;
export function lightFromPad(dx: number, dy: number, currentAzimuth: number): { lightAzimuth: number; lightElevation: number } {
  const distance = Math.hypot(dx, dy);
  const lightElevation = Math.round(85 - 70 * Math.min(distance / 40, 1));
  if (distance <= 3) return { lightAzimuth: currentAzimuth, lightElevation };
  // 0 points down, 90 to the right.
  const degrees = (Math.atan2(dx, dy) * 180) / Math.PI;
  return { lightAzimuth: Math.round((degrees + 360) % 360), lightElevation };
}

/** Where the pad's knob sits for a light: the inverse of lightFromPad. */
export function padPosition(azimuth: number, elevation: number): { x: number; y: number } {
  const distance = (40 * (85 - Math.min(Math.max(elevation, 15), 85))) / 70;
  const a = (azimuth * Math.PI) / 180;
  return { x: Math.sin(a) * distance, y: Math.cos(a) * distance };
}

export function canvasSizeOf(preset: CanvasPreset, width: number, height: number): { width: number; height: number } {
  switch (preset) {
    case "square1200": return { width: 1200, height: 1200 };
    case "square800": return { width: 800, height: 800 };
    case "square2000": return { width: 2000, height: 2000 };
    case "portrait34": return { width: 1200, height: 1600 };
    default: return { width: width > 0 ? width : 1200, height: height > 0 ? height : 1200 };
  }
}

export type PrepareStatus = "idle" | "preparing" | "ready" | "error";

export interface WhiteBgItem extends BatchListItem {
  prepareStatus: PrepareStatus;
  prepareError?: string | null;
  cropWidth?: number | null;
  cropHeight?: number | null;
  previewSrc?: string | null;
  preparedAutoCutout?: boolean | null;
  /** Absent: the global content ratio. */
  contentRatio?: number | null;
  offsetX?: number;
  offsetY?: number;
  outputWidth?: number | null;
  outputHeight?: number | null;
  reusedCache?: boolean | null;
}

export const WHITE_BG_RESULT_FIELDS = ["outputWidth", "outputHeight", "reusedCache"] as const;

export interface WhiteBgPrepareResult {
  input: string;
  sourceFormat: string;
  bytesIn: number;
  sourceWidth: number;
  sourceHeight: number;
  cropWidth: number;
  cropHeight: number;
  cutoutPreviewPath: string;
  elapsedMs: number;
  cached: boolean;
}

export type WhiteBgResult = PreparedExportResult;

export type WhiteBgRequest = {
  input: string;
  output: string;
  overwrite: boolean;
  autoCutout: boolean;
  canvasPreset: CanvasPreset;
  contentRatio: number;
  offsetX: number;
  offsetY: number;
  backgroundColor: string;
  shadowMode: ShadowMode;
  lightAzimuth: number;
  lightElevation: number;
  shadowIntensity: number;
  shadowSoftness: number;
  format: OutputFormat;
  quality: number;
  cutoutModelId: string;
};

/** Whether a photo needs preparing now (the selected one, on an idle screen with a ready model). */
export function needsPreparation(item: WhiteBgItem, autoCutout: boolean): boolean {
  if (!item.path || !item.format) return false;
  if (item.prepareStatus === "preparing" || item.prepareStatus === "error") return false;
  return !(item.prepareStatus === "ready" && item.previewSrc && item.preparedAutoCutout === autoCutout);
}

export function applyPrepared(item: WhiteBgItem, result: WhiteBgPrepareResult, autoCutout: boolean, now: number = Date.now()): WhiteBgItem {
  return {
    ...item,
    prepareStatus: "ready",
    prepareError: null,
    width: result.sourceWidth,
    height: result.sourceHeight,
    format: result.sourceFormat || item.format,
    cropWidth: result.cropWidth,
    cropHeight: result.cropHeight,
    previewSrc: resultUrl(result.cutoutPreviewPath, now),
    preparedAutoCutout: autoCutout,
  };
}

/** A new output path for a photo, or null when it cannot run (no format, no folder chosen). */
export function whiteBgOutputPath(item: WhiteBgItem, settings: WhiteBgSettings): string | null {
  if (!item.format) return null;
  return batchOutputPath(item, settings, { extension: extensionForFormat(settings.format), automaticSuffix: WHITE_BG_SUFFIX });
}

export function isRunnable(item: WhiteBgItem, settings: WhiteBgSettings): boolean {
  return Boolean(item.path) && whiteBgOutputPath(item, settings) !== null;
}

export type RunPlan = { ok: true; ids: string[]; requests: WhiteBgRequest[] } | { ok: false; problem: "noFolder" | "nothing" };

export function planWhiteBgRun(items: readonly WhiteBgItem[], settings: WhiteBgSettings, modelId: string): RunPlan {
  const runnable = items.filter((item) => item.path && item.format);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  if (settings.location === "custom" && !settings.folder) return { ok: false, problem: "noFolder" };
  return planOpenItems(runnable, (item) => ({
    input: item.path,
    // An earlier output is written over, not numbered beside.
    output: item.outputPath ?? whiteBgOutputPath(item, settings)!,
    overwrite: Boolean(item.outputPath),
    autoCutout: settings.autoCutout,
    canvasPreset: settings.canvasPreset,
    contentRatio: item.contentRatio ?? settings.contentRatio,
    offsetX: item.offsetX ?? 0,
    offsetY: item.offsetY ?? 0,
    backgroundColor: settings.backgroundColor,
    shadowMode: settings.shadowMode,
    lightAzimuth: settings.lightAzimuth,
    lightElevation: settings.lightElevation,
    shadowIntensity: settings.shadowIntensity,
    shadowSoftness: settings.shadowSoftness,
    format: settings.format,
    quality: settings.quality,
    cutoutModelId: modelId,
  }));
}

export function markRunStart(items: readonly WhiteBgItem[], ids: readonly string[]): WhiteBgItem[] {
  const inRun = new Set(ids);
  const next = items.map((item) => (inRun.has(item.id) && item.status === "error" ? { ...item, status: "pending" as const, error: null } : item));
  return ids[0] === undefined ? next : patchItem(next, ids[0], { status: "running", error: null });
}

export function applyWhiteBgProgress(item: WhiteBgItem, _payload: BatchPayload): WhiteBgItem {
  return { ...item, status: "running", error: null };
}

export function finishWhiteBgItem(item: WhiteBgItem, settlement: Settlement, failureText: string, now: number = Date.now()): WhiteBgItem {
  return finishPreparedExportItem(item, settlement, failureText, now);
}

export type WhiteBgField = keyof WhiteBgSettings;

/** Exported photos go back to pending; their output paths stay (to be written over) unless the
 * format or the place they go to changed. */
export function invalidateFor(items: readonly WhiteBgItem[], field: WhiteBgField): WhiteBgItem[] {
  const keep = !(field === "format" || field === "location" || field === "folder" || field === "suffix" || field === "suffixOn");
  return resetResults(items, keep, WHITE_BG_RESULT_FIELDS);
}

/** autoCutout changed: every photo with a format is prepared again. */
export function resetPreparation(items: readonly WhiteBgItem[]): WhiteBgItem[] {
  return items.map((item) => (item.format ? { ...item, prepareStatus: "idle" as const, prepareError: null } : item));
}

// ---- framing ----

export const SNAP_DISTANCE = 0.016;
export const OFFSET_LIMIT = 0.45;

/** A dragged offset: limited to ±0.45 and snapped to 0 within 0.016; `snapped` shows the guide. */
export function dragOffset(start: number, movedPx: number, stagePx: number): { value: number; snapped: boolean } {
  const raw = Math.min(Math.max(start + (stagePx > 0 ? movedPx / stagePx : 0), -OFFSET_LIMIT), OFFSET_LIMIT);
  if (Math.abs(raw) <= SNAP_DISTANCE) return { value: 0, snapped: true };
  return { value: raw, snapped: false };
}

/** The ratio after a corner drag: scaled by the distances from the product's centre. */
export function resizedRatio(startRatio: number, startDistance: number, distance: number): number {
  const scaled = startRatio * (Math.max(distance, 8) / Math.max(startDistance, 12));
  return Math.min(Math.max(Math.round(scaled * 100) / 100, 0.2), 0.95);
}

export function framingChanged(item: WhiteBgItem, globalRatio: number): boolean {
  const ratio = item.contentRatio ?? globalRatio;
  return Math.abs(item.offsetX ?? 0) > 0.002 || Math.abs(item.offsetY ?? 0) > 0.002 || Math.abs(ratio - globalRatio) > 0.005;
}

/** A framing change: the photo's own framing, and an exported photo back to pending. */
export function setFraming(item: WhiteBgItem, framing: { contentRatio?: number | null; offsetX?: number; offsetY?: number }): WhiteBgItem {
  const next = { ...item, ...framing };
  return next.status === "done" ? { ...next, status: "pending" } : next;
}

export function centred(item: WhiteBgItem): WhiteBgItem {
  return setFraming(item, { contentRatio: null, offsetX: 0, offsetY: 0 });
}

/** The product's rectangle on the stage as fractions of the canvas. */
export function stageRect(item: WhiteBgItem, settings: WhiteBgSettings) {
  const canvas = canvasSizeOf(settings.canvasPreset, item.width, item.height);
  const cropW = item.cropWidth ?? (item.width > 0 ? item.width : 1000);
  const cropH = item.cropHeight ?? (item.height > 0 ? item.height : 1000);
  const rect = placeRect(canvas.width, canvas.height, cropW, cropH, item.contentRatio ?? settings.contentRatio, item.offsetX ?? 0, item.offsetY ?? 0);
  return { canvas, rect, fractions: { x: rect.x / canvas.width, y: rect.y / canvas.height, w: rect.w / canvas.width, h: rect.h / canvas.height } };
}

export const ZOOM_STEPS = [1, 1.5, 2, 3] as const;
