// The cleaning half of the EXIF screen without React: the panel's options, which items a run
// takes, where each cleaned file goes, the requests sent, how a reply element or progress event
// updates the list, and the counts behind the closing message and the footer.
import { joinPath, normalizeDir, sanitizeFileNamePart, splitFileName } from "@/lib/paths";
import type { SourceFormat } from "@/lib/image-formats";
import { saveProblem, type SaveProblem, type SaveSettings } from "@/tools/batch/save-location";
import type { ExifCleanResult, ExifItem } from "./exif-logic";

export type ExifCleanMode = "all" | "gpsOnly";
export type OrientationPolicy = "keepMinimalTag" | "bakePixels";
export type HeicWindowsPolicy = "convertToJpeg" | "skip";
export type SaveTarget = "new" | "overwrite";

export const CLEAN_SUFFIX = "-clean";

/**
 * Nothing in this application writes HEIC, on any system: a HEIC source is always either written
 * as JPEG or skipped, so the HEIC choice is offered wherever the screen runs.
 */
export const CANNOT_WRITE_HEIC = true;

export interface CleanOptions extends SaveSettings {
  mode: ExifCleanMode;
  keepIcc: boolean;
  keepOrientation: boolean;
  orientationPolicy: OrientationPolicy;
  saveTarget: SaveTarget;
  heicPolicy: HeicWindowsPolicy;
}

export const CLEAN_DEFAULTS: CleanOptions = {
  mode: "all",
  keepIcc: true,
  keepOrientation: true,
  orientationPolicy: "keepMinimalTag",
  saveTarget: "new",
  location: "original",
  folder: null,
  suffixOn: false,
  suffix: CLEAN_SUFFIX,
  heicPolicy: "convertToJpeg",
};

/** One cleaning job as the back end reads it. */
export interface ExifCleanRequest {
  input: string;
  output: string;
  mode: ExifCleanMode;
  keepIcc: boolean;
  orientationPolicy: OrientationPolicy;
  overwrite: boolean;
  heicWindowsPolicy: HeicWindowsPolicy;
}

export interface ExifCleanBatchItem {
  index: number;
  total: number;
  input: string;
  outcome?: ExifCleanResult;
  error?: string;
  cancelled: boolean;
}

const EXTENSION_OF_FORMAT: Readonly<Record<SourceFormat, string>> = { jpeg: "jpg", png: "png", webp: "webp", heic: "heic", tiff: "tiff" };

export function isCleanable(item: ExifItem, mode: ExifCleanMode): boolean {
  if (!item.report || item.status === "inspecting" || item.status === "error") return false;
  return mode === "gpsOnly" ? item.report.hasGps : item.report.hasRemovableAll;
}

/** Any change of an option forgets what the last run did, so the list shows the sources again. */
export function resetCleanOutcomes(items: readonly ExifItem[]): ExifItem[] {
  return items.map((item) => {
    if (item.status === "inspecting" || (item.status === "error" && !item.report)) return item;
    const { outcome: _o, cleanedReport: _c, outputPath: _p, outputSrc: _s, ...rest } = item;
    return {
      ...rest,
      status: item.report ? "ready" : item.status,
      cleanedReportLoading: false,
      error: item.report ? undefined : item.error,
    };
  });
}

/** Whether a HEIC source is written as JPEG (it is never written as HEIC). */
function convertsToJpeg(item: ExifItem, options: CleanOptions, cannotWriteHeic: boolean): boolean {
  const format = item.report?.format ?? item.format;
  return cannotWriteHeic && format === "heic" && options.heicPolicy === "convertToJpeg";
}

export function cleanOutputPath(item: ExifItem, options: CleanOptions, cannotWriteHeic = CANNOT_WRITE_HEIC): string {
  const convert = convertsToJpeg(item, options, cannotWriteHeic);
  if (options.saveTarget === "overwrite" && !convert) return item.path;
  const format = item.report?.format ?? item.format;
  const { base, ext } = splitFileName(item.name);
  const extension = convert ? "jpg" : ext.slice(1) || (format ? EXTENSION_OF_FORMAT[format] : "") || "jpg";
  const folder =
    options.saveTarget === "new" && options.location === "custom" && options.folder ? normalizeDir(options.folder) : item.directory;
  const suffixApplies = options.saveTarget === "overwrite" || options.location === "original" || options.suffixOn;
  const suffix = suffixApplies ? sanitizeFileNamePart(options.suffix) || CLEAN_SUFFIX : "";
  return joinPath(folder, `${base}${suffix}.${extension}`);
}

/** In mode "all" without keeping the orientation, rotated photos are baked upright. */
export function sentOrientationPolicy(options: CleanOptions): OrientationPolicy {
  return options.mode === "all" && !options.keepOrientation ? "bakePixels" : options.orientationPolicy;
}

export function buildCleanRequests(items: readonly ExifItem[], options: CleanOptions, cannotWriteHeic = CANNOT_WRITE_HEIC): ExifCleanRequest[] {
  return items
    .filter((item) => isCleanable(item, options.mode))
    .map((item) => ({
      input: item.path,
      output: cleanOutputPath(item, options, cannotWriteHeic),
      mode: options.mode,
      keepIcc: options.keepIcc,
      orientationPolicy: sentOrientationPolicy(options),
      overwrite: options.saveTarget === "overwrite",
      heicWindowsPolicy: options.heicPolicy,
    }));
}

/** Why the run button is off for where the files would go, or null. */
export function cleanSaveProblem(options: CleanOptions): SaveProblem | null {
  return options.saveTarget === "new" ? saveProblem(options) : null;
}

/**
 * One reply element or progress event applied to the item of its input. `assetUrl` gives the
 * address of a written file; the time `now` is appended so a replaced file is not shown from a cache.
 */
export function applyCleanElement(
  items: readonly ExifItem[],
  element: ExifCleanBatchItem,
  texts: { failed: string },
  assetUrl: (path: string) => string,
  now: number,
): ExifItem[] {
  return items.map((item) => {
    if (item.path !== element.input) return item;
    if (element.cancelled) return { ...item, status: item.report ? "ready" : "error" };
    const outcome = element.outcome;
    if (!outcome) return { ...item, status: "error", error: element.error || texts.failed };
    if (outcome.skipped) return { ...item, status: "skipped", outcome, error: undefined };
    const outputSrc = `${assetUrl(outcome.output)}?v=${now}`;
    return {
      ...item,
      status: "done",
      outcome,
      error: undefined,
      outputPath: outcome.output,
      outputSrc,
      cleanedReport: undefined,
      ...(outcome.overwritten ? { src: outputSrc, sizeBytes: outcome.bytesOut } : {}),
    };
  });
}

export interface CleanRunCounts {
  done: number;
  skipped: number;
  failed: number;
  cancelled: number;
  removedBytes: number;
}

export function countCleanRun(elements: readonly ExifCleanBatchItem[]): CleanRunCounts {
  const counts: CleanRunCounts = { done: 0, skipped: 0, failed: 0, cancelled: 0, removedBytes: 0 };
  for (const element of elements) {
    if (element.cancelled) counts.cancelled += 1;
    else if (element.outcome?.skipped) counts.skipped += 1;
    else if (element.outcome) {
      counts.done += 1;
      counts.removedBytes += element.outcome.metadataRemovedBytes;
    } else counts.failed += 1;
  }
  return counts;
}

export type CleanNotice =
  | { tone: "info"; key: "exif.toast.cancelled"; values: { done: number; cancelled: number } }
  | { tone: "warning"; key: "exif.toast.partlyFailed"; values: { done: number; failed: number } }
  | { tone: "success"; key: "exif.toast.cleaned"; values: { count: number; saved: number } }
  | { tone: "info"; key: "exif.toast.skipped"; values: { count: number } };

/** The one message a finished run shows, or null when it did nothing to tell. */
export function cleanNotice(counts: CleanRunCounts): CleanNotice | null {
  if (counts.cancelled > 0) return { tone: "info", key: "exif.toast.cancelled", values: { done: counts.done, cancelled: counts.cancelled } };
  if (counts.failed > 0) return { tone: "warning", key: "exif.toast.partlyFailed", values: { done: counts.done, failed: counts.failed } };
  if (counts.done > 0) return { tone: "success", key: "exif.toast.cleaned", values: { count: counts.done, saved: counts.removedBytes } };
  if (counts.skipped > 0) return { tone: "info", key: "exif.toast.skipped", values: { count: counts.skipped } };
  return null;
}

/** A failed command puts back every item it left cleaning. */
export function abandonCleaning(items: readonly ExifItem[]): ExifItem[] {
  return items.map((item) => (item.status === "cleaning" ? { ...item, status: item.report ? "ready" : "error" } : item));
}

export interface CleanFooter {
  finished: number;
  total: number;
  cleaned: number;
  skipped: number;
  removedBytes: number;
  percent: number;
}

export function cleanFooter(items: readonly ExifItem[]): CleanFooter {
  let finished = 0;
  let cleaned = 0;
  let skipped = 0;
  let removedBytes = 0;
  for (const item of items) {
    if (item.status === "done" || item.status === "skipped" || item.status === "error") finished += 1;
    if (item.status === "done") cleaned += 1;
    if (item.status === "skipped") skipped += 1;
    removedBytes += item.outcome?.metadataRemovedBytes ?? 0;
  }
  const total = items.length;
  return { finished, total, cleaned, skipped, removedBytes, percent: total > 0 ? Math.round((finished / total) * 100) : 0 };
}
