// The outline screen against a fake host: the active image is prepared once, a dashed preset asks
// for contours, the export names its outputs and follows the progress events, Copy and Ctrl+C put
// the sticker on the clipboard, and removing one image clears only that image's previews.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { toast } from "@/components/toast";
import { flush, installFakeHost } from "../support/fake-host";
import { renderWorkspace } from "../support/render-workspace";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const MODEL = {
  id: "remove-bg-birefnet-lite-fp16", toolId: "remove-bg", bundleId: null, bundleName: null, name: "BiRefNet_lite",
  fileName: "x.onnx", url: "", sizeBytes: 1, sha256: null, required: true, license: null, author: null, installed: true,
  installedBytes: 1, localPath: "/m/x.onnx", downloading: false,
};

const prepared = (input: string) => ({
  input, sourceFormat: "png", bytesIn: 10, sourceWidth: 400, sourceHeight: 300, hasSourceAlpha: input.endsWith(".png"), refDim: 400,
  bbox: { x: 0, y: 0, width: 400, height: 300 }, padPx: 112, workWidth: 624, workHeight: 524, previewWidth: 624, previewHeight: 524,
  maxDistancePx: 112, fgPreviewPath: "/cache/a-fg.png", sdfPreviewPath: "/cache/a-sdf.png", elapsedMs: 3, cached: false,
});

function installOutlineHost(paths: string[]) {
  localStorage.clear();
  return installFakeHost({
    list_models: () => [{ ...MODEL }],
    models_dir: () => null,
    "plugin:dialog|open": () => paths,
    probe_images: (args) =>
      (args.paths as string[]).map((path) => ({
        path, name: path.split("/").pop(), sizeBytes: 1000, width: 400, height: 300, format: path.endsWith(".png") ? "png" : "jpeg", pages: 1,
        bitDepth: 8, hasAlpha: path.endsWith(".png"), error: null,
      })),
    get_thumbnail: (args) => args.path,
    outline_prepare: (args) => prepared((args.request as { input: string }).input),
    outline_contour_paths: () => ({ loops: [[[0.2, 0.2], [0.8, 0.2], [0.8, 0.8], [0.2, 0.8]]] }),
    outline_images: (args) => {
      const requests = args.requests as { input: string; output: string }[];
      return requests.map((r, index) => ({
        index, input: r.input, cancelled: false, error: null,
        outcome: { input: r.input, output: r.output, sourceFormat: "jpeg", outputFormat: "png", bytesIn: 10, bytesOut: 20, sourceWidth: 400, sourceHeight: 300, width: 460, height: 360, elapsedMs: 5, reusedCache: true },
      }));
    },
    outline_copy: () => null,
    outline_clear_preview: () => null,
    cancel_outline: () => false,
  });
}

async function renderOutline(paths: string[]) {
  const host = installOutlineHost(paths);
  const { ModelStore } = await import("@/models/model-store");
  await renderWorkspace(async () => (await import("@/tools/outline/outline-workspace")).OutlineWorkspace, {}, { models: new ModelStore({ notify: () => {} }) });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Add images" }));
    await flush();
  });
  await act(flush);
  return host;
}

const panel = () => within(screen.getByRole("complementary", { name: "Parameters" }));
/** A slider's thumb, found from its row's label. */
const sliderNamed = (label: string): HTMLElement => {
  let row: HTMLElement | null = panel().getByText(label);
  while (row && !row.querySelector('[role="slider"]')) row = row.parentElement;
  return row!.querySelector<HTMLElement>('[role="slider"]')!;
};
const click = async (element: HTMLElement) =>
  act(async () => {
    fireEvent.click(element);
    await flush();
  });

describe("outline screen", () => {
  it("prepares the active image, asks for dashed contours, exports, copies and clears one image's previews", async () => {
    const host = await renderOutline(["/pics/cat.jpg", "/pics/logo.png"]);
    expect(host.callsOf("outline_prepare")).toEqual([
      { request: { input: "/pics/cat.jpg", autoCutout: true, denoise: true, smoothness: 0.35, modelId: "remove-bg-birefnet-lite-fp16" } },
    ]);
    expect(screen.getByTestId("outline-chip").textContent).toContain("AI cutout");
    expect(panel().getByRole("button", { name: "Classic Sticker" }).getAttribute("aria-pressed")).toBe("true");

    // No contours for the solid style.
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    expect(host.callsOf("outline_contour_paths")).toHaveLength(0);
    await click(panel().getByRole("button", { name: "Craft Dashed" }));
    expect(panel().getByRole("button", { name: "Craft Dashed" }).getAttribute("aria-pressed")).toBe("true");
    expect(panel().getByRole("button", { name: "Classic Sticker" }).getAttribute("aria-pressed")).toBe("false");
    expect(panel().getByText("Dash weight")).toBeTruthy();
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    const contour = host.callsOf("outline_contour_paths");
    expect(contour).toHaveLength(1);
    expect(contour[0]!.request).toMatchObject({ input: "/pics/cat.jpg", autoCutout: true, denoise: true, smoothness: 0.35 });
    expect((contour[0]!.request as { contourOffsetRatio: number }).contourOffsetRatio).toBeCloseTo(0.036, 6);
    // A style change prepares nothing again.
    expect(host.callsOf("outline_prepare")).toHaveLength(1);

    await click(panel().getByRole("button", { name: /Export 2 images/ }));
    const requests = host.callsOf("outline_images")[0]!.requests as { output: string; overwrite: boolean; format: string; config: { style: string } }[];
    expect(requests.map((r) => [r.output, r.overwrite, r.format, r.config.style])).toEqual([
      ["/pics/cat-outline.png", false, "png", "dashed"],
      ["/pics/logo-outline.png", false, "png", "dashed"],
    ]);
    expect(toast.success).toHaveBeenCalledWith("Exported 2 outlined image(s)");

    await click(panel().getByRole("button", { name: /^Copy/ }));
    expect(host.callsOf("outline_copy")).toHaveLength(1);
    expect(host.callsOf("outline_copy")[0]!.request).toMatchObject({ input: "/pics/cat.jpg", modelId: "remove-bg-birefnet-lite-fp16", config: { style: "dashed" } });
    await act(async () => {
      fireEvent.keyDown(window, { key: "c", ctrlKey: true });
      await flush();
    });
    expect(host.callsOf("outline_copy")).toHaveLength(2);
    expect(toast.success).toHaveBeenCalledWith("Copied outlined PNG to clipboard");

    // A changed setting re-exports over the earlier files.
    await click(panel().getByRole("button", { name: "Bold White" }));
    await click(panel().getByRole("button", { name: /Export 2 images/ }));
    const again = host.callsOf("outline_images")[1]!.requests as { output: string; overwrite: boolean }[];
    expect(again.map((r) => [r.output, r.overwrite])).toEqual([
      ["/pics/cat-outline.png", true],
      ["/pics/logo-outline.png", true],
    ]);

    // The thumbnail layout has each image's remove button.
    await click(within(screen.getByRole("group", { name: "Layout" })).getByRole("button", { name: "Thumbnails" }));
    expect(localStorage.getItem("morvane-outline-layout")).toBe("grid");
    await click(screen.getAllByRole("button", { name: /Remove logo\.png/ })[0]!);
    expect(host.callsOf("outline_clear_preview")).toEqual([{ paths: ["/pics/logo.png"] }]);
  });

  it("keeps every change made through the inspector's sections, whichever section made the one before", async () => {
    const host = await renderOutline(["/pics/cat.jpg"]);
    await click(panel().getByRole("button", { name: "Craft Dashed" }));
    await act(async () => {
      fireEvent.keyDown(sliderNamed("Dash weight"), { key: "ArrowRight" });
      await flush();
    });
    const stepped = Number(sliderNamed("Dash weight").getAttribute("aria-valuenow"));
    const shadow = panel().getByRole("switch", { name: "Sticker drop shadow" });
    const shadowWas = shadow.getAttribute("aria-checked") === "true";
    await click(shadow);
    await click(panel().getByRole("button", { name: "Solid color" }));
    await click(panel().getByRole("button", { name: "JPEG" }));
    await act(async () => {
      fireEvent.keyDown(sliderNamed("Dash weight"), { key: "ArrowRight" });
      await flush();
    });
    await click(panel().getByRole("button", { name: /^Export/ }));
    const [request] = host.callsOf("outline_images")[0]!.requests as { format: string; config: { style: string; dashStrokeRatio: number; backgroundMode: string; shadow: { enabled: boolean } } }[];
    expect(request!.format).toBe("jpeg");
    expect(request!.config).toMatchObject({ style: "dashed", backgroundMode: "solid", shadow: { enabled: !shadowWas } });
    // Two steps: the sections changed after the first kept it.
    expect(request!.config.dashStrokeRatio).toBeGreaterThan(stepped);
    expect(Number(sliderNamed("Dash weight").getAttribute("aria-valuenow"))).toBe(request!.config.dashStrokeRatio);
  });

  it("locks the format to PNG on a transparent background and offers source alpha for a transparent image", async () => {
    await renderOutline(["/pics/logo.png"]);
    expect(panel().getByText("Transparent exports use lossless PNG")).toBeTruthy();
    expect(panel().queryByText("Quality")).toBeNull();
    await click(panel().getByRole("button", { name: "Use source alpha" }));
    expect(panel().getByText("Not needed")).toBeTruthy();
    expect(screen.getByTestId("outline-chip").textContent).toContain("Source alpha");
    await click(panel().getByRole("button", { name: "Solid color" }));
    await click(panel().getByRole("button", { name: "JPEG" }));
    expect(panel().getByText("Quality")).toBeTruthy();
    expect(panel().queryByText("Transparent exports use lossless PNG")).toBeNull();
  });

  it("drops every preview when the screen is left and prepares the image again on return", async () => {
    const host = installOutlineHost(["/pics/cat.jpg"]);
    // Mounted with `active` toggled, as the frame hides and shows a visited screen.
    const { OutlineWorkspace } = await import("@/tools/outline/outline-workspace");
    const { I18nProvider } = await import("@/i18n/i18n-provider");
    const { TooltipProvider } = await import("@/components/tooltip");
    const { ModelProvider } = await import("@/models/model-provider");
    const { ModelStore } = await import("@/models/model-store");
    const store = new ModelStore({ notify: () => {} });
    const view = (active: boolean) => (
      <I18nProvider initialLocale="en">
        <ModelProvider store={store}>
          <TooltipProvider>
            <OutlineWorkspace active={active} />
          </TooltipProvider>
        </ModelProvider>
      </I18nProvider>
    );
    const mounted = render(view(true));
    await act(flush);
    await click(screen.getByRole("button", { name: "Add images" }));
    await act(flush);
    expect(host.callsOf("outline_prepare")).toHaveLength(1);
    const cleared = host.callsOf("outline_clear_preview").length;
    await act(async () => {
      mounted.rerender(view(false));
      await flush();
    });
    expect(host.callsOf("outline_clear_preview").slice(cleared)).toEqual([{}]);
    await act(async () => {
      mounted.rerender(view(true));
      await flush();
    });
    await act(flush);
    expect(host.callsOf("outline_prepare")).toHaveLength(2);
    mounted.unmount();
  });
});
