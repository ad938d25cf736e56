// The outline stage's WebGL2 program in Chromium's software WebGL2 against the back end's stickers:
// the committed previews drawn at one work pixel per buffer pixel with the export's 0.75 px edges,
// over a white and a black backdrop, against the committed stickers laid over the same colours.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchChromium } from "./support/browser";
import { decodePreviews, renderOutlineFrame, type FrameInput } from "../../src/tools/outline/render/compose";
import { dashMetrics, layoutDashes, loopsToBuffer } from "../../src/tools/outline/render/dashes";
import { outlineCanvasRect, stageMapping } from "../../src/tools/outline/render/geometry";
import { coverWithin, goldenGeometry, goldenPixels, manifest } from "../unit/tools/outline-goldens";

const geometry = goldenGeometry;
const rgba = goldenPixels;

let browser: Browser | undefined;
let page: Page | undefined;
let bundleDir: string | undefined;

beforeAll(async () => {
  bundleDir = mkdtempSync(join(tmpdir(), "morvane-outline-gl-"));
  await build({
    root: process.cwd(),
    configFile: false,
    logLevel: "warn",
    publicDir: false,
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    resolve: { alias: { "@": join(process.cwd(), "src") } },
    build: {
      outDir: bundleDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(process.cwd(), "tests", "e2e", "support", "outline-gl-entry.ts"), formats: ["iife"], name: "outlineGl", fileName: () => "outline-gl.js" },
    },
  });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.addScriptTag({ content: readFileSync(join(bundleDir, "outline-gl.js"), "utf8") });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  if (bundleDir) rmSync(bundleDir, { recursive: true, force: true });
});

/** The frame the page's WebGL2 program draws from the committed previews, rows from the top. */
async function drawGl(input: FrameInput): Promise<{ renderer: string; pixels: Uint8Array }> {
  const drawn = await page!.evaluate(
    ({ fg, sdf, width, height, input }) => {
      const bytes = (text: string) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
      const drawn = (window as unknown as { drawOutlineGl: (...args: unknown[]) => { renderer: string; pixels: Uint8Array } }).drawOutlineGl(
        bytes(fg), bytes(sdf), width, height, input,
      );
      let text = "";
      for (let i = 0; i < drawn.pixels.length; i += 0x8000) text += String.fromCharCode(...drawn.pixels.subarray(i, i + 0x8000));
      return { renderer: drawn.renderer, pixels: btoa(text) };
    },
    { fg: base64(rgba(manifest.fgPreview)), sdf: base64(rgba(manifest.sdfPreview)), width: manifest.previewWidth, height: manifest.previewHeight, input },
  );
  return { renderer: drawn.renderer, pixels: new Uint8Array(Buffer.from(drawn.pixels, "base64")) };
}
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

describe("the WebGL2 outline program against the goldens", () => {

  it.each(manifest.cases.map((c) => [c.name, c] as const))(
    "%s: within 2 levels of the export over white and black",
    async (_name, c) => {
      const rect = outlineCanvasRect(geometry, c.config);
      const want = rgba(c.output);
      // The dashes are the overlay's (see the unit tests): their neighbourhood is left out.
      let skip: Uint8Array = new Uint8Array(rect.width * rect.height);
      if (c.config.style === "dashed") {
        const metrics = dashMetrics(c.config, geometry.refDim, 1);
        const dashes = layoutDashes(loopsToBuffer(c.loops!, { width: geometry.workWidth, height: geometry.workHeight }, rect, 1, 1), metrics);
        skip = coverWithin(dashes, rect.width, rect.height, metrics.stroke / 2 + 0.85 + 0.75);
      }
      for (const backdrop of [[1, 1, 1], [0, 0, 0]] as [number, number, number][]) {
        const input: FrameInput = {
          geometry,
          config: c.config,
          mapping: { ...stageMapping(geometry, rect, rect.width, rect.height), halfWidth: 0.75 },
          backdrop: { kind: "color", rgb: backdrop },
        };
        const drawn = await drawGl(input);
        const pixels = drawn.pixels;
        expect(pixels.length).toBe(rect.width * rect.height * 4);
        let worst = 0, where = 0, translucent = 0;
        for (let p = 0; p < rect.width * rect.height; p++) {
          if (skip[p]) continue;
          const a = want[p * 4 + 3]! / 255;
          for (let k = 0; k < 3; k++) {
            const expected = want[p * 4 + k]! * a + backdrop[k]! * 255 * (1 - a);
            const diff = Math.abs(pixels[p * 4 + k]! - expected);
            if (diff > worst) {
              worst = diff;
              where = p;
            }
          }
          if (pixels[p * 4 + 3] !== 255) translucent++;
        }
        expect(translucent, "the picture is opaque").toBe(0);
        expect(worst, `${drawn.renderer}: worst at ${where % rect.width}, ${Math.floor(where / rect.width)} over ${backdrop}`).toBeLessThanOrEqual(2.5);
      }
    },
  );
});

// The goldens all have the shadow and the offset on; the programs built without either layer are
// held to the CPU renderer, which is itself held to the goldens.
describe("the WebGL2 outline program without its shadow or offset", () => {
  const planes = decodePreviews(rgba(manifest.fgPreview), rgba(manifest.sdfPreview), manifest.previewWidth, manifest.previewHeight, geometry.maxDistancePx);
  const layers = [
    { shadow: false, offset: false },
    { shadow: true, offset: false },
    { shadow: false, offset: true },
  ];
  it.each(manifest.cases.flatMap((c) => layers.map((l) => [c.name, l.shadow, l.offset, c] as const)))(
    "%s with shadow %s and offset %s: within 2 levels of the CPU renderer",
    async (_name, shadow, offset, c) => {
      const config = { ...c.config, shadow: { ...c.config.shadow, enabled: shadow }, offset: { ...c.config.offset, enabled: offset } };
      const rect = outlineCanvasRect(geometry, config);
      const input: FrameInput = {
        geometry,
        config,
        mapping: { ...stageMapping(geometry, rect, rect.width, rect.height), halfWidth: 0.75 },
        backdrop: { kind: "checker", light: [1, 1, 1], dark: [0.8, 0.8, 0.8], cell: 8 },
      };
      const want = new Uint8ClampedArray(rect.width * rect.height * 4);
      renderOutlineFrame(planes, input, want);
      const drawn = await drawGl(input);
      expect(drawn.pixels.length).toBe(want.length);
      let worst = 0, where = 0;
      for (let i = 0; i < want.length; i++) {
        const diff = Math.abs(drawn.pixels[i]! - want[i]!);
        if (diff > worst) {
          worst = diff;
          where = i >> 2;
        }
      }
      expect(worst, `${drawn.renderer}: worst at ${where % rect.width}, ${Math.floor(where / rect.width)}`).toBeLessThanOrEqual(2);
    },
  );
});

describe("the WebGL2 outline renderer's kept preview pairs", () => {
  it("draws each pair's own frame when the pairs alternate and when one has been written over", async () => {
    const fg = rgba(manifest.fgPreview), sdf = rgba(manifest.sdfPreview);
    // Other previews of the same size: the subject's colours turned, the distances grown.
    const turned = fg.slice();
    for (let i = 0; i < turned.length; i += 4) [turned[i], turned[i + 1], turned[i + 2]] = [turned[i + 2]!, turned[i]!, turned[i + 1]!];
    const grown = sdf.slice();
    for (let i = 0; i < grown.length; i++) if (i % 4 < 2) grown[i] = Math.min(255, grown[i]! + 9);
    const c = manifest.cases[0]!;
    const rect = outlineCanvasRect(geometry, c.config);
    const input: FrameInput = { geometry, config: c.config, mapping: stageMapping(geometry, rect, rect.width, rect.height), backdrop: { kind: "color", rgb: [1, 1, 1] } };
    const pairs = [
      { fg, sdf },
      { fg: turned, sdf },
      { fg, sdf: grown },
    ].map((pair) => ({ fg: base64(pair.fg), sdf: base64(pair.sdf) }));
    // Two pairs are kept: the third upload writes over the oldest one's textures.
    const order = [0, 1, 0, 1, 2, 0, 2];
    const frames = await page!.evaluate(
      ({ pairs, width, height, input, order }) => {
        const bytes = (text: string) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
        const draw = (window as unknown as { drawOutlineGlSequence: (...args: unknown[]) => { frames: Uint8Array[] } }).drawOutlineGlSequence;
        return draw(pairs.map((p) => ({ fg: bytes(p.fg), sdf: bytes(p.sdf) })), width, height, input, order).frames.map((pixels) => {
          let text = "";
          for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
          return btoa(text);
        });
      },
      { pairs, width: manifest.previewWidth, height: manifest.previewHeight, input, order },
    );
    const first = new Map<number, string>();
    order.forEach((pair, i) => {
      if (!first.has(pair)) first.set(pair, frames[i]!);
      expect(frames[i] === first.get(pair), `frame ${i} (pair ${pair})`).toBe(true);
    });
    expect(new Set(first.values()).size, "the three pairs draw three pictures").toBe(3);
  });
});
