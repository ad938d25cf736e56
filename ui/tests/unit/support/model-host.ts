// A fake host that keeps a model list and runs downloads the test finishes, fails or cancels, with
// the progress events the back end would send. Install it, then import the modules under test.
import type { ModelEntry } from "@/ipc/commands/models";
import type { ModelDownloadProgress } from "@/ipc/events";
import { BROWSER_MODEL_CATALOG } from "@/ipc/browser-fallbacks";
import { installFakeHost, type CommandHandler, type FakeHost } from "./fake-host";

export const UPSCALE = "upscale-nomos-webphoto-realplksr-fp16";
export const REMOVE_BG = "remove-bg-birefnet-lite-fp16";
export const ENCODER = "cutout-sam2.1-hiera-small-encoder-fp16";
export const DECODER = "cutout-sam2.1-hiera-small-decoder";
export const MATTE = "cutout-vitmatte-small-distinctions-646-fp16";
export const ERASER = "eraser-big-lama-fp16w";
export const CUTOUT_BUNDLE = [ENCODER, DECODER, MATTE];

/** The catalog with these models installed (at their catalog size unless given). */
export function modelList(installed: Readonly<Record<string, number | true>> = {}): ModelEntry[] {
  return BROWSER_MODEL_CATALOG.map((m) => {
    const bytes = installed[m.id];
    if (bytes === undefined) return { ...m };
    const size = bytes === true ? m.sizeBytes : bytes;
    return { ...m, installed: true, installedBytes: size, localPath: `/models/${m.fileName}`, downloading: false };
  });
}

interface Pending {
  resolve: (entry: ModelEntry) => void;
  reject: (text: string) => void;
}

export interface ModelHost extends FakeHost {
  models: ModelEntry[];
  /** Ids with a download_model call waiting for its end, in call order. */
  running(): string[];
  progress(id: string, downloadedBytes: number, phase?: ModelDownloadProgress["phase"], error?: string | null): void;
  finish(id: string): void;
  fail(id: string, text: string): void;
}

export function installModelHost(
  initial: ModelEntry[] = modelList(),
  extra: Record<string, CommandHandler> = {},
  os = "linux",
): ModelHost {
  const pending = new Map<string, Pending>();
  const state = { models: initial.map((m) => ({ ...m })) };
  const entry = (id: string) => state.models.find((m) => m.id === id)!;
  const setEntry = (next: ModelEntry) => {
    state.models = state.models.map((m) => (m.id === next.id ? next : m));
    return { ...next };
  };

  const host = installFakeHost(
    {
      list_models: () => state.models.map((m) => ({ ...m })),
      models_dir: () => "/home/u/.local/share/app.morvane.desktop/models",
      open_models_dir: () => "/home/u/.local/share/app.morvane.desktop/models",
      download_model: ({ modelId }) =>
        new Promise<ModelEntry>((resolve, reject) => {
          const id = modelId as string;
          pending.set(id, { resolve, reject });
          setEntry({ ...entry(id), downloading: true });
        }),
      cancel_model_download: ({ modelId }) => {
        const id = modelId as string;
        const running = pending.get(id);
        if (!running) return false;
        // The back end notices the flag at its next piece of the body.
        queueMicrotask(() => {
          const m = entry(id);
          emitProgress({ modelId: id, downloadedBytes: 0, totalBytes: m.sizeBytes, percent: 0, phase: "cancelled", error: null });
          pending.delete(id);
          setEntry({ ...m, downloading: false });
          running.reject("Download cancelled");
        });
        return true;
      },
      delete_model: ({ modelId }) => setEntry({ ...entry(modelId as string), installed: false, installedBytes: null, localPath: null }),
      ...extra,
    },
    os,
  );

  const emitProgress = (payload: ModelDownloadProgress) => host.emit("morvane://model-download-progress", payload);

  return {
    ...host,
    get models() {
      return state.models;
    },
    running: () => [...pending.keys()],
    progress(id, downloadedBytes, phase = "downloading", error = null) {
      const total = entry(id).sizeBytes;
      const percent = phase === "verifying" || phase === "done" ? 100 : Math.min((downloadedBytes / total) * 100, 99.9);
      emitProgress({ modelId: id, downloadedBytes, totalBytes: total, percent, phase, error });
    },
    finish(id) {
      const m = entry(id);
      emitProgress({ modelId: id, downloadedBytes: m.sizeBytes, totalBytes: m.sizeBytes, percent: 100, phase: "done", error: null });
      const done = setEntry({ ...m, installed: true, installedBytes: m.sizeBytes, localPath: `/models/${m.fileName}`, downloading: false });
      const running = pending.get(id)!;
      pending.delete(id);
      running.resolve(done);
    },
    fail(id, text) {
      const m = entry(id);
      emitProgress({ modelId: id, downloadedBytes: 0, totalBytes: m.sizeBytes, percent: 0, phase: "error", error: text });
      setEntry({ ...m, downloading: false });
      const running = pending.get(id)!;
      pending.delete(id);
      running.reject(text);
    },
  };
}
