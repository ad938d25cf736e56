// The pipeline screen's rules: preset reading, the models a chain needs (an autoCrop resize needs
// the cut-out model whatever its engine), the size projection, the rail's diagnostics, "Optimize
// order" and the name preview, which fills the template in one pass like the back end.
import { describe, expect, it } from "vitest";
import { en } from "@/i18n/dictionaries/en";
import { createTranslator } from "@/i18n/translate";
import {
  AUTO_CROP_TARGETS, OUTPUT_DEFAULTS, PRESETS_KEY, REMOVE_BG_MODEL, RESIZE_MODE_DEFAULTS, UPSCALE_MODEL, WATERMARK_DEFAULTS, applyPreset, canOptimizeOrder,
  diagnostics, finalSize, isAiStep, missingModels, newStep, optimizeOrder, previewName, projectSizes, readPresets, requiredModels,
  runProblem, statusLine, type PipelineStep,
} from "@/tools/pipeline/pipeline-logic";

const t = createTranslator({ dictionary: en, english: en, locale: "en", platform: "macos" });
const step = (type: PipelineStep["type"], extra: Partial<PipelineStep> = {}): PipelineStep => ({ ...newStep(type, `${type}-id`), ...extra });
const autoCrop = (engine: string, customRect: unknown = null) => step("resize", { mode: { ...RESIZE_MODE_DEFAULTS.autoCrop, engine, customRect } });
const white = (autoCutout: boolean) => step("whiteBg", { config: { ...(newStep("whiteBg").config as object), autoCutout } });

describe("presets", () => {
  it("keeps only well-formed entries and reads nothing from broken storage", () => {
    expect(PRESETS_KEY).toBe("morvane-pipeline-presets");
    expect(readPresets(null)).toEqual([]);
    expect(readPresets("{not json")).toEqual([]);
    expect(readPresets('{"id":"a"}')).toEqual([]);
    const text = JSON.stringify([
      { id: "a", name: "A", steps: [], output: { quality: 70 } },
      { id: "b", name: "B", output: {} },
      { id: 3, name: "C", steps: [], output: {} },
      { id: "d", name: "D", steps: [], output: [] },
    ]);
    const presets = readPresets(text);
    expect(presets.map((p) => p.id)).toEqual(["a"]);
    expect(presets[0]!.output).toEqual({ ...OUTPUT_DEFAULTS, quality: 70 });
  });

  it("repairs watermark, white-background and resize settings", () => {
    const text = JSON.stringify([{
      id: "p", name: "P", output: {},
      steps: [
        { type: "watermark", id: "m", enabled: true, config: { text: "Hi", fontFamily: "  ", sizeMode: "em" } },
        { type: "whiteBg", id: "w", enabled: true, config: { shadowMode: "drop", lightAzimuth: -45, lightElevation: 99, contentRatio: "big" } },
        { type: "resize", id: "r", enabled: true, mode: { kind: "scale", percent: 50 }, filter: "nearest" },
      ],
    }]);
    const [preset] = readPresets(text);
    const [mark, whiteBg, resize] = preset!.steps;
    expect(mark!.config).toEqual({ ...WATERMARK_DEFAULTS, text: "Hi", fontFamily: null, sizeMode: "px" });
    expect(whiteBg!.config).toMatchObject({ shadowMode: "none", lightAzimuth: 315, lightElevation: 85, contentRatio: 0.76 });
    expect(resize!.filter).toBe("lanczos3");
    const applied = applyPreset(preset!);
    expect(applied.steps.map((s) => s.id)).not.toContain("m");
    expect(applied.steps[0]!.type).toBe("watermark");
  });
});

describe("required models", () => {
  it("walks the enabled steps with the cut-out fact", () => {
    expect(requiredModels([step("removeBg"), white(true)])).toEqual([REMOVE_BG_MODEL]);
    expect(requiredModels([white(true)])).toEqual([REMOVE_BG_MODEL]);
    expect(requiredModels([white(false), step("upscale")])).toEqual([UPSCALE_MODEL]);
    expect(requiredModels([step("removeBg", { enabled: false }), step("upscale", { enabled: false })])).toEqual([]);
    expect(requiredModels([step("rotate"), step("watermark"), step("faceMosaic")])).toEqual([]);
    expect(missingModels([step("removeBg"), step("upscale")], new Set([UPSCALE_MODEL]))).toEqual([REMOVE_BG_MODEL]);
  });

  it("an autoCrop resize without a rectangle needs the cut-out model and is an AI step whatever its engine", () => {
    for (const engine of ["auto", "birefnet", "saliency"]) {
      expect(requiredModels([autoCrop(engine)])).toEqual([REMOVE_BG_MODEL]);
      expect(isAiStep(autoCrop(engine))).toBe(true);
    }
    const rect = { x: 0, y: 0, width: 10, height: 10 };
    expect(requiredModels([autoCrop("birefnet", rect)])).toEqual([]);
    expect(isAiStep(autoCrop("birefnet", rect))).toBe(false);
    expect(requiredModels([step("removeBg"), autoCrop("auto")])).toEqual([REMOVE_BG_MODEL]);
    expect(isAiStep(white(false))).toBe(false);
  });
});

describe("projection and diagnostics", () => {
  it("projects every enabled step from the first image", () => {
    const steps = [step("upscale", { scale: "4x" }), step("rotate", { rotate: 270 }), step("resize"), step("rotate", { enabled: false })];
    expect(projectSizes(steps, 1000, 500)).toEqual([{ width: 4000, height: 2000 }, { width: 2000, height: 4000 }, { width: 960, height: 1920 }, null]);
    expect(projectSizes(steps, 0, 500)).toBeNull();
    const scale = step("resize", { mode: { kind: "scale", percent: 300 }, withoutEnlargement: true });
    expect(finalSize([scale], 640, 427)).toEqual({ width: 640, height: 427 });
    const inside = step("resize", { mode: { ...RESIZE_MODE_DEFAULTS.fixed, width: 100, height: 100, fit: "inside" }, withoutEnlargement: false });
    expect(finalSize([inside], 400, 200)).toEqual({ width: 100, height: 50 });
    expect(finalSize([step("whiteBg")], 5, 5)).toEqual({ width: 1200, height: 1200 });
    const ratio = (ratioW: number, ratioH: number) => step("resize", { mode: { ...RESIZE_MODE_DEFAULTS.autoCrop, sizeSpec: { ...AUTO_CROP_TARGETS.fixedRatio, ratioW, ratioH } } });
    expect(finalSize([ratio(1, 1)], 400, 200)).toEqual({ width: 200, height: 200 });
    expect(finalSize([ratio(4, 5)], 400, 200)).toEqual({ width: 160, height: 200 });
    expect(finalSize([ratio(16, 9)], 400, 400)).toEqual({ width: 400, height: 225 });
    const fitContent = step("resize", { mode: { ...RESIZE_MODE_DEFAULTS.autoCrop, sizeSpec: { ...AUTO_CROP_TARGETS.fitContent } } });
    expect(finalSize([fitContent], 400, 200)).toEqual({ width: 400, height: 200 });
  });

  it("warns about order, duplicates and refuses a projection over 100 MP", () => {
    const upscaleFirst = [step("upscale"), step("removeBg")];
    expect(diagnostics(upscaleFirst, null).map((d) => d.code)).toEqual(["upscaleBeforeRemoveBg"]);
    const markThenCrop = [step("watermark"), step("resize", { mode: { ...RESIZE_MODE_DEFAULTS.fixed } })];
    expect(diagnostics(markThenCrop, null).map((d) => d.code)).toEqual(["watermarkBeforeCrop"]);
    expect(diagnostics([step("removeBg"), step("removeBg")], null).map((d) => d.code)).toEqual(["duplicateRemoveBg"]);
    expect(diagnostics([step("upscale", { scale: "4x" })], { width: 4000, height: 3000 })).toEqual([
      { code: "exceedsMaxPixels", severity: "error", detail: "16000 × 12000" },
    ]);
    expect(diagnostics([step("upscale", { scale: "4x" })], { width: 2500, height: 2500 })).toEqual([]);
  });

  it("optimize order sorts stably by rank and is offered only for the order warnings", () => {
    const steps = [step("watermark"), step("upscale", { id: "u1" }), step("removeBg"), step("rotate"), step("upscale", { id: "u2" })];
    expect(optimizeOrder(steps).map((s) => s.id)).toEqual(["rotate-id", "removeBg-id", "u1", "u2", "watermark-id"]);
    expect(canOptimizeOrder(diagnostics(steps, null))).toBe(true);
    expect(canOptimizeOrder(diagnostics([step("removeBg"), step("removeBg")], null))).toBe(false);
  });
});

describe("name preview", () => {
  const size = { width: 1920, height: 1080 };
  const march5 = new Date(Date.UTC(2026, 2, 5, 12));
  const out = (extra: Partial<typeof OUTPUT_DEFAULTS>) => ({ ...OUTPUT_DEFAULTS, ...extra });
  it("fills tokens once, pads the index and cleans the name", () => {
    expect(previewName("cat.heic", "heic", out({}), size)).toBe("cat_out.jpg");
    expect(previewName("cat.jpg", "jpeg", out({ nameTemplate: "{name}_{index}" }), size)).toBe("cat_01.jpg");
    expect(previewName("cat.jpg", "jpeg", out({ nameTemplate: "{name}_{index}", indexPad: 0 }), size)).toBe("cat_1.jpg");
    expect(previewName("cat.jpg", "jpeg", out({ nameTemplate: "{index}", indexPad: 9, indexStart: 7 }), size)).toBe("000007.jpg");
    expect(previewName("cat.jpg", "jpeg", out({ nameTemplate: "{dims}_{date}" }), size, march5)).toBe("1920x1080_2026-03-05.jpg");
    expect(previewName("{date}.jpg", "jpeg", out({}), size, march5)).toBe("{date}_out.jpg");
    expect(previewName("cat.jpg", "jpeg", out({ nameTemplate: "../x" }), size)).toBe("_x.jpg");
    expect(previewName("cat.jpg", "jpeg", out({ nameTemplate: "..." }), size)).toBe("cat_out.jpg");
    expect(previewName("cat.png", "png", out({ format: "original" }), size)).toBe("cat_out.png");
    expect(previewName("cat.png", "png", out({ format: "pngLossy" }), size)).toBe("cat_out.png");
    expect(previewName("", null, out({ nameTemplate: " " }), size)).toBe("photo_out.jpg");
  });
});

describe("runs", () => {
  it("names what blocks a run and words the status line", () => {
    expect(runProblem([], { ...OUTPUT_DEFAULTS, saveMode: "customDir", customDir: " " })).toEqual({ problem: "customDir" });
    const mark = step("watermark", { config: { ...WATERMARK_DEFAULTS, kind: "image", imagePath: "" } });
    expect(runProblem([mark], OUTPUT_DEFAULTS)).toEqual({ problem: "watermarkImage", stepId: "watermark-id" });
    expect(runProblem([{ ...mark, enabled: false }], OUTPUT_DEFAULTS)).toBeNull();
    expect(statusLine(t, "decode", 0, 2)).toBe("Decoding…");
    expect(statusLine(t, "encode", 2, 2)).toBe("Encoding…");
    expect(statusLine(t, "resize", 1, 2)).toBe("Step 1/2 · Resize");
    expect(statusLine(t, "whiteBg", 2, 3)).toBe("Step 2/3 · Product White BG");
  });
});
