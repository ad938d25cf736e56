// The face-mosaic screen against a fake host: detection on add, a reply of an older detection run
// dropped, a cancelled detection leaving the image waiting, and an export sent before detection
// finished carrying no regions so that the back end detects by itself.
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

if (!globalThis.CSS?.escape) {
  (globalThis as unknown as { CSS: Partial<typeof CSS> }).CSS = { ...globalThis.CSS, escape: (text: string) => text.replace(/[^\w-]/g, "\\$&") };
}

const RealImage = window.Image;
class DecodedImage {
  naturalWidth = 0;
  naturalHeight = 0;
  complete = false;
  onload: (() => void) | null = null;
  set src(_: string) {
    setTimeout(() => {
      this.naturalWidth = 800;
      this.naturalHeight = 600;
      this.complete = true;
      this.onload?.();
    }, 0);
  }
}

beforeEach(() => {
  window.Image = DecodedImage as unknown as typeof Image;
  // jsdom draws nothing; the preview is looked at in the browser run.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  for (const fn of Object.values(toasts)) fn.mockClear();
});
afterEach(() => {
  window.Image = RealImage;
});

const face = (id: string, x: number, confidence: number) => ({ id, x, y: 100, width: 120, height: 140, confidence, rollDeg: 0, landmarks: [] });
const detectionOf = (path: string, faces: ReturnType<typeof face>[]) => ({ path, width: 800, height: 600, faces, elapsedMs: 5, cached: false });

/** Detection calls stay open until the test answers them, in any order. */
function heldDetections() {
  const open: { args: Record<string, unknown>; resolve: (reply: unknown) => void }[] = [];
  const handler: CommandHandler = (args) => new Promise((resolve) => open.push({ args, resolve }));
  return { open, handler };
}

function handlers(extra: Record<string, CommandHandler>): Record<string, CommandHandler> {
  return {
    probe_images: (args) =>
      (args.paths as string[]).map((path) => ({
        path, name: path.split("/").pop(), sizeBytes: 1000, width: 800, height: 600, format: path.endsWith(".png") ? "png" : "jpeg",
        pages: 1, bitDepth: 8, hasAlpha: false, error: null,
      })),
    cancel_face_detect: () => true,
    ...extra,
  };
}

async function renderFaceMosaic(extra: Record<string, CommandHandler>): Promise<FakeHost> {
  const host = installFakeHost(handlers(extra));
  await renderWorkspace(async () => (await import("@/tools/face-mosaic/face-mosaic-workspace")).FaceMosaicWorkspace);
  return host;
}

const regionCount = () => document.querySelectorAll('[data-slot="face-region"]').length;
const answer = async (call: { resolve: (reply: unknown) => void } | undefined, reply: unknown) => {
  await act(async () => {
    call!.resolve(reply);
    await flush();
  });
};

describe("FaceMosaicWorkspace", () => {
  it("detects on add, and drops the reply of a run that a high-recall change replaced", async () => {
    const detect = heldDetections();
    const host = await renderFaceMosaic({ face_detect_batch: detect.handler });
    await dropFiles(host, ["/p/a.jpg"]);
    expect(host.callsOf("face_detect_batch")).toEqual([{ paths: ["/p/a.jpg"], highRecall: false }]);
    expect(screen.getByText("Detecting faces…")).toBeTruthy();

    await clickAndSettle(screen.getByRole("switch", { name: "Group photo high recall" }));
    expect(host.callsOf("face_detect_batch")[1]).toEqual({ paths: ["/p/a.jpg"], highRecall: true });

    await answer(detect.open[1], [{ index: 0, path: "/p/a.jpg", detection: detectionOf("/p/a.jpg", [face("f0", 10, 0.9), face("f1", 300, 0.8)]), error: null, cancelled: false }]);
    expect(regionCount()).toBe(2);
    // The older run answers last, with what it found in normal mode: it changes nothing.
    await answer(detect.open[0], [{ index: 0, path: "/p/a.jpg", detection: detectionOf("/p/a.jpg", [face("f0", 10, 0.9)]), error: null, cancelled: false }]);
    expect(regionCount()).toBe(2);
    expect(screen.getByText("2 of 2 faces masked")).toBeTruthy();
  });

  it("a cancelled detection leaves the image waiting, and a failed one shows its error", async () => {
    const detect = heldDetections();
    const host = await renderFaceMosaic({ face_detect_batch: detect.handler });
    await dropFiles(host, ["/p/a.jpg", "/p/b.jpg"]);
    await answer(detect.open[0], [
      { index: 0, path: "/p/a.jpg", detection: null, error: null, cancelled: true },
      { index: 1, path: "/p/b.jpg", detection: null, error: "", cancelled: false },
    ]);
    expect(screen.getByText("Waiting for detection")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "b.jpg" }));
    await act(flush);
    expect(screen.getByText(/Detection failed/)).toBeTruthy();
  });

  it("exports an image before its detection finished with regions null, and with [] once every face is off", async () => {
    const detect = heldDetections();
    const exports: Record<string, unknown>[][] = [];
    const host = await renderFaceMosaic({
      face_detect_batch: detect.handler,
      face_mosaic_images: (args) => {
        const requests = args.requests as { input: string; output: string }[];
        exports.push(requests);
        return requests.map((r, index) => ({ index, input: r.input, outcome: null, error: "disk full", cancelled: false }));
      },
    });
    await dropFiles(host, ["/p/a.jpg"]);
    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    expect(exports[0]).toMatchObject([{ input: "/p/a.jpg", output: "/p/a-mosaic.jpg", format: "jpeg", regions: null, overwrite: false }]);
    expect(toasts.error).toHaveBeenCalledWith("Exported 0 images, 1 failed");

    await answer(detect.open[0], [{ index: 0, path: "/p/a.jpg", detection: detectionOf("/p/a.jpg", [face("f0", 10, 0.9)]), error: null, cancelled: false }]);
    await clickAndSettle(screen.getByRole("button", { name: "Clear all" }));
    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    expect(exports[1]).toMatchObject([{ input: "/p/a.jpg", regions: [] }]);
  });
  it("tells an image exported without a face apart: its own warning, and not counted as masked", async () => {
    const host = await renderFaceMosaic({
      face_detect_batch: (args) =>
        (args.paths as string[]).map((path, index) => ({
          index, path, detection: detectionOf(path, path.endsWith("a.jpg") ? [face("f0", 10, 0.9)] : []), error: null, cancelled: false,
        })),
      face_mosaic_images: (args) =>
        (args.requests as { input: string; output: string; regions: unknown[] }[]).map((r, index) => ({
          index, input: r.input, error: null, cancelled: false,
          outcome: {
            input: r.input, output: r.output, sourceFormat: "jpeg", format: "jpeg", bytesIn: 1000, bytesOut: 900, width: 800, height: 600,
            regionCount: r.regions.length, elapsedMs: 12, warnings: r.regions.length === 0 ? ["noRegionsApplied"] : [],
          },
        })),
    });
    await dropFiles(host, ["/p/a.jpg", "/p/b.jpg"]);
    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    expect(toasts.success).not.toHaveBeenCalledWith(expect.stringMatching(/^Exported/));
    expect(toasts.warning).toHaveBeenCalledWith("Exported 1 masked images; 1 without a face to mask copied unchanged");
    // The masked image shows its export; the other one says nothing was masked, on its thumbnail too.
    expect(screen.getByText(/1 of 1 faces masked · Exported/)).toBeTruthy();
    expect(document.querySelectorAll('[data-slot="status-mark"][data-warning]')).toHaveLength(1);
    expect(screen.getByRole("button", { name: "b.jpg" }).getAttribute("title")).toBe("b.jpg · No face masked: unchanged copy");
    fireEvent.click(screen.getByRole("button", { name: "b.jpg" }));
    await act(flush);
    expect(document.querySelector('[data-slot="unmasked-warning"]')?.textContent).toMatch(/^No face masked: unchanged copy · /);
  });
});
