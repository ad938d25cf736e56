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
import type { FrameInput } from "../../src/tools/outline/render/compose";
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

describe("the WebGL2 outline program against the goldens", () => {
  const fg = Buffer.from(rgba(manifest.fgPreview)).toString("base64");
  const sdf = Buffer.from(rgba(manifest.sdfPreview)).toString("base64");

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
          { fg, sdf, width: manifest.previewWidth, height: manifest.previewHeight, input },
        );
        const pixels = new Uint8Array(Buffer.from(drawn.pixels, "base64"));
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
