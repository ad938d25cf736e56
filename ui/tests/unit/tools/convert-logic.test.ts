// The convert screen's rules: skipping images already in the target format, naming, the background
// text, the requests a run sends, what a result does to its item, warnings and the closing notice.
import { describe, expect, it } from "vitest";
import { batchSummaryNotice } from "@/ipc/batch";
import type { ProbedImage } from "@/ipc/commands/files";
import { en } from "@/i18n/dictionaries/en";
import { createTranslator } from "@/i18n/translate";
import {
  CONVERT_DEFAULTS, conversionWarningMessages, convertItemFromProbe, convertSettingsReset, convertSummaryTexts,
  planConvertRun, settleConvertItem, WARNING_SEPARATOR, type ConvertItem, type ConvertSettings,
} from "@/tools/convert/convert-logic";

const t = createTranslator({ dictionary: en, english: en, locale: "en", platform: "macos" });

function item(name: string, extra: Partial<ConvertItem> = {}): ConvertItem {
  return { ...convertItemFromProbe(probe({ path: `/pics/${name}`, sizeBytes: 2000, width: 4, height: 3 }), "Unsupported format"), id: name, ...extra };
}
function probe(extra: Partial<ProbedImage> & { path: string }): ProbedImage {
  return { name: "", sizeBytes: 0, width: 0, height: 0, format: null, pages: 0, bitDepth: 0, hasAlpha: false, error: null, ...extra };
}
const settings = (extra: Partial<ConvertSettings> = {}): ConvertSettings => ({ ...CONVERT_DEFAULTS, ...extra });

describe("planConvertRun", () => {
  it("skips a PNG bound for PNG and sends nothing when nothing else is left", () => {
    expect(planConvertRun([item("a.png")], settings({ format: "png" }))).toEqual({ ok: false, problem: "allSkipped", skippedIds: ["a.png"] });
  });

  it("with skipping off, a PNG converted to PNG beside itself is named with -converted", () => {
    const plan = planConvertRun([item("a.png")], settings({ format: "png", skipSameFormat: false }));
    expect(plan).toEqual({
      ok: true, ids: ["a.png"], skippedIds: [],
      requests: [{ input: "/pics/a.png", output: "/pics/a-converted.png", format: "png", quality: 90, overwrite: false }],
    });
  });

  it("sends the background only for JPEG", () => {
    const background = "#00FF00";
    const jpeg = planConvertRun([item("a.png")], settings({ background }));
    expect(jpeg.ok && jpeg.requests[0]).toEqual({ input: "/pics/a.png", output: "/pics/a.jpg", format: "jpeg", quality: 90, background: "#00FF00", overwrite: false });
    const webp = planConvertRun([item("a.png")], settings({ format: "webp", background }));
    expect(webp.ok && "background" in webp.requests[0]!).toBe(false);
  });

  it("skips the same-format items and sends the rest, counting the skipped", () => {
    const plan = planConvertRun([item("a.jpg"), item("b.heic"), item("c.JPEG")], settings());
    expect(plan).toMatchObject({ ok: true, ids: ["b.heic"], skippedIds: ["a.jpg", "c.JPEG"] });
  });

  it("takes the items neither done nor skipped, else every item again onto its earlier output", () => {
    const list = [item("a.png", { status: "done", outputPath: "/pics/a.jpg" }), item("b.jpg", { status: "skipped" }), item("c.tif")];
    expect(planConvertRun(list, settings())).toMatchObject({ ok: true, ids: ["c.tif"], skippedIds: [] });
    const again = planConvertRun(list.slice(0, 2), settings({ quality: 70 }));
    expect(again).toMatchObject({ ok: true, ids: ["a.png"], skippedIds: ["b.jpg"], requests: [{ output: "/pics/a.jpg", overwrite: true, quality: 70 }] });
  });

  it("refuses a chosen folder that is missing, and never sends an unsupported file", () => {
    expect(planConvertRun([item("a.png")], settings({ location: "custom" }))).toEqual({ ok: false, problem: "noFolder" });
    expect(planConvertRun([item("a.gif")], settings())).toEqual({ ok: false, problem: "nothing" });
  });

  it("a chosen folder equal to the source's, compared without case, counts as the source's own", () => {
    const win = convertItemFromProbe(probe({ path: "C:\\Pics\\a.jpg" }), "Unsupported format");
    const same = planConvertRun([win], settings({ location: "custom", folder: "c:\\pics\\", skipSameFormat: false }));
    expect(same.ok && same.requests[0]!.output).toBe("c:\\pics\\a-converted.jpg");
    const other = planConvertRun([win], settings({ location: "custom", folder: "D:\\out", skipSameFormat: false }));
    expect(other.ok && other.requests[0]!.output).toBe("D:\\out\\a.jpg");
  });
});

describe("convertItemFromProbe", () => {
  it.each([
    ["the probed format wins over the extension", { path: "/p/x.png", format: "jpeg" }, { format: "jpeg", status: "pending", pages: 1, bitDepth: 8 }],
    ["the extension stands in for a missing format", { path: "/p/x.HEIF", format: null, error: "probe failed" }, { format: "heic", status: "pending" }],
    ["no format: listed with the probe's error", { path: "/p/x.gif", format: null, error: "not a convertible image" }, { format: null, status: "error", error: "not a convertible image" }],
    ["no format and no error: Unsupported format", { path: "/p/x.bmp" }, { format: null, status: "error", error: "Unsupported format" }],
    ["probed facts are kept", { path: "/p/x.tiff", format: "tiff", pages: 3, bitDepth: 16, hasAlpha: true, name: "x.tiff", sizeBytes: 9 }, { pages: 3, bitDepth: 16, hasAlpha: true, sizeBytes: 9, directory: "/p" }],
  ] as const)("%s", (_, given, expected) => {
    expect(convertItemFromProbe(probe(given), "Unsupported format")).toMatchObject(expected);
  });
});

describe("settleConvertItem", () => {
  it("takes the result's facts, output format and warnings", () => {
    const done = settleConvertItem(
      item("a.tif", { status: "running" }),
      { kind: "done", payload: {}, outcome: { output: "/pics/a-2.jpg", width: 40, height: 30, sourceFormat: "tiff", format: "jpeg", bytesOut: 700, elapsedMs: 15, warnings: [{ code: "multiPage", detail: "4" }] } },
      "Conversion failed",
      (p) => `${p}?v=1`,
    );
    expect(done).toMatchObject({ status: "done", width: 40, height: 30, format: "tiff", outputFormat: "jpeg", bytesOut: 700, outputPath: "/pics/a-2.jpg", outputSrc: "/pics/a-2.jpg?v=1", elapsedMs: 15, warnings: [{ code: "multiPage", detail: "4" }] });
    expect(settleConvertItem(item("a.tif"), { kind: "failed", error: "", payload: null }, "Conversion failed", String)).toMatchObject({ status: "error", error: "Conversion failed" });
    expect(settleConvertItem(item("a.tif", { status: "running" }), { kind: "cancelled", payload: {} }, "Conversion failed", String).status).toBe("pending");
  });
});

describe("settings changes", () => {
  it.each([
    ["quality", { quality: 80 }, "keepOutputs"],
    ["background", { background: "#000000" }, "keepOutputs"],
    ["target format", { format: "webp" as const }, "forgetOutputs"],
    ["skipping", { skipSameFormat: false }, "forgetOutputs"],
    ["suffix", { suffix: "-x" }, "forgetOutputs"],
    ["folder", { folder: "/o" }, "forgetOutputs"],
  ] as const)("changing the %s", (_, change, reset) => {
    expect(convertSettingsReset(settings(), settings(change))).toBe(reset);
  });
});

describe("warning texts", () => {
  const text = (warnings: { code: string; detail?: string | null }[]) =>
    conversionWarningMessages(warnings).map((m) => t(m.key, m.values)).join(WARNING_SEPARATOR);

  it.each([
    [[{ code: "alphaFlattened" }], "Transparent areas were flattened onto white"],
    [[{ code: "alphaFlattened", detail: "#ffffff" }], "Transparent areas were flattened onto white"],
    [[{ code: "alphaFlattened", detail: "#00ff00" }], "Transparent areas were flattened onto #00FF00"],
    [[{ code: "multiPage" }], "Only page 1 was converted (2 pages total)"],
    [[{ code: "multiPage", detail: "5" }, { code: "bitDepth" }], "Only page 1 was converted (5 pages total) · Source is 16-bit; output is 8-bit"],
    [[{ code: "bitDepth", detail: "12" }, { code: "canvasPadded" }], "Source is 12-bit; output is 8-bit"],
  ])("%j", (warnings, expected) => {
    expect(text(warnings)).toBe(expected);
  });
});

it.each([
  [{ done: 3, failed: 0, cancelled: 0 }, 0, "Converted 3 images"],
  [{ done: 3, failed: 0, cancelled: 0 }, 2, "Converted 3 images (2 skipped)"],
  [{ done: 1, failed: 2, cancelled: 0 }, 2, "2 files failed"],
  [{ done: 1, failed: 0, cancelled: 2 }, 0, "Cancelled after processing 1 images"],
  [{ done: 0, failed: 0, cancelled: 2 }, 0, "Batch cancelled"],
])("closing notice of %j with %i skipped", (summary, skipped, expected) => {
  expect(batchSummaryNotice(summary, convertSummaryTexts(t, skipped)).message).toBe(expected);
});
