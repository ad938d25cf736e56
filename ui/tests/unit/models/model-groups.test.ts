// Rows of the model lists: a bundle is one row, tools come in catalogue order, the borrowed
// background-removal model, and the combined progress of a row.
import { describe, expect, it } from "vitest";
import type { ModelDownloadProgress } from "@/ipc/events";
import type { ModelEntry } from "@/ipc/commands/models";
import { aggregateProgress, groupModels, groupModelsByTool, missingRequiredModels, offeredModels } from "@/models/model-groups";
import { CUTOUT_BUNDLE, DECODER, ENCODER, ERASER, MATTE, modelList, REMOVE_BG, UPSCALE } from "../support/model-host";

const record = (modelId: string, downloadedBytes: number, totalBytes: number, phase: ModelDownloadProgress["phase"] = "downloading"): ModelDownloadProgress => ({
  modelId,
  downloadedBytes,
  totalBytes,
  percent: 0,
  phase,
  error: null,
});

describe("model rows", () => {
  it("makes the three cut-out models one row named after the bundle, the others one row each", () => {
    const entries = groupModels(modelList({ [DECODER]: 20000000 }));
    expect(entries.map((e) => [e.key, e.name, e.models.length])).toEqual([
      [UPSCALE, "4xNomosWebPhoto_RealPLKSR", 1],
      [REMOVE_BG, "BiRefNet_lite", 1],
      ["cutout:cutout-sam2.1-vitmatte", "SAM 2.1 + ViTMatte", 3],
      [ERASER, "Big-LaMa", 1],
    ]);
    const bundle = entries[2]!;
    // The installed file's own length counts, the catalog size for the others.
    expect(bundle.totalSizeBytes).toBe(81596539 + 20000000 + 52284501);
    expect([bundle.installedCount, bundle.allInstalled, bundle.partiallyInstalled]).toEqual([1, false, true]);
    expect(bundle.missingModels.map((m) => m.id)).toEqual([ENCODER, MATTE]);
    expect(bundle.installedModels.map((m) => m.id)).toEqual([DECODER]);
  });

  it("keeps bundles of different tools apart and orders tools as the catalogue does, unknown tools last", () => {
    const base = modelList();
    const odd: ModelEntry = { ...base[0]!, id: "x-model", toolId: "x-tool", bundleId: "cutout-sam2.1-vitmatte", bundleName: "Other" };
    const list = [odd, base[5]!, base[1]!, base[2]!, base[0]!, base[3]!];
    expect(groupModelsByTool(list).map((g) => [g.toolId, g.entries.map((e) => e.key)])).toEqual([
      ["cutout", ["cutout:cutout-sam2.1-vitmatte"]],
      ["remove-bg", [REMOVE_BG]],
      ["upscale", [UPSCALE]],
      ["eraser", [ERASER]],
      ["x-tool", ["x-tool:cutout-sam2.1-vitmatte"]],
    ]);
  });

  it("gives the white-background and outline tools the background-removal model, and the prompt exactly the listed ids", () => {
    const models = modelList({ [UPSCALE]: true });
    expect(missingRequiredModels(models, "ecommerce").map((m) => m.id)).toEqual([REMOVE_BG]);
    expect(missingRequiredModels(models, "outline").map((m) => m.id)).toEqual([REMOVE_BG]);
    expect(missingRequiredModels(models, "upscale")).toEqual([]);
    expect(missingRequiredModels(models, "compress")).toEqual([]);
    expect(offeredModels(models, "cutout", [ERASER, UPSCALE]).map((m) => m.id)).toEqual([UPSCALE, ERASER]);
    expect(offeredModels(models, "cutout", []).map((m) => m.id)).toEqual(CUTOUT_BUNDLE);
    expect(offeredModels(models, null, null)).toEqual([]);
  });
});

describe("combined progress", () => {
  const bundle = (installed: Record<string, number | true> = {}) => modelList(installed).filter((m) => m.toolId === "cutout");
  const sizes = { [ENCODER]: 81596539, [DECODER]: 21162352, [MATTE]: 52284501 };
  const all = sizes[ENCODER] + sizes[DECODER] + sizes[MATTE];

  it.each([
    ["nothing running", bundle(), {}, { isDownloading: false, isVerifying: false, percent: 0 }],
    ["first file half done", bundle(), { [ENCODER]: record(ENCODER, 40000000, sizes[ENCODER]) }, { isDownloading: true, isVerifying: false, percent: (40000000 / all) * 100 }],
    [
      "first installed, second verifying",
      bundle({ [ENCODER]: true }),
      { [DECODER]: record(DECODER, sizes[DECODER], sizes[DECODER], "verifying") },
      { isDownloading: true, isVerifying: true, percent: ((sizes[ENCODER] + sizes[DECODER]) / all) * 100 },
    ],
    [
      "a server total replaces the catalog size; more bytes than that count as the whole file",
      bundle(),
      { [MATTE]: record(MATTE, 60000000, 50000000) },
      { isDownloading: true, isVerifying: false, percent: (50000000 / (sizes[ENCODER] + sizes[DECODER] + 50000000)) * 100 },
    ],
    ["a zero total falls back to the catalog size", bundle(), { [ENCODER]: record(ENCODER, 0, 0) }, { isDownloading: true, isVerifying: false, percent: 0 }],
  ])("%s", (_, models, progress, expected) => {
    const result = aggregateProgress(models, progress);
    expect(result.isDownloading).toBe(expected.isDownloading);
    expect(result.isVerifying).toBe(expected.isVerifying);
    expect(result.percent).toBeCloseTo(expected.percent, 6);
  });

  it("counts a model the back end reports as downloading, before its first event, as running", () => {
    const models = bundle().map((m) => (m.id === DECODER ? { ...m, downloading: true } : m));
    expect(aggregateProgress(models, {})).toEqual({ isDownloading: true, isVerifying: false, percent: 0 });
  });

  it("is 0 percent for an empty set and never exceeds 100", () => {
    expect(aggregateProgress([], {}).percent).toBe(0);
    const done = bundle({ [ENCODER]: true, [DECODER]: true, [MATTE]: true });
    expect(aggregateProgress(done, {}).percent).toBe(100);
  });
});
