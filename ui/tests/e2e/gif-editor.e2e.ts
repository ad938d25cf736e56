// The GIF editor in Chromium against the fake host: a GIF opened through the dialog plays in the
// page (decoded by the page itself), a speed change sends one preview that the compressed view
// shows, Export GIF and the frame split send their requests. Screenshots land in
// tests/e2e/screenshots/.
import { join } from "node:path";
import { statSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { recordedCalls } from "./support/fake-bridge";
import { ASSET_ORIGIN, openApp, serveLocalFiles, shot, useBrowserSession } from "./support/session";

const GIF = join(process.cwd(), "..", "tests", "fixtures", "no_time_for_that_tiny.gif");

function installGifHost(options: { path: string; sizeBytes: number }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const result = (output: string) => ({
    input: options.path, output, bytesIn: options.sizeBytes, bytesOut: 3000, width: 14, height: 25, frameCount: 24, durationMs: 840,
    effectiveLossy: 0, effectiveColors: null, droppedForMinDelay: 0, elapsedMs: 12, warnings: [],
  });
  Object.assign(host.replies, {
    "plugin:dialog|open": () => [options.path],
    gif_probe: () => ({
      path: options.path, name: "no_time_for_that_tiny.gif", sizeBytes: options.sizeBytes, width: 14, height: 25, frameCount: 24,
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
});
