// The watermark screen's rules, apart from the view: its settings and defaults, the size-mode
// switch and the picture's default size, the control ranges, the requests a run sends and the
// refusals before it, what each report does to its item, which changes forget earlier outputs, and
// the font picker's groups and search.
import type { Settlement } from "@/ipc/batch";
import type { ProbedImage } from "@/ipc/commands/files";
import type { FontInfo } from "@/ipc/system-fonts";
import { PREFERRED_FONT_FAMILIES } from "@/lib/fonts";
import { sourceFormatFromPath } from "@/lib/image-formats";
import { watermarkOutputPath } from "@/lib/output-names";
import {
  WATERMARK_DEFAULT_SUFFIX, WATERMARK_DEFAULTS, WATERMARK_LIMITS, convertWatermarkSize, resolveWatermarkFormat, watermarkRequestConfig,
  type WatermarkRequestConfig, type WatermarkSettings, type WatermarkSizeMode,
} from "@/lib/watermark";
import { itemFromProbe, planOpenItems, type BatchListItem, type ResultWarning } from "@/tools/batch/list-items";
import { activeSuffix, saveDefaults, saveProblem, type SaveSettings } from "@/tools/batch/save-location";
import { isRunnable, type ResultReset } from "@/tools/compress/compress-logic";

/** The chosen picture: its path for the back end, its address for the preview, its pixel size. */
export interface WatermarkPicture {
  path: string | null;
  name: string;
  src: string | null;
  width: number;
  height: number;
}

export interface WatermarkScreenSettings extends Omit<WatermarkSettings, "image">, SaveSettings {
  image: WatermarkPicture | null;
}

export const WATERMARK_SCREEN_DEFAULTS: Readonly<WatermarkScreenSettings> = {
  ...WATERMARK_DEFAULTS,
  image: null,
  ...saveDefaults(WATERMARK_DEFAULT_SUFFIX),
};

export interface WatermarkItem extends BatchListItem {
  warnings?: ResultWarning[] | null;
}

export const WATERMARK_EXTENSIONS: readonly string[] = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"];
export const WATERMARK_PICKER_ACCEPT = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";
export const WATERMARK_PICTURE_EXTENSIONS: readonly string[] = ["png", "jpg", "jpeg", "webp"];

export function watermarkItemFromProbe(probe: ProbedImage, unsupportedText: string): WatermarkItem {
  return itemFromProbe(probe, { unsupportedText, formatOf: (p) => p.format || sourceFormatFromPath(p.path) }) as WatermarkItem;
}

// ---- sizes -------------------------------------------------------------------------------------

/** The shorter side of the first listed image whose size is known, else 1000. */
export function sizeReference(items: readonly BatchListItem[]): number {
  const known = items.find((item) => item.width > 0 && item.height > 0);
  return known ? Math.min(known.width, known.height) : 1000;
}

export function switchSizeMode(settings: WatermarkScreenSettings, mode: WatermarkSizeMode, items: readonly BatchListItem[]): WatermarkScreenSettings {
  if (mode === settings.sizeMode) return settings;
  return { ...settings, sizeMode: mode, size: convertWatermarkSize(settings.size, settings.sizeMode, mode, sizeReference(items)) };
}

const DEFAULT_SIZE: Record<WatermarkSizeMode, number> = { percent: 5, px: 48 };

/**
 * A chosen picture makes the mark a picture. The first one, while the size is still the default,
 * also sets a size that suits a logo: 15 %, or its own width within 64..240 px (160 when unknown).
 */
export function choosePicture(settings: WatermarkScreenSettings, picture: WatermarkPicture): WatermarkScreenSettings {
  const next: WatermarkScreenSettings = { ...settings, kind: "image", image: picture };
  if (!settings.image && settings.size === DEFAULT_SIZE[settings.sizeMode]) {
    next.size = settings.sizeMode === "percent" ? 15 : picture.width > 0 ? Math.min(240, Math.max(64, Math.round(picture.width))) : 160;
  }
  return next;
}

/** The size slider's range and the number field's maximum for the kind and mode. */
export function sizeRange(settings: Pick<WatermarkSettings, "kind" | "sizeMode">): { min: number; max: number; fieldMax: number } {
  if (settings.sizeMode === "percent") {
    return { min: 1, max: settings.kind === "text" ? 50 : 100, fieldMax: WATERMARK_LIMITS.sizePercentMax };
  }
  return { min: 8, max: settings.kind === "text" ? 300 : 800, fieldMax: WATERMARK_LIMITS.sizePxMax };
}

export const ROTATION_PRESETS = [-45, -30, 0, 30, 45] as const;
export const MARGIN_RANGE = { max: 500, fieldMax: 1000 } as const;
export const GAP_RANGE = { max: 500, fieldMax: 2000 } as const;

// ---- a run -------------------------------------------------------------------------------------

export interface WatermarkRequest {
  [key: string]: unknown;
  input: string;
  output: string;
  watermark: WatermarkRequestConfig;
  format: string;
  quality: number;
  background?: string;
  overwrite: boolean;
}

export type WatermarkProblem = "blankText" | "noPicture" | "noFolder" | "suffixRequired" | "nothing";

export type WatermarkPlan = { ok: true; ids: string[]; requests: WatermarkRequest[] } | { ok: false; problem: WatermarkProblem };

export function watermarkOutputFor(item: WatermarkItem, settings: WatermarkScreenSettings): string {
  const format = resolveWatermarkFormat(item.format, settings.outputFormat);
  return watermarkOutputPath(item, format, settings.location === "original" ? "original" : "folder", settings.folder, activeSuffix(settings));
}

/** The request's settings: the screen's picture becomes its path. */
export function requestConfigOf(settings: WatermarkScreenSettings): WatermarkRequestConfig {
  return watermarkRequestConfig({ ...settings, image: settings.image ? { path: settings.image.path, src: settings.image.src } : null });
}

/**
 * The run a press of the button starts: refused for a blank text, a missing picture or a save
 * location that cannot be used; else the runnable items not done yet (all again when every one is
 * done), each to its earlier output with overwrite on, else to its planned name.
 */
export function planWatermarkRun(items: readonly WatermarkItem[], settings: WatermarkScreenSettings): WatermarkPlan {
  if (settings.kind === "text" && !settings.text.trim()) return { ok: false, problem: "blankText" };
  if (settings.kind === "image" && !settings.image?.path) return { ok: false, problem: "noPicture" };
  const problem = saveProblem(settings);
  if (problem) return { ok: false, problem };
  const runnable = items.filter(isRunnable);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  const watermark = requestConfigOf(settings);
  return planOpenItems(runnable, (item) => {
    const format = resolveWatermarkFormat(item.format, settings.outputFormat);
    const request: WatermarkRequest = {
      input: item.path,
      output: item.outputPath || watermarkOutputFor(item, settings),
      watermark,
      format,
      quality: settings.quality,
      overwrite: Boolean(item.outputPath),
    };
    if (format === "jpeg") request.background = settings.background;
    return request;
  });
}

interface WatermarkOutcome {
  output?: string;
  format?: string;
  bytesOut?: number;
  elapsedMs?: number;
  warnings?: unknown;
}

function warningsOf(value: unknown): ResultWarning[] {
  if (!Array.isArray(value)) return [];
  return value.filter((w): w is ResultWarning => typeof w === "object" && w !== null && typeof (w as ResultWarning).code === "string");
}

/** An item after its one report; `previewSrc` makes the shown address of a written file. */
export function settleWatermarkItem(item: WatermarkItem, settlement: Settlement, failureText: string, previewSrc: (path: string) => string): WatermarkItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const outcome = (settlement.outcome ?? {}) as WatermarkOutcome;
  const output = typeof outcome.output === "string" && outcome.output ? outcome.output : (item.outputPath ?? "");
  return {
    ...item,
    status: "done",
    error: null,
    bytesOut: typeof outcome.bytesOut === "number" ? outcome.bytesOut : 0,
    outputPath: output,
    outputSrc: output ? previewSrc(output) : null,
    outputFormat: typeof outcome.format === "string" ? outcome.format : null,
    elapsedMs: typeof outcome.elapsedMs === "number" ? outcome.elapsedMs : null,
    warnings: warningsOf(outcome.warnings),
  };
}

/** Any change puts finished items back to pending; where and under which name forgets the outputs. */
export function watermarkSettingsReset(before: WatermarkScreenSettings, after: WatermarkScreenSettings): ResultReset {
  const named =
    before.location !== after.location || before.folder !== after.folder || before.suffixOn !== after.suffixOn || before.suffix !== after.suffix;
  if (named) return "forgetOutputs";
  const keys = Object.keys(after) as (keyof WatermarkScreenSettings)[];
  return keys.some((key) => before[key] !== after[key]) ? "keepOutputs" : "none";
}

// ---- fonts ---------------------------------------------------------------------------------------

export interface FontGroups {
  installed: FontInfo[];
  common: FontInfo[];
  system: FontInfo[];
}

const lower = (text: string) => text.toLowerCase();

/** Search by display name or family, ignoring case; an empty query matches every font. */
export function matchesFont(font: FontInfo, query: string): boolean {
  const q = lower(query.trim());
  return !q || lower(font.displayName).includes(q) || lower(font.family).includes(q);
}

/** "Installed fonts" (the user's own), "Common" (the preferred families present, in their order), "System fonts" (all). */
export function fontGroups(fonts: readonly FontInfo[], query = ""): FontGroups {
  const matching = fonts.filter((font) => matchesFont(font, query));
  const byFamily = new Map(matching.map((font) => [font.family, font]));
  return {
    installed: matching.filter((font) => font.isUserFont),
    common: PREFERRED_FONT_FAMILIES.map((family) => byFamily.get(family)).filter((font): font is FontInfo => Boolean(font)),
    system: matching,
  };
}

/** What Enter in the search field takes: the first match, in the order the groups show. */
export function firstFontMatch(fonts: readonly FontInfo[], query: string): FontInfo | null {
  const groups = fontGroups(fonts, query);
  return groups.installed[0] ?? groups.common[0] ?? groups.system[0] ?? null;
}
