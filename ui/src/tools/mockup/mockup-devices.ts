// The device catalog as the mockup screen reads it: devices and their variants, turned variants,
// paired orientations, the recommendation of a device for a screenshot, the picker's rows, swatches
// and orientation button, and which raster devices a build can show at all.
import type { MockupCatalog } from "@/ipc/commands/mockup";
import {
  DEFAULT_DEVICE, FRAMELESS_DEVICE, isRasterCategory,
  type DeviceCategory, type MockupDeviceSelection, type RasterCategory, type RasterSelection, type ScreenFit,
} from "./mockup-tables";

export type Orientation = "portrait" | "landscape";

export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SafeInsets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface DeviceVariant {
  id: string;
  displayName: string;
  orientation: string;
  hexColor: string;
  frameSize: { width: number; height: number };
  screen: ScreenRect;
  safeInsets?: SafeInsets | null;
  frame: { file: string };
  mask: { file: string };
  thumb: { file: string };
}

export interface CatalogDevice {
  id: string;
  category: string;
  brand: string;
  displayName: string;
  sortOrder?: number;
  featured?: boolean;
  rotatable?: boolean | null;
  variants: DeviceVariant[];
}

export interface DeviceManifest {
  manifestVersion: string;
  assetsBaseUrl: string;
  devices: CatalogDevice[];
}

/** The catalog's document with its lists made safe to walk; none without a catalog. */
export function manifestOf(catalog: MockupCatalog | null | undefined): DeviceManifest {
  const m = (catalog?.manifest ?? {}) as Record<string, unknown>;
  const devices = Array.isArray(m.devices) ? (m.devices as CatalogDevice[]).filter((d) => d && Array.isArray(d.variants)) : [];
  return {
    manifestVersion: typeof m.manifestVersion === "string" ? m.manifestVersion : "",
    assetsBaseUrl: typeof m.assetsBaseUrl === "string" ? m.assetsBaseUrl : "",
    devices,
  };
}

/**
 * A build without a frame host has an empty `assetsBaseUrl`: no frame can be fetched, so its
 * raster devices are listed as not available and never recommended.
 */
export const rasterFramesAvailable = (manifest: DeviceManifest) => manifest.assetsBaseUrl.trim().length > 0;

export const variantKey = (deviceId: string, variantId: string) => `${deviceId}/${variantId}`;

export function findDeviceAndVariant(manifest: DeviceManifest, deviceId: string, variantId: string): { device: CatalogDevice; variant: DeviceVariant } | null {
  const device = manifest.devices.find((d) => d.id === deviceId);
  if (!device || device.variants.length === 0) return null;
  return { device, variant: device.variants.find((v) => v.id === variantId) ?? device.variants[0]! };
}

/**
 * A raster selection as the catalog can show it: when its variant left the catalog the device's
 * first variant is shown, and the slot takes that variant so the export asks for what the preview
 * shows (the back end refuses an unknown variant).
 */
export function reconcileSelection(manifest: DeviceManifest, selection: MockupDeviceSelection): MockupDeviceSelection {
  if (selection.kind !== "raster") return selection;
  const found = findDeviceAndVariant(manifest, selection.deviceId, selection.variantId);
  return found && found.variant.id !== selection.variantId ? { ...selection, variantId: found.variant.id } : selection;
}

export function isDeviceRotatable(device: CatalogDevice): boolean {
  if (device.rotatable === false) return false;
  return device.category === "phone" || device.category === "tablet";
}

const swapOrientation = (o: string): Orientation => (o === "landscape" ? "portrait" : "landscape");

/** The variant as drawn: turned a quarter counter-clockwise when rotated. */
export function effectiveVariantForSelection(variant: DeviceVariant, rotated: boolean): DeviceVariant {
  if (!rotated) return variant;
  const { frameSize, screen, safeInsets } = variant;
  return {
    ...variant,
    orientation: swapOrientation(variant.orientation),
    frameSize: { width: frameSize.height, height: frameSize.width },
    screen: { x: screen.y, y: Math.max(0, frameSize.width - screen.x - screen.width), width: screen.height, height: screen.width },
    safeInsets: safeInsets ? { top: safeInsets.right, right: safeInsets.bottom, bottom: safeInsets.left, left: safeInsets.top } : safeInsets,
  };
}

export const effectiveOrientationOf = (variant: DeviceVariant, rotated: boolean): Orientation =>
  effectiveVariantForSelection(variant, rotated).orientation === "landscape" ? "landscape" : "portrait";

export function findPairedOrientationVariant(device: CatalogDevice, variant: DeviceVariant): DeviceVariant | null {
  const others = device.variants.filter((v) => v.orientation !== variant.orientation);
  const name = variant.displayName.toLowerCase();
  return others.find((v) => v.displayName.toLowerCase() === name) ?? others[0] ?? null;
}

export function categoryOfSelection(manifest: DeviceManifest, selection: MockupDeviceSelection): DeviceCategory {
  if (selection.kind === "procedural") return selection.shell === "card-plain" ? "none" : "browser";
  const category = manifest.devices.find((d) => d.id === selection.deviceId)?.category;
  return category === "phone" || category === "tablet" || category === "laptop" ? category : "phone";
}

export const defaultScreenFitForCategory = (category: DeviceCategory): ScreenFit => (category === "laptop" ? "window" : "cover");

export const isFramelessSelection = (selection: MockupDeviceSelection) => selection.kind === "procedural" && selection.shell === "card-plain";

// ---- recommendation ----

const PORTRAIT_FALLBACK_ASPECT = 9 / 19.5;
const LANDSCAPE_ABOVE = 1.05;
const ORIENTATION_PENALTY = 0.45;
const FEATURED_BONUS = 0.05;

const imageAspect = (width: number | null | undefined, height: number | null | undefined) =>
  width && height && Number.isFinite(width) && Number.isFinite(height) && width > 0 && height > 0 ? width / height : PORTRAIT_FALLBACK_ASPECT;

export const imageIsLandscape = (width: number | null | undefined, height: number | null | undefined) => imageAspect(width, height) > LANDSCAPE_ABOVE;

export interface DeviceRecommendation {
  device: CatalogDevice;
  variant: DeviceVariant;
  rotated: boolean;
  score: number;
}

/** Every device (of the category, when given) with its best try, best first; none without frames. */
export function recommendDevicesForImage(
  manifest: DeviceManifest,
  width: number | null | undefined,
  height: number | null | undefined,
  category?: RasterCategory,
): DeviceRecommendation[] {
  if (!rasterFramesAvailable(manifest)) return [];
  const aspect = imageAspect(width, height);
  const landscape = aspect > LANDSCAPE_ABOVE;
  const scored: DeviceRecommendation[] = [];
  for (const device of manifest.devices) {
    if (category && device.category !== category) continue;
    const hasBoth = device.variants.some((v) => v.orientation === "portrait") && device.variants.some((v) => v.orientation === "landscape");
    const turns = isDeviceRotatable(device) && !hasBoth ? [false, true] : [false];
    let best: DeviceRecommendation | null = null;
    for (const variant of device.variants) {
      for (const rotated of turns) {
        const { screen } = effectiveVariantForSelection(variant, rotated);
        const sw = Math.max(1, screen.width);
        const sh = Math.max(1, screen.height);
        const score =
          Math.abs(Math.log(sw / sh / aspect)) + (sw > sh === landscape ? 0 : ORIENTATION_PENALTY) - (device.featured ? FEATURED_BONUS : 0);
        if (!best || score < best.score) best = { device, variant, rotated, score };
      }
    }
    if (best) scored.push(best);
  }
  // Array sort is stable: equal scores and orders keep catalog order.
  return scored.sort((a, b) => a.score - b.score || (a.device.sortOrder ?? 0) - (b.device.sortOrder ?? 0));
}

const rasterOf = (r: DeviceRecommendation): RasterSelection => ({ kind: "raster", deviceId: r.device.id, variantId: r.variant.id, rotated: r.rotated });

export function pickInitialDeviceForImage(manifest: DeviceManifest, width: number | null | undefined, height: number | null | undefined): MockupDeviceSelection {
  const best = recommendDevicesForImage(manifest, width, height)[0];
  return best ? rasterOf(best) : DEFAULT_DEVICE;
}

export function pickBestDeviceInCategory(
  manifest: DeviceManifest,
  category: DeviceCategory,
  width: number | null | undefined,
  height: number | null | undefined,
): MockupDeviceSelection {
  if (category === "none") return FRAMELESS_DEVICE;
  if (!isRasterCategory(category)) return DEFAULT_DEVICE;
  const best = recommendDevicesForImage(manifest, width, height, category)[0];
  return best ? rasterOf(best) : DEFAULT_DEVICE;
}

// ---- the picker ----

export interface DeviceRow {
  device: CatalogDevice;
  variant: DeviceVariant;
  rotated: boolean;
  key: string;
  /** The screen as drawn, "1179×2556". */
  screenLabel: string;
  variantCount: number;
}

export function listCategoryRasterDevices(
  manifest: DeviceManifest,
  category: RasterCategory,
  width: number | null | undefined,
  height: number | null | undefined,
): DeviceRow[] {
  const wanted: Orientation = imageIsLandscape(width, height) ? "landscape" : "portrait";
  const devices = manifest.devices
    .map((device, index) => ({ device, index }))
    .filter(({ device }) => device.category === category && device.variants.length > 0)
    .sort((a, b) => (a.device.sortOrder ?? 0) - (b.device.sortOrder ?? 0) || a.index - b.index);
  return devices.map(({ device }) => {
    const variant = device.variants.find((v) => v.orientation === wanted) ?? device.variants[0]!;
    const rotated = isDeviceRotatable(device) && variant.orientation !== wanted;
    const { screen } = effectiveVariantForSelection(variant, rotated);
    return {
      device,
      variant,
      rotated,
      key: variantKey(device.id, variant.id),
      screenLabel: `${screen.width}×${screen.height}`,
      variantCount: device.variants.length,
    };
  });
}

/** Case-insensitive, trimmed: a row stays when its name, brand or any variant's name contains the text. */
export function filterDeviceRows(rows: readonly DeviceRow[], search: string): DeviceRow[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...rows];
  const has = (text: string) => text.toLowerCase().includes(needle);
  return rows.filter(({ device }) => has(device.displayName) || has(device.brand) || device.variants.some((v) => has(v.displayName)));
}

export type RowMark = "unavailable" | "loading" | "current" | "cached" | "download";

export function rowMark(
  manifest: DeviceManifest,
  row: DeviceRow,
  state: { current: RasterSelection | null; loadingKeys: ReadonlySet<string>; cachedKeys: ReadonlySet<string> },
): RowMark {
  if (!rasterFramesAvailable(manifest) && !state.cachedKeys.has(row.key)) return "unavailable";
  if (state.loadingKeys.has(row.key)) return "loading";
  if (state.current && state.current.deviceId === row.device.id) return "current";
  return state.cachedKeys.has(row.key) ? "cached" : "download";
}

export const SWATCH_FALLBACK_COLOR = "#71717A";

/** The colour choices of the current device: its variants of the current orientation, only when two or more. */
export function swatchVariants(device: CatalogDevice, variant: DeviceVariant): { variant: DeviceVariant; color: string }[] {
  const same = device.variants.filter((v) => v.orientation === variant.orientation);
  const list = same.length > 0 ? same : device.variants;
  if (list.length < 2) return [];
  return list.map((v) => ({ variant: v, color: v.hexColor || SWATCH_FALLBACK_COLOR }));
}

/**
 * What the orientation button does: select the paired variant unturned, else turn the device;
 * null when it has neither (the button is hidden). `target` names the orientation it switches to.
 */
export function orientationToggle(device: CatalogDevice, selection: RasterSelection): { selection: RasterSelection; target: Orientation } | null {
  const variant = device.variants.find((v) => v.id === selection.variantId) ?? device.variants[0];
  if (!variant) return null;
  const paired = findPairedOrientationVariant(device, variant);
  if (paired) return { selection: { ...selection, variantId: paired.id, rotated: false }, target: effectiveOrientationOf(paired, false) };
  if (!isDeviceRotatable(device)) return null;
  const rotated = !selection.rotated;
  return { selection: { ...selection, rotated }, target: effectiveOrientationOf(variant, rotated) };
}

/**
 * Whether "Avoid notch" applies to a raster device: once its frame has loaded, by the drawn
 * variant's top inset or, without catalog insets, the inset found in the frame; before that by
 * the catalog's top inset, or for a laptop when the catalog has none.
 */
export function hasNotch(device: CatalogDevice, variant: DeviceVariant, rotated: boolean, frame: { loaded: boolean; detectedTopInset: number | null }): boolean {
  const insets = effectiveVariantForSelection(variant, rotated).safeInsets;
  if (insets) return insets.top > 0;
  if (frame.loaded) return (frame.detectedTopInset ?? 0) > 0;
  return device.category === "laptop";
}

// ---- asset requests ----

/**
 * Keys asked for once while the screen lives; a failed request releases its key so the next need
 * asks again.
 */
export class OncePerKey {
  private readonly keys = new Set<string>();

  /** True when the key was not yet asked for (it now is). */
  claim(key: string): boolean {
    if (this.keys.has(key)) return false;
    this.keys.add(key);
    return true;
  }

  release(key: string): void {
    this.keys.delete(key);
  }
}

export const THUMBNAILS_ON_OPEN = 24;

/** The thumbnails to ask for when the picker opens: those of its first rows not yet asked for. */
export function thumbnailKeysToRequest(rows: readonly DeviceRow[], requested: OncePerKey): DeviceRow[] {
  return rows.slice(0, THUMBNAILS_ON_OPEN).filter((row) => requested.claim(row.key));
}

export type AssetOutcome = { kind: "ready"; framePath: string; maskPath: string; thumbPath: string | null } | { kind: "unavailable" };

/** A reply without a frame or a mask path cannot draw the device. */
export function assetOutcome(reply: { framePath: string | null; maskPath: string | null; thumbPath: string | null }): AssetOutcome {
  return reply.framePath && reply.maskPath ? { kind: "ready", framePath: reply.framePath, maskPath: reply.maskPath, thumbPath: reply.thumbPath || null } : { kind: "unavailable" };
}
