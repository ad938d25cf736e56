// The cut-out screen against a fake host: a photo chosen while a model is missing waits for the
// download prompt and opens once the models are in; a failed load says so with the back end's
// text; a photo dropped while another is being prepared closes the first one's session when its
// answer arrives; closing the photo closes its session; with nothing selected the Cutout pane
// keeps the photo laid out under its cover.
import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type FakeHost } from "../../support/fake-host";
import { dropFiles, renderWorkspace } from "../../support/render-workspace";
import type { ModelStore } from "@/models/model-store";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const CAT = "/photos/chelsea.png";
const MODELS = ["cutout-sam2.1-hiera-small-encoder-fp16", "cutout-sam2.1-hiera-small-decoder", "cutout-vitmatte-small-distinctions-646-fp16"].map((id) => ({
  id, toolId: "cutout", bundleId: null, bundleName: null, name: id, fileName: `${id}.onnx`, url: "", sizeBytes: 1, sha256: null, required: true,
  license: null, author: null, installed: true, installedBytes: 1, localPath: `/m/${id}.onnx`, downloading: false,
}));

interface Load {
  path: string;
  resolve: (reply: unknown) => void;
  reject: (error: unknown) => void;
}

interface Setup {
  host: FakeHost;
  loads: Load[];
  models: typeof MODELS;
  store: ModelStore;
  onRequestModelDownload: ReturnType<typeof vi.fn>;
  toast: { error: ReturnType<typeof vi.fn> };
}

const loadReply = (path: string, sessionId: string) => ({
  sessionId, path, width: 451, height: 300, sourceFormat: "png", bytesIn: 1000, encodeMs: 40, provider: "CPU", warnings: [], displayPath: null,
});

async function renderCutout(options: { missing?: string[] } = {}): Promise<Setup> {
  const loads: Load[] = [];
  const models = MODELS.map((m) => ({ ...m, installed: !options.missing?.includes(m.id) }));
  const host = installFakeHost({
    list_models: () => models.map((m) => ({ ...m })),
    models_dir: () => null,
    "plugin:dialog|open": () => CAT,
    cutout_load_image: (args) => new Promise((resolve, reject) => loads.push({ path: args.path as string, resolve, reject })),
    cutout_close_session: () => null,
    cutout_predict_mask: () => ({ maskDataUrl: null, hasSelection: false, elapsedMs: 1 }),
    cutout_refine_matte: () => ({ previewPath: null, width: 0, height: 0, rect: null, hasSelection: false, usedMatting: false, matteProvider: null, elapsedMs: 1 }),
  });
  const { toast } = (await import("@/components/toast")) as unknown as { toast: Setup["toast"] };
  const onRequestModelDownload = vi.fn();
  const { ModelStore } = await import("@/models/model-store");
  const store = new ModelStore({ notify: () => {} });
  await renderWorkspace(async () => (await import("@/tools/cutout/cutout-workspace")).CutoutWorkspace, { onRequestModelDownload }, { models: store });
  return { host, loads, models, store, onRequestModelDownload, toast };
}

async function settle(run: () => unknown = () => undefined) {
  await act(async () => {
    await run();
    await flush();
    await flush();
  });
}

const openButton = () => screen.getAllByRole("button", { name: "Open image" })[0]!;

describe("the cut-out screen", () => {
  it("waits for a missing model, asks for the download, and opens the photo once the models are in", async () => {
    const s = await renderCutout({ missing: ["cutout-sam2.1-hiera-small-decoder"] });
    await settle(() => fireEvent.click(openButton()));
    expect(s.onRequestModelDownload).toHaveBeenCalledTimes(1);
    expect(s.host.callsOf("cutout_load_image")).toEqual([]);
    expect(screen.getByText("AI models needed")).toBeTruthy();

    // The prompt's button asks again; the download ends and the store hears of it.
    await settle(() => fireEvent.click(screen.getByRole("button", { name: "Download AI models" })));
    expect(s.onRequestModelDownload).toHaveBeenCalledTimes(2);
    s.models.forEach((m) => (m.installed = true));
    await settle(() => s.store.refresh());
    expect(s.host.callsOf("cutout_load_image")).toEqual([{ path: CAT }]);

    await settle(() => s.loads[0]!.resolve(loadReply(CAT, "session-1")));
    expect(document.querySelector('[data-slot="cutout-stage"]')).not.toBeNull();
    expect(screen.getByText("chelsea.png")).toBeTruthy();
    // The first fast mask asks with the session.
    expect(s.host.callsOf("cutout_predict_mask").at(-1)).toMatchObject({ request: { sessionId: "session-1", invert: false, strokes: [] } });
  });

  it("opens at once when every model is installed", async () => {
    const s = await renderCutout();
    await settle(() => fireEvent.click(openButton()));
    expect(s.onRequestModelDownload).not.toHaveBeenCalled();
    expect(s.host.callsOf("cutout_load_image")).toEqual([{ path: CAT }]);
    expect(screen.getByText("Preparing chelsea.png…")).toBeTruthy();
  });

  it("says a load failed with the back end's text", async () => {
    const s = await renderCutout();
    await settle(() => fireEvent.click(openButton()));
    await settle(() => s.loads[0]!.reject("cannot decode image: truncated"));
    expect(s.toast.error).toHaveBeenCalledWith("Failed to prepare image for cutout", { description: "cannot decode image: truncated" });
    // Back to the empty screen, nothing left open.
    expect(screen.getByText("Drop a photo to cut out its subject")).toBeTruthy();
  });

  it("closes a late session, and the open one when the photo is closed", async () => {
    const s = await renderCutout();
    await settle(() => fireEvent.click(openButton()));
    // A second photo dropped while the first is still being prepared.
    await dropFiles(s.host, ["/photos/notes.txt", "/photos/rocket.jpg"]);
    await settle();
    expect(s.host.callsOf("cutout_load_image").map((a) => a.path)).toEqual([CAT, "/photos/rocket.jpg"]);
    await settle(() => s.loads[1]!.resolve(loadReply("/photos/rocket.jpg", "session-2")));
    await settle(() => s.loads[0]!.resolve(loadReply(CAT, "session-1")));
    expect(s.host.callsOf("cutout_close_session")).toEqual([{ sessionId: "session-1" }]);
    expect(screen.getByText("rocket.jpg")).toBeTruthy();

    await settle(() => fireEvent.click(screen.getByRole("button", { name: "Close image" })));
    expect(s.host.callsOf("cutout_close_session")).toEqual([{ sessionId: "session-1" }, { sessionId: "session-2" }]);
  });

  it("keeps the photo in the Cutout pane under its cover while nothing is selected", async () => {
    const s = await renderCutout();
    await settle(() => fireEvent.click(openButton()));
    await settle(() => s.loads[0]!.resolve(loadReply(CAT, "session-1")));
    // The refined preview of the empty selection answers with no picture.
    await settle(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(s.host.callsOf("cutout_refine_matte").length).toBeGreaterThan(0);
    const pane = document.querySelector<HTMLElement>('[data-slot="cutout-result"]')!;
    expect(pane.dataset.result).toBe("fast");
    expect(pane.querySelector("img")?.getAttribute("src")).toContain(encodeURIComponent(CAT));
  });
});
