// The face-mosaic screen in Chromium against the fake host: two images added through the open
// dialog, their detection answered, one face switched off on the canvas, and the export request
// the host receives. Screenshots in light and dark, at 1360 × 860 and at the minimum 1120 × 720.
import { basename } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { ASSET_ORIGIN, fixtureFiles, openApp, openTool, serveLocalFiles, shot, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["chelsea.png", "rocket.jpg"]);
const [CAT, ROCKET] = FILES as [FileFacts, FileFacts];

/** The cat's face, a weak find below the 0.6 threshold, and a second face at 0.71. */
const CAT_FACES = [
  { id: "face-0", x: 118, y: 52, width: 244, height: 236, confidence: 0.93, rollDeg: 6, landmarks: [] },
  { id: "face-1", x: 372, y: 118, width: 64, height: 74, confidence: 0.71, rollDeg: 0, landmarks: [] },
  { id: "face-2", x: 8, y: 10, width: 56, height: 60, confidence: 0.52, rollDeg: 0, landmarks: [] },
];

function installFaceHost(options: { files: FileFacts[] }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  Object.assign(host.replies, {
    "plugin:dialog|open": () => options.files.map((f) => f.path),
    probe_images: (args: any) =>
      (args.paths as string[]).map((path) => {
        const f = options.files.find((file) => file.path === path)!;
        return { path, name: f.name, sizeBytes: f.sizeBytes, width: f.width, height: f.height, format: f.format, pages: 1, bitDepth: 8, hasAlpha: false, error: null };
      }),
    face_detect_batch: (args: any) => host.hold(args),
    cancel_face_detect: () => true,
    cancel_face_mosaic: () => true,
    face_mosaic_images: (args: any) => host.hold(args.requests),
  });
}

const session = useBrowserSession();

function openFaceMosaic(options: { colorScheme?: "light" | "dark"; viewport?: { width: number; height: number } } = {}) {
  return openApp(session, {
    ...options,
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await serveLocalFiles(context, FILES.map((f) => f.path), ["-mosaic"]);
      await page.addInitScript(installFaceHost, { files: FILES });
    },
  });
}

/** Adds both images and answers their detection: three faces in the cat photo, none in the rocket. */
async function addAndDetect(page: Page) {
  // The tool is not in the rail by default: pin it from its Home card.
  await page.getByRole("button", { name: "Add Face Mosaic to sidebar" }).click();
  const region = await openTool(page, "Face Mosaic");
  await region.getByText("Drop photos to mask faces").waitFor();
  await region.getByRole("button", { name: "Add images" }).first().click();
  await expect.poll(() => lastHeldCall(page)).not.toBeNull();
  const detectArgs = (await lastHeldCall(page))!.requests as { paths: string[]; highRecall: boolean };
  await resolveHeldCall(page, [
    { index: 0, path: CAT.path, detection: { path: CAT.path, width: CAT.width, height: CAT.height, faces: CAT_FACES, elapsedMs: 40, cached: false }, error: null, cancelled: false },
    { index: 1, path: ROCKET.path, detection: { path: ROCKET.path, width: ROCKET.width, height: ROCKET.height, faces: [], elapsedMs: 30, cached: false }, error: null, cancelled: false },
  ]);
  await expect.poll(() => region.locator('[data-slot="face-region"]').count()).toBe(2);
  // The canvas has drawn the picture and its covers once the image has loaded.
  await page.waitForFunction(() => {
    const canvas = document.querySelector<HTMLCanvasElement>('[data-slot="face-stage"] canvas');
    return Boolean(canvas && canvas.width > 1);
  });
  await page.getByText("Added 2 images").waitFor({ state: "detached" });
  return { region, detectArgs };
}

describe("the face-mosaic screen", () => {
  it("detects faces on add, toggles one on the canvas and exports what the canvas shows", async () => {
    const { context, page, errors } = await openFaceMosaic();
    const { region, detectArgs } = await addAndDetect(page);
    expect(detectArgs).toEqual({ paths: [CAT.path, ROCKET.path], highRecall: false });
    expect(await region.locator('[data-slot="batch-count"]').textContent()).toBe("2 images");
    await region.getByText("2 of 2 faces masked").waitFor();

    // A click on the large face switches it off; the weak find below 0.6 never showed.
    const face = region.locator('[data-slot="face-region"][data-region-id="face-0"]');
    await face.click();
    await expect.poll(() => face.getAttribute("data-enabled")).toBe("false");
    await region.getByText("1 of 2 faces masked").waitFor();
    await shot(page, "face-mosaic-1360-light", 400);

    const exportButton = region.getByRole("button", { name: /Export 2/ });
    expect(await exportButton.textContent()).toContain("Ctrl+Enter");
    await exportButton.click();
    await expect.poll(async () => (await lastHeldCall(page))?.count).toBe(2);
    const requests = (await lastHeldCall(page))!.requests as {
      input: string; output: string; format: string; quality: number; overwrite: boolean; regions: unknown[] | null; globalStyle: Record<string, unknown>;
    }[];
    expect(requests.map((r) => [r.input, basename(r.output), r.format, r.quality, r.overwrite])).toEqual([
      [CAT.path, "chelsea-mosaic.png", "png", 92, false],
      [ROCKET.path, "rocket-mosaic.jpg", "jpeg", 92, false],
    ]);
    expect(requests[0]!.regions).toEqual([{ x: 372, y: 118, width: 64, height: 74, rollDeg: 0, stickerId: null, customStickerPath: null }]);
    expect(requests[1]!.regions).toEqual([]);
    expect(requests[0]!.globalStyle).toEqual({
      style: "mosaic", shape: "ellipse", intensity: 0.45, adaptiveScale: true, paddingRatio: 0.15, featherRatio: 0, color: "#18181B",
      stickerId: "smile", customStickerPath: null, followFaceRoll: true, minConfidence: 0.6, highRecall: false,
    });
    await region.getByText("Exporting…").first().waitFor();

    await resolveHeldCall(
      page,
      requests.map((r, index) => ({
        index,
        input: r.input,
        outcome: {
          input: r.input, output: r.output, sourceFormat: FILES[index]!.format, format: r.format, bytesIn: FILES[index]!.sizeBytes,
          bytesOut: 20_000 + index, width: FILES[index]!.width, height: FILES[index]!.height, regionCount: r.regions?.length ?? 0,
          elapsedMs: 120, warnings: index === 1 ? ["noRegionsApplied"] : [],
        },
        error: null,
        cancelled: false,
      })),
    );
    // The rocket had no face: it was copied unchanged and is not counted among the masked ones.
    await page.getByText("Exported 1 masked images; 1 without a face to mask copied unchanged").waitFor();
    expect(await region.locator('[data-slot="thumbnail-strip"] [data-slot="status-mark"][data-warning]').count()).toBe(1);
    const commands = (await recordedCalls(page)).map((c) => c.cmd);
    expect(commands.filter((c) => c === "face_detect_batch")).toHaveLength(1);
    expect(errors).toEqual([]);
    await context.close();
  });

  it.each([
    ["1360-dark", "dark", { width: 1360, height: 860 }],
    ["1120-light", "light", { width: 1120, height: 720 }],
    ["1120-dark", "dark", { width: 1120, height: 720 }],
  ] as const)("looks finished at %s", async (name, colorScheme, viewport) => {
    const { context, page, errors } = await openFaceMosaic({ colorScheme, viewport });
    const { region } = await addAndDetect(page);
    await region.getByRole("button", { name: "Sticker", exact: true }).click();
    await shot(page, `face-mosaic-${name}`, 500);
    expect(errors).toEqual([]);
    await context.close();
  });
});
