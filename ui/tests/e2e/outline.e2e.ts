// The subject outline screen in Chromium against the fake host: two images added through the open
// dialog, the active one prepared (the committed logo previews stand in for the back end's files),
// the live sticker drawn and redrawn by the presets (the dashed one asking for its contours), an
// export followed through its progress events, Copy, and one image removed with only its path
// sent to `outline_clear_preview`. Screenshots land in tests/e2e/screenshots/.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync, gunzipSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { emitHostEvent, lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { defaultOutlineConfig } from "../../src/tools/outline/render/config";
import { outlineCanvasRect } from "../../src/tools/outline/render/geometry";
import { ASSET_ORIGIN, fixtureFiles, openApp, serveLocalFiles, shot, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["chelsea.png", "logo-cutout.png"]);
const OUTLINE_FIXTURES = join(process.cwd(), "tests", "fixtures", "outline");
const manifest = JSON.parse(readFileSync(join(OUTLINE_FIXTURES, "cases.json"), "utf8"));

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A committed RGBA preview as a PNG file, the form the back end writes. */
function previewPng(name: string): Buffer {
  const rgba = gunzipSync(readFileSync(join(OUTLINE_FIXTURES, name)));
  const { previewWidth: width, previewHeight: height } = manifest;
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) rgba.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

const FG_PATH = "/cache/outline-preview/logo-fg.png";
const SDF_PATH = "/cache/outline-preview/logo-sdf.png";

/** Runs in the page after the frame's fake host: answers the outline screen's commands. */
function installOutlineHost(options: { files: FileFacts[]; prepared: Record<string, unknown>; loops: number[][][] }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  const segmentation = {
    id: "remove-bg-birefnet-lite-fp16", toolId: "remove-bg", bundleId: null, bundleName: null, name: "BiRefNet_lite",
    fileName: "birefnet-lite-fp16-opset19.onnx", url: "", sizeBytes: 92539636, sha256: null, required: true, license: "MIT", author: null,
    installed: true, installedBytes: 92539636, localPath: "/models/b.onnx", downloading: false,
  };
  Object.assign(host.replies, {
    list_models: () => [segmentation],
    "plugin:dialog|open": () => options.files.map((f) => f.path),
    probe_images: (args: any) =>
      args.paths.map((path: string) => {
        const f = byPath.get(path)!;
        return { path, name: f.name, sizeBytes: f.sizeBytes, width: f.width, height: f.height, format: f.format, pages: 1, bitDepth: 8, hasAlpha: f.name.includes("cutout"), error: null };
      }),
    get_thumbnail: (args: any) => args.path,
    outline_prepare: (args: any) => ({ ...options.prepared, input: args.request.input, cached: false }),
    outline_contour_paths: () => ({ loops: options.loops }),
    outline_images: (args: any) => host.hold(args.requests),
    outline_copy: () => null,
    outline_clear_preview: () => null,
    cancel_outline: () => true,
  });
}

const session = useBrowserSession();

function preparedReply() {
  const source = manifest.workWidth - 2 * manifest.padPx;
  return {
    sourceFormat: "png", bytesIn: 1000, sourceWidth: source, sourceHeight: source, hasSourceAlpha: true, refDim: manifest.refDim,
    bbox: manifest.bbox, padPx: manifest.padPx, workWidth: manifest.workWidth, workHeight: manifest.workHeight, previewWidth: manifest.previewWidth,
    previewHeight: manifest.previewHeight, maxDistancePx: manifest.maxDistancePx, fgPreviewPath: FG_PATH, sdfPreviewPath: SDF_PATH, elapsedMs: 40,
  };
}

/** A square loop around the logo, 0.036 × refDim outside its box, as fractions of the work canvas. */
function squareLoop(): number[][][] {
  const { bbox, padPx, workWidth, refDim } = manifest;
  const out = 0.034 * refDim;
  const lo = (padPx + bbox.x - out) / workWidth, hi = (padPx + bbox.x + bbox.width + out) / workWidth;
  return [[[lo, lo], [hi, lo], [hi, hi], [lo, hi]]];
}

describe("the subject outline screen", () => {
  it("prepares, redraws presets live, exports, copies and removes one image", async () => {
    const fg = previewPng(manifest.fgPreview);
    const sdf = previewPng(manifest.sdfPreview);
    const { context, page, errors } = await openApp(session, {
      assetOrigin: ASSET_ORIGIN,
      setup: async (p, c) => {
        await serveLocalFiles(c, FILES.map((f) => f.path), ["-outline"]);
        await c.route((url) => url.origin === ASSET_ORIGIN && decodeURIComponent(url.pathname).slice(1) === FG_PATH, (route) => route.fulfill({ body: fg, contentType: "image/png", headers: { "access-control-allow-origin": "*" } }));
        await c.route((url) => url.origin === ASSET_ORIGIN && decodeURIComponent(url.pathname).slice(1) === SDF_PATH, (route) => route.fulfill({ body: sdf, contentType: "image/png", headers: { "access-control-allow-origin": "*" } }));
        await p.addInitScript(installOutlineHost, { files: FILES, prepared: preparedReply(), loops: squareLoop() });
      },
    });
    // Not pinned to the rail: opened from its Home card.
    await page.locator('[data-slot="tool-card"][data-tool="outline"]').click();
    const region = page.getByRole("region", { name: "Subject Outline" });
    await region.getByText("Drop images to add sticker outlines").waitFor();
    await shot(page, "outline-empty", 250);

    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 2 images").waitFor();
    const panel = region.getByRole("complementary", { name: "Parameters" });
    const stage = region.getByTestId("outline-stage-canvas");
    await expect.poll(() => stage.getAttribute("data-frame").then(Number)).toBeGreaterThan(0);
    const prepares = (await recordedCalls(page)).filter((c) => c.cmd === "outline_prepare");
    expect(prepares.map((c) => c.args.request)).toEqual([
      { input: FILES[0]!.path, autoCutout: true, denoise: true, smoothness: 0.35, modelId: "remove-bg-birefnet-lite-fp16" },
    ]);
    const rect = outlineCanvasRect(preparedReply(), defaultOutlineConfig());
    expect(await region.getByTestId("outline-chip").textContent()).toBe(`${rect.width} × ${rect.height}·AI cutout`);
    await shot(page, "outline-classic", 400);

    // Presets redraw without preparing again; the dashed one asks for its contours.
    const framesBefore = Number(await stage.getAttribute("data-frame"));
    await panel.getByRole("button", { name: "Craft Dashed" }).click();
    expect(await panel.getByRole("button", { name: "Craft Dashed" }).getAttribute("aria-pressed")).toBe("true");
    await expect.poll(async () => (await recordedCalls(page)).filter((c) => c.cmd === "outline_contour_paths").length).toBe(1);
    await expect.poll(() => stage.getAttribute("data-frame").then(Number)).toBeGreaterThan(framesBefore);
    await shot(page, "outline-dashed", 400);
    await panel.getByRole("button", { name: "Neon Glow" }).click();
    await shot(page, "outline-glow", 400);
    await panel.getByRole("button", { name: "Pop Offset" }).click();
    expect((await recordedCalls(page)).filter((c) => c.cmd === "outline_prepare")).toHaveLength(1);

    // The export: one call with both images, followed by its events.
    await panel.getByRole("button", { name: /Export 2 images/ }).click();
    await expect.poll(() => lastHeldCall(page)).not.toBeNull();
    const requests = (await lastHeldCall(page))!.requests as { input: string; output: string; overwrite: boolean; format: string; config: { style: string; offset: { enabled: boolean } } }[];
    expect(requests.map((r) => [r.output.split("/").pop(), r.overwrite, r.format, r.config.offset.enabled])).toEqual([
      ["chelsea-outline.png", false, "png", true],
      ["logo-cutout-outline.png", false, "png", true],
    ]);
    const outcome = (r: (typeof requests)[number]) => ({
      input: r.input, output: r.output, sourceFormat: "png", outputFormat: "png", bytesIn: 1000, bytesOut: 2000, sourceWidth: 500, sourceHeight: 500,
      width: 560, height: 560, elapsedMs: 120, reusedCache: true,
    });
    await emitHostEvent(page, "morvane://outline-progress", { index: 0, input: requests[0]!.input, phase: "running", outcome: null, error: null });
    await region.getByText("Exporting chelsea.png…").waitFor();
    await emitHostEvent(page, "morvane://outline-progress", { index: 0, input: requests[0]!.input, phase: "done", outcome: outcome(requests[0]!), error: null });
    await emitHostEvent(page, "morvane://outline-progress", { index: 1, input: requests[1]!.input, phase: "error", outcome: null, error: "disk full" });
    await resolveHeldCall(page, [
      { index: 0, input: requests[0]!.input, outcome: outcome(requests[0]!), error: null, cancelled: false },
      { index: 1, input: requests[1]!.input, outcome: null, error: "disk full", cancelled: false },
    ]);
    await page.getByText("Exported 1, 1 failed").waitFor();

    await panel.getByRole("button", { name: /^Copy/ }).click();
    await page.getByText("Copied outlined PNG to clipboard").waitFor();
    expect((await recordedCalls(page)).filter((c) => c.cmd === "outline_copy").map((c) => (c.args.request as { input: string }).input)).toEqual([FILES[0]!.path]);

    await region.getByRole("button", { name: "Thumbnails", exact: true }).click();
    await shot(page, "outline-grid", 600);
    await region.getByRole("button", { name: `Remove ${FILES[1]!.name} from list (keeps the file)` }).click();
    // Only that image's previews go (the development build's double mount cleared none yet).
    await expect.poll(async () => (await recordedCalls(page)).filter((c) => c.cmd === "outline_clear_preview").map((c) => c.args).at(-1)).toEqual({ paths: [FILES[1]!.path] });
    await region.getByRole("button", { name: "Studio canvas", exact: true }).click();
    expect(errors).toEqual([]);
    await context.close();
  });
});
