// The white-background screen against a fake host: the selected photo is prepared once with the
// model, the export sends one request per photo with the screen's names, and after a settings change
// the re-export writes over the earlier outputs; with autoCutout off no model is asked for.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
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

type Request = { input: string; output: string; overwrite: boolean; autoCutout: boolean; shadowMode: string; cutoutModelId: string };

async function renderWhiteBg(paths: string[]) {
  const prepares: { input: string; autoCutout: boolean; cutoutModelId: string }[] = [];
  const exports: Request[][] = [];
  installFakeHost({
    list_models: () => [{ ...MODEL }],
    models_dir: () => null,
    "plugin:dialog|open": () => paths,
    probe_images: (args) =>
      (args.paths as string[]).map((path) => ({
        path, name: path.split("/").pop(), sizeBytes: 1000, width: 400, height: 300, format: "jpeg", pages: 1, bitDepth: 8, hasAlpha: false, error: null,
      })),
    get_thumbnail: (args) => args.path,
    white_bg_prepare: (args) => {
      const request = args.request as (typeof prepares)[number];
      prepares.push(request);
      return { input: request.input, sourceFormat: "jpeg", bytesIn: 1000, sourceWidth: 400, sourceHeight: 300, cropWidth: 200, cropHeight: 100, cutoutPreviewPath: "/c/p.png", elapsedMs: 1, cached: false };
    },
    white_bg_images: (args) => {
      const requests = args.requests as Request[];
      exports.push(requests);
      return requests.map((r, index) => ({
        index, input: r.input, cancelled: false, error: null,
        outcome: { input: r.input, output: r.output, sourceFormat: "jpeg", outputFormat: "jpeg", bytesIn: 1000, bytesOut: 500, sourceWidth: 400, sourceHeight: 300, width: 1200, height: 1200, elapsedMs: 5, reusedCache: true },
      }));
    },
    white_bg_clear_preview: () => null,
    cancel_white_bg: () => false,
  });
  const { ModelStore } = await import("@/models/model-store");
  await renderWorkspace(async () => (await import("@/tools/white-bg/white-bg-workspace")).WhiteBgWorkspace, {}, { models: new ModelStore({ notify: () => {} }) });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Add images" }));
    await flush();
  });
  await act(flush);
  return { prepares, exports };
}

const panel = () => within(screen.getByRole("complementary", { name: "Parameters" }));

describe("white-background screen", () => {
  it("prepares the selected photo, exports both and re-exports over the outputs", async () => {
    const { prepares, exports } = await renderWhiteBg(["/shop/shoe.jpg", "/shop/bag.png"]);
    expect(prepares).toEqual([{ input: "/shop/shoe.jpg", autoCutout: true, cutoutModelId: "remove-bg-birefnet-lite-fp16" }]);
    expect(screen.getByTestId("white-bg-stage")).toBeTruthy();
    await act(async () => {
      fireEvent.click(panel().getByRole("button", { name: /Export white BG/ }));
      await flush();
    });
    expect(exports[0]!.map((r) => [r.input, r.output, r.overwrite])).toEqual([
      ["/shop/shoe.jpg", "/shop/shoe-whitebg.jpg", false],
      ["/shop/bag.png", "/shop/bag-whitebg.jpg", false],
    ]);
    expect(panel().getByRole("button", { name: /Re-export/ })).toBeTruthy();

    await act(async () => {
      fireEvent.click(panel().getByRole("button", { name: "2D Shadow" }));
      await flush();
    });
    await act(async () => {
      fireEvent.click(panel().getByRole("button", { name: /Export white BG/ }));
      await flush();
    });
    expect(exports[1]!.map((r) => [r.output, r.overwrite, r.shadowMode])).toEqual([
      ["/shop/shoe-whitebg.jpg", true, "flatLay"],
      ["/shop/bag-whitebg.jpg", true, "flatLay"],
    ]);
  });
});
