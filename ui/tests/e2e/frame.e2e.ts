// The built interface in Chromium against a fake desktop host: the Home screen, pinning and
// reordering tools, Settings, theme and language, and what a reload keeps. Screenshots of each
// state land in tests/e2e/screenshots/.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { de } from "@/i18n/dictionaries/de";
import { applyPlatformWording } from "@/i18n/platform-wording";
import { recordedCalls } from "./support/fake-bridge";
import { openApp, openTool, ready, shot, useBrowserSession } from "./support/session";

const session = useBrowserSession();

const railTools = (page: Page) => page.locator("#tool-rail li").evaluateAll((items) => items.map((li) => (li as HTMLElement).dataset.tool));

describe("the frame in a browser", () => {
  it("shows the Home screen with twenty tools, the default rail, and the embedded fonts", async () => {
    const { context, page, errors } = await openApp(session);
    await expect.poll(() => page.locator('[data-slot="tool-card"]').count()).toBe(20);
    expect(await railTools(page)).toEqual(["compress", "convert", "crop", "upscale", "remove-bg", "eraser", "cutout", "pipeline"]);
    expect(await page.getByText("Everything runs locally on this computer.", { exact: false }).count()).toBe(1);
    expect(await page.evaluate(() => document.fonts.check("600 13px 'IBM Plex Sans'") && document.fonts.check("400 11px 'IBM Plex Mono'"))).toBe(true);
    const fontFamily = await page.locator("body").evaluate((el) => getComputedStyle(el).fontFamily);
    expect(fontFamily.startsWith('"IBM Plex Sans"')).toBe(true);
    const calls = await recordedCalls(page);
    expect(calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(["app_info", "set_window_theme"]));
    expect(calls.find((c) => c.cmd === "set_window_theme")?.args).toEqual({ theme: "system" });
    expect(await page.locator('[data-slot="window-controls"]').count()).toBe(0);
    await shot(page, "home-light");
    expect(errors).toEqual([]);
    await context.close();
  });

  it("pins a tool from its card, reorders the rail by keyboard and by dragging, and keeps it after a reload", async () => {
    const { context, page } = await openApp(session);
    await page.getByRole("button", { name: "Add Watermark to sidebar" }).click();
    expect((await railTools(page)).at(-1)).toBe("watermark");
    expect(await page.getByRole("button", { name: "Remove Watermark from sidebar" }).getAttribute("aria-pressed")).toBe("true");

    const handle = page.getByRole("button", { name: "Drag to reorder Watermark" });
    await handle.focus();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    expect((await railTools(page)).slice(-3)).toEqual(["watermark", "cutout", "pipeline"]);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Drag to reorder Watermark");

    // Drag Convert above Compress with the mouse.
    const convertRow = page.locator('#tool-rail li[data-tool="convert"]');
    await convertRow.hover();
    const grip = await page.getByRole("button", { name: "Drag to reorder Convert" }).boundingBox();
    const target = await page.locator('#tool-rail li[data-tool="compress"]').boundingBox();
    await page.mouse.move(grip!.x + grip!.width / 2, grip!.y + grip!.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 12; step++) {
      await page.mouse.move(grip!.x + grip!.width / 2, grip!.y + grip!.height / 2 - ((grip!.y - target!.y + 10) * step) / 12);
    }
    await page.mouse.up();
    await expect.poll(() => railTools(page)).toEqual(["convert", "compress", "crop", "upscale", "remove-bg", "eraser", "watermark", "cutout", "pipeline"]);

    await page.reload();
    await ready(page);
    expect(await railTools(page)).toEqual(["convert", "compress", "crop", "upscale", "remove-bg", "eraser", "watermark", "cutout", "pipeline"]);
    await context.close();
  });

  it("opens a tool, keeps it mounted, and opens Settings with Ctrl+Comma from it", async () => {
    const { context, page } = await openApp(session);
    await openTool(page, "Upscale");
    await shot(page, "tool-placeholder", 250);
    await page.locator("#tool-rail").getByRole("button", { name: "Home" }).click();
    expect(await page.locator('[data-tool="upscale"][data-slot="workspace"]').count()).toBe(1);
    await page.locator("#tool-rail").getByRole("button", { name: "Upscale", exact: true }).click();
    await page.keyboard.press("Control+Comma");
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    expect(await dialog.getByRole("button", { name: "Appearance" }).getAttribute("aria-current")).toBe("page");
    expect(await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    })).toBe(true);
    await context.close();
  });

  it("switches theme and language in Settings, and a reload keeps both", async () => {
    const { context, page } = await openApp(session);
    await page.locator("#tool-rail").getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await shot(page, "settings-appearance", 250);

    await dialog.getByRole("button", { name: "Dark" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.className)).toContain("dark");
    expect(await page.evaluate(() => localStorage.getItem("morvane-theme"))).toBe("dark");
    expect((await recordedCalls(page)).filter((c) => c.cmd === "set_window_theme").at(-1)?.args).toEqual({ theme: "dark" });

    await dialog.getByRole("combobox", { name: "Language" }).click();
    await page.getByRole("option", { name: "Deutsch" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("de");
    expect(await page.evaluate(() => localStorage.getItem("morvane-locale"))).toBe("de");
    await shot(page, "settings-dark", 250);

    // The dialog now reads in German, with the Linux words.
    await dialog.getByRole("button", { name: de["settings.about"] }).click();
    expect(await dialog.getByTestId("about-platform").textContent()).toBe("Linux · x86_64");
    expect(await dialog.getByText(applyPlatformWording(de["about.privacy"]!, "de", "linux")).count()).toBe(1);
    await shot(page, "settings-about-dark", 150);

    await page.reload();
    // The stored theme is on the page before the interface has rendered.
    expect(await page.evaluate(() => document.documentElement.className)).toContain("dark");
    await ready(page);
    expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.locale])).toEqual(["de", "de"]);
    await shot(page, "home-dark");
    await context.close();
  });

  it("collapses the rail to icons and keeps it collapsed", async () => {
    const { context, page } = await openApp(session, { colorScheme: "dark" });
    expect(await page.evaluate(() => document.documentElement.className)).toContain("dark");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await page.waitForTimeout(250);
    expect(await page.locator("#tool-rail").evaluate((el) => el.getBoundingClientRect().width)).toBe(80);
    expect(await page.getByRole("button", { name: "Expand sidebar" }).getAttribute("aria-expanded")).toBe("false");
    await page.reload();
    await ready(page);
    expect(await page.locator("#tool-rail").evaluate((el) => el.getBoundingClientRect().width)).toBe(80);
    await page.locator('#tool-rail li[data-tool="compress"] button').hover();
    await shot(page, "rail-collapsed-dark", 700);
    await context.close();
  });

  it("runs in a plain browser without the host", async () => {
    const { context, page, errors } = await openApp(session, { host: false });
    await expect.poll(() => page.locator('[data-slot="tool-card"]').count()).toBe(20);
    expect(errors).toEqual([]);
    await context.close();
  });
});
