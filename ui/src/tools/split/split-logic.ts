// The split screen's rules, apart from the view: the settings and presets, the live cut plan of
// each image (the same arithmetic as the back end's cut positions), the naming preview, the
// requests of a run and what each report does to its row.
import type { Settlement, SummaryTexts } from "@/ipc/batch";
import type { Translate } from "@/i18n/translate";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { OutputFormat } from "@/lib/image-formats";
import { splitFileName } from "@/lib/paths";
import type { BatchListItem } from "@/tools/batch/list-items";

export type SplitMethod = "grid" | "fixedSize";
export type FixedAxis = "height" | "width" | "both";
export type SplitFormat = "original" | "png" | "jpeg" | "webp";
export type SplitSaveMode = "original" | "subfolder" | "custom";

export interface SplitSettings {
  method: SplitMethod;
  rows: number;
  cols: number;
  axis: FixedAxis;
  tileWidth: number;
  tileHeight: number;
  format: SplitFormat;
  quality: number;
  background: string;
  saveMode: SplitSaveMode;
  folder: string | null;
}

export const SPLIT_DEFAULTS: Readonly<SplitSettings> = {
  method: "grid",
  rows: 3,
  cols: 3,
  axis: "height",
  tileWidth: 1000,
  tileHeight: 1500,
  format: "original",
  quality: 92,
  background: "#FFFFFF",
  saveMode: "subfolder",
  folder: null,
};

/** Rows × columns. */
export const GRID_PRESETS: readonly { rows: number; cols: number }[] = [
  { rows: 3, cols: 3 },
  { rows: 2, cols: 2 },
  { rows: 2, cols: 3 },
  { rows: 1, cols: 3 },
  { rows: 3, cols: 1 },
];
export const TILE_PRESETS: readonly number[] = [1000, 1500, 2000];
export const GRID_RANGE = { min: 1, max: 20 } as const;
export const TILE_RANGE = { min: 16, max: 65500 } as const;
export const SPLIT_FORMATS: readonly SplitFormat[] = ["original", "png", "jpeg", "webp"];
export const SPLIT_SAVE_MODES: readonly SplitSaveMode[] = ["original", "subfolder", "custom"];
export const MAX_TILES = 400;

/** One axis of a mode: a number of even spans, or a tile length (none: the axis is not cut). */
export type AxisCut = { kind: "count"; count: number } | { kind: "size"; size: number | null };

export type CutError = "invalid" | "smaller";

/**
 * Cut positions of one axis, from 0 to the length. An even split puts inner cut i at
 * floor((length × i + floor(n / 2)) / n); a tile length cuts every `size` pixels with the
 * remainder last.
 */
export function cutPositions(length: number, cut: AxisCut): number[] | CutError {
  if (!Number.isInteger(length) || length <= 0) return "invalid";
  if (cut.kind === "count") {
    const n = cut.count;
    if (!Number.isInteger(n) || n < GRID_RANGE.min || n > GRID_RANGE.max) return "invalid";
    if (length < n) return "smaller";
    const cuts = [0];
    for (let i = 1; i < n; i += 1) cuts.push(Math.floor((length * i + Math.floor(n / 2)) / n));
    cuts.push(length);
    return cuts;
  }
  if (cut.size === null) return [0, length];
  if (!Number.isInteger(cut.size) || cut.size < 1) return "invalid";
  const cuts: number[] = [];
  for (let at = 0; at < length; at += cut.size) cuts.push(at);
  cuts.push(length);
  return cuts;
}

/** How many spans cutPositions would give, counted without building them. */
export function spanCount(length: number, cut: AxisCut): number {
  if (cut.kind === "count") return cut.count;
  return cut.size === null ? 1 : Math.ceil(length / cut.size);
}

export function axisCuts(settings: SplitSettings): { columns: AxisCut; rows: AxisCut } | null {
  if (settings.method === "grid") return { columns: { kind: "count", count: settings.cols }, rows: { kind: "count", count: settings.rows } };
  const width = settings.axis === "width" || settings.axis === "both" ? settings.tileWidth : null;
  const height = settings.axis === "height" || settings.axis === "both" ? settings.tileHeight : null;
  if (width === null && height === null) return null;
  return { columns: { kind: "size", size: width }, rows: { kind: "size", size: height } };
}

export type PlanProblem = "invalid" | "single" | "smaller" | "tooMany";

export type SplitPlan =
  | { ok: true; columns: number[]; rows: number[]; tileCount: number; single: boolean }
  | { ok: false; problem: PlanProblem };

export const PLAN_PROBLEM_TEXT: Readonly<Record<PlanProblem, MessageKey>> = {
  invalid: "split.plan.invalid",
  single: "split.plan.single",
  smaller: "split.plan.smaller",
  tooMany: "split.plan.tooMany",
};

/** The plan of one image, or why it cannot be split. */
export function planSplit(width: number, height: number, settings: SplitSettings): SplitPlan {
  const cuts = axisCuts(settings);
  if (!cuts || !(width > 0) || !(height > 0)) return { ok: false, problem: "invalid" };
  if (cuts.columns.kind === "count" && cuts.rows.kind === "count") {
    const bad = (n: number) => !Number.isInteger(n) || n < GRID_RANGE.min || n > GRID_RANGE.max;
    if (bad(cuts.columns.count) || bad(cuts.rows.count)) return { ok: false, problem: "invalid" };
    if (cuts.columns.count < 2 && cuts.rows.count < 2) return { ok: false, problem: "single" };
  }
  for (const cut of [cuts.columns, cuts.rows])
    if (cut.kind === "size" && cut.size !== null && !(Number.isInteger(cut.size) && cut.size >= 1)) return { ok: false, problem: "invalid" };
  // Counted first: a small tile on a long side would make a very long cut list only to be refused.
  if (spanCount(width, cuts.columns) * spanCount(height, cuts.rows) > MAX_TILES) return { ok: false, problem: "tooMany" };
  const columns = cutPositions(width, cuts.columns);
  const rows = cutPositions(height, cuts.rows);
  if (columns === "invalid" || rows === "invalid") return { ok: false, problem: "invalid" };
  if (columns === "smaller" || rows === "smaller") return { ok: false, problem: "smaller" };
  const tileCount = (columns.length - 1) * (rows.length - 1);
  return { ok: true, columns, rows, tileCount, single: tileCount === 1 };
}

function spanRange(cuts: readonly number[]): [number, number] {
  let min = Infinity;
  let max = 0;
  for (let i = 0; i + 1 < cuts.length; i += 1) {
    const span = cuts[i + 1]! - cuts[i]!;
    min = Math.min(min, span);
    max = Math.max(max, span);
  }
  return [min, max];
}

/** "300–400 × 500 px": the smallest and largest tile width, then height; one number when equal. */
export function tileSizeText(plan: Extract<SplitPlan, { ok: true }>): string {
  const range = ([a, b]: [number, number]) => (a === b ? `${a}` : `${a}–${b}`);
  return `${range(spanRange(plan.columns))} × ${range(spanRange(plan.rows))} px`;
}

/** The format tiles are written in: the chosen one, or for "original" the back end's rule. */
export function resolvedFormat(format: SplitFormat, source: string | null): OutputFormat {
  if (format !== "original") return format;
  if (source === "png" || source === "tiff") return "png";
  if (source === "webp") return "webp";
  return "jpeg";
}

const EXTENSIONS: Readonly<Record<OutputFormat, string>> = { jpeg: "jpg", png: "png", webp: "webp" };

/** stem_01.jpg: the index zero-padded to the digits of the tile count, at least two. */
export function tileName(stem: string, index: number, count: number, format: OutputFormat): string {
  const width = Math.max(2, String(count).length);
  return `${stem}_${String(index).padStart(width, "0")}.${EXTENSIONS[format]}`;
}

/** The first and last tile names of the first image, "name_01.jpg … name_12.jpg". */
export function namingPreview(item: Pick<BatchListItem, "name" | "format"> | null, tileCount: number, format: SplitFormat): string {
  const stem = (item && splitFileName(item.name).base) || "image";
  const resolved = resolvedFormat(format, item?.format ?? null);
  const first = tileName(stem, 1, tileCount, resolved);
  return tileCount > 1 ? `${first} … ${tileName(stem, tileCount, tileCount, resolved)}` : first;
}

export interface SplitRequest {
  [key: string]: unknown;
  input: string;
  mode: { kind: "grid"; rows: number; cols: number } | { kind: "fixedSize"; tile_width: number | null; tile_height: number | null };
  format: SplitFormat;
  quality: number;
  background: string;
  saveMode: SplitSaveMode;
  outputDir: string | null;
}

export function splitRequestFor(item: BatchListItem, settings: SplitSettings): SplitRequest {
  const cuts = axisCuts(settings);
  const mode: SplitRequest["mode"] =
    settings.method === "grid"
      ? { kind: "grid", rows: settings.rows, cols: settings.cols }
      : {
          kind: "fixedSize",
          tile_width: cuts?.columns.kind === "size" ? cuts.columns.size : null,
          tile_height: cuts?.rows.kind === "size" ? cuts.rows.size : null,
        };
  return {
    input: item.path,
    mode,
    format: settings.format,
    quality: settings.quality,
    background: settings.background,
    saveMode: settings.saveMode,
    outputDir: settings.saveMode === "custom" ? settings.folder : null,
  };
}

export interface SplitItem extends BatchListItem {
  outputDir?: string | null;
  firstOutput?: string | null;
  outputs?: string[] | null;
  rows?: number | null;
  cols?: number | null;
  tileCount?: number | null;
}

export const isRunnable = (item: SplitItem, settings: SplitSettings): boolean =>
  Boolean(item.path && item.format) && planSplit(item.width, item.height, settings).ok;

export type SplitRunPlan = { ok: true; ids: string[]; requests: SplitRequest[] } | { ok: false; problem: "noFolder" | "nothing" };

/** Rows with a path, a format and a valid plan, not done yet (all of them again when every one is). */
export function planSplitRun(items: readonly SplitItem[], settings: SplitSettings): SplitRunPlan {
  const runnable = items.filter((item) => isRunnable(item, settings));
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  if (settings.saveMode === "custom" && !settings.folder) return { ok: false, problem: "noFolder" };
  const open = runnable.filter((item) => item.status !== "done");
  const chosen = open.length > 0 ? open : runnable;
  return { ok: true, ids: chosen.map((item) => item.id), requests: chosen.map((item) => splitRequestFor(item, settings)) };
}

interface SplitOutcome {
  outputDir?: string;
  firstOutput?: string;
  outputs?: string[];
  format?: string;
  rows?: number;
  cols?: number;
  tileCount?: number;
  bytesOut?: number;
  elapsedMs?: number;
  warnings?: BatchListItem["warnings"];
}

export function settleSplitItem(item: SplitItem, settlement: Settlement, failureText: string, previewSrc: (path: string) => string): SplitItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const o = (settlement.outcome ?? {}) as SplitOutcome;
  const first = typeof o.firstOutput === "string" && o.firstOutput ? o.firstOutput : null;
  return {
    ...item,
    status: "done",
    error: null,
    outputDir: o.outputDir ?? null,
    firstOutput: first,
    outputs: Array.isArray(o.outputs) ? o.outputs : [],
    outputPath: first ?? o.outputDir ?? null,
    outputSrc: first ? previewSrc(first) : null,
    outputFormat: o.format ?? null,
    rows: o.rows ?? null,
    cols: o.cols ?? null,
    tileCount: o.tileCount ?? null,
    bytesOut: o.bytesOut ?? null,
    elapsedMs: o.elapsedMs ?? null,
    warnings: o.warnings ?? [],
  };
}

/** Any settings change puts finished rows back to pending, without their results. */
export function resetSplitResults(items: readonly SplitItem[]): SplitItem[] {
  return items.map((item) =>
    item.status === "done" || (item.status === "error" && item.format)
      ? {
          ...item,
          status: "pending",
          error: null,
          outputDir: null,
          firstOutput: null,
          outputs: null,
          outputPath: null,
          outputSrc: null,
          outputFormat: null,
          rows: null,
          cols: null,
          tileCount: null,
          bytesOut: null,
          elapsedMs: null,
          warnings: null,
        }
      : item,
  );
}

export function splitSummaryTexts(t: Translate, tiles: () => number): SummaryTexts {
  return {
    cancelledPartial: (count) => t("batch.toast.cancelledPartial", { count }),
    cancelled: () => t("batch.toast.cancelled"),
    failed: (count) => t("split.toast.failed", { count }),
    succeeded: (count) => t("split.toast.done", { count, tiles: tiles() }),
  };
}
