// Catalogs for the mockup screen's tests: the built-in snapshot as a build with a frame host
// serves it, the same snapshot as a build without one, and small hand-made devices.
import { BROWSER_DEVICE_SNAPSHOT } from "@/ipc/browser-fallbacks";
import type { JsonObject } from "@/ipc/commands/call";
import type { MockupCatalog } from "@/ipc/commands/mockup";
import { manifestOf, type CatalogDevice, type DeviceVariant } from "@/tools/mockup/mockup-devices";
import { screenshotItem, type ScreenshotItem } from "@/tools/mockup/mockup-logic";

export const FRAME_HOST = "https://frames.example.com/device-frames/assets";

export function catalogOf(manifest: JsonObject): MockupCatalog {
  return {
    manifest,
    source: "snapshot",
    lastCheckedAtMs: null,
    lastUpdatedAtMs: null,
    cachedVariantKeys: [],
    cachedThumbKeys: [],
    cacheBytes: 0,
    cacheDir: "",
  };
}

/** The snapshot with a frame host, as a deployed build carries it. */
export const hosted = manifestOf(catalogOf({ ...structuredClone(BROWSER_DEVICE_SNAPSHOT), assetsBaseUrl: FRAME_HOST }));
/** The snapshot as the repository holds it: no frame host. */
export const bare = manifestOf(catalogOf(structuredClone(BROWSER_DEVICE_SNAPSHOT)));

export function variant(id: string, patch: Partial<DeviceVariant> = {}): DeviceVariant {
  return {
    id,
    displayName: id,
    orientation: "portrait",
    hexColor: "#111111",
    frameSize: { width: 100, height: 200 },
    screen: { x: 10, y: 10, width: 80, height: 180 },
    safeInsets: null,
    frame: { file: `${id}_frame.webp` },
    mask: { file: `${id}_mask.webp` },
    thumb: { file: `${id}_thumb.webp` },
    ...patch,
  };
}

export function device(id: string, variants: DeviceVariant[], patch: Partial<CatalogDevice> = {}): CatalogDevice {
  return { id, category: "phone", brand: "Test", displayName: id, sortOrder: 0, featured: false, variants, ...patch };
}

export const manifestWith = (devices: CatalogDevice[]) => ({ manifestVersion: "1", assetsBaseUrl: FRAME_HOST, devices });

let nextId = 0;
export function shot(name: string, width: number | null, height: number | null, path: string | null = `/shots/${name}`): ScreenshotItem {
  nextId += 1;
  return screenshotItem({ id: `item-${nextId}`, name, path, previewSrc: `asset://${name}`, sizeBytes: 1000, width, height });
}
