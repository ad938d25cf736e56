// Every tool screen at the window's minimum size (1120 × 720), in Chromium against a fake host that
// answers all the tools' commands, with images added (and, where a run changes what the header,
// panel or footer say, after a run): no header control leaves the header or the window, and no
// header control, panel row, toolbar, footer text or rail label is cut off or drawn past its box
// (scroll width not above client width). A text with a tooltip giving it whole (a file name, a
// folder path) may shorten. Screenshots: tests/e2e/screenshots/min-size-*.png.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { GifWriter } from "omggif";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { emitHostEvent } from "./support/fake-bridge";
import { overflowsIn, type Overflow } from "./support/overflow";
import { ASSET_ORIGIN, FIXTURES, fixtureFiles, openApp, openToolCard, shot, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png", "logo.png"]);
const PHOTO_PATHS = FILES.map((f) => f.path);
let gifFolder = "";
let gifPath = "";

/** A two-frame 200 × 150 GIF. */
function smallGif(): Buffer {
  const buffer = Buffer.alloc(200 * 150 * 2 + 4096);
  const writer = new GifWriter(buffer, 200, 150, { loop: 0, palette: [0xe63946, 0x457b9d, 0xf1faee, 0x1d3557] });
  for (let frame = 0; frame < 2; frame++) {
    writer.addFrame(0, 0, 200, 150, Array.from({ length: 200 * 150 }, (_, i) => (Math.floor((i % 200) / 50) + frame) % 4), { delay: 10 });
  }
  return buffer.subarray(0, writer.end());
}

/** Runs in the page after the frame's fake host: answers every tool's commands. */
function installEveryToolHost(options: { files: FileFacts[]; gif: string; logo: string; modelsInstalled: boolean }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  const nameOf = (p: string) => p.slice(p.lastIndexOf("/") + 1);
  const dirOf = (p: string) => p.slice(0, p.lastIndexOf("/"));
  const facts = (path: string) => byPath.get(path) ?? { path, name: nameOf(path), sizeBytes: 24_000, width: 200, height: 150, format: "gif" };
  const model = (id: string, toolId: string, name: string) => ({
    id, toolId, bundleId: null, bundleName: null, name, fileName: `${id}.onnx`, url: "", sizeBytes: 16_074_287, sha256: null, required: true,
    license: null, author: null, installed: options.modelsInstalled, installedBytes: options.modelsInstalled ? 16_074_287 : null,
    localPath: options.modelsInstalled ? `/models/${id}.onnx` : null, downloading: false,
  });
  const exifReport = (path: string) => {
    const f = facts(path);
    return {
      path, format: f.format, width: f.width, height: f.height, orientation: 1, sizeBytes: f.sizeBytes, metadataBytes: 3480,
      hasIccProfile: false, iccBytes: 0, hasEmbeddedThumbnail: false, embeddedThumbnailBytes: 0, isAnimated: false,
      riskFlags: ["software"], hasRemovableAll: true, hasGps: false,
      groups: { gps: [], camera: [], datetimeSoftware: [{ key: "software.name", rawName: "Software", value: "Paint 3" }], fileColor: [], xmpIptc: [], aiParams: [] },
      rawTags: [],
    };
  };
  const cleanReport = (path: string) => ({ ...exifReport(path), metadataBytes: 0, riskFlags: [], hasRemovableAll: false, groups: { gps: [], camera: [], datetimeSoftware: [], fileColor: [], xmpIptc: [], aiParams: [] } });
  Object.assign(host.replies, {
    list_models: () => [
      model("upscale-nomos-webphoto-realplksr-fp16", "upscale", "4xNomosWebPhoto_RealPLKSR"),
      model("remove-bg-birefnet-lite-fp16", "remove-bg", "BiRefNet_lite"),
    ],
    models_dir: () => "/models",
    // Folders: a long path; the GIF editor's dialog (GIF files only): the GIF; else the photos.
    "plugin:dialog|open": (args: any) => {
      if (args.directory) return "/home/user/Pictures/exports/batch-output-folder";
      const extensions: string[] = args.filters?.[0]?.extensions ?? [];
      return extensions.length > 0 && extensions.every((e) => e === "gif") ? [options.gif] : options.files.map((f) => f.path);
    },
    file_meta: (args: any) => ({ name: facts(args.path).name, sizeBytes: facts(args.path).sizeBytes, modifiedMs: null }),
    probe_images: (args: any) =>
      args.paths.map((path: string) => {
        const f = facts(path);
        return { path, name: f.name, sizeBytes: f.sizeBytes, width: f.width, height: f.height, format: f.format, pages: 1, bitDepth: 8, hasAlpha: f.name === "logo.png", error: null };
      }),
    get_thumbnail: (args: any) => args.path,
    list_system_fonts: () => [{ family: "DejaVu Sans", styles: ["Regular"] }],
    subject_detect_capabilities: () => ({ birefnet: true, alpha: true }),
    detect_subjects_batch: (args: any) => (args.paths ?? []).map((path: string, index: number) => ({ index, path, detection: null, error: "no subject", cancelled: false })),
    crop_alpha_snap_targets: () => null,
    face_detect_batch: (args: any) =>
      args.paths.map((path: string, index: number) => ({
        index, path, error: null, cancelled: false,
        detection: { path, width: facts(path).width, height: facts(path).height, faces: [], elapsedMs: 20, cached: false },
      })),
    exif_inspect_images: (args: any) => args.paths.map((path: string, index: number) => ({ index, total: args.paths.length, path, report: exifReport(path), cancelled: false })),
    exif_inspect_image: (args: any) => cleanReport(args.path),
    exif_clean_images: (args: any) =>
      args.requests.map((r: any, index: number) => ({
        index, input: r.input, error: null, cancelled: false,
        outcome: {
          input: r.input, output: r.output, overwritten: false, skipped: false, sourceFormat: facts(r.input).format, outputFormat: facts(r.input).format,
          bytesIn: facts(r.input).sizeBytes, bytesOut: facts(r.input).sizeBytes - 3480, metadataRemovedBytes: 3480, lossless: true,
          iccPreserved: true, orientationPreserved: true, elapsedMs: 4, warnings: [],
        },
      })),
    rename_scan_paths: (args: any) =>
      args.paths.map((path: string, i: number) => ({
        path, name: nameOf(path), directory: dirOf(path), parentFolder: nameOf(dirOf(path)), sizeBytes: facts(path).sizeBytes, width: facts(path).width,
        height: facts(path).height, createdMs: null, modifiedMs: 1_700_000_000_000 + i, takenDate: null, cameraModel: null,
      })),
    rename_list_dir_entries: (args: any) => Object.fromEntries(args.dirs.map((d: string) => [d, []])),
    rename_execute: (args: any) => ({
      batchId: "b1", mode: args.request.mode, skipped: [], failed: [], undoCount: 1,
      applied: args.request.entries.map((e: any) => ({ source: e.source, target: e.target })),
    }),
    gif_probe: (args: any) => ({
      path: args.path, name: nameOf(args.path), sizeBytes: 24_000, width: 200, height: 150, frameCount: 2, frameDelaysCs: [10, 10],
      totalDurationMs: 200, avgFps: 10, loopCount: 0, hasTransparency: false, colorCount: 4,
    }),
    gif_preview: (args: any) => ({
      input: args.input, output: args.input, bytesIn: 24_000, bytesOut: 23_456, width: 200, height: 150, frameCount: 2, durationMs: 200,
      effectiveLossy: 0, effectiveColors: null, droppedForMinDelay: 0, elapsedMs: 12, warnings: [],
    }),
    gif_clear_preview: () => null,
    vectorize_preview: () => ({ previewPath: options.logo, tracedWidth: 500, tracedHeight: 500, bytesOut: 239_616, pathCount: 3633, colorCount: 3601, elapsedMs: 80 }),
    vectorize_clear_preview: () => null,
    white_bg_prepare: (args: any) => {
      const f = facts(args.request?.input ?? args.input);
      return { input: f.path, sourceFormat: f.format, bytesIn: f.sizeBytes, sourceWidth: f.width, sourceHeight: f.height, cropWidth: f.width, cropHeight: f.height, cutoutPreviewPath: options.logo, elapsedMs: 30, cached: false };
    },
    white_bg_clear_preview: () => null,
    outline_clear_preview: () => null,
    reveal_in_finder: () => null,
    copy_image: () => null,
  });
  for (const name of ["compress", "convert", "upscale", "remove_bg", "rotate", "split", "watermark", "resize", "outline", "white_bg", "face_mosaic", "pipeline", "gif"]) {
    host.replies[`cancel_${name}`] = () => true;
  }
}

const session = useBrowserSession();

beforeAll(() => {
  gifFolder = mkdtempSync(join(tmpdir(), "morvane-min-size-"));
  gifPath = join(gifFolder, "banded-animation.gif");
  writeFileSync(gifPath, smallGif());
});
afterAll(() => rmSync(gifFolder, { recursive: true, force: true }));

interface Screen {
  id: string;
  name: string;
  /** How the screen gets its files: dropped on the window (the default) or its own button. */
  files?: "photos" | "gif" | "none";
  /** After the files: what brings the screen to the state under test (a finished run). */
  then?: (page: Page, region: Locator) => Promise<void>;
}

const SCREENS: Screen[] = [
  { id: "cutout", name: "Freeform Cutout", files: "none" },
  { id: "remove-bg", name: "Remove Background" },
  { id: "upscale", name: "Upscale" },
  { id: "eraser", name: "AI Eraser", files: "none" },
  { id: "face-mosaic", name: "Face Mosaic" },
  { id: "crop", name: "Crop & Resize" },
  { id: "rotate", name: "Rotate & Flip" },
  { id: "split", name: "Image Split" },
  { id: "stitch", name: "Image Stitch" },
  { id: "mockup", name: "Screen Mockup", files: "none" },
  { id: "compress", name: "Compress" },
  { id: "gif-editor", name: "GIF Editor", files: "gif" },
  { id: "convert", name: "Convert" },
  { id: "vectorize", name: "Image to SVG" },
  { id: "watermark", name: "Watermark" },
  {
    id: "rename",
    name: "Batch Rename",
    // After a run the header offers the undo with its count.
    then: async (_page, region) => {
      await region.getByRole("button", { name: /Numbering/ }).click();
      await region.getByRole("button", { name: /^Rename \d+ images/ }).click();
      await region.getByRole("button", { name: /^Undo \(1\)/ }).waitFor();
    },
  },
  {
    id: "exif",
    name: "Remove EXIF",
    // After a run the footer says how much was removed.
    then: async (_page, region) => {
      await region.getByRole("complementary", { name: "Parameters" }).getByRole("button", { name: /^Remove EXIF/ }).click();
      await region.locator('[data-slot="batch-footer-totals"]').getByText(/^Removed/).waitFor();
    },
  },
  { id: "ecommerce", name: "Product White BG" },
  { id: "outline", name: "Subject Outline" },
  { id: "pipeline", name: "Batch Pipeline" },
];

async function addFiles(page: Page, region: Locator, screen: Screen): Promise<void> {
  if (screen.files === "none") return;
  if (screen.files === "gif") {
    await region.getByRole("button", { name: "Open GIF" }).first().click();
    await region.locator('canvas[data-slot="gif-live"]').waitFor();
    return;
  }
  await emitHostEvent(page, "host://drag-drop", { paths: screen.id === "vectorize" ? [PHOTO_PATHS[0]] : PHOTO_PATHS });
  // The screen has left its empty state.
  await expect.poll(() => region.locator("aside").count(), { timeout: 10_000 }).toBeGreaterThan(0);
}

function openEveryTool(options: { colorScheme: "light" | "dark"; modelsInstalled: boolean }) {
  return openApp(session, {
    colorScheme: options.colorScheme,
    viewport: { width: 1120, height: 720 },
    assetOrigin: ASSET_ORIGIN,
    setup: async (p, c) => {
      await c.route(`${ASSET_ORIGIN}/**`, async (route) => {
        const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
        if (path === gifPath) return route.fulfill({ path: gifPath, headers: { "access-control-allow-origin": "*" } });
        const source = FILES.find((f) => path.startsWith(f.path.replace(/\.\w+$/, ""))) ?? FILES[2]!;
        return route.fulfill({ path: source.path, headers: { "access-control-allow-origin": "*" } });
      });
      await p.addInitScript(installEveryToolHost, { files: FILES, gif: gifPath, logo: join(FIXTURES, "logo.png"), modelsInstalled: options.modelsInstalled });
    },
  });
}

/** Checks one screen as it stands; toasts (over the header's right end) are hidden meanwhile. */
async function overflowsOfScreen(page: Page, region: Locator, name: string): Promise<Overflow[]> {
  await page.evaluate(() => document.querySelectorAll("[data-sonner-toaster]").forEach((t) => ((t as HTMLElement).style.display = "none")));
  await page.waitForTimeout(300);
  const overflows = await overflowsIn(region);
  await shot(page, name);
  await page.evaluate(() => document.querySelectorAll("[data-sonner-toaster]").forEach((t) => ((t as HTMLElement).style.display = "")));
  return overflows;
}

/**
 * The desktop web view draws the same fonts a little wider than Chromium: a text that fits here by
 * a pixel or two is cut off there. The "wide text" passes draw every letter 0.3 px wider.
 */
async function widenText(page: Page): Promise<void> {
  await page.addStyleTag({ content: "* { letter-spacing: 0.3px !important; }" });
}

describe("every tool screen at the minimum window size", () => {
  for (const [colorScheme, wide] of [["light", false], ["dark", false], ["light", true]] as const) {
    it(`keeps its header controls, panel rows, toolbars and footer texts whole, ${colorScheme}${wide ? ", wide text" : ""}`, async () => {
      const { context, page } = await openEveryTool({ colorScheme, modelsInstalled: true });
      if (wide) await widenText(page);
      const found: Record<string, Overflow[]> = {};
      for (const screen of SCREENS) {
        const region = await openToolCard(page, screen.id, screen.name);
        await addFiles(page, region, screen);
        await screen.then?.(page, region);
        const overflows = await overflowsOfScreen(page, region, `min-size-${screen.id}-${colorScheme}${wide ? "-wide" : ""}`);
        if (overflows.length > 0) found[screen.id] = overflows;
      }
      expect(found).toEqual({});
      await context.close();
    });
  }

  // The first screen a new user meets: the model is not there yet, the prompt was put off, and the
  // panel offers "Download" in its model row.
  it("keeps every model tool's panel in its column while its model is missing, wide text", async () => {
    const { context, page } = await openEveryTool({ colorScheme: "light", modelsInstalled: false });
    await widenText(page);
    const found: Record<string, Overflow[]> = {};
    for (const screen of SCREENS.filter((s) => ["remove-bg", "upscale", "ecommerce", "outline", "crop", "pipeline"].includes(s.id))) {
      const region = await openToolCard(page, screen.id, screen.name);
      const later = page.getByRole("dialog").getByRole("button", { name: "Later" });
      if (["remove-bg", "upscale", "ecommerce", "outline"].includes(screen.id)) {
        await later.click();
        await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
      }
      await addFiles(page, region, screen);
      const panel = region.locator('[data-slot="parameters-panel"]');
      expect.soft(await panel.evaluate((aside) => Math.round(aside.getBoundingClientRect().width)), `${screen.id} panel width`).toBe(292);
      const overflows = await overflowsOfScreen(page, region, `min-size-${screen.id}-no-model`);
      if (overflows.length > 0) found[screen.id] = overflows;
    }
    expect(found).toEqual({});
    await context.close();
  });
});
