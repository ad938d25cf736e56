// The Crop & Resize screen's rules: the planner port against the case table the native planner
// also runs, the requests of the three modes, names and the suffix fallback, the re-run rule,
// what a report does to a row, the Manual frame's geometry and its snapping.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  AUTO_DEFAULTS, BATCH_DEFAULTS, MANUAL_DEFAULTS, autoFrame, autoMode, clampFrame, cropOutputPath, expectedBatchSize, initialFrame,
  manualMode, namingChanged, nearestSnap, planCropRun, resetCropResults, resolvedFormat, settleCropItem, snapLinesOf, snapMovedFrame,
  turnRect, batchMode, manualOutputPath, readCropMode, writeCropMode, type CropItem,
} from "@/tools/crop-resize/crop-resize-logic";
import { planResize, type ResizeMode } from "@/tools/crop-resize/plan-resize";

interface PlanCase {
  name: string;
  source: [number, number];
  mode: ResizeMode | { kind: "autoCrop" };
  withoutEnlargement?: boolean;
  plan?: { crop: number[] | null; canvas: number[]; scaled: number[]; offset: number[]; transparentPad: boolean; notEnlarged: boolean; warnings: string[] };
  error?: string;
}

const table = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/resize/plan_resize_cases.json"), "utf8")) as { cases: PlanCase[] };

describe("planResize port", () => {
  const arithmetic = table.cases.filter((c): c is PlanCase & { mode: ResizeMode } => c.mode.kind !== "autoCrop");
  it.each(arithmetic.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const result = planResize(c.source[0], c.source[1], c.mode, c.withoutEnlargement ?? false);
    if (c.error) {
      expect(result).toEqual({ ok: false, error: c.error });
      return;
    }
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    const { crop, ...rest } = result.plan;
    const { crop: wantCrop, ...wantRest } = c.plan!;
    expect(rest).toEqual(wantRest);
    if (wantCrop === null) expect(crop).toBeNull();
    else crop!.forEach((v, i) => expect(v).toBeCloseTo(wantCrop[i]!, 9));
  });
  it("covers the whole table", () => expect(arithmetic.length).toBeGreaterThan(40));
});

function row(name: string, extra: Partial<CropItem> = {}): CropItem {
  const ext = name.split(".").pop()!.toLowerCase();
  const format = ext === "png" ? "png" : ext === "webp" ? "webp" : ext === "tif" || ext === "tiff" ? "tiff" : ext === "heic" ? "heic" : "jpeg";
  return {
    id: name, path: `/pics/${name}`, name, directory: "/pics", sizeBytes: 100, width: 4000, height: 3000, src: "", format,
    pages: 1, bitDepth: 8, hasAlpha: false, status: "pending", ...extra,
  };
}

describe("requests", () => {
  it("Batch sends the chosen rule with Lanczos 3 and resolves the original format per source", () => {
    const plan = planCropRun([row("a.jpg"), row("b.PNG"), row("c.tiff"), row("d.webp")], BATCH_DEFAULTS, "batch", () => batchMode(BATCH_DEFAULTS) as never);
    expect(plan.ok).toBe(true);
    if (!plan.ok) return;
    expect(plan.requests.map((r) => [r.format, r.output])).toEqual([
      ["jpeg", "/pics/a-resized.jpg"], ["png", "/pics/b-resized.png"], ["png", "/pics/c-resized.png"], ["webp", "/pics/d-resized.webp"],
    ]);
    expect(plan.requests[0]).toMatchObject({ mode: { kind: "scale", percent: 50 }, filter: "lanczos3", quality: 90, overwrite: false, withoutEnlargement: false });
    expect(batchMode({ ...BATCH_DEFAULTS, kind: "edge" })).toEqual({ kind: "edge", edge: "long", pixels: 1200 });
    expect(batchMode({ ...BATCH_DEFAULTS, kind: "fixed" })).toEqual({ kind: "fixed", width: 800, height: 800, fit: "cover", anchor: "center", transparentPad: false });
  });

  it("Auto sends the dragged frame, null after a reset, and clamps the margin", () => {
    expect(autoMode({ ...AUTO_DEFAULTS, marginPercent: 80 }, { x: 1, y: 2, width: 30, height: 40 })).toEqual({
      kind: "autoCrop", strategy: "fitSubject", sizeSpec: { kind: "fixedSize", width: 1200, height: 1200 }, marginPercent: 45, marginUnit: "percent",
      marginPx: 40, overflow: "clampInside", transparentPad: false, protectFaces: true, engine: "auto", customRect: { x: 1, y: 2, width: 30, height: 40 },
    });
    expect(autoMode(AUTO_DEFAULTS, null).customRect).toBeNull();
    expect(autoMode({ ...AUTO_DEFAULTS, target: "fixedRatio", ratioW: 4, ratioH: 0 }, null).sizeSpec).toEqual({ kind: "fixedRatio", ratioW: 4, ratioH: 1 });
    expect(autoMode({ ...AUTO_DEFAULTS, target: "fitContent", marginPx: -3.4 }, null)).toMatchObject({ sizeSpec: { kind: "fitContent" }, marginPx: 0 });
  });

  it("Manual sends the frame, the output size only when resizing is on, and the turn", () => {
    const frame = { x: 10, y: 20, width: 300, height: 200 };
    expect(manualMode(frame, MANUAL_DEFAULTS)).toEqual({ kind: "manual", left: 10, top: 20, width: 300, height: 200, outputWidth: null, outputHeight: null, rotate: 0, flipH: false, flipV: false });
    expect(manualMode(frame, { ...MANUAL_DEFAULTS, resizeOutput: true, rotate: 90, flipV: true })).toMatchObject({ outputWidth: 800, outputHeight: 800, rotate: 90, flipV: true });
  });
});

describe("names", () => {
  it("keeps the source's own extension when the format is unchanged, else the format's", () => {
    expect(cropOutputPath(row("Photo.JPEG"), BATCH_DEFAULTS, "batch")).toBe("/pics/Photo-resized.jpeg");
    expect(cropOutputPath(row("shot.png"), { ...BATCH_DEFAULTS, format: "jpeg" }, "batch")).toBe("/pics/shot-resized.jpg");
    expect(resolvedFormat("original", "heic")).toBe("jpeg");
  });

  it("falls back to the mode's suffix when the output would be the source itself", () => {
    const custom = { ...MANUAL_DEFAULTS, location: "custom" as const, folder: "/PICS", suffixOn: false };
    expect(cropOutputPath(row("a.jpg"), custom, "manual")).toBe("/PICS/a-cropped.jpg");
    expect(cropOutputPath(row("a.jpg"), { ...custom, folder: "/out" }, "manual")).toBe("/out/a.jpg");
    expect(cropOutputPath(row("a.jpg"), { ...custom, folder: "/PICS", format: "png" }, "auto")).toBe("/PICS/a.png");
    expect(cropOutputPath(row("a.jpg"), { ...AUTO_DEFAULTS, suffix: 'x/:*?"<>|y' }, "auto")).toBe("/pics/axy.jpg");
  });

  it("Manual falls back to -cropped when saving next to the original with an empty suffix", () => {
    expect(manualOutputPath(row("a.jpg"), { ...MANUAL_DEFAULTS, suffix: "" })).toBe("/pics/a-cropped.jpg");
    expect(manualOutputPath(row("a.jpg"), { ...MANUAL_DEFAULTS, suffix: "-x" })).toBe("/pics/a-x.jpg");
  });

  it("remembers the mode, batch by default", () => {
    localStorage.removeItem("morvane-crop-mode");
    expect(readCropMode()).toBe("batch");
    writeCropMode("manual");
    expect(readCropMode()).toBe("manual");
    localStorage.setItem("morvane-crop-mode", "zoom");
    expect(readCropMode()).toBe("batch");
  });

  it("refuses to start without a folder or with an empty suffix next to the originals", () => {
    expect(planCropRun([row("a.jpg")], { ...BATCH_DEFAULTS, location: "custom", folder: null }, "batch", () => ({}))).toEqual({ ok: false, problem: "noFolder" });
    expect(planCropRun([row("a.jpg")], { ...BATCH_DEFAULTS, suffix: "" }, "batch", () => ({}))).toEqual({ ok: false, problem: "suffixRequired" });
  });
});

describe("re-runs", () => {
  const done = (name: string) => row(name, { status: "done", outputPath: `/pics/${name.replace(".", "-resized.")}` });

  it("a finished row writes over its own output while the naming is unchanged", () => {
    const plan = planCropRun([done("a.jpg")], BATCH_DEFAULTS, "batch", () => ({}));
    expect(plan.ok && plan.requests[0]).toMatchObject({ output: "/pics/a-resized.jpg", overwrite: true });
  });

  it("a format, suffix or folder change forgets the earlier output: a .jpg never receives PNG bytes", () => {
    const png = { ...BATCH_DEFAULTS, format: "png" as const };
    expect(namingChanged(BATCH_DEFAULTS, png)).toBe(true);
    expect(namingChanged(BATCH_DEFAULTS, { ...BATCH_DEFAULTS, quality: 75, withoutEnlargement: true })).toBe(false);
    const reset = resetCropResults([done("a.jpg")], !namingChanged(BATCH_DEFAULTS, png));
    expect(reset[0]).toMatchObject({ status: "pending", outputPath: null });
    const plan = planCropRun(reset, png, "batch", () => ({}));
    expect(plan.ok && plan.requests[0]).toMatchObject({ output: "/pics/a-resized.png", format: "png", overwrite: false });
    const kept = resetCropResults([done("a.jpg")], true);
    expect(kept[0]).toMatchObject({ status: "pending", outputPath: "/pics/a-resized.jpg" });
  });

  it("only rows not done run, unless every row is done", () => {
    const plan = planCropRun([done("a.jpg"), row("b.jpg")], BATCH_DEFAULTS, "batch", () => ({}));
    expect(plan.ok && plan.ids).toEqual(["b.jpg"]);
  });
});

describe("reports", () => {
  const texts = { failed: "Processing failed", modelMissing: "BiRefNet_lite not installed" };
  it("a MODEL_REQUIRED failure reads as the missing model", () => {
    const settled = settleCropItem(row("a.jpg"), { kind: "failed", error: "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16" } as never, texts, (p) => p);
    expect(settled).toMatchObject({ status: "error", error: "BiRefNet_lite not installed", modelMissing: true });
    expect(settleCropItem(row("a.jpg"), { kind: "failed", error: "" } as never, texts, (p) => p).error).toBe("Processing failed");
  });
  it("a success keeps the output path and size", () => {
    const settled = settleCropItem(row("a.jpg"), { kind: "done", outcome: { output: "/pics/a-resized.jpg", width: 100, height: 75, bytesOut: 9 } } as never, texts, (p) => `asset:${p}`);
    expect(settled).toMatchObject({ status: "done", outputPath: "/pics/a-resized.jpg", outputSrc: "asset:/pics/a-resized.jpg", outputWidth: 100, outputHeight: 75 });
  });
  it("the expected size of a Batch row follows the planner", () => {
    const plan = expectedBatchSize(row("a.jpg", { width: 400, height: 300 }), { ...BATCH_DEFAULTS, percent: 200, withoutEnlargement: true });
    expect(plan).toMatchObject({ ok: true, plan: { canvas: [400, 300], notEnlarged: true } });
  });
});

describe("Manual frame", () => {
  it("turns rectangles with the image and keeps the frame inside in whole pixels", () => {
    // 40 x 20 image, a box at the top-left; turned clockwise it sits at the top-right of 20 x 40.
    expect(turnRect({ x: 0, y: 0, width: 10, height: 5 }, 40, 20, 90, false, false)).toEqual({ x: 15, y: 0, width: 5, height: 10 });
    expect(turnRect({ x: 0, y: 0, width: 10, height: 5 }, 40, 20, 0, true, false)).toEqual({ x: 30, y: 0, width: 10, height: 5 });
    expect(turnRect({ x: 0, y: 0, width: 10, height: 5 }, 40, 20, 180, false, false)).toEqual({ x: 30, y: 15, width: 10, height: 5 });
    expect(clampFrame({ x: -5.4, y: 90, width: 3, height: 200 }, 100, 50)).toEqual({ x: 0, y: 0, width: 16, height: 50 });
    expect(initialFrame(400, 300, 1)).toEqual({ x: 50, y: 0, width: 300, height: 300 });
  });

  it("snaps to the nearest line within the threshold, edges before centres, and not with Alt", () => {
    expect(nearestSnap([100], [104], [103], 7)).toEqual({ delta: 3, line: 103 });
    expect(nearestSnap([100], [103], [97], 7)).toEqual({ delta: 3, line: 103 });
    expect(nearestSnap([100], [110], [], 7)).toBeNull();
    const lines = snapLinesOf([{ x: 50, y: 40, width: 100, height: 60 }], 400, 300, 0, false, false);
    const moved = snapMovedFrame({ x: 47, y: 10, width: 80, height: 80 }, lines, 7, false);
    expect(moved.frame).toMatchObject({ x: 50, y: 10 });
    expect(moved.guides.x).toEqual([50]);
    expect(snapMovedFrame({ x: 47, y: 10, width: 80, height: 80 }, lines, 7, true).frame.x).toBe(47);
  });

  it("frames a detected subject with the automatic crop's rules", () => {
    const detection = { subject: { x: 400, y: 400, width: 100, height: 50 }, faces: [], source: "birefnet" };
    const around = autoFrame(1000, 1000, detection, null);
    expect(around).toEqual({ x: 390, y: 390, width: 120, height: 70 });
    expect(autoFrame(1000, 1000, { ...detection, subject: { x: 0, y: 0, width: 200, height: 100 } }, 1)).toEqual({ x: 0, y: 0, width: 250, height: 250 });
  });
});
