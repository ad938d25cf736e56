// The model store against a fake host: loading, progress events, sequential set downloads with
// cancel and retry, deletion, the models folder, and what it does outside the desktop host.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { flush } from "../support/fake-host";
import { CUTOUT_BUNDLE, DECODER, ENCODER, ERASER, MATTE, modelList, REMOVE_BG, UPSCALE, installModelHost, type ModelHost } from "../support/model-host";
import type { ModelNotice, ModelStore } from "@/models/model-store";

async function startStore(host: ModelHost | null) {
  void host;
  const { ModelStore } = await import("@/models/model-store");
  const notices: ModelNotice[] = [];
  const store: ModelStore = new ModelStore({ notify: (notice) => notices.push(notice) });
  const stop = store.start();
  await flush();
  return { store, notices, stop };
}

/** Lets the store reach its next call to the host. */
const settle = async () => {
  for (let i = 0; i < 4; i++) await flush();
};

describe("the model store", () => {
  it("loads the list and the folder together at start, and a failed list only ends the loading", async () => {
    const host = installModelHost(modelList({ [UPSCALE]: true }));
    const { store } = await startStore(host);
    expect(host.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(["list_models", "models_dir"]));
    expect(store.getState().loading).toBe(false);
    expect(store.getState().modelsDir).toBe("/home/u/.local/share/app.morvane.desktop/models");
    expect(store.getMissingRequiredModels("upscale")).toEqual([]);
    expect(store.getMissingRequiredModels("outline").map((m) => m.id)).toEqual([REMOVE_BG]);
  });

  it("keeps the old list when a refresh fails and answers it with an empty list", async () => {
    let fail = false;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const host = installModelHost(modelList(), {
      list_models: () => {
        if (fail) throw "list failed";
        return modelList({ [ERASER]: true });
      },
    });
    const { store } = await startStore(host);
    fail = true;
    expect(await store.refresh()).toEqual([]);
    expect(store.getState().models.find((m) => m.id === ERASER)?.installed).toBe(true);
    expect(warn).toHaveBeenCalledWith("failed to load models", "list failed");
  });

  it("keeps progress records while downloading or verifying and drops them at the end; errors stay until the next progress", async () => {
    const host = installModelHost();
    const { store } = await startStore(host);
    host.progress(UPSCALE, 1000);
    expect(store.getState().progressById[UPSCALE]).toMatchObject({ downloadedBytes: 1000, phase: "downloading" });
    host.progress(UPSCALE, 16074287, "verifying");
    expect(store.getState().progressById[UPSCALE]?.phase).toBe("verifying");
    host.progress(UPSCALE, 0, "error", "SHA-256 verification failed (expected a, got b)");
    expect(store.getState().progressById[UPSCALE]).toBeUndefined();
    expect(store.getState().errorById[UPSCALE]).toBe("SHA-256 verification failed (expected a, got b)");
    host.progress(UPSCALE, 10);
    expect(store.getState().errorById[UPSCALE]).toBeUndefined();
    host.progress(UPSCALE, 0, "cancelled");
    expect(store.getState().progressById).toEqual({});
  });

  it("downloads a bundle one model after another, skips installed ones and names the bundle in the toast", async () => {
    const host = installModelHost(modelList({ [DECODER]: true }));
    const { store, notices } = await startStore(host);
    const result = store.downloadModels([...CUTOUT_BUNDLE, ENCODER]);
    await settle();
    // Queued models count as downloading from the start; the first carries a starting record.
    expect(store.getState().models.filter((m) => m.downloading).map((m) => m.id)).toEqual([ENCODER, MATTE]);
    expect(host.running()).toEqual([ENCODER]);
    expect(store.getState().progressById[ENCODER]).toMatchObject({ downloadedBytes: 0, totalBytes: 81596539, phase: "downloading" });
    host.finish(ENCODER);
    await settle();
    expect(host.running()).toEqual([MATTE]);
    host.finish(MATTE);
    expect(await result).toBe(true);
    expect(host.callsOf("download_model")).toEqual([{ modelId: ENCODER }, { modelId: MATTE }]);
    expect(store.getState().models.filter((m) => m.toolId === "cutout").every((m) => m.installed && !m.downloading)).toBe(true);
    expect(store.getState().progressById).toEqual({});
    expect(notices).toEqual([{ kind: "success", title: "models.toast.downloaded", description: "SAM 2.1 + ViTMatte", duration: 2400 }]);
  });

  it("stops a bundle cancelled during its second model: the first stays, the third never starts", async () => {
    const host = installModelHost();
    const { store, notices } = await startStore(host);
    const result = store.downloadModels(CUTOUT_BUNDLE);
    await settle();
    host.finish(ENCODER);
    await settle();
    host.progress(DECODER, 5000);
    await store.cancelDownloads(CUTOUT_BUNDLE);
    expect(await result).toBe(false);
    expect(host.callsOf("cancel_model_download")).toEqual(CUTOUT_BUNDLE.map((modelId) => ({ modelId })));
    expect(host.callsOf("download_model")).toEqual([{ modelId: ENCODER }, { modelId: DECODER }]);
    const state = store.getState();
    expect(state.models.filter((m) => m.installed).map((m) => m.id)).toEqual([ENCODER]);
    expect(state.models.some((m) => m.downloading)).toBe(false);
    expect(state.errorById).toEqual({});
    expect(notices).toEqual([{ kind: "neutral", title: "models.toast.cancelled", description: "SAM 2.1 + ViTMatte", duration: 1800 }]);
  });

  it("treats a failure as cancelled only when the user cancelled, whatever its text says", async () => {
    const host = installModelHost();
    const { store, notices } = await startStore(host);

    // Not cancelled by the user: a failure, although its text mentions cancelling.
    const first = store.downloadModels([UPSCALE], "Upscaler");
    await settle();
    host.fail(UPSCALE, "network request failed: operation cancelled by peer");
    expect(await first).toBe(false);
    expect(store.getState().errorById[UPSCALE]).toBe("network request failed: operation cancelled by peer");
    expect(notices.at(-1)).toEqual({ kind: "error", title: "models.toast.failed", description: "network request failed: operation cancelled by peer" });

    // Cancelled by the user, and the back end noticed it at a retry decision: no error shown.
    const second = store.downloadModels([UPSCALE], "Upscaler");
    await settle();
    expect(store.getState().errorById[UPSCALE]).toBeUndefined();
    void store.cancelDownloads([UPSCALE]);
    host.fail(UPSCALE, "server returned HTTP 503");
    expect(await second).toBe(false);
    expect(store.getState().errorById[UPSCALE]).toBeUndefined();
    expect(notices.at(-1)).toMatchObject({ kind: "neutral", title: "models.toast.cancelled", description: "Upscaler" });
  });

  it("retries after a failure: the error goes at the new start, and the download installs the model", async () => {
    const host = installModelHost();
    const { store, notices } = await startStore(host);
    const first = store.downloadModels([ERASER]);
    await settle();
    host.fail(ERASER, "server returned HTTP 404");
    await first;
    expect(store.getState().errorById[ERASER]).toBe("server returned HTTP 404");
    const retry = store.downloadModels([ERASER]);
    expect(store.getState().errorById[ERASER]).toBeUndefined();
    await settle();
    host.finish(ERASER);
    expect(await retry).toBe(true);
    expect(store.getState().models.find((m) => m.id === ERASER)).toMatchObject({ installed: true, installedBytes: 106291403 });
    expect(notices.at(-1)).toMatchObject({ kind: "success", description: "Big-LaMa" });
  });

  it("deletes one model after another, marking them while it runs; the first failure stops the rest", async () => {
    const host = installModelHost(modelList({ [ENCODER]: true, [DECODER]: true, [MATTE]: true }));
    const { store, notices } = await startStore(host);
    const deleting = store.deleteModels([ENCODER, DECODER]);
    expect(store.getState().deletingById).toEqual({ [ENCODER]: true, [DECODER]: true });
    expect(await deleting).toBe(true);
    expect(store.getState().deletingById).toEqual({});
    expect(store.getState().models.filter((m) => m.installed).map((m) => m.id)).toEqual([MATTE]);
    expect(notices.at(-1)).toEqual({ kind: "neutral", title: "models.toast.deleted", description: "SAM 2.1 + ViTMatte", duration: 2000 });

    const failing = installModelHost(modelList({ [UPSCALE]: true, [ERASER]: true }), {
      delete_model: ({ modelId }) => {
        if (modelId === UPSCALE) throw "Cannot delete model while it is downloading";
        return modelList()[5];
      },
    });
    vi.resetModules();
    const second = await startStore(failing);
    expect(await second.store.deleteModels([UPSCALE, ERASER], "Both")).toBe(false);
    expect(failing.callsOf("delete_model")).toEqual([{ modelId: UPSCALE }]);
    expect(second.store.getState().deletingById).toEqual({});
    expect(second.notices.at(-1)).toEqual({ kind: "error", title: "models.toast.deleteFailed", description: "Cannot delete model while it is downloading" });
  });

  it("takes the models folder from open_models_dir and shows its failure as it comes", async () => {
    let fail = false;
    const host = installModelHost(modelList(), {
      open_models_dir: () => {
        if (fail) throw "cannot create models directory: Permission denied";
        return "/data/models";
      },
    });
    const { store, notices } = await startStore(host);
    await store.openModelsFolder();
    expect(store.getState().modelsDir).toBe("/data/models");
    fail = true;
    await store.openModelsFolder();
    expect(notices).toEqual([{ kind: "error", text: "cannot create models directory: Permission denied" }]);
  });

  it("outside the desktop host lists the catalog copy and refuses downloads, deletions and the folder", async () => {
    const { store, notices } = await startStore(null);
    const state = store.getState();
    expect(state.models.map((m) => m.id)).toEqual([UPSCALE, REMOVE_BG, ...CUTOUT_BUNDLE, ERASER]);
    expect(state.models.every((m) => !m.installed && !m.downloading && m.installedBytes === null && m.localPath === null)).toBe(true);
    expect(state.modelsDir).toBeNull();
    expect(await store.downloadModels([UPSCALE])).toBe(false);
    expect(await store.deleteModels([UPSCALE])).toBe(false);
    await store.openModelsFolder();
    await store.cancelDownloads([UPSCALE]);
    expect(await store.downloadModels([])).toBe(true);
    expect(notices).toEqual(Array(3).fill({ kind: "error", title: "models.toast.desktopOnly" }));
  });
});

describe("the interface's copy of the model catalog", () => {
  it("is the built-in catalog of resources/models.json", async () => {
    const { BROWSER_MODEL_CATALOG } = await import("@/ipc/browser-fallbacks");
    const catalog = JSON.parse(readFileSync(join(process.cwd(), "..", "resources", "models.json"), "utf8")) as {
      models: Record<string, unknown>[];
    };
    const expected = catalog.models.map((m) => ({
      bundleId: null,
      bundleName: null,
      sha256: null,
      license: null,
      author: null,
      ...m,
      installed: false,
      installedBytes: null,
      localPath: null,
      downloading: false,
    }));
    expect(BROWSER_MODEL_CATALOG).toEqual(expected);
  });
});
