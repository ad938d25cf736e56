// The preview's composition held to the back end's committed pixels (written by the C++ golden
// test): beyond 2 px of the subject's edge every channel within 3 levels, the mean difference at
// most 1; and the shared numbers (placement, grids, kernels, full-cover darkening).
import { readFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { gaussianKernel, placeRect, renderFlatLayShadow, renderWhiteBg, shadowGridSize, stridedKernel, type CompositionSettings } from "@/tools/white-bg/white-bg-composition";

const DIR = join(process.cwd(), "tests", "fixtures", "white-bg") + "/";

interface GoldenCase {
  name: string;
  cutoutWidth: number;
  cutoutHeight: number;
  canvasWidth: number;
  canvasHeight: number;
  input: string;
  output: string;
  settings: CompositionSettings;
}

const cases = JSON.parse(readFileSync(DIR + "cases.json", "utf8")) as GoldenCase[];
const load = (file: string) => new Uint8Array(gunzipSync(readFileSync(DIR + file)));

/** Pixels within 2 px of a change of the subject's coverage on the canvas. */
function nearEdge(c: GoldenCase): Uint8Array {
  const rect = placeRect(c.canvasWidth, c.canvasHeight, c.cutoutWidth, c.cutoutHeight, c.settings.contentRatio, c.settings.offsetX, c.settings.offsetY);
  const input = load(c.input);
  const w = c.canvasWidth, h = c.canvasHeight;
  const inside = new Uint8Array(w * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const u = Math.floor(((x + 0.5 - Math.round(rect.x)) / rect.w) * c.cutoutWidth);
      const v = Math.floor(((y + 0.5 - Math.round(rect.y)) / rect.h) * c.cutoutHeight);
      if (u >= 0 && u < c.cutoutWidth && v >= 0 && v < c.cutoutHeight) inside[y * w + x] = input[(v * c.cutoutWidth + u) * 4 + 3]! > 0 ? 1 : 0;
    }
  const edge = new Uint8Array(w * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const here = inside[y * w + x];
      for (let dy = -2; dy <= 2 && !edge[y * w + x]; dy++)
        for (let dx = -2; dx <= 2; dx++) {
          const xx = x + dx, yy = y + dy;
          if (xx >= 0 && xx < w && yy >= 0 && yy < h && inside[yy * w + xx] !== here) {
            edge[y * w + x] = 1;
            break;
          }
        }
    }
  return edge;
}

describe("white-background preview against the back end", () => {
  // "strided" is the GPU renderer's blur, computed the way its shaders compute it.
  const both = cases.flatMap((c) => (["exact", "strided"] as const).map((blur) => [c.name, blur, c] as const));
  it.each(both)("%s with the %s blur stays within 3 levels", (_name, blur, c) => {
    const cutout = { width: c.cutoutWidth, height: c.cutoutHeight, data: load(c.input) };
    const ours = renderWhiteBg(cutout, c.canvasWidth, c.canvasHeight, c.settings, blur);
    const theirs = load(c.output);
    expect(ours.length).toBe(theirs.length);
    const edge = nearEdge(c);
    let worst = 0, sum = 0, count = 0;
    for (let i = 0; i < theirs.length; i++) {
      if (edge[Math.floor(i / 3)]) continue;
      const d = Math.abs(ours[i]! - theirs[i]!);
      worst = Math.max(worst, d);
      sum += d;
      count++;
    }
    expect(worst).toBeLessThanOrEqual(3);
    expect(sum / count).toBeLessThanOrEqual(1);
  });
});

describe("white-background composition numbers", () => {
  it("places, clamps and grids as the back end does", () => {
    expect(placeRect(1200, 1200, 600, 300, 0.76, 0, 0)).toEqual({ x: 144, y: 372, w: 912, h: 456 });
    expect(placeRect(1200, 1200, 600, 300, 1.5, 2, 0)).toEqual({ x: 630, y: 315, w: 1140, h: 570 });
    expect(shadowGridSize(1200, 1600)).toEqual({ width: 384, height: 512 });
    expect(shadowGridSize(6000, 4000)).toEqual({ width: 512, height: 341 });
    expect(shadowGridSize(20, 10)).toEqual({ width: 32, height: 32 });
    const b = 0.55 + 1.05 * 0.48;
    expect([0.006, 0.022, 0.052].map((k) => gaussianKernel(k * b * 512).length)).toEqual([21, 73, 171]);
    expect(gaussianKernel(0.2).length).toBe(1);
  });

  it("darkens a fully covered spot to about 48.3 %", () => {
    const alpha = { width: 10, height: 10, data: new Uint8Array(100).fill(255) };
    const shadow = renderFlatLayShadow(alpha, 256, 256, { x: -256, y: -256, w: 768, h: 768 }, { azimuth: 315, elevation: 62, intensity: 1, softness: 0.48 });
    expect(shadow.cells[128 * shadow.width + 128]).toBeCloseTo(0.517, 3);
  });
});

describe("the GPU renderer's strided blur", () => {
  it("keeps at most 30 taps a side and the kernel's whole weight", () => {
    for (const sigma of [1, 3.24, 10, 11.87, 28.06, 40]) {
      const exact = gaussianKernel(sigma);
      const { step, taps } = stridedKernel(sigma);
      expect((taps.length - 1) / 2).toBeLessThanOrEqual(30);
      expect(step).toBe(Math.max(1, Math.ceil((exact.length - 1) / 2 / 30)));
      expect(taps.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 5);
    }
    expect(stridedKernel(28.06).step).toBe(3);
    expect(stridedKernel(3.24).taps).toEqual(gaussianKernel(3.24));
  });

  it.each([
    ["a hard-edged square, soft light", 1, 0.48, 62],
    ["a hard-edged square, the softest low light", 1, 1, 15],
    ["a disc at full intensity", 1, 0.78, 76],
  ] as const)("shadows %s within 0.7 levels of the exact blur", (name, intensity, softness, elevation) => {
    const size = 64;
    const data = new Uint8Array(size * size);
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) data[y * size + x] = name.includes("disc") ? (Math.hypot(x - 31.5, y - 31.5) < 30 ? 255 : 0) : 255;
    const light = { azimuth: 315, elevation, intensity, softness };
    const rect = placeRect(1200, 1200, size, size, 0.5, 0.05, -0.05);
    const exact = renderFlatLayShadow({ width: size, height: size, data }, 1200, 1200, rect, light);
    const strided = renderFlatLayShadow({ width: size, height: size, data }, 1200, 1200, rect, light, "strided");
    let worst = 0;
    for (let i = 0; i < exact.cells.length; i++) worst = Math.max(worst, Math.abs(exact.cells[i]! - strided.cells[i]!) * 255);
    expect(worst).toBeLessThanOrEqual(0.7);
  });
});
