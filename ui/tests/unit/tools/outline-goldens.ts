// The back end's outline goldens (tests/fixtures/outline): the transparent logo's previews and its
// stickers in the four styles, with the geometry the previews were prepared with. Shared by the
// unit and browser tests of the outline stage; node and relative imports only.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gunzipSync } from "node:zlib";
import type { OutlineConfig } from "../../../src/tools/outline/render/config";
import type { OutlineLoop, Point } from "../../../src/tools/outline/render/dashes";
import type { OutlineGeometry } from "../../../src/tools/outline/render/geometry";

const DIR = join(__dirname, "..", "..", "fixtures", "outline");

export interface GoldenCase {
  name: string;
  config: OutlineConfig;
  canvas: { x0: number; y0: number; width: number; height: number };
  output: string;
  loops?: OutlineLoop[];
}

export const manifest = JSON.parse(readFileSync(join(DIR, "cases.json"), "utf8")) as {
  refDim: number;
  padPx: number;
  bbox: OutlineGeometry["bbox"];
  workWidth: number;
  workHeight: number;
  previewWidth: number;
  previewHeight: number;
  maxDistancePx: number;
  fgPreview: string;
  sdfPreview: string;
  cases: GoldenCase[];
};

/** A fixture's raw RGBA bytes. */
export const goldenPixels = (name: string) => new Uint8Array(gunzipSync(readFileSync(join(DIR, name))));

export const goldenGeometry: OutlineGeometry = {
  sourceWidth: manifest.workWidth - 2 * manifest.padPx,
  sourceHeight: manifest.workHeight - 2 * manifest.padPx,
  refDim: manifest.refDim,
  bbox: manifest.bbox,
  padPx: manifest.padPx,
  workWidth: manifest.workWidth,
  workHeight: manifest.workHeight,
  previewWidth: manifest.previewWidth,
  previewHeight: manifest.previewHeight,
  maxDistancePx: manifest.maxDistancePx,
};

/** Pixels whose centre lies within `reach` of a dash polyline. */
export function coverWithin(dashes: Point[][], width: number, height: number, reach: number): Uint8Array {
  const cover = new Uint8Array(width * height);
  for (const dash of dashes) {
    for (let s = 1; s < dash.length; s++) {
      const a = dash[s - 1]!, b = dash[s]!;
      const x0 = Math.max(0, Math.floor(Math.min(a[0], b[0]) - reach)), x1 = Math.min(width - 1, Math.ceil(Math.max(a[0], b[0]) + reach));
      const y0 = Math.max(0, Math.floor(Math.min(a[1], b[1]) - reach)), y1 = Math.min(height - 1, Math.ceil(Math.max(a[1], b[1]) + reach));
      const abx = b[0] - a[0], aby = b[1] - a[1], len2 = abx * abx + aby * aby;
      for (let y = y0; y <= y1; y++) {
        for (let x = x0; x <= x1; x++) {
          const cx = x + 0.5, cy = y + 0.5;
          const t = len2 < 1e-9 ? 0 : Math.min(Math.max(((cx - a[0]) * abx + (cy - a[1]) * aby) / len2, 0), 1);
          if (Math.hypot(cx - (a[0] + t * abx), cy - (a[1] + t * aby)) <= reach) cover[y * width + x] = 1;
        }
      }
    }
  }
  return cover;
}
