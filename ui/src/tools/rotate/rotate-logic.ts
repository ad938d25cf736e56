// The rotate screen's rules, apart from the view: a card's turn and mirrors, when a card is left
// unchanged, where each card is written and in which format, the requests of a run, what each
// report does to its card, and which settings changes forget earlier outputs.
import type { Settlement, SummaryTexts } from "@/ipc/batch";
import type { Translate } from "@/i18n/translate";
import { extensionForFormat, type OutputFormat } from "@/lib/image-formats";
import { joinPath, sanitizeFileNamePart, splitFileName } from "@/lib/paths";
import type { BatchListItem } from "@/tools/batch/list-items";
import { sameFolder } from "@/tools/batch/save-location";

export type QuarterTurn = 0 | 90 | 180 | 270;

export interface Transform {
  rotate: QuarterTurn;
  flipH: boolean;
  flipV: boolean;
}

export const IDENTITY: Readonly<Transform> = { rotate: 0, flipH: false, flipV: false };

export interface RotateItem extends BatchListItem {
  transform: Transform;
  overwritten?: boolean;
  outputWidth?: number | null;
  outputHeight?: number | null;
}

/**
 * Turns by d degrees clockwise. A quarter turn swaps the two mirrors: a left-right mirror followed
 * by a quarter turn is the same picture as the turn followed by a top-bottom mirror.
 */
export function turn(transform: Transform, d: -90 | 90 | 180): Transform {
  const rotate = ((((transform.rotate + d) % 360) + 360) % 360) as QuarterTurn;
  if (d === 180) return { ...transform, rotate };
  return { rotate, flipH: transform.flipV, flipV: transform.flipH };
}

export function flip(transform: Transform, axis: "h" | "v"): Transform {
  return axis === "h" ? { ...transform, flipH: !transform.flipH } : { ...transform, flipV: !transform.flipV };
}

/** Both mirrors are a half turn, so a half turn with both mirrors changes nothing. */
export function isIdentity(transform: Transform): boolean {
  const effective = (transform.rotate + (transform.flipH && transform.flipV ? 180 : 0)) % 360;
  return effective === 0 && transform.flipH === transform.flipV;
}

/** The size the card shows once turned. */
export function turnedSize(item: Pick<RotateItem, "width" | "height" | "transform">): { width: number; height: number } {
  const swap = item.transform.rotate === 90 || item.transform.rotate === 270;
  return swap ? { width: item.height, height: item.width } : { width: item.width, height: item.height };
}

/**
 * CSS transform of a card's preview. The mirrors come after the turn, in the turned picture's own
 * axes, which are the screen's; CSS applies the rightmost function first. A quarter-turned preview
 * is shrunk by the box's aspect so it still fits the same box.
 */
export function previewTransform(transform: Transform, aspect: number): string {
  const parts: string[] = [];
  if (transform.flipH || transform.flipV) parts.push(`scale(${transform.flipH ? -1 : 1}, ${transform.flipV ? -1 : 1})`);
  parts.push(`rotate(${transform.rotate}deg)`);
  const quarter = transform.rotate === 90 || transform.rotate === 270;
  if (quarter && aspect > 0) parts.push(`scale(${Math.min(aspect, 1 / aspect).toFixed(4)})`);
  return parts.join(" ");
}

export type SaveTarget = "new" | "overwrite";

export interface RotateSettings {
  target: SaveTarget;
  location: "original" | "custom";
  folder: string | null;
  suffixOn: boolean;
  suffix: string;
  quality: number;
}

export const ROTATE_SUFFIX = "-rotated";
export const ROTATE_DEFAULTS: Readonly<RotateSettings> = {
  target: "new",
  location: "original",
  folder: null,
  suffixOn: false,
  suffix: ROTATE_SUFFIX,
  quality: 92,
};
export const ROTATE_QUALITY_RANGE = { min: 10, max: 100, step: 1 } as const;
export const JPEG_BACKGROUND = "#FFFFFF";

const IN_PLACE_FORMATS = new Set(["jpeg", "png", "webp"]);

/** JPEG, PNG and WebP are replaced in place; HEIC and TIFF get a new JPEG or PNG beside them. */
export const overwritesInPlace = (format: string | null): boolean => IN_PLACE_FORMATS.has(format ?? "");

/** PNG for PNG and TIFF sources, WebP for WebP, JPEG for the rest. */
export function outputFormatFor(format: string | null): OutputFormat {
  if (format === "png" || format === "tiff") return "png";
  if (format === "webp") return "webp";
  return "jpeg";
}

/** The quality slider does nothing when every card is written as PNG. */
export function qualityUnused(items: readonly RotateItem[]): boolean {
  return items.length > 0 && items.every((item) => item.format === "png" || item.format === "tiff");
}

/** What a typed suffix keeps: no path or wildcard characters, no leading white space. */
export const cleanRotateSuffix = (text: string): string => sanitizeFileNamePart(text);

export interface RotateRequest {
  [key: string]: unknown;
  input: string;
  output: string;
  rotate: number;
  flipH: boolean;
  flipV: boolean;
  format: OutputFormat;
  quality: number;
  background?: string;
  overwrite: boolean;
}

/** Where a card is written, in which format, and whether that may replace a file. */
export function rotateOutputFor(item: RotateItem, settings: RotateSettings): { output: string; format: OutputFormat; overwrite: boolean } | null {
  if (settings.target === "overwrite" && overwritesInPlace(item.format)) {
    return { output: item.path, format: item.format as OutputFormat, overwrite: true };
  }
  const format = outputFormatFor(item.format);
  const { base, ext } = splitFileName(item.name);
  if (settings.target === "overwrite") {
    return { output: joinPath(item.directory, base + extensionForFormat(format)), format, overwrite: false };
  }
  if (item.outputPath && item.outputPath !== item.path) return { output: item.outputPath, format, overwrite: true };
  const folder = settings.location === "original" ? item.directory : settings.folder;
  if (!folder) return null;
  let suffix = settings.location === "original" || settings.suffixOn ? cleanRotateSuffix(settings.suffix) : "";
  const sameFormat = outputFormatFor(item.format) === item.format;
  const extension = sameFormat && ext ? ext.toLowerCase() : extensionForFormat(format);
  if (!suffix && sameFolder(folder, item.directory) && (base + extension).toLowerCase() === item.name.toLowerCase()) suffix = ROTATE_SUFFIX;
  return { output: joinPath(folder, base + suffix + extension), format, overwrite: false };
}

export function rotateRequestFor(item: RotateItem, settings: RotateSettings): RotateRequest | null {
  const target = rotateOutputFor(item, settings);
  if (!target) return null;
  return {
    input: item.path,
    output: target.output,
    rotate: item.transform.rotate,
    flipH: item.transform.flipH,
    flipV: item.transform.flipV,
    format: target.format,
    quality: settings.quality,
    ...(target.format === "jpeg" ? { background: JPEG_BACKGROUND } : {}),
    overwrite: target.overwrite,
  };
}

export type RotateProblem = "desktopOnly" | "noFolder" | "suffixRequired" | "nothingAdjusted" | "nothing";

export type RotatePlan =
  | { ok: true; ids: string[]; requests: RotateRequest[]; skippedIds: string[] }
  | { ok: false; problem: RotateProblem };

export const isRunnable = (item: RotateItem): boolean => Boolean(item.path && item.format);

/** The cards a run sends (adjusted and not done), and those it marks as left unchanged. */
export function planRotateRun(items: readonly RotateItem[], settings: RotateSettings): RotatePlan {
  const runnable = items.filter(isRunnable);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  if (settings.target === "new") {
    if (settings.location === "custom" && !settings.folder) return { ok: false, problem: "noFolder" };
    if (settings.location === "original" && !cleanRotateSuffix(settings.suffix)) return { ok: false, problem: "suffixRequired" };
  }
  const adjusted = runnable.filter((item) => !isIdentity(item.transform));
  if (adjusted.length === 0) return { ok: false, problem: "nothingAdjusted" };
  const skippedIds = runnable.filter((item) => isIdentity(item.transform) && item.status !== "done").map((item) => item.id);
  const open = adjusted.filter((item) => item.status !== "done");
  const chosen = open.length > 0 ? open : adjusted;
  const ids: string[] = [];
  const requests: RotateRequest[] = [];
  for (const item of chosen) {
    const request = rotateRequestFor(item, settings);
    if (!request) continue;
    ids.push(item.id);
    requests.push(request);
  }
  return { ok: true, ids, requests, skippedIds };
}

/** The part of a RotateResult the screen reads. */
interface RotateOutcome {
  output?: string;
  overwritten?: boolean;
  format?: string;
  bytesOut?: number;
  width?: number;
  height?: number;
  elapsedMs?: number;
  warnings?: BatchListItem["warnings"];
}

/**
 * A card after its one report. An overwritten card now shows its new self: the replaced file
 * (under a fresh address, so the view reloads it), its new size and format, and no turn pending.
 */
export function settleRotateItem(item: RotateItem, settlement: Settlement, failureText: string, freshSrc: (path: string) => string): RotateItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const outcome = (settlement.outcome ?? {}) as RotateOutcome;
  const output = typeof outcome.output === "string" && outcome.output ? outcome.output : item.path;
  const done: RotateItem = {
    ...item,
    status: "done",
    error: null,
    overwritten: outcome.overwritten === true,
    bytesOut: typeof outcome.bytesOut === "number" ? outcome.bytesOut : null,
    outputWidth: typeof outcome.width === "number" ? outcome.width : null,
    outputHeight: typeof outcome.height === "number" ? outcome.height : null,
    outputPath: output,
    outputFormat: typeof outcome.format === "string" ? outcome.format : null,
    outputSrc: freshSrc(output),
    elapsedMs: typeof outcome.elapsedMs === "number" ? outcome.elapsedMs : null,
    warnings: outcome.warnings ?? [],
  };
  if (!done.overwritten) return done;
  return {
    ...done,
    src: done.outputSrc!,
    width: done.outputWidth ?? item.width,
    height: done.outputHeight ?? item.height,
    sizeBytes: done.bytesOut ?? item.sizeBytes,
    format: done.outputFormat ?? item.format,
    transform: { ...IDENTITY },
  };
}

/** Puts finished and skipped cards back to "pending"; `keepOutputs` keeps where they were written. */
export function resetRotateResults(items: readonly RotateItem[], keepOutputs: boolean): RotateItem[] {
  return items.map((item) => {
    if (!item.format || (item.status !== "done" && item.status !== "skipped" && item.status !== "error")) return item;
    const next: RotateItem = { ...item, status: "pending", error: null, bytesOut: null, elapsedMs: null, warnings: null, outputSrc: null };
    if (!keepOutputs) next.outputPath = null;
    return next;
  });
}

/** A quality change keeps the earlier output paths (the next run rewrites them); any other change forgets them. */
export function rotateSettingsReset(before: RotateSettings, after: RotateSettings): "none" | "keepOutputs" | "forgetOutputs" {
  const named =
    before.target !== after.target ||
    before.location !== after.location ||
    before.folder !== after.folder ||
    before.suffixOn !== after.suffixOn ||
    before.suffix !== after.suffix;
  if (named) return "forgetOutputs";
  return before.quality !== after.quality ? "keepOutputs" : "none";
}

export function rotateSummaryTexts(t: Translate, options: { skipped: number; overwrite: boolean }): SummaryTexts {
  return {
    cancelledPartial: (count) => t("batch.toast.cancelledPartial", { count }),
    cancelled: () => t("batch.toast.cancelled"),
    failed: (count) => t("compress.toast.failed", { count }),
    succeeded: (count) =>
      options.skipped > 0
        ? t("rotate.toast.doneSkipped", { count, skipped: options.skipped })
        : options.overwrite
          ? t("rotate.toast.overwrote", { count })
          : t("rotate.toast.saved", { count }),
  };
}
