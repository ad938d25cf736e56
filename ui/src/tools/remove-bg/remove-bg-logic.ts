// The background-removal screen's rules, apart from the view: settings (only where to save), the
// output path (always PNG), the requests of a run, and what events and replies do to an item.
import type { Settlement } from "@/ipc/batch";
import type { LayoutChoice } from "@/lib/layout-choices";
import type { BatchLayout } from "../batch/layout";
import { patchItem, planOpenItems, resetResults, resultUrl, type BatchListItem, type ResultWarning } from "../batch/list-items";
import { batchOutputPath, saveDefaults, saveProblem, type SaveProblem, type SaveSettings } from "../batch/save-location";

export type RemoveBgSettings = SaveSettings;

export const REMOVE_BG_SUFFIX = "-nobg";
export const REMOVE_BG_MODEL_ID = "remove-bg-birefnet-lite-fp16";
export const REMOVE_BG_DEFAULTS: Readonly<RemoveBgSettings> = saveDefaults(REMOVE_BG_SUFFIX);

export const REMOVE_BG_LAYOUT: LayoutChoice<BatchLayout> = {
  key: "morvane-remove-bg-layout",
  values: ["compare", "grid", "list"],
  fallback: "compare",
};

export const REMOVE_BG_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;

export type RemoveBgItem = BatchListItem;

export interface RemoveBgResult {
  input: string;
  output: string;
  sourceFormat: string;
  bytesIn: number;
  bytesOut: number;
  width: number;
  height: number;
  elapsedMs: number;
  provider: string;
  warnings: ResultWarning[];
}

export type RemoveBgRequest = {
  input: string;
  output: string;
  overwrite: boolean;
  modelId: string;
};

/** The path a first run writes, or null when the item cannot run. */
export function removeBgOutputPath(item: RemoveBgItem, settings: RemoveBgSettings): string | null {
  if (!item.format) return null;
  return batchOutputPath(item, settings, { extension: ".png", automaticSuffix: REMOVE_BG_SUFFIX });
}

export function isRunnable(item: RemoveBgItem, settings: RemoveBgSettings): boolean {
  return removeBgOutputPath(item, settings) !== null;
}

export type RunPlan =
  | { ok: true; ids: string[]; requests: RemoveBgRequest[] }
  | { ok: false; problem: SaveProblem | "nothing" };

export function planRemoveBgRun(items: readonly RemoveBgItem[], settings: RemoveBgSettings, modelId: string): RunPlan {
  const problem = saveProblem(settings);
  if (problem) return { ok: false, problem };
  const runnable = items.filter((item) => isRunnable(item, settings));
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  return planOpenItems(runnable, (item) => ({
    input: item.path,
    output: item.outputPath ?? removeBgOutputPath(item, settings)!,
    overwrite: Boolean(item.outputPath),
    modelId,
  }));
}

export function markRunStart(items: readonly RemoveBgItem[], ids: readonly string[]): RemoveBgItem[] {
  const inRun = new Set(ids);
  const next = items.map((item) => (inRun.has(item.id) && item.status === "error" ? { ...item, status: "pending" as const, error: null } : item));
  return ids[0] === undefined ? next : patchItem(next, ids[0], { status: "running", error: null, warnings: null });
}

/** The running phase only marks the item: the model run reports no percentage. */
export function applyRemoveBgRunning(item: RemoveBgItem): RemoveBgItem {
  return { ...item, status: "running", error: null, warnings: null };
}

export function finishRemoveBgItem(item: RemoveBgItem, settlement: Settlement, failureText: string, now: number = Date.now()): RemoveBgItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failureText };
  const result = settlement.outcome as RemoveBgResult;
  return {
    ...item,
    status: "done",
    error: null,
    width: result.width ?? item.width,
    height: result.height ?? item.height,
    format: result.sourceFormat || item.format,
    bytesOut: result.bytesOut,
    outputPath: result.output,
    outputSrc: resultUrl(result.output, now),
    outputFormat: "png",
    elapsedMs: result.elapsedMs,
    provider: result.provider,
    warnings: result.warnings ?? [],
  };
}

/** Every setting of this screen names the output file, so a change forgets earlier outputs. */
export function resetRemoveBgResults(items: readonly RemoveBgItem[]): RemoveBgItem[] {
  return resetResults(items, false);
}
