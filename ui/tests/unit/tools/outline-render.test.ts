// The outline screen's live preview against the back end: the output rectangle, the dash layout,
// and the CPU renderer over the committed previews against the committed stickers, pixel by pixel.
import { describe, expect, it } from "vitest";
import {
  dashLayout,
  dashMetrics,
  decodePreviews,
  defaultOutlineConfig,
  layoutDashes,
  loopsToBuffer,
  outlineCanvasRect,
  planeRows,
  previewRowsFor,
  renderOutlineFrame,
  smoothingHalfWidth,
  stageBufferSize,
  stageMapping,
  type Point,
} from "@/tools/outline/render";
import { coverWithin, goldenGeometry as geometry, goldenPixels as rgba, manifest } from "./outline-goldens";

describe("dash layout", () => {
  it("100 px → 3 dashes at duty 0.609, 460 px → 10 at 46 px", () => {
    const duty = 28 / 46;
    expect(duty).toBeCloseTo(0.609, 3);
    const short = dashLayout(100, 46, duty);
    expect(short.count).toBe(3);
    expect(short.pitch).toBeCloseTo(100 / 3, 6);
    expect(short.length).toBeCloseTo(20.29, 2);
    const long = dashLayout(460, 46, duty);
    expect(long.count).toBe(10);
    expect(long.pitch).toBeCloseTo(46, 6);
    expect(dashLayout(4 * 46, 46, duty).count).toBe(4);
  });

  it("lays the dashes of a loop evenly from its start, with the sample count of the spacing rule", () => {
    // A 460 px square loop; stroke 7, length 28, gap 18 px: period 46, duty 0.609, samples ceil(28/5.6) = 5.
    const square: Point[] = [[0, 0], [115, 0], [115, 115], [0, 115]];
    const dashes = layoutDashes([square], { stroke: 7, length: 28, gap: 18 });
    expect(dashes).toHaveLength(10);
    for (const dash of dashes) expect(dash).toHaveLength(6);
    expect(dashes[0]![0]).toEqual([0, 0]);
    expect(dashes[1]![0]![0]).toBeCloseTo(46, 5);
    expect(dashes[0]![5]![0]).toBeCloseTo(28, 5);
    // The third dash starts at 92 px and runs round the corner at 115 px.
    expect(dashes[2]![5]![0]).toBeCloseTo(115, 5);
    expect(dashes[2]![5]![1]).toBeCloseTo(5, 5);
  });

  it("skips loops shorter than twice the stroke or with fewer than 3 points", () => {
    expect(layoutDashes([[[0, 0], [3, 0], [3, 3], [0, 3]]], { stroke: 7, length: 28, gap: 18 })).toEqual([]);
    expect(layoutDashes([[[0, 0], [300, 0]]], { stroke: 7, length: 28, gap: 18 })).toEqual([]);
  });

  it("floors the screen sizes at stroke 1 and length and gap 2", () => {
    const config = defaultOutlineConfig();
    expect(dashMetrics(config, 1000, 1)).toEqual({ stroke: 7, length: 28, gap: 18 });
    const small = dashMetrics(config, 1000, 0.05);
    expect(small.stroke).toBe(1);
    expect(small.length).toBe(2);
    expect(small.gap).toBe(2);
  });
});

describe("buffer and smoothing", () => {
  it.each([
    [400, 300, 1, 400, 300],
    [400, 300, 2, 800, 600],
    [400, 300, 3, 800, 600],
    [1200, 600, 2, 1800, 900],
    [0, 0, 1, 1, 1],
  ])("%i × %i at ratio %f → %i × %i", (w, h, ratio, bw, bh) => {
    expect(stageBufferSize(w, h, ratio)).toEqual({ width: bw, height: bh });
  });

  it("widens the edges only where a screen pixel covers more than 0.83 work pixels", () => {
    expect(smoothingHalfWidth(0.5)).toBe(0.75);
    expect(smoothingHalfWidth(1)).toBeCloseTo(0.9, 9);
    expect(smoothingHalfWidth(3)).toBeCloseTo(2.7, 9);
  });
});

describe("the fallback against the goldens within the tolerance", () => {
  const planes = decodePreviews(rgba(manifest.fgPreview), rgba(manifest.sdfPreview), manifest.previewWidth, manifest.previewHeight, manifest.maxDistancePx);

  it.each(manifest.cases.map((c) => [c.name, c] as const))("%s: the output rectangle is the export's", (_name, c) => {
    expect(outlineCanvasRect(geometry, c.config)).toEqual(c.canvas);
  });

  it.each(manifest.cases.map((c) => [c.name, c] as const))("%s: every pixel within 2 levels of the export", (_name, c) => {
    const rect = outlineCanvasRect(geometry, c.config);
    const mapping = { ...stageMapping(geometry, rect, rect.width, rect.height), halfWidth: 0.75 };
    const out = new Uint8ClampedArray(rect.width * rect.height * 4);
    renderOutlineFrame(planes, { geometry, config: c.config, mapping, backdrop: null }, out);
    const want = rgba(c.output);
    expect(want.length).toBe(out.length);

    // The dashes are the overlay's: leave out the pixels either side may paint them on.
    let dashed: Uint8Array | null = null;
    let ours: Uint8Array | null = null;
    if (c.config.style === "dashed") {
      expect(c.loops?.length).toBeGreaterThan(0);
      const metrics = dashMetrics(c.config, geometry.refDim, 1);
      const dashes = layoutDashes(loopsToBuffer(c.loops!, { width: geometry.workWidth, height: geometry.workHeight }, rect, 1, 1), metrics);
      dashed = coverWithin(dashes, rect.width, rect.height, metrics.stroke / 2 + 0.85 + 0.75);
      ours = coverWithin(dashes, rect.width, rect.height, metrics.stroke / 2);
    }
    let worst = 0, where = -1, theirs = 0, both = 0, mine = 0;
    for (let p = 0; p < rect.width * rect.height; p++) {
      let diff = 0;
      for (let k = 0; k < 4; k++) diff = Math.max(diff, Math.abs(out[p * 4 + k]! - want[p * 4 + k]!));
      if (dashed && ours) {
        const dash = diff > 100;
        theirs += dash ? 1 : 0;
        mine += ours[p]!;
        both += dash && ours[p] ? 1 : 0;
        if (dashed[p]) continue;
      }
      if (diff > worst) {
        worst = diff;
        where = p;
      }
    }
    expect(worst, `worst pixel at ${where % rect.width}, ${Math.floor(where / rect.width)}`).toBeLessThanOrEqual(2);
    if (dashed) {
      const iou = both / (theirs + mine - both);
      expect(theirs).toBeGreaterThan(500);
      expect(iou).toBeGreaterThanOrEqual(0.9);
    }
  });
});

describe("the fallback drawn in bands of rows", () => {
  const planes = decodePreviews(rgba(manifest.fgPreview), rgba(manifest.sdfPreview), manifest.previewWidth, manifest.previewHeight, manifest.maxDistancePx);

  // Each band drawn from all the rows, and from only the rows it reads (as a worker holds them): with
  // the case's own shadow and offset, and with both far (one up, one down) so they read rows well
  // outside the band.
  const far = (c: (typeof manifest.cases)[number]) => ({
    ...c.config,
    offset: { ...c.config.offset, enabled: true, offsetXRatio: -0.1, offsetYRatio: -0.15 },
    shadow: { ...c.config.shadow, enabled: true, angleDeg: 100, distanceRatio: 0.12 },
  });
  const near = (c: (typeof manifest.cases)[number]) => ({ ...c.config, offset: { ...c.config.offset, enabled: true }, shadow: { ...c.config.shadow, enabled: true } });
  it.each(manifest.cases.flatMap((c) => [[c.name, "near", near(c)], [c.name, "far", far(c)]] as const))("%s, shadow and offset %s: bands put together are the whole frame, zoomed, over the checkerboard", (_name, _reach, config) => {
    const rect = outlineCanvasRect(geometry, config);
    const bw = Math.round(rect.width * 1.7), bh = Math.round(rect.height * 1.7);
    const input = {
      geometry,
      config,
      mapping: stageMapping(geometry, rect, bw, bh),
      backdrop: { kind: "checker" as const, light: [1, 1, 1] as [number, number, number], dark: [0.8, 0.8, 0.85] as [number, number, number], cell: 13.5 },
    };
    const whole = new Uint8ClampedArray(bw * bh * 4);
    renderOutlineFrame(planes, input, whole);
    const joined = new Uint8ClampedArray(bw * bh * 4);
    // Uneven bands, one of a single row, then bands as a few workers share a frame, the last running
    // past the end.
    const bands: [number, number][] = [[0, 7], [7, 1]];
    for (let first = 8; first < bh; first += 61) bands.push([first, first + 61 < bh ? 61 : bh]);
    for (const [first, count] of bands) {
      const band = new Uint8ClampedArray(bw * Math.min(count, bh - first) * 4);
      renderOutlineFrame(planes, input, band, first, count);
      joined.set(band, first * bw * 4);
      const { from, to } = previewRowsFor(input, planes.height, first, count);
      const own = new Uint8ClampedArray(band.length);
      renderOutlineFrame(planeRows(planes, from, to), input, own, first, count);
      let differingOwn = 0;
      for (let k = 0; k < band.length; k++) if (band[k] !== own[k]) differingOwn++;
      expect(differingOwn, `band ${first}+${count} from rows ${from}..${to}`).toBe(0);
    }
    let differing = 0;
    for (let k = 0; k < whole.length; k++) if (whole[k] !== joined[k]) differing++;
    expect(differing).toBe(0);
    // Not a blank frame: the checkerboard, the border and the subject all show.
    expect(new Set(Array.from({ length: 64 }, (_, k) => whole[Math.floor((k / 64) * bh) * bw * 4 + Math.floor(bw / 2) * 4])).size).toBeGreaterThan(2);
  });
});
