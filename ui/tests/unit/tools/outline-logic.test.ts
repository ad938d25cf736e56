// The outline screen's rules: which preset reads as active, the slider labels, the prepared key,
// the export requests (PNG lock, names, writing over an earlier output) and what progress and the
// reply do to the images, with the closing notes.
import { describe, expect, it } from "vitest";
import { batchSummaryNotice, type Settlement } from "@/ipc/batch";
import {
  PRESETS, applyPrepared, applyPreset, defaultSettings, exportNotes, finishOutlineItem, invalidateResults, maskOfKey, planOutlineExport, preparedKey, presetActive,
  setField, sliderLabel, type OutlineConfig, type OutlineItem, type OutlinePrepareResult, type OutlineSettings, type PresetId,
} from "@/tools/outline/outline-logic";
import { defaultOutlineConfig } from "@/tools/outline/render/config";

const presetById = (id: PresetId) => PRESETS.find((p) => p.id === id)!;
const activeOf = (config: OutlineConfig) => PRESETS.filter((p) => presetActive(config, p)).map((p) => p.id);

function item(name: string, patch: Partial<OutlineItem> = {}): OutlineItem {
  return {
    id: name, path: `/photos/${name}`, name, directory: "/photos", sizeBytes: 10, width: 400, height: 300, src: "", format: "png", pages: 1,
    bitDepth: 8, hasAlpha: false, status: "pending", prepareStatus: "idle", ...patch,
  };
}

describe("presets", () => {
  it("each preset is the only active one right after it is applied, keeping subject, canvas and background", () => {
    const start = { ...defaultOutlineConfig(), autoCutout: false, smoothness: 0.5, canvasMode: "keepOriginal" as const, backgroundMode: "solid" as const, backgroundColor: "#123456" };
    for (const chosen of PRESETS) {
      const config = applyPreset(start, chosen);
      expect(activeOf(config), chosen.id).toEqual([chosen.id]);
      expect([config.autoCutout, config.smoothness, config.canvasMode, config.backgroundColor]).toEqual([false, 0.5, "keepOriginal", "#123456"]);
    }
    expect(activeOf(defaultOutlineConfig())).toEqual(["classic"]);
  });

  it.each<[string, PresetId, (c: OutlineConfig) => OutlineConfig, boolean]>([
    ["width within 0.0001", "bold", (c) => ({ ...c, widthRatio: 0.05809 }), true],
    ["width just beyond", "bold", (c) => ({ ...c, widthRatio: 0.0582 }), false],
    ["colour in other case with spaces", "glow", (c) => ({ ...c, color: " #38bdf8 " }), true],
    ["glow colour changed", "glow", (c) => ({ ...c, color: "#38BDF9" }), false],
    ["shadow switched on for glow", "glow", (c) => ({ ...c, shadow: { ...c.shadow, enabled: true } }), false],
    ["dash colour changed", "dashed", (c) => ({ ...c, dashColor: "#000000" }), false],
    ["dash stroke is not telling", "dashed", (c) => ({ ...c, dashStrokeRatio: 0.02 }), true],
    ["double outer colour lower case", "double", (c) => ({ ...c, outerColor: "#2563eb" }), true],
    ["pop silhouette colour changed", "pop", (c) => ({ ...c, offset: { ...c.offset, color: "#00FF00" } }), false],
    ["pop offset amount is not telling", "pop", (c) => ({ ...c, offset: { ...c.offset, offsetXRatio: 0.05 } }), true],
    ["classic with a gap", "classic", (c) => ({ ...c, gapRatio: 0.01 }), false],
  ])("%s", (_name, id, change, expected) => {
    expect(presetActive(change(applyPreset(defaultOutlineConfig(), presetById(id))), presetById(id))).toBe(expected);
  });
});

describe("slider labels", () => {
  it.each<[Parameters<typeof sliderLabel>[0], number, number | null, string]>([
    ["widthRatio", 0.032, 1000, "3.2% ≈ 32 px"],
    ["widthRatio", 0.032, null, "3.2%"],
    ["dashStrokeRatio", 0.0075, 487, "0.8% ≈ 4 px"],
    ["offset.offsetXRatio", 0.022, 500, "+2.2% ≈ 11 px"],
    ["offset.offsetYRatio", -0.03, 500, "-3.0% ≈ 15 px"],
    ["offset.offsetXRatio", 0, 500, "0.0% ≈ 0 px"],
    ["smoothness", 0.35, 500, "35%"],
    ["featherRatio", 0.2, 500, "20%"],
    ["glowIntensity", 0.9, 500, "90%"],
    ["shadow.angleDeg", 135, 500, "135°"],
  ])("%s %d at refDim %s", (field, value, refDim, expected) => {
    expect(sliderLabel(field, value, refDim)).toBe(expected);
  });

  it("sets nested members without touching the others", () => {
    const config = setField(defaultOutlineConfig(), "shadow.opacity", 0.5);
    expect(config.shadow).toEqual({ ...defaultOutlineConfig().shadow, opacity: 0.5 });
  });
});

describe("prepared key", () => {
  it.each([
    [{ autoCutout: true, denoise: true, smoothness: 0.35 }, "true:true:35"],
    [{ autoCutout: true, denoise: true, smoothness: 0.352 }, "true:true:35"],
    [{ autoCutout: false, denoise: false, smoothness: 1.4 }, "false:false:100"],
    [{ autoCutout: true, denoise: false, smoothness: -1 }, "true:false:0"],
  ])("%o → %s", (settings, key) => {
    expect(preparedKey(settings)).toBe(key);
    // The key read back names the same prepared record.
    expect(preparedKey(maskOfKey(key))).toBe(key);
  });
});

describe("prepared previews", () => {
  const reply = (fg: string, sdf: string, cached: boolean): OutlinePrepareResult => ({
    input: "/photos/a.png", sourceFormat: "png", bytesIn: 10, sourceWidth: 400, sourceHeight: 300, hasSourceAlpha: true, refDim: 400,
    bbox: { x: 0, y: 0, width: 400, height: 300 }, padPx: 40, workWidth: 480, workHeight: 380, previewWidth: 480, previewHeight: 380,
    maxDistancePx: 64, fgPreviewPath: fg, sdfPreviewPath: sdf, elapsedMs: 1, cached,
  });
  it("gives the files of a cached answer the addresses they had, and new files new ones", () => {
    const first = applyPrepared(item("a.png"), "true:true:35", reply("/cache/p1-fg.png", "/cache/p1-sdf.png", false)).prepared!;
    const again = applyPrepared(item("a.png"), "true:true:35", reply("/cache/p1-fg.png", "/cache/p1-sdf.png", true)).prepared!;
    const other = applyPrepared(item("a.png"), "true:true:36", reply("/cache/p2-fg.png", "/cache/p2-sdf.png", false)).prepared!;
    // The stage keeps decoded previews by these addresses.
    expect([again.fgUrl, again.sdfUrl]).toEqual([first.fgUrl, first.sdfUrl]);
    expect(other.fgUrl).not.toBe(first.fgUrl);
    expect(other.sdfUrl).not.toBe(first.sdfUrl);
  });
});

describe("export requests", () => {
  const settings = (patch: Partial<OutlineSettings> = {}, config: Partial<OutlineConfig> = {}): OutlineSettings => {
    const base = defaultSettings();
    return { ...base, ...patch, config: { ...base.config, ...config } };
  };
  const plan = (items: OutlineItem[], s: OutlineSettings) => {
    const result = planOutlineExport(items, s, "model-x");
    if (!result.ok) throw new Error(result.problem);
    return result.requests.map((r) => [r.output, r.overwrite, r.format]);
  };

  it.each<[string, Partial<OutlineSettings>, Partial<OutlineConfig>, [string, boolean, string]]>([
    ["transparent locks PNG", { format: "jpeg" }, {}, ["/photos/cat-outline.png", false, "png"]],
    ["solid background keeps JPEG", { format: "jpeg" }, { backgroundMode: "solid" }, ["/photos/cat-outline.jpg", false, "jpeg"]],
    ["WebP", { format: "webp" }, { backgroundMode: "solid" }, ["/photos/cat-outline.webp", false, "webp"]],
    ["empty suffix", { suffix: "" }, {}, ["/photos/cat-outline.png", false, "png"]],
    ["own suffix", { suffix: "_sticker" }, {}, ["/photos/cat_sticker.png", false, "png"]],
    ["chosen folder", { location: "custom", folder: "/out" }, {}, ["/out/cat-outline.png", false, "png"]],
  ])("%s", (_name, patch, config, expected) => {
    expect(plan([item("cat.jpg")], settings(patch, config))).toEqual([expected]);
  });

  it("sends the whole config, quality and model, refuses a missing folder, and writes over an earlier output", () => {
    const s = settings({ quality: 80 });
    const result = planOutlineExport([item("cat.jpg"), item("bad.bin", { format: null, status: "error" })], s, "model-x");
    expect(result).toMatchObject({ ok: true, ids: ["cat.jpg"], requests: [{ input: "/photos/cat.jpg", config: s.config, quality: 80, modelId: "model-x" }] });
    expect(planOutlineExport([item("cat.jpg")], settings({ location: "custom", folder: null }), "m")).toEqual({ ok: false, problem: "noFolder" });

    const exported = item("cat.jpg", { status: "done", outputPath: "/photos/cat-outline.png" });
    const again = invalidateResults([exported]);
    expect(again[0]!.status).toBe("pending");
    expect(plan(again, s)).toEqual([["/photos/cat-outline.png", true, "png"]]);
    // A different format writes a new file beside the old one rather than over it.
    expect(plan(again, settings({ format: "jpeg" }, { backgroundMode: "solid" }))).toEqual([["/photos/cat-outline.jpg", false, "jpeg"]]);
  });
});

describe("export progress and notes", () => {
  const outcome = { input: "/photos/cat.jpg", output: "/photos/cat-outline.png", sourceFormat: "jpeg", outputFormat: "png", bytesIn: 10, bytesOut: 20, sourceWidth: 400, sourceHeight: 300, width: 460, height: 360, elapsedMs: 12, reusedCache: true };
  it.each<[string, Settlement, Partial<OutlineItem>]>([
    ["done", { kind: "done", outcome, payload: { index: 0 } }, { status: "done", outputPath: "/photos/cat-outline.png", outputWidth: 460, outputHeight: 360, bytesOut: 20, elapsedMs: 12, reusedCache: true }],
    ["error", { kind: "failed", error: "disk full", payload: { index: 0 } }, { status: "error", error: "disk full" }],
    ["error without text", { kind: "failed", error: "", payload: null }, { status: "error", error: "Export failed" }],
    ["cancelled", { kind: "cancelled", payload: { index: 0 } }, { status: "pending" }],
  ])("%s", (_name, settlement, expected) => {
    expect(finishOutlineItem(item("cat.jpg", { status: "running" }), settlement, "Export failed", 5)).toMatchObject(expected);
  });

  it.each([
    [{ done: 2, failed: 0, cancelled: 1 }, "Cancelled (2/3 exported)"],
    [{ done: 0, failed: 0, cancelled: 3 }, "Cancelled (0/3 exported)"],
    [{ done: 2, failed: 1, cancelled: 0 }, "Exported 2, 1 failed"],
    [{ done: 3, failed: 0, cancelled: 0 }, "Exported 3 outlined image(s)"],
  ])("%o → %s", (summary, message) => {
    const texts = exportNotes(3, {
      cancelled: (done, total) => `Cancelled (${done}/${total} exported)`,
      failed: (done, failed) => `Exported ${done}, ${failed} failed`,
      done: (count) => `Exported ${count} outlined image(s)`,
    });
    expect(batchSummaryNotice(summary, texts).message).toBe(message);
  });
});
