// The stitch screen's settings, items and what it sends: the layout of the current mode, the two
// requests, the export path and the stored mode.
import type { BatchListItem } from "@/tools/batch/list-items";
import {
  freeLayout, layoutWarnings, ratioLayout, type Divider, type FreeSettings, type Layout, type LayoutImage, type LayoutWarning,
  type RatioSettings, type Rotation, type StitchFit, type StitchFormat,
} from "./stitch-layout";

export type StitchMode = "free" | "ratio";
export const MODE_STORAGE_KEY = "morvane-stitch-mode";
export const STITCH_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;
export const QUALITY_RANGE = { min: 10, max: 100, step: 1 } as const;
export const CUSTOM_ASPECT_RANGE = { min: 1, max: 99 } as const;
export const DEFAULT_FILE_NAME = "stitched";
/** Adding this many images to an empty grid starts it with three columns. */
export const WIDE_GRID_COUNT = 6;

export interface StitchItem extends BatchListItem, LayoutImage {}

export const NO_FRAMING = { panX: 0, panY: 0, zoom: 1, rotate: 0 as Rotation, flipH: false, flipV: false, fit: null as StitchFit | null };

export interface StitchSettings {
  mode: StitchMode;
  free: Omit<FreeSettings, "padding" | "gap" | "radius">;
  ratio: Omit<RatioSettings, "padding" | "gap" | "radius">;
  padding: number;
  gap: number;
  radius: number;
  background: string;
  transparent: boolean;
  format: StitchFormat;
  quality: number;
  saveLocation: "first" | "custom";
  folder: string | null;
  fileName: string;
}

export const STITCH_DEFAULTS: StitchSettings = {
  mode: "free",
  free: { direction: "vertical", sizeBasis: "matchMin", customSize: 1200, columns: 2, cellFit: "contain", cellAspect: "1:1", lastRow: "left" },
  ratio: { preset: "1:1", customW: 4, customH: 5, resolution: "auto", customLongEdge: 2048, templateId: null, weights: {} },
  padding: 0,
  gap: 0,
  radius: 0,
  background: "#FFFFFF",
  transparent: false,
  format: "png",
  quality: 92,
  saveLocation: "first",
  folder: null,
  fileName: DEFAULT_FILE_NAME,
};

export function storedMode(storage: Pick<Storage, "getItem"> | null): StitchMode {
  try {
    return storage?.getItem(MODE_STORAGE_KEY) === "ratio" ? "ratio" : "free";
  } catch {
    return "free";
  }
}

export function storeMode(storage: Pick<Storage, "setItem"> | null, mode: StitchMode): void {
  try {
    storage?.setItem(MODE_STORAGE_KEY, mode);
  } catch {
    // Storage may be unavailable; the mode then lasts for the session only.
  }
}

export interface ComputedLayout extends Layout {
  dividers: Divider[];
  warnings: LayoutWarning[];
}

export function computeLayout(items: readonly LayoutImage[], settings: StitchSettings): ComputedLayout {
  const spacing = { padding: settings.padding, gap: settings.gap, radius: settings.radius };
  const layout =
    settings.mode === "ratio"
      ? ratioLayout(items, { ...settings.ratio, ...spacing })
      : { ...freeLayout(items, { ...settings.free, ...spacing }), dividers: [] };
  return { ...layout, warnings: layout.slots.length > 0 ? layoutWarnings(layout.width, layout.height, settings.format) : [] };
}

/** Columns after `added` images arrive in a list that held `before`. */
export function columnsAfterAdding(settings: StitchSettings, before: number, added: number): number {
  if (before === 0 && added >= WIDE_GRID_COUNT && settings.free.direction === "grid") return 3;
  return settings.free.columns;
}

/** Characters no Windows file name may hold (the same rule everywhere, so a layout travels). */
const FORBIDDEN = /[<>:"/\\|?*\u0000-\u001f]/g;

/** The file name's stem: trimmed, forbidden characters and any extension removed, "stitched" when empty. */
export function cleanFileName(name: string): string {
  let stem = name.trim().replace(FORBIDDEN, "");
  const dot = stem.lastIndexOf(".");
  if (dot > 0) stem = stem.slice(0, dot);
  stem = stem.trim();
  return stem.length > 0 && !/^\.+$/.test(stem) ? stem : DEFAULT_FILE_NAME;
}

export const extensionOf = (format: StitchFormat) => (format === "jpeg" ? "jpg" : format);

function joinPath(folder: string, name: string): string {
  const separator = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith("/") || folder.endsWith("\\") ? `${folder}${name}` : `${folder}${separator}${name}`;
}

/** The export path, or null when there is no folder to save in. */
export function outputPath(settings: StitchSettings, items: readonly Pick<StitchItem, "directory">[]): string | null {
  const folder = settings.saveLocation === "custom" ? settings.folder : (items[0]?.directory ?? null);
  if (!folder) return null;
  return joinPath(folder, `${cleanFileName(settings.fileName)}.${extensionOf(settings.format)}`);
}

export interface SlotRequest {
  input: string;
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
  fit: StitchFit;
  panX: number;
  panY: number;
  zoom: number;
  rotate: Rotation;
  flipH: boolean;
  flipV: boolean;
}

export function slotRequests(items: readonly StitchItem[], layout: Layout): SlotRequest[] {
  return layout.slots.flatMap((slot) => {
    const item = items[slot.index];
    if (!item) return [];
    return [{
      input: item.path,
      x: slot.x,
      y: slot.y,
      width: slot.width,
      height: slot.height,
      radius: slot.radius,
      fit: slot.fit,
      panX: item.panX,
      panY: item.panY,
      zoom: item.zoom,
      rotate: item.rotate,
      flipH: item.flipH,
      flipV: item.flipV,
    }];
  });
}

export function exportRequest(items: readonly StitchItem[], layout: Layout, settings: StitchSettings, output: string) {
  return {
    output,
    canvasWidth: layout.width,
    canvasHeight: layout.height,
    background: settings.background,
    transparentBackground: settings.transparent && settings.format !== "jpeg",
    format: settings.format,
    quality: Math.round(settings.quality),
    overwrite: false,
    slots: slotRequests(items, layout),
  };
}

export function copyRequest(items: readonly StitchItem[], layout: Layout, settings: StitchSettings) {
  return {
    canvasWidth: layout.width,
    canvasHeight: layout.height,
    background: settings.background,
    transparentBackground: settings.transparent,
    slots: slotRequests(items, layout),
  };
}

// ---- slot framing edits ---------------------------------------------------------------------

export function toggleFit(item: StitchItem, current: StitchFit): StitchItem {
  return { ...item, fit: current === "cover" ? "contain" : "cover", panX: 0, panY: 0, zoom: 1 };
}

export function rotateClockwise(item: StitchItem): StitchItem {
  return { ...item, rotate: (((item.rotate + 90) % 360) as Rotation) };
}

export function swapItems<T>(items: readonly T[], a: number, b: number): T[] {
  if (a === b || !items[a] || !items[b]) return [...items];
  const next = [...items];
  [next[a], next[b]] = [next[b]!, next[a]!];
  return next;
}
