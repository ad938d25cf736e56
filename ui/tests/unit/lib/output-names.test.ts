// Output file names beside the source or in a chosen folder, and the reset of a list's results.
import { describe, expect, it } from "vitest";
import {
  compressOutputPath, convertOutputPath, resetCompressItemResults, resetItemResults, watermarkOutputPath, type ResultFields,
} from "@/lib/output-names";

const png = { path: "/pics/a.png", name: "a.png", format: "png" };
const jpg = { path: "C:\\pics\\A.JPG", name: "A.JPG", format: "jpeg" };

describe("convertOutputPath", () => {
  it.each([
    ["same format, own folder, no suffix", png, "png", "original", null, "", "/pics/a-converted.png"],
    ["other format, own folder", png, "jpeg", "original", null, "", "/pics/a.jpg"],
    ["chosen folder equal to the source's, compared without case", jpg, "jpeg", "folder", "c:\\PICS\\", "", "c:\\PICS\\A-converted.jpg"],
    ["another folder keeps the name", png, "png", "folder", "/out", "", "/out/a.png"],
    ["a typed suffix is sanitised", png, "webp", "original", null, " _x/y", "/pics/a_xy.webp"],
    ["no folder chosen", png, "jpeg", "folder", null, "", "a.jpg"],
  ] as const)("%s", (_, item, format, mode, dir, suffix, expected) => {
    expect(convertOutputPath(item, format, mode, dir, suffix)).toBe(expected);
  });
});

describe("watermarkOutputPath", () => {
  it.each([
    ["same name in its own folder gets the automatic suffix", jpg, "jpeg", "original", null, "", "C:\\pics\\A-watermarked.jpg"],
    ["another folder keeps the name, extension lower-cased", jpg, "jpeg", "folder", "D:\\out", "", "D:\\out\\A.jpg"],
    ["another format takes its extension", jpg, "png", "original", null, "", "C:\\pics\\A.png"],
    ["a typed suffix is used as is", png, "png", "original", null, "-wm", "/pics/a-wm.png"],
  ] as const)("%s", (_, item, format, mode, dir, suffix, expected) => {
    expect(watermarkOutputPath(item, format, mode, dir, suffix)).toBe(expected);
  });

  it("uses the caller's automatic suffix", () => {
    expect(watermarkOutputPath(png, "png", "original", null, "", "-stamped")).toBe("/pics/a-stamped.png");
  });
});

it("compressOutputPath keeps the source extension and adds the suffix only when it is on", () => {
  expect(compressOutputPath(jpg, "original", null, true, "-min")).toBe("C:\\pics\\A-min.JPG");
  expect(compressOutputPath(jpg, "folder", "D:\\out", false, "-min")).toBe("D:\\out\\A.JPG");
});

describe("resetItemResults", () => {
  type Item = ResultFields & { id: number };
  const done: Item = {
    id: 1, status: "done", format: "png", bytesOut: 5, outputSrc: "s", outputFormat: "png", elapsedMs: 3, warnings: [], error: null, outputPath: "/o.png",
  };
  const pending: Item = { id: 2, status: "pending", format: "png", outputPath: "/keep.png" };
  const noFormat: Item = { id: 3, status: "error", error: "bad" };

  it("sends processed items back to pending; a pending item loses only its old output path", () => {
    const [a, b, c] = resetItemResults([done, pending, noFormat], false);
    expect(a).toEqual({ id: 1, status: "pending", format: "png" });
    // Left from an earlier run (a cancel, a quality change): the next run must not overwrite it.
    expect(b).toEqual({ id: 2, status: "pending", format: "png" });
    expect(c).toBe(noFormat);
  });

  it("keeps the output paths when asked, and a pending item is then left alone", () => {
    const [a, b] = resetItemResults([done, pending], true);
    expect(a).toEqual({ id: 1, status: "pending", format: "png", outputPath: "/o.png" });
    expect(b).toBe(pending);
  });

  it("the compression variant ignores the format and keeps output format and warnings", () => {
    const [a, b, c] = resetCompressItemResults([done, pending, noFormat], false);
    expect(a).toEqual({ id: 1, status: "pending", format: "png", outputFormat: "png", warnings: [] });
    expect(b).toEqual({ id: 2, status: "pending", format: "png" });
    expect(c).toEqual({ id: 3, status: "pending" });
  });
});
