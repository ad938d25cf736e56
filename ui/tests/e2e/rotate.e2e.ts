// The Rotate & Flip screen in Chromium against the fake host: a card's own turn and mirror buttons
// take a real pointer (nothing of the card lies over them), turn that card only, in the thumbnail
// grid and in the list alike, and the run sends only the turned cards. Screenshots land in
// tests/e2e/screenshots/.
import { describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { lastHeldCall } from "./support/fake-bridge";
import { ASSET_ORIGIN, fixtureFiles, openApp, openToolCard, serveLocalFiles, shot, useBrowserSession, type FileFacts } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png"]);

/** Runs in the page after the frame's fake host: answers the rotate screen's commands. */
function installRotateHost(options: { files: FileFacts[] }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  Object.assign(host.replies, {
    "plugin:dialog|open": () => options.files.map((f) => f.path),
    probe_images: (args: any) =>
      args.paths.map((path: string) => {
        const f = byPath.get(path)!;
        return { path, name: f.name, sizeBytes: f.sizeBytes, width: f.width, height: f.height, format: f.format, pages: 1, bitDepth: 8, hasAlpha: false, error: null };
      }),
    get_thumbnail: (args: any) => args.path,
    rotate_images: (args: any) => host.hold(args.requests),
    cancel_rotate: () => true,
  });
}

const session = useBrowserSession();

/** The turn label a card or row shows: its facts line in the grid, its Turn cell in the list. */
const cardOf = (region: Locator, name: string) => region.locator('[data-slot="batch-card"]').filter({ has: region.page().getByRole("button", { name, exact: true }) });
const rowOf = (region: Locator, name: string) => region.locator('[data-slot="batch-row"]').filter({ hasText: name });

describe("the rotate screen", () => {
  it("turns one card by its own buttons, clicked with the pointer, in the grid and in the list", async () => {
    const { context, page, errors } = await openApp(session, {
      viewport: { width: 1120, height: 720 },
      assetOrigin: ASSET_ORIGIN,
      setup: async (p, c) => {
        await serveLocalFiles(c, FILES.map((f) => f.path), []);
        await p.addInitScript(installRotateHost, { files: FILES });
      },
    });
    const region = await openToolCard(page, "rotate", "Rotate & Flip");
    await region.getByRole("button", { name: "Add images" }).click();
    await page.getByText("Added 2 images").waitFor();

    // Playwright's click lands where the pointer would and fails if another element takes it.
    const rocket = cardOf(region, "rocket.jpg");
    await region.getByRole("button", { name: "Rotate rocket.jpg right" }).click({ timeout: 5000 });
    await expect.poll(() => rocket.locator('[data-slot="card-facts"]').textContent()).toContain("90°");
    await region.getByRole("button", { name: "Flip rocket.jpg horizontally" }).click({ timeout: 5000 });
    await expect.poll(() => rocket.locator('[data-slot="card-facts"]').textContent()).toContain("90° ⇆");
    expect(await cardOf(region, "chelsea.png").locator('[data-slot="card-facts"]').textContent()).toContain("—");
    // Under the pointer the button shows that it takes the click.
    const left = region.getByRole("button", { name: "Rotate chelsea.png left" });
    await left.hover();
    expect(await left.evaluate((b) => getComputedStyle(b).backgroundColor)).not.toBe(
      await region.getByRole("button", { name: "Rotate chelsea.png right" }).evaluate((b) => getComputedStyle(b).backgroundColor),
    );
    await shot(page, "rotate-card-turned", 300);

    await region.locator('[data-slot="batch-header"]').getByRole("button", { name: "List", exact: true }).click();
    await region.getByRole("button", { name: "Rotate chelsea.png left" }).click({ timeout: 5000 });
    await expect.poll(() => rowOf(region, "chelsea.png").textContent()).toContain("270°");
    expect(await rowOf(region, "rocket.jpg").textContent()).toContain("90° ⇆");
    await shot(page, "rotate-list-turned", 300);

    await region.getByRole("button", { name: /Save 2 images/ }).click();
    await expect.poll(async () => (await lastHeldCall(page))?.count ?? 0).toBe(1);
    const requests = (await lastHeldCall(page))!.requests as { input: string; rotate: number; flipH: boolean; flipV: boolean }[];
    expect(requests.map((r) => [r.input.split("/").pop(), r.rotate, r.flipH, r.flipV])).toEqual([
      ["rocket.jpg", 90, true, false],
      ["chelsea.png", 270, false, false],
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });
});
