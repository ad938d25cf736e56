// The stitch layout maths: the two worked layouts, the templates by count, the automatic long edge,
// divider limits, cover framing and the warnings that stop export and copy.
import { describe, expect, it } from "vitest";
import {
  autoLongEdge, copyBlocked, coverCrop, dragDivider, evenWeights, exportBlocked, freeLayout, layTemplate, layoutWarnings, minimumWeight,
  ratioLayout, splitSpans, templatesFor, zoomBy, panBy, type FreeSettings, type LayoutImage, type RatioSettings,
} from "@/tools/stitch/stitch-layout";
import { cleanFileName, columnsAfterAdding, computeLayout, exportRequest, outputPath, STITCH_DEFAULTS, storedMode, type StitchItem } from "@/tools/stitch/stitch-logic";

const image = (width: number, height: number, extra: Partial<LayoutImage> = {}): LayoutImage => ({
  width, height, rotate: 0, panX: 0, panY: 0, zoom: 1, flipH: false, flipV: false, fit: null, ...extra,
});

const free = (extra: Partial<FreeSettings> = {}): FreeSettings => ({
  direction: "vertical", sizeBasis: "matchMin", customSize: 1200, columns: 2, cellFit: "contain", cellAspect: "1:1", lastRow: "left",
  padding: 0, gap: 0, radius: 0, ...extra,
});

const ratio = (extra: Partial<RatioSettings> = {}): RatioSettings => ({
  preset: "1:1", customW: 4, customH: 5, resolution: "auto", customLongEdge: 2048, templateId: null, weights: {}, padding: 0, gap: 0, radius: 0,
  ...extra,
});

describe("free layouts", () => {
  it("stacks a vertical strip at the smallest width with padding and gap", () => {
    const layout = freeLayout([image(1000, 500), image(500, 500)], free({ padding: 10, gap: 4 }));
    expect(layout.width).toBe(520);
    expect(layout.height).toBe(774);
    expect(layout.slots.map(({ x, y, width, height, fit }) => ({ x, y, width, height, fit }))).toEqual([
      { x: 10, y: 10, width: 500, height: 250, fit: "contain" },
      { x: 10, y: 264, width: 500, height: 500, fit: "contain" },
    ]);
  });

  it("lines a horizontal strip up at a common height, turned sizes counted", () => {
    const layout = freeLayout([image(400, 200), image(300, 600, { rotate: 90 })], free({ direction: "horizontal", sizeBasis: "matchMax", gap: 6 }));
    // The turned image is 600 x 300: the largest height is 300.
    expect(layout.slots.map((slot) => [slot.x, slot.width, slot.height])).toEqual([[0, 600, 300], [606, 600, 300]]);
    expect([layout.width, layout.height]).toEqual([1206, 300]);
  });

  it("builds a grid with cover rows, a centred last row and per-image fit overrides", () => {
    const images = [image(400, 300), image(300, 300), image(200, 400, { fit: "cover" })];
    const layout = freeLayout(images, free({ direction: "grid", sizeBasis: "custom", customSize: 100, cellFit: "cover", cellAspect: "4:3", lastRow: "center", gap: 10, padding: 5, radius: 60 }));
    expect([layout.width, layout.height]).toEqual([2 * 100 + 10 + 10, 75 * 2 + 10 + 10]);
    expect(layout.slots.map(({ x, y, height, fit, radius }) => ({ x, y, height, fit, radius }))).toEqual([
      { x: 5, y: 5, height: 75, fit: "cover", radius: 37 },
      { x: 115, y: 5, height: 75, fit: "cover", radius: 37 },
      { x: 5 + 55, y: 90, height: 75, fit: "cover", radius: 37 },
    ]);
    const contain = freeLayout(images, free({ direction: "grid", sizeBasis: "custom", customSize: 100, cellFit: "contain" }));
    expect(contain.slots.map((slot) => slot.height)).toEqual([100, 100, 200]);
    expect(contain.slots[2]!.fit).toBe("cover");
  });

  it("starts a grid with three columns when six or more images arrive at once", () => {
    const grid = { ...STITCH_DEFAULTS, free: { ...STITCH_DEFAULTS.free, direction: "grid" as const } };
    expect(columnsAfterAdding(grid, 0, 6)).toBe(3);
    expect(columnsAfterAdding(grid, 0, 5)).toBe(2);
    expect(columnsAfterAdding(grid, 2, 8)).toBe(2);
    expect(columnsAfterAdding(STITCH_DEFAULTS, 0, 9)).toBe(2);
  });
});

describe("ratio layouts", () => {
  it("splits 2-h at 2048 with gap 8 into two 1020 px columns", () => {
    const layout = ratioLayout([image(800, 600), image(800, 600)], ratio({ resolution: "2048", gap: 8 }));
    expect([layout.width, layout.height]).toEqual([2048, 2048]);
    expect(layout.slots.map(({ x, y, width, height, fit }) => ({ x, y, width, height, fit }))).toEqual([
      { x: 0, y: 0, width: 1020, height: 2048, fit: "cover" },
      { x: 1028, y: 0, width: 1020, height: 2048, fit: "cover" },
    ]);
    expect(layout.dividers).toHaveLength(1);
    expect(layout.dividers[0]!.rect).toEqual({ x: 1020, y: 0, width: 8, height: 2048 });
  });

  it("lays 3-l1r2 on a 4:5 canvas with padding kept to a third of the short side", () => {
    const layout = ratioLayout([image(10, 10), image(10, 10), image(10, 10, { fit: "contain" })], ratio({ preset: "custom", customW: 4, customH: 5, resolution: "1080", templateId: "3-l1r2", gap: 10, padding: 9999 }));
    expect([layout.width, layout.height]).toEqual([864, 1080]);
    const pad = 288;
    expect(layout.slots[0]).toMatchObject({ index: 0, x: pad, y: pad, width: 139, height: 504 });
    expect(layout.slots[1]).toMatchObject({ index: 1, x: pad + 149, y: pad, width: 139, height: 247 });
    expect(layout.slots[2]).toMatchObject({ index: 2, x: pad + 149, y: pad + 257, height: 247, fit: "contain" });
  });

  it("keeps every slot at least one pixel and the gap within the span", () => {
    const { spans } = splitSpans(0, 5, evenWeights(4), 8);
    // No room for a gap: four slots share five pixels, none below one.
    expect(spans).toEqual([{ start: 0, end: 1 }, { start: 1, end: 3 }, { start: 3, end: 4 }, { start: 4, end: 5 }]);
    const gapped = splitSpans(0, 100, [0.5, 0.5], 8);
    expect(gapped.usable).toBe(92);
  });

  it("offers the templates of the table by image count", () => {
    const ids = (count: number) => templatesFor(count).map((template) => template.id);
    expect(ids(1)).toEqual(["1-full"]);
    expect(ids(2)).toEqual(["2-h", "2-v"]);
    expect(ids(3)).toEqual(["3-l1r2", "3-r1l2", "3-t1b2", "3-b1t2", "3-cols", "3-rows"]);
    expect(ids(4)).toEqual(["4-grid", "4-l1r3", "4-t1b3", "4-l1m2r1", "4-cols", "4-rows"]);
    expect(ids(5)).toEqual(["5-t2b3", "5-t3b2", "5-l1r4", "5-l2r3", "5-l3r2"]);
    expect(ids(6)).toEqual(["6-2x3", "6-3x2", "6-l1r5", "6-t1b5"]);
    expect(ids(7)).toEqual(["7-3-4", "7-2-3-2", "7-l1r6"]);
    expect(ids(8)).toEqual(["8-4-4", "8-3-2-3", "8-2-3-3"]);
    expect(ids(9)).toEqual(["9-3x3", "9-l1r8"]);
    expect(ids(10)).toEqual(["10-rows-3", "10-cols-3"]);
    expect(ids(12)).toEqual(["12-rows-3", "12-cols-3"]);
    expect(ids(14)).toEqual(["14-rows-4", "14-cols-4", "14-rows-3"]);
    for (let count = 1; count <= 16; count += 1) {
      for (const template of templatesFor(count)) {
        const { slots } = layTemplate(template, { x: 0, y: 0, width: 1000, height: 1000 }, 0, {});
        expect(slots.map((slot) => slot.slot).sort((a, b) => a - b), template.id).toEqual(Array.from({ length: count }, (_, k) => k));
      }
    }
    // Ten images in three rows take 4, 3 and 3.
    const rows = layTemplate(templatesFor(10)[0]!, { x: 0, y: 0, width: 1200, height: 900 }, 0, {}).slots;
    expect(rows.filter((slot) => slot.rect.y === 0)).toHaveLength(4);
    // Weighted templates keep their weights.
    const l1r3 = layTemplate(templatesFor(4)[1]!, { x: 0, y: 0, width: 1000, height: 1000 }, 0, {}).slots;
    expect(l1r3[0]!.rect.width).toBe(550);
  });

  it("finds the automatic long edge from the images' own sizes, within 1080..4096", () => {
    const template = templatesFor(2)[0]!;
    // Two 1500 x 3000 images side by side on 1:1: each slot is half the width, so 3000 px.
    expect(autoLongEdge([image(1500, 3000), image(1500, 3000)], template, { w: 1, h: 1 }, {})).toBe(3000);
    expect(autoLongEdge([image(100, 100), image(100, 100)], template, { w: 1, h: 1 }, {})).toBe(1080);
    expect(autoLongEdge([image(9000, 9000), image(10, 10)], template, { w: 1, h: 1 }, {})).toBe(4096);
    expect(autoLongEdge([], templatesFor(1)[0]!, { w: 1, h: 1 }, {})).toBe(1600);
    // The smaller of the two fits is kept: a wide image in a tall slot is limited by its height.
    expect(autoLongEdge([image(4000, 1000)], templatesFor(1)[0]!, { w: 16, h: 9 }, {})).toBe(1776);
    expect(ratioLayout([image(1500, 3000), image(1500, 3000)], ratio()).width).toBe(3000);
    expect(ratioLayout([image(1, 1)], ratio({ resolution: "custom", customLongEdge: Number.NaN })).width).toBe(2048);
    expect(ratioLayout([image(1, 1)], ratio({ resolution: "custom", customLongEdge: 50 })).width).toBe(200);
  });
});

describe("dividers and framing", () => {
  it("moves weight between neighbours within the minimum and snaps to the even split", () => {
    expect(minimumWeight(2)).toBe(0.15);
    expect(minimumWeight(5)).toBe(0.1);
    expect(dragDivider([0.5, 0.5], 0, 0.2)).toEqual([0.7, 0.30000000000000004]);
    expect(dragDivider([0.5, 0.5], 0, 0.9)).toEqual([0.85, 0.15000000000000002]);
    expect(dragDivider([0.5, 0.5], 0, -0.9)).toEqual([0.15, 0.85]);
    expect(dragDivider([0.7, 0.3], 0, -0.19)).toEqual([0.5, 0.5]);
    const three = dragDivider([0.2, 0.3, 0.5], 1, 0.5);
    expect(three[0]).toBe(0.2);
    expect(three[1]! + three[2]!).toBeCloseTo(0.8);
    expect(three[2]).toBeCloseTo(minimumWeight(3));
    expect(evenWeights(4)).toEqual([0.25, 0.25, 0.25, 0.25]);
  });

  it("crops a cover slot as the back end does, and keeps zoom and pan in range", () => {
    expect(coverCrop(400, 200, 100, 100, 0, 0, 1)).toEqual({ x: 100, y: 0, width: 200, height: 200 });
    expect(coverCrop(400, 200, 100, 100, -1, 0, 1).x).toBe(0);
    expect(coverCrop(400, 200, 100, 100, 1, 0, 1).x).toBe(200);
    expect(coverCrop(400, 200, 100, 100, 0, 0, 2)).toEqual({ x: 150, y: 50, width: 100, height: 100 });
    const framed = { zoom: 2.9, panX: 0.98, panY: -0.5 };
    expect(zoomBy(framed, 0.25)).toEqual({ zoom: 3, panX: 0.98, panY: -0.5 });
    expect(zoomBy({ zoom: 1.12, panX: 0.3, panY: 0.1 }, -0.25)).toEqual({ zoom: 1, panX: 0, panY: 0 });
    expect(panBy(framed, 0.05, -0.15)).toEqual({ zoom: 2.9, panX: 1, panY: -0.65 });
  });
});

describe("warnings, requests and names", () => {
  it("warns in order, and only the area stops the copy", () => {
    const area = layoutWarnings(12000, 9000, "png");
    expect(area).toEqual(["area"]);
    expect(exportBlocked(area) && copyBlocked(area)).toBe(true);
    const webp = layoutWarnings(20000, 500, "webp");
    expect(webp).toEqual(["webpSide"]);
    expect(exportBlocked(webp)).toBe(true);
    expect(copyBlocked(webp)).toBe(false);
    expect(layoutWarnings(70000, 10, "jpeg")).toEqual(["jpegSide"]);
    expect(layoutWarnings(16383, 6000, "webp")).toEqual([]);
    expect(layoutWarnings(20000, 6000, "webp")).toEqual(["area", "webpSide"]);
  });

  it("builds the export request and path from the layout", () => {
    const item = (path: string, width: number, height: number): StitchItem => ({
      ...image(width, height), id: path, path, name: path.split("/").pop()!, directory: "/photos", sizeBytes: 1, src: "", format: "jpeg",
      pages: 1, bitDepth: 8, hasAlpha: false, status: "pending",
    });
    const items = [item("/photos/a.jpg", 1000, 500), { ...item("/photos/b.jpg", 500, 500), rotate: 90 as const, flipH: true }];
    const settings = { ...STITCH_DEFAULTS, padding: 10, gap: 4, format: "jpeg" as const, transparent: true, fileName: '  my:coll*age.png ' };
    const layout = computeLayout(items, settings);
    const path = outputPath(settings, items);
    expect(path).toBe("/photos/mycollage.jpg");
    const request = exportRequest(items, layout, settings, path!);
    expect(request).toMatchObject({ output: path, canvasWidth: 520, canvasHeight: 774, format: "jpeg", quality: 92, overwrite: false, transparentBackground: false, background: "#FFFFFF" });
    expect(request.slots[1]).toEqual({ input: "/photos/b.jpg", x: 10, y: 264, width: 500, height: 500, radius: 0, fit: "contain", panX: 0, panY: 0, zoom: 1, rotate: 90, flipH: true, flipV: false });
    expect(outputPath({ ...settings, saveLocation: "custom", folder: null }, items)).toBeNull();
    expect(outputPath({ ...settings, saveLocation: "custom", folder: "/out/", format: "webp", fileName: "" }, items)).toBe("/out/stitched.webp");
    expect(cleanFileName("...")).toBe("stitched");
    expect(cleanFileName("trip.final")).toBe("trip");
  });

  it("reads the stored mode defensively", () => {
    expect(storedMode({ getItem: () => "ratio" })).toBe("ratio");
    expect(storedMode({ getItem: () => "bogus" })).toBe("free");
    expect(storedMode({ getItem: () => { throw new Error("denied"); } })).toBe("free");
    expect(storedMode(null)).toBe("free");
  });
});
