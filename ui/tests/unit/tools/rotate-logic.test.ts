// The rotate screen's rules: card turns and the identity, the output of each card in each save
// mode, the requests and refusals of a run, and what a report does to its card.
import { describe, expect, it } from "vitest";
import { batchSummaryNotice } from "@/ipc/batch";
import { en } from "@/i18n/dictionaries/en";
import { createTranslator } from "@/i18n/translate";
import {
  IDENTITY, ROTATE_DEFAULTS, cleanRotateSuffix, flip, isIdentity, planRotateRun, previewTransform, rotateOutputFor,
  rotateSummaryTexts, settleRotateItem, turn, turnedSize, type RotateItem, type RotateSettings, type Transform,
} from "@/tools/rotate/rotate-logic";

const t = createTranslator({ dictionary: en, english: en, locale: "en", platform: "macos" });

function card(name: string, format: string | null, extra: Partial<RotateItem> = {}): RotateItem {
  return {
    id: name, path: `/pics/${name}`, name, directory: "/pics", sizeBytes: 100, width: 40, height: 30, src: "", format,
    pages: 1, bitDepth: 8, hasAlpha: false, status: "pending", transform: { ...IDENTITY }, ...extra,
  };
}
const settings = (extra: Partial<RotateSettings> = {}): RotateSettings => ({ ...ROTATE_DEFAULTS, ...extra });
const T = (rotate: Transform["rotate"], flipH = false, flipV = false): Transform => ({ rotate, flipH, flipV });

describe("card turns", () => {
  it.each([
    ["four quarter turns", [90, 90, 90, 90], T(0)],
    ["left from nothing", [-90], T(270)],
    ["+90, flip H, -90 is a top-bottom mirror", [90, "h", -90], T(0, false, true)],
    ["half turn keeps the mirrors", ["h", 180], T(180, true, false)],
    ["a quarter turn swaps the mirrors", ["h", 90], T(90, false, true)],
  ] as const)("%s", (_name, steps, want) => {
    let transform: Transform = { ...IDENTITY };
    for (const step of steps as readonly (number | "h" | "v")[])
      transform = typeof step === "string" ? flip(transform, step) : turn(transform, step as -90 | 90 | 180);
    expect(transform).toEqual(want);
  });

  it.each([
    [T(0), true],
    [T(180, true, true), true],
    [T(0, true, true), false],
    [T(90), false],
    [T(0, true), false],
    [T(180), false],
    [T(180, true), false],
  ])("identity of %j is %s", (transform, want) => {
    expect(isIdentity(transform)).toBe(want);
  });

  it("shows quarter-turned cards with swapped sides and mirrors after the turn", () => {
    expect(turnedSize(card("a.jpg", "jpeg", { transform: T(270) }))).toEqual({ width: 30, height: 40 });
    expect(turnedSize(card("a.jpg", "jpeg", { transform: T(180) }))).toEqual({ width: 40, height: 30 });
    expect(previewTransform(T(90, true), 4 / 3)).toBe("scale(-1, 1) rotate(90deg) scale(0.7500)");
    expect(previewTransform(T(180), 4 / 3)).toBe("rotate(180deg)");
  });
});

describe("rotateOutputFor", () => {
  const turned = { transform: T(90) };
  it.each([
    ["overwrite a JPEG in place", card("a.JPG", "jpeg", turned), settings({ target: "overwrite" }), { output: "/pics/a.JPG", format: "jpeg", overwrite: true }],
    ["overwrite a HEIC: a new JPEG beside it", card("b.heic", "heic", turned), settings({ target: "overwrite" }), { output: "/pics/b.jpg", format: "jpeg", overwrite: false }],
    ["overwrite a TIFF: a new PNG beside it", card("c.tif", "tiff", turned), settings({ target: "overwrite" }), { output: "/pics/c.png", format: "png", overwrite: false }],
    ["new next to the source keeps its own extension", card("d.JPEG", "jpeg", turned), settings(), { output: "/pics/d-rotated.jpeg", format: "jpeg", overwrite: false }],
    ["new WebP", card("e.webp", "webp", turned), settings({ suffix: "_r" }), { output: "/pics/e_r.webp", format: "webp", overwrite: false }],
    ["chosen folder without suffix", card("f.png", "png", turned), settings({ location: "custom", folder: "/out" }), { output: "/out/f.png", format: "png", overwrite: false }],
    ["chosen folder that is the source folder falls back to -rotated", card("g.png", "png", turned), settings({ location: "custom", folder: "/PICS/" }), { output: "/PICS/g-rotated.png", format: "png", overwrite: false }],
    ["a rerun writes over its own earlier output", card("h.png", "png", { ...turned, outputPath: "/out/h.png" }), settings(), { output: "/out/h.png", format: "png", overwrite: true }],
  ] as const)("%s", (_name, item, chosen, want) => {
    expect(rotateOutputFor(item, chosen)).toEqual(want);
  });

  it("cleans a typed suffix", () => {
    expect(cleanRotateSuffix('  -a/b\\c:d*e?f"g<h>i|j ')).toBe("-abcdefghij ");
  });
});

describe("planRotateRun", () => {
  it("sends adjusted cards with a background only for JPEG, and skips the unchanged", () => {
    const plan = planRotateRun(
      [card("a.jpg", "jpeg", { transform: T(90) }), card("b.png", "png", { transform: T(0, false, true) }), card("c.png", "png")],
      settings({ quality: 80 }),
    );
    expect(plan).toEqual({
      ok: true,
      ids: ["a.jpg", "b.png"],
      skippedIds: ["c.png"],
      requests: [
        { input: "/pics/a.jpg", output: "/pics/a-rotated.jpg", rotate: 90, flipH: false, flipV: false, format: "jpeg", quality: 80, background: "#FFFFFF", overwrite: false },
        { input: "/pics/b.png", output: "/pics/b-rotated.png", rotate: 0, flipH: false, flipV: true, format: "png", quality: 80, overwrite: false },
      ],
    });
  });

  it.each([
    ["suffix cleared next to the originals", [card("a.png", "png", { transform: T(90) })], settings({ suffix: "" }), "suffixRequired"],
    ["no folder chosen", [card("a.png", "png", { transform: T(90) })], settings({ location: "custom" }), "noFolder"],
    ["nothing adjusted", [card("a.png", "png", { transform: T(180, true, true) })], settings(), "nothingAdjusted"],
    ["no readable card", [card("a.bmp", null)], settings(), "nothing"],
  ] as const)("refuses: %s", (_name, items, chosen, problem) => {
    expect(planRotateRun(items, chosen)).toEqual({ ok: false, problem });
  });

  it("words the closing notice by what the run did", () => {
    const summary = { done: 2, failed: 0, cancelled: 0 };
    expect(batchSummaryNotice(summary, rotateSummaryTexts(t, { skipped: 1, overwrite: false })).message).toBe("Processed 2 images (1 unchanged skipped)");
    expect(batchSummaryNotice(summary, rotateSummaryTexts(t, { skipped: 0, overwrite: true })).message).toBe("Overwrote 2 images");
    expect(batchSummaryNotice(summary, rotateSummaryTexts(t, { skipped: 0, overwrite: false })).message).toBe("Saved 2 images");
  });
});

describe("settleRotateItem", () => {
  it("an overwritten card becomes its new self, reloaded and untransformed", () => {
    const before = card("a.jpg", "jpeg", { transform: T(90) });
    const settled = settleRotateItem(
      before,
      { kind: "done", outcome: { output: "/pics/a.jpg", overwritten: true, format: "jpeg", bytesOut: 77, width: 30, height: 40, elapsedMs: 5 }, payload: {} },
      "Processing failed",
      (path) => `asset:${path}?v=1`,
    );
    expect(settled).toMatchObject({ status: "done", src: "asset:/pics/a.jpg?v=1", width: 30, height: 40, sizeBytes: 77, transform: IDENTITY, overwritten: true });
  });

  it("a new file keeps the card's source; cancelled and failed cards say so", () => {
    const before = card("a.jpg", "jpeg", { transform: T(90) });
    const saved = settleRotateItem(before, { kind: "done", outcome: { output: "/pics/a-rotated.jpg", overwritten: false, width: 30, height: 40 }, payload: {} }, "x", (p) => p);
    expect(saved).toMatchObject({ status: "done", src: "", transform: T(90), outputPath: "/pics/a-rotated.jpg" });
    expect(settleRotateItem(before, { kind: "cancelled", payload: {} }, "x", (p) => p).status).toBe("pending");
    expect(settleRotateItem(before, { kind: "failed", error: "", payload: null }, "Processing failed", (p) => p).error).toBe("Processing failed");
  });
});
