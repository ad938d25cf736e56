// The compress screen in Chromium against the fake host: two images added through the open dialog,
// a run followed through its progress event and its reply, and the results with their size change
// in the compare view, the thumbnail grid and the list. Screenshots land in tests/e2e/screenshots/.
import { basename } from "node:path";
import { describe, expect, it } from "vitest";
import { emitHostEvent, lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { installCompressHost } from "./support/compress-host";
import { ASSET_ORIGIN, fixtureFiles, openApp, openTool, serveLocalFiles, shot, shotCompareResult, useBrowserSession } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png"]);

const session = useBrowserSession();

function openCompress() {
  return openApp(session, {
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await serveLocalFiles(context, FILES.map((f) => f.path), ["-compressed"]);
      await page.addInitScript(installCompressHost, { files: FILES });
    },
  });
}

/** The first file shrinks to 35 %, the second to 62 %. */
function outcomeFor(request: { input: string; output: string; format: string; quality: number }, index: number) {
  const source = FILES.find((f) => f.path === request.input)!;
  return {
    input: request.input, output: request.output, format: request.format, bytesIn: source.sizeBytes,
    bytesOut: Math.round(source.sizeBytes * (index === 0 ? 0.35 : 0.62)), width: 640, height: 427, quality: request.quality,
    paletteSize: request.format === "png" ? 256 : null, lossless: false, elapsedMs: 180 + index * 95, warnings: [],
  };
}

describe("the compress screen", () => {
  it("adds two images, compresses them and shows each result with its size change", async () => {
    const { context, page, errors } = await openCompress();
    const region = await openTool(page, "Compress");
    await region.getByText("Drop images to compress").waitFor();
    expect(await region.getByText("Press Ctrl+O to open images").count()).toBe(1);
    expect(await region.locator('[data-slot="batch-count"]').textContent()).toBe("0 images");
    await shot(page, "compress-empty", 250);

    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 2 images").waitFor();
    expect(await region.locator('[data-slot="batch-count"]').textContent()).toBe("2 images");
    const dialog = (await recordedCalls(page)).find((c) => c.cmd === "plugin:dialog|open")!;
    expect(dialog.args).toMatchObject({ multiple: true, filters: [{ extensions: ["jpg", "jpeg", "png", "webp", "gif"] }] });

    const run = region.getByRole("button", { name: /Compress images/ });
    expect(await run.textContent()).toContain("Ctrl+Enter");
    await run.click();
    await expect.poll(() => lastHeldCall(page)).not.toBeNull();
    const first = (await lastHeldCall(page))!.requests as { input: string; output: string; format: string; quality: number; overwrite: boolean }[];
    expect(first.map((r) => [basename(r.output), r.format, r.quality, r.overwrite])).toEqual([
      ["rocket-compressed.jpg", "jpeg", 80, false],
      ["chelsea-compressed.png", "png", 80, false],
    ]);
    await region.getByText("Compressing…").first().waitFor();

    await emitHostEvent(page, "morvane://compress-progress", { index: 0, input: first[0]!.input, outcome: outcomeFor(first[0]!, 0), error: null, cancelled: false });
    await region.locator('[data-slot="batch-footer-count"]', { hasText: "1 / 2" }).waitFor();
    await resolveHeldCall(page, first.map((r, index) => ({ index, input: r.input, outcome: outcomeFor(r, index), error: null, cancelled: false })));
    await page.getByText("Compressed 2 images").waitFor();
    await shotCompareResult(page, "compress-compare-done");

    await region.getByRole("button", { name: "Thumbnails", exact: true }).click();
    await expect.poll(() => region.locator('[data-slot="batch-card"][data-status="done"]').count()).toBe(2);
    await shot(page, "compress-grid-done", 900);

    await region.getByRole("button", { name: "List", exact: true }).click();
    const rows = region.locator('[data-slot="batch-row"][data-status="done"]');
    await expect.poll(() => rows.count()).toBe(2);
    expect(await rows.nth(0).locator('[data-slot="size-change"]').textContent()).toBe("\u221265%");
    expect(await rows.nth(1).locator('[data-slot="size-change"]').textContent()).toBe("\u221238%");
    expect(await region.locator('[data-slot="totals-change"]').textContent()).toMatch(/^\d+% smaller$/);
    expect(await page.evaluate(() => localStorage.getItem("morvane-compress-layout"))).toBe("list");
    await shot(page, "compress-list-done", 900);

    // Every item is done: the rerun replaces the earlier outputs in place.
    await region.getByRole("button", { name: /Compress again/ }).click();
    await expect.poll(async () => (await lastHeldCall(page))?.count).toBe(2);
    const second = (await lastHeldCall(page))!.requests as { output: string; overwrite: boolean }[];
    expect(second.map((r) => [r.output, r.overwrite])).toEqual(first.map((r) => [r.output, true]));
    await resolveHeldCall(page, second.map((_, index) => ({ index, input: first[index]!.input, outcome: null, error: null, cancelled: true })));
    await page.getByText("Batch cancelled").waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });
});
