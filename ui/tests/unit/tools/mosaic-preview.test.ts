// The canvas preview's numbers, which must match the back end's renderer for the same settings:
// box growth, mosaic cell size, blur strength, shape distances, sticker cover, and the cache bound.
import { describe, expect, it } from "vitest";
import {
  PREVIEW_CACHE_LIMIT, PreviewCache, blurReduction, blurSigma, boxWidths, coverage, expandedBox, mosaicBlockSize, signedDistance, stickerSize,
} from "@/tools/face-mosaic/mosaic-preview";

describe("mosaic preview geometry", () => {
  it.each([
    [0.15, { x: -15, y: -15, width: 130, height: 130 }],
    [1.0, { x: -50, y: -50, width: 200, height: 200 }],
    [-0.5, { x: 10, y: 10, width: 80, height: 80 }],
  ])("padding %s grows a 100 px face to %j", (padding, expected) => {
    expect(expandedBox({ x: 0, y: 0, width: 100, height: 100 }, padding)).toEqual(expected);
  });

  it.each([
    [0.45, 40, true, 5, 2.96],
    [0.45, 40, false, 31, 19.1],
    [1, 2000, true, 160, 96],
    [0, 10, true, 4, 2],
  ])("intensity %s on a %s px face (adaptive %s): cells of %s px, sigma %s", (intensity, size, adaptive, block, sigma) => {
    expect(mosaicBlockSize(intensity, size, adaptive)).toBe(block);
    expect(blurSigma(intensity, size, adaptive)).toBeCloseTo(sigma, 6);
  });

  it("approximates a Gaussian by three boxes and reduces the copy for strong blurs", () => {
    expect(boxWidths(2)).toEqual([3, 3, 5]);
    expect(boxWidths(19.1)).toEqual([37, 39, 39]);
    expect([blurReduction(5.9), blurReduction(6), blurReduction(14)]).toEqual([1, 2, 4]);
  });

  it.each([
    ["ellipse", 0, 0, -50],
    ["ellipse", 50, 0, 0],
    ["rect", 60, 0, 10],
    ["roundedRect", 50, 50, 14 * Math.SQRT2 - 14],
  ] as const)("%s at (%s, %s) of a 100 px box lies %s px from the edge", (shape, dx, dy, d) => {
    expect(signedDistance(shape, dx, dy, 50, 50)).toBeCloseTo(d, 6);
  });

  it("fades over the feather width inside the shape, else anti-aliases one pixel", () => {
    expect([coverage(-0.5, 0), coverage(0, 0), coverage(0.5, 0)]).toEqual([1, 0.5, 0]);
    expect([coverage(-22.5, 22.5), coverage(-11.25, 22.5), coverage(0, 22.5)]).toEqual([1, 0.5, 0]);
  });

  it("scales a square sticker to cover a 100 x 60 box", () => {
    expect(stickerSize({ x: 0, y: 0, width: 100, height: 60 }, 256, 256)).toEqual({ width: 100, height: 100 });
  });

  it("keeps at most twelve previews, forgetting the least recently used", () => {
    const cache = new PreviewCache<number>(PREVIEW_CACHE_LIMIT);
    let made = 0;
    for (let i = 0; i < 12; i += 1) cache.get(`k${i}`, () => ++made);
    cache.get("k0", () => ++made);
    cache.get("k12", () => ++made);
    expect(cache.size).toBe(12);
    expect(made).toBe(13);
    cache.get("k0", () => ++made);
    expect(made).toBe(13);
    cache.get("k1", () => ++made);
    expect(made).toBe(14);
  });
});
