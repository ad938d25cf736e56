// The list item of the batch screens and the pure rules around it: building an item from a probe,
// adding without duplicates, removing with a sensible next selection, updating one item, and putting
// processed items back to "pending" when a setting changes.
//
// API (every batch screen extends `BatchListItem` with its own result fields):
//   itemFromProbe(probe, { unsupportedText, formatOf? })  one list item from a `ProbedImage`
//   addItems(list, incoming) -> { items, added }           skips paths already listed
//   removeItem(list, id, selectedId) -> { items, selectedId }
//   patchItem(list, id, patch | (item) => item)
//   resetResults(list, keepOutputPath, extraFields)        after a settings change
//   resultUrl(path, now)                                   a written file's address that reloads
//   finishPreparedExportItem(item, settlement, failureText)  a white-background or outline export settled
//   planOpenItems(runnable, request) -> { ok, ids, requests }  a run over the items not done yet
import { toAssetUrl } from "@/ipc/asset-url";
import { selectBatchItems, type Settlement } from "@/ipc/batch";
import type { ProbedImage } from "@/ipc/commands/files";
import { resetItemResults } from "@/lib/output-names";
import { sourceFormatFromPath, type OutputFormat } from "@/lib/image-formats";
import { basename, dirname } from "@/lib/paths";
import { randomId } from "@/lib/random-id";

/** "skipped" serves screens that leave some items out of a run (conversion). */
export type ItemStatus = "pending" | "running" | "done" | "error" | "skipped";

export interface ResultWarning {
  code: string;
  detail?: string | null;
}

export interface BatchListItem {
  /** A random UUID: two entries of the same path never exist, but ids outlive renames of fields. */
  id: string;
  path: string;
  name: string;
  directory: string;
  sizeBytes: number;
  width: number;
  height: number;
  /** The source's local-file address, for display. */
  src: string;
  /** The source format, or null when the tool cannot take the file (never sent). */
  format: string | null;
  pages: number;
  bitDepth: number;
  hasAlpha: boolean;
  status: ItemStatus;
  error?: string | null;
  bytesOut?: number | null;
  outputPath?: string | null;
  outputSrc?: string | null;
  outputFormat?: string | null;
  elapsedMs?: number | null;
  provider?: string | null;
  warnings?: ResultWarning[] | null;
}

export interface ProbeItemOptions {
  /** The item's error when the file has no format and the probe gave no text. */
  unsupportedText: string;
  /** The format a tool takes the file as; by default the probe's, else the extension's. */
  formatOf?: (probe: ProbedImage) => string | null;
}

const defaultFormatOf = (probe: ProbedImage): string | null => probe.format || sourceFormatFromPath(probe.path);

export function itemFromProbe(probe: ProbedImage, options: ProbeItemOptions): BatchListItem {
  const format = (options.formatOf ?? defaultFormatOf)(probe);
  const item: BatchListItem = {
    id: randomId(),
    path: probe.path,
    name: probe.name || basename(probe.path),
    directory: dirname(probe.path),
    sizeBytes: probe.sizeBytes ?? 0,
    width: probe.width ?? 0,
    height: probe.height ?? 0,
    src: toAssetUrl(probe.path),
    format,
    pages: probe.pages || 1,
    bitDepth: probe.bitDepth || 8,
    hasAlpha: probe.hasAlpha === true,
    status: "pending",
  };
  // A file nothing can read is listed with the reason, so the user sees why it is not processed.
  if (!format) return { ...item, status: "error", error: probe.error || options.unsupportedText };
  return item;
}

/** Appends the items whose path is not listed yet (nor earlier in `incoming`). */
export function addItems<T extends BatchListItem>(list: readonly T[], incoming: readonly T[]): { items: T[]; added: T[] } {
  const known = new Set(list.map((item) => item.path));
  const added: T[] = [];
  for (const item of incoming) {
    if (known.has(item.path)) continue;
    known.add(item.path);
    added.push(item);
  }
  return { items: added.length > 0 ? [...list, ...added] : [...list], added };
}

/** Removes one item; when it was selected, its neighbour (the next, else the previous) is selected. */
export function removeItem<T extends BatchListItem>(
  list: readonly T[],
  id: string,
  selectedId: string | null,
): { items: T[]; selectedId: string | null } {
  const index = list.findIndex((item) => item.id === id);
  if (index < 0) return { items: [...list], selectedId };
  const items = list.filter((item) => item.id !== id);
  if (selectedId !== id) return { items, selectedId };
  const next = items[index] ?? items[index - 1] ?? null;
  return { items, selectedId: next?.id ?? null };
}

export function patchItem<T extends BatchListItem>(list: readonly T[], id: string, patch: Partial<T> | ((item: T) => T)): T[] {
  return list.map((item) => (item.id !== id ? item : typeof patch === "function" ? patch(item) : { ...item, ...patch }));
}

/**
 * Every processed item with a format goes back to "pending" without its results; `extraFields` names
 * the screen's own result fields (progress, output size…) that go too. `keepOutputPath` keeps the
 * earlier output path so the next run overwrites that file instead of writing a "-2" copy; without
 * it every item forgets its output path, also one already pending (cancelled, or reset before).
 */
export function resetResults<T extends BatchListItem>(
  list: readonly T[],
  keepOutputPath: boolean,
  extraFields: readonly (keyof T)[] = [],
): T[] {
  const reset = resetItemResults(list, keepOutputPath);
  let changed = false;
  const items = reset.map((item, index) => {
    if (item === list[index]) return item;
    changed = true;
    const next = { ...item };
    delete next.provider;
    for (const field of extraFields) delete next[field];
    return next;
  });
  // The list itself when nothing had results: a settings change (a slider step) then leaves the
  // list's state alone instead of redrawing every row.
  return changed ? items : (list as T[]);
}

/** A written file is shown under its address plus a changing version, so a rewrite reloads. */
/** A run's start: the sent items running, the ones the plan skipped marked so, both without errors. */
export function markStarted<T extends BatchListItem>(list: readonly T[], sent: ReadonlySet<string>, skipped: ReadonlySet<string> = new Set()): T[] {
  return list.map((item) =>
    sent.has(item.id) ? { ...item, status: "running", error: null } : skipped.has(item.id) ? { ...item, status: "skipped", error: null } : item,
  );
}

export function resultUrl(path: string, now: number = Date.now()): string {
  return `${toAssetUrl(path)}?v=${now}`;
}

/**
 * The run a press of the button starts over the runnable items: those not done yet, or all of them
 * again when every one is done (a rerun); `request` makes each one's request.
 */
export function planOpenItems<T extends BatchListItem, R>(runnable: readonly T[], request: (item: T) => R): { ok: true; ids: string[]; requests: R[] } {
  const chosen = selectBatchItems(runnable, (item) => item.status === "done");
  return { ok: true, ids: chosen.map((item) => item.id), requests: chosen.map(request) };
}

/** What the export commands of the prepared-preview tools (white background, outline) answer for one image. */
export interface PreparedExportResult {
  input: string;
  output: string;
  sourceFormat: string;
  outputFormat: OutputFormat;
  bytesIn: number;
  bytesOut: number;
  sourceWidth: number;
  sourceHeight: number;
  width: number;
  height: number;
  elapsedMs: number;
  reusedCache: boolean;
  /** Only when the result has something to say (a batch item replaced or replacing another's file). */
  warnings?: ResultWarning[];
}

/** A prepared-preview item after its export: back to pending when cancelled, the error, or the written file. */
export function finishPreparedExportItem<T extends BatchListItem & { outputWidth?: number | null; outputHeight?: number | null; reusedCache?: boolean | null }>(
  item: T,
  settlement: Settlement,
  failureText: string,
  now: number = Date.now(),
): T {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const result = settlement.outcome as PreparedExportResult;
  return {
    ...item,
    status: "done",
    error: null,
    bytesOut: result.bytesOut,
    outputWidth: result.width,
    outputHeight: result.height,
    outputPath: result.output,
    outputSrc: resultUrl(result.output, now),
    outputFormat: result.outputFormat,
    elapsedMs: result.elapsedMs,
    reusedCache: result.reusedCache,
    warnings: (Array.isArray(result.warnings) ? result.warnings : []).filter((w) => typeof w === "object" && w !== null && typeof w.code === "string"),
  };
}
