// Format names, labels and presets by extension, and the remembered layout choices.
import { describe, expect, it } from "vitest";
import { compressPresetForQuality, extensionForFormat, formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import { COMPRESS_LAYOUT, readLayoutChoice, WATERMARK_LAYOUT, writeLayoutChoice } from "@/lib/layout-choices";

describe("formats", () => {
  it.each([
    ["/a/x.JPG", "jpeg", "JPEG", ".jpg"],
    ["x.heif", "heic", "HEIC", ".webp"],
    ["x.tif", "tiff", "TIFF", ".webp"],
    ["x.png", "png", "PNG", ".png"],
    ["x.gif", null, "—", ".webp"],
  ])("%s reads as %s", (path, format, label, ext) => {
    const f = sourceFormatFromPath(path);
    expect(f).toBe(format);
    expect(formatLabel(f)).toBe(label);
    expect(extensionForFormat(f ?? "gif")).toBe(ext);
  });

  it("names a preset only for its exact quality", () => {
    expect([90, 80, 65, 45, 70].map(compressPresetForQuality)).toEqual(["light", "standard", "strong", "extreme", null]);
  });
});

describe("layout choices", () => {
  it("falls back to the default for missing or foreign values and keeps a valid one", () => {
    expect(readLayoutChoice(COMPRESS_LAYOUT)).toBe("compare");
    window.localStorage.setItem(COMPRESS_LAYOUT.key, "Grid");
    expect(readLayoutChoice(COMPRESS_LAYOUT)).toBe("compare");
    writeLayoutChoice(WATERMARK_LAYOUT, "list");
    expect(window.localStorage.getItem("morvane-watermark-layout-v2")).toBe("list");
    expect(readLayoutChoice(WATERMARK_LAYOUT)).toBe("list");
  });
});
