// Model management in Chromium against the fake host: the Models section of Settings downloads a
// bundle with progress events, cancels it in its second file and deletes a model; opening a tool
// whose model is missing offers it in the prompt, which follows the download and closes by itself.
// Screenshots land in tests/e2e/screenshots/.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { ModelEntry } from "../../src/ipc/commands/models";
import { BROWSER_MODEL_CATALOG } from "../../src/ipc/browser-fallbacks";
import { recordedCalls } from "./support/fake-bridge";
import { openApp, shot, useBrowserSession } from "./support/session";

const UPSCALE = "upscale-nomos-webphoto-realplksr-fp16";
const ENCODER = "cutout-sam2.1-hiera-small-encoder-fp16";
const DECODER = "cutout-sam2.1-hiera-small-decoder";
const MATTE = "cutout-vitmatte-small-distinctions-646-fp16";
const ERASER = "eraser-big-lama-fp16w";
const BUNDLE_ROW = '[data-slot="model-row"][data-entry="cutout:cutout-sam2.1-vitmatte"]';

function catalog(installed: string[]): ModelEntry[] {
  return BROWSER_MODEL_CATALOG.map((m) =>
    installed.includes(m.id)
      ? { ...m, installed: true, installedBytes: m.sizeBytes, localPath: `/home/user/.local/share/app.morvane.desktop/models/${m.fileName}` }
      : { ...m },
  );
}

/** Runs in the page after the frame's fake host: keeps the model list and runs downloads the test drives. */
function installModelHost(options: { models: ModelEntry[] }): void {
  const w = window as unknown as Record<string, any>;
  const ipc = w.__MORVANE_IPC__;
  const original = ipc.invoke.bind(ipc);
  let models = options.models;
  const pending = new Map<string, { resolve: (entry: unknown) => void; reject: (text: string) => void }>();
  const entry = (id: string) => models.find((m) => m.id === id)!;
  const put = (next: ModelEntry) => {
    models = models.map((m) => (m.id === next.id ? next : m));
    return { ...next };
  };
  const emit = (payload: unknown) => w.__fakeHost.emit("morvane://model-download-progress", payload);
  const dir = "/home/user/.local/share/app.morvane.desktop/models";
  const replies: Record<string, (args: any) => unknown> = {
    list_models: () => models.map((m) => ({ ...m })),
    models_dir: () => dir,
    open_models_dir: () => dir,
    download_model: ({ modelId }) =>
      new Promise((resolve, reject) => {
        pending.set(modelId, { resolve, reject });
        put({ ...entry(modelId), downloading: true });
      }),
    cancel_model_download: ({ modelId }) => {
      const running = pending.get(modelId);
      if (!running) return false;
      setTimeout(() => {
        pending.delete(modelId);
        const m = put({ ...entry(modelId), downloading: false });
        emit({ modelId, downloadedBytes: 0, totalBytes: m.sizeBytes, percent: 0, phase: "cancelled", error: null });
        running.reject("Download cancelled");
      }, 20);
      return true;
    },
    delete_model: ({ modelId }) => put({ ...entry(modelId), installed: false, installedBytes: null, localPath: null }),
  };
  ipc.invoke = (cmd: string, args: Record<string, unknown>) => {
    const reply = replies[cmd];
    if (!reply) return original(cmd, args);
    w.__fakeHost.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    return Promise.resolve().then(() => reply(args));
  };
  w.__models = {
    running: () => [...pending.keys()],
    progress(id: string, downloadedBytes: number, phase = "downloading") {
      const total = entry(id).sizeBytes;
      const percent = phase === "verifying" ? 100 : Math.min((downloadedBytes / total) * 100, 99.9);
      emit({ modelId: id, downloadedBytes, totalBytes: total, percent, phase, error: null });
    },
    finish(id: string) {
      const m = entry(id);
      emit({ modelId: id, downloadedBytes: m.sizeBytes, totalBytes: m.sizeBytes, percent: 100, phase: "done", error: null });
      const done = put({ ...m, installed: true, installedBytes: m.sizeBytes, localPath: `${dir}/${m.fileName}`, downloading: false });
      const running = pending.get(id)!;
      pending.delete(id);
      running.resolve(done);
    },
  };
}

const session = useBrowserSession();

/** The app against the fake host, with the model host above holding this list. */
const openWithModels = (models: ModelEntry[]) =>
  openApp(session, {
    setup: async (page) => {
      await page.addInitScript(installModelHost, { models });
    },
  });

const models = (page: Page) => ({
  running: () => page.evaluate(() => (window as any).__models.running() as string[]),
  progress: (id: string, bytes: number, phase = "downloading") =>
    page.evaluate(([i, b, p]) => (window as any).__models.progress(i, b, p), [id, bytes, phase] as const),
  finish: (id: string) => page.evaluate((i) => (window as any).__models.finish(i), id),
});

const callsOf = async (page: Page, cmd: string) => (await recordedCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);

describe("model management in a browser", () => {
  it("downloads a bundle in Settings with progress, cancels it in its second file, and deletes a model", async () => {
    const { context, page, errors } = await openWithModels(catalog([UPSCALE, ERASER]));
    const host = models(page);
    await page.locator("#tool-rail").getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByRole("button", { name: "Models" }).click();
    const bundle = dialog.locator(BUNDLE_ROW);
    await bundle.getByText("Not downloaded").waitFor();
    expect(await dialog.getByTestId("models-stored").textContent()).toBe("117 MB stored locally");
    await shot(page, "settings-models", 200);

    await bundle.getByRole("button", { name: "Download" }).click();
    await expect.poll(host.running).toEqual([ENCODER]);
    await host.progress(ENCODER, 48957923);
    // 60 % of the encoder is 32 % of the bundle's 155 MB.
    await bundle.getByText("Downloading 32%").waitFor();
    const fill = await bundle.locator('[data-slot="model-progress-fill"]').evaluate((el) => parseFloat((el as HTMLElement).style.width));
    expect(fill).toBeCloseTo(31.58, 1);
    await shot(page, "settings-models-downloading", 350);

    await host.finish(ENCODER);
    await expect.poll(host.running).toEqual([DECODER]);
    await host.progress(DECODER, 10000000);
    await bundle.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Download cancelled").waitFor();
    await bundle.getByText("1/3 downloaded").waitFor();
    expect(await callsOf(page, "cancel_model_download")).toEqual([{ modelId: ENCODER }, { modelId: DECODER }, { modelId: MATTE }]);
    expect(await callsOf(page, "download_model")).toEqual([{ modelId: ENCODER }, { modelId: DECODER }]);

    const eraser = dialog.locator(`[data-slot="model-row"][data-entry="${ERASER}"]`);
    await eraser.getByRole("button", { name: "Delete" }).click();
    await eraser.getByText("Not downloaded").waitFor();
    await page.getByText("Model deleted").waitFor();
    expect(await callsOf(page, "delete_model")).toEqual([{ modelId: ERASER }]);
    await shot(page, "settings-models-after", 350);
    expect(errors).toEqual([]);
    await context.close();
  });

  it("offers a missing model when its tool opens, follows the download and closes by itself", async () => {
    const { context, page } = await openWithModels(catalog([]));
    const host = models(page);
    await page.locator("#tool-rail").getByRole("button", { name: "Upscale", exact: true }).click();
    const prompt = page.getByRole("dialog", { name: "Download AI model" });
    await prompt.waitFor();
    expect(await prompt.getByText("runs completely offline on this computer.", { exact: false }).count()).toBe(1);
    await shot(page, "model-prompt", 250);

    await prompt.getByRole("button", { name: "Download (15 MB)" }).click();
    await expect.poll(host.running).toEqual([UPSCALE]);
    await host.progress(UPSCALE, 6429715);
    await prompt.getByRole("button", { name: "Downloading… 40%" }).waitFor();
    await shot(page, "model-prompt-downloading", 350);
    await host.progress(UPSCALE, 16074287, "verifying");
    await prompt.getByRole("button", { name: "Verifying…" }).waitFor();
    await host.finish(UPSCALE);
    await prompt.waitFor({ state: "detached" });
    await page.getByText("Model downloaded").waitFor();
    await context.close();
  });
});
