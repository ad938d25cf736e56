// The four batch screens (Compress, Convert, Upscale, Remove Background) in Chromium against the
// fake host, as a user meets them: after a run, at the window's minimum size (1120 × 720) and a
// larger one, in both themes, every card and column shows its numbers whole; toasts stay clear of
// the list buttons; the compare divider takes the keys after a click; Ctrl+A selects no interface
// text; the zoom hint reads in both themes; finished thumbnails stay put while the batch goes on;
// and a failure to open a file, a folder or a page is told. Screenshots: tests/e2e/screenshots/.
import { basename } from "node:path";
import { describe, expect, it } from "vitest";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { emitHostEvent, lastHeldCall, resolveHeldCall } from "./support/fake-bridge";
import { ASSET_ORIGIN, fixtureFiles, openApp, openTool, shot, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png", "logo.png"]);

/**
 * What the host says of each file: a phone-sized photo (the longest numbers a card shows), a
 * 16-bit three-page image and a plain one. Compress measures the pixels itself.
 */
const PROBED: Record<string, { width: number; height: number; pages: number; bitDepth: number }> = {
  "rocket.jpg": { width: 4032, height: 3024, pages: 1, bitDepth: 8 },
  "chelsea.png": { width: 451, height: 300, pages: 3, bitDepth: 16 },
  "logo.png": { width: 500, height: 500, pages: 1, bitDepth: 8 },
};

interface Tool {
  name: string;
  id: string;
  run: RegExp;
  event: string;
  layouts: string[];
  /** The panel's control that sets the longest numbers before the run. */
  prepare?: (panel: Locator) => Promise<void>;
}

const TOOLS: Tool[] = [
  { name: "Compress", id: "compress", run: /Compress images/, event: "morvane://compress-progress", layouts: ["Compare", "Thumbnails", "List"] },
  {
    name: "Convert", id: "convert", run: /Convert images/, event: "morvane://convert-progress", layouts: ["Thumbnails", "List"],
    prepare: (panel) => panel.getByRole("button", { name: "WebP", exact: true }).click(),
  },
  {
    name: "Upscale", id: "upscale", run: /Upscale images/, event: "morvane://upscale-progress", layouts: ["Compare", "Thumbnails", "List"],
    prepare: (panel) => panel.getByRole("button", { name: "4×", exact: true }).click(),
  },
  { name: "Remove Background", id: "remove-bg", run: /Remove background/, event: "morvane://remove-bg-progress", layouts: ["Compare", "Thumbnails", "List"] },
];

/** Runs in the page after the frame's fake host: answers the four screens' commands. */
function installBatchHost(options: { files: FileFacts[]; probed: typeof PROBED; failures: boolean }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  const model = (id: string, toolId: string, name: string) => ({
    id, toolId, bundleId: null, bundleName: null, name, fileName: `${id}.onnx`, url: "", sizeBytes: 1000, sha256: null, required: true,
    license: null, author: null, installed: true, installedBytes: 1000, localPath: `/models/${id}.onnx`, downloading: false,
  });
  const refuse = (text: string) => () => Promise.reject(text);
  Object.assign(host.replies, {
    list_models: () => [model("upscale-nomos-webphoto-realplksr-fp16", "upscale", "4xNomosWebPhoto_RealPLKSR"), model("remove-bg-birefnet-lite-fp16", "remove-bg", "BiRefNet_lite")],
    models_dir: () => "/models",
    "plugin:dialog|open": (args: any) => (args.directory ? "/out" : options.files.map((f) => f.path)),
    file_meta: (args: any) => ({ name: byPath.get(args.path)!.name, sizeBytes: byPath.get(args.path)!.sizeBytes, modifiedMs: null }),
    probe_images: (args: any) =>
      args.paths.map((path: string) => {
        const f = byPath.get(path)!;
        return { path, name: f.name, sizeBytes: f.sizeBytes, format: f.format, hasAlpha: false, error: null, ...options.probed[f.name] };
      }),
    get_thumbnail: (args: any) => args.path,
    compress_images: (args: any) => host.hold(args.requests),
    convert_images: (args: any) => host.hold(args.requests),
    upscale_images: (args: any) => host.hold(args.requests),
    remove_bg_images: (args: any) => host.hold(args.requests),
    cancel_compress: () => true,
    cancel_convert: () => true,
    cancel_upscale: () => true,
    cancel_remove_bg: () => true,
    copy_image: () => null,
    reveal_in_finder: options.failures ? refuse("cannot open File Explorer: No such file or directory") : () => null,
    open_external_url: options.failures ? refuse("cannot open URL: No such file or directory") : () => null,
    open_models_dir: options.failures ? refuse("cannot open the models folder: No such file or directory") : () => "/models",
  });
}

const session = useBrowserSession();

/** Every local file is served from the fixture its name starts with (outputs carry a suffix or another extension). */
async function serveFixtures(context: BrowserContext): Promise<void> {
  await context.route(`${ASSET_ORIGIN}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    const name = basename(path);
    const source = FILES.find((f) => name.startsWith(f.name.replace(/\.\w+$/, ""))) ?? FILES.find((f) => f.path === path);
    if (source) await route.fulfill({ path: source.path });
    else await route.fulfill({ status: 404, body: "" });
  });
}

function openScreens(options: { colorScheme?: "light" | "dark"; viewport?: { width: number; height: number }; failures?: boolean } = {}) {
  return openApp(session, {
    colorScheme: options.colorScheme,
    viewport: options.viewport,
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await serveFixtures(context);
      await page.addInitScript(installBatchHost, { files: FILES, probed: PROBED, failures: options.failures === true });
    },
  });
}

interface SentRequest {
  input: string;
  output: string;
  format?: string;
  scale?: string;
}

/** What each back end reports for a finished request; every image is written a third smaller. */
function outcomeFor(tool: Tool, request: SentRequest, index: number) {
  const source = FILES.find((f) => f.path === request.input)!;
  const probed = PROBED[source.name]!;
  const bytesOut = Math.round(source.sizeBytes * 0.66);
  const common = { input: request.input, output: request.output, bytesIn: source.sizeBytes, bytesOut, elapsedMs: 840 + index * 1300, warnings: [] as unknown[] };
  if (tool.id === "compress") return { ...common, format: source.format, width: source.width, height: source.height, quality: 80, lossless: false };
  if (tool.id === "convert") {
    const warnings = probed.pages > 1 ? [{ code: "multiPage", detail: String(probed.pages) }, { code: "bitDepth", detail: String(probed.bitDepth) }] : [];
    return { ...common, sourceFormat: source.format, format: request.format, width: probed.width, height: probed.height, warnings };
  }
  const factor = request.scale === "4x" ? 4 : 1;
  return {
    ...common, sourceFormat: source.format, format: request.format ?? "png", scale: request.scale, sourceWidth: probed.width, sourceHeight: probed.height,
    width: probed.width * factor, height: probed.height * factor, quality: null, lossless: true, provider: "CPU",
  };
}

/** Adds the three files, runs the batch and lets the host finish every item. */
async function addAndRun(page: Page, region: Locator, tool: Tool): Promise<SentRequest[]> {
  await region.getByRole("button", { name: "Add images" }).click();
  await page.getByText("Added 3 images").waitFor();
  const panel = region.getByRole("complementary", { name: "Parameters" });
  await tool.prepare?.(panel);
  const before = (await lastHeldCall(page))?.count ?? 0;
  await panel.getByRole("button", { name: tool.run }).click();
  await expect.poll(async () => (await lastHeldCall(page))?.count ?? 0).toBe(before + 1);
  const requests = (await lastHeldCall(page))!.requests as SentRequest[];
  await resolveHeldCall(page, requests.map((r, index) => ({ index, input: r.input, outcome: outcomeFor(tool, r, index), error: null, cancelled: false })));
  await expect.poll(() => region.locator('[data-slot="batch-footer-count"]').textContent()).toBe("3 / 3");
  return requests;
}

/** The texts in `root` that do not fit their box: clipped on the right or drawn over a neighbour. */
function clippedTexts(root: Locator, selector: string): Promise<string[]> {
  return root.evaluate((node, sel) => {
    const out: string[] = [];
    for (const el of node.querySelectorAll<HTMLElement>(sel)) {
      if (el.getClientRects().length === 0) continue;
      if (el.scrollWidth > el.clientWidth + 1) out.push(el.textContent ?? "");
    }
    return out;
  }, selector);
}

async function chooseLayout(region: Locator, label: string): Promise<void> {
  await region.locator('[data-slot="batch-header"]').getByRole("button", { name: label, exact: true }).click();
}

// The window's minimum, and a common larger size whose grid holds five cards barely wider than their
// 156 px minimum: the narrowest cards a window shows.
const SIZES = [
  { width: 1120, height: 720 },
  { width: 1360, height: 860 },
] as const;

describe("the batch screens after a run", () => {
  for (const viewport of SIZES) {
    for (const colorScheme of ["light", "dark"] as const) {
      it(`show every card's and column's numbers whole at ${viewport.width} × ${viewport.height}, ${colorScheme}`, async () => {
        const { context, page, errors } = await openScreens({ viewport, colorScheme });
        for (const tool of TOOLS) {
          const region = await openTool(page, tool.name);
          await addAndRun(page, region, tool);
          for (const layout of tool.layouts) {
            await chooseLayout(region, layout);
            if (layout === "Thumbnails") {
              await expect.poll(() => region.locator('[data-slot="batch-card"][data-status="done"]').count()).toBe(3);
              expect.soft(await clippedTexts(region, '[data-slot="batch-card"] [data-slot="card-facts"], [data-slot="batch-card"] [data-slot="card-facts"] > *'), `${tool.name} cards`).toEqual([]);
            } else if (layout === "List") {
              await expect.poll(() => region.locator('[data-slot="batch-row"][data-status="done"]').count()).toBe(3);
              expect.soft(await clippedTexts(region, '[data-slot="batch-table"] th'), `${tool.name} headers`).toEqual([]);
              // Only a file name may shorten (its tooltip has it whole).
              expect.soft(await clippedTexts(region, '[data-slot="batch-table"] td:not(:first-child)'), `${tool.name} cells`).toEqual([]);
            }
            await shot(page, `batch-${tool.id}-${layout.toLowerCase()}-${viewport.width}-${colorScheme}`, 400);
          }
        }
        expect(errors).toEqual([]);
        await context.close();
      });
    }
  }
});

describe("a running batch", () => {
  it("keeps each finished thumbnail as loaded while the others go on, and a rerun never blanks it", async () => {
    const { context, page, errors } = await openScreens();
    const tool = TOOLS.find((t) => t.id === "upscale")!;
    const region = await openTool(page, tool.name);
    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 3 images").waitFor();
    await chooseLayout(region, "Thumbnails");
    const runButton = region.getByRole("complementary", { name: "Parameters" }).getByRole("button", { name: /Upscale (images|again)/ });
    const startRun = async () => {
      const before = (await lastHeldCall(page))?.count ?? 0;
      await runButton.click();
      await expect.poll(async () => (await lastHeldCall(page))?.count ?? 0).toBe(before + 1);
      return (await lastHeldCall(page))!.requests as SentRequest[];
    };
    let requests = await startRun();
    const done = (index: number) =>
      emitHostEvent(page, tool.event, { index, input: requests[index]!.input, phase: "done", outcome: outcomeFor(tool, requests[index]!, index) });
    const running = (index: number, percent: number) =>
      emitHostEvent(page, tool.event, { index, input: requests[index]!.input, phase: "running", percent, tileCurrent: 1, tileTotal: 4 });
    const finishAll = async () => {
      await resolveHeldCall(page, requests.map((r, index) => ({ index, input: r.input, outcome: outcomeFor(tool, r, index), error: null, cancelled: false })));
      await expect.poll(() => region.locator('[data-slot="batch-card"][data-status="done"]').count()).toBe(3);
    };
    const thumbnail = region.locator('[data-slot="batch-card"]', { hasText: "rocket.jpg" }).locator('[data-slot="thumbnail-image"]');

    await done(0);
    // The result has replaced the source once it is the tile's one picture.
    const picture = thumbnail.locator("img");
    await expect
      .poll(() => thumbnail.evaluate((box) => [...box.querySelectorAll("img")].map((img) => img.src.includes("-upscaled") && img.complete && img.naturalWidth > 0)))
      .toEqual([true]);
    // Marks the shown picture and counts what it loads from now on.
    await picture.evaluate((img: HTMLImageElement) => {
      const marked = img as HTMLImageElement & { shownSrc?: string; loads?: number };
      marked.shownSrc = img.src;
      marked.loads = 0;
      img.addEventListener("load", () => (marked.loads! += 1));
    });
    for (let percent = 10; percent <= 90; percent += 20) {
      await running(1, percent);
      await page.waitForTimeout(30);
    }
    await done(1);
    await running(2, 50);
    await done(2);
    await finishAll();
    expect(
      await picture.evaluate((img: HTMLImageElement & { shownSrc?: string; loads?: number }) => ({ same: img.shownSrc === img.src, loads: img.loads, attached: img.isConnected })),
    ).toEqual({ same: true, loads: 0, attached: true });

    // The rerun rewrites every output: the tile keeps a loaded picture on every frame meanwhile.
    await thumbnail.evaluate((box) => {
      const w = window as unknown as { blankFrames: number; sampling: boolean };
      w.blankFrames = 0;
      w.sampling = true;
      const tick = () => {
        const shown = [...box.querySelectorAll("img")].some((img) => img.complete && img.naturalWidth > 0 && Number(getComputedStyle(img).opacity) > 0.5);
        if (!shown) w.blankFrames += 1;
        if (w.sampling) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    requests = await startRun();
    await running(0, 50);
    await page.waitForTimeout(150);
    await done(0);
    await page.waitForTimeout(300);
    await finishAll();
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => {
      const w = window as unknown as { blankFrames: number; sampling: boolean };
      w.sampling = false;
      return w.blankFrames;
    })).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  });
});

/** WCAG contrast of the hint's text over its chip, over each square of the checkerboard behind it. */
function hintContrasts(hint: Locator): Promise<number[]> {
  return hint.evaluate((el) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
    const rgba = (css: string) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r! / 255, g! / 255, b! / 255, a! / 255] as const;
    };
    const over = (top: readonly number[], under: readonly number[]) => [0, 1, 2].map((i) => top[i]! * top[3]! + under[i]! * (1 - top[3]!)).concat(1);
    const luminance = (c: readonly number[]) => {
      const lin = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(c[0]!) + 0.7152 * lin(c[1]!) + 0.0722 * lin(c[2]!);
    };
    const root = getComputedStyle(document.documentElement);
    const background = rgba(root.getPropertyValue("--background"));
    const border = rgba(root.getPropertyValue("--border"));
    const squares = [background, over([...border.slice(0, 3), 0.8], background)];
    const style = getComputedStyle(el);
    return squares.map((square) => {
      const chip = over(rgba(style.backgroundColor), square);
      const text = over(rgba(style.color), chip);
      const [a, b] = [luminance(text), luminance(chip)].sort((x, y) => y - x);
      return (a! + 0.05) / (b! + 0.05);
    });
  });
}

describe("the batch screens in use", () => {
  for (const colorScheme of ["light", "dark"] as const) {
    it(`take the divider's keys after a click, select no interface text with Ctrl+A, and show a readable hint (${colorScheme})`, async () => {
      const { context, page, errors } = await openScreens({ colorScheme });
      const tool = TOOLS.find((t) => t.id === "compress")!;
      const region = await openTool(page, tool.name);
      await addAndRun(page, region, tool);
      await chooseLayout(region, "Compare");
      const divider = region.getByRole("slider", { name: "Comparison divider" });
      await divider.waitFor();

      await divider.click();
      expect(await divider.evaluate((el) => el === document.activeElement)).toBe(true);
      await page.keyboard.press("ArrowLeft");
      expect(await divider.getAttribute("aria-valuenow")).toBe("48");
      await page.keyboard.press("End");
      expect(await divider.getAttribute("aria-valuenow")).toBe("100");
      // A press elsewhere on the picture moves the divider there, and the keys go on from it.
      const stage = await region.locator('[data-slot="compare-stage"]').boundingBox();
      await page.mouse.click(stage!.x + stage!.width / 4, stage!.y + stage!.height / 2);
      const placed = Number(await divider.getAttribute("aria-valuenow"));
      expect(placed).toBeGreaterThan(20);
      expect(placed).toBeLessThan(30);
      await page.keyboard.press("Shift+ArrowRight");
      expect(Number(await divider.getAttribute("aria-valuenow"))).toBe(placed + 10);

      const contrasts = await hintContrasts(region.locator('[data-slot="compare-hint"]'));
      // Small text over a busy checkerboard: well above the 4.5 minimum of body text.
      for (const contrast of contrasts) expect(contrast).toBeGreaterThanOrEqual(7);
      await shot(page, `batch-compare-focused-${colorScheme}`, 300);

      // Ctrl+A outside a text field selects nothing; inside one it selects the field's text.
      await chooseLayout(region, "Thumbnails");
      await region.locator('[data-slot="batch-grid"]').click({ position: { x: 4, y: 4 } });
      await page.keyboard.press("Control+A");
      expect(await page.evaluate(() => window.getSelection()?.toString() ?? "")).toBe("");
      const suffix = region.getByRole("textbox", { name: "Add suffix" });
      await suffix.click();
      await page.keyboard.press("Control+A");
      expect(await suffix.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd])).toEqual([0, "-compressed".length]);
      expect(errors).toEqual([]);
      await context.close();
    });
  }

  it("keep toasts clear of the list buttons and tell when a file, folder or page cannot be opened", async () => {
    const { context, page, errors } = await openScreens({ viewport: { width: 1120, height: 720 }, failures: true });
    const region = await openTool(page, "Compress");
    await region.getByRole("button", { name: "Add images" }).click();
    const added = page.locator("[data-sonner-toast]", { hasText: "Added 3 images" });
    await added.waitFor();
    await page.waitForTimeout(400);
    const toast = (await added.boundingBox())!;
    for (const name of ["Add images", "Add folder", "Clear list"]) {
      const button = (await region.locator('[data-slot="batch-header"]').getByRole("button", { name }).boundingBox())!;
      const apart = toast.y >= button.y + button.height || toast.x >= button.x + button.width || toast.x + toast.width <= button.x;
      expect(apart, `the toast covers "${name}"`).toBe(true);
    }
    await shot(page, "batch-toast-below-header", 0);

    const told = async (title: string, description: string) => {
      const notice = page.locator("[data-sonner-toast]", { hasText: title });
      await notice.waitFor();
      expect(await notice.textContent()).toContain(description);
      expect(await notice.isVisible()).toBe(true);
    };
    await chooseLayout(region, "List");
    await region.getByRole("row", { name: /rocket\.jpg/ }).hover();
    await region.getByRole("button", { name: "More actions for rocket.jpg" }).click();
    await page.getByRole("menuitem", { name: "Reveal original in Files" }).click();
    await told("Failed to open the image", "cannot open File Explorer: No such file or directory");

    const rail = page.locator("#tool-rail");
    await rail.getByRole("button", { name: "Tutorials" }).click();
    await told("Failed to open the page", "cannot open URL: No such file or directory");
    await page.locator("[data-sonner-toast]").first().waitFor({ state: "detached", timeout: 10_000 }).catch(() => undefined);
    await rail.getByRole("button", { name: "Feedback" }).click();
    await told("Failed to open the page", "cannot open URL: No such file or directory");

    await rail.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Models" }).click();
    await dialog.getByRole("button", { name: "Open folder" }).click();
    await told("cannot open the models folder: No such file or directory", "");
    await shot(page, "batch-open-failed-settings", 300);
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe("a failed card", () => {
  // The card's select button fills the card: the failure line over it must still take the
  // pointer, so its tooltip gives the whole text the card cuts short.
  it("reads its whole error on hover, on every screen's thumbnail grid", async () => {
    const { context, page, errors } = await openScreens({ viewport: { width: 1120, height: 720 } });
    const error = "cannot decode JPEG: Premature end of JPEG file (the file may be truncated or still being written)";
    for (const tool of TOOLS) {
      const region = await openTool(page, tool.name);
      await region.getByRole("button", { name: "Add images" }).click();
      await expect.poll(() => region.locator('[data-slot="batch-count"]').textContent()).toBe("3 images");
      const before = (await lastHeldCall(page))?.count ?? 0;
      await region.getByRole("complementary", { name: "Parameters" }).getByRole("button", { name: tool.run }).click();
      await expect.poll(async () => (await lastHeldCall(page))?.count ?? 0).toBe(before + 1);
      const requests = (await lastHeldCall(page))!.requests as SentRequest[];
      await resolveHeldCall(page, requests.map((r, index) => ({ index, input: r.input, outcome: null, error, cancelled: false })));
      await chooseLayout(region, "Thumbnails");
      const card = region.locator('[data-slot="batch-card"][data-status="error"]').first();
      await card.waitFor();
      // The pointer moved over the failure line, as a user would: what lies under it carries the tooltip.
      const line = card.locator(`[title="${error}"]`).first();
      const box = (await line.boundingBox())!;
      const at = { x: box.x + Math.min(20, box.width / 2), y: box.y + box.height / 2 };
      await page.mouse.move(at.x, at.y);
      const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("[title]")?.getAttribute("title") ?? null, at);
      expect.soft(under, tool.name).toBe(error);
      await region.getByRole("button", { name: "Clear list" }).click();
    }
    expect(errors).toEqual([]);
    await context.close();
  });
});
