// The AI batch screens in Chromium against the fake host: on the upscale screen images are added
// through the open dialog, a run follows the host's progress events tile by tile, finished items
// show their results in the compare view, the grid and the list (with Linux wording in the item
// menu), and a rerun overwrites the earlier outputs; the background-removal screen shows a
// transparent cutout over the checkerboard in the compare view, the grid and the list. Screenshots
// land in tests/e2e/screenshots/.
import { basename, join } from "node:path";
import { describe, expect, it } from "vitest";
import { emitHostEvent, lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { ASSET_ORIGIN, FIXTURES, fixtureFiles, openApp, openTool, serveLocalFiles, shot, shotCompareResult, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["chelsea.png", "rocket.jpg", "logo.png"]);
/** The logo with its white background cut away: what a background removal of logo.png writes. */
const LOGO_CUTOUT = join(FIXTURES, "logo-cutout.png");

/** Runs in the page after the frame's fake host: answers the AI screens' commands. */
function installUpscaleHost(options: { files: FileFacts[] }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  const model = {
    id: "upscale-nomos-webphoto-realplksr-fp16", toolId: "upscale", bundleId: null, bundleName: null,
    name: "4xNomosWebPhoto_RealPLKSR", fileName: "4x-nomoswebphoto-realplksr-fp16.onnx", url: "", sizeBytes: 16074287,
    sha256: null, required: true, license: "CC-BY-4.0", author: null, installed: true, installedBytes: 16074287,
    localPath: "/models/4x.onnx", downloading: false,
  };
  const segmentation = {
    ...model, id: "remove-bg-birefnet-lite-fp16", toolId: "remove-bg", name: "BiRefNet_lite", fileName: "birefnet-lite-fp16-opset19.onnx",
    sizeBytes: 92539636, installedBytes: 92539636, license: "MIT",
  };
  Object.assign(host.replies, {
    list_models: () => [model, segmentation],
    "plugin:dialog|open": () => options.files.map((f) => f.path),
    probe_images: (args: any) =>
      args.paths.map((path: string) => {
        const f = byPath.get(path)!;
        return { path, name: f.name, sizeBytes: f.sizeBytes, width: f.width, height: f.height, format: f.format, pages: 1, bitDepth: 8, hasAlpha: false, error: null };
      }),
    get_thumbnail: (args: any) => args.path,
    cancel_upscale: () => true,
    upscale_images: (args: any) => host.hold(args.requests),
    remove_bg_images: (args: any) => host.hold(args.requests),
  });
}

const session = useBrowserSession();

function openWithAiHost(colorScheme: "light" | "dark" = "light") {
  return openApp(session, {
    colorScheme,
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await serveLocalFiles(context, FILES.map((f) => f.path), ["-upscaled", "-nobg"]);
      // Registered last, so it wins over the route above for this one output.
      await context.route((url) => url.origin === ASSET_ORIGIN && decodeURIComponent(url.pathname).endsWith("/logo-nobg.png"), (route) => route.fulfill({ path: LOGO_CUTOUT }));
      await page.addInitScript(installUpscaleHost, { files: FILES });
    },
  });
}

function outcomeFor(request: { input: string; output: string; format: string; scale: string }, index: number) {
  const source = FILES.find((f) => f.path === request.input)!;
  const factor = request.scale === "4x" ? 4 : 2;
  return {
    input: request.input, output: request.output, sourceFormat: source.format, format: request.format, scale: request.scale,
    bytesIn: source.sizeBytes, bytesOut: source.sizeBytes * 3 + index * 1000, sourceWidth: source.width, sourceHeight: source.height,
    width: source.width * factor, height: source.height * factor, quality: request.format === "png" ? null : 92,
    lossless: request.format === "png", elapsedMs: 1400 + index * 350, provider: "CPU", warnings: [],
  };
}

describe("the upscale screen", () => {
  it("adds images, follows a run tile by tile, shows the results and reruns over them", async () => {
    const { context, page, errors } = await openWithAiHost();
    const region = await openTool(page, "Upscale");
    await region.getByText("Drop images to upscale").waitFor();
    await shot(page, "upscale-empty", 250);

    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 3 images").waitFor();
    await expect.poll(() => region.getByRole("button", { name: "chelsea.png" }).count()).toBe(1);
    expect(await region.locator('[data-slot="batch-count"]').textContent()).toBe("3 images");
    expect(await region.getByRole("complementary", { name: "Parameters" }).getByText("451 × 300 → 902 × 600").count()).toBe(1);

    // Linux words: the key hint reads Ctrl+Enter.
    const run = region.getByRole("button", { name: /Upscale images/ });
    expect(await run.textContent()).toContain("Ctrl+Enter");
    await run.click();
    await expect.poll(() => lastHeldCall(page)).not.toBeNull();
    const first = (await lastHeldCall(page))!.requests as { input: string; output: string; format: string; scale: string; overwrite: boolean }[];
    expect(first.map((r) => [basename(r.output), r.format, r.overwrite])).toEqual([
      ["chelsea-upscaled.png", "png", false],
      ["rocket-upscaled.jpg", "jpeg", false],
      ["logo-upscaled.png", "png", false],
    ]);
    expect((await recordedCalls(page)).map((c) => c.cmd)).toContain("list_models");

    await emitHostEvent(page, "morvane://upscale-progress", { index: 0, input: first[0]!.input, phase: "running", percent: 37.5, tileCurrent: 3, tileTotal: 8 });
    await region.getByText("Upscaling 38% (3/8)").waitFor();
    await shot(page, "upscale-running", 300);

    await emitHostEvent(page, "morvane://upscale-progress", { index: 0, input: first[0]!.input, phase: "done", percent: 100, tileCurrent: 1, tileTotal: 1, outcome: outcomeFor(first[0]!, 0) });
    await emitHostEvent(page, "morvane://upscale-progress", { index: 1, input: first[1]!.input, phase: "running", percent: 50, tileCurrent: 2, tileTotal: 4 });
    await resolveHeldCall(page, first.map((r, index) => ({ index, input: r.input, outcome: outcomeFor(r, index), error: null, cancelled: false })));
    await page.getByText("Upscaled 3 images").waitFor();
    await region.getByText("902 × 600 · ", { exact: false }).first().waitFor();
    await shotCompareResult(page, "upscale-compare-done");

    await region.getByRole("button", { name: "Thumbnails", exact: true }).click();
    await expect.poll(() => region.locator('[data-slot="batch-card"][data-status="done"]').count()).toBe(3);
    await shot(page, "upscale-grid-done", 900);

    await region.getByRole("button", { name: "List", exact: true }).click();
    await expect.poll(() => region.locator('[data-slot="batch-row"][data-status="done"]').count()).toBe(3);
    expect(await page.evaluate(() => localStorage.getItem("morvane-upscale-layout"))).toBe("list");
    await shot(page, "upscale-list-done", 900);

    // The item menu speaks of the Linux file manager.
    await region.getByRole("row", { name: /rocket\.jpg/ }).hover();
    await region.getByRole("button", { name: "More actions for rocket.jpg" }).click();
    const menu = page.getByRole("menu");
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual([
      "Reveal original in Files", "Reveal upscaled in Files", "Copy original image", "Copy upscaled image", "Remove from list",
    ]);
    await shot(page, "upscale-item-menu", 200);
    await page.keyboard.press("Escape");
    expect(await menu.count()).toBe(0);

    // Everything is done: the button offers a rerun, which replaces the earlier outputs in place.
    const again = region.getByRole("button", { name: /Upscale again/ });
    await again.click();
    await expect.poll(async () => (await lastHeldCall(page))?.count).toBe(2);
    const second = (await lastHeldCall(page))!.requests as { output: string; overwrite: boolean }[];
    expect(second.map((r) => [r.output, r.overwrite])).toEqual(first.map((r) => [r.output, true]));
    await resolveHeldCall(page, second.map((_, index) => ({ index, input: first[index]!.input, outcome: null, error: null, cancelled: true })));
    await page.getByText("Upscaling cancelled").waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  it("removes a background and shows the cutout over the checkerboard, in the dark theme", async () => {
    const { context, page, errors } = await openWithAiHost("dark");
    const region = await openTool(page, "Remove Background");
    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 3 images").waitFor();
    await region.getByRole("button", { name: "logo.png" }).click();
    await region.getByRole("button", { name: /Remove background/ }).click();
    await expect.poll(() => lastHeldCall(page)).not.toBeNull();
    const requests = (await lastHeldCall(page))!.requests as { input: string; output: string; overwrite: boolean; modelId: string }[];
    expect(requests.map((r) => basename(r.output))).toEqual(["chelsea-nobg.png", "rocket-nobg.png", "logo-nobg.png"]);
    expect(new Set(requests.map((r) => r.modelId))).toEqual(new Set(["remove-bg-birefnet-lite-fp16"]));

    await emitHostEvent(page, "morvane://remove-bg-progress", { index: 0, input: requests[0]!.input, phase: "running", outcome: null, error: null });
    await resolveHeldCall(
      page,
      requests.map((r, index) => {
        const source = FILES.find((f) => f.path === r.input)!;
        const outcome = { input: r.input, output: r.output, sourceFormat: source.format, bytesIn: source.sizeBytes, bytesOut: Math.round(source.sizeBytes * 0.8), width: source.width, height: source.height, elapsedMs: 2300 + index * 200, provider: "CPU", warnings: [] };
        return { index, input: r.input, outcome, error: null, cancelled: false };
      }),
    );
    await page.getByText("Removed background for 3 images").waitFor();
    await shotCompareResult(page, "remove-bg-compare-done-dark");

    // The transparent result sits on the checkerboard in the grid and the list as well.
    await region.getByRole("button", { name: "Thumbnails", exact: true }).click();
    const cards = region.locator('[data-slot="batch-card"][data-status="done"]');
    await expect.poll(() => cards.count()).toBe(3);
    await shot(page, "remove-bg-grid-done-dark", 900);
    const underCutout = cards.filter({ hasText: "logo.png" }).locator('[data-slot="thumbnail-backdrop"]');
    expect(await underCutout.evaluate((el) => getComputedStyle(el).backgroundImage)).toContain("conic-gradient");
    await region.getByRole("button", { name: "List", exact: true }).click();
    await expect.poll(() => region.locator('[data-slot="batch-row"][data-status="done"]').count()).toBe(3);
    await shot(page, "remove-bg-list-done-dark", 900);
    expect(errors).toEqual([]);
    await context.close();
  });
});
