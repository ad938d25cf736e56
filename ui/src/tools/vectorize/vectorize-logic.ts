// The rules of the Image to SVG screen that need no React: the tracing options and presets, the
// control ranges, the live-preview wait and generation counter, the export name and its memory,
// the Ctrl+C rule, and the status line's parts.
import { formatBytes } from "@/lib/format";
import { basename, dirname, joinPath, sanitizeFileNamePart, splitFileName } from "@/lib/paths";
import type { SaveSettings } from "../batch/save-location";

export type ColorMode = "color" | "binary";
export type CurveMode = "spline" | "polygon" | "pixel";
export type Hierarchy = "stacked" | "cutout";

export interface VectorizeOptions {
  colorMode: ColorMode;
  curveMode: CurveMode;
  hierarchical: Hierarchy;
  filterSpeckle: number;
  colorPrecision: number;
  layerDifference: number;
  cornerThreshold: number;
  pathPrecision: number;
  binaryThreshold: number;
  invert: boolean;
  removeBackground: boolean;
  maxDimension: number;
}

export type PresetId = "logo" | "illustration" | "bw" | "poster";
export const PRESET_IDS: readonly PresetId[] = ["logo", "illustration", "bw", "poster"];

/** The ten options a preset sets; `removeBackground` and `maxDimension` stay as they are. */
type PresetOptions = Omit<VectorizeOptions, "removeBackground" | "maxDimension">;
const preset = (
  colorMode: ColorMode, filterSpeckle: number, colorPrecision: number, layerDifference: number, cornerThreshold: number, pathPrecision: number,
): PresetOptions => ({ colorMode, curveMode: "spline", hierarchical: "stacked", filterSpeckle, colorPrecision, layerDifference, cornerThreshold, pathPrecision, binaryThreshold: 128, invert: false });

export const PRESETS: Record<PresetId, PresetOptions> = {
  logo: preset("color", 4, 6, 24, 60, 2),
  illustration: preset("color", 2, 7, 14, 55, 2),
  bw: preset("binary", 4, 6, 16, 60, 2),
  poster: preset("color", 8, 5, 48, 120, 1),
};

const PRESET_KEYS = Object.keys(PRESETS.logo) as (keyof PresetOptions)[];

export const DEFAULT_OPTIONS: VectorizeOptions = { ...PRESETS.logo, removeBackground: false, maxDimension: 1600 };

export function applyPreset(options: VectorizeOptions, id: PresetId): VectorizeOptions {
  return { ...options, ...PRESETS[id] };
}

/** The preset whose ten options all equal the current ones, or null. */
export function presetOf(options: VectorizeOptions): PresetId | null {
  return PRESET_IDS.find((id) => PRESET_KEYS.every((key) => PRESETS[id][key] === options[key])) ?? null;
}

export const RANGES = {
  colorPrecision: { min: 1, max: 8, step: 1 },
  layerDifference: { min: 0, max: 128, step: 2 },
  binaryThreshold: { min: 16, max: 240, step: 2 },
  filterSpeckle: { min: 0, max: 16, step: 1 },
  cornerThreshold: { min: 0, max: 180, step: 5 },
} as const;

/** 0 is shown as "Original". */
export const MAX_DIMENSIONS: readonly number[] = [1024, 1600, 2048, 0];

/** Which controls the panel shows for the current options. */
export function visibleControls(options: VectorizeOptions) {
  const colour = options.colorMode === "color";
  return {
    colorPrecision: colour,
    layerDifference: colour,
    hierarchy: colour,
    binaryThreshold: !colour,
    invert: !colour,
    cornerThreshold: options.curveMode === "spline",
  };
}

export const PICKER_EXTENSIONS: readonly string[] = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"];
export const BROWSER_ACCEPT = "image/jpeg,image/png,image/webp,image/heic,image/tiff";

export const PREVIEW_WAIT_MS = 200;
export const COPIED_MARK_MS = 1800;
export const DEFAULT_SUFFIX = "-vector";

// ---- the open document ----

export interface VectorizeDocument {
  path: string;
  name: string;
  folder: string;
  src: string;
  width: number;
  height: number;
  sizeBytes: number;
  format: string;
  hasAlpha: boolean;
}

export interface PreviewDone {
  previewPath: string;
  tracedWidth: number;
  tracedHeight: number;
  bytesOut: number;
  pathCount: number;
  colorCount: number;
  elapsedMs: number;
}

export type PreviewState =
  | { kind: "idle" }
  | { kind: "running" }
  | { kind: "done"; result: PreviewDone; generation: number }
  | { kind: "error"; message: string };

/** The probe's entry as the screen reads it; the text of a refusal, or the document. */
export function documentFromProbe(
  path: string,
  probe: { name?: string; sizeBytes?: number; width?: number; height?: number; format?: string | null; hasAlpha?: boolean; error?: string | null } | undefined,
  texts: { couldNotOpen: (name: string, reason: string) => string; unreadable: string },
  src: string,
): { ok: true; document: VectorizeDocument } | { ok: false; message: string } {
  const name = probe?.name || basename(path);
  if (!probe) return { ok: false, message: texts.couldNotOpen(name, texts.unreadable) };
  if (probe.error) return { ok: false, message: texts.couldNotOpen(name, probe.error) };
  if (!probe.format) return { ok: false, message: texts.couldNotOpen(name, texts.unreadable) };
  return {
    ok: true,
    document: {
      path,
      name,
      folder: dirname(path),
      src,
      width: probe.width ?? 0,
      height: probe.height ?? 0,
      sizeBytes: probe.sizeBytes ?? 0,
      format: probe.format,
      hasAlpha: Boolean(probe.hasAlpha),
    },
  };
}

export function previewRequest(document: Pick<VectorizeDocument, "path">, options: VectorizeOptions) {
  return { input: document.path, options: { ...options } };
}

/** The preview file as the stage loads it: a new "?v=" per generation defeats the web view's cache. */
export function previewSrc(assetUrl: string, generation: number): string {
  return `${assetUrl}?v=${generation}`;
}

/**
 * The live preview's timing: each change restarts a 200 ms wait; when it ends the preview starts
 * with the next generation number, and its answer counts only while no newer preview has started
 * (nor a close, which also takes a number).
 */
export class PreviewScheduler {
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly waitMs = PREVIEW_WAIT_MS) {}

  schedule<R>(start: (generation: number) => Promise<R>, handlers: { onStart?: (generation: number) => void; onDone: (result: R, generation: number) => void; onError: (error: unknown) => void }): void {
    this.clearWait();
    this.timer = setTimeout(() => {
      this.timer = null;
      const generation = ++this.generation;
      handlers.onStart?.(generation);
      start(generation).then(
        (result) => {
          if (generation === this.generation) handlers.onDone(result, generation);
        },
        (error: unknown) => {
          if (generation === this.generation) handlers.onError(error);
        },
      );
    }, this.waitMs);
  }

  /** Stops a waiting preview and makes every running one stale. */
  invalidate(): void {
    this.clearWait();
    this.generation += 1;
  }

  get current(): number {
    return this.generation;
  }

  private clearWait() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// ---- export ----

/** What the remembered export path was written with; any difference forgets it. */
export function exportKey(options: VectorizeOptions, save: SaveSettings): string {
  return JSON.stringify({ options, save: { location: save.location, folder: save.folder, suffixOn: save.suffixOn, suffix: save.suffix } });
}

export interface ExportMemory {
  path: string;
  key: string;
}

export type ExportPlan = { ok: true; output: string; overwrite: boolean } | { ok: false; problem: "noFolder" };

export function planExport(document: Pick<VectorizeDocument, "name" | "folder">, options: VectorizeOptions, save: SaveSettings, memory: ExportMemory | null): ExportPlan {
  if (save.location === "custom" && !save.folder) return { ok: false, problem: "noFolder" };
  if (memory && memory.key === exportKey(options, save)) return { ok: true, output: memory.path, overwrite: true };
  const folder = save.location === "custom" && save.folder ? save.folder : document.folder;
  const suffix = save.suffixOn ? sanitizeFileNamePart(save.suffix) : "";
  return { ok: true, output: joinPath(folder, splitFileName(document.name).base + suffix + ".svg"), overwrite: false };
}

export function exportRequest(document: Pick<VectorizeDocument, "path">, options: VectorizeOptions, plan: { output: string; overwrite: boolean }) {
  return { input: document.path, output: plan.output, options: { ...options }, overwrite: plan.overwrite };
}

// ---- copy ----

/**
 * Ctrl+C (Cmd+C) copies the SVG code when no text field has the focus, no text is selected and a
 * preview is shown; otherwise the key keeps its usual meaning.
 */
export function copyShortcutApplies(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">,
  state: { inTextField: boolean; hasSelection: boolean; previewShown: boolean },
): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  if (event.key !== "c" && event.key !== "C") return false;
  return !state.inTextField && !state.hasSelection && state.previewShown;
}

// ---- status line ----

export function statusParts(
  done: PreviewDone,
  sourceBytes: number,
  texts: { paths: (count: number) => string; colors: (count: number) => string; tracedAt: (dims: string) => string },
): string[] {
  return [
    texts.paths(done.pathCount),
    texts.colors(done.colorCount),
    texts.tracedAt(`${done.tracedWidth} × ${done.tracedHeight}`),
    `${formatBytes(sourceBytes)} → ${formatBytes(done.bytesOut)}`,
  ];
}
