// The rename screen's rules outside React: which moves a run sends, what execute and undo replies do
// to the list, the listing key, sorting, filtering, path pieces and the stored settings.
import { readStored, writeStored } from "@/lib/storage";
import type { ConflictPolicy, RenameItem, RenameMode, RenamePlan, RenameScanEntry } from "./rename-plan";
import type { RenamePreset } from "./rename-rules";

export const PRESETS_KEY = "morvane-rename-presets";
export const THUMBS_KEY = "morvane-rename-thumbs";
export const RECURSIVE_KEY = "morvane-rename-recursive";

export type SortKey = "manual" | "name-asc" | "name-desc" | "modified-desc" | "modified-asc" | "created-desc" | "taken-desc" | "dims-desc" | "size-desc";
export const SORT_KEYS: readonly SortKey[] = ["manual", "name-asc", "name-desc", "modified-desc", "modified-asc", "created-desc", "taken-desc", "dims-desc", "size-desc"];

export type RenameEntry = { source: string; target: string };
export type AppliedRename = { source: string; target: string };
export type ExecuteResult = {
  batchId: string;
  mode: RenameMode;
  applied: AppliedRename[];
  skipped: { source: string; target: string; reason: string }[];
  failed: { source: string; target: string; error: string }[];
  undoCount: number;
};
export type UndoResult = {
  batchId: string;
  mode: RenameMode;
  restored: AppliedRename[];
  failed: { source: string; target: string; error: string }[];
  remainingUndoCount: number;
};

// ---- path pieces -------------------------------------------------------------------------------

const trimSeparators = (path: string) => path.replace(/[\\/]+$/, "");

export function nameOfPath(path: string): string {
  const trimmed = trimSeparators(path);
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return cut < 0 ? trimmed : trimmed.slice(cut + 1);
}

export function folderOfPath(path: string): string {
  const trimmed = trimSeparators(path);
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (cut < 0) return "";
  if (cut === 0) return trimmed[0];
  const folder = trimmed.slice(0, cut);
  return /^[A-Za-z]:$/.test(folder) ? folder + trimmed[cut] : folder;
}

/// The item moved to `path`: its name, folder, folder name and picture address follow.
export function movedItem(item: RenameItem, path: string, assetUrl: (path: string) => string, now: number): RenameItem {
  const directory = folderOfPath(path);
  return { ...item, path, name: nameOfPath(path), directory, parentFolder: nameOfPath(directory), src: `${assetUrl(path)}?v=${now}` };
}

export function itemFromScan(entry: RenameScanEntry, id: string, src: string): RenameItem {
  return { ...entry, id, src, checked: !entry.notRenamableReason, manualName: null };
}

// ---- run and undo ------------------------------------------------------------------------------

/// The moves a run sends: ticked items with a path whose preview changes and is neither an
/// error nor a conflict, in list order.
export function runEntries(items: readonly RenameItem[], plan: RenamePlan): RenameEntry[] {
  const entries: RenameEntry[] = [];
  for (const item of items) {
    const preview = plan.previewsById.get(item.id);
    if (!item.checked || !item.path || !preview || !preview.changed) continue;
    if (preview.status === "error" || preview.status === "conflict") continue;
    entries.push({ source: item.path, target: preview.targetPath });
  }
  return entries;
}

export type RunBlock = "desktop" | "noFolder" | "fixIssues" | null;

/// Why a run cannot start, if it cannot.
export function runBlock(plan: RenamePlan, mode: RenameMode, outputDir: string | null, policy: ConflictPolicy, desktop: boolean): RunBlock {
  if (!desktop) return "desktop";
  if (mode === "copy" && !outputDir) return "noFolder";
  if (plan.errors > 0 || plan.ruleErrors.size > 0 || (policy === "abort" && plan.conflicts > 0)) return "fixIssues";
  return null;
}

export function applyExecuteResult(
  items: readonly RenameItem[],
  result: ExecuteResult,
  mode: RenameMode,
  assetUrl: (path: string) => string,
  now: number,
): RenameItem[] {
  const applied = new Map(result.applied.map((a) => [a.source, a.target]));
  const failed = new Map(result.failed.map((f) => [f.source, f.error]));
  const skipped = new Set(result.skipped.map((s) => s.source));
  return items.map((item) => {
    const target = applied.get(item.path);
    if (target !== undefined) {
      const base = mode === "inplace" ? movedItem(item, target, assetUrl, now) : item;
      return { ...base, manualName: null, lastStatus: "done", lastError: undefined };
    }
    const error = failed.get(item.path);
    if (error !== undefined) return { ...item, lastStatus: "error", lastError: error };
    if (skipped.has(item.path)) return { ...item, lastStatus: "skipped", lastError: undefined };
    return item;
  });
}

export function applyUndoResult(items: readonly RenameItem[], result: UndoResult, assetUrl: (path: string) => string, now: number): RenameItem[] {
  if (result.mode !== "inplace" || result.restored.length === 0) return [...items];
  const restored = new Map(result.restored.map((r) => [r.source, r.target]));
  return items.map((item) => {
    const former = restored.get(item.path);
    if (former === undefined) return item;
    const moved = movedItem(item, former, assetUrl, now);
    return { ...moved, lastStatus: undefined, lastError: undefined };
  });
}

/// The folders whose names the plan needs, sorted and joined with line breaks.
export function listingFolders(items: readonly RenameItem[], mode: RenameMode, outputDir: string | null): string[] {
  const folders = new Set<string>();
  for (const item of items) if (item.directory) folders.add(item.directory);
  if (mode === "copy" && outputDir) folders.add(outputDir);
  return [...folders].sort();
}

export const listingKey = (folders: readonly string[]) => folders.join("\n");

// ---- sorting and filtering ---------------------------------------------------------------------

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function sortItems(items: readonly RenameItem[], key: SortKey): RenameItem[] {
  const list = [...items];
  const by = (score: (i: RenameItem) => number) => (a: RenameItem, b: RenameItem) => score(b) - score(a);
  switch (key) {
    case "manual":
      return list;
    case "name-asc":
      return list.sort((a, b) => collator.compare(a.name, b.name));
    case "name-desc":
      return list.sort((a, b) => collator.compare(b.name, a.name));
    case "modified-desc":
      return list.sort(by((i) => i.modifiedMs ?? 0));
    case "modified-asc":
      return list.sort((a, b) => (a.modifiedMs ?? 0) - (b.modifiedMs ?? 0));
    case "created-desc":
      return list.sort(by((i) => i.createdMs ?? 0));
    case "taken-desc":
      return list.sort((a, b) => (b.takenDate ?? "").localeCompare(a.takenDate ?? "") || (b.modifiedMs ?? 0) - (a.modifiedMs ?? 0));
    case "dims-desc":
      return list.sort(by((i) => i.width * i.height));
    case "size-desc":
      return list.sort(by((i) => i.sizeBytes));
  }
}

export function filterItems(items: readonly RenameItem[], filter: string, plan: RenamePlan): RenameItem[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...items];
  return items.filter((item) => {
    const newName = plan.previewsById.get(item.id)?.newName ?? "";
    return [item.name, item.parentFolder, newName].some((text) => text.toLowerCase().includes(needle));
  });
}

/// The part of a name the hand edit selects: before its last dot (all of it without one, or when
/// the only dot is the first character).
export function stemSelection(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return [0, dot <= 0 ? name.length : dot];
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb < 10 ? kb.toFixed(1) : Math.round(kb)} KB`;
  const mb = kb / 1024;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

// ---- stored settings ---------------------------------------------------------------------------

export function readPresets(): RenamePreset[] {
  try {
    const parsed: unknown = JSON.parse(readStored(PRESETS_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (p): p is RenamePreset => !!p && typeof p === "object" && typeof p.id === "string" && typeof p.name === "string" && Array.isArray(p.rules),
    );
  } catch {
    return [];
  }
}

export const writePresets = (presets: readonly RenamePreset[]) => writeStored(PRESETS_KEY, JSON.stringify(presets));
export const readThumbs = () => readStored(THUMBS_KEY) !== "0";
export const readRecursive = () => readStored(RECURSIVE_KEY) === "1";
export const writeFlag = (key: string, on: boolean) => writeStored(key, on ? "1" : "0");

// ---- the row's context menu --------------------------------------------------------------------

export type RowMenuAction = "edit" | "restore" | "preview" | "reveal" | "copy" | "remove";
export type RowMenuEntry = { action: RowMenuAction; enabled: boolean };

/// The row menu's entries in order. Editing needs a ticked row outside a run; "Restore rule name"
/// shows only while a manual name is set; a preview row from a plain browser has no file to reveal
/// or copy; nothing leaves the list during a run.
export function rowMenuEntries(item: RenameItem, running: boolean): RowMenuEntry[] {
  const entries: RowMenuEntry[] = [{ action: "edit", enabled: item.checked && !running }];
  if (item.manualName !== null) entries.push({ action: "restore", enabled: true });
  entries.push(
    { action: "preview", enabled: true },
    { action: "reveal", enabled: !!item.path },
    { action: "copy", enabled: !!item.path },
    { action: "remove", enabled: !running },
  );
  return entries;
}

// ---- preview rows of a plain browser -----------------------------------------------------------

/// The extensions of the open-files dialog; a plain browser's picks and drops are held to them too.
export const OPEN_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "heic", "heif", "tif", "tiff", "bmp", "gif", "avif", "svg"];
export const BROWSER_ACCEPT = "image/*,.heic,.heif,.tif,.tiff";
export const BROWSER_FOLDER = "Preview";

export function hasOpenExtension(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && OPEN_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

/// A row for a file picked or dropped in a plain browser: no path (it is planned, never sent), the
/// folder name "Preview", the browser's size and time, and dimensions measured later (0 until then).
export function itemFromBrowserFile(file: { name: string; size: number; lastModified: number }, id: string, src: string): RenameItem {
  const time = Number.isFinite(file.lastModified) && file.lastModified > 0 ? file.lastModified : null;
  return {
    path: "", name: file.name, directory: "", parentFolder: BROWSER_FOLDER, sizeBytes: file.size, width: 0, height: 0,
    createdMs: time, modifiedMs: time, takenDate: null, cameraModel: null, id, src, checked: true, manualName: null,
  };
}
