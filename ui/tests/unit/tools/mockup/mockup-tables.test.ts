// The mockup screen's art presets come from the document the back end builds in, and paint in the
// interface in the back end's layer order; the canvas defaults agree with their preset.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { en } from "@/i18n/dictionaries/en";
import {
  ART_PRESET_GROUPS, ART_PRESETS, BROWSER_SHELL_OPTIONS, MULTI_DEVICE_TEMPLATES, DEFAULT_CANVAS_BACKGROUND, DEFAULT_SCREEN_BACKGROUND, applyArtPreset, artPresetToCssBackground, findArtBackgroundPreset,
} from "@/tools/mockup/mockup-tables";

describe("art presets", () => {
  it("are resources/art-presets.json, twelve per group", () => {
    const file = JSON.parse(readFileSync(join(process.cwd(), "..", "resources", "art-presets.json"), "utf8"));
    expect(ART_PRESETS).toEqual(file);
    const groups = new Map<string, number>();
    for (const p of ART_PRESETS) groups.set(p.group, (groups.get(p.group) ?? 0) + 1);
    expect(Object.fromEntries(groups)).toEqual({ gradient: 12, cosmic: 12, mystic: 12, radiant: 12 });
  });

  it("are found by their exact id only", () => {
    expect(findArtBackgroundPreset("cosmic-aurora")!.angleDeg).toBe(150);
    expect(findArtBackgroundPreset("Cosmic-Aurora")).toBeNull();
    expect(findArtBackgroundPreset(null)).toBeNull();
  });

  it("paint as CSS: radial layers last to first over the linear gradient, alphas with three decimals", () => {
    expect(artPresetToCssBackground(findArtBackgroundPreset("gradient-vivid")!)).toBe(
      "radial-gradient(ellipse 62% 62% at 15% 12%, rgba(255, 122, 217, 0.450) 0%, rgba(244, 67, 165, 0.000) 100%), " +
        "linear-gradient(135deg, #F443A5 0%, #8E24AA 46%, #240B6B 100%)",
    );
    const peach = artPresetToCssBackground(findArtBackgroundPreset("radiant-peach")!);
    const centres = [...peach.matchAll(/at ([\d.]+% [\d.]+%)/g)].map((m) => m[1]);
    expect(centres).toEqual(["56% 62%", "20% 85%", "82% 18%"]);
    expect(artPresetToCssBackground(findArtBackgroundPreset("gradient-blossom")!)).toBe("linear-gradient(135deg, #FAD0E4 0%, #E28AC4 50%, #7F48C7 100%)");
  });

  it("set the two-colour fields to their ends when chosen; the defaults are their presets chosen", () => {
    const aurora = applyArtPreset({ ...DEFAULT_CANVAS_BACKGROUND, presetId: null, gradientAngleDeg: 10 }, findArtBackgroundPreset("cosmic-aurora")!);
    expect(aurora).toMatchObject({ presetId: "cosmic-aurora", gradientFrom: "#09090D", gradientTo: "#211438", gradientAngleDeg: 150 });
    expect(applyArtPreset(DEFAULT_CANVAS_BACKGROUND, findArtBackgroundPreset("gradient-vivid")!)).toEqual(DEFAULT_CANVAS_BACKGROUND);
    expect(DEFAULT_SCREEN_BACKGROUND.presetId).toBe("cosmic-aurora");
  });
});

describe("labels the screen looks up by key", () => {
  const english = en as Readonly<Record<string, string>>;
  // The screen forms these keys from a table's ids; each must be in the English dictionary with the table's text.
  it.each([
    ["mockup.shell.", BROWSER_SHELL_OPTIONS.map((o) => [o.shell, o.label] as const)],
    ["mockup.template.", MULTI_DEVICE_TEMPLATES.map((o) => [o.id, o.label] as const)],
    ["mockup.art.", ART_PRESET_GROUPS.map((o) => [o.id, o.label] as const)],
  ])("%s + id", (prefix, rows) => {
    for (const [id, label] of rows) expect([id, english[`${prefix}${id}`]]).toEqual([id, label]);
  });
});
