// The Remove EXIF screen in Chromium against the fake host: a photo with a location and one
// without are added through the open dialog and inspected, "GPS only" cleans the first alone, the
// run is followed through its progress event and its reply, and the cleaned file's own report is
// shown beside the source's. Screenshots land in tests/e2e/screenshots/.
import { basename } from "node:path";
import { describe, expect, it } from "vitest";
import { emitHostEvent, lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { ASSET_ORIGIN, fixtureFiles, openApp, serveLocalFiles, shot, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png"]);

/** Runs in the page after the frame's fake host: answers the EXIF screen's commands. */
function installExifHost(options: { files: FileFacts[] }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  // The first file carries a phone's location and camera; the second only a software tag.
  const reportOf = (path: string, cleaned: boolean) => {
    const file = byPath.get(path) ?? byPath.get(path.replace("-clean", ""))!;
    const gps = file.format === "jpeg" && !cleaned;
    return {
      path, format: file.format, width: file.width, height: file.height, orientation: 1, sizeBytes: file.sizeBytes,
      metadataBytes: gps ? 1536 : 120, hasIccProfile: false, iccBytes: 0, hasEmbeddedThumbnail: false, embeddedThumbnailBytes: 0,
      isAnimated: false, riskFlags: gps ? ["gps", "device"] : file.format === "jpeg" ? ["device"] : ["software"],
      hasRemovableAll: true, hasGps: gps,
      ...(gps ? { gps: { latitude: 48.85837, longitude: 2.29448, formatted: "48.85837° N, 2.29448° E" } } : {}),
      ...(file.format === "jpeg" ? { cameraSummary: "Acme Phone 12" } : {}),
      groups: {
        gps: gps ? [{ key: "gps.coordinates", rawName: "GPSCoordinates", value: "48.85837° N, 2.29448° E", sensitive: true }] : [],
        camera: file.format === "jpeg" ? [{ key: "camera.model", rawName: "Model", value: "Acme Phone 12" }] : [],
        datetimeSoftware: file.format === "png" ? [{ key: "software.name", rawName: "Software", value: "Paint 3" }] : [],
        fileColor: [{ key: "file.format", rawName: "Format", value: file.format.toUpperCase() }],
        xmpIptc: [], aiParams: [],
      },
      rawTags: [],
    };
  };
  Object.assign(host.replies, {
    "plugin:dialog|open": () => options.files.map((f) => f.path),
    exif_inspect_images: (args: any) =>
      args.paths.map((path: string, index: number) => ({ index, total: args.paths.length, path, report: reportOf(path, false), cancelled: false })),
    exif_inspect_image: (args: any) => reportOf(args.path, true),
    exif_clean_images: (args: any) => host.hold(args.requests),
    cancel_exif_inspect: () => true,
    cancel_exif_clean: () => true,
  });
}

const session = useBrowserSession();

function cleaned(request: { input: string; output: string }, bytesIn: number) {
  return {
    input: request.input, output: request.output, overwritten: false, skipped: false, sourceFormat: "jpeg", outputFormat: "jpeg",
    bytesIn, bytesOut: bytesIn - 1536, metadataRemovedBytes: 1536, lossless: true, iccPreserved: true, orientationPreserved: true,
    elapsedMs: 4, warnings: [],
  };
}

describe("the Remove EXIF screen", () => {
  it("cleans only the photo with a location and shows the cleaned file's report", async () => {
    const { context, page, errors } = await openApp(session, {
      assetOrigin: ASSET_ORIGIN,
      setup: async (p, c) => {
        await serveLocalFiles(c, FILES.map((f) => f.path), ["-clean"]);
        await p.addInitScript(installExifHost, { files: FILES });
      },
    });
    await page.locator('[data-slot="tool-card"][data-tool="exif"]').click();
    const region = page.getByRole("region", { name: "Remove EXIF" });
    await region.getByText("Drop images to inspect & remove EXIF").waitFor();

    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 2 images").waitFor();
    await region.getByText("2 images · 2 with metadata · 1 with GPS").waitFor();
    const panel = region.getByRole("complementary", { name: "Parameters" });
    const run = panel.getByRole("button", { name: /^Remove EXIF/ });
    expect(await run.textContent()).toContain("Remove EXIF (2)");
    await panel.getByRole("button", { name: "GPS only", exact: true }).click();
    expect(await run.textContent()).toContain("Remove EXIF (1)");
    await shot(page, "exif-gps-only-options", 300);

    await run.click();
    await expect.poll(() => lastHeldCall(page)).not.toBeNull();
    const requests = (await lastHeldCall(page))!.requests as { input: string; output: string; mode: string; overwrite: boolean }[];
    expect(requests.map((r) => [basename(r.input), basename(r.output), r.mode, r.overwrite])).toEqual([["rocket.jpg", "rocket-clean.jpg", "gpsOnly", false]]);
    await region.getByText("Cleaning…").first().waitFor();

    const items = requests.map((r, index) => ({ index, total: 1, input: r.input, outcome: cleaned(r, FILES[0]!.sizeBytes), cancelled: false }));
    await emitHostEvent(page, "morvane://exif-clean-progress", items[0]);
    await region.getByText("Cleaned 1/2 · Skipped 0").waitFor();
    await resolveHeldCall(page, items);
    await page.getByText("Cleaned 1 images (1.5 KB metadata removed)").waitFor();

    // The cleaned view of the finished photo inspects the written file.
    await region.locator('[data-slot="exif-item"]', { hasText: "rocket.jpg" }).click();
    await region.getByText("Losslessly cleaned — pixel stream preserved untouched").waitFor();
    await expect.poll(() => region.locator('[data-risk="gps"]').count()).toBe(0);
    expect((await recordedCalls(page)).filter((c) => c.cmd === "exif_inspect_image").map((c) => basename(String(c.args.path)))).toEqual(["rocket-clean.jpg"]);
    expect(await region.getByText("Location (GPS)").count()).toBe(0);
    await shot(page, "exif-cleaned-report", 500);

    await region.getByRole("button", { name: "Original", exact: true }).click();
    await region.getByText("Location (GPS)").waitFor();

    // Changing an option forgets the run: the footer and the cleaned view go.
    await panel.getByRole("button", { name: "Overwrite", exact: true }).click();
    await panel.getByText("Overwriting replaces original files on disk and cannot be undone.").waitFor();
    expect(await region.getByText("Cleaned 1/2 · Skipped 0").count()).toBe(0);
    expect(await region.getByRole("button", { name: "Cleaned", exact: true }).count()).toBe(0);
    await shot(page, "exif-overwrite-options", 300);
    expect(errors).toEqual([]);
    await context.close();
  });
});
