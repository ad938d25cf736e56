// The outline screen rendered against a fake host, for the screen's tests.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { flush, installFakeHost } from "../support/fake-host";
import { renderWorkspace } from "../support/render-workspace";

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

export function installOutlineHost(paths: string[]) {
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

export async function renderOutline(paths: string[]) {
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

export const panel = () => within(screen.getByRole("complementary", { name: "Parameters" }));
/** A slider's thumb, found from its row's label. */
export const sliderNamed = (label: string): HTMLElement => {
  let row: HTMLElement | null = panel().getByText(label);
  while (row && !row.querySelector('[role="slider"]')) row = row.parentElement;
  return row!.querySelector<HTMLElement>('[role="slider"]')!;
};
export const click = async (element: HTMLElement) =>
  act(async () => {
    fireEvent.click(element);
    await flush();
  });
