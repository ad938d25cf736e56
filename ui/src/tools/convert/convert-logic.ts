// The convert screen's rules, apart from the view: its settings and defaults, the background text,
// skipping images already in the target format, the requests a run sends, what each report does to
// its item, the warning line of a result and the closing notice.
import type { Settlement, SummaryTexts } from "@/ipc/batch";
import type { ProbedImage } from "@/ipc/commands/files";
import {
  CONVERTIBLE_EXTENSIONS, DEFAULT_CONVERT_FORMAT, DEFAULT_FLATTEN_BACKGROUND, sourceFormatFromPath,
  type OutputFormat, type SourceFormat,
} from "@/lib/image-formats";
import { convertOutputPath } from "@/lib/output-names";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Translate } from "@/i18n/translate";
import { itemFromProbe, type BatchListItem, type ResultWarning } from "@/tools/batch/list-items";
import { WARNING_SEPARATOR, replacementWarningMessages } from "@/tools/batch/result-warnings";
import { saveDefaults, type SaveSettings } from "@/tools/batch/save-location";
import { isRunnable, type ResultReset } from "@/tools/compress/compress-logic";

export interface ConvertSettings extends SaveSettings {
  format: OutputFormat;
  quality: number;
  background: string;
  skipSameFormat: boolean;
}

export const CONVERT_DEFAULTS: Readonly<ConvertSettings> = {
  format: DEFAULT_CONVERT_FORMAT,
  quality: 90,
  background: DEFAULT_FLATTEN_BACKGROUND,
  ...saveDefaults("-converted"),
  skipSameFormat: true,
};

export const CONVERT_PICKER_ACCEPT = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";
export const CONVERT_EXTENSIONS: readonly string[] = CONVERTIBLE_EXTENSIONS;

export type ConversionWarning = ResultWarning;

export interface ConvertItem extends BatchListItem {
  format: SourceFormat | null;
  outputFormat?: OutputFormat | null;
  warnings?: ConversionWarning[] | null;
}

const SOURCE_FORMATS: readonly string[] = ["jpeg", "png", "webp", "heic", "tiff"];
const OUTPUT_FORMATS: readonly string[] = ["jpeg", "png", "webp"];
const asSourceFormat = (value: unknown): SourceFormat | null =>
  typeof value === "string" && SOURCE_FORMATS.includes(value) ? (value as SourceFormat) : null;

const count = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback);

/**
 * A list item from a probe (or a folder entry): the probed format, else the extension's; a file
 * with neither is listed with its error, or "Unsupported format", and never sent.
 */
export function convertItemFromProbe(probe: ProbedImage, unsupportedText: string): ConvertItem {
  return itemFromProbe(probe, {
    unsupportedText,
    formatOf: (p) => asSourceFormat(p.format) ?? sourceFormatFromPath(p.path),
  }) as ConvertItem;
}

export function convertOutputFor(item: ConvertItem, settings: ConvertSettings): string {
  const mode = settings.location === "original" ? "original" : "folder";
  return convertOutputPath(item, settings.format, mode, settings.folder, settings.suffixOn ? settings.suffix : "");
}

export interface ConvertRequest {
  [key: string]: unknown;
  input: string;
  output: string;
  format: OutputFormat;
  quality: number;
  background?: string;
  overwrite: boolean;
}

export type ConvertPlan =
  | { ok: true; ids: string[]; skippedIds: string[]; requests: ConvertRequest[] }
  | { ok: false; problem: "noFolder" | "nothing" }
  | { ok: false; problem: "allSkipped"; skippedIds: string[] };

/**
 * The run a press of the button starts. Candidates are the runnable items neither done nor
 * skipped (all runnable items when there are none); with skipping on, those already in the
 * target format are skipped instead of sent.
 */
export function planConvertRun(items: readonly ConvertItem[], settings: ConvertSettings): ConvertPlan {
  const runnable = items.filter(isRunnable);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  if (settings.location === "custom" && !settings.folder) return { ok: false, problem: "noFolder" };
  const open = runnable.filter((item) => item.status !== "done" && item.status !== "skipped");
  const candidates = open.length > 0 ? open : runnable;
  const skipped = settings.skipSameFormat ? candidates.filter((item) => item.format === settings.format) : [];
  const sent = candidates.filter((item) => !skipped.includes(item));
  const skippedIds = skipped.map((item) => item.id);
  if (sent.length === 0) return { ok: false, problem: "allSkipped", skippedIds };
  const background = settings.format === "jpeg" ? settings.background : undefined;
  return {
    ok: true,
    ids: sent.map((item) => item.id),
    skippedIds,
    requests: sent.map((item) => {
      const request: ConvertRequest = {
        input: item.path,
        output: item.outputPath || convertOutputFor(item, settings),
        format: settings.format,
        quality: settings.quality,
        overwrite: Boolean(item.outputPath),
      };
      // Only a JPEG has no transparency: the other formats carry no background member at all.
      if (background !== undefined) request.background = background;
      return request;
    }),
  };
}

/** The part of a conversion result the screen reads. */
interface ConvertOutcome {
  output?: string;
  width?: number;
  height?: number;
  sourceFormat?: string;
  format?: string;
  bytesOut?: number;
  elapsedMs?: number;
  warnings?: unknown;
}

function warningsOf(value: unknown): ConversionWarning[] {
  if (!Array.isArray(value)) return [];
  return value.filter((w): w is ConversionWarning => typeof w === "object" && w !== null && typeof (w as ConversionWarning).code === "string");
}

/** An item after its one report; `previewSrc` makes the shown URL of a written file. */
export function settleConvertItem(item: ConvertItem, settlement: Settlement, failureText: string, previewSrc: (path: string) => string): ConvertItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const outcome = (settlement.outcome ?? {}) as ConvertOutcome;
  const output = typeof outcome.output === "string" && outcome.output ? outcome.output : (item.outputPath ?? "");
  const outputFormat = typeof outcome.format === "string" && OUTPUT_FORMATS.includes(outcome.format) ? (outcome.format as OutputFormat) : null;
  return {
    ...item,
    status: "done",
    error: null,
    width: count(outcome.width, item.width),
    height: count(outcome.height, item.height),
    format: asSourceFormat(outcome.sourceFormat) ?? item.format,
    bytesOut: typeof outcome.bytesOut === "number" ? outcome.bytesOut : 0,
    outputPath: output,
    outputSrc: output ? previewSrc(output) : null,
    outputFormat,
    elapsedMs: typeof outcome.elapsedMs === "number" ? outcome.elapsedMs : null,
    warnings: warningsOf(outcome.warnings),
  };
}

/** Quality and background keep the earlier outputs; format, naming and skipping forget them. */
export function convertSettingsReset(before: ConvertSettings, after: ConvertSettings): ResultReset {
  const forget =
    before.format !== after.format ||
    before.skipSameFormat !== after.skipSameFormat ||
    before.location !== after.location ||
    before.folder !== after.folder ||
    before.suffixOn !== after.suffixOn ||
    before.suffix !== after.suffix;
  if (forget) return "forgetOutputs";
  return before.quality !== after.quality || before.background !== after.background ? "keepOutputs" : "none";
}

export interface Message {
  key: MessageKey;
  values?: Record<string, string | number>;
}

/** The texts of a result's warnings, in order; codes this screen does not know are left out. */
export function conversionWarningMessages(warnings: readonly ConversionWarning[] | undefined): Message[] {
  const out: Message[] = [];
  for (const warning of warnings ?? []) {
    const detail = typeof warning.detail === "string" && warning.detail.trim() ? warning.detail.trim() : null;
    if (warning.code === "alphaFlattened") {
      const color = detail?.toUpperCase() ?? DEFAULT_FLATTEN_BACKGROUND;
      out.push(color === DEFAULT_FLATTEN_BACKGROUND ? { key: "convert.warning.flattenedWhite" } : { key: "convert.warning.flattened", values: { color } });
    } else if (warning.code === "multiPage") {
      out.push({ key: "convert.warning.multiPage", values: { count: detail ?? "2" } });
    } else if (warning.code === "bitDepth") {
      out.push({ key: "convert.warning.bitDepth", values: { bits: detail ?? "16" } });
    } else {
      out.push(...replacementWarningMessages([warning]));
    }
  }
  return out;
}

export { WARNING_SEPARATOR };

/** The closing messages of a conversion run; the skipped items are named only on success. */
export function convertSummaryTexts(t: Translate, skipped: number): SummaryTexts {
  return {
    cancelledPartial: (count) => t("batch.toast.cancelledPartial", { count }),
    cancelled: () => t("batch.toast.cancelled"),
    failed: (count) => t("compress.toast.failed", { count }),
    succeeded: (count) => (skipped > 0 ? t("convert.toast.doneSkipped", { count, skipped }) : t("convert.toast.done", { count })),
  };
}
