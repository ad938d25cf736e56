// The Image to SVG screen against a fake host: a dropped image is probed and previewed after the
// wait, Export names the file and overwrites it on a repeat, Copy and Ctrl+C send the current
// request, and closing forgets the preview.
import { act, fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  for (const fn of Object.values(toasts)) fn.mockClear();
  window.localStorage.clear();
});

const wait = (ms: number) => act(() => new Promise<void>((resolve) => setTimeout(resolve, ms)));

function handlers(extra: Record<string, CommandHandler> = {}): Record<string, CommandHandler> {
  let previews = 0;
  return {
    probe_images: (args) =>
      (args.paths as string[]).map((path) => ({
        path, name: path.split("/").pop(), sizeBytes: 2048, width: 500, height: 400,
        format: path.endsWith(".png") ? "png" : null, pages: 1, bitDepth: 8, hasAlpha: false, error: path.endsWith(".png") ? null : "cannot decode",
      })),
    vectorize_preview: () => ({
      previewPath: `/cache/vectorize-preview/preview-${previews++}.svg`, sourceFormat: "png", width: 500, height: 400, tracedWidth: 500,
      tracedHeight: 400, bytesIn: 2048, bytesOut: 1024, pathCount: 12, colorCount: 5, elapsedMs: 30,
    }),
    vectorize_export: (args) => ({ ...(args.request as object), bytesOut: 1024 }),
    vectorize_copy_svg: () => 1024,
    vectorize_clear_preview: () => null,
    ...extra,
  };
}

async function renderVectorize(extra: Record<string, CommandHandler> = {}): Promise<FakeHost> {
  const host = installFakeHost(handlers(extra));
  await renderWorkspace(async () => (await import("@/tools/vectorize/vectorize-workspace")).VectorizeWorkspace);
  return host;
}

describe("VectorizeWorkspace", () => {
  it("previews a dropped image, exports it twice to one file and copies it", async () => {
    const host = await renderVectorize();
    await dropFiles(host, ["/p/logo.png"]);
    expect(host.callsOf("vectorize_preview")).toHaveLength(0);
    await wait(260);
    expect(host.callsOf("vectorize_preview")).toEqual([{ request: { input: "/p/logo.png", options: expect.objectContaining({ layerDifference: 24, maxDimension: 1600 }) } }]);
    expect(screen.getByText("12 paths")).toBeTruthy();
    expect(screen.getByText("5 colors")).toBeTruthy();
    expect(screen.getByText("Traced at 500 × 400")).toBeTruthy();
    expect(document.querySelector('[data-slot="compare-result"]')?.getAttribute("src")).toMatch(/preview-0\.svg\?v=1$/);

    await clickAndSettle(screen.getByRole("button", { name: /Poster/ }));
    await wait(260);
    expect(screen.getByRole("button", { name: /Poster/ }).getAttribute("aria-pressed")).toBe("true");
    await clickAndSettle(screen.getByRole("button", { name: "2048" }));
    expect(screen.getByRole("button", { name: /Poster/ }).getAttribute("aria-pressed")).toBe("true");
    await wait(260);

    await clickAndSettle(screen.getByRole("button", { name: /Export SVG/ }));
    await clickAndSettle(screen.getByRole("button", { name: /Export SVG/ }));
    const [first, second] = host.callsOf("vectorize_export");
    expect(first!.request).toMatchObject({ input: "/p/logo.png", output: "/p/logo.svg", overwrite: false, options: expect.objectContaining({ maxDimension: 2048, layerDifference: 48 }) });
    expect(second!.request).toMatchObject({ output: "/p/logo.svg", overwrite: true });
    expect(toasts.success).toHaveBeenCalledWith("SVG exported", { description: "logo.svg · 1.0 KB" });

    await clickAndSettle(screen.getByRole("button", { name: /Copy SVG code/ }));
    expect(host.callsOf("vectorize_copy_svg").at(-1)).toEqual({ request: { input: "/p/logo.png", options: expect.objectContaining({ maxDimension: 2048 }) } });
    expect(toasts.success).toHaveBeenLastCalledWith("SVG code copied to clipboard");
    expect(screen.getByRole("button", { name: /Copied/ })).toBeTruthy();

    await act(async () => {
      fireEvent.keyDown(window, { key: "c", ctrlKey: true });
    });
    expect(host.callsOf("vectorize_copy_svg")).toHaveLength(2);

    await clickAndSettle(screen.getByRole("button", { name: "Close image" }));
    expect(host.callsOf("vectorize_clear_preview")).toHaveLength(1);
    expect(screen.getByText("Drop an image to trace it into SVG")).toBeTruthy();
  });

  it("tells an unreadable image and a failed preview, keeping the picture", async () => {
    let fail = false;
    const host = await renderVectorize({
      vectorize_preview: () => {
        if (fail) return Promise.reject("vectorization failed: too many colours");
        return { previewPath: "/cache/p-0.svg", tracedWidth: 5, tracedHeight: 4, bytesOut: 10, pathCount: 1, colorCount: 1, elapsedMs: 1 };
      },
    });
    await dropFiles(host, ["/p/scan.png"]);
    await wait(260);
    fail = true;
    await clickAndSettle(screen.getByRole("button", { name: /Illustration/ }));
    await wait(260);
    expect(screen.getByRole("alert").textContent).toBe("vectorization failed: too many colours");
    expect(document.querySelector('[data-slot="compare-result"]')?.getAttribute("src")).toMatch(/p-0\.svg\?v=1$/);

    await dropFiles(host, ["/p/broken.png.heic"]);
    expect(toasts.error).toHaveBeenCalledWith("Couldn't open the image", { description: "broken.png.heic — cannot decode" });
    expect(document.querySelector('[data-slot="compare-result"]')).toBeTruthy();
  });
});
