// Batch Rename in Chromium against the fake host, as a user handles the list: a row dragged past
// the threshold shows the drop line and its label and lands where it was dropped (numbering
// follows); a row held at the list's bottom edge scrolls the list; the row's right-click menu and
// the "Add rule" menu with its icons; and in a plain browser, picked pictures become preview rows
// that are planned but never sent. Screenshots: tests/e2e/screenshots/rename-*.png.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { emitHostEvent, recordedCalls } from "./support/fake-bridge";
import { ASSET_ORIGIN, fixtureFiles, openApp, shot, useBrowserSession } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png", "logo.png"]);
/// Enough rows for the list to scroll at the window's size.
const PATHS = Array.from({ length: 30 }, (_, i) => `/shoot/IMG_${String(i + 1).padStart(4, "0")}.jpg`);

/** Runs in the page after the frame's fake host: answers the rename screen's commands. */
function installRenameHost(): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const nameOf = (p: string) => p.slice(p.lastIndexOf("/") + 1);
  Object.assign(host.replies, {
    rename_scan_paths: (args: any) =>
      args.paths.map((path: string, i: number) => ({
        path, name: nameOf(path), directory: "/shoot", parentFolder: "shoot", sizeBytes: 2_400_000 + i, width: 4032, height: 3024,
        createdMs: null, modifiedMs: 1_700_000_000_000 + i, takenDate: "2024-05-06 07:08:09", cameraModel: "Canon EOS R5",
      })),
    rename_list_dir_entries: (args: any) => Object.fromEntries(args.dirs.map((d: string) => [d, []])),
    reveal_in_finder: () => null,
    copy_image: () => null,
  });
}

const session = useBrowserSession();

async function openRename(host = true): Promise<{ page: Page; region: Locator; errors: string[] }> {
  const { page, errors } = await openApp(session, {
    host,
    assetOrigin: ASSET_ORIGIN,
    setup: async (p, c) => {
      await c.route(`${ASSET_ORIGIN}/**`, (route) => route.fulfill({ path: FILES[0].path }));
      if (host) await p.addInitScript(installRenameHost);
    },
  });
  // Not pinned to the rail: opened from its card on the Home screen.
  await page.locator('[data-slot="tool-card"][data-tool="rename"]').click();
  const region = page.getByRole("region", { name: "Batch Rename" });
  await region.waitFor();
  return { page, region, errors };
}

describe("Batch Rename list handling", () => {
  it("reorders by dragging, scrolls at the edge, and offers the row and rule menus", async () => {
    const { page, region, errors } = await openRename();
    await emitHostEvent(page, "host://drag-drop", { paths: PATHS });
    const rows = region.locator("[data-slot='rename-row']");
    await expect.poll(() => rows.count()).toBe(30);
    await region.getByRole("button", { name: /Numbering/ }).click();

    // Drag the first row below the third: a few pixels do nothing, then the line and the label.
    const first = rows.nth(0);
    const box = (await first.boundingBox())!;
    const third = (await rows.nth(2).boundingBox())!;
    await page.mouse.move(box.x + 300, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 302, box.y + box.height / 2);
    expect(await page.locator("[data-slot='rename-drag-label']").count()).toBe(0);
    await page.mouse.move(box.x + 320, third.y + third.height * 0.75, { steps: 6 });
    const label = page.locator("[data-slot='rename-drag-label']");
    await expect.poll(() => label.textContent()).toBe("1IMG_0001.jpg");
    expect(await rows.nth(2).locator("[data-slot='rename-drop-line']").getAttribute("data-side")).toBe("below");
    await shot(page, "rename-drag");
    await page.mouse.up();
    const names = await region.locator("[data-slot='rename-row']").evaluateAll((all) => all.slice(0, 3).map((r) => r.querySelector("[title^='/']")?.getAttribute("title")));
    expect(names).toEqual(["/shoot/IMG_0002.jpg", "/shoot/IMG_0003.jpg", "/shoot/IMG_0001.jpg"]);
    // Numbering follows the new order.
    await expect.poll(() => rows.nth(2).textContent()).toContain("IMG_0001_03.jpg");

    // Held in the list's bottom band, the list scrolls.
    const list = region.locator("[data-slot='rename-list']");
    const listBox = (await list.boundingBox())!;
    const row5 = (await rows.nth(4).boundingBox())!;
    await page.mouse.move(row5.x + 300, row5.y + row5.height / 2);
    await page.mouse.down();
    await page.mouse.move(row5.x + 300, listBox.y + listBox.height - 6, { steps: 8 });
    await expect.poll(() => list.evaluate((el) => el.scrollTop), { timeout: 5000 }).toBeGreaterThan(40);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    expect(await page.locator("[data-slot='rename-drag-label']").count()).toBe(0);
    await list.evaluate((el) => (el.scrollTop = 0));

    // The row's menu.
    await rows.nth(1).click({ button: "right", position: { x: 320, y: 10 } });
    const menu = page.locator("[data-slot='rename-row-menu']");
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Edit new filename", "Quick preview", "Show in Files", "Copy image", "Remove from list"]);
    await shot(page, "rename-row-menu");
    await menu.getByRole("menuitem", { name: "Show in Files" }).click();
    const calls = await recordedCalls(page);
    expect(calls.filter((c) => c.cmd === "reveal_in_finder").map((c) => c.args)).toEqual([{ path: "/shoot/IMG_0003.jpg" }]);
    expect(await menu.count()).toBe(0);

    // The "Add rule" menu.
    await region.getByRole("button", { name: "Add rule" }).click();
    const ruleMenu = region.getByRole("menu", { name: "Add rule" });
    expect(await ruleMenu.getByRole("menuitem").count()).toBe(7);
    expect(await ruleMenu.locator("svg").count()).toBe(7);
    await shot(page, "rename-add-rule-menu");
    await page.keyboard.press("Escape");
    expect(await ruleMenu.count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("in a plain browser, previews picked pictures and never runs", async () => {
    const { page, region, errors } = await openRename(false);
    await expect.poll(() => region.getByText("Batch Rename runs in the desktop app only").count()).toBeGreaterThan(0);
    await region.getByTestId("rename-file-input").setInputFiles([FILES[1].path, FILES[2].path]);
    const rows = region.locator("[data-slot='rename-row']");
    await expect.poll(() => rows.count()).toBe(2);
    // The dimensions come from loading the pictures.
    await expect.poll(() => rows.nth(0).textContent()).toContain(`${FILES[1].width} × ${FILES[1].height}`);
    await region.getByRole("button", { name: "Apply preset…" }).click();
    await region.getByRole("menuitem", { name: "Sequence only (001, 002…)" }).click();
    await expect.poll(() => rows.nth(0).textContent()).toContain("001.png");
    expect(await region.getByRole("button", { name: /Rename 2 images/ }).isDisabled()).toBe(true);
    await shot(page, "rename-browser-preview");
    expect(errors).toEqual([]);
  });
});
