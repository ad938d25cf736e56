// The stitch screen against a fake host: dropped photos become slots (unreadable ones skipped with
// a notice), Export and Copy send the layout the screen shows, and their outcomes are told.
import { act, fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  for (const fn of Object.values(toasts)) fn.mockClear();
  window.localStorage.clear();
});

const sizes: Record<string, [number, number]> = { "/p/wide.jpg": [1000, 500], "/p/square.png": [500, 500] };

function handlers(extra: Record<string, CommandHandler>): Record<string, CommandHandler> {
  return {
    probe_images: (args) =>
      (args.paths as string[]).map((path) => {
        const size = sizes[path];
        return {
          path, name: path.split("/").pop(), sizeBytes: 1000, width: size?.[0] ?? 0, height: size?.[1] ?? 0,
          format: size ? (path.endsWith(".png") ? "png" : "jpeg") : null, pages: 1, bitDepth: 8, hasAlpha: false,
          error: size ? null : "cannot decode",
        };
      }),
    ...extra,
  };
}

async function renderStitch(extra: Record<string, CommandHandler>): Promise<FakeHost> {
  const host = installFakeHost(handlers(extra));
  await renderWorkspace(async () => (await import("@/tools/stitch/stitch-workspace")).StitchWorkspace);
  return host;
}

describe("StitchWorkspace", () => {
  it("lays dropped photos out, exports them and copies them", async () => {
    const host = await renderStitch({
      stitch_images: (args) => ({ ...(args.request as object), width: 500, height: 750, bytesOut: 2048 }),
      stitch_copy_clipboard: () => ({ width: 500, height: 750, slotCount: 2, elapsedMs: 3 }),
    });
    await dropFiles(host, ["/p/wide.jpg", "/p/broken.tif", "/p/square.png"]);
    expect(toasts.warning).toHaveBeenCalledWith("Skipped 1 unsupported or unreadable files");
    expect(screen.getByText("500 × 750 px")).toBeTruthy();

    await clickAndSettle(screen.getByRole("button", { name: /Export stitched image/ }));
    const [sent] = host.callsOf("stitch_images");
    expect(sent!.request).toMatchObject({
      output: "/p/stitched.png", canvasWidth: 500, canvasHeight: 750, format: "png", quality: 92, overwrite: false,
      transparentBackground: false, background: "#FFFFFF",
    });
    expect((sent!.request as { slots: unknown[] }).slots).toEqual([
      { input: "/p/wide.jpg", x: 0, y: 0, width: 500, height: 250, radius: 0, fit: "contain", panX: 0, panY: 0, zoom: 1, rotate: 0, flipH: false, flipV: false },
      { input: "/p/square.png", x: 0, y: 250, width: 500, height: 500, radius: 0, fit: "contain", panX: 0, panY: 0, zoom: 1, rotate: 0, flipH: false, flipV: false },
    ]);
    expect(toasts.success).toHaveBeenCalledWith("Stitched image exported", expect.objectContaining({ description: "500 × 750 px · 2.0 KB" }));

    await clickAndSettle(screen.getByRole("button", { name: /Copy to clipboard/ }));
    expect(host.callsOf("stitch_copy_clipboard")[0]!.request).toMatchObject({ canvasWidth: 500, canvasHeight: 750 });
    expect(toasts.success).toHaveBeenLastCalledWith("Copied stitched image to clipboard", { description: "500 × 750 px" });
  });

  it("tells a failed export, and keeps the chosen mode", async () => {
    const host = await renderStitch({ stitch_images: () => Promise.reject("output path must not overwrite a source image") });
    await dropFiles(host, ["/p/wide.jpg"]);
    await clickAndSettle(screen.getByRole("button", { name: /Export stitched image/ }));
    expect(toasts.error).toHaveBeenCalledWith("Failed to export stitched image", { description: "output path must not overwrite a source image" });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Ratio" }));
    });
    expect(window.localStorage.getItem("morvane-stitch-mode")).toBe("ratio");
    // One image, one template; the default 1:1 canvas at the automatic long edge.
    expect(screen.getByText("1080 × 1080 px")).toBeTruthy();
  });
});
