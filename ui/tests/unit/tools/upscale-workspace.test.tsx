// The upscale screen against a fake host: items settle once whether the event or the reply comes
// first, a cancel after two of five leaves three pending with the partial message, an empty suffix
// next to the originals disables the run, a settings change decides whether a rerun overwrites, and
// a missing model asks the frame for its download prompt instead of running, and the panel follows a
// download made through the window's model store.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type FakeHost } from "../support/fake-host";
import { renderWorkspace } from "../support/render-workspace";
import type { ModelStore } from "@/models/model-store";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const EVENT = "morvane://upscale-progress";
const MODEL = {
  id: "upscale-nomos-webphoto-realplksr-fp16", toolId: "upscale", bundleId: null, bundleName: null, name: "4xNomosWebPhoto_RealPLKSR",
  fileName: "x.onnx", url: "", sizeBytes: 1, sha256: null, required: true, license: null, author: null, installed: true,
  installedBytes: 1, localPath: "/m/x.onnx", downloading: false,
};

interface Run {
  requests: { input: string; output: string; format: string; scale: string; overwrite: boolean }[];
  resolve: (reply: unknown) => void;
  reject: (error: unknown) => void;
}

interface Setup {
  host: FakeHost;
  runs: Run[];
  toast: { success: ReturnType<typeof vi.fn>; info: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };
  onRequestModelDownload: ReturnType<typeof vi.fn>;
  models: { installed: boolean }[];
  store: ModelStore;
}

let setup: Setup;

async function renderUpscale(paths: string[]): Promise<Setup> {
  const runs: Run[] = [];
  const models = [{ ...MODEL }];
  const host = installFakeHost({
    list_models: () => models.map((m) => ({ ...m })),
    models_dir: () => null,
    "plugin:dialog|open": () => paths,
    probe_images: (args) =>
      (args.paths as string[]).map((path) => ({
        path, name: path.split("/").pop(), sizeBytes: 1000, width: 400, height: 300,
        format: path.endsWith(".heic") ? "heic" : path.endsWith(".jpg") ? "jpeg" : "png", pages: 1, bitDepth: 8, hasAlpha: false, error: null,
      })),
    get_thumbnail: (args) => args.path,
    cancel_upscale: () => true,
    download_model: () => {
      models[0]!.installed = true;
      return { ...models[0]! };
    },
    upscale_images: (args) => new Promise((resolve, reject) => runs.push({ requests: args.requests as Run["requests"], resolve, reject })),
  });
  const { toast } = (await import("@/components/toast")) as unknown as { toast: Setup["toast"] };
  const onRequestModelDownload = vi.fn();
  const { ModelStore } = await import("@/models/model-store");
  const store = new ModelStore({ notify: () => {} });
  await renderWorkspace(async () => (await import("@/tools/upscale/upscale-workspace")).UpscaleWorkspace, { onRequestModelDownload }, { models: store });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Add images" }));
    await flush();
  });
  await act(flush);
  return { host, runs, toast, onRequestModelDownload, models, store };
}

const panel = () => within(screen.getByRole("complementary", { name: "Parameters" }));
const runButton = () => panel().getByRole("button", { name: /Upscale images|Upscale again|Download AI model/ });

async function startRun(): Promise<Run> {
  const before = setup.runs.length;
  await act(async () => {
    fireEvent.click(runButton());
    await flush();
  });
  await act(flush);
  expect(setup.runs).toHaveLength(before + 1);
  return setup.runs.at(-1)!;
}

async function emit(payload: Record<string, unknown>) {
  await act(async () => {
    setup.host.emit(EVENT, payload);
    await flush();
  });
}

async function reply(run: Run, items: unknown[]) {
  await act(async () => {
    run.resolve(items);
    await flush();
  });
  await act(flush);
}

function outcome(request: Run["requests"][number], index: number) {
  return {
    input: request.input, output: request.output, sourceFormat: "png", format: request.format, scale: request.scale, bytesIn: 1000,
    bytesOut: 4000 + index, sourceWidth: 400, sourceHeight: 300, width: 800, height: 600, quality: null, lossless: true,
    elapsedMs: 900, provider: "CPU", warnings: [],
  };
}

const footerCount = () => document.querySelector('[data-slot="batch-footer-count"]')?.textContent;

/** The list layout shows every item's status as a row attribute. */
async function statuses(): Promise<string[]> {
  const list = screen.getByRole("button", { name: "List" });
  if (list.getAttribute("aria-pressed") !== "true") {
    await act(async () => {
      fireEvent.click(list);
      await flush();
    });
  }
  return screen.getAllByRole("row").slice(1).map((row) => row.dataset.status ?? "");
}

describe("UpscaleWorkspace", () => {
  beforeEach(() => {
    window.localStorage.clear();
  });

  it("settles each item once, whether its event or the reply comes first, and ends the subscription", async () => {
    setup = await renderUpscale(["/p/a.png", "/p/b.png", "/p/c.png"]);
    const run = await startRun();
    expect(setup.host.listenerCount(EVENT)).toBe(1);
    expect(run.requests.map((r) => r.output)).toEqual(["/p/a-upscaled.png", "/p/b-upscaled.png", "/p/c-upscaled.png"]);

    await emit({ index: 0, input: "/p/a.png", phase: "running", percent: 25, tileCurrent: 1, tileTotal: 4 });
    expect(screen.getByText("Upscaling 25% (1/4)")).toBeTruthy();
    await emit({ index: 0, input: "/p/a.png", phase: "done", percent: 100, tileCurrent: 1, tileTotal: 1, outcome: outcome(run.requests[0]!, 0) });
    // A late running event for a settled item changes nothing.
    await emit({ index: 0, input: "/p/a.png", phase: "running", percent: 10, tileCurrent: 0, tileTotal: 4 });
    await emit({ index: 7, input: "/p/zzz.png", phase: "error", error: "stranger" });
    await reply(run, [
      { index: 0, input: "/p/a.png", outcome: null, error: "a late reply must not win", cancelled: false },
      { index: 1, input: "/p/b.png", outcome: outcome(run.requests[1]!, 1), error: null, cancelled: false },
      { index: 2, input: "/p/c.png", outcome: null, error: null, cancelled: false },
    ]);

    expect(await statuses()).toEqual(["done", "done", "error"]);
    expect(screen.getByTitle("Upscaling failed")).toBeTruthy();
    // The failure has finished too: nothing is left to wait for.
    expect(footerCount()).toBe("3 / 3");
    expect(setup.host.listenerCount(EVENT)).toBe(0);
    expect(setup.toast.error).toHaveBeenCalledWith("1 files failed");
  });

  it("cancelling a run of five after two are done leaves three pending and says so", async () => {
    setup = await renderUpscale(["/p/1.png", "/p/2.png", "/p/3.png", "/p/4.png", "/p/5.png"]);
    const run = await startRun();
    await emit({ index: 0, phase: "done", outcome: outcome(run.requests[0]!, 0) });
    await emit({ index: 1, phase: "done", outcome: outcome(run.requests[1]!, 1) });
    await emit({ index: 2, phase: "running", percent: 30, tileCurrent: 3, tileTotal: 10 });

    await act(async () => {
      fireEvent.click(panel().getByRole("button", { name: "Cancel" }));
      await flush();
    });
    expect(setup.host.callsOf("cancel_upscale")).toHaveLength(1);
    expect(panel().getByText("Cancelling…")).toBeTruthy();
    // A cancelled item waits for the next run: it does not count as finished.
    await emit({ index: 2, phase: "cancelled", cancelled: true });
    await emit({ index: 3, phase: "cancelled", cancelled: true });
    expect(footerCount()).toBe("2 / 5");

    await reply(
      run,
      run.requests.map((r, index) => (index < 2 ? { index, input: r.input, outcome: outcome(r, index), error: null, cancelled: false } : { index, input: r.input, outcome: null, error: null, cancelled: true })),
    );
    expect(await statuses()).toEqual(["done", "done", "pending", "pending", "pending"]);
    expect(setup.toast.info).toHaveBeenCalledWith("Cancelled after upscaling 2 images");
    expect(footerCount()).toBe("2 / 5");

    // The next run takes only the three that were not done.
    const next = await startRun();
    expect(next.requests.map((r) => r.input)).toEqual(["/p/3.png", "/p/4.png", "/p/5.png"]);
  });

  it("after a cancelled rerun, a new suffix names every output afresh instead of overwriting the old ones", async () => {
    setup = await renderUpscale(["/p/a.png", "/p/b.png"]);
    let run = await startRun();
    await reply(run, run.requests.map((r, index) => ({ index, input: r.input, outcome: outcome(r, index), error: null, cancelled: false })));
    run = await startRun();
    expect(run.requests.map((r) => r.overwrite)).toEqual([true, true]);
    await reply(run, run.requests.map((r, index) => ({ index, input: r.input, outcome: null, error: null, cancelled: true })));
    expect(await statuses()).toEqual(["pending", "pending"]);

    await act(async () => {
      fireEvent.change(panel().getByRole("textbox", { name: "Add suffix" }), { target: { value: "-big" } });
    });
    run = await startRun();
    expect(run.requests.map((r) => [r.output, r.overwrite])).toEqual([
      ["/p/a-big.png", false],
      ["/p/b-big.png", false],
    ]);
  });

  it("disables the run next to the originals while the suffix is empty, and says why", async () => {
    setup = await renderUpscale(["/p/a.png"]);
    const suffix = panel().getByRole("textbox", { name: "Add suffix" });
    await act(async () => {
      fireEvent.change(suffix, { target: { value: "  " } });
    });
    expect((suffix as HTMLInputElement).value).toBe("");
    expect(runButton().hasAttribute("disabled")).toBe(true);
    const hint = panel().getByText("Required when saving next to the original.");
    expect(hint.dataset.tone).toBe("error");

    // Ctrl+Enter is refused the same way and sends nothing.
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
      await flush();
    });
    expect(setup.runs).toHaveLength(0);
    expect(setup.toast.error).toHaveBeenCalledWith("Required when saving next to the original.");

    await act(async () => {
      fireEvent.change(suffix, { target: { value: "-big/x" } });
    });
    expect((suffix as HTMLInputElement).value).toBe("-bigx");
    expect(runButton().hasAttribute("disabled")).toBe(false);
  });

  it("a scale change keeps the earlier outputs for overwriting; a format change forgets them", async () => {
    setup = await renderUpscale(["/p/a.heic"]);
    let run = await startRun();
    expect(run.requests[0]).toMatchObject({ output: "/p/a-upscaled.jpg", format: "jpeg", overwrite: false });
    await reply(run, [{ index: 0, outcome: { ...outcome(run.requests[0]!, 0), output: "/p/a-upscaled-2.jpg" }, error: null, cancelled: false }]);
    expect(runButton().textContent).toContain("Upscale again");

    await act(async () => {
      fireEvent.click(panel().getByRole("button", { name: "4×" }));
    });
    expect(runButton().textContent).toContain("Upscale images");
    run = await startRun();
    expect(run.requests[0]).toMatchObject({ output: "/p/a-upscaled-2.jpg", scale: "4x", overwrite: true });
    await reply(run, [{ index: 0, outcome: outcome(run.requests[0]!, 0), error: null, cancelled: false }]);

    await act(async () => {
      fireEvent.click(panel().getByRole("button", { name: "WebP" }));
    });
    run = await startRun();
    expect(run.requests[0]).toMatchObject({ output: "/p/a-upscaled.webp", format: "webp", overwrite: false });
  });

  it("asks the frame for the model download when the refreshed list lacks the model", async () => {
    setup = await renderUpscale(["/p/a.png"]);
    setup.models[0]!.installed = false;
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    await act(flush);
    expect(setup.onRequestModelDownload).toHaveBeenCalledTimes(1);
    expect(setup.runs).toHaveLength(0);
    expect(runButton().textContent).toContain("Download AI model");
    expect(panel().getByRole("button", { name: "Download" })).toBeTruthy();
  });

  it("shows the model as the window's store has it, and runs once a download through the store installed it", async () => {
    setup = await renderUpscale(["/p/a.png"]);
    setup.models[0]!.installed = false;
    await act(async () => {
      await setup.store.refresh();
    });
    expect(runButton().textContent).toContain("Download AI model");

    // The frame's prompt downloads through the same store; the screen asks for no list of its own.
    const listed = setup.host.callsOf("list_models").length;
    await act(async () => {
      await setup.store.downloadModels([MODEL.id]);
    });
    expect(setup.host.callsOf("list_models")).toHaveLength(listed);
    expect(panel().getByText("Ready")).toBeTruthy();
    const run = await startRun();
    expect(run.requests[0]).toMatchObject({ input: "/p/a.png", output: "/p/a-upscaled.png" });
    expect(setup.host.callsOf("upscale_images")[0]!.requests).toEqual([expect.objectContaining({ modelId: MODEL.id })]);
    expect(setup.onRequestModelDownload).not.toHaveBeenCalled();
  });
});
