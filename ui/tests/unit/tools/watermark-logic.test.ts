// The watermark screen's rules: the size-mode switch and the picture's default size, the requests
// a run sends (re-runs overwrite their earlier outputs), the refusals before any command, which
// changes forget outputs, the font picker's groups on a Linux font list, and the preview's
// placement against the back end's.
import { describe, expect, it } from "vitest";
import type { ProbedImage } from "@/ipc/commands/files";
import type { FontInfo } from "@/ipc/system-fonts";
import {
  WATERMARK_SCREEN_DEFAULTS, choosePicture, firstFontMatch, fontGroups, planWatermarkRun, settleWatermarkItem, sizeRange, switchSizeMode,
  watermarkItemFromProbe, watermarkSettingsReset, type WatermarkItem, type WatermarkScreenSettings,
} from "@/tools/watermark/watermark-logic";
import { stampCentres } from "@/tools/watermark/watermark-preview";

function probe(extra: Partial<ProbedImage> & { path: string }): ProbedImage {
  return { name: "", sizeBytes: 1000, width: 0, height: 0, format: null, pages: 1, bitDepth: 8, hasAlpha: false, error: null, ...extra };
}
function item(name: string, extra: Partial<WatermarkItem> = {}, size = { width: 4000, height: 3000 }): WatermarkItem {
  return { ...watermarkItemFromProbe(probe({ path: `/pics/${name}`, ...size }), "Unsupported format"), id: name, ...extra };
}
const settings = (extra: Partial<WatermarkScreenSettings> = {}): WatermarkScreenSettings => ({ ...WATERMARK_SCREEN_DEFAULTS, ...extra });

describe("sizes", () => {
  it("5 % becomes 150 px on a 4000 × 3000 list and 150 px goes back to 5 %", () => {
    const items = [item("a.jpg")];
    const px = switchSizeMode(settings(), "px", items);
    expect(px).toMatchObject({ sizeMode: "px", size: 150 });
    expect(switchSizeMode(px, "percent", items)).toMatchObject({ sizeMode: "percent", size: 5 });
  });

  it("takes the first image with a known size, else 1000, and clamps", () => {
    const unknown = item("u.jpg", {}, { width: 0, height: 0 });
    expect(switchSizeMode(settings({ size: 10 }), "px", [unknown, item("b.jpg", {}, { width: 600, height: 800 })]).size).toBe(60);
    expect(switchSizeMode(settings({ size: 10 }), "px", []).size).toBe(100);
    expect(switchSizeMode(settings({ size: 0.1 }), "px", []).size).toBe(8);
    expect(switchSizeMode(settings({ sizeMode: "px", size: 2000 }), "percent", [item("s.jpg", {}, { width: 100, height: 100 })]).size).toBe(100);
  });

  it("a first picture at the default size gets a logo's size; a later one keeps the size", () => {
    const logo = { path: "/l/logo.png", name: "logo.png", src: "asset://logo", width: 500, height: 500 };
    expect(choosePicture(settings(), logo)).toMatchObject({ kind: "image", size: 15, image: logo });
    expect(choosePicture(settings({ sizeMode: "px", size: 48 }), logo).size).toBe(240);
    expect(choosePicture(settings({ sizeMode: "px", size: 48 }), { ...logo, width: 20 }).size).toBe(64);
    expect(choosePicture(settings({ sizeMode: "px", size: 48 }), { ...logo, width: 0 }).size).toBe(160);
    expect(choosePicture(settings({ size: 7 }), logo).size).toBe(7);
    expect(choosePicture(settings({ image: logo }), { ...logo, path: "/l/other.png" }).size).toBe(5);
  });

  it("slider ranges follow the kind and the unit", () => {
    expect(sizeRange({ kind: "text", sizeMode: "percent" })).toEqual({ min: 1, max: 50, fieldMax: 100 });
    expect(sizeRange({ kind: "image", sizeMode: "percent" })).toEqual({ min: 1, max: 100, fieldMax: 100 });
    expect(sizeRange({ kind: "text", sizeMode: "px" })).toEqual({ min: 8, max: 300, fieldMax: 2000 });
    expect(sizeRange({ kind: "image", sizeMode: "px" })).toEqual({ min: 8, max: 800, fieldMax: 2000 });
  });
});

describe("planWatermarkRun", () => {
  it("refuses before any command: blank text, no picture, no folder, no suffix", () => {
    const items = [item("a.jpg")];
    expect(planWatermarkRun(items, settings({ text: "  \n " }))).toEqual({ ok: false, problem: "blankText" });
    expect(planWatermarkRun(items, settings({ kind: "image" }))).toEqual({ ok: false, problem: "noPicture" });
    expect(planWatermarkRun(items, settings({ location: "custom", folder: null }))).toEqual({ ok: false, problem: "noFolder" });
    expect(planWatermarkRun(items, settings({ suffix: "" }))).toEqual({ ok: false, problem: "suffixRequired" });
  });

  it("sends the settings with the text's font and colour, the JPEG background, and new names", () => {
    const plan = planWatermarkRun([item("a.jpg"), item("b.TIF", { format: "tiff" })], settings({ fontFamily: "  DejaVu Sans " }));
    expect(plan.ok).toBe(true);
    if (!plan.ok) return;
    expect(plan.requests[0]).toEqual({
      input: "/pics/a.jpg",
      output: "/pics/a-watermarked.jpg",
      watermark: {
        kind: "text", text: "Morvane", fontFamily: "DejaVu Sans", color: "#FFFFFF", size: 5, sizeMode: "percent", rotation: 0,
        opacity: 40, position: "fixed", anchor: "center", margin: 24, gapX: 32, gapY: 32,
      },
      format: "jpeg",
      quality: 90,
      background: "#FFFFFF",
      overwrite: false,
    });
    // A TIFF is written as PNG, without a background.
    expect(plan.requests[1]).toMatchObject({ output: "/pics/b-watermarked.png", format: "png", overwrite: false });
    expect(plan.requests[1]).not.toHaveProperty("background");
  });

  it("a picture mark sends its path only", () => {
    const logo = { path: "/l/logo.png", name: "logo.png", src: "asset://logo", width: 500, height: 500 };
    const plan = planWatermarkRun([item("a.png", { format: "png" })], settings({ kind: "image", image: logo, fontFamily: "X" }));
    if (!plan.ok) throw new Error(plan.problem);
    expect(plan.requests[0]!.watermark).toMatchObject({ kind: "image", imagePath: "/l/logo.png" });
    expect(plan.requests[0]!.watermark).not.toHaveProperty("fontFamily");
    expect(plan.requests[0]!.watermark).not.toHaveProperty("color");
  });

  it("a re-run after an opacity change overwrites the earlier outputs at the same paths", () => {
    const before = settings();
    const first = planWatermarkRun([item("a.jpg")], before);
    if (!first.ok) throw new Error(first.problem);
    const done = settleWatermarkItem(item("a.jpg"), { kind: "done", outcome: { output: "/pics/a-watermarked.jpg", bytesOut: 5, format: "jpeg" } } as never, "failed", (p) => p);
    expect(done).toMatchObject({ status: "done", outputPath: "/pics/a-watermarked.jpg" });
    const after = settings({ opacity: 70 });
    expect(watermarkSettingsReset(before, after)).toBe("keepOutputs");
    const pending = { ...done, status: "pending" as const };
    const again = planWatermarkRun([pending], after);
    if (!again.ok) throw new Error(again.problem);
    expect(again.requests[0]).toMatchObject({ output: "/pics/a-watermarked.jpg", overwrite: true });
    expect(again.requests[0]!.watermark.opacity).toBe(70);
  });

  it("naming changes forget the outputs; nothing changed resets nothing", () => {
    const before = settings();
    expect(watermarkSettingsReset(before, settings({ suffix: "-x" }))).toBe("forgetOutputs");
    expect(watermarkSettingsReset(before, settings({ location: "custom", folder: "/out" }))).toBe("forgetOutputs");
    expect(watermarkSettingsReset(before, { ...before })).toBe("none");
  });
});

describe("fonts", () => {
  const linux: FontInfo[] = [
    { family: "DejaVu Sans", displayName: "DejaVu Sans", isUserFont: false },
    { family: "My Hand", displayName: "My Hand", isUserFont: true, previewPath: "/home/u/.fonts/hand.ttf" },
    { family: "Noto Sans", displayName: "Noto Sans", isUserFont: false },
    { family: "WenQuanYi Micro Hei", displayName: "文泉驛微米黑", isUserFont: false },
    { family: "Liberation Mono", displayName: "Liberation Mono", isUserFont: false },
  ];

  it("lists the Linux families under Common, the user's own under Installed, every one under System", () => {
    const groups = fontGroups(linux);
    expect(groups.installed.map((f) => f.family)).toEqual(["My Hand"]);
    expect(groups.common.map((f) => f.family)).toEqual(["DejaVu Sans", "Noto Sans", "Liberation Mono", "WenQuanYi Micro Hei"]);
    expect(groups.system).toHaveLength(5);
  });

  it("searches display names and families without case; Enter takes the first match", () => {
    expect(fontGroups(linux, "微米").system.map((f) => f.family)).toEqual(["WenQuanYi Micro Hei"]);
    expect(fontGroups(linux, "wenquanyi").system).toHaveLength(1);
    expect(firstFontMatch(linux, "sans")?.family).toBe("DejaVu Sans");
    expect(firstFontMatch(linux, "hand")?.family).toBe("My Hand");
    expect(firstFontMatch(linux, "zzz")).toBeNull();
  });
});

describe("preview placement", () => {
  const tile = { rotation: 0, position: "tile" as const, anchor: "center" as const, margin: 24, gapX: 30, gapY: 10 };

  it("tiles from the centre every stamp + gap, like the back end", () => {
    const centres = stampCentres(1000, 600, 100, 50, tile);
    expect(centres).toContainEqual({ x: 500, y: 300 });
    const xs = [...new Set(centres.map((c) => c.x))].sort((a, b) => a - b);
    expect(xs[0]).toBe(500 - 4 * 130);
    expect(xs[xs.length - 1]).toBe(500 + 4 * 130);
  });

  it("reaches both ends of a very wide image", () => {
    const centres = stampCentres(40000, 10, 8, 8, { ...tile, rotation: 30, gapX: 2, gapY: 2 }, 1e6);
    expect(Math.min(...centres.map((c) => c.x))).toBeLessThan(20);
    expect(Math.max(...centres.map((c) => c.x))).toBeGreaterThan(39980);
  });

  it("keeps the margin at a corner anchor", () => {
    expect(stampCentres(1000, 800, 100, 40, { ...tile, position: "fixed", anchor: "bottomRight" })).toEqual([{ x: 1000 - 24 - 50, y: 800 - 24 - 20 }]);
  });
});
