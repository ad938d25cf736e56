// The outline screen's rules, apart from the view: the border settings and their defaults, the six
// style presets and when one reads as active, the slider ranges and their labels, the prepared key
// of an image, what a prepare reply, an export's progress and its reply do to an image, the export
// and copy requests, and the closing note of an export.
import type { Settlement, SummaryTexts } from "@/ipc/batch";
import { toAssetUrl } from "@/ipc/asset-url";
import { extensionForFormat, type OutputFormat } from "@/lib/image-formats";
import type { LayoutChoice } from "@/lib/layout-choices";
import { joinPath, sanitizeFileNamePart, splitFileName } from "@/lib/paths";
import { resetResults, type BatchListItem, finishPreparedExportItem, type PreparedExportResult } from "../batch/list-items";
import { outputFolderFor, saveDefaults, type SaveSettings } from "../batch/save-location";
import { DEFAULT_OUTLINE_CONFIG, defaultOutlineConfig, type OutlineConfig, type OutlineOffsetConfig, type OutlineShadowConfig } from "./render/config";

export type OutlineLayout = "canvas" | "grid" | "list";
export type { OutlineConfig, OutlineOffsetConfig, OutlineShadowConfig, OutlineStyle } from "./render/config";

export const OUTLINE_SUFFIX = "-outline";
export const OUTLINE_MODEL_ID = "remove-bg-birefnet-lite-fp16";
export const OUTLINE_MODEL_TOOL_ID = "remove-bg";
export const OUTLINE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;
export const OUTLINE_QUALITY = { min: 60, max: 100, step: 1 } as const;
export const OUTLINE_DEFAULT_QUALITY = 92;
/** A change of a mask setting prepares an image prepared before only after this pause. */
export const PREPARE_DELAY_MS = 160;
/** The dashed preview asks for its contours this long after the last change. */
export const CONTOUR_DELAY_MS = 60;

export const OUTLINE_LAYOUT: LayoutChoice<OutlineLayout> = {
  key: "morvane-outline-layout",
  values: ["canvas", "grid", "list"],
  fallback: "canvas",
};

export type Backdrop = "checker" | "light" | "white" | "black" | "navy";
export const BACKDROPS: readonly { id: Backdrop; color: string | null }[] = [
  { id: "checker", color: null },
  { id: "light", color: "#E5E7EB" },
  { id: "white", color: "#FFFFFF" },
  { id: "black", color: "#111111" },
  { id: "navy", color: "#0F172A" },
];

export interface OutlineSettings extends SaveSettings {
  config: OutlineConfig;
  format: OutputFormat;
  quality: number;
}

export function defaultSettings(): OutlineSettings {
  // The suffix always counts here: an empty one falls back to "-outline".
  return { config: defaultOutlineConfig(), format: "png", quality: OUTLINE_DEFAULT_QUALITY, ...saveDefaults(OUTLINE_SUFFIX), suffixOn: true };
}

// ---- presets ----

export type PresetId = "classic" | "bold" | "dashed" | "double" | "glow" | "pop";

/** What a preset sets: the style members, the shadow and the offset (subject, canvas, background
 * and save settings are kept). */
export interface Preset {
  id: PresetId;
  style: Partial<OutlineConfig>;
  shadow: OutlineShadowConfig;
  offset: OutlineOffsetConfig;
}

const STYLE_KEYS = [
  "style", "widthRatio", "color", "gapRatio", "featherRatio", "outerWidthRatio", "outerColor", "dashBaseWidthRatio", "dashBaseColor",
  "dashOffsetRatio", "dashStrokeRatio", "dashLengthRatio", "dashGapRatio", "dashColor", "glowRadiusRatio", "glowIntensity", "glowCoreEdge",
] as const satisfies readonly (keyof OutlineConfig)[];

function preset(id: PresetId, style: Partial<OutlineConfig>, shadow: Partial<OutlineShadowConfig>, offset: Partial<OutlineOffsetConfig> = {}): Preset {
  const base = DEFAULT_OUTLINE_CONFIG;
  const styleMembers: Partial<OutlineConfig> = {};
  for (const key of STYLE_KEYS) (styleMembers as Record<string, unknown>)[key] = base[key];
  return { id, style: { ...styleMembers, ...style }, shadow: { ...base.shadow, ...shadow }, offset: { ...base.offset, ...offset } };
}

export const PRESETS: readonly Preset[] = [
  preset("classic", {}, {}),
  preset("bold", { widthRatio: 0.058 }, { distanceRatio: 0.01, blurRatio: 0.016, opacity: 0.22 }),
  preset("dashed", { style: "dashed", dashBaseWidthRatio: 0.024, dashOffsetRatio: 0.012 }, { distanceRatio: 0.012, blurRatio: 0.02, opacity: 0.22 }),
  preset("double", { style: "double", widthRatio: 0.026, outerWidthRatio: 0.02, outerColor: "#2563EB" }, { blurRatio: 0.022, opacity: 0.26 }),
  preset("glow", { style: "glow", color: "#38BDF8", glowRadiusRatio: 0.065, glowIntensity: 0.9 }, { enabled: false }),
  preset("pop", { widthRatio: 0.028 }, { enabled: false }, { enabled: true, offsetXRatio: 0.028, offsetYRatio: 0.028 }),
];

export function applyPreset(config: OutlineConfig, chosen: Preset): OutlineConfig {
  return { ...config, ...chosen.style, shadow: { ...chosen.shadow }, offset: { ...chosen.offset } };
}

const near = (a: number, b: number) => Math.abs(a - b) <= 0.0001;
export const sameColor = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** The preset's style, the same shadow and offset switches, and per style its telling values. */
export function presetActive(config: OutlineConfig, chosen: Preset): boolean {
  const style = chosen.style as OutlineConfig;
  if (config.style !== style.style) return false;
  if (config.shadow.enabled !== chosen.shadow.enabled || config.offset.enabled !== chosen.offset.enabled) return false;
  switch (style.style) {
    case "solid":
      return (
        near(config.widthRatio, style.widthRatio) && sameColor(config.color, style.color) && near(config.gapRatio, style.gapRatio) &&
        near(config.featherRatio, style.featherRatio) && (!chosen.offset.enabled || sameColor(config.offset.color, chosen.offset.color))
      );
    case "double":
      return (
        near(config.widthRatio, style.widthRatio) && near(config.outerWidthRatio, style.outerWidthRatio) &&
        sameColor(config.color, style.color) && sameColor(config.outerColor, style.outerColor)
      );
    case "dashed":
      return near(config.dashBaseWidthRatio, style.dashBaseWidthRatio) && near(config.dashOffsetRatio, style.dashOffsetRatio) && sameColor(config.dashColor, style.dashColor);
    case "glow":
      return near(config.glowRadiusRatio, style.glowRadiusRatio) && sameColor(config.color, style.color);
  }
}

// ---- sliders ----

export interface SliderSpec {
  min: number;
  max: number;
  step: number;
  /** "ratio": percent with "≈ N px"; "percent": a plain percent; "degrees"; "offset": a signed ratio. */
  kind: "ratio" | "percent" | "degrees" | "offset";
}

export type SliderField =
  | "widthRatio" | "gapRatio" | "featherRatio" | "outerWidthRatio" | "dashBaseWidthRatio" | "dashOffsetRatio" | "dashStrokeRatio"
  | "dashLengthRatio" | "dashGapRatio" | "glowRadiusRatio" | "glowIntensity" | "extraPaddingRatio" | "smoothness"
  | "shadow.angleDeg" | "shadow.distanceRatio" | "shadow.blurRatio" | "shadow.opacity" | "offset.offsetXRatio" | "offset.offsetYRatio";

export const SLIDERS: Readonly<Record<SliderField, SliderSpec>> = {
  smoothness: { min: 0, max: 1, step: 0.01, kind: "percent" },
  widthRatio: { min: 0.005, max: 0.12, step: 0.001, kind: "ratio" },
  gapRatio: { min: 0, max: 0.03, step: 0.001, kind: "ratio" },
  // Relative to the band width, not to the subject: a plain percent.
  featherRatio: { min: 0, max: 0.2, step: 0.01, kind: "percent" },
  outerWidthRatio: { min: 0.005, max: 0.08, step: 0.001, kind: "ratio" },
  dashBaseWidthRatio: { min: 0, max: 0.06, step: 0.001, kind: "ratio" },
  dashOffsetRatio: { min: 0, max: 0.04, step: 0.001, kind: "ratio" },
  dashStrokeRatio: { min: 0.003, max: 0.025, step: 0.0005, kind: "ratio" },
  dashLengthRatio: { min: 0.01, max: 0.08, step: 0.001, kind: "ratio" },
  dashGapRatio: { min: 0.008, max: 0.06, step: 0.001, kind: "ratio" },
  glowRadiusRatio: { min: 0.01, max: 0.15, step: 0.002, kind: "ratio" },
  glowIntensity: { min: 0.2, max: 1, step: 0.02, kind: "percent" },
  "shadow.angleDeg": { min: 0, max: 360, step: 5, kind: "degrees" },
  "shadow.distanceRatio": { min: 0, max: 0.08, step: 0.001, kind: "ratio" },
  "shadow.blurRatio": { min: 0, max: 0.1, step: 0.001, kind: "ratio" },
  "shadow.opacity": { min: 0, max: 1, step: 0.01, kind: "percent" },
  "offset.offsetXRatio": { min: -0.08, max: 0.08, step: 0.002, kind: "offset" },
  "offset.offsetYRatio": { min: -0.08, max: 0.08, step: 0.002, kind: "offset" },
  extraPaddingRatio: { min: 0, max: 0.1, step: 0.005, kind: "ratio" },
};

/** A slider's shown value: "3.2% ≈ 32 px" for ratios (the pixels only with a known refDim),
 * "+2.2% ≈ 22 px" for positive offsets, "35%" for percents and "135°" for the angle. */
export function sliderLabel(field: SliderField, value: number, refDim: number | null | undefined): string {
  const spec = SLIDERS[field];
  if (spec.kind === "degrees") return `${Math.round(value)}°`;
  if (spec.kind === "percent") return `${Math.round(value * 100)}%`;
  const sign = spec.kind === "offset" && value > 0 ? "+" : "";
  // Avoid "-0.0%" for a value that rounds to zero.
  const percent = (Math.round(value * 1000) / 10 || 0).toFixed(1);
  const text = `${sign}${percent}%`;
  return refDim && refDim > 0 ? `${text} ≈ ${Math.round(Math.abs(value) * refDim)} px` : text;
}

export function getField(config: OutlineConfig, field: SliderField): number {
  if (field.startsWith("shadow.")) return config.shadow[field.slice(7) as keyof OutlineShadowConfig] as number;
  if (field.startsWith("offset.")) return config.offset[field.slice(7) as keyof OutlineOffsetConfig] as number;
  return config[field as keyof OutlineConfig] as number;
}

export function setField(config: OutlineConfig, field: SliderField, value: number): OutlineConfig {
  if (field.startsWith("shadow.")) return { ...config, shadow: { ...config.shadow, [field.slice(7)]: value } };
  if (field.startsWith("offset.")) return { ...config, offset: { ...config.offset, [field.slice(7)]: value } };
  return { ...config, [field]: value };
}

/** The inner base colour only matters while there is a base band. */
export const showsDashBaseColor = (config: OutlineConfig) => config.dashBaseWidthRatio > 0.0005;

export const COLOR_SWATCHES = ["#FFFFFF", "#FFFDF7", "#FFE047", "#FF4D4F", "#2563EB", "#22C55E", "#111111"] as const;

// ---- items and preparation ----

export type PrepareStatus = "idle" | "preparing" | "ready" | "error";

/** The reply of `outline_prepare`. */
export interface OutlinePrepareResult {
  input: string;
  sourceFormat: string;
  bytesIn: number;
  sourceWidth: number;
  sourceHeight: number;
  hasSourceAlpha: boolean;
  refDim: number;
  bbox: { x: number; y: number; width: number; height: number };
  padPx: number;
  workWidth: number;
  workHeight: number;
  previewWidth: number;
  previewHeight: number;
  maxDistancePx: number;
  fgPreviewPath: string;
  sdfPreviewPath: string;
  elapsedMs: number;
  cached: boolean;
}

/** The prepared geometry the live preview draws from, with the addresses of its two preview files. */
export interface OutlinePrepared extends OutlinePrepareResult {
  fgUrl: string;
  sdfUrl: string;
}

/** A closed loop of points as fractions of the work canvas. */
export type { OutlineLoop } from "./render/dashes";

export interface OutlineItem extends BatchListItem {
  prepareStatus: PrepareStatus;
  /** The key of the geometry in `prepared`. */
  preparedKey?: string | null;
  prepared?: OutlinePrepared | null;
  prepareError?: string | null;
  outputWidth?: number | null;
  outputHeight?: number | null;
  reusedCache?: boolean | null;
}

export const OUTLINE_RESULT_FIELDS = ["outputWidth", "outputHeight", "reusedCache"] as const;

export type MaskSettings = Pick<OutlineConfig, "autoCutout" | "denoise" | "smoothness">;

/** The three settings a prepared record is cached under; smoothness counts in whole percent. */
export function preparedKey(settings: MaskSettings): string {
  const percent = Math.round(Math.min(Math.max(settings.smoothness, 0), 1) * 100);
  return `${settings.autoCutout}:${settings.denoise}:${percent}`;
}

/** The mask settings a prepared key stands for (smoothness at its whole percent). */
export function maskOfKey(key: string): MaskSettings {
  const [autoCutout, denoise, percent] = key.split(":");
  return { autoCutout: autoCutout === "true", denoise: denoise === "true", smoothness: Number(percent) / 100 };
}

export function prepareRequest(item: Pick<OutlineItem, "path">, config: MaskSettings, modelId: string) {
  return { input: item.path, autoCutout: config.autoCutout, denoise: config.denoise, smoothness: config.smoothness, modelId };
}

export function applyPrepared(item: OutlineItem, key: string, result: OutlinePrepareResult): OutlineItem {
  return {
    ...item,
    prepareStatus: "ready",
    prepareError: null,
    preparedKey: key,
    // The back end writes every preview under a new name and never rewrites one, so a file's address
    // needs no version: an answer from its cache names the files of before, and the stage finds them
    // still decoded.
    prepared: { ...result, fgUrl: toAssetUrl(result.fgPreviewPath), sdfUrl: toAssetUrl(result.sdfPreviewPath) },
    width: result.sourceWidth || item.width,
    height: result.sourceHeight || item.height,
    hasAlpha: result.hasSourceAlpha,
    format: result.sourceFormat || item.format,
  };
}

/** The subject's reference size for the "≈ N px" labels: the prepared one, else the larger side. */
export function refDimOf(item: OutlineItem | null | undefined): number | null {
  if (!item) return null;
  if (item.prepared?.refDim) return item.prepared.refDim;
  const side = Math.max(item.width, item.height);
  return side > 0 ? side : null;
}

export const contourOffsetRatio = (config: OutlineConfig) => config.dashBaseWidthRatio + config.dashOffsetRatio;

// ---- export and copy ----

export interface OutlineExportRequest {
  input: string;
  output: string;
  overwrite: boolean;
  config: OutlineConfig;
  format: OutputFormat;
  quality: number;
  modelId: string;
}

/** A transparent sticker keeps its transparency: PNG whatever was chosen. */
export const effectiveFormat = (settings: OutlineSettings): OutputFormat => (settings.config.backgroundMode === "transparent" ? "png" : settings.format);

/** Folder + base name + (suffix, or "-outline" when empty) + the format's extension; null when
 * no folder is chosen. */
export function outlineOutputPath(item: Pick<OutlineItem, "name" | "directory">, settings: OutlineSettings): string | null {
  const folder = outputFolderFor(item, settings);
  if (!folder) return null;
  const suffix = sanitizeFileNamePart(settings.suffixOn ? settings.suffix : "") || OUTLINE_SUFFIX;
  return joinPath(folder, splitFileName(item.name).base + suffix + extensionForFormat(effectiveFormat(settings)));
}

export type ExportPlan = { ok: true; ids: string[]; requests: OutlineExportRequest[] } | { ok: false; problem: "noFolder" | "nothing" };

/** One request per image that can be read. An image exported before writes over its earlier
 * output (when that still has this run's format) instead of piling up numbered copies. */
export function planOutlineExport(items: readonly OutlineItem[], settings: OutlineSettings, modelId: string): ExportPlan {
  const runnable = items.filter((item) => item.path && item.format);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  if (settings.location === "custom" && !settings.folder) return { ok: false, problem: "noFolder" };
  const format = effectiveFormat(settings);
  const requests = runnable.map((item) => {
    const fresh = outlineOutputPath(item, settings)!;
    const earlier = item.outputPath && item.outputPath === fresh ? item.outputPath : null;
    return {
      input: item.path,
      output: earlier ?? fresh,
      overwrite: earlier !== null,
      config: settings.config,
      format,
      quality: settings.quality,
      modelId,
    };
  });
  return { ok: true, ids: runnable.map((item) => item.id), requests };
}

export function copyRequest(item: Pick<OutlineItem, "path">, config: OutlineConfig, modelId: string) {
  return { input: item.path, config, modelId };
}

/** Every image of the run waits; the first event marks each one running. */
export function markExportStart(items: readonly OutlineItem[], ids: readonly string[]): OutlineItem[] {
  const inRun = new Set(ids);
  return items.map((item) => (inRun.has(item.id) ? { ...item, status: "pending" as const, error: null } : item));
}

export type OutlineItemResult = PreparedExportResult;

export function finishOutlineItem(item: OutlineItem, settlement: Settlement, failureText: string, now: number = Date.now()): OutlineItem {
  return finishPreparedExportItem(item, settlement, failureText, now);
}

/** The export's closing note: cancelled, some failed, or all written. */
export function exportNotes(total: number, texts: { cancelled: (done: number, total: number) => string; failed: (done: number, failed: number) => string; done: (count: number) => string }): SummaryTexts {
  return {
    cancelledPartial: (count) => texts.cancelled(count, total),
    cancelled: () => texts.cancelled(0, total),
    // Asked only when nothing was cancelled: every image not failed was written.
    failed: (failed) => texts.failed(total - failed, failed),
    succeeded: (count) => texts.done(count),
  };
}

/** Any setting change (or a preset) sends exported and failed images back to pending; their
 * earlier outputs are kept to be written over. */
export function invalidateResults(items: readonly OutlineItem[]): OutlineItem[] {
  return resetResults(items, true, OUTLINE_RESULT_FIELDS);
}
