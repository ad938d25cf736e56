// The pipeline screen against a fake host: two photos, a resize and a rotate step, one run whose
// progress events show the running step, the reply settling both items, the exact request sent,
// a missing model opening the download prompt instead of running, and the inspector fields that
// reach the request: the resize step's target ratio, filter and background, and the watermark's
// font from the installed fonts.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type FakeHost } from "../support/fake-host";
import { renderWorkspace } from "../support/render-workspace";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const EVENT = "morvane://pipeline-progress";

interface Run {
  request: { inputs: string[]; steps: { type: string; id: string; enabled: boolean }[]; output: Record<string, unknown> };
  resolve: (reply: unknown) => void;
}

async function render(paths: string[], onRequestModels = vi.fn(), fonts: unknown[] = []) {
  const runs: Run[] = [];
  const host: FakeHost = installFakeHost({
    list_system_fonts: () => fonts,
    list_models: () => [],
    models_dir: () => null,
    "plugin:dialog|open": () => paths,
    probe_images: (args) =>
      (args.paths as string[]).map((path) => ({
        path, name: path.split("/").pop(), sizeBytes: 1000, width: 4000, height: 3000, format: "jpeg", pages: 1, bitDepth: 8, hasAlpha: false, error: null,
      })),
    get_thumbnail: (args) => args.path,
    cancel_pipeline: () => true,
    pipeline_run: (args) => new Promise((resolve) => runs.push({ request: args.request as Run["request"], resolve })),
  });
  const { ModelStore } = await import("@/models/model-store");
  const store = new ModelStore({ notify: () => {} });
  await renderWorkspace(async () => (await import("@/tools/pipeline/pipeline-workspace")).PipelineWorkspace, { onRequestModels }, { models: store });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Add images" }));
    await flush();
  });
  await act(flush);
  return { host, runs, onRequestModels };
}

const panel = () => within(screen.getByRole("complementary", { name: "Parameters" }));
const click = async (element: HTMLElement) => {
  await act(async () => {
    fireEvent.click(element);
    await flush();
  });
  await act(flush);
};

describe("PipelineWorkspace", () => {
  beforeEach(() => window.localStorage.clear());

  it("runs the chain with progress per step and settles both items", async () => {
    const { host, runs } = await render(["/p/a.jpg", "/p/b.jpg"]);
    await click(panel().getByRole("button", { name: /^Resize/ }));
    await click(panel().getByRole("button", { name: /^Rotate & Flip/ }));
    expect(panel().getAllByRole("listitem")).toHaveLength(3);
    await click(panel().getByRole("button", { name: /^Output/ }));
    expect(panel().getByText("Example: a_out.jpg")).toBeTruthy();

    await click(panel().getByRole("button", { name: /Run pipeline \(2\)/ }));
    expect(runs).toHaveLength(1);
    const { request } = runs[0]!;
    expect(request.inputs).toEqual(["/p/a.jpg", "/p/b.jpg"]);
    expect(request.steps.map((s) => s.type)).toEqual(["resize", "rotate"]);
    expect(request.output).toMatchObject({ format: "jpeg", saveMode: "subfolder", subfolderName: "morvane-output" });

    await act(async () => {
      host.emit(EVENT, { index: 0, input: "/p/a.jpg", status: "running", stepIndex: 1, totalSteps: 2, stepId: request.steps[0]!.id, stepType: "resize", stepPercent: null, outcome: null, error: null });
      await flush();
    });
    expect(screen.getAllByText("Step 1/2 · Resize").length).toBeGreaterThan(0);
    const outcome = (input: string, output: string) => ({
      input, output, sourceFormat: "jpeg", outputFormat: "jpeg", bytesIn: 1000, bytesOut: 500, sourceWidth: 4000, sourceHeight: 3000,
      width: 1440, height: 1920, quality: 85, lossless: false, elapsedMs: 120, warnings: [],
    });
    await act(async () => {
      host.emit(EVENT, { index: 0, input: "/p/a.jpg", status: "done", stepIndex: 2, totalSteps: 2, stepId: null, stepType: null, stepPercent: null, outcome: outcome("/p/a.jpg", "/p/morvane-output/a_out.jpg"), error: null });
      runs[0]!.resolve([
        { index: 0, input: "/p/a.jpg", outcome: outcome("/p/a.jpg", "/p/morvane-output/a_out.jpg"), error: null, cancelled: false },
        { index: 1, input: "/p/b.jpg", outcome: null, error: "cannot read /p/b.jpg: gone", cancelled: false },
      ]);
      await flush();
    });
    await act(flush);
    expect(screen.getAllByText(/1440 × 1920/).length).toBeGreaterThan(0);
    expect(screen.getAllByText("cannot read /p/b.jpg: gone").length).toBeGreaterThan(0);
    expect(host.listenerCount(EVENT)).toBe(0);
    const { toast } = (await import("@/components/toast")) as unknown as { toast: { error: ReturnType<typeof vi.fn> } };
    expect(toast.error).toHaveBeenCalledWith("Completed 1 images (1 failed)");
  });

  it("asks for the missing models instead of running", async () => {
    const { runs, onRequestModels } = await render(["/p/a.jpg"]);
    await click(panel().getByRole("button", { name: /^Remove Background/ }));
    expect(panel().getByText("1 required AI model(s) not downloaded")).toBeTruthy();
    await click(panel().getByRole("button", { name: /Run pipeline \(1\)/ }));
    expect(runs).toHaveLength(0);
    expect(onRequestModels).toHaveBeenCalledWith(["remove-bg-birefnet-lite-fp16"]);
  });

  it("keeps the resize step's target ratio, filter and background as chosen", async () => {
    const { runs, onRequestModels } = await render(["/p/a.jpg"]);
    await click(panel().getByRole("button", { name: /^Resize/ }));
    await click(panel().getByRole("button", { name: "Auto crop" }));
    await click(panel().getByRole("button", { name: "Ratio" }));
    fireEvent.change(panel().getByRole("spinbutton", { name: "Ratio width" }), { target: { value: "4" } });
    fireEvent.change(panel().getByRole("spinbutton", { name: "Ratio height" }), { target: { value: "250" } });
    expect((panel().getByRole("spinbutton", { name: "Ratio height" }) as HTMLInputElement).value).toBe("99");
    fireEvent.change(panel().getByRole("spinbutton", { name: "Ratio height" }), { target: { value: "5" } });
    fireEvent.change(panel().getByRole("combobox", { name: "Filter" }), { target: { value: "mitchell" } });
    await click(panel().getByRole("button", { name: "Use #000000" }));
    // 4:5 inside 4000 × 3000 is 2400 × 3000.
    expect(panel().getAllByText("2400 × 3000").length).toBeGreaterThan(0);

    // The automatic crop finds the subject with the cut-out model, so the run asks for it first.
    await click(panel().getByRole("button", { name: /Run pipeline \(1\)/ }));
    expect(runs).toHaveLength(0);
    expect(onRequestModels).toHaveBeenCalledWith(["remove-bg-birefnet-lite-fp16"]);

    fireEvent.change(panel().getByRole("textbox", { name: "Preset name" }), { target: { value: "Crop" } });
    await click(panel().getByRole("button", { name: "Save" }));
    const [preset] = JSON.parse(window.localStorage.getItem("morvane-pipeline-presets") ?? "[]");
    expect(preset.steps[0]).toMatchObject({
      type: "resize", filter: "mitchell", background: "#000000",
      mode: { kind: "autoCrop", sizeSpec: { kind: "fixedRatio", ratioW: 4, ratioH: 5 }, marginPercent: 10 },
    });
  });

  it("offers the installed fonts to a text watermark and sends the chosen family", async () => {
    const fonts = [{ family: "Fira Sans", displayName: "Fira Sans", isUserFont: false }];
    const { host, runs } = await render(["/p/a.jpg"], vi.fn(), fonts);
    expect(host.callsOf("list_system_fonts")).toHaveLength(0);
    await click(panel().getByRole("button", { name: /^Watermark/ }));
    expect(host.callsOf("list_system_fonts")).toHaveLength(1);
    const picker = panel().getByRole("listbox", { name: "Font" });
    expect(within(picker).getByRole("option", { name: "System default" }).getAttribute("aria-selected")).toBe("true");
    await click(within(picker).getByRole("option", { name: "Fira Sans" }));
    expect(within(picker).getByRole("option", { name: "Fira Sans" }).getAttribute("aria-selected")).toBe("true");

    await click(panel().getByRole("button", { name: /Run pipeline \(1\)/ }));
    expect(runs).toHaveLength(1);
    expect(runs[0]!.request.steps[0]).toMatchObject({ type: "watermark", config: { kind: "text", fontFamily: "Fira Sans" } });
  });

  it("keeps a preset in local storage and blocks a projection over 100 MP", async () => {
    await render(["/p/a.jpg"]);
    await click(panel().getByRole("button", { name: /^AI Upscale/ }));
    const upscale = panel().getAllByRole("listitem")[0]!;
    await click(within(upscale).getByRole("button", { name: /AI Upscale/ }));
    await click(panel().getByRole("button", { name: "4×" }));
    expect(panel().getByRole("alert").textContent).toContain("Projected size (16000 × 12000) exceeds the 100 MP safety limit.");
    expect((panel().getByRole("button", { name: /Run pipeline \(1\)/ }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(panel().getByRole("textbox", { name: "Preset name" }), { target: { value: "Big" } });
    await click(panel().getByRole("button", { name: "Save" }));
    const stored = JSON.parse(window.localStorage.getItem("morvane-pipeline-presets") ?? "[]");
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ name: "Big", steps: [{ type: "upscale", scale: "4x" }] });
  });
});
