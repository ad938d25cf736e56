// The Crop & Resize screen's rules, apart from the view: the three modes and their settings, the
// requests each mode sends, output names, which settings changes forget earlier outputs, what a
// report does to its row, the expected size of a Batch row, and the snapping of the Manual frame.
import type { Settlement } from "@/ipc/batch";
import { CONVERTIBLE_EXTENSIONS, sourceFormatFromPath, type OutputFormat, type SourceFormat } from "@/lib/image-formats";
import { readStored, writeStored } from "@/lib/storage";
import { splitFileName } from "@/lib/paths";
import { planOpenItems, type BatchListItem, type ResultWarning } from "@/tools/batch/list-items";
import { isRunnable } from "@/tools/compress/compress-logic";
import { batchOutputPath, saveDefaults, saveProblem, type SaveProblem, type SaveSettings } from "@/tools/batch/save-location";
import { planResize, type PlanResult, type Rect, type ResizeAnchor, type ResizeEdge, type ResizeFit, type ResizeMode } from "./plan-resize";

// ---- modes ----

export type CropMode = "batch" | "auto" | "manual";
export const CROP_MODE_KEY = "morvane-crop-mode";
const CROP_MODES: readonly CropMode[] = ["batch", "auto", "manual"];

export function readCropMode(): CropMode {
  const stored = readStored(CROP_MODE_KEY);
  return (CROP_MODES as readonly string[]).includes(stored ?? "") ? (stored as CropMode) : "batch";
}

export function writeCropMode(mode: CropMode): void {
  writeStored(CROP_MODE_KEY, mode);
}

export const DEFAULT_SUFFIX: Readonly<Record<CropMode, string>> = { batch: "-resized", auto: "-autocrop", manual: "-cropped" };

export const CROP_EXTENSIONS: readonly string[] = CONVERTIBLE_EXTENSIONS;
export const CROP_PICKER_ACCEPT = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";

export type FormatChoice = "original" | OutputFormat;

/** What "original" writes: PNG for PNG and TIFF sources, WebP for WebP, JPEG otherwise. */
export function resolvedFormat(choice: FormatChoice, source: string | null): OutputFormat {
  if (choice !== "original") return choice;
  if (source === "png" || source === "tiff") return "png";
  if (source === "webp") return "webp";
  return "jpeg";
}

const EXTENSIONS: Readonly<Record<OutputFormat, string>> = { jpeg: ".jpg", png: ".png", webp: ".webp" };

/** The source's own extension (lower-cased) when the output keeps its format, else the format's. */
export function outputExtension(format: OutputFormat, sourceName: string, sourceFormat: string | null): string {
  if (format === sourceFormat) {
    const own = splitFileName(sourceName).ext.toLowerCase();
    if (own) return own;
  }
  return EXTENSIONS[format];
}

export interface CommonSettings extends SaveSettings {
  format: FormatChoice;
  quality: number;
  background: string;
  withoutEnlargement: boolean;
}

const commonDefaults = (mode: CropMode): CommonSettings => ({
  format: "original",
  quality: 90,
  background: "#FFFFFF",
  withoutEnlargement: false,
  ...saveDefaults(DEFAULT_SUFFIX[mode]),
});

export const QUALITY_RANGE = { min: 10, max: 100 } as const;

// ---- Batch ----

export type BatchKind = "scale" | "edge" | "fixed";

export interface BatchSettings extends CommonSettings {
  kind: BatchKind;
  percent: number;
  edge: ResizeEdge;
  pixels: number;
  width: number;
  height: number;
  fit: ResizeFit;
  anchor: ResizeAnchor;
  transparentPad: boolean;
}

export const BATCH_DEFAULTS: Readonly<BatchSettings> = {
  ...commonDefaults("batch"),
  kind: "scale",
  percent: 50,
  edge: "long",
  pixels: 1200,
  width: 800,
  height: 800,
  fit: "cover",
  anchor: "center",
  transparentPad: false,
};

export const SCALE_PRESETS = [25, 50, 75, 200] as const;
export const FIXED_PRESETS: readonly [number, number][] = [[800, 800], [1200, 1200], [750, 1000], [1920, 1080]];
export const PERCENT_RANGE = { min: 1, max: 1000 } as const;
export const EDGE_RANGE = { min: 1, max: 65500 } as const;

export function batchMode(settings: BatchSettings): ResizeMode {
  switch (settings.kind) {
    case "scale":
      return { kind: "scale", percent: settings.percent };
    case "edge":
      return { kind: "edge", edge: settings.edge, pixels: settings.pixels };
    case "fixed":
      return { kind: "fixed", width: settings.width, height: settings.height, fit: settings.fit, anchor: settings.anchor, transparentPad: settings.transparentPad };
  }
}

// ---- Auto ----

export type AutoStrategy = "fitSubject" | "smartCover";
export type AutoTarget = "fixedSize" | "fixedRatio" | "fitContent";

export interface AutoSettings extends CommonSettings {
  strategy: AutoStrategy;
  target: AutoTarget;
  width: number;
  height: number;
  ratioW: number;
  ratioH: number;
  marginPercent: number;
  marginUnit: "percent" | "px";
  marginPx: number;
  overflow: "clampInside" | "padCanvas";
  transparentPad: boolean;
  protectFaces: boolean;
  engine: "auto" | "birefnet";
}

export const AUTO_DEFAULTS: Readonly<AutoSettings> = {
  ...commonDefaults("auto"),
  strategy: "fitSubject",
  target: "fixedSize",
  width: 1200,
  height: 1200,
  ratioW: 1,
  ratioH: 1,
  marginPercent: 10,
  marginUnit: "percent",
  marginPx: 40,
  overflow: "clampInside",
  transparentPad: false,
  protectFaces: true,
  engine: "auto",
};

export const AUTO_SIZE_PRESETS: readonly [number, number][] = [[800, 800], [1200, 1200], [1200, 1600], [1080, 1350], [1920, 1080], [1080, 1920]];
export const AUTO_RATIO_PRESETS: readonly [number, number][] = [[1, 1], [4, 5], [3, 4], [4, 3], [16, 9], [9, 16]];

/** The model the Auto mode needs unless the platform detects subjects itself. */
export const SUBJECT_MODEL_ID = "remove-bg-birefnet-lite-fp16";
export const MODEL_REQUIRED_PREFIX = "MODEL_REQUIRED:";

const atLeast1 = (n: number) => Math.max(1, Math.round(Number.isFinite(n) ? n : 1));

/** The "autoCrop" mode of one image; `customRect` is the frame the user dragged, else null. */
export function autoMode(settings: AutoSettings, customRect: Rect | null): Record<string, unknown> {
  const sizeSpec =
    settings.target === "fixedSize"
      ? { kind: "fixedSize", width: atLeast1(settings.width), height: atLeast1(settings.height) }
      : settings.target === "fixedRatio"
        ? { kind: "fixedRatio", ratioW: Math.max(1, settings.ratioW), ratioH: Math.max(1, settings.ratioH) }
        : { kind: "fitContent" };
  return {
    kind: "autoCrop",
    strategy: settings.strategy,
    sizeSpec,
    marginPercent: Math.min(45, Math.max(0, settings.marginPercent)),
    marginUnit: settings.marginUnit,
    marginPx: Math.max(0, Math.round(settings.marginPx)),
    overflow: settings.overflow,
    transparentPad: settings.transparentPad,
    protectFaces: settings.protectFaces,
    engine: settings.engine,
    customRect: customRect ? { x: customRect.x, y: customRect.y, width: customRect.width, height: customRect.height } : null,
  };
}

// ---- Manual ----

export type ManualAspect = "free" | "original" | "1:1" | "4:5" | "3:4" | "4:3" | "16:9" | "9:16";
export const MANUAL_ASPECTS: readonly ManualAspect[] = ["free", "original", "1:1", "4:5", "3:4", "4:3", "16:9", "9:16"];

export interface ManualSettings extends CommonSettings {
  aspect: ManualAspect;
  rotate: 0 | 90 | 180 | 270;
  flipH: boolean;
  flipV: boolean;
  resizeOutput: boolean;
  outputWidth: number;
  outputHeight: number;
}

export const MANUAL_DEFAULTS: Readonly<ManualSettings> = {
  ...commonDefaults("manual"),
  aspect: "free",
  rotate: 0,
  flipH: false,
  flipV: false,
  resizeOutput: false,
  outputWidth: 800,
  outputHeight: 800,
};

/** The aspect (width / height) a choice asks for; null for "free". */
export function aspectValue(aspect: ManualAspect, imageW: number, imageH: number): number | null {
  if (aspect === "free") return null;
  if (aspect === "original") return imageW > 0 && imageH > 0 ? imageW / imageH : null;
  const [w, h] = aspect.split(":").map(Number);
  return w! / h!;
}

export function manualMode(frame: Rect, settings: ManualSettings): Record<string, unknown> {
  return {
    kind: "manual",
    left: frame.x,
    top: frame.y,
    width: frame.width,
    height: frame.height,
    outputWidth: settings.resizeOutput ? atLeast1(settings.outputWidth) : null,
    outputHeight: settings.resizeOutput ? atLeast1(settings.outputHeight) : null,
    rotate: settings.rotate,
    flipH: settings.flipH,
    flipV: settings.flipV,
  };
}

// ---- rows, names, requests ----

export interface CropItem extends BatchListItem {
  format: SourceFormat | null;
  /** Auto mode: the frame the user dragged (source pixels); null = the detected framing. */
  customRect?: Rect | null;
  /** Auto mode: the detected subject box, for the preview frame. */
  subject?: Rect | null;
  detecting?: boolean;
  detectError?: string | null;
  modelMissing?: boolean;
  outputWidth?: number | null;
  outputHeight?: number | null;
}

export const cropFormatOf = (path: string): SourceFormat | null => sourceFormatFromPath(path);

export function cropOutputPath(item: Pick<CropItem, "name" | "directory" | "format">, settings: CommonSettings, mode: CropMode): string | null {
  const format = resolvedFormat(settings.format, item.format);
  return batchOutputPath(item, settings, { extension: outputExtension(format, item.name, item.format), automaticSuffix: DEFAULT_SUFFIX[mode] });
}

/**
 * Manual's output: like the list modes, except that an empty suffix next to the original is not
 * refused but takes "-cropped", so the export never names its source.
 */
export function manualOutputPath(item: Pick<CropItem, "name" | "directory" | "format">, settings: ManualSettings): string | null {
  const chosen = saveProblem(settings) === "suffixRequired" ? { ...settings, suffix: DEFAULT_SUFFIX.manual } : settings;
  return cropOutputPath(item, chosen, "manual");
}

export interface CropRequest {
  [key: string]: unknown;
  input: string;
  output: string;
  mode: Record<string, unknown>;
  withoutEnlargement: boolean;
  filter: "lanczos3";
  format: OutputFormat;
  quality: number;
  background: string;
  overwrite: boolean;
}

// A row runs when it has a path and a known format; the same rules as the other list screens.
export { allDone, isRunnable } from "@/tools/compress/compress-logic";

export type CropPlan = { ok: true; ids: string[]; requests: CropRequest[] } | { ok: false; problem: SaveProblem | "nothing" };

/**
 * The run a press of the button starts: the rows with a path and a known format not done yet (all
 * again when every one is done). A row keeps writing over its earlier output only while that path
 * is still the one its settings name (`resetOnSettingsChange` forgets it otherwise).
 */
export function planCropRun(
  items: readonly CropItem[],
  settings: CommonSettings,
  mode: CropMode,
  modeOf: (item: CropItem) => Record<string, unknown>,
): CropPlan {
  const runnable = items.filter(isRunnable);
  if (runnable.length === 0) return { ok: false, problem: "nothing" };
  const problem = saveProblem(settings);
  if (problem) return { ok: false, problem };
  return planOpenItems(runnable, (item) => ({
    input: item.path,
    output: item.outputPath || cropOutputPath(item, settings, mode)!,
    mode: modeOf(item),
    withoutEnlargement: settings.withoutEnlargement,
    filter: "lanczos3" as const,
    format: resolvedFormat(settings.format, item.format),
    quality: settings.quality,
    background: settings.background,
    overwrite: Boolean(item.outputPath),
  }));
}

/** A format, suffix or folder change gives every row a new name: earlier outputs are forgotten. */
export function namingChanged(before: CommonSettings, after: CommonSettings): boolean {
  return (
    before.format !== after.format ||
    before.location !== after.location ||
    before.folder !== after.folder ||
    before.suffixOn !== after.suffixOn ||
    before.suffix !== after.suffix
  );
}

/** After a settings change: done rows go back to pending; their output path stays only when the naming did not change. */
export function resetCropResults(items: readonly CropItem[], keepOutputs: boolean): CropItem[] {
  return items.map((item) => {
    if (!item.format) return item;
    if (item.status !== "done" && item.status !== "error" && (keepOutputs || !item.outputPath)) return item;
    const next: CropItem = { ...item, status: "pending", error: null, bytesOut: null, outputSrc: null, elapsedMs: null, warnings: null, outputWidth: null, outputHeight: null };
    if (!keepOutputs) next.outputPath = null;
    return next;
  });
}

interface CropOutcome {
  output?: string;
  width?: number;
  height?: number;
  bytesOut?: number;
  elapsedMs?: number;
  warnings?: unknown;
}

function warningsOf(value: unknown): ResultWarning[] {
  if (!Array.isArray(value)) return [];
  return value.filter((w): w is ResultWarning => typeof w === "object" && w !== null && typeof (w as ResultWarning).code === "string");
}

/** A row after its one report; a MODEL_REQUIRED failure shows `modelMissingText`. */
export function settleCropItem(
  item: CropItem,
  settlement: Settlement,
  texts: { failed: string; modelMissing: string },
  previewSrc: (path: string) => string,
): CropItem {
  if (settlement.kind === "cancelled") return { ...item, status: "pending" };
  if (settlement.kind === "failed") {
    const error = settlement.error || texts.failed;
    const modelMissing = error.startsWith(MODEL_REQUIRED_PREFIX);
    return { ...item, status: "error", error: modelMissing ? texts.modelMissing : error, modelMissing };
  }
  const outcome = (settlement.outcome ?? {}) as CropOutcome;
  const output = typeof outcome.output === "string" && outcome.output ? outcome.output : (item.outputPath ?? "");
  return {
    ...item,
    status: "done",
    error: null,
    modelMissing: false,
    bytesOut: typeof outcome.bytesOut === "number" ? outcome.bytesOut : 0,
    outputPath: output,
    outputSrc: output ? previewSrc(output) : null,
    outputWidth: typeof outcome.width === "number" ? outcome.width : null,
    outputHeight: typeof outcome.height === "number" ? outcome.height : null,
    elapsedMs: typeof outcome.elapsedMs === "number" ? outcome.elapsedMs : null,
    warnings: warningsOf(outcome.warnings),
  };
}

/** What a Batch row will become, by the planner's own rules. */
export function expectedBatchSize(item: Pick<CropItem, "width" | "height">, settings: BatchSettings): PlanResult | null {
  if (!item.width || !item.height) return null;
  return planResize(item.width, item.height, batchMode(settings) as ResizeMode, settings.withoutEnlargement);
}

// ---- Manual frame geometry ----

/** The image's size after the quarter turn. */
export function turnedSize(w: number, h: number, rotate: number): [number, number] {
  return rotate % 180 === 0 ? [w, h] : [h, w];
}

/** A rectangle of the unturned image mapped onto the image turned and mirrored as the settings say. */
export function turnRect(rect: Rect, w: number, h: number, rotate: number, flipH: boolean, flipV: boolean): Rect {
  let r = { ...rect };
  let cw = w;
  let ch = h;
  for (let turns = ((rotate % 360) + 360) % 360; turns > 0; turns -= 90) {
    // Clockwise: (x, y) -> (ch - y - height, x) on a ch x cw image.
    r = { x: ch - r.y - r.height, y: r.x, width: r.height, height: r.width };
    [cw, ch] = [ch, cw];
  }
  if (flipH) r = { ...r, x: cw - r.x - r.width };
  if (flipV) r = { ...r, y: ch - r.y - r.height };
  return r;
}

/** The frame kept inside the image, in whole pixels, at least min(16, side) on each side. */
export function clampFrame(frame: Rect, imageW: number, imageH: number): Rect {
  const minW = Math.min(16, imageW);
  const minH = Math.min(16, imageH);
  const width = Math.min(imageW, Math.max(minW, Math.round(frame.width)));
  const height = Math.min(imageH, Math.max(minH, Math.round(frame.height)));
  const x = Math.min(imageW - width, Math.max(0, Math.round(frame.x)));
  const y = Math.min(imageH - height, Math.max(0, Math.round(frame.y)));
  return { x, y, width, height };
}

/** The largest frame of `aspect` centred in the image (the whole image for null). */
export function initialFrame(imageW: number, imageH: number, aspect: number | null): Rect {
  if (!aspect) return { x: 0, y: 0, width: imageW, height: imageH };
  let width = imageW;
  let height = width / aspect;
  if (height > imageH) {
    height = imageH;
    width = height * aspect;
  }
  return clampFrame({ x: (imageW - width) / 2, y: (imageH - height) / 2, width, height }, imageW, imageH);
}

export interface SnapLines {
  /** Vertical lines (x), edges first, then centres; in image pixels. */
  xEdges: number[];
  xCentres: number[];
  yEdges: number[];
  yCentres: number[];
}

/** Snap lines of the content bounds and every region, turned with the image. */
export function snapLinesOf(rects: readonly Rect[], w: number, h: number, rotate: number, flipH: boolean, flipV: boolean): SnapLines {
  const lines: SnapLines = { xEdges: [], xCentres: [], yEdges: [], yCentres: [] };
  for (const rect of rects) {
    const r = turnRect(rect, w, h, rotate, flipH, flipV);
    lines.xEdges.push(r.x, r.x + r.width);
    lines.yEdges.push(r.y, r.y + r.height);
    lines.xCentres.push(r.x + r.width / 2);
    lines.yCentres.push(r.y + r.height / 2);
  }
  return lines;
}

export interface Snap {
  /** How far the value moves to its line. */
  delta: number;
  line: number;
}

/**
 * The nearest line within `threshold` of any of `values`; an edge line beats a centre line at the
 * same distance. Null when nothing is near.
 */
export function nearestSnap(values: readonly number[], edges: readonly number[], centres: readonly number[], threshold: number): Snap | null {
  let best: (Snap & { distance: number; edge: boolean }) | null = null;
  const consider = (lines: readonly number[], edge: boolean) => {
    for (const value of values)
      for (const line of lines) {
        const distance = Math.abs(line - value);
        if (distance > threshold) continue;
        if (!best || distance < best.distance || (distance === best.distance && edge && !best.edge)) best = { delta: line - value, line, distance, edge };
      }
  };
  consider(edges, true);
  consider(centres, false);
  if (!best) return null;
  const { delta, line } = best;
  return { delta, line };
}

/** 7 screen pixels in image pixels, at least 1. */
export function snapThreshold(imagePixelsPerScreenPixel: number): number {
  return Math.max(1, 7 * imagePixelsPerScreenPixel);
}

/** A moved frame snapped by its edges and centre, unless Alt is held; with the guides to draw. */
export function snapMovedFrame(frame: Rect, lines: SnapLines, threshold: number, bypass: boolean): { frame: Rect; guides: { x: number[]; y: number[] } } {
  if (bypass) return { frame, guides: { x: [], y: [] } };
  const sx = nearestSnap([frame.x, frame.x + frame.width, frame.x + frame.width / 2], lines.xEdges, lines.xCentres, threshold);
  const sy = nearestSnap([frame.y, frame.y + frame.height, frame.y + frame.height / 2], lines.yEdges, lines.yCentres, threshold);
  return {
    frame: { ...frame, x: frame.x + (sx?.delta ?? 0), y: frame.y + (sy?.delta ?? 0) },
    guides: { x: sx ? [sx.line] : [], y: sy ? [sy.line] : [] },
  };
}

// ---- Auto-crop rules the Manual frame uses ----

export interface DetectedSubject {
  subject: Rect;
  faces: Rect[];
  source: string;
}

/**
 * The "fitSubject" frame with margin fraction 10 %, faces protected and "clampInside", at an aspect
 * (a fixed ratio) or around the content: the automatic crop's own rules, run locally.
 */
export function autoFrame(w: number, h: number, detection: DetectedSubject, aspect: number | null, marginPercent = 10): Rect {
  const q = Number.isFinite(marginPercent) ? Math.min(45, Math.max(0, marginPercent)) / 100 : 0.1;
  const s = detection.subject;
  const sx = Math.min(Math.max(s.x, 0), w - 1);
  const sy = Math.min(Math.max(s.y, 0), h - 1);
  const right = Math.min(Math.max(s.x + s.width, sx + 1), w);
  const bottom = Math.min(Math.max(s.y + s.height, sy + 1), h);
  let ux0 = sx;
  let uy0 = sy;
  let ux1 = right;
  let uy1 = bottom;
  let faceBox: Rect | null = null;
  for (const f of detection.faces) {
    if (!(Number.isFinite(f.width) && f.width > 0 && Number.isFinite(f.height) && f.height > 0)) continue;
    const l = Math.max(f.x - 0.15 * f.width, 0);
    const t = Math.max(f.y - 0.35 * f.height, 0);
    const r = Math.min(f.x + 1.15 * f.width, w);
    const b = Math.min(f.y + 1.2 * f.height, h);
    const box = { x: l, y: t, width: Math.max(r - l, 1), height: Math.max(b - t, 1) };
    faceBox = faceBox
      ? (() => {
          const x0 = Math.min(faceBox.x, box.x);
          const y0 = Math.min(faceBox.y, box.y);
          const x1 = Math.max(faceBox.x + faceBox.width, box.x + box.width);
          const y1 = Math.max(faceBox.y + faceBox.height, box.y + box.height);
          return { x: x0, y: y0, width: Math.max(x1 - x0, 1), height: Math.max(y1 - y0, 1) };
        })()
      : box;
  }
  if (faceBox) {
    ux0 = Math.min(ux0, faceBox.x);
    uy0 = Math.min(uy0, faceBox.y);
    ux1 = Math.max(ux1, faceBox.x + faceBox.width);
    uy1 = Math.max(uy1, faceBox.y + faceBox.height);
  }
  const uw = Math.max(ux1 - ux0, 1);
  const uh = Math.max(uy1 - uy0, 1);
  const cx = ux0 + uw / 2;
  const cy = uy0 + uh / 2;
  let cw: number;
  let ch: number;
  if (aspect) {
    const f = Math.max(1 - 2 * q, 0.1);
    const rw = uw / f;
    const rh = uh / f;
    [cw, ch] = rw / rh >= aspect ? [rw, rw / aspect] : [aspect * rh, rh];
  } else {
    const m = Math.max(uw, uh) * q;
    [cw, ch] = [uw + 2 * m, uh + 2 * m];
  }
  let x = cx - cw / 2;
  let y = cy - ch / 2;
  const place = (start: number, length: number, faceStart: number, faceLength: number) => {
    if (faceLength > length) return faceStart + faceLength / 2 - length / 2;
    if (faceStart < start) return faceStart;
    if (faceStart + faceLength > start + length) return faceStart + faceLength - length;
    return start;
  };
  if (cw > w || ch > h) {
    if (aspect) {
      const k = Math.min(w / cw, h / ch);
      cw = Math.max(cw * k, 1);
      ch = Math.max(ch * k, 1);
      x = cx - cw / 2;
      y = cy - ch / 2;
      if (faceBox) {
        x = place(x, cw, faceBox.x, faceBox.width);
        y = place(y, ch, faceBox.y, faceBox.height);
      }
    } else {
      const x0 = Math.max(x, 0);
      const y0 = Math.max(y, 0);
      const x1 = Math.min(x + cw, w);
      const y1 = Math.min(y + ch, h);
      [x, y, cw, ch] = [x0, y0, Math.max(x1 - x0, 1), Math.max(y1 - y0, 1)];
    }
  }
  x = Math.min(Math.max(x, 0), Math.max(w - cw, 0));
  y = Math.min(Math.max(y, 0), Math.max(h - ch, 0));
  return { x, y, width: cw, height: ch };
}
