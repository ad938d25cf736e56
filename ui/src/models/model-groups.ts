// What the model rows are made of: a tool's required models, models grouped into rows (a bundle is
// one row), rows grouped by tool, and the combined progress of a set of models.
import { TOOL_IDS } from "@/app/tool-catalog";
import type { ModelEntry } from "@/ipc/commands/models";
import type { ModelDownloadProgress } from "@/ipc/events";

/** Tools that run another tool's model. */
export const EXTRA_REQUIRED_MODELS: Readonly<Record<string, readonly string[]>> = {
  ecommerce: ["remove-bg-birefnet-lite-fp16"],
  outline: ["remove-bg-birefnet-lite-fp16"],
};

export type ProgressById = Readonly<Record<string, ModelDownloadProgress>>;

/** The tool's own required models and those it borrows, in list order. */
export function requiredModels(models: readonly ModelEntry[], toolId: string): ModelEntry[] {
  const extra = EXTRA_REQUIRED_MODELS[toolId] ?? [];
  return models.filter((m) => (m.toolId === toolId && m.required) || extra.includes(m.id));
}

export function missingRequiredModels(models: readonly ModelEntry[], toolId: string): ModelEntry[] {
  return requiredModels(models, toolId).filter((m) => !m.installed);
}

/** What a prompt offers: the given ids when there are any (in list order), else the tool's required models. */
export function offeredModels(models: readonly ModelEntry[], toolId: string | null, modelIds: readonly string[] | null): ModelEntry[] {
  if (modelIds && modelIds.length > 0) return models.filter((m) => modelIds.includes(m.id));
  if (toolId) return requiredModels(models, toolId);
  return [];
}

/** The bytes a model takes: the installed file's length, else the catalog size. */
export const modelBytes = (model: ModelEntry): number => model.installedBytes ?? model.sizeBytes;

export interface ModelGroupEntry {
  key: string;
  toolId: string;
  name: string;
  models: ModelEntry[];
  totalSizeBytes: number;
  installedCount: number;
  allInstalled: boolean;
  partiallyInstalled: boolean;
  missingModels: ModelEntry[];
  installedModels: ModelEntry[];
}

function entryOf(key: string, models: ModelEntry[]): ModelGroupEntry {
  const first = models[0]!;
  const installedModels = models.filter((m) => m.installed);
  const installedCount = installedModels.length;
  return {
    key,
    toolId: first.toolId,
    name: first.bundleName ?? first.name,
    models,
    totalSizeBytes: models.reduce((sum, m) => sum + modelBytes(m), 0),
    installedCount,
    allInstalled: installedCount === models.length,
    partiallyInstalled: installedCount > 0 && installedCount < models.length,
    missingModels: models.filter((m) => !m.installed),
    installedModels,
  };
}

/** One entry per bundle of a tool, one per model without a bundle; in order of first appearance. */
export function groupModels(models: readonly ModelEntry[]): ModelGroupEntry[] {
  const byKey = new Map<string, ModelEntry[]>();
  for (const model of models) {
    const key = model.bundleId ? `${model.toolId}:${model.bundleId}` : model.id;
    const members = byKey.get(key);
    if (members) members.push(model);
    else byKey.set(key, [model]);
  }
  return [...byKey].map(([key, members]) => entryOf(key, members));
}

export interface ToolModels {
  toolId: string;
  models: ModelEntry[];
  entries: ModelGroupEntry[];
}

/** Models per tool: the tools in catalogue order, then tools the catalogue lacks in order of appearance. */
export function groupModelsByTool(models: readonly ModelEntry[]): ToolModels[] {
  const byTool = new Map<string, ModelEntry[]>();
  for (const model of models) {
    const list = byTool.get(model.toolId);
    if (list) list.push(model);
    else byTool.set(model.toolId, [model]);
  }
  const known: readonly string[] = TOOL_IDS;
  const order = [...known.filter((id) => byTool.has(id)), ...[...byTool.keys()].filter((id) => !known.includes(id))];
  return order.map((toolId) => {
    const list = byTool.get(toolId)!;
    return { toolId, models: list, entries: groupModels(list) };
  });
}

export interface AggregateProgress {
  isDownloading: boolean;
  isVerifying: boolean;
  percent: number;
}

/** Combined progress of a set of models: installed ones count whole, downloading ones by their bytes. */
export function aggregateProgress(models: readonly ModelEntry[], progressById: ProgressById): AggregateProgress {
  const withRecord = models.find((m) => progressById[m.id] !== undefined);
  const active = withRecord ?? models.find((m) => m.downloading);
  let done = 0;
  let total = 0;
  for (const model of models) {
    const record = progressById[model.id];
    let size: number;
    if (model.installed) size = modelBytes(model);
    else if (record && record.totalBytes !== null && record.totalBytes > 0) size = record.totalBytes;
    else size = model.sizeBytes;
    total += size;
    if (model.installed) done += size;
    else if (record) done += Math.min(record.downloadedBytes, size);
  }
  const percent = total > 0 ? Math.min(100, Math.max(0, (done / total) * 100)) : 0;
  return {
    isDownloading: active !== undefined,
    isVerifying: withRecord !== undefined && progressById[withRecord.id]!.phase === "verifying",
    percent,
  };
}

/** The first failure text among the entry's models. */
export function entryError(entry: ModelGroupEntry, errorById: Readonly<Record<string, string>>): string | null {
  for (const model of entry.models) {
    const text = errorById[model.id];
    if (text) return text;
  }
  return null;
}
