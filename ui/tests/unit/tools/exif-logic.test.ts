// The EXIF screen's pure rules: sizes, inspection elements, filters, search and the cleaned banner.
import { describe, expect, it } from "vitest";
import {
  applyInspectElement, cleanedBanner, filterCounts, formatByteSize, newExifItem, rowFlags, searchReport,
  type ExifInspectReport, type ExifItem,
} from "@/tools/exif/exif-logic";
import { report } from "./exif-fixtures";

const labels: Record<string, string> = { "camera.iso": "ISO", "camera.make": "Make", "gps.coordinates": "Coordinates", "file.format": "Format" };
const label = (row: { key: string; rawName: string }) => labels[row.key] ?? row.rawName;

describe("formatByteSize", () => {
  it.each([
    [0, "—"], [-5, "—"], [Number.NaN, "—"], [512, "512 B"], [1023, "1023 B"], [1536, "1.5 KB"], [20480, "20 KB"],
    [10 * 1024 - 1, "10.0 KB"], [1048576, "1.0 MB"], [5 * 1024 ** 3, "5120 MB"],
  ])("%s bytes read %s", (n, text) => expect(formatByteSize(n)).toBe(text));
});

describe("applyInspectElement", () => {
  const base = (path: string): ExifItem => newExifItem(path, "", path);
  it("stores a report, fails an error, leaves a cancelled item without report", () => {
    const items = [base("/p/a.jpg"), base("/p/b.jpg"), base("/p/c.jpg")];
    let next = applyInspectElement(items, { index: 0, total: 3, path: "/p/a.jpg", report: report(), cancelled: false }, "Inspection failed");
    next = applyInspectElement(next, { index: 1, total: 3, path: "/p/b.jpg", error: "cannot read /p/b.jpg: No such file or directory", cancelled: false }, "Inspection failed");
    next = applyInspectElement(next, { index: 2, total: 3, path: "/p/c.jpg", cancelled: true }, "Inspection failed");
    expect(next[0]).toMatchObject({ status: "ready", width: 640, height: 427, sizeBytes: 2048, format: "jpeg" });
    expect(next[1]).toMatchObject({ status: "error", error: "cannot read /p/b.jpg: No such file or directory" });
    expect(next[2]!.status).toBe("inspecting");
    const noError = applyInspectElement([base("/p/d.jpg")], { index: 0, total: 1, path: "/p/d.jpg", cancelled: false }, "Inspection failed");
    expect(noError[0]!.error).toBe("Inspection failed");
  });
  it("takes the format from the report and keeps known sizes when the report has none", () => {
    const item = { ...base("/p/x.heif"), width: 10, height: 20 };
    const [next] = applyInspectElement([item], { index: 0, total: 1, path: "/p/x.heif", report: report({ format: "heic", width: 0, height: 0 }), cancelled: false }, "");
    expect(next).toMatchObject({ format: "heic", width: 10, height: 20 });
  });
});

describe("filters", () => {
  it("counts all, GPS, metadata and clean items", () => {
    const ready = (r: ExifInspectReport): ExifItem => ({ ...newExifItem(r.path, "", r.path), status: "ready", report: r });
    const items = [
      ready(report()),
      ready(report({ path: "/p/b.jpg", hasGps: false, riskFlags: ["device"] })),
      ready(report({ path: "/p/c.jpg", hasGps: false, hasRemovableAll: false, riskFlags: [] })),
      { ...newExifItem("/p/d.jpg", "", "d"), status: "done" as const },
      newExifItem("/p/e.jpg", "", "e"),
    ];
    expect(filterCounts(items)).toEqual({ all: 5, gps: 1, metadata: 2, clean: 2 });
  });
  it("shows three flags and the count of the rest", () => {
    const item: ExifItem = { ...newExifItem("/p/a.jpg", "", "a"), report: report({ riskFlags: ["gps", "device", "thumbnail", "datetime", "software"] }) };
    expect(rowFlags(item)).toEqual({ shown: ["gps", "device", "thumbnail"], more: 2 });
  });
});

describe("searchReport", () => {
  it("finds iso in labels, raw names, tag names and values", () => {
    const found = searchReport(report(), "  ISO ", label);
    expect(found.groups.map((g) => [g.id, g.rows.map((r) => r.key)])).toEqual([["camera", ["camera.iso"]]]);
    expect(found.rawTags.map((t) => t.tagId)).toEqual(["0x8833"]);
    expect(found.nothing).toBe(false);
  });
  it("reports no match for a text found nowhere, and everything for an empty text", () => {
    expect(searchReport(report(), "zebra", label)).toEqual({ groups: [], rawTags: [], nothing: true });
    const all = searchReport(report(), "", label);
    expect(all.groups.map((g) => g.id)).toEqual(["gps", "camera", "fileColor"]);
    expect(all.rawTags).toHaveLength(3);
  });
  it("matches raw tags by IFD", () => {
    expect(searchReport(report(), "ifd0", label).rawTags.map((t) => t.name)).toEqual(["Make"]);
  });
});

describe("cleanedBanner", () => {
  const outcome = { input: "a", output: "b", bytesIn: 10, bytesOut: 5, metadataRemovedBytes: 5 };
  it.each([
    [{ lossless: true }, "exif.banner.lossless"],
    [{ lossless: false, warnings: ["orientationBaked"] }, "exif.banner.baked"],
    [{ lossless: false, warnings: ["heicConvertedToJpeg"] }, "exif.banner.converted"],
    [{ lossless: false, warnings: ["tiffFallbackPng"] }, "exif.banner.reencoded"],
    [{ lossless: false }, "exif.banner.reencoded"],
  ])("%o says %s", (over, key) => expect(cleanedBanner({ ...outcome, ...over })).toBe(key));
});
