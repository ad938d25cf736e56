// The outline screen against a fake host: the active image is prepared once, a dashed preset asks
// for contours, the export names its outputs and follows the progress events, Copy and Ctrl+C put
// the sticker on the clipboard, and removing one image clears only that image's previews.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { toast } from "@/components/toast";
import { flush } from "../support/fake-host";
import { click, installOutlineHost, panel, renderOutline, sliderNamed } from "./outline-workspace-support";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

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
