// The face-mosaic screen's rules: which regions a threshold shows, edits and their undo history,
// the requests of an export, output names and formats, and stale detection runs.
import { describe, expect, it } from "vitest";
import { batchSummaryNotice } from "@/ipc/batch";
import { en } from "@/i18n/dictionaries/en";
import {
  DetectSequence, FACE_MOSAIC_DEFAULTS, NO_EDITS, UNDO_LIMIT,
  addManualRegion, applyDetection, cancelDetection, commitEdits, deleteRegion, exportSummaryTexts, exportedUnmasked, faceOutputPath, keepLargestFace,
  moveRegion, newManualRegion, planExport, redoEdits, requestRegions, resizeBox, setAllFaces, toggleRegion, undoEdits,
  visibleRegions, withStyle,
  type FaceDetection, type FaceItem, type FaceMosaicSettings, type ImageEdits,
} from "@/tools/face-mosaic/face-mosaic-logic";
import { fillPlaceholders, type Translate } from "@/i18n/translate";

const detection: FaceDetection = {
  path: "/photos/group.jpg",
  width: 1000,
  height: 800,
  faces: [
    { id: "f0", x: 100, y: 100, width: 200, height: 240, confidence: 0.95, rollDeg: 4 },
    { id: "f1", x: 500, y: 120, width: 120, height: 150, confidence: 0.7, rollDeg: -3 },
    { id: "f2", x: 800, y: 500, width: 40, height: 50, confidence: 0.45, rollDeg: 0 },
  ],
};

function item(name: string, extra: Partial<FaceItem> = {}): FaceItem {
  const path = `/photos/${name}`;
  const ext = name.split(".").pop()!.toLowerCase();
  const format = ({ jpg: "jpeg", jpeg: "jpeg", png: "png", webp: "webp", heic: "heic", tif: "tiff", tiff: "tiff" } as Record<string, string>)[ext] ?? null;
  return {
    id: path, path, name, directory: "/photos", sizeBytes: 1000, width: 1000, height: 800, src: "", pages: 1, bitDepth: 8, hasAlpha: false,
    format, status: "pending", detectStatus: "pending", detection: null, detectError: null, edits: NO_EDITS, undo: [], redo: [], ...extra,
  };
}

const english: Translate = (key, values = {}) => fillPlaceholders(en[key], values);
const settings = (extra: Partial<FaceMosaicSettings> = {}): FaceMosaicSettings => ({ ...FACE_MOSAIC_DEFAULTS, ...extra });
const ids = (edits: ImageEdits, threshold: number) => visibleRegions(detection, edits, threshold).map((r) => `${r.id}:${r.enabled ? "on" : "off"}`);

describe("visibleRegions", () => {
  it.each([
    [0.4, ["f0:on", "f1:on", "f2:on"]],
    [0.6, ["f0:on", "f1:on"]],
    [0.7, ["f0:on", "f1:on"]],
    [0.9, ["f0:on"]],
  ])("at threshold %s shows the faces at or above it", (threshold, expected) => {
    expect(ids(NO_EDITS, threshold)).toEqual(expected);
  });

  it("keeps an overridden face whatever its confidence, and lists drawn boxes last", () => {
    const manual = newManualRegion({ x: 1, y: 2, width: 30, height: 40 }, 1700000000000, () => 0.5);
    const edits: ImageEdits = { overrides: { f2: { enabled: false } }, manual: [manual] };
    const regions = visibleRegions(detection, edits, 0.9);
    expect(regions.map((r) => [r.id, r.source, r.enabled, r.modified])).toEqual([
      ["f0", "auto", true, false],
      ["f2", "auto", false, true],
      [manual.id, "manual", true, false],
    ]);
    expect(manual.id).toBe("manual-1700000000000-iiii");
    expect(manual).toMatchObject({ confidence: 1, rollDeg: 0, enabled: true });
  });

  it("shows an override's box and marks the face modified", () => {
    const region = visibleRegions(detection, NO_EDITS, 0.6)[1]!;
    const moved = moveRegion(NO_EDITS, detection, region, { x: 510, y: 130, width: 120, height: 150 });
    const [, shown] = visibleRegions(detection, moved, 0.6);
    expect(shown).toMatchObject({ id: "f1", x: 510, y: 130, width: 120, height: 150, modified: true, enabled: true, rollDeg: -3 });
  });
});

describe("edits", () => {
  const regions = visibleRegions(detection, NO_EDITS, 0.6);

  it("toggling a face twice drops its override, so it follows the threshold again", () => {
    const off = toggleRegion(NO_EDITS, detection, regions[0]!);
    expect(off.overrides).toEqual({ f0: { enabled: false } });
    const back = toggleRegion(off, detection, visibleRegions(detection, off, 0.6)[0]!);
    expect(back.overrides).toEqual({});
  });

  it("delete removes a drawn box and only switches a detected face off", () => {
    const manual = newManualRegion({ x: 0, y: 0, width: 20, height: 20 });
    const withBox = addManualRegion(NO_EDITS, manual);
    const shown = visibleRegions(detection, withBox, 0.6);
    expect(deleteRegion(withBox, detection, shown[2]!).manual).toEqual([]);
    expect(deleteRegion(withBox, detection, shown[0]!).overrides).toEqual({ f0: { enabled: false } });
  });

  it("mask all, clear all and keep largest act only on faces at or above the threshold", () => {
    const cleared = setAllFaces(NO_EDITS, detection, 0.6, false);
    expect(Object.keys(cleared.overrides).sort()).toEqual(["f0", "f1"]);
    expect(setAllFaces(cleared, detection, 0.6, true).overrides).toEqual({});
    expect(keepLargestFace(NO_EDITS, detection, 0.6).overrides).toEqual({ f1: { enabled: false } });
    // One face above the threshold: nothing to choose between.
    expect(keepLargestFace(NO_EDITS, detection, 0.9)).toBe(NO_EDITS);
  });

  it("keeps the last thirty undo steps of thirty-one edits, and redo replays them", () => {
    let current = item("a.jpg");
    const states: ImageEdits[] = [current.edits];
    for (let i = 0; i < UNDO_LIMIT + 1; i += 1) {
      current = commitEdits(current, addManualRegion(current.edits, newManualRegion({ x: i, y: 0, width: 20, height: 20 }, i)));
      states.push(current.edits);
    }
    expect(current.undo).toHaveLength(UNDO_LIMIT);
    let undone = current;
    for (let i = 0; i < UNDO_LIMIT + 5; i += 1) undone = undoEdits(undone);
    // The first edit's "before" fell off the stack: undo stops one edit short of the start.
    expect(undone.edits).toBe(states[1]);
    expect(undone.redo).toHaveLength(UNDO_LIMIT);
    let redone = undone;
    for (let i = 0; i < UNDO_LIMIT; i += 1) redone = redoEdits(redone);
    expect(redone.edits).toBe(current.edits);
  });

  it("an edit clears redo and turns an exported image back to waiting", () => {
    const exported = item("a.jpg", { status: "done", outputPath: "/photos/a-mosaic.jpg" });
    const edited = commitEdits(exported, setAllFaces(NO_EDITS, detection, 0.6, false));
    expect(edited.status).toBe("pending");
    const afterUndo = undoEdits(edited);
    expect(afterUndo.redo).toHaveLength(1);
    expect(commitEdits(afterUndo, keepLargestFace(NO_EDITS, detection, 0.6)).redo).toEqual([]);
  });

  it.each([
    ["se", 500, 500, { x: 100, y: 100, width: 800, height: 700 }],
    ["nw", -500, -500, { x: 0, y: 0, width: 400, height: 300 }],
    ["w", 1000, 0, { x: 386, y: 100, width: 14, height: 200 }],
    ["n", 0, 1000, { x: 100, y: 286, width: 300, height: 14 }],
  ] as const)("resizing by the %s handle stays inside the image and at least 14 px a side", (handle, dx, dy, expected) => {
    expect(resizeBox({ x: 100, y: 100, width: 300, height: 200 }, handle, dx, dy, 1000, 800)).toEqual(expected);
  });
});

describe("requestRegions", () => {
  it("is null before detection without edits, so the back end detects by itself", () => {
    expect(requestRegions(item("a.jpg"), 0.6)).toBeNull();
  });

  it("sends a hand-drawn box even before detection", () => {
    const edits = addManualRegion(NO_EDITS, newManualRegion({ x: 1, y: 2, width: 30, height: 40 }));
    expect(requestRegions(item("a.jpg", { edits }), 0.6)).toEqual([
      { x: 1, y: 2, width: 30, height: 40, rollDeg: 0, stickerId: null, customStickerPath: null },
    ]);
  });

  it("sends the enabled faces above the threshold, and [] when every face is off", () => {
    expect(requestRegions(item("a.jpg", { detection }), 0.6)).toEqual([
      { x: 100, y: 100, width: 200, height: 240, rollDeg: 4, stickerId: null, customStickerPath: null },
      { x: 500, y: 120, width: 120, height: 150, rollDeg: -3, stickerId: null, customStickerPath: null },
    ]);
    expect(requestRegions(item("a.jpg", { detection, edits: setAllFaces(NO_EDITS, detection, 0.6, false) }), 0.6)).toEqual([]);
    expect(requestRegions(item("a.jpg", { detection: { ...detection, faces: [] } }), 0.6)).toEqual([]);
  });
});

describe("planExport", () => {
  it.each([
    ["a.jpg", {}, "/photos/a-mosaic.jpg", "jpeg"],
    ["b.JPEG", {}, "/photos/b-mosaic.jpg", "jpeg"],
    ["c.heic", {}, "/photos/c-mosaic.jpg", "jpeg"],
    ["d.webp", {}, "/photos/d-mosaic.webp", "webp"],
    ["e.tiff", {}, "/photos/e-mosaic.png", "png"],
    ["f.png", { format: "webp" }, "/photos/f-mosaic.webp", "webp"],
    ["g.jpg", { suffix: " -blurred " }, "/photos/g-blurred.jpg", "jpeg"],
    ["h.jpg", { suffix: "a/b:c*?" }, "/photos/habc.jpg", "jpeg"],
    ["i.jpg", { location: "custom", folder: "/out" }, "/out/i.jpg", "jpeg"],
    ["j.jpg", { location: "custom", folder: "/out", suffixOn: true }, "/out/j-mosaic.jpg", "jpeg"],
    // A chosen folder that is the source's own, no suffix: the source is never the target.
    ["k.jpg", { location: "custom", folder: "/photos" }, "/photos/k-mosaic.jpg", "jpeg"],
  ] as const)("%s with %j is written to %s as %s", (name, extra, output, format) => {
    const plan = planExport([item(name)], settings(extra as Partial<FaceMosaicSettings>));
    expect(plan.ok && plan.requests[0]).toMatchObject({ output, format, overwrite: false });
  });

  it("sends the twelve style settings, quality and background in list order", () => {
    const plan = planExport(
      [item("a.jpg", { detection }), item("b.png")],
      settings({ style: "blur", intensity: 0.3, quality: 80, background: "#abc" }),
    );
    expect(plan.ok).toBe(true);
    if (!plan.ok) return;
    expect(plan.ids).toEqual(["/photos/a.jpg", "/photos/b.png"]);
    const [first, second] = plan.requests;
    expect(Object.keys(first!.globalStyle)).toEqual([
      "style", "shape", "intensity", "adaptiveScale", "paddingRatio", "featherRatio", "color", "stickerId",
      "customStickerPath", "followFaceRoll", "minConfidence", "highRecall",
    ]);
    expect(first).toMatchObject({ input: "/photos/a.jpg", quality: 80, background: "#AABBCC", globalStyle: { style: "blur", intensity: 0.3 } });
    expect(first!.regions).toHaveLength(2);
    expect(second!.regions).toBeNull();
  });

  it.each([
    [{ suffix: "" }, "suffixRequired"],
    [{ suffix: "///" }, "suffixRequired"],
    [{ location: "custom" as const, folder: null }, "noFolder"],
  ])("refuses %j (%s)", (extra, problem) => {
    expect(planExport([item("a.jpg")], settings(extra))).toEqual({ ok: false, problem });
  });
});

describe("detection replies", () => {
  it("takes a detection or an error, and a cancel keeps what was there", () => {
    const waiting = item("a.jpg", { detectStatus: "detecting" });
    expect(applyDetection(waiting, detection, null, "Detection failed")).toMatchObject({ detectStatus: "done", detection });
    expect(applyDetection(waiting, null, "", "Detection failed")).toMatchObject({ detectStatus: "error", detectError: "Detection failed" });
    expect(applyDetection(waiting, null, "cannot read", "Detection failed").detectError).toBe("cannot read");
    expect(cancelDetection(waiting).detectStatus).toBe("pending");
    expect(cancelDetection({ ...waiting, detection }).detectStatus).toBe("done");
  });

  it("drops every run but the latest, and every run after the list is cleared", () => {
    const sequence = new DetectSequence();
    const first = sequence.next();
    const second = sequence.next();
    expect([sequence.isLatest(first), sequence.isLatest(second)]).toEqual([false, true]);
    sequence.invalidate();
    expect(sequence.isLatest(second)).toBe(false);
  });
});

describe("settings", () => {
  it.each([
    ["mosaic", 0, "blur", 0.18],
    ["mosaic", 0.1, "blur", 0.1],
    ["blur", 0.18, "solid", 0],
    ["solid", 0.1, "sticker", 0.1],
  ] as const)("from %s (feather %s) to %s gives feather %s", (from, feather, to, expected) => {
    expect(withStyle(settings({ style: from, featherRatio: feather }), to).featherRatio).toBe(expected);
  });

  it.each([
    [{ done: 2, failed: 0, cancelled: 1 }, 3, 0, "info", "Cancelled after 2/3 images"],
    [{ done: 0, failed: 0, cancelled: 3 }, 3, 0, "info", "Cancelled after 0/3 images"],
    [{ done: 3, failed: 0, cancelled: 0 }, 3, 0, "success", "Exported 3 masked images"],
    [{ done: 1, failed: 2, cancelled: 0 }, 3, 0, "error", "Exported 1 images, 2 failed"],
    // An image without a face is written unchanged: never counted as masked.
    [{ done: 2, failed: 0, cancelled: 0 }, 2, 1, "warning", "Exported 1 masked images; 1 without a face to mask copied unchanged"],
    [{ done: 50, failed: 0, cancelled: 0 }, 50, 50, "warning", "Exported 0 masked images; 50 without a face to mask copied unchanged"],
  ] as const)("export summary %j of %s with %s unmasked reads %s: %s", (summary, total, unmasked, tone, message) => {
    expect(batchSummaryNotice(summary, exportSummaryTexts(english, total, () => unmasked))).toEqual({ tone, message });
  });

  it.each([
    [{ regionCount: 0, warnings: ["noRegionsApplied"] }, true],
    [{ regionCount: 0, warnings: [] }, true],
    [{ regionCount: 2, warnings: ["alphaFlattened"] }, false],
  ])("an export of %j copied the image unchanged: %s", (result, expected) => {
    expect(exportedUnmasked(result)).toBe(expected);
  });
});

describe("output path", () => {
  it("is named from the file stem, not the whole name", () => {
    expect(faceOutputPath(item("holiday.photo.tif"), settings())).toBe("/photos/holiday.photo-mosaic.png");
  });
});
