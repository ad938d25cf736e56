// The one model store of a window: the model list, each download's progress and last failure, the
// deletions under way, and the operations that download, cancel and delete sets of models. The
// Settings rows and the download prompt read the same store, so a download started in one place
// shows its progress in the other.
import type { MessageKey } from "@/i18n/dictionaries/en";
import { errorText, isDesktop, type Unlisten } from "@/ipc/bridge";
import {
  cancelModelDownload,
  deleteModel,
  downloadModel,
  listModels,
  modelsDir,
  openModelsDir,
  type ModelEntry,
} from "@/ipc/commands/models";
import { onModelDownloadProgress, type ModelDownloadProgress } from "@/ipc/events";
import { missingRequiredModels } from "./model-groups";

export interface ModelStoreState {
  models: ModelEntry[];
  /** True until the first list has arrived (or failed). */
  loading: boolean;
  modelsDir: string | null;
  /** Present only while a model downloads or verifies. */
  progressById: Readonly<Record<string, ModelDownloadProgress>>;
  errorById: Readonly<Record<string, string>>;
  deletingById: Readonly<Record<string, true>>;
}

/** A notification for the user; the provider turns it into a toast in the current language. */
export type ModelNotice = {
  kind: "neutral" | "success" | "error";
  description?: string;
  duration?: number;
} & ({ title: MessageKey } | { text: string });

export interface ModelStoreOptions {
  notify: (notice: ModelNotice) => void;
  /** Inside the desktop host; fixed for the store's life. */
  desktop?: boolean;
}

type Outcome = { kind: "done" } | { kind: "cancelled" } | { kind: "failed"; text: string };

const without = <V>(record: Readonly<Record<string, V>>, ids: Iterable<string>): Record<string, V> => {
  const out = { ...record };
  for (const id of ids) delete out[id];
  return out;
};

export class ModelStore {
  private state: ModelStoreState = {
    models: [],
    loading: true,
    modelsDir: null,
    progressById: {},
    errorById: {},
    deletingById: {},
  };
  private readonly listeners = new Set<() => void>();
  /** Ids whose download the user cancelled during the set that is running for them. */
  private readonly cancelled = new Set<string>();
  readonly desktop: boolean;
  private readonly notify: (notice: ModelNotice) => void;

  constructor(options: ModelStoreOptions) {
    this.desktop = options.desktop ?? isDesktop();
    this.notify = options.notify;
  }

  getState = (): ModelStoreState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private update(change: (state: ModelStoreState) => Partial<ModelStoreState>): void {
    this.state = { ...this.state, ...change(this.state) };
    for (const listener of [...this.listeners]) listener();
  }

  private replaceModel(entry: ModelEntry): void {
    this.update((s) => ({ models: s.models.map((m) => (m.id === entry.id ? entry : m)) }));
  }

  private modelById(id: string): ModelEntry | undefined {
    return this.state.models.find((m) => m.id === id);
  }

  private labelFor(ids: readonly string[], given?: string): string {
    if (given) return given;
    const first = this.modelById(ids[0]!);
    return first ? (first.bundleName ?? first.name) : ids[0]!;
  }

  /** Listens to the download events and loads the list and the folder; returns the way to stop. */
  start(): Unlisten {
    let live = true;
    let unlisten: Unlisten | null = null;
    void onModelDownloadProgress((progress) => this.onProgress(progress)).then((end) => {
      if (live) unlisten = end;
      else end();
    });
    void this.refreshAll();
    return () => {
      live = false;
      unlisten?.();
    };
  }

  /** The list and the models folder, asked together; failures are only logged. */
  async refreshAll(): Promise<void> {
    await Promise.all([
      this.refresh(),
      modelsDir().then(
        (dir) => this.update(() => ({ modelsDir: dir })),
        (error) => console.warn("failed to load models dir", error),
      ),
    ]);
  }

  /** Asks for the list again; the new list, or an empty one after a failure (the old list stays). */
  async refresh(): Promise<ModelEntry[]> {
    try {
      const models = await listModels();
      this.update(() => ({ models, loading: false }));
      return models;
    } catch (error) {
      console.warn("failed to load models", error);
      if (this.state.loading) this.update(() => ({ loading: false }));
      return [];
    }
  }

  onProgress(progress: ModelDownloadProgress): void {
    const id = progress.modelId;
    switch (progress.phase) {
      case "downloading":
      case "verifying":
        this.update((s) => ({ progressById: { ...s.progressById, [id]: progress }, errorById: without(s.errorById, [id]) }));
        break;
      case "done":
      case "cancelled":
        this.update((s) => ({ progressById: without(s.progressById, [id]) }));
        break;
      case "error": {
        // A download the user stopped may still end in an error (the back end notices the stop at
        // a retry decision); that is a cancellation, not a failure to show.
        const text = this.cancelled.has(id) ? null : progress.error;
        this.update((s) => ({
          progressById: without(s.progressById, [id]),
          errorById: text ? { ...s.errorById, [id]: text } : s.errorById,
        }));
        break;
      }
    }
  }

  getMissingRequiredModels = (toolId: string): ModelEntry[] => missingRequiredModels(this.state.models, toolId);

  /** Downloads the models one after another; true when all of them are installed at the end. */
  async downloadModels(modelIds: readonly string[], displayName?: string): Promise<boolean> {
    if (modelIds.length === 0) return true;
    if (!this.desktop) {
      this.notify({ kind: "error", title: "models.toast.desktopOnly" });
      return false;
    }
    const ids = [...new Set(modelIds)];
    const label = this.labelFor(ids, displayName);
    for (const id of ids) this.cancelled.delete(id);
    this.update((s) => ({
      errorById: without(s.errorById, ids),
      models: s.models.map((m) => (ids.includes(m.id) && !m.installed ? { ...m, downloading: true } : m)),
    }));

    let outcome: Outcome = { kind: "done" };
    try {
      for (const id of ids) {
        if (this.cancelled.has(id)) {
          outcome = { kind: "cancelled" };
          break;
        }
        const model = this.modelById(id);
        if (model?.installed) continue;
        const start: ModelDownloadProgress = {
          modelId: id,
          downloadedBytes: 0,
          totalBytes: model?.sizeBytes ?? 0,
          percent: 0,
          phase: "downloading",
          error: null,
        };
        this.update((s) => ({ progressById: { ...s.progressById, [id]: start } }));
        try {
          const entry = await downloadModel(id);
          this.replaceModel(entry);
          this.update((s) => ({ progressById: without(s.progressById, [id]) }));
        } catch (error) {
          this.update((s) => ({ progressById: without(s.progressById, [id]) }));
          // Only the user's own stop counts as a cancellation, whatever the failure's text says.
          if (this.cancelled.has(id)) {
            outcome = { kind: "cancelled" };
          } else {
            const text = errorText(error);
            this.update((s) => ({ errorById: { ...s.errorById, [id]: text } }));
            outcome = { kind: "failed", text };
          }
          break;
        }
      }
    } finally {
      for (const id of ids) this.cancelled.delete(id);
      this.update((s) => ({
        progressById: without(s.progressById, ids),
        models: s.models.map((m) => (ids.includes(m.id) && m.downloading ? { ...m, downloading: false } : m)),
      }));
    }

    if (outcome.kind === "cancelled") {
      this.notify({ kind: "neutral", title: "models.toast.cancelled", description: label, duration: 1800 });
      return false;
    }
    if (outcome.kind === "failed") {
      this.notify({ kind: "error", title: "models.toast.failed", description: outcome.text });
      return false;
    }
    this.notify({ kind: "success", title: "models.toast.downloaded", description: label, duration: 2400 });
    return true;
  }

  /** Marks the ids as cancelled (tested before each model of a set) and stops the running ones. */
  async cancelDownloads(modelIds: readonly string[]): Promise<void> {
    if (!this.desktop || modelIds.length === 0) return;
    for (const id of modelIds) this.cancelled.add(id);
    await Promise.all(
      modelIds.map((id) => cancelModelDownload(id).catch((error) => console.warn("cancel model download failed", error))),
    );
  }

  /** Deletes the models one after another; the first failure stops the rest. */
  async deleteModels(modelIds: readonly string[], displayName?: string): Promise<boolean> {
    if (modelIds.length === 0) return true;
    if (!this.desktop) {
      this.notify({ kind: "error", title: "models.toast.desktopOnly" });
      return false;
    }
    const ids = [...new Set(modelIds)];
    const label = this.labelFor(ids, displayName);
    this.update((s) => {
      const deletingById: Record<string, true> = { ...s.deletingById };
      for (const id of ids) deletingById[id] = true;
      return { deletingById, errorById: without(s.errorById, ids) };
    });
    try {
      for (const id of ids) this.replaceModel(await deleteModel(id));
    } catch (error) {
      this.notify({ kind: "error", title: "models.toast.deleteFailed", description: errorText(error) });
      return false;
    } finally {
      this.update((s) => ({ deletingById: without(s.deletingById, ids) }));
    }
    this.notify({ kind: "neutral", title: "models.toast.deleted", description: label, duration: 2000 });
    return true;
  }

  async openModelsFolder(): Promise<void> {
    if (!this.desktop) {
      this.notify({ kind: "error", title: "models.toast.desktopOnly" });
      return;
    }
    try {
      const dir = await openModelsDir();
      if (typeof dir === "string") this.update(() => ({ modelsDir: dir }));
    } catch (error) {
      this.notify({ kind: "error", text: errorText(error) });
    }
  }
}
