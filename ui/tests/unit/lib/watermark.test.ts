// Watermark settings logic shared by the watermark screen and the pipeline step, and text fonts.
import { describe, expect, it } from "vitest";
import {
  convertWatermarkSize, hasWatermarkContent, resolveWatermarkFormat, WATERMARK_DEFAULTS, watermarkAnchorCenter,
  watermarkPreviewSize, watermarkRequestConfig,
} from "@/lib/watermark";
import { DEFAULT_FONT_STACK, fontStack, measureWatermarkText, type TextMeasurer } from "@/lib/fonts";

describe("convertWatermarkSize", () => {
  it.each([
    [5, "percent", "px", 0, 50],
    [5, "percent", "px", 2000, 100],
    [0.1, "percent", "px", 1000, 8],
    [100, "percent", "px", 5000, 2000],
    [50, "px", "percent", 1000, 5],
    [1, "px", "percent", 1000, 1],
    [900, "px", "percent", 400, 100],
    [7, "px", "px", 123, 7],
  ] as const)("%d %s → %s with reference %d gives %d", (value, from, to, reference, expected) => {
    expect(convertWatermarkSize(value, from, to, reference)).toBe(expected);
  });
});

describe("watermarkAnchorCenter", () => {
  it.each([
    ["topLeft", 0, { x: 74, y: 29 }],
    ["bottomRight", 0, { x: 926, y: 471 }],
    ["center", 0, { x: 500, y: 250 }],
    ["top", 90, { x: 500, y: 74 }],
  ] as const)("%s at %d°", (anchor, rotation, expected) => {
    const c = watermarkAnchorCenter(1000, 500, 100, 10, rotation, anchor, 24);
    expect(c.x).toBeCloseTo(expected.x, 9);
    expect(c.y).toBeCloseTo(expected.y, 9);
  });

  it("treats a negative margin as none", () => {
    expect(watermarkAnchorCenter(100, 100, 20, 10, 0, "topLeft", -5)).toEqual({ x: 10, y: 5 });
  });
});

describe("requests and previews", () => {
  it("sends only the fields of the watermark's kind", () => {
    const text = watermarkRequestConfig({ ...WATERMARK_DEFAULTS, fontFamily: "  Inter  " });
    expect(text.fontFamily).toBe("Inter");
    expect(text.color).toBe("#FFFFFF");
    expect(text).not.toHaveProperty("imagePath");
    expect(watermarkRequestConfig({ ...WATERMARK_DEFAULTS, fontFamily: "   " })).not.toHaveProperty("fontFamily");
    const image = watermarkRequestConfig({ ...WATERMARK_DEFAULTS, kind: "image", image: { path: "/logo.png", src: "x" } });
    expect(image.imagePath).toBe("/logo.png");
    expect(image).not.toHaveProperty("color");
  });

  it("needs text, a displayable image for the preview, a file for the request", () => {
    expect(hasWatermarkContent({ ...WATERMARK_DEFAULTS, text: "  " }, "preview")).toBe(false);
    const dropped = { ...WATERMARK_DEFAULTS, kind: "image" as const, image: { src: "blob:x" } };
    expect(hasWatermarkContent(dropped, "preview")).toBe(true);
    expect(hasWatermarkContent(dropped, "request")).toBe(false);
  });

  it("resolves the original format by source", () => {
    expect(["png", "tiff", "webp", "jpeg", "heic", null].map((f) => resolveWatermarkFormat(f, "original"))).toEqual([
      "png", "png", "webp", "jpeg", "jpeg", "jpeg",
    ]);
    expect(resolveWatermarkFormat("png", "webp")).toBe("webp");
  });

  it("bounds the preview size", () => {
    expect(watermarkPreviewSize(1000, 400, 5, "percent")).toBe(20);
    expect(watermarkPreviewSize(10, 10, 1, "percent")).toBe(4);
    expect(watermarkPreviewSize(10, 10, 9000, "px")).toBe(4096);
  });
});

describe("fonts", () => {
  it("quotes and escapes a family in front of the default stack", () => {
    expect(fontStack('My "Font" \\ X')).toBe(`"My \\"Font\\" \\\\ X", ${DEFAULT_FONT_STACK}`);
    expect(fontStack("  ")).toBe(DEFAULT_FONT_STACK);
  });

  it("measures with the drawing surface, or estimates without one", () => {
    const measurer: TextMeasurer = {
      font: "",
      measureText: (text) => ({ width: text.length * 7, fontBoundingBoxAscent: 9, fontBoundingBoxDescent: 3 }),
    };
    expect(measureWatermarkText("abc", 10, "Inter", measurer)).toEqual({ width: 21, height: 12 });
    expect(measurer.font).toBe(`10px ${fontStack("Inter")}`);
    expect(measureWatermarkText("abc", 2, null, null)).toEqual({ width: 3 * 4 * 0.6, height: 4.8 });
    expect(measureWatermarkText("", 10, null, measurer)).toEqual({ width: 0, height: 12 });
    const flat: TextMeasurer = { font: "", measureText: () => ({ width: 0, fontBoundingBoxAscent: 0, fontBoundingBoxDescent: 2 }) };
    expect(measureWatermarkText("x", 10, null, flat)).toEqual({ width: 1, height: 12 });
  });
});
