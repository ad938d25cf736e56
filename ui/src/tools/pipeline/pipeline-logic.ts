// The pipeline screen's rules, apart from the view: steps and their defaults, presets in local
// storage, the models a chain needs, the projected sizes, the rail's diagnostics, "Optimize
// order", the output name preview and the item status line.
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Translate } from "@/i18n/translate";
import type { ResultWarning } from "@/tools/batch/list-items";
import { FACE_MOSAIC_DEFAULTS, globalStyleOf } from "@/tools/face-mosaic/face-mosaic-logic";

export type StepType = "removeBg" | "upscale" | "whiteBg" | "resize" | "rotate" | "watermark" | "faceMosaic";
export const STEP_TYPES: readonly StepType[] = ["removeBg", "upscale", "whiteBg", "resize", "rotate", "watermark", "faceMosaic"];
export const AI_PALETTE: ReadonlySet<StepType> = new Set(["removeBg", "upscale", "whiteBg"]);

export const REMOVE_BG_MODEL = "remove-bg-birefnet-lite-fp16";
export const UPSCALE_MODEL = "upscale-nomos-webphoto-realplksr-fp16";
export const PRESETS_KEY = "morvane-pipeline-presets";
export const MAX_PIXELS = 100_000_000;

type Json = Record<string, unknown>;

export interface PipelineStep {
  type: StepType;
  id: string;
  enabled: boolean;
  [member: string]: unknown;
}

export type PipelineFormat = "original" | "jpeg" | "png" | "pngLossy" | "webp";
export interface PipelineOutput {
  format: PipelineFormat;
  quality: number;
  targetSizeKb: number | null;
  background: string;
  keepMetadata: boolean;
  saveMode: "sameDir" | "subfolder" | "customDir";
  subfolderName: string;
  customDir: string | null;
  nameTemplate: string;
  indexStart: number;
  indexPad: number;
  overwrite: boolean;
}

export const OUTPUT_DEFAULTS: Readonly<PipelineOutput> = {
  format: "jpeg",
  quality: 85,
  targetSizeKb: null,
  background: "#FFFFFF",
  keepMetadata: false,
  saveMode: "subfolder",
  subfolderName: "morvane-output",
  customDir: null,
  nameTemplate: "{name}_out",
  indexStart: 1,
  indexPad: 2,
  overwrite: false,
};

export const WHITE_BG_DEFAULTS = {
  autoCutout: true,
  canvasPreset: "square1200",
  contentRatio: 0.76,
  offsetX: 0,
  offsetY: 0,
  backgroundColor: "#FFFFFF",
  shadowMode: "none",
  lightAzimuth: 315,
  lightElevation: 62,
  shadowIntensity: 0.58,
  shadowSoftness: 0.48,
} as const;

export const WATERMARK_DEFAULTS = {
  kind: "text",
  text: "Morvane",
  fontFamily: null as string | null,
  color: "#FFFFFF",
  imagePath: "",
  size: 5,
  sizeMode: "percent",
  rotation: 0,
  opacity: 40,
  position: "fixed",
  anchor: "bottomRight",
  margin: 24,
  gapX: 32,
  gapY: 32,
};

export const RESIZE_MODE_DEFAULTS: Readonly<Record<string, Json>> = {
  scale: { kind: "scale", percent: 50 },
  edge: { kind: "edge", edge: "long", pixels: 1920 },
  fixed: { kind: "fixed", width: 1200, height: 1200, fit: "cover", anchor: "center", transparentPad: false },
  autoCrop: {
    kind: "autoCrop", strategy: "fitSubject", sizeSpec: { kind: "fixedSize", width: 1200, height: 1200 },
    marginPercent: 10, marginUnit: "percent", marginPx: 40, overflow: "clampInside", transparentPad: false,
    protectFaces: true, engine: "auto", customRect: null,
  },
};

/** The targets of an "autoCrop" resize as the inspector starts them. */
export const AUTO_CROP_TARGETS: Readonly<Record<"fixedSize" | "fixedRatio" | "fitContent", Json>> = {
  fixedSize: { kind: "fixedSize", width: 1200, height: 1200 },
  fixedRatio: { kind: "fixedRatio", ratioW: 1, ratioH: 1 },
  fitContent: { kind: "fitContent" },
};

export type ResizeFilter = "lanczos3" | "catmullRom" | "mitchell" | "nearest";
export const RESIZE_FILTERS: readonly ResizeFilter[] = ["lanczos3", "catmullRom", "mitchell", "nearest"];

let counter = 0;
/** "step-" + the time in base 36 + "-" + a counter incremented before each use. */
export function newStepId(now = Date.now()): string {
  counter += 1;
  return `step-${now.toString(36)}-${counter}`;
}

const faceMosaicDefaultStyle = () => globalStyleOf({ ...FACE_MOSAIC_DEFAULTS });

export function newStep(type: StepType, id = newStepId()): PipelineStep {
  switch (type) {
    case "removeBg": return { type, id, enabled: true };
    case "upscale": return { type, id, enabled: true, scale: "2x" };
    case "whiteBg": return { type, id, enabled: true, config: { ...WHITE_BG_DEFAULTS } };
    case "resize":
      return { type, id, enabled: true, mode: { ...RESIZE_MODE_DEFAULTS.edge }, withoutEnlargement: true, filter: "lanczos3", background: "#FFFFFF" };
    case "rotate": return { type, id, enabled: true, rotate: 90, flipH: false, flipV: false };
    case "watermark": return { type, id, enabled: true, config: { ...WATERMARK_DEFAULTS } };
    case "faceMosaic": return { type, id, enabled: true, config: faceMosaicDefaultStyle() };
  }
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const modeOf = (step: PipelineStep): Json => (isObject(step.mode) ? step.mode : {});
const configOf = (step: PipelineStep): Json => (isObject(step.config) ? step.config : {});

/** An autoCrop resize needs the segmentation model unless its rectangle is given, whatever its engine. */
const needsCutoutCrop = (step: PipelineStep) => step.type === "resize" && modeOf(step).kind === "autoCrop" && modeOf(step).customRect == null;

/** The "AI" badge: the same rule the back end uses to run the batch on one worker. */
export function isAiStep(step: PipelineStep): boolean {
  if (!step.enabled) return false;
  if (step.type === "removeBg" || step.type === "upscale") return true;
  if (step.type === "whiteBg") return configOf(step).autoCutout === true;
  return needsCutoutCrop(step);
}

/** The models the enabled steps need, in first-needed order, walking with a cut-out fact. */
export function requiredModels(steps: readonly PipelineStep[]): string[] {
  const needed = new Set<string>();
  let cutout = false;
  for (const step of steps) {
    if (!step.enabled) continue;
    if (step.type === "removeBg") {
      needed.add(REMOVE_BG_MODEL);
      cutout = true;
    } else if (step.type === "upscale") {
      needed.add(UPSCALE_MODEL);
    } else if (step.type === "whiteBg") {
      if (configOf(step).autoCutout === true && !cutout) needed.add(REMOVE_BG_MODEL);
      cutout = false;
    } else if (needsCutoutCrop(step) && !cutout) {
      needed.add(REMOVE_BG_MODEL);
    }
  }
  return [...needed];
}

export const missingModels = (steps: readonly PipelineStep[], installed: ReadonlySet<string>) =>
  requiredModels(steps).filter((id) => !installed.has(id));

// ---- presets ----

export interface PipelinePreset {
  id: string;
  name: string;
  steps: PipelineStep[];
  output: PipelineOutput;
}

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function readWhiteBg(stored: unknown): Json {
  const s = isObject(stored) ? stored : {};
  const out: Json = {};
  for (const [key, fallback] of Object.entries(WHITE_BG_DEFAULTS)) out[key] = typeof s[key] === typeof fallback ? s[key] : fallback;
  if (out.shadowMode !== "flatLay") out.shadowMode = "none";
  out.lightAzimuth = ((Math.round(out.lightAzimuth as number) % 360) + 360) % 360;
  out.lightElevation = Math.min(85, Math.max(15, out.lightElevation as number));
  return out;
}

function readWatermark(stored: unknown): Json {
  const out: Json = { ...WATERMARK_DEFAULTS, ...(isObject(stored) ? stored : {}) };
  if (typeof out.fontFamily !== "string" || out.fontFamily.trim() === "") out.fontFamily = null;
  if (out.sizeMode !== "percent" && out.sizeMode !== "px") out.sizeMode = "px";
  return out;
}

function readStep(stored: unknown): PipelineStep | null {
  if (!isObject(stored) || !STEP_TYPES.includes(stored.type as StepType)) return null;
  const step = { ...stored, id: typeof stored.id === "string" ? stored.id : newStepId(), enabled: stored.enabled !== false } as PipelineStep;
  if (step.type === "watermark") step.config = readWatermark(step.config);
  if (step.type === "whiteBg") step.config = readWhiteBg(step.config);
  if (step.type === "resize") step.filter = "lanczos3";
  return step;
}

/** The stored presets; entries without a text id and name, a steps array and an output object are left out. */
export function readPresets(text: string | null): PipelinePreset[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const presets: PipelinePreset[] = [];
  for (const entry of parsed) {
    if (!isObject(entry) || typeof entry.id !== "string" || typeof entry.name !== "string") continue;
    if (!Array.isArray(entry.steps) || !isObject(entry.output)) continue;
    const steps = entry.steps.map(readStep).filter((s): s is PipelineStep => s !== null);
    presets.push({ id: entry.id, name: entry.name, steps, output: { ...OUTPUT_DEFAULTS, ...(entry.output as Partial<PipelineOutput>) } });
  }
  return presets;
}

export const newPresetId = (now = Date.now()) => `custom-${now.toString(36)}`;

/** The preset's steps with new ids and its output over the defaults. */
export function applyPreset(preset: PipelinePreset): { steps: PipelineStep[]; output: PipelineOutput } {
  return {
    steps: preset.steps.map((step) => ({ ...structuredClone(step), id: newStepId() })),
    output: { ...OUTPUT_DEFAULTS, ...preset.output },
  };
}

// ---- size projection ----

export interface Size {
  width: number;
  height: number;
}

const CANVASES: Record<string, Size> = {
  square800: { width: 800, height: 800 },
  square1200: { width: 1200, height: 1200 },
  square2000: { width: 2000, height: 2000 },
  portrait34: { width: 1200, height: 1600 },
};

function projectResize(step: PipelineStep, size: Size): Size {
  const mode = modeOf(step);
  const noEnlarge = step.withoutEnlargement === true;
  const { width: w, height: h } = size;
  const scaled = (f: number) => ({ width: w * f, height: h * f });
  switch (mode.kind) {
    case "scale": {
      let percent = Math.min(1000, Math.max(1, num(mode.percent) ? mode.percent : 100));
      if (noEnlarge) percent = Math.min(100, percent);
      return scaled(percent / 100);
    }
    case "edge": {
      const pixels = num(mode.pixels) ? mode.pixels : w;
      const edge = mode.edge === "width" ? w : mode.edge === "height" ? h : mode.edge === "short" ? Math.min(w, h) : Math.max(w, h);
      let f = pixels / edge;
      if (noEnlarge) f = Math.min(1, f);
      return scaled(f);
    }
    case "fixed": {
      const bw = num(mode.width) ? mode.width : w;
      const bh = num(mode.height) ? mode.height : h;
      if (mode.fit !== "inside") return { width: bw, height: bh };
      let f = Math.min(bw / w, bh / h);
      if (noEnlarge) f = Math.min(1, f);
      return scaled(f);
    }
    case "autoCrop": {
      const spec = isObject(mode.sizeSpec) ? mode.sizeSpec : {};
      if (spec.kind === "fixedSize") {
        const sw = num(spec.width) ? spec.width : w;
        const sh = num(spec.height) ? spec.height : h;
        return noEnlarge ? { width: Math.min(sw, w), height: Math.min(sh, h) } : { width: sw, height: sh };
      }
      if (spec.kind === "fixedRatio") {
        const rw = num(spec.ratioW) && spec.ratioW > 0 ? spec.ratioW : 1;
        const rh = num(spec.ratioH) && spec.ratioH > 0 ? spec.ratioH : 1;
        return w / h > rw / rh ? { width: (h * rw) / rh, height: h } : { width: w, height: (w * rh) / rw };
      }
      return size;
    }
    default: return size;
  }
}

/** The size after each enabled step (in step order, null for disabled ones), from the first image's size. */
export function projectSizes(steps: readonly PipelineStep[], width: number, height: number): (Size | null)[] | null {
  if (!(width > 0) || !(height > 0)) return null;
  let size: Size = { width, height };
  return steps.map((step) => {
    if (!step.enabled) return null;
    let next: Size = size;
    if (step.type === "upscale") {
      const f = step.scale === "4x" ? 4 : 2;
      next = { width: size.width * f, height: size.height * f };
    } else if (step.type === "whiteBg") {
      const preset = String(configOf(step).canvasPreset);
      next = CANVASES[preset] ?? size;
    } else if (step.type === "rotate") {
      const angle = ((Number(step.rotate) % 360) + 360) % 360;
      if (angle === 90 || angle === 270) next = { width: size.height, height: size.width };
    } else if (step.type === "resize") {
      next = projectResize(step, size);
    }
    size = { width: Math.max(1, Math.round(next.width)), height: Math.max(1, Math.round(next.height)) };
    return size;
  });
}

export function finalSize(steps: readonly PipelineStep[], width: number, height: number): Size | null {
  const sizes = projectSizes(steps, width, height);
  if (!sizes) return null;
  let last: Size = { width, height };
  for (const s of sizes) if (s) last = s;
  return last;
}

// ---- diagnostics and order ----

export type DiagnosticCode = "upscaleBeforeRemoveBg" | "watermarkBeforeCrop" | "duplicateRemoveBg" | "exceedsMaxPixels";
export interface Diagnostic {
  code: DiagnosticCode;
  severity: "warning" | "error";
  detail?: string;
}

const clipsWatermark = (step: PipelineStep) =>
  step.type === "whiteBg" ||
  (step.type === "resize" && (modeOf(step).kind === "autoCrop" || (modeOf(step).kind === "fixed" && modeOf(step).fit === "cover")));

export function diagnostics(steps: readonly PipelineStep[], first: Size | null): Diagnostic[] {
  const found: Diagnostic[] = [];
  const enabled = steps.filter((s) => s.enabled);
  const firstUpscale = enabled.findIndex((s) => s.type === "upscale");
  const lastRemove = enabled.map((s) => s.type).lastIndexOf("removeBg");
  if (firstUpscale >= 0 && lastRemove >= 0 && firstUpscale < lastRemove) found.push({ code: "upscaleBeforeRemoveBg", severity: "warning" });
  const firstMark = enabled.findIndex((s) => s.type === "watermark");
  if (firstMark >= 0 && enabled.slice(firstMark + 1).some(clipsWatermark)) found.push({ code: "watermarkBeforeCrop", severity: "warning" });
  if (enabled.filter((s) => s.type === "removeBg").length > 1) found.push({ code: "duplicateRemoveBg", severity: "warning" });
  const sizes = first ? projectSizes(steps, first.width, first.height) : null;
  const over = sizes?.find((s) => s !== null && s.width * s.height > MAX_PIXELS);
  if (over) found.push({ code: "exceedsMaxPixels", severity: "error", detail: `${over.width} × ${over.height}` });
  return found;
}

const RANK: Record<StepType, number> = { rotate: 10, removeBg: 20, upscale: 30, whiteBg: 40, resize: 50, faceMosaic: 55, watermark: 60 };

export const canOptimizeOrder = (found: readonly Diagnostic[]) =>
  found.some((d) => d.code === "upscaleBeforeRemoveBg" || d.code === "watermarkBeforeCrop");

/** Every step sorted stably by its rank. */
export function optimizeOrder(steps: readonly PipelineStep[]): PipelineStep[] {
  return steps.map((step, i) => ({ step, i })).sort((a, b) => RANK[a.step.type] - RANK[b.step.type] || a.i - b.i).map(({ step }) => step);
}

// ---- output name preview ----

const TOKENS = ["{name}", "{index}", "{width}", "{height}", "{dims}", "{date}"] as const;

/** The template filled in one pass: what a token puts in is never scanned again. */
export function fillTemplate(template: string, values: Readonly<Record<(typeof TOKENS)[number], string>>): string {
  let out = "";
  let i = 0;
  outer: while (i < template.length) {
    if (template[i] === "{") {
      for (const token of TOKENS) {
        if (template.startsWith(token, i)) {
          out += values[token];
          i += token.length;
          continue outer;
        }
      }
    }
    out += template[i];
    i += 1;
  }
  return out;
}

export const utcDate = (now: Date) => now.toISOString().slice(0, 10);

function extensionFor(format: PipelineFormat, source: string | null): string {
  if (format === "png" || format === "pngLossy") return "png";
  if (format === "webp") return "webp";
  if (format === "jpeg") return "jpg";
  return source === "png" || source === "webp" ? source : "jpg";
}

/** "Example: ..." of the first queued image, as the back end will name it. */
export function previewName(name: string, source: string | null, output: PipelineOutput, size: Size, now = new Date()): string {
  const dot = name.lastIndexOf(".");
  const stem = (dot > 0 ? name.slice(0, dot) : name) || "photo";
  const pad = Math.min(6, Math.max(1, Math.trunc(output.indexPad) || 1));
  const index = String(Math.max(0, Math.trunc(output.indexStart) || 0)).padStart(pad, "0");
  const template = output.nameTemplate.trim() === "" ? "{name}_out" : output.nameTemplate;
  const filled = fillTemplate(template, {
    "{name}": stem,
    "{index}": index,
    "{width}": String(size.width),
    "{height}": String(size.height),
    "{dims}": `${size.width}x${size.height}`,
    "{date}": utcDate(now),
  });
  const cleaned = filled.replace(/[/\\:\u0000]/g, "_").trim().replace(/^\.+|\.+$/g, "");
  return `${cleaned || `${stem}_out`}.${extensionFor(output.format, source)}`;
}

// ---- runs ----

export interface PipelineOutcome {
  input: string;
  output: string;
  sourceFormat: string;
  outputFormat: string;
  bytesIn: number;
  bytesOut: number;
  sourceWidth: number;
  sourceHeight: number;
  width: number;
  height: number;
  quality: number | null;
  lossless: boolean;
  elapsedMs: number;
  warnings: ResultWarning[];
}

/** What the back end is sent: every step, disabled ones included. */
export function runRequest(paths: readonly string[], steps: readonly PipelineStep[], output: PipelineOutput) {
  return { inputs: [...paths], steps: steps.map((s) => ({ ...s })), output: { ...output } };
}

export type RunProblem = "customDir" | "watermarkImage";

/** Why a run cannot start, and the step to select for it. */
export function runProblem(steps: readonly PipelineStep[], output: PipelineOutput): { problem: RunProblem; stepId?: string } | null {
  if (output.saveMode === "customDir" && !(output.customDir ?? "").trim()) return { problem: "customDir" };
  const mark = steps.find((s) => s.enabled && s.type === "watermark" && configOf(s).kind === "image" && !String(configOf(s).imagePath ?? "").trim());
  return mark ? { problem: "watermarkImage", stepId: mark.id } : null;
}

export const STEP_LABEL_KEYS: Readonly<Record<StepType, MessageKey>> = {
  removeBg: "pipeline.step.removeBg",
  upscale: "pipeline.step.upscale",
  whiteBg: "pipeline.step.whiteBg",
  resize: "pipeline.step.resize",
  rotate: "pipeline.step.rotate",
  watermark: "pipeline.step.watermark",
  faceMosaic: "pipeline.step.faceMosaic",
};

export const stepLabel = (t: Translate, type: StepType) => t(STEP_LABEL_KEYS[type]);

/** "Decoding…", "Encoding…" or "Step {current}/{total} · {step}". */
export function statusLine(t: Translate, stepType: string | null | undefined, stepIndex: number, totalSteps: number): string {
  if (stepType === "decode") return t("pipeline.status.decoding");
  if (stepType === "encode") return t("pipeline.status.encoding");
  const step = STEP_TYPES.includes(stepType as StepType) ? stepLabel(t, stepType as StepType) : (stepType ?? "");
  return t("pipeline.status.step", { current: stepIndex, total: totalSteps, step });
}

const DIAGNOSTIC_KEYS: Readonly<Record<DiagnosticCode, MessageKey>> = {
  upscaleBeforeRemoveBg: "pipeline.diagnostic.upscaleBeforeRemoveBg",
  watermarkBeforeCrop: "pipeline.diagnostic.watermarkBeforeCrop",
  duplicateRemoveBg: "pipeline.diagnostic.duplicateRemoveBg",
  exceedsMaxPixels: "pipeline.diagnostic.exceedsMaxPixels",
};

export const diagnosticText = (t: Translate, d: Diagnostic) => t(DIAGNOSTIC_KEYS[d.code], { detail: d.detail ?? "" });
