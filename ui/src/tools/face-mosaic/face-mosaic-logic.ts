// The face-mosaic screen's rules, apart from the view: settings and defaults, which regions an image
// shows at a confidence threshold, edits with their undo history, the requests of an export and of a
// copy, output names and formats, and what detection replies and export results do to an item.
import type { SummaryTexts } from "@/ipc/batch";
import type { Translate } from "@/i18n/translate";
import type { OutputFormat } from "@/lib/image-formats";
import { DEFAULT_FLATTEN_BACKGROUND, extensionForFormat } from "@/lib/image-formats";
import { normalizeHexColor } from "@/lib/format";
import type { BatchListItem } from "../batch/list-items";
import { batchOutputPath, saveDefaults, saveProblem, type SaveProblem, type SaveSettings } from "../batch/save-location";

export type MosaicStyle = "mosaic" | "blur" | "solid" | "sticker";
export type MosaicShape = "ellipse" | "roundedRect" | "rect";
export type FaceFormatChoice = "original" | OutputFormat;

/** The twelve members of the back end's `MosaicGlobalStyle`, in its order. */
export interface MosaicGlobalStyle {
  style: MosaicStyle;
  shape: MosaicShape;
  intensity: number;
  adaptiveScale: boolean;
  paddingRatio: number;
  featherRatio: number;
  color: string;
  stickerId: string;
  customStickerPath: string | null;
  followFaceRoll: boolean;
  minConfidence: number;
  highRecall: boolean;
}

export interface FaceMosaicSettings extends MosaicGlobalStyle, SaveSettings {
  format: FaceFormatChoice;
  quality: number;
  background: string;
}

export const FACE_MOSAIC_SUFFIX = "-mosaic";
export const FACE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;
export const STICKER_EXTENSIONS = ["png", "webp"] as const;

export const FACE_MOSAIC_DEFAULTS: Readonly<FaceMosaicSettings> = {
  style: "mosaic",
  shape: "ellipse",
  intensity: 0.45,
  adaptiveScale: true,
  paddingRatio: 0.15,
  featherRatio: 0,
  color: "#18181B",
  stickerId: "smile",
  customStickerPath: null,
  followFaceRoll: true,
  minConfidence: 0.6,
  highRecall: false,
  format: "original",
  quality: 92,
  background: DEFAULT_FLATTEN_BACKGROUND,
  ...saveDefaults(FACE_MOSAIC_SUFFIX),
};

/** Slider ranges of the inspector. */
export const RANGES = {
  intensity: { min: 0.05, max: 1, step: 0.05 },
  padding: { min: -0.1, max: 0.5, step: 0.05 },
  feather: { min: 0, max: 0.4, step: 0.02 },
  confidence: { min: 0.4, max: 0.9, step: 0.05 },
  quality: { min: 50, max: 100, step: 1 },
} as const;

/** The feather Blur starts with when the edge was hard: a blur with a hard edge looks cut out. */
export const BLUR_FEATHER = 0.18;

export const STICKERS = [
  { id: "smile", emoji: "😊" }, { id: "grin", emoji: "😄" }, { id: "sunglasses", emoji: "😎" }, { id: "wink", emoji: "😉" },
  { id: "star-eyes", emoji: "🤩" }, { id: "giggle", emoji: "🤭" }, { id: "mask", emoji: "😷" }, { id: "clown", emoji: "🤡" },
  { id: "cat", emoji: "🐱" }, { id: "dog", emoji: "🐶" }, { id: "bear", emoji: "🐻" }, { id: "panda", emoji: "🐼" },
  { id: "fox", emoji: "🦊" }, { id: "flower", emoji: "🌸" }, { id: "star", emoji: "⭐" }, { id: "heart", emoji: "❤️" },
] as const;

export const COLOR_SWATCHES = ["#18181B", "#FFFFFF", "#71717A", "#E4E4E7", "#09090B"] as const;

export const UNDO_LIMIT = 30;
export const MIN_RESIZE_SIDE = 14;
export const MIN_NEW_BOX_SIDE = 10;

/** The style setting that comes next: Blur brings a soft edge in, leaving Blur takes it out. */
export function withStyle(settings: FaceMosaicSettings, style: MosaicStyle): FaceMosaicSettings {
  if (style === settings.style) return settings;
  let featherRatio = settings.featherRatio;
  if (style === "blur" && featherRatio === 0) featherRatio = BLUR_FEATHER;
  else if (settings.style === "blur") featherRatio = 0;
  return { ...settings, style, featherRatio };
}

// ---- detection and regions ----

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DetectedFace extends Box {
  id: string;
  confidence: number;
  rollDeg: number;
  landmarks?: { x: number; y: number }[];
}

export interface FaceDetection {
  path: string;
  width: number;
  height: number;
  faces: DetectedFace[];
  elapsedMs?: number;
  cached?: boolean;
}

export interface AutoOverride extends Partial<Box> {
  enabled: boolean;
}

export interface ManualRegion extends Box {
  id: string;
  source: "manual";
  enabled: boolean;
  confidence: number;
  rollDeg: number;
}

export interface ImageEdits {
  overrides: Readonly<Record<string, AutoOverride>>;
  manual: readonly ManualRegion[];
}

export const NO_EDITS: ImageEdits = { overrides: {}, manual: [] };

export interface VisibleRegion extends Box {
  id: string;
  source: "auto" | "manual";
  enabled: boolean;
  modified: boolean;
  confidence: number;
  rollDeg: number;
}

export type DetectStatus = "pending" | "detecting" | "done" | "error";

export interface FaceItem extends BatchListItem {
  detectStatus: DetectStatus;
  detection: FaceDetection | null;
  detectError: string | null;
  edits: ImageEdits;
  undo: readonly ImageEdits[];
  redo: readonly ImageEdits[];
  /** The last export was cancelled (status is back to "pending"). */
  exportCancelled?: boolean;
  regionCount?: number | null;
  /** The last export covered nothing: the file written is an unchanged copy. */
  unmasked?: boolean;
}

/** What an image shows at threshold `t`: faces above it or overridden, then the hand-drawn boxes. */
export function visibleRegions(detection: FaceDetection | null, edits: ImageEdits, threshold: number): VisibleRegion[] {
  const regions: VisibleRegion[] = [];
  for (const face of detection?.faces ?? []) {
    const override = edits.overrides[face.id];
    if (!override && !(face.confidence >= threshold)) continue;
    const box: Box = {
      x: override?.x ?? face.x,
      y: override?.y ?? face.y,
      width: override?.width ?? face.width,
      height: override?.height ?? face.height,
    };
    const enabled = override ? override.enabled : true;
    const moved = box.x !== face.x || box.y !== face.y || box.width !== face.width || box.height !== face.height;
    regions.push({ id: face.id, source: "auto", enabled, modified: moved || !enabled, ...box, confidence: face.confidence, rollDeg: face.rollDeg });
  }
  for (const region of edits.manual) regions.push({ ...region, modified: false });
  return regions;
}

/** The auto faces the face buttons act on: those at or above the threshold, largest first. */
export function facesAbove(detection: FaceDetection | null, threshold: number): DetectedFace[] {
  return (detection?.faces ?? []).filter((face) => face.confidence >= threshold);
}

// ---- edits ----

/** One change of an image's edits: the old ones go on the undo stack (30 kept), redo empties. */
export function commitEdits(item: FaceItem, edits: ImageEdits): FaceItem {
  if (edits === item.edits) return item;
  const undo = [...item.undo, item.edits].slice(-UNDO_LIMIT);
  const exported = item.status === "done" || item.status === "error" || item.exportCancelled;
  return {
    ...item,
    edits,
    undo,
    redo: [],
    ...(exported ? { status: "pending" as const, error: null, exportCancelled: false } : {}),
  };
}

export function undoEdits(item: FaceItem): FaceItem {
  const previous = item.undo[item.undo.length - 1];
  if (!previous) return item;
  return { ...item, edits: previous, undo: item.undo.slice(0, -1), redo: [...item.redo, item.edits] };
}

export function redoEdits(item: FaceItem): FaceItem {
  const next = item.redo[item.redo.length - 1];
  if (!next) return item;
  return { ...item, edits: next, redo: item.redo.slice(0, -1), undo: [...item.undo, item.edits].slice(-UNDO_LIMIT) };
}

function setOverride(edits: ImageEdits, id: string, patch: Partial<AutoOverride>, face: DetectedFace | undefined): ImageEdits {
  const current = edits.overrides[id] ?? { enabled: true };
  const next: AutoOverride = { ...current, ...patch };
  // An override equal to the face itself is no override: the face follows the threshold again.
  if (face && next.enabled && sameBox(next, face)) {
    const { [id]: _dropped, ...rest } = edits.overrides;
    return { ...edits, overrides: rest };
  }
  return { ...edits, overrides: { ...edits.overrides, [id]: next } };
}

function sameBox(override: AutoOverride, face: Box): boolean {
  return (override.x ?? face.x) === face.x && (override.y ?? face.y) === face.y
    && (override.width ?? face.width) === face.width && (override.height ?? face.height) === face.height;
}

const faceOf = (detection: FaceDetection | null, id: string) => detection?.faces.find((face) => face.id === id);

/** Turns one region on or off (an auto face through its override). */
export function toggleRegion(edits: ImageEdits, detection: FaceDetection | null, region: VisibleRegion): ImageEdits {
  if (region.source === "manual") {
    return { ...edits, manual: edits.manual.map((m) => (m.id === region.id ? { ...m, enabled: !m.enabled } : m)) };
  }
  return setOverride(edits, region.id, { enabled: !region.enabled }, faceOf(detection, region.id));
}

/** A region's new box (moved or resized). */
export function moveRegion(edits: ImageEdits, detection: FaceDetection | null, region: VisibleRegion, box: Box): ImageEdits {
  if (region.source === "manual") {
    return { ...edits, manual: edits.manual.map((m) => (m.id === region.id ? { ...m, ...box } : m)) };
  }
  return setOverride(edits, region.id, { ...box, enabled: region.enabled }, faceOf(detection, region.id));
}

/** Delete key: a drawn box goes, a detected face is switched off. */
export function deleteRegion(edits: ImageEdits, detection: FaceDetection | null, region: VisibleRegion): ImageEdits {
  if (region.source === "manual") return { ...edits, manual: edits.manual.filter((m) => m.id !== region.id) };
  return setOverride(edits, region.id, { enabled: false }, faceOf(detection, region.id));
}

export function addManualRegion(edits: ImageEdits, region: ManualRegion): ImageEdits {
  return { ...edits, manual: [...edits.manual, region] };
}

export function newManualRegion(box: Box, now: number = Date.now(), random: () => number = Math.random): ManualRegion {
  let tag = "";
  for (let i = 0; i < 4; i += 1) tag += Math.floor(random() * 36).toString(36);
  return { id: `manual-${now}-${tag}`, source: "manual", enabled: true, ...box, confidence: 1, rollDeg: 0 };
}

/** "Mask all" (true) and "Clear all" (false) over the faces at or above the threshold. */
export function setAllFaces(edits: ImageEdits, detection: FaceDetection | null, threshold: number, enabled: boolean): ImageEdits {
  let next = edits;
  for (const face of facesAbove(detection, threshold)) next = setOverride(next, face.id, { enabled }, face);
  return next;
}

/** "Keep largest face": the first (largest) face above the threshold stays on, the others go off. */
export function keepLargestFace(edits: ImageEdits, detection: FaceDetection | null, threshold: number): ImageEdits {
  const faces = facesAbove(detection, threshold);
  if (faces.length < 2) return edits;
  let next = edits;
  faces.forEach((face, index) => {
    next = setOverride(next, face.id, { enabled: index === 0 }, face);
  });
  return next;
}

export const hasEdits = (edits: ImageEdits) => Object.keys(edits.overrides).length > 0 || edits.manual.length > 0;

/** A box kept inside the image. */
export function clampBox(box: Box, width: number, height: number): Box {
  const w = Math.min(box.width, width);
  const h = Math.min(box.height, height);
  return { x: Math.min(Math.max(0, box.x), width - w), y: Math.min(Math.max(0, box.y), height - h), width: w, height: h };
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: readonly Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

/** A box resized by dragging one handle by (dx, dy) image pixels, at least 14 px a side, inside the image. */
export function resizeBox(box: Box, handle: Handle, dx: number, dy: number, width: number, height: number): Box {
  let left = box.x;
  let top = box.y;
  let right = box.x + box.width;
  let bottom = box.y + box.height;
  if (handle.includes("w")) left = Math.min(Math.max(0, left + dx), right - MIN_RESIZE_SIDE);
  if (handle.includes("e")) right = Math.max(Math.min(width, right + dx), left + MIN_RESIZE_SIDE);
  if (handle.includes("n")) top = Math.min(Math.max(0, top + dy), bottom - MIN_RESIZE_SIDE);
  if (handle.includes("s")) bottom = Math.max(Math.min(height, bottom + dy), top + MIN_RESIZE_SIDE);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

// ---- requests ----

export function globalStyleOf(settings: FaceMosaicSettings): MosaicGlobalStyle {
  return {
    style: settings.style,
    shape: settings.shape,
    intensity: settings.intensity,
    adaptiveScale: settings.adaptiveScale,
    paddingRatio: settings.paddingRatio,
    featherRatio: settings.featherRatio,
    color: settings.color,
    stickerId: settings.stickerId,
    customStickerPath: settings.customStickerPath,
    followFaceRoll: settings.followFaceRoll,
    minConfidence: settings.minConfidence,
    highRecall: settings.highRecall,
  };
}

export interface MosaicRegionRequest extends Box {
  rollDeg: number;
  shape?: MosaicShape;
  style?: MosaicStyle;
  stickerId: string | null;
  customStickerPath: string | null;
}

/**
 * The regions sent for an image: null before any detection and without edits (the back end then
 * detects with the style's own settings), else the enabled visible regions, [] when all are off.
 */
export function requestRegions(item: Pick<FaceItem, "detection" | "edits">, threshold: number): MosaicRegionRequest[] | null {
  if (!item.detection && !hasEdits(item.edits)) return null;
  return visibleRegions(item.detection, item.edits, threshold)
    .filter((region) => region.enabled)
    .map((region) => ({
      x: region.x,
      y: region.y,
      width: region.width,
      height: region.height,
      rollDeg: region.rollDeg,
      stickerId: null,
      customStickerPath: null,
    }));
}

/** "original" keeps JPEG (and HEIC as JPEG) and WebP; everything else becomes PNG. */
export function faceTargetFormat(sourceFormat: string | null | undefined, choice: FaceFormatChoice): OutputFormat {
  if (choice !== "original") return choice;
  if (sourceFormat === "jpeg" || sourceFormat === "heic") return "jpeg";
  if (sourceFormat === "webp") return "webp";
  return "png";
}

export function faceOutputPath(item: Pick<FaceItem, "name" | "directory" | "format">, settings: FaceMosaicSettings): string | null {
  const format = faceTargetFormat(item.format, settings.format);
  // The typed suffix keeps its spaces while typing; a name never ends its stem in one.
  const naming = { ...settings, suffix: settings.suffix.trim() };
  return batchOutputPath(item, naming, { extension: extensionForFormat(format), automaticSuffix: FACE_MOSAIC_SUFFIX });
}

export interface FaceMosaicRequest {
  input: string;
  output: string;
  globalStyle: MosaicGlobalStyle;
  regions: MosaicRegionRequest[] | null;
  format: OutputFormat;
  quality: number;
  background: string;
  overwrite: boolean;
}

export type ExportPlan =
  | { ok: true; ids: string[]; requests: FaceMosaicRequest[] }
  | { ok: false; problem: SaveProblem | "nothing" };

/** One request per image, in list order. */
export function planExport(items: readonly FaceItem[], settings: FaceMosaicSettings): ExportPlan {
  const problem = saveProblem(settings);
  if (problem) return { ok: false, problem };
  const runnable = items.filter((item) => item.format && faceOutputPath(item, settings));
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  const globalStyle = globalStyleOf(settings);
  const background = normalizeHexColor(settings.background) ?? DEFAULT_FLATTEN_BACKGROUND;
  return {
    ok: true,
    ids: runnable.map((item) => item.id),
    requests: runnable.map((item) => ({
      input: item.path,
      output: faceOutputPath(item, settings)!,
      globalStyle,
      regions: requestRegions(item, settings.minConfidence),
      format: faceTargetFormat(item.format, settings.format),
      quality: settings.quality,
      background,
      overwrite: false,
    })),
  };
}

export function copyRequest(item: FaceItem, settings: FaceMosaicSettings) {
  return { input: item.path, globalStyle: globalStyleOf(settings), regions: requestRegions(item, settings.minConfidence) };
}

// ---- detection replies ----

/** A finished (not cancelled) detection item, from its event or the reply. */
export function applyDetection(item: FaceItem, detection: FaceDetection | null, error: string | null | undefined, failureText: string): FaceItem {
  if (detection) return { ...item, detectStatus: "done", detection, detectError: null };
  return { ...item, detectStatus: "error", detectError: error || failureText };
}

/** A cancelled detection leaves a detected image done and an undetected one waiting. */
export function cancelDetection(item: FaceItem): FaceItem {
  return { ...item, detectStatus: item.detection ? "done" : "pending" };
}

/**
 * Detection runs carry a sequence number; only the latest run may change the list. A reply or
 * event of an older run (a re-detect or a high-recall change started since) is dropped.
 */
export class DetectSequence {
  private current = 0;
  next(): number {
    this.current += 1;
    return this.current;
  }
  isLatest(run: number): boolean {
    return run === this.current;
  }
  /** Clearing the list makes every run in flight stale. */
  invalidate(): void {
    this.current += 1;
  }
}

// ---- export results ----

export interface FaceMosaicResult {
  input: string;
  output: string;
  sourceFormat: string;
  format: OutputFormat;
  bytesIn: number;
  bytesOut: number;
  width: number;
  height: number;
  regionCount: number;
  elapsedMs: number;
  warnings: string[];
}

/** An export that covered no region (no face found, or every one switched off) copied the image unchanged. */
export function exportedUnmasked(result: Pick<FaceMosaicResult, "regionCount" | "warnings">): boolean {
  return (result.warnings ?? []).includes("noRegionsApplied") || result.regionCount === 0;
}

/**
 * The closing notice of an export: any cancelled item gives "Cancelled after {done}/{total}", else
 * failures give "Exported {ok} images, {failed} failed", else "Exported {count} masked images".
 * Images that got no cover are not counted as masked: they are named apart, as a warning.
 * `unmasked` is read when the notice is made, after every item has settled.
 */
export function exportSummaryTexts(t: Translate, total: number, unmasked: () => number = () => 0): SummaryTexts {
  return {
    cancelledPartial: (done) => t("faceMosaic.toast.cancelled", { done, total }),
    cancelled: () => t("faceMosaic.toast.cancelled", { done: 0, total }),
    failed: (failed) => t("faceMosaic.toast.partial", { ok: total - failed, failed }),
    succeeded: (count) => {
      const copies = Math.min(unmasked(), count);
      return copies > 0
        ? t("faceMosaic.toast.exportedUnmasked", { count: count - copies, unmasked: copies })
        : t("faceMosaic.toast.exported", { count });
    },
    succeededTone: () => (unmasked() > 0 ? "warning" : "success"),
  };
}

/** The export button: disabled with no image or for where it would save. */
export function exportBlocked(items: readonly FaceItem[], settings: FaceMosaicSettings, running: boolean): boolean {
  return running || items.length === 0 || saveProblem(settings) !== null;
}

export const percentText = (value: number) => `${Math.round(value * 100)}%`;
export const signedPercentText = (value: number) => {
  const rounded = Math.round(value * 100);
  return rounded >= 0 ? `+${rounded}%` : `${rounded}%`;
};
