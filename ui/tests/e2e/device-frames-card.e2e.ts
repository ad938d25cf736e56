// The device-frame cache card of Settings in Chromium against the fake host: it shows the cache the
// host reports, clears it with Clear cache off while the command runs, reads the catalog again and
// reports the freed size, and leaves Clear cache off on the empty cache. Screenshots land in
// tests/e2e/screenshots/.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { lastHeldCall, recordedCalls, resolveHeldCall } from "./support/fake-bridge";
import { openApp, shot, useBrowserSession } from "./support/session";

/** Runs in the page after the frame's fake host: a cache of three frames that clearing empties. */
function installCacheHost(): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const keys = ["iphone-16-pro:black-p", "iphone-16-pro:black-l", "macbook-air-13:silver-l"];
  let cacheBytes = 1572864;
  const base = host.replies.mockup_get_catalog;
  Object.assign(host.replies, {
    mockup_get_catalog: () => ({ ...base(), source: "cache", cachedVariantKeys: cacheBytes > 0 ? keys : [], cacheBytes }),
    mockup_open_cache_dir: () => "/home/user/.local/share/app.morvane.desktop/device-frames",
    mockup_clear_cache: (args: unknown) =>
      host.hold(args).then((reply: unknown) => {
        cacheBytes = 0;
        return reply;
      }),
  });
}

const session = useBrowserSession();

const callsOf = async (page: Page, cmd: string) => (await recordedCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);

describe("the device-frame cache card", () => {
  it("clears the cache, reports the freed size and reads the emptied cache", async () => {
    const { context, page, errors } = await openApp(session, {
      setup: async (p) => {
        await p.addInitScript(installCacheHost);
      },
    });
    await page.locator("#tool-rail").getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    const card = dialog.locator('[data-slot="device-frames-card"]');
    const summary = card.getByTestId("device-frames-summary");
    const clear = card.getByRole("button", { name: "Clear cache" });
    await card.getByRole("heading", { name: "Device Frames Cache" }).waitFor();
    await expect.poll(() => summary.textContent()).toBe("Catalog v2026.12.11.0233 · 3 frames cached · 1.5 MB");
    expect(await clear.isEnabled()).toBe(true);
    await shot(page, "settings-device-frames", 250);

    await clear.click();
    await expect.poll(() => lastHeldCall(page)).toEqual({ count: 1, requests: { unusedOnly: false } });
    expect(await clear.isDisabled()).toBe(true);
    await resolveHeldCall(page, { freedBytes: 1572864, removedFiles: 9, remainingBytes: 0 });

    await page.getByText("Cleared 1.5 MB of cached device frames").waitFor();
    await expect.poll(() => summary.textContent()).toBe("Catalog v2026.12.11.0233 · 0 frames cached · —");
    expect(await clear.isDisabled()).toBe(true);
    expect(await callsOf(page, "mockup_get_catalog")).toEqual([{}, {}]);
    expect(await callsOf(page, "mockup_clear_cache")).toEqual([{ unusedOnly: false }]);
    await shot(page, "settings-device-frames-cleared", 250);
    expect(errors).toEqual([]);
    await context.close();
  });
});
