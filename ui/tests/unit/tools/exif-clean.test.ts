// Where the EXIF screen asks each cleaned file to go, which items a run takes and what it sends,
// how reply elements change the list, and which closing message a run shows.
import { describe, expect, it } from "vitest";
import {
  CLEAN_DEFAULTS, abandonCleaning, applyCleanElement, buildCleanRequests, cleanFooter, cleanNotice, cleanOutputPath, cleanSaveProblem,
  countCleanRun, isCleanable, resetCleanOutcomes, type CleanOptions, type ExifCleanBatchItem,
} from "@/tools/exif/exif-clean";
import { newExifItem, type ExifCleanResult, type ExifItem } from "@/tools/exif/exif-logic";
import { report } from "./exif-fixtures";

const ready = (path: string, over: Partial<ExifItem> = {}): ExifItem => ({
  ...newExifItem(path, `asset://localhost${path}`, path),
  status: "ready",
  sizeBytes: 2048,
  report: report({ path }),
  ...over,
});
const options = (over: Partial<CleanOptions> = {}): CleanOptions => ({ ...CLEAN_DEFAULTS, ...over });
const outcome = (over: Partial<ExifCleanResult> = {}): ExifCleanResult => ({
  input: "/p/a.jpg", output: "/p/a-clean.jpg", overwritten: false, skipped: false, bytesIn: 2048, bytesOut: 1148,
  metadataRemovedBytes: 900, lossless: true, warnings: [], ...over,
});

describe("cleanOutputPath", () => {
  const heic = ready("/p/IMG_1.HEIC", { report: report({ path: "/p/IMG_1.HEIC", format: "heic" }) });
  const cases: { name: string; item: ExifItem; options: Partial<CleanOptions>; cannotWriteHeic?: boolean; want: string }[] = [
    { name: "new, next to the source, default suffix", item: ready("/p/photo.jpg"), options: {}, want: "/p/photo-clean.jpg" },
    { name: "new, custom folder, suffix off", item: ready("/p/photo.jpg"), options: { location: "custom", folder: "/out/" }, want: "/out/photo.jpg" },
    { name: "new, custom folder, suffix on", item: ready("/p/photo.jpg"), options: { location: "custom", folder: "/out", suffixOn: true, suffix: "_x" }, want: "/out/photo_x.jpg" },
    { name: "custom location without a folder stays beside the source", item: ready("/p/photo.jpg"), options: { location: "custom", folder: null }, want: "/p/photo.jpg" },
    { name: "overwrite keeps the source's own path", item: ready("/p/photo.jpg"), options: { saveTarget: "overwrite" }, want: "/p/photo.jpg" },
    { name: "a forbidden-only suffix falls back to -clean", item: ready("/p/photo.png", { report: report({ format: "png" }) }), options: { suffix: '<>:"|' }, want: "/p/photo-clean.png" },
    { name: "the suffix loses leading spaces and slashes", item: ready("/p/photo.jpg"), options: { suffix: "  a/b" }, want: "/p/photoab.jpg" },
    { name: "HEIC as JPEG beside the source", item: heic, options: {}, want: "/p/IMG_1-clean.jpg" },
    { name: "HEIC as JPEG even with overwrite", item: heic, options: { saveTarget: "overwrite" }, want: "/p/IMG_1-clean.jpg" },
    { name: "HEIC skipped keeps its name", item: heic, options: { heicPolicy: "skip" }, want: "/p/IMG_1-clean.HEIC" },
    { name: "HEIC where it could be written", item: heic, options: { saveTarget: "overwrite" }, cannotWriteHeic: false, want: "/p/IMG_1.HEIC" },
    { name: "no extension takes the report's format", item: ready("/p/scan", { report: report({ format: "tiff" }) }), options: {}, want: "/p/scan-clean.tiff" },
    { name: "no extension nor format gives jpg", item: { ...ready("/p/scan"), report: undefined, format: null }, options: {}, want: "/p/scan-clean.jpg" },
    { name: "only one dot before the extension", item: ready("/p/a.b.jpeg"), options: {}, want: "/p/a.b-clean.jpeg" },
    { name: "Windows paths join with a backslash", item: ready("C:\\Photos\\IMG.jpg"), options: {}, want: "C:\\Photos\\IMG-clean.jpg" },
    { name: "a bare drive folder gets its separator", item: ready("C:\\Photos\\IMG.jpg"), options: { location: "custom", folder: "D:" }, want: "D:\\IMG.jpg" },
    { name: "a file right under the root", item: ready("/IMG.jpg"), options: {}, want: "/IMG-clean.jpg" },
  ];
  it.each(cases)("$name", ({ item, options: over, cannotWriteHeic, want }) => {
    expect(cleanOutputPath(item, options(over), cannotWriteHeic)).toBe(want);
  });
});

describe("run requests", () => {
  const gps = ready("/p/gps.jpg");
  const camera = ready("/p/camera.jpg", { report: report({ path: "/p/camera.jpg", hasGps: false, riskFlags: ["device"] }) });
  const clean = ready("/p/clean.png", { report: report({ path: "/p/clean.png", format: "png", hasGps: false, hasRemovableAll: false, riskFlags: [] }) });
  const busy = { ...gps, id: "x", path: "/p/busy.jpg", status: "inspecting" as const };
  const failed = { ...gps, id: "y", path: "/p/failed.jpg", status: "error" as const };
  const picked = { ...ready("b.jpg"), report: undefined, path: "" };
  const list = [gps, camera, clean, busy, failed, picked];

  it("takes the items the mode can clean", () => {
    expect(list.filter((item) => isCleanable(item, "all")).map((i) => i.path)).toEqual(["/p/gps.jpg", "/p/camera.jpg"]);
    expect(list.filter((item) => isCleanable(item, "gpsOnly")).map((i) => i.path)).toEqual(["/p/gps.jpg"]);
  });

  it("sends every option, and bakes the orientation when it is not kept in mode all", () => {
    expect(buildCleanRequests(list, options({ keepIcc: false, saveTarget: "overwrite", heicPolicy: "skip" }))).toEqual([
      { input: "/p/gps.jpg", output: "/p/gps.jpg", mode: "all", keepIcc: false, orientationPolicy: "keepMinimalTag", overwrite: true, heicWindowsPolicy: "skip" },
      { input: "/p/camera.jpg", output: "/p/camera.jpg", mode: "all", keepIcc: false, orientationPolicy: "keepMinimalTag", overwrite: true, heicWindowsPolicy: "skip" },
    ]);
    const policies = (over: Partial<CleanOptions>) => buildCleanRequests(list, options(over)).map((r) => r.orientationPolicy);
    expect(policies({ keepOrientation: false })).toEqual(["bakePixels", "bakePixels"]);
    expect(policies({ orientationPolicy: "bakePixels" })).toEqual(["bakePixels", "bakePixels"]);
    // Without the orientation switch in GPS-only mode, the chosen policy goes as it is.
    expect(policies({ mode: "gpsOnly", keepOrientation: false })).toEqual(["keepMinimalTag"]);
    expect(buildCleanRequests(list, options({ mode: "gpsOnly" }))[0]).toMatchObject({ output: "/p/gps-clean.jpg", mode: "gpsOnly", overwrite: false });
  });

  it("refuses to run without a folder or, next to the sources, without a suffix", () => {
    expect(cleanSaveProblem(options())).toBeNull();
    expect(cleanSaveProblem(options({ suffix: "///" }))).toBe("suffixRequired");
    expect(cleanSaveProblem(options({ location: "custom" }))).toBe("noFolder");
    expect(cleanSaveProblem(options({ location: "custom", folder: "/out", suffix: "" }))).toBeNull();
    // Overwriting writes over the sources themselves: neither applies.
    expect(cleanSaveProblem(options({ saveTarget: "overwrite", location: "custom", suffix: "" }))).toBeNull();
  });
});

describe("applying clean elements", () => {
  const asset = (path: string) => `asset://localhost${path}`;
  const texts = { failed: "Clean failed" };
  const start = [ready("/p/a.jpg", { status: "cleaning" }), ready("/p/b.jpg", { status: "cleaning" }), { ...ready("/p/c.jpg"), status: "cleaning" as const, report: undefined }];
  const element = (input: string, over: Partial<ExifCleanBatchItem>): ExifCleanBatchItem => ({ index: 0, total: 3, input, cancelled: false, ...over });

  it("stores a written file with a fresh address, and takes it as the source when it was replaced", () => {
    const [a] = applyCleanElement(start, element("/p/a.jpg", { outcome: outcome() }), texts, asset, 42);
    expect(a).toMatchObject({ status: "done", outputPath: "/p/a-clean.jpg", outputSrc: "asset://localhost/p/a-clean.jpg?v=42", src: "asset://localhost/p/a.jpg", sizeBytes: 2048 });
    const replaced = applyCleanElement(start, element("/p/a.jpg", { outcome: outcome({ output: "/p/a.jpg", overwritten: true }) }), texts, asset, 7)[0]!;
    expect(replaced).toMatchObject({ status: "done", src: "asset://localhost/p/a.jpg?v=7", outputSrc: "asset://localhost/p/a.jpg?v=7", sizeBytes: 1148 });
  });

  it("marks skipped, failed and cancelled items", () => {
    let items = applyCleanElement(start, element("/p/a.jpg", { outcome: outcome({ skipped: true, skipReason: "alreadyClean" }) }), texts, asset, 1);
    items = applyCleanElement(items, element("/p/b.jpg", { error: "cannot write /out: Permission denied" }), texts, asset, 1);
    items = applyCleanElement(items, element("/p/c.jpg", {}), texts, asset, 1);
    expect(items.map((i) => [i.status, i.error])).toEqual([
      ["skipped", undefined],
      ["error", "cannot write /out: Permission denied"],
      ["error", "Clean failed"],
    ]);
    const cancelled = [element("/p/a.jpg", { cancelled: true }), element("/p/c.jpg", { cancelled: true })]
      .reduce((list, e) => applyCleanElement(list, e, texts, asset, 1), start as ExifItem[]);
    expect(cancelled.map((i) => i.status)).toEqual(["ready", "cleaning", "error"]);
  });

  it("an option change takes finished items back to ready, keeping inspections and failed inspections", () => {
    const done = applyCleanElement(start, element("/p/a.jpg", { outcome: outcome() }), texts, asset, 1)
      .map((item) => (item.path === "/p/a.jpg" ? { ...item, cleanedReport: report(), cleanedReportLoading: true } : item));
    const list = [...done, { ...ready("/p/d.jpg"), status: "error" as const, error: "x" }, { ...ready("/p/e.jpg"), status: "inspecting" as const, report: undefined }];
    const reset = resetCleanOutcomes(list);
    expect(reset[0]).toMatchObject({ status: "ready", cleanedReportLoading: false });
    expect(reset[0]).not.toHaveProperty("outcome");
    expect(reset[0]).not.toHaveProperty("outputPath");
    expect(reset[0]).not.toHaveProperty("cleanedReport");
    expect(reset[3]).toMatchObject({ status: "ready", error: undefined });
    expect(reset[4]).toBe(list[4]);
    // The item without a report that was left cleaning keeps its status.
    expect(reset[2]!.status).toBe("cleaning");
  });

  it("a failed command puts cleaning items back", () => {
    expect(abandonCleaning(start).map((i) => i.status)).toEqual(["ready", "ready", "error"]);
  });
});

describe("closing message and footer", () => {
  const e = (over: Partial<ExifCleanBatchItem>): ExifCleanBatchItem => ({ index: 0, total: 1, input: "/p/x.jpg", cancelled: false, ...over });
  const cleaned = (bytes: number) => e({ outcome: outcome({ metadataRemovedBytes: bytes }) });

  it("names the first that applies: cancelled, failed, cleaned, skipped", () => {
    const cancelledRun = [...Array(3)].map(() => cleaned(10)).concat([...Array(7)].map(() => e({ cancelled: true })));
    expect(cleanNotice(countCleanRun(cancelledRun))).toEqual({ tone: "info", key: "exif.toast.cancelled", values: { done: 3, cancelled: 7 } });
    expect(cleanNotice(countCleanRun([cleaned(1), e({ error: "boom" })]))).toEqual({ tone: "warning", key: "exif.toast.partlyFailed", values: { done: 1, failed: 1 } });
    expect(cleanNotice(countCleanRun([cleaned(1000), cleaned(536), e({ outcome: outcome({ skipped: true }) })]))).toEqual({
      tone: "success", key: "exif.toast.cleaned", values: { count: 2, saved: 1536 },
    });
    expect(cleanNotice(countCleanRun([e({ outcome: outcome({ skipped: true, metadataRemovedBytes: 0 }) })]))).toEqual({ tone: "info", key: "exif.toast.skipped", values: { count: 1 } });
    expect(cleanNotice(countCleanRun([]))).toBeNull();
  });

  it("counts finished items and removed bytes of the list", () => {
    const items: ExifItem[] = [
      ready("/p/a.jpg", { status: "done", outcome: outcome({ metadataRemovedBytes: 900 }) }),
      ready("/p/b.jpg", { status: "skipped", outcome: outcome({ skipped: true, metadataRemovedBytes: 0 }) }),
      ready("/p/c.jpg", { status: "error" }),
      ready("/p/d.jpg"),
      ready("/p/e.jpg", { status: "cleaning" }),
      ready("/p/f.jpg", { status: "done", outcome: outcome({ metadataRemovedBytes: 100 }) }),
    ];
    expect(cleanFooter(items)).toEqual({ finished: 4, total: 6, cleaned: 2, skipped: 1, removedBytes: 1000, percent: 67 });
    expect(cleanFooter([]).percent).toBe(0);
  });
});
