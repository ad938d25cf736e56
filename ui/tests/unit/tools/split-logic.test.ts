// The split screen's rules on the same vectors as the back end's cut tests: cut positions, the
// live plan and its errors, the naming preview, the requests of a run.
import { describe, expect, it } from "vitest";
import {
  SPLIT_DEFAULTS, cutPositions, namingPreview, planSplit, planSplitRun, splitRequestFor, tileName, tileSizeText,
  type SplitItem, type SplitSettings,
} from "@/tools/split/split-logic";

const settings = (extra: Partial<SplitSettings> = {}): SplitSettings => ({ ...SPLIT_DEFAULTS, ...extra });
function row(name: string, width: number, height: number, format: string | null = "png", extra: Partial<SplitItem> = {}): SplitItem {
  return { id: name, path: `/p/${name}`, name, directory: "/p", sizeBytes: 1, width, height, src: "", format, pages: 1, bitDepth: 8, hasAlpha: false, status: "pending", ...extra };
}

describe("cutPositions", () => {
  it.each([
    [10, { kind: "count", count: 3 }, [0, 3, 7, 10]],
    [10, { kind: "count", count: 4 }, [0, 3, 5, 8, 10]],
    [4, { kind: "count", count: 5 }, "smaller"],
    [10, { kind: "count", count: 0 }, "invalid"],
    [10, { kind: "count", count: 21 }, "invalid"],
    [1000, { kind: "size", size: 300 }, [0, 300, 600, 900, 1000]],
    [500, { kind: "size", size: null }, [0, 500]],
    [10, { kind: "size", size: 0 }, "invalid"],
    [0, { kind: "size", size: 10 }, "invalid"],
  ] as const)("%i by %j", (length, cut, want) => {
    expect(cutPositions(length, cut)).toEqual(want);
  });
});

describe("planSplit", () => {
  it.each([
    ["1 × 1", 100, 100, settings({ rows: 1, cols: 1 }), "single"],
    ["0 × 1", 100, 100, settings({ rows: 0, cols: 1 }), "invalid"],
    ["5 columns on 4 px", 4, 100, settings({ rows: 1, cols: 5 }), "smaller"],
    ["600 tiles", 300, 200, settings({ method: "fixedSize", axis: "both", tileWidth: 10, tileHeight: 10 }), "tooMany"],
    ["100,000,000 one-pixel columns", 100_000_000, 1, settings({ method: "fixedSize", axis: "width", tileWidth: 1 }), "tooMany"],
    ["zero side", 0, 10, settings(), "invalid"],
  ] as const)("refuses %s", (_name, width, height, chosen, problem) => {
    expect(planSplit(width, height, chosen)).toEqual({ ok: false, problem });
  });

  it("accepts exactly 400 tiles and 1 × 3", () => {
    const four = planSplit(300, 200, settings({ method: "fixedSize", axis: "both", tileWidth: 15, tileHeight: 10 }));
    expect(four.ok && four.tileCount).toBe(400);
    const three = planSplit(10, 7, settings({ rows: 1, cols: 3 }));
    expect(three).toEqual({ ok: true, columns: [0, 3, 7, 10], rows: [0, 7], tileCount: 3, single: false });
    if (three.ok) expect(tileSizeText(three)).toBe("3–4 × 7 px");
  });

  it("a width-only tile size cuts columns only; an image within one tile needs no split", () => {
    const plan = planSplit(1000, 500, settings({ method: "fixedSize", axis: "width", tileWidth: 300 }));
    expect(plan).toEqual({ ok: true, columns: [0, 300, 600, 900, 1000], rows: [0, 500], tileCount: 4, single: false });
    expect(planSplit(800, 1200, settings({ method: "fixedSize", axis: "height", tileHeight: 1500 }))).toMatchObject({ ok: true, single: true });
  });
});

describe("naming", () => {
  it.each([
    [1, 12, "jpeg", "photo_01.jpg"],
    [12, 12, "jpeg", "photo_12.jpg"],
    [1, 100, "png", "photo_001.png"],
    [100, 100, "png", "photo_100.png"],
    [7, 9, "webp", "photo_07.webp"],
  ] as const)("tile %i of %i as %s is %s", (index, count, format, want) => {
    expect(tileName("photo", index, count, format)).toBe(want);
  });

  it("previews the first image's first and last name in the resolved format", () => {
    expect(namingPreview(row("name.heic", 10, 10, "heic"), 12, "original")).toBe("name_01.jpg … name_12.jpg");
    expect(namingPreview(row("scan.tif", 10, 10, "tiff"), 1, "original")).toBe("scan_01.png");
    expect(namingPreview(null, 4, "webp")).toBe("image_01.webp … image_04.webp");
  });
});

describe("planSplitRun", () => {
  it("sends only rows with a valid plan; width-only sends a null tile_height", () => {
    const chosen = settings({ method: "fixedSize", axis: "width", tileWidth: 100 });
    const plan = planSplitRun([row("a.png", 400, 50), row("b.png", 50_000, 10), row("c.jpg", 300, 300, "jpeg")], chosen);
    expect(plan).toEqual({
      ok: true,
      ids: ["a.png", "c.jpg"],
      requests: [
        { input: "/p/a.png", mode: { kind: "fixedSize", tile_width: 100, tile_height: null }, format: "original", quality: 92, background: "#FFFFFF", saveMode: "subfolder", outputDir: null },
        { input: "/p/c.jpg", mode: { kind: "fixedSize", tile_width: 100, tile_height: null }, format: "original", quality: 92, background: "#FFFFFF", saveMode: "subfolder", outputDir: null },
      ],
    });
  });

  it("a 1 × 1 grid never reaches the back end; a chosen folder must be chosen", () => {
    expect(planSplitRun([row("a.png", 10, 10)], settings({ rows: 1, cols: 1 }))).toEqual({ ok: false, problem: "nothing" });
    expect(planSplitRun([row("a.png", 10, 10)], settings({ saveMode: "custom" }))).toEqual({ ok: false, problem: "noFolder" });
    expect(splitRequestFor(row("a.png", 10, 10), settings({ saveMode: "custom", folder: "/out" }))).toMatchObject({
      mode: { kind: "grid", rows: 3, cols: 3 },
      outputDir: "/out",
    });
  });
});
