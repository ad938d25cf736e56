// The Freeform Cutout screen in Chromium against the fake host: a photo opened through the dialog,
// the hover tint, a click and its fast mask, the refined preview on each backdrop, a box, a Keep
// stroke, undo and redo, a zoomed detail render, two exports (the first never overwrites, the
// second rewrites the file the first reported) with the Linux wording of the toast, and a copy.
// The host claims the photo is eight times its file's size, so the screen asks for detail renders
// as it does for a large photo. Screenshots land in tests/e2e/screenshots/.
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { ASSET_ORIGIN, FIXTURES, fixtureFiles, openApp, openTool, shot, useBrowserSession, type FileFacts } from "./support/session";

const [CAT] = fixtureFiles(["chelsea.png"]) as [FileFacts];
const PREVIEW = join(FIXTURES, "chelsea-cutout.png");
const DETAIL = join(FIXTURES, "chelsea-cutout-detail.png");
const K = 8;
const SIZE = { width: CAT.width * K, height: CAT.height * K };
/** Where the detail fixture lies, in the claimed photo's pixels. */
const DETAIL_RECT = { x: 150 * K, y: 60 * K, width: 150 * K, height: 150 * K };
const EXPORTED = CAT.path.replace(/chelsea\.png$/, "chelsea_cutout-2.png");

interface Options {
  file: FileFacts;
  size: { width: number; height: number };
  preview: string;
  detail: string;
  detailRect: typeof DETAIL_RECT;
  exported: string;
}

/** Runs in the page after the frame's fake host: the cut-out commands, masks drawn on a canvas. */
function installCutoutHost(options: Options): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const model = (id: string, name: string) => ({
    id, toolId: "cutout", bundleId: null, bundleName: null, name, fileName: `${id}.onnx`, url: "", sizeBytes: 1, sha256: null, required: true,
    license: null, author: null, installed: true, installedBytes: 1, localPath: `/models/${id}.onnx`, downloading: false,
  });
  const { width, height } = options.size;
  // The face, as the stand-in "network" selects it: a circle around it.
  const face = { x: 235 * (width / options.file.width), y: 165 * (height / options.file.height), r: 150 * (width / options.file.width) };
  const maskUrl = (longSide: number, request: any): string | null => {
    const region = request.regions?.[0];
    const prompted = region && (region.points.length > 0 || region.bbox);
    if (!prompted && (request.strokes ?? []).length === 0) return null;
    const s = longSide / Math.max(width, height);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(width * s);
    canvas.height = Math.round(height * s);
    const ctx = canvas.getContext("2d")!;
    ctx.fillStyle = "#fff";
    if (prompted) {
      ctx.beginPath();
      ctx.arc(face.x * s, face.y * s, face.r * s, 0, Math.PI * 2);
      ctx.fill();
    }
    for (const stroke of request.strokes ?? []) {
      ctx.globalCompositeOperation = stroke.mode === "keep" ? "source-over" : "destination-out";
      ctx.lineWidth = stroke.radius * 2 * s;
      ctx.lineCap = ctx.lineJoin = "round";
      ctx.strokeStyle = "#fff";
      ctx.beginPath();
      stroke.points.forEach(([x, y]: [number, number], i: number) => (i === 0 ? ctx.moveTo(x * s, y * s) : ctx.lineTo(x * s, y * s)));
      ctx.stroke();
    }
    return canvas.toDataURL("image/png");
  };
  host.holdRefine = false;
  host.exports = 0;
  Object.assign(host.replies, {
    list_models: () => [
      model("cutout-sam2.1-hiera-small-encoder-fp16", "SAM 2.1 Hiera-Small Encoder"),
      model("cutout-sam2.1-hiera-small-decoder", "SAM 2.1 Hiera-Small Decoder"),
      model("cutout-vitmatte-small-distinctions-646-fp16", "ViTMatte-Small (Distinctions-646)"),
    ],
    "plugin:dialog|open": () => options.file.path,
    cutout_load_image: (args: any) => ({
      sessionId: "session-1", path: args.path, width, height, sourceFormat: "png", bytesIn: options.file.sizeBytes, encodeMs: 140, provider: "CPU",
      warnings: [], displayPath: null,
    }),
    cutout_close_session: () => null,
    cutout_hover_preview: (args: any) => ({ maskDataUrl: maskUrl(768, { regions: [{ points: [args.request], bbox: null }], strokes: [] }), hasSelection: true, elapsedMs: 4 }),
    cutout_predict_mask: (args: any) => {
      const url = maskUrl(args.request.maskLongSide, args.request);
      return { maskDataUrl: url, hasSelection: url !== null, elapsedMs: 6 };
    },
    cutout_refine_matte: (args: any) => {
      const r = args.request;
      const reply = r.viewRect
        ? { previewPath: options.detail, width: options.detailRect.width, height: options.detailRect.height, rect: options.detailRect }
        : { previewPath: options.preview, width: Math.round(width * (r.renderScale ?? 0.1)), height: Math.round(height * (r.renderScale ?? 0.1)), rect: null };
      const answer = { ...reply, hasSelection: true, usedMatting: true, matteProvider: "CPU", elapsedMs: 180 };
      return host.holdRefine ? host.hold(r) : answer;
    },
    cutout_export: (args: any) => {
      host.exports += 1;
      return { output: options.exported, width, height, bytesOut: 612_345, format: "png", elapsedMs: 420, request: args.request };
    },
    cutout_copy: () => null,
    reveal_in_finder: () => null,
  });
}

const session = useBrowserSession();

function openCutout(options: { colorScheme?: "light" | "dark"; viewport?: { width: number; height: number } } = {}) {
  return openApp(session, {
    ...options,
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await context.route(`${ASSET_ORIGIN}/**`, (route) => route.fulfill({ path: decodeURIComponent(new URL(route.request().url()).pathname.slice(1)) }));
      await page.addInitScript(installCutoutHost, { file: CAT, size: SIZE, preview: PREVIEW, detail: DETAIL, detailRect: DETAIL_RECT, exported: EXPORTED });
    },
  });
}

type Call = { cmd: string; args: Record<string, any> };
const callsOf = async (page: Page, cmd: string): Promise<Call[]> => (await recordedCalls(page)).filter((c) => c.cmd === cmd) as Call[];
const lastRequest = async (page: Page, cmd: string) => (await callsOf(page, cmd)).at(-1)?.args.request;

/** A point of the photo (file pixels) on the Original pane, in page coordinates. */
async function onOriginal(page: Page, x: number, y: number): Promise<{ x: number; y: number }> {
  return page.locator('[data-slot="cutout-original"]').evaluate(
    (pane, at) => {
      const img = pane.querySelector("img")!.getBoundingClientRect();
      return { x: img.left + (at.x / at.w) * img.width, y: img.top + (at.y / at.h) * img.height };
    },
    { x, y, w: CAT.width, h: CAT.height },
  );
}

async function openPhoto(page: Page) {
  const region = await openTool(page, "Freeform Cutout");
  await region.getByText("Drop a photo to cut out its subject").waitFor();
  await region.getByRole("button", { name: "Open image" }).click();
  await page.locator('[data-slot="cutout-original"] img').evaluate((img) => (img as HTMLImageElement).decode());
  // The view report comes once the stage has settled; the first mask request follows it.
  await expect.poll(async () => (await callsOf(page, "cutout_predict_mask")).length).toBeGreaterThan(0);
  return region;
}

const resultKind = (page: Page) => page.locator('[data-slot="cutout-result"]').getAttribute("data-result");

describe("the cut-out screen", () => {
  it("selects, refines, edits, zooms, exports and copies", async () => {
    const { context, page, errors } = await openCutout();
    const region = await openPhoto(page);
    expect((await callsOf(page, "cutout_load_image")).map((c) => c.args)).toEqual([{ path: CAT.path }]);
    await shot(page, "cutout-load", 300);

    // Hovering the face tints what a click would select.
    const faceAt = await onOriginal(page, 235, 150);
    await page.mouse.move(faceAt.x, faceAt.y);
    await page.mouse.move(faceAt.x + 2, faceAt.y + 1);
    await expect.poll(async () => (await callsOf(page, "cutout_hover_preview")).length).toBeGreaterThan(0);
    const hover = (await lastRequest(page, "cutout_hover_preview")) as { sessionId: string; x: number; y: number };
    expect(hover.sessionId).toBe("session-1");
    expect(Math.abs(hover.x - 235 * K)).toBeLessThan(4 * K);
    expect(Math.abs(hover.y - 150 * K)).toBeLessThan(4 * K);
    await shot(page, "cutout-hover", 200);

    // A click: the fast mask at once, the Cutout pane on it until the refined preview answers.
    await page.evaluate(() => ((window as any).__fakeHost.holdRefine = true));
    await page.mouse.click(faceAt.x, faceAt.y);
    await expect.poll(async () => (await lastRequest(page, "cutout_predict_mask"))?.regions[0].points.length).toBe(1);
    const predict = await lastRequest(page, "cutout_predict_mask");
    expect(predict).toMatchObject({ sessionId: "session-1", invert: false, strokes: [] });
    expect(predict.regions[0].points[0].label).toBe(1);
    expect(predict.maskLongSide).toBeGreaterThanOrEqual(768);
    expect(await resultKind(page)).toBe("fast");
    await expect.poll(() => lastHeldCall(page)).not.toBeNull();
    const full = (await lastHeldCall(page))!.requests as Record<string, unknown>;
    expect(full).toMatchObject({ refineEdges: true, edgeWidth: "standard", decontaminate: true, viewRect: null });
    expect(full.renderScale as number).toBeLessThan(1);
    await shot(page, "cutout-click-fast-mask", 200);
    await page.evaluate(() => ((window as any).__fakeHost.holdRefine = false));
    await resolveHeldCall(page, { previewPath: PREVIEW, width: 900, height: 600, rect: null, hasSelection: true, usedMatting: true, matteProvider: "CPU", elapsedMs: 180 });
    await expect.poll(() => resultKind(page)).toBe("refined");
    await page.locator('[data-slot="cutout-preview"]').evaluate((img) => (img as HTMLImageElement).decode());
    await shot(page, "cutout-refined-checker", 200);
    for (const [name, id] of [["White background", "white"], ["Black background", "black"], ["Green screen", "green"]] as const) {
      await region.getByRole("radio", { name }).click();
      await shot(page, `cutout-refined-${id}`, 150);
    }
    await region.getByRole("radio", { name: "Transparent grid" }).click();

    // A box drawn around the face replaces nothing and joins the point.
    const boxFrom = await onOriginal(page, 90, 20);
    const boxTo = await onOriginal(page, 390, 295);
    await page.mouse.move(boxFrom.x, boxFrom.y);
    await page.mouse.down();
    await page.mouse.move(boxFrom.x + 40, boxFrom.y + 30, { steps: 3 });
    await page.mouse.move(boxTo.x, boxTo.y, { steps: 5 });
    await page.mouse.up();
    await expect.poll(async () => (await lastRequest(page, "cutout_predict_mask"))?.regions[0].bbox).not.toBeNull();
    const bbox = (await lastRequest(page, "cutout_predict_mask")).regions[0].bbox;
    expect(bbox.x1).toBeLessThan(bbox.x2);
    expect(Math.abs(bbox.x1 - 90 * K)).toBeLessThan(2 * K);
    expect(Math.abs(bbox.y2 - 295 * K)).toBeLessThan(2 * K);
    await expect.poll(() => resultKind(page)).toBe("refined");
    await shot(page, "cutout-box", 200);

    // A Keep stroke with the brush (B), committed on release with its radius and hardness.
    await page.keyboard.press("b");
    const strokeFrom = await onOriginal(page, 60, 250);
    await page.mouse.move(strokeFrom.x, strokeFrom.y);
    await page.mouse.down();
    await page.mouse.move(strokeFrom.x + 60, strokeFrom.y - 20, { steps: 8 });
    await page.mouse.up();
    await expect.poll(async () => (await lastRequest(page, "cutout_predict_mask"))?.strokes.length).toBe(1);
    const stroke = (await lastRequest(page, "cutout_predict_mask")).strokes[0];
    expect(stroke).toMatchObject({ mode: "keep", radius: 24, hardness: 0.8 });
    expect(stroke.points.length).toBeGreaterThan(2);
    await page.mouse.move(strokeFrom.x + 90, strokeFrom.y - 40);
    await shot(page, "cutout-keep-stroke", 250);

    // Undo takes the stroke back, redo brings it again.
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await lastRequest(page, "cutout_predict_mask"))?.strokes.length).toBe(0);
    await shot(page, "cutout-undo", 200);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(async () => (await lastRequest(page, "cutout_predict_mask"))?.strokes.length).toBe(1);
    await expect.poll(() => resultKind(page)).toBe("refined");
    await shot(page, "cutout-redo", 250);

    // Zoomed in on the face, the screen asks for a detail render of what is in view.
    await page.keyboard.press("v");
    const eye = await onOriginal(page, 225, 135);
    await page.mouse.move(eye.x, eye.y);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -240);
    await expect.poll(async () => (await callsOf(page, "cutout_refine_matte")).some((c) => c.args.request.viewRect !== null), { timeout: 5000 }).toBe(true);
    const detail = (await callsOf(page, "cutout_refine_matte")).filter((c) => c.args.request.viewRect !== null).at(-1)!.args.request;
    expect(detail.renderScale).toBe(1);
    const { x, y, width, height } = detail.viewRect;
    expect([x % 32, y % 32]).toEqual([0, 0]);
    expect((x + width) % 32 === 0 || x + width === SIZE.width).toBe(true);
    expect((y + height) % 32 === 0 || y + height === SIZE.height).toBe(true);
    await page.locator('[data-slot="cutout-detail"]').waitFor();
    await page.locator('[data-slot="cutout-detail"]').evaluate((img) => (img as HTMLImageElement).decode());
    await shot(page, "cutout-zoomed-detail", 300);
    await page.keyboard.press("Control+0");

    // The first export never overwrites; the second rewrites the file the first one reported.
    await page.keyboard.press("Control+Enter");
    await page.getByText("Cutout exported").waitFor();
    await page.getByRole("button", { name: "Show in Files" }).waitFor();
    await shot(page, "cutout-export-toast", 300);
    await page.getByRole("button", { name: "Show in Files" }).click();
    await expect.poll(async () => (await callsOf(page, "reveal_in_finder")).map((c) => c.args.path)).toEqual([EXPORTED]);
    await region.getByRole("button", { name: /Export PNG/ }).click();
    await expect.poll(async () => (await callsOf(page, "cutout_export")).length).toBe(2);
    const exports = (await callsOf(page, "cutout_export")).map((c) => c.args.request);
    expect(exports.map((r) => [r.output, r.overwrite])).toEqual([
      [CAT.path.replace(/chelsea\.png$/, "chelsea_cutout.png"), false],
      [EXPORTED, true],
    ]);
    expect(exports[0]).toMatchObject({ format: "png", background: null, quality: 92, refineEdges: true, edgeWidth: "standard", decontaminate: true });

    await region.getByRole("button", { name: /^Copy/ }).click();
    await page.getByText("Cutout copied to clipboard").waitFor();
    expect((await lastRequest(page, "cutout_copy")).output).toBe("");
    await shot(page, "cutout-copy-toast", 200);

    // Closing the photo closes its session.
    await region.getByRole("button", { name: "Close image" }).click();
    await expect.poll(async () => (await callsOf(page, "cutout_close_session")).map((c) => c.args.sessionId)).toContain("session-1");
    expect(errors).toEqual([]);
    await context.close();
  });

  it.each([
    ["1120-light", "light"],
    ["1120-dark", "dark"],
  ] as const)("looks finished at %s", async (name, colorScheme) => {
    const { context, page, errors } = await openCutout({ colorScheme, viewport: { width: 1120, height: 720 } });
    await openPhoto(page);
    const faceAt = await onOriginal(page, 235, 150);
    await page.mouse.click(faceAt.x, faceAt.y);
    await expect.poll(() => resultKind(page)).toBe("refined");
    await page.locator('[data-slot="cutout-preview"]').evaluate((img) => (img as HTMLImageElement).decode());
    await shot(page, `cutout-${name}`, 300);
    expect(errors).toEqual([]);
    await context.close();
  });
});
