// The compress screen's rules: which items a run sends and where, what reports do to items, how
// settings changes treat earlier outputs, and how sizes and size changes read.
import { describe, expect, it } from "vitest";
import type { Settlement } from "@/ipc/batch";
import {
  COMPRESS_DEFAULTS, compressFormatOf, compressSettingsReset, planCompressRun, presetOf, resetCompressResults, settleCompressItem,
  type CompressItem, type CompressSettings,
} from "@/tools/compress/compress-logic";
import { itemSizeChange, sizeTotals } from "@/tools/batch/size-change";

function item(name: string, extra: Partial<CompressItem> = {}): CompressItem {
  const path = `/photos/${name}`;
  return {
    id: name, path, name, directory: "/photos", sizeBytes: 1000, width: 10, height: 10, src: "", pages: 1, bitDepth: 8, hasAlpha: false,
    format: compressFormatOf(path), status: compressFormatOf(path) ? "pending" : "error", ...extra,
  };
}

const settings = (extra: Partial<CompressSettings> = {}): CompressSettings => ({ ...COMPRESS_DEFAULTS, ...extra });
const preview = (path: string) => `asset://localhost/${encodeURIComponent(path)}?v=1`;

describe("planCompressRun", () => {
  it("sends each item to a new name next to the source on a first run", () => {
    const plan = planCompressRun([item("a.jpg"), item("b.GIF"), item("c.webp")], settings());
    expect(plan).toEqual({
      ok: true,
      ids: ["a.jpg", "b.GIF", "c.webp"],
      requests: [
        { input: "/photos/a.jpg", output: "/photos/a-compressed.jpg", format: "jpeg", quality: 80, overwrite: false },
        { input: "/photos/b.GIF", output: "/photos/b-compressed.GIF", format: "gif", quality: 80, overwrite: false },
        { input: "/photos/c.webp", output: "/photos/c-compressed.webp", format: "webp", quality: 80, overwrite: false },
      ],
    });
  });

  it("reruns a finished list onto its earlier outputs with overwrite on", () => {
    const done = [
      item("a.jpg", { status: "done", outputPath: "/photos/a-compressed-2.jpg" }),
      item("b.png", { status: "done", outputPath: "/photos/b-compressed.png" }),
    ];
    const plan = planCompressRun(done, settings({ quality: 65 }));
    expect(plan.ok && plan.requests).toEqual([
      { input: "/photos/a.jpg", output: "/photos/a-compressed-2.jpg", format: "jpeg", quality: 65, overwrite: true },
      { input: "/photos/b.png", output: "/photos/b-compressed.png", format: "png", quality: 65, overwrite: true },
    ]);
  });

  it("takes only the items not done yet when some are, and never an unsupported file", () => {
    const list = [item("a.jpg", { status: "done", outputPath: "/photos/a-compressed.jpg" }), item("b.bmp"), item("c.png", { status: "error", error: "x" })];
    const plan = planCompressRun(list, settings());
    expect(plan.ok && plan.ids).toEqual(["c.png"]);
  });

  it.each([
    ["a chosen folder that is missing", settings({ location: "custom" }), "noFolder"],
    ["an empty suffix next to the original", settings({ suffix: "" }), "suffixRequired"],
    ["a suffix that is only forbidden characters", settings({ suffix: ":*?" }), "suffixRequired"],
  ] as const)("refuses %s", (_, value, problem) => {
    expect(planCompressRun([item("a.jpg")], value)).toEqual({ ok: false, problem });
  });

  it("writes into a chosen folder with the suffix only when switched on", () => {
    const custom = settings({ location: "custom", folder: "/out", suffix: "" });
    const off = planCompressRun([item("a.jpg")], custom);
    expect(off.ok && off.requests[0]!.output).toBe("/out/a.jpg");
    const on = planCompressRun([item("a.jpg")], { ...custom, suffixOn: true, suffix: "-min" });
    expect(on.ok && on.requests[0]!.output).toBe("/out/a-min.jpg");
  });

  it("has nothing to run when only unsupported files are listed", () => {
    expect(planCompressRun([item("a.bmp"), item("b.tiff")], settings())).toEqual({ ok: false, problem: "nothing" });
  });
});

describe("settleCompressItem", () => {
  const running = item("a.jpg", { status: "running" });
  it.each<[string, Settlement, Partial<CompressItem>]>([
    ["an outcome marks it done with the written path", { kind: "done", outcome: { output: "/photos/a-compressed-2.jpg", bytesOut: 400, elapsedMs: 12 }, payload: {} },
      { status: "done", bytesOut: 400, elapsedMs: 12, outputPath: "/photos/a-compressed-2.jpg", outputSrc: preview("/photos/a-compressed-2.jpg") }],
    ["a cancellation puts it back to pending", { kind: "cancelled", payload: { cancelled: true } }, { status: "pending" }],
    ["a failure keeps the back end's text", { kind: "failed", error: "cannot read /photos/a.jpg: gone", payload: null }, { status: "error", error: "cannot read /photos/a.jpg: gone" }],
    ["a failure without text gets the screen's", { kind: "failed", error: "", payload: {} }, { status: "error", error: "Compression failed" }],
  ])("%s", (_, settlement, expected) => {
    expect(settleCompressItem(running, settlement, "Compression failed", preview)).toMatchObject(expected);
  });
});

describe("settings changes", () => {
  const done = item("a.jpg", { status: "done", bytesOut: 5, outputPath: "/photos/a-compressed.jpg", outputSrc: "x", elapsedMs: 3 });
  const unsupported = item("b.bmp", { error: "Unsupported format" });

  it.each([
    ["quality", { quality: 65 }, "keepOutputs"],
    ["location", { location: "custom" as const }, "forgetOutputs"],
    ["folder", { folder: "/out" }, "forgetOutputs"],
    ["suffix switch", { suffixOn: true }, "forgetOutputs"],
    ["suffix", { suffix: "-min" }, "forgetOutputs"],
    ["quality and suffix together", { quality: 65, suffix: "-min" }, "forgetOutputs"],
    ["nothing", {}, "none"],
  ] as const)("changing the %s", (_, change, reset) => {
    expect(compressSettingsReset(settings(), settings(change))).toBe(reset);
  });

  it("a quality change keeps the earlier output so the next run overwrites it", () => {
    const [a, b] = resetCompressResults([done, unsupported], "keepOutputs");
    expect(a).toMatchObject({ status: "pending", outputPath: "/photos/a-compressed.jpg" });
    expect(a!.bytesOut).toBeUndefined();
    expect(planCompressRun([a!], settings({ quality: 65 }))).toMatchObject({ ok: true, requests: [{ output: "/photos/a-compressed.jpg", overwrite: true, quality: 65 }] });
    // An unsupported file keeps showing why it is never sent.
    expect(b).toEqual(unsupported);
  });

  it("a naming change forgets the earlier output", () => {
    const [a] = resetCompressResults([done], "forgetOutputs");
    expect(a!.outputPath).toBeUndefined();
    expect(planCompressRun([a!], settings({ suffix: "-min" }))).toMatchObject({ ok: true, requests: [{ output: "/photos/a-min.jpg", overwrite: false }] });
  });
});

it.each([
  [90, "light"], [80, "standard"], [65, "strong"], [45, "extreme"], [66, null], [100, null],
] as const)("quality %i names the preset %s", (quality, preset) => {
  expect(presetOf(quality)).toBe(preset);
});

describe("size display", () => {
  it.each([
    [1000, 1000, "0%", "unchanged"],
    [0, 500, "0%", "unchanged"],
    [1000, 996, "\u2212<1%", null],
    [1000, 350, "\u221265%", null],
    [1000, 1004, "+<1%", "larger"],
    [1000, 1250, "+25%", "larger"],
  ] as const)("%i bytes to %i reads %s", (before, after, label, hint) => {
    expect(itemSizeChange(before, after)).toMatchObject({ label, hint });
  });

  it("totals only the done items, with a percent text for a change under one percent", () => {
    const list: CompressItem[] = [
      item("a.jpg", { status: "done", sizeBytes: 100_000, bytesOut: 99_800, elapsedMs: 300 }),
      item("b.jpg", { status: "done", sizeBytes: 100_000, bytesOut: 99_900, elapsedMs: 900 }),
      item("c.jpg", { status: "pending", sizeBytes: 5_000_000 }),
    ];
    expect(sizeTotals(list)).toMatchObject({ count: 2, bytesIn: 200_000, bytesOut: 199_700, elapsedMs: 1200, percentText: "<1", change: { kind: "smaller" } });
    expect(sizeTotals([item("c.jpg")])).toBeNull();
  });
});
