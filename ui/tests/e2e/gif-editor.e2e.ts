// The GIF editor in Chromium against the fake host: a GIF opened through the dialog plays in the
// page (decoded by the page itself), a speed change sends one preview that the compressed view
// shows, Export GIF and the frame split send their requests; a landscape GIF turned a quarter is
// drawn fitted into the stage, as it was before the turn. Screenshots land in
// tests/e2e/screenshots/.
import { join } from "node:path";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { GifWriter } from "omggif";
import type { Locator } from "playwright-core";
import { describe, expect, it } from "vitest";
import { recordedCalls } from "./support/fake-bridge";
import { ASSET_ORIGIN, openApp, serveLocalFiles, shot, useBrowserSession } from "./support/session";

const GIF = join(process.cwd(), "..", "tests", "fixtures", "no_time_for_that_tiny.gif");

/** A two-frame GIF of `width` × `height` in four colour bands. */
function bandedGif(width: number, height: number): Buffer {
  const buffer = Buffer.alloc(width * height * 2 + 4096);
  const writer = new GifWriter(buffer, width, height, { loop: 0, palette: [0xe63946, 0x457b9d, 0xf1faee, 0x1d3557] });
  for (let frame = 0; frame < 2; frame++) {
    const pixels = Array.from({ length: width * height }, (_, i) => (Math.floor(((i % width) / width) * 4) + frame) % 4);
    writer.addFrame(0, 0, width, height, pixels, { delay: 10 });
  }
  return buffer.subarray(0, writer.end());
}

/** The live frame's box and the stage's padded box, in page pixels. */
function liveAndStage(region: Locator) {
  return region.evaluate((root) => {
    const rect = (el: Element) => el.getBoundingClientRect();
    const stage = root.querySelector('[data-slot="gif-stage"]')!;
    const pad = parseFloat(getComputedStyle(stage).paddingTop);
    const s = rect(stage);
    const live = rect(root.querySelector('canvas[data-slot="gif-live"]')!);
    return {
      live: { left: live.left, top: live.top, right: live.right, bottom: live.bottom, width: live.width, height: live.height },
      stage: { left: s.left + pad, top: s.top + pad, right: s.right - pad, bottom: s.bottom - pad },
    };
  });
}

function installGifHost(options: { path: string; sizeBytes: number; width?: number; height?: number }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const result = (output: string) => ({
    input: options.path, output, bytesIn: options.sizeBytes, bytesOut: 3000, width: 14, height: 25, frameCount: 24, durationMs: 840,
    effectiveLossy: 0, effectiveColors: null, droppedForMinDelay: 0, elapsedMs: 12, warnings: [],
  });
  Object.assign(host.replies, {
    "plugin:dialog|open": () => [options.path],
    gif_probe: () => ({
      path: options.path, name: options.path.split("/").pop(), sizeBytes: options.sizeBytes, width: options.width ?? 14, height: options.height ?? 25, frameCount: 24,
      frameDelaysCs: Array(24).fill(7), totalDurationMs: 1680, avgFps: 14.29, loopCount: 0, hasTransparency: true, colorCount: 256,
    }),
    gif_clear_preview: () => null,
    cancel_gif: () => false,
    gif_preview: () => result(options.path),
    gif_export: (args: any) => result(args.request.output),
    gif_split_frames: (args: any) => ({ outputDir: args.request.outputDir, frameCount: 24, totalBytes: 9000, firstFile: `${args.request.outputDir}/no_time_for_that_tiny_001.png`, elapsedMs: 40 }),
  });
}

const session = useBrowserSession();

describe("the GIF editor", () => {
  it("plays, previews, exports and splits an opened GIF", async () => {
    const { context, page, errors } = await openApp(session, {
      assetOrigin: ASSET_ORIGIN,
      setup: async (p, c) => {
        await serveLocalFiles(c, [GIF], [""]);
        await p.addInitScript(installGifHost, { path: GIF, sizeBytes: statSync(GIF).size });
      },
    });
    void context;
    await page.locator('[data-slot="tool-card"][data-tool="gif-editor"]').click();
    const region = page.getByRole("region", { name: "GIF Editor" });
    await region.getByText("Drop a GIF to edit").waitFor();
    await region.getByRole("button", { name: "Open GIF" }).first().click();
    await region.locator('canvas[data-slot="gif-live"]').waitFor();
    await page.waitForFunction(() => (document.querySelector('canvas[data-slot="gif-live"]') as HTMLCanvasElement | null)?.width === 14);

    await region.getByRole("button", { name: "Speed" }).click();
    await region.getByRole("button", { name: "2×" }).click();
    await page.waitForFunction(() => (window as any).__fakeHost.calls.some((c: any) => c.cmd === "gif_preview"));
    await region.getByText("Compressed").click();
    await page.waitForFunction(() => (document.querySelector('[data-slot="gif-preview"]') as HTMLImageElement | null)?.naturalWidth === 14);
    await shot(page, "gif-editor-preview", 300);

    await region.getByRole("button", { name: /Export GIF/ }).click();
    await page.getByText("GIF exported").waitFor();
    await region.getByRole("button", { name: "Split Frames" }).click();
    await region.getByRole("button", { name: /Export 24 PNG Frames/ }).click();
    await page.getByText("Frames exported").waitFor();
    const calls = await recordedCalls(page);
    const preview = calls.find((c) => c.cmd === "gif_preview")!;
    expect(preview.args).toMatchObject({ input: GIF, params: { speed: 2, trimEnd: 23, flipV: false } });
    expect(calls.find((c) => c.cmd === "gif_export")!.args).toMatchObject({
      request: { input: GIF, output: GIF.replace(/\.gif$/, "-edited.gif"), overwrite: false },
    });
    expect(calls.find((c) => c.cmd === "gif_split_frames")!.args).toMatchObject({
      request: { outputDir: GIF.replace(/\.gif$/, "_frames"), prefix: "no_time_for_that_tiny", format: "png", quality: 90 },
    });
    await shot(page, "gif-editor-split", 300);
    expect(errors).toEqual([]);
  });

  it("fits a landscape GIF turned a quarter into the stage, as before the turn", async () => {
    const folder = mkdtempSync(join(tmpdir(), "morvane-gif-e2e-"));
    const path = join(folder, "banded.gif");
    writeFileSync(path, bandedGif(200, 150));
    try {
      const { context, page, errors } = await openApp(session, {
        viewport: { width: 1120, height: 720 },
        assetOrigin: ASSET_ORIGIN,
        setup: async (p, c) => {
          await serveLocalFiles(c, [path], [""]);
          await p.addInitScript(installGifHost, { path, sizeBytes: statSync(path).size, width: 200, height: 150 });
        },
      });
      await page.locator('[data-slot="tool-card"][data-tool="gif-editor"]').click();
      const region = page.getByRole("region", { name: "GIF Editor" });
      await region.getByRole("button", { name: "Open GIF" }).first().click();
      await page.waitForFunction(() => (document.querySelector('canvas[data-slot="gif-live"]') as HTMLCanvasElement | null)?.width === 200);
      const before = await liveAndStage(region);
      expect(before.live.width / before.live.height).toBeCloseTo(200 / 150, 1);

      await region.getByRole("navigation").getByRole("button", { name: "Rotate & Flip", exact: true }).click();
      await region.getByRole("button", { name: "Rotate right" }).click();
      await page.waitForFunction(() => (document.querySelector('canvas[data-slot="gif-live"]') as HTMLCanvasElement | null)?.width === 150);
      await page.waitForTimeout(100);
      const after = await liveAndStage(region);
      for (const { live, stage } of [before, after]) {
        expect(live.left).toBeGreaterThanOrEqual(stage.left - 0.5);
        expect(live.top).toBeGreaterThanOrEqual(stage.top - 0.5);
        expect(live.right).toBeLessThanOrEqual(stage.right + 0.5);
        expect(live.bottom).toBeLessThanOrEqual(stage.bottom + 0.5);
      }
      // The turned frame keeps its shape and fills the stage's height, as the landscape one did.
      expect(after.live.width / after.live.height).toBeCloseTo(150 / 200, 1);
      expect(after.live.height).toBeCloseTo(after.stage.bottom - after.stage.top, 0);
      await shot(page, "gif-editor-turned", 300);
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
