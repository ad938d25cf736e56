// Every batch screen against a fake host: when two items of one run wrote the same file, the earlier
// item's card says a later item replaced its output and the later one's says it replaced an earlier
// item's, from each tool's own form of the warnings (coded records, compression's plain texts, face
// mosaic's bare codes); and compression names GIF frames whose colours were reduced to 256.
import { act, fireEvent, screen } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceProps } from "@/app/workspaces";
import { flush, installFakeHost } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const REPLACED = "Replaced by a later item of this batch writing the same file";
const REPLACING = "Replaced the file an earlier item of this batch wrote";
const COLOURS = "Some frames had more than 256 colors and were reduced to 256";

const detailOf = (later: boolean) => `replaced ${later ? "by the output of item 1 (/p/b.png)" : "the output of item 0 (/p/a.png)"} of this batch`;
const coded = (index: number) => [{ code: index === 0 ? "outputReplaced" : "replacedEarlierOutput", detail: detailOf(index === 0) }];

interface Tool {
  name: string;
  load: () => Promise<ComponentType<WorkspaceProps>>;
  command: string;
  run: RegExp;
  warnings: (index: number) => unknown[];
  models?: boolean;
  /** Steps before a run: what makes the items runnable. */
  prepare?: () => void;
  expected?: [string, string];
}

const TOOLS: Tool[] = [
  { name: "convert", load: async () => (await import("@/tools/convert/convert-workspace")).ConvertWorkspace, command: "convert_images", run: /^Convert images/, warnings: coded },
  { name: "watermark", load: async () => (await import("@/tools/watermark/watermark-workspace")).WatermarkWorkspace, command: "watermark_images", run: /^Watermark|^Apply/, warnings: coded },
  { name: "rotate", load: async () => (await import("@/tools/rotate/rotate-workspace")).RotateWorkspace, command: "rotate_images", run: /^Save 2 images/, warnings: coded,
    prepare: () => {
      fireEvent.click(screen.getByRole("button", { name: "Rotate a.png right" }));
      fireEvent.click(screen.getByRole("button", { name: "Rotate b.png right" }));
    } },
  { name: "crop & resize", load: async () => (await import("@/tools/crop-resize/crop-resize-workspace")).CropResizeWorkspace, command: "resize_images", run: /^Resize images/, warnings: coded, models: true },
  { name: "upscale", load: async () => (await import("@/tools/upscale/upscale-workspace")).UpscaleWorkspace, command: "upscale_images", run: /^Upscale images/, warnings: coded, models: true },
  { name: "remove background", load: async () => (await import("@/tools/remove-bg/remove-bg-workspace")).RemoveBgWorkspace, command: "remove_bg_images", run: /^Remove background/, warnings: coded, models: true },
  { name: "compress (plain texts)", load: async () => (await import("@/tools/compress/compress-workspace")).CompressWorkspace, command: "compress_images", run: /^Compress images/,
    warnings: (index) => [`output ${detailOf(index === 0)}`] },
  { name: "compress (GIF colours)", load: async () => (await import("@/tools/compress/compress-workspace")).CompressWorkspace, command: "compress_images", run: /^Compress images/,
    warnings: (index) => (index === 0 ? ["some frames showed more than 256 colours once composed; their colours were reduced to 256", "output was not smaller; original GIF preserved"] : [`output ${detailOf(false)}`]),
    expected: [COLOURS, REPLACING] },
];

// The compress screen reads a file's pixel size by decoding it.
const RealImage = window.Image;
class DecodingImage {
  naturalWidth = 0;
  naturalHeight = 0;
  decoding = "auto";
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_: string) {
    setTimeout(() => {
      this.naturalWidth = 40;
      this.naturalHeight = 30;
      this.onload?.();
    }, 0);
  }
}
beforeEach(() => {
  window.Image = DecodingImage as unknown as typeof Image;
});
afterEach(() => {
  window.Image = RealImage;
});

const MODELS = [
  { id: "upscale-nomos-webphoto-realplksr-fp16", toolId: "upscale", name: "Upscaler", required: true, installed: true },
  { id: "remove-bg-birefnet-lite-fp16", toolId: "remove-bg", name: "BiRefNet_lite", required: true, installed: true },
];

const cardOf = (name: string) => {
  const title = screen.getAllByText(name).find((el) => el.closest("[data-status]"));
  return title!.closest("[data-status]") as HTMLElement;
};

describe("replaced outputs on the batch screens", () => {
  it.each(TOOLS)("$name shows each item's warning on its card", async (tool) => {
    const host = installFakeHost({
      list_models: () => MODELS,
      models_dir: () => null,
      probe_images: (args) =>
        (args.paths as string[]).map((path) => ({
          path, name: path.split("/").pop(), sizeBytes: 1000, width: 40, height: 30, format: "png", pages: 1, bitDepth: 8, hasAlpha: false, error: null,
        })),
      file_meta: (args) => ({ name: String(args.path).split("/").pop(), sizeBytes: 1000, modifiedMs: null }),
      get_thumbnail: (args) => args.path,
      list_system_fonts: () => [],
      [tool.command]: (args) =>
        (args.requests as { input: string; output?: string }[]).map((request, index) => ({
          index, input: request.input, error: null, cancelled: false,
          outcome: {
            input: request.input, output: "/p/out.png", sourceFormat: "png", format: "png", outputFormat: "png", bytesIn: 1000, bytesOut: 700,
            width: 40, height: 30, elapsedMs: 5, warnings: tool.warnings(index),
          },
        })),
    });
    await renderWorkspace(tool.load, {}, { models: tool.models ?? false });
    await dropFiles(host, ["/p/a.png", "/p/b.png"]);
    const grid = screen.queryByRole("button", { name: "Thumbnails" });
    await act(async () => {
      if (grid) fireEvent.click(grid);
      tool.prepare?.();
      await flush();
    });
    await clickAndSettle(screen.getByRole("button", { name: tool.run }));
    await act(flush);
    expect(host.callsOf(tool.command)).toHaveLength(1);

    const [first, second] = tool.expected ?? [REPLACED, REPLACING];
    expect(cardOf("a.png").getAttribute("data-status")).toBe("done");
    expect(cardOf("a.png").textContent).toContain(first);
    expect(cardOf("a.png").textContent).not.toContain(second);
    expect(cardOf("b.png").textContent).toContain(second);
    expect(cardOf("b.png").textContent).not.toContain(first);
  });
});
