// The white-background screen's rules: export names and requests (own folder, empty suffix,
// re-export over earlier outputs), the light pad, snapping and corner resizing, preset highlight
// and what a settings change does to exported photos.
import { describe, expect, it } from "vitest";
import {
  LIGHT_PRESETS, WHITE_BG_DEFAULTS, dragOffset, framingChanged, invalidateFor, lightFromPad, needsPreparation, padPosition,
  planWhiteBgRun, presetMatches, resizedRatio, setFraming, type WhiteBgItem, type WhiteBgSettings,
} from "@/tools/white-bg/white-bg-logic";

function photo(name: string, patch: Partial<WhiteBgItem> = {}): WhiteBgItem {
  return {
    id: name, path: `/shop/${name}`, name, directory: "/shop", sizeBytes: 1000, width: 800, height: 600, src: "", format: "jpeg",
    pages: 1, bitDepth: 8, hasAlpha: false, status: "pending", prepareStatus: "idle", ...patch,
  };
}

const settings = (patch: Partial<WhiteBgSettings> = {}): WhiteBgSettings => ({ ...WHITE_BG_DEFAULTS, ...patch });

describe("white-background export requests", () => {
  it.each([
    ["shoe.jpg", "jpeg", "", "/shop/shoe-whitebg.jpg"],
    ["shoe.jpeg", "jpeg", "", "/shop/shoe-whitebg.jpg"],
    ["shoe.jpg", "png", "", "/shop/shoe.png"],
    ["shoe.jpg", "webp", "-studio", "/shop/shoe-studio.webp"],
    ["shoe.jpg", "jpeg", " :shot", "/shop/shoeshot.jpg"],
  ] as const)("%s as %s with suffix %j writes %s", (name, format, suffix, output) => {
    const plan = planWhiteBgRun([photo(name)], settings({ format, suffix }), "model-x");
    expect(plan.ok && plan.requests[0]!.output).toBe(output);
    expect(plan.ok && plan.requests[0]!.overwrite).toBe(false);
  });

  it("sends the photo's framing, the settings and the model, and writes over earlier outputs", () => {
    const done = photo("a.jpg", { status: "done", outputPath: "/out/a-whitebg.jpg", contentRatio: 0.5, offsetX: 0.1 });
    const pending = photo("b.jpg");
    const plan = planWhiteBgRun([done, pending], settings({ shadowMode: "flatLay", location: "custom", folder: "/out" }), "model-x");
    expect(plan.ok).toBe(true);
    if (!plan.ok) return;
    expect(plan.ids).toEqual(["b.jpg"]);
    expect(plan.requests[0]).toMatchObject({ input: "/shop/b.jpg", output: "/out/b-whitebg.jpg", contentRatio: 0.76, offsetX: 0, shadowMode: "flatLay", cutoutModelId: "model-x" });
    const again = planWhiteBgRun([{ ...done }, { ...pending, status: "done", outputPath: "/out/b-whitebg.jpg" }], settings(), "m");
    expect(again.ok && again.requests.map((r) => [r.output, r.overwrite, r.contentRatio, r.offsetX])).toEqual([
      ["/out/a-whitebg.jpg", true, 0.5, 0.1],
      ["/out/b-whitebg.jpg", true, 0.76, 0],
    ]);
    expect(planWhiteBgRun([pending], settings({ location: "custom", folder: null }), "m")).toEqual({ ok: false, problem: "noFolder" });
    expect(planWhiteBgRun([photo("x.jpg", { format: null })], settings(), "m")).toEqual({ ok: false, problem: "nothing" });
  });

  it("sends exported photos back to pending, keeping their outputs unless the format or place changed", () => {
    const done = photo("a.jpg", { status: "done", outputPath: "/shop/a-whitebg.jpg", bytesOut: 5 });
    expect(invalidateFor([done], "shadowIntensity")[0]).toMatchObject({ status: "pending", outputPath: "/shop/a-whitebg.jpg" });
    expect(invalidateFor([done], "format")[0]!.outputPath ?? null).toBeNull();
    expect(invalidateFor([done], "suffix")[0]!.outputPath ?? null).toBeNull();
    expect(setFraming(done, { offsetX: 0.2 }).status).toBe("pending");
  });

  it("prepares a photo once per autoCutout value", () => {
    expect(needsPreparation(photo("a.jpg"), true)).toBe(true);
    expect(needsPreparation(photo("a.jpg", { prepareStatus: "ready", previewSrc: "p", preparedAutoCutout: true }), true)).toBe(false);
    expect(needsPreparation(photo("a.jpg", { prepareStatus: "ready", previewSrc: "p", preparedAutoCutout: true }), false)).toBe(true);
    expect(needsPreparation(photo("a.jpg", { prepareStatus: "error" }), true)).toBe(false);
    expect(needsPreparation(photo("a.jpg", { prepareStatus: "preparing" }), true)).toBe(false);
  });
});

describe("white-background light and framing", () => {
  it.each([
    [0, 40, 315, 0, 15],
    [40, 0, 315, 90, 15],
    [0, -20, 315, 180, 50],
    [-10, -10, 0, 225, 60],
    [2, 2, 123, 123, 80],
    [0, 0, 123, 123, 85],
  ])("pad drag (%s, %s) from azimuth %s gives azimuth %s and elevation %s", (dx, dy, current, azimuth, elevation) => {
    expect(lightFromPad(dx, dy, current)).toEqual({ lightAzimuth: azimuth, lightElevation: elevation });
  });

  it("places the pad's knob where a drag would set that light", () => {
    const { x, y } = padPosition(90, 50);
    expect(lightFromPad(x, y, 0)).toEqual({ lightAzimuth: 90, lightElevation: 50 });
  });

  it("snaps offsets near the centre line and limits them", () => {
    expect(dragOffset(0.1, -44, 500)).toEqual({ value: 0, snapped: true });
    expect(dragOffset(0, 8, 500)).toEqual({ value: 0, snapped: true });
    expect(dragOffset(0, 9, 500).value).toBeCloseTo(0.018, 6);
    expect(dragOffset(0.4, 200, 500)).toEqual({ value: 0.45, snapped: false });
  });

  it("resizes by the distance from the centre, rounded and clamped", () => {
    expect(resizedRatio(0.76, 100, 50)).toBe(0.38);
    expect(resizedRatio(0.76, 100, 500)).toBe(0.95);
    expect(resizedRatio(0.5, 4, 20)).toBe(0.83);
    expect(resizedRatio(0.5, 100, 1)).toBe(0.2);
    expect(framingChanged(photo("a", { offsetX: 0.001 }), 0.76)).toBe(false);
    expect(framingChanged(photo("a", { contentRatio: 0.77 }), 0.76)).toBe(true);
  });

  it("highlights a preset within 2 degrees around the circle and 0.03 softness", () => {
    const [overhead, topLeft] = LIGHT_PRESETS;
    expect(presetMatches(overhead!, { lightAzimuth: 359, lightElevation: 80, shadowSoftness: 0.44 })).toBe(true);
    expect(presetMatches(overhead!, { lightAzimuth: 3, lightElevation: 82, shadowSoftness: 0.42 })).toBe(false);
    expect(presetMatches(topLeft!, { lightAzimuth: 315, lightElevation: 56, shadowSoftness: 0.5 })).toBe(false);
    expect(presetMatches(topLeft!, { lightAzimuth: 317, lightElevation: 54, shadowSoftness: 0.48 })).toBe(true);
  });
});
