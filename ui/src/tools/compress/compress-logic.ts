// The compress screen's rules, apart from the view: its settings and their defaults, the requests a
// run sends, what each report does to its item, and which settings changes forget earlier outputs.
import type { Settlement } from "@/ipc/batch";
import { COMPRESS_INPUT_FORMATS, compressPresetForQuality, type CompressFormat, type CompressPresetId } from "@/lib/image-formats";
import { compressOutputPath, resetCompressItemResults } from "@/lib/output-names";
import { fileExtension } from "@/lib/paths";
import { planOpenItems, type BatchListItem, type ResultWarning } from "@/tools/batch/list-items";
import { replacementWarningMessages, type WarningMessage } from "@/tools/batch/result-warnings";
import { saveDefaults, saveProblem, suffixInUse, type SaveSettings } from "@/tools/batch/save-location";

export interface CompressSettings extends SaveSettings {
  quality: number;
}

export const COMPRESS_SUFFIX = "-compressed";

export const COMPRESS_DEFAULTS: Readonly<CompressSettings> = { quality: 80, ...saveDefaults(COMPRESS_SUFFIX) };

export const COMPRESS_QUALITY_RANGE = { min: 10, max: 100, step: 1 } as const;

/** What the browser's own file picker offers outside the desktop app. */
export const COMPRESS_PICKER_ACCEPT = "image/jpeg,image/png,image/webp,image/gif";
export const COMPRESS_EXTENSIONS: readonly string[] = Object.keys(COMPRESS_INPUT_FORMATS);

export interface CompressItem extends BatchListItem {
  format: CompressFormat | null;
}

/** The format of a file by its extension, or null for a file the compressor does not take. */
export function compressFormatOf(path: string): CompressFormat | null {
  return COMPRESS_INPUT_FORMATS[fileExtension(path)] ?? null;
}

/** The preset a quality names, or null for a custom quality. */
export const presetOf = (quality: number): CompressPresetId | null => compressPresetForQuality(quality);

const saveModeOf = (settings: SaveSettings) => (settings.location === "original" ? "original" : "folder");

/** Next to the source the suffix is always in the name, so an output never replaces its source. */
export function compressOutputFor(item: CompressItem, settings: CompressSettings): string {
  return compressOutputPath(item, saveModeOf(settings), settings.folder, suffixInUse(settings), settings.suffix);
}

export interface CompressRequest {
  [key: string]: unknown;
  input: string;
  output: string;
  format: CompressFormat;
  quality: number;
  overwrite: boolean;
}

export type CompressPlan =
  | { ok: true; ids: string[]; requests: CompressRequest[] }
  | { ok: false; problem: "noFolder" | "suffixRequired" | "nothing" };

export const isRunnable = (item: BatchListItem): boolean => Boolean(item.format && item.path);

/** Every item that can run is done: the button offers to run them all again. */
export function allDone(items: readonly BatchListItem[]): boolean {
  const runnable = items.filter(isRunnable);
  return runnable.length > 0 && runnable.every((item) => item.status === "done");
}

/**
 * The run a press of the button starts: the runnable items not done yet (all of them again when
 * every one is done), each sent to its earlier output with overwrite on, else to a new name.
 */
export function planCompressRun(items: readonly CompressItem[], settings: CompressSettings): CompressPlan {
  const runnable = items.filter(isRunnable);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  const problem = saveProblem(settings);
  if (problem) return { ok: false, problem };
  return planOpenItems(runnable, (item) => ({
    input: item.path,
    output: item.outputPath || compressOutputFor(item, settings),
    format: item.format!,
    quality: settings.quality,
    overwrite: Boolean(item.outputPath),
  }));
}

/** The part of a compression result the screen reads. */
interface CompressOutcome {
  output?: string;
  bytesOut?: number;
  elapsedMs?: number;
  warnings?: unknown;
}

// Compression warnings are plain texts; these are the ones the screen shows, by what they start
// with (a replacement's text goes on to name the other item) or as a whole.
const OUTPUT_REPLACED_PREFIX = "output replaced by the output of item ";
const REPLACED_EARLIER_PREFIX = "output replaced the output of item ";
const GIF_COLOURS_REDUCED = "some frames showed more than 256 colours once composed; their colours were reduced to 256";

/** The warnings of a compression result the screen knows, as coded records; other texts are left out. */
export function compressWarningsOf(value: unknown): ResultWarning[] {
  if (!Array.isArray(value)) return [];
  const out: ResultWarning[] = [];
  for (const text of value) {
    if (typeof text !== "string") continue;
    if (text.startsWith(OUTPUT_REPLACED_PREFIX)) out.push({ code: "outputReplaced", detail: text });
    else if (text.startsWith(REPLACED_EARLIER_PREFIX)) out.push({ code: "replacedEarlierOutput", detail: text });
    else if (text === GIF_COLOURS_REDUCED) out.push({ code: "gifColoursReduced" });
  }
  return out;
}

/** The texts of a done item's warnings, in order. */
export function compressWarningMessages(warnings: readonly ResultWarning[] | null | undefined): WarningMessage[] {
  return (warnings ?? []).flatMap((warning) =>
    warning.code === "gifColoursReduced" ? [{ key: "compress.warning.gifColoursReduced" as const }] : replacementWarningMessages([warning]),
  );
}

/** An item after its one report; `previewSrc` makes the shown address of a written file. */
export function settleCompressItem(item: CompressItem, settlement: Settlement, failureText: string, previewSrc: (path: string) => string): CompressItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const outcome = (settlement.outcome ?? {}) as CompressOutcome;
  const output = typeof outcome.output === "string" && outcome.output ? outcome.output : (item.outputPath ?? "");
  return {
    ...item,
    status: "done",
    error: null,
    bytesOut: typeof outcome.bytesOut === "number" ? outcome.bytesOut : 0,
    outputPath: output,
    outputSrc: output ? previewSrc(output) : null,
    elapsedMs: typeof outcome.elapsedMs === "number" ? outcome.elapsedMs : null,
    warnings: compressWarningsOf(outcome.warnings),
  };
}

/** How a settings change treats earlier results. */
export type ResultReset = "none" | "keepOutputs" | "forgetOutputs";

/** A quality change keeps the earlier outputs (the next run rewrites them); naming changes forget them. */
export function compressSettingsReset(before: CompressSettings, after: CompressSettings): ResultReset {
  const named =
    before.location !== after.location || before.folder !== after.folder || before.suffixOn !== after.suffixOn || before.suffix !== after.suffix;
  if (named) return "forgetOutputs";
  return before.quality !== after.quality ? "keepOutputs" : "none";
}

/**
 * Puts processed items back to "pending" after a settings change. A file the compressor does not
 * take keeps its "Unsupported format": it was never sent, so no setting changes what it shows.
 */
export function resetCompressResults(items: readonly CompressItem[], reset: ResultReset): CompressItem[] {
  if (reset === "none") return [...items];
  const keep = reset === "keepOutputs";
  return items.map((item) => (item.format ? resetCompressItemResults([item], keep)[0]! : item));
}
