// Bindings of the device-mockup commands: the device-frame catalog, its cache, exports and copies.
import { call, desktopOnly, type JsonObject } from "./call";
import { BROWSER_DEVICE_SNAPSHOT } from "../browser-fallbacks";

export interface MockupCatalog {
  manifest: JsonObject;
  source: string;
  lastCheckedAtMs: number | null;
  lastUpdatedAtMs: number | null;
  cachedVariantKeys: string[];
  cachedThumbKeys: string[];
  cacheBytes: number;
  cacheDir: string;
}

export interface MockupSyncResult {
  status: "updated" | "notModified" | "skippedTtl" | "offlineFallback";
  manifestVersion: string;
  error: string | null;
  catalog: MockupCatalog;
}

function snapshotCatalog(): MockupCatalog {
  return {
    manifest: structuredClone(BROWSER_DEVICE_SNAPSHOT),
    source: "snapshot",
    lastCheckedAtMs: null,
    lastUpdatedAtMs: null,
    cachedVariantKeys: [],
    cachedThumbKeys: [],
    cacheBytes: 0,
    cacheDir: "",
  };
}

export const mockupGetCatalog = () => call<MockupCatalog>("mockup_get_catalog", {}, snapshotCatalog);
export const mockupSyncCatalog = (force = false) =>
  call<MockupSyncResult>("mockup_sync_catalog", { force }, () => ({
    status: "offlineFallback",
    manifestVersion: String(BROWSER_DEVICE_SNAPSHOT.manifestVersion ?? ""),
    error: null,
    catalog: snapshotCatalog(),
  }));

export interface DeviceAssets {
  deviceId: string;
  variantId: string;
  framePath: string | null;
  maskPath: string | null;
  thumbPath: string | null;
  cached: boolean;
}

export const mockupEnsureDeviceAssets = (deviceId: string, variantId: string, includeThumbOnly = false) =>
  call<DeviceAssets>("mockup_ensure_device_assets", { deviceId, variantId, includeThumbOnly }, () => ({
    deviceId, variantId, framePath: null, maskPath: null, thumbPath: null, cached: false,
  }));
export const mockupClearCache = (unusedOnly = false) =>
  call<{ freedBytes: number; removedFiles: number; remainingBytes: number }>("mockup_clear_cache", { unusedOnly }, () => ({
    freedBytes: 0, removedFiles: 0, remainingBytes: 0,
  }));
export const mockupOpenCacheDir = () => call<string>("mockup_open_cache_dir", {}, () => "");
export const mockupExport = (request: JsonObject) =>
  call<JsonObject>("mockup_export", { request }, desktopOnly("Screen Mockup export runs in the desktop app only"));
export const mockupCopy = (request: JsonObject) =>
  call<void>("mockup_copy", { request }, desktopOnly("Screen Mockup copy runs in the desktop app only"));
