// The browser preview's device catalog is the back end's built-in snapshot, and the fall-back
// answers of the catalog commands carry it the way the back end would.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

describe("the interface's device-frame snapshot", () => {
  it("is resources/device-frames-snapshot.json", async () => {
    const { BROWSER_DEVICE_SNAPSHOT } = await import("@/ipc/browser-fallbacks");
    const file = JSON.parse(readFileSync(join(process.cwd(), "..", "resources", "device-frames-snapshot.json"), "utf8"));
    expect(BROWSER_DEVICE_SNAPSHOT).toEqual(file);
    expect((BROWSER_DEVICE_SNAPSHOT.devices as unknown[]).length).toBe(14);
  });

  it("answers the catalog commands outside the desktop application", async () => {
    const { mockupGetCatalog, mockupSyncCatalog } = await import("@/ipc/commands/mockup");
    const catalog = await mockupGetCatalog();
    expect(catalog.source).toBe("snapshot");
    expect(catalog.manifest.manifestVersion).toBe("2026.12.11.0233");
    const synced = await mockupSyncCatalog(true);
    expect(synced.status).toBe("offlineFallback");
    expect(synced.manifestVersion).toBe("2026.12.11.0233");
  });
});
