// The background-removal screen against a fake host: what a run sends, the running phase without a
// percentage, the screen's own failure text, its closing messages, and Windows wording in the menu.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type FakeHost } from "../support/fake-host";
import { renderWorkspace } from "../support/render-workspace";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const EVENT = "morvane://remove-bg-progress";

interface Run {
  requests: { input: string; output: string; overwrite: boolean; modelId: string }[];
  resolve: (reply: unknown) => void;
}

async function renderRemoveBg(paths: string[], os = "linux") {
  const runs: Run[] = [];
  const host: FakeHost = installFakeHost(
    {
      list_models: () => [{ id: "remove-bg-birefnet-lite-fp16", toolId: "remove-bg", name: "BiRefNet_lite", required: true, installed: true }],
      models_dir: () => null,
      "plugin:dialog|open": () => paths,
      probe_images: (args) =>
        (args.paths as string[]).map((path) => ({
          path, name: path.split("/").pop(), sizeBytes: 2048, width: 640, height: 480, format: path.endsWith(".png") ? "png" : "jpeg",
          pages: 1, bitDepth: 8, hasAlpha: false, error: null,
        })),
      get_thumbnail: (args) => args.path,
      reveal_in_finder: () => {
        throw "no file manager";
      },
      cancel_remove_bg: () => true,
      remove_bg_images: (args) => new Promise((resolve) => runs.push({ requests: args.requests as Run["requests"], resolve })),
    },
    os,
  );
  const { toast } = (await import("@/components/toast")) as unknown as { toast: Record<"success" | "info" | "error", ReturnType<typeof vi.fn>> };
  await renderWorkspace(async () => (await import("@/tools/remove-bg/remove-bg-workspace")).RemoveBgWorkspace, {}, { models: true });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Add images" }));
    await flush();
  });
  await act(flush);
  const panel = within(screen.getByRole("complementary", { name: "Parameters" }));
  const start = async () => {
    await act(async () => {
      fireEvent.click(panel.getByRole("button", { name: /Remove background|Remove again/ }));
      await flush();
    });
    await act(flush);
    return runs.at(-1)!;
  };
  const step = async (work: () => void) => {
    await act(async () => {
      work();
      await flush();
    });
    await act(flush);
  };
  return { host, runs, toast, panel, start, step };
}

const result = (r: Run["requests"][number]) => ({
  input: r.input, output: r.output, sourceFormat: "jpeg", bytesIn: 2048, bytesOut: 9000, width: 640, height: 480, elapsedMs: 2100, provider: "CPU", warnings: [],
});

describe("RemoveBgWorkspace", () => {
  it("sends transparent-PNG requests, shows the running item without a percentage and closes with its own texts", async () => {
    const { host, toast, panel, start, step } = await renderRemoveBg(["/p/a.jpg", "/p/b.png"]);
    expect(panel.getByRole("textbox", { name: "Add suffix" }).getAttribute("placeholder")).toBe("-nobg");
    const run = await start();
    expect(run.requests).toEqual([
      { input: "/p/a.jpg", output: "/p/a-nobg.png", overwrite: false, modelId: "remove-bg-birefnet-lite-fp16" },
      { input: "/p/b.png", output: "/p/b-nobg.png", overwrite: false, modelId: "remove-bg-birefnet-lite-fp16" },
    ]);
    expect(panel.getByText("Removing…")).toBeTruthy();
    await step(() => host.emit(EVENT, { index: 0, input: "/p/a.jpg", phase: "running", outcome: null, error: null }));
    expect(screen.getByText("Removing background…")).toBeTruthy();
    await step(() => host.emit(EVENT, { index: 0, input: "/p/a.jpg", phase: "done", outcome: result(run.requests[0]!), error: null }));
    await step(() =>
      run.resolve([
        { index: 0, input: "/p/a.jpg", outcome: result(run.requests[0]!), error: null, cancelled: false },
        { index: 1, input: "/p/b.png", outcome: null, error: null, cancelled: false },
      ]),
    );
    expect(toast.error).toHaveBeenCalledWith("1 files failed");
    await step(() => fireEvent.click(screen.getByRole("button", { name: "List" })));
    expect(screen.getAllByRole("row").slice(1).map((row) => row.dataset.status)).toEqual(["done", "error"]);
    expect(screen.getByTitle("Background removal failed")).toBeTruthy();

    // The failed item runs again alone; cancelling it before it starts says nothing was done.
    const second = await start();
    expect(second.requests.map((r) => r.input)).toEqual(["/p/b.png"]);
    await step(() => second.resolve([{ index: 0, input: "/p/b.png", outcome: null, error: null, cancelled: true }]));
    expect(toast.info).toHaveBeenCalledWith("Background removal cancelled");
  });

  it("words the item menu for the platform and reports a failed reveal", async () => {
    const { toast, step } = await renderRemoveBg(["/p/a.jpg"], "windows");
    await step(() => fireEvent.click(screen.getByRole("button", { name: "Thumbnails" })));
    await step(() => fireEvent.click(screen.getByRole("button", { name: "More actions for a.jpg" })));
    const menu = within(screen.getByRole("menu"));
    expect(menu.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Reveal original in Explorer", "Copy original image", "Remove from list"]);
    await step(() => fireEvent.click(menu.getByRole("menuitem", { name: "Reveal original in Explorer" })));
    expect(toast.error).toHaveBeenCalledWith("Failed to open the image", { description: "no file manager" });
  });
});
