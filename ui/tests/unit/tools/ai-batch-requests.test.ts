// What the upscale and background-removal screens send: target formats and names (HEIC to JPEG,
// TIFF to PNG, the automatic "-upscaled" and "-nobg" suffixes), reruns that overwrite their own
// earlier outputs, refused save settings, and what a settings change keeps.
import { describe, expect, it } from "vitest";
import type { Settlement } from "@/ipc/batch";
import { itemFromProbe } from "@/tools/batch/list-items";
import type { SaveSettings } from "@/tools/batch/save-location";
import {
  UPSCALE_DEFAULTS, changeKeepsOutputs, finishUpscaleItem, markRunStart, planUpscaleRun, resetUpscaleResults,
  type UpscaleItem, type UpscaleSettings,
} from "@/tools/upscale/upscale-logic";
import { REMOVE_BG_DEFAULTS, planRemoveBgRun, removeBgOutputPath, type RemoveBgItem } from "@/tools/remove-bg/remove-bg-logic";

function item(path: string, format: string | null, extra: Partial<UpscaleItem> = {}): UpscaleItem {
  const base = itemFromProbe(
    { path, name: "", sizeBytes: 1000, width: 400, height: 300, format, pages: 1, bitDepth: 8, hasAlpha: false, error: null },
    { unsupportedText: "Unsupported format" },
  );
  return { ...base, ...extra };
}

const upscale = (over: Partial<UpscaleSettings> = {}): UpscaleSettings => ({ ...UPSCALE_DEFAULTS, ...over });
const MODEL = "upscale-nomos-webphoto-realplksr-fp16";

function requestsOf(items: UpscaleItem[], settings: UpscaleSettings) {
  const plan = planUpscaleRun(items, settings, MODEL);
  if (!plan.ok) throw new Error(`refused: ${plan.problem}`);
  return plan.requests;
}

describe("upscale requests", () => {
  it.each([
    // source, its format, output choice, location, folder, suffix on, suffix -> output, format sent
    ["/p/a.heic", "heic", "original", "original", null, false, "-upscaled", "/p/a-upscaled.jpg", "jpeg"],
    ["/p/a.tif", "tiff", "original", "original", null, false, "-upscaled", "/p/a-upscaled.png", "png"],
    ["/p/a.webp", "webp", "original", "original", null, false, "-big", "/p/a-big.webp", "webp"],
    ["/p/a.png", "png", "jpeg", "original", null, false, "-upscaled", "/p/a-upscaled.jpg", "jpeg"],
    // A chosen folder without a suffix keeps the name, unless that would be the source itself.
    ["/p/a.jpg", "jpeg", "original", "custom", "/out", false, "-upscaled", "/out/a.jpg", "jpeg"],
    ["/p/a.jpg", "jpeg", "original", "custom", "/P/", false, "-upscaled", "/P/a-upscaled.jpg", "jpeg"],
    ["/p/a.jpeg", "jpeg", "jpeg", "custom", "/p", false, "", "/p/a-upscaled.jpg", "jpeg"],
    ["/p/a.jpg", "jpeg", "png", "custom", "/p", false, "", "/p/a.png", "png"],
    ["/p/a.png", "png", "original", "custom", "/out", true, "-2x", "/out/a-2x.png", "png"],
    ["C:\\Pics\\b.HEIC", "heic", "original", "custom", "c:\\pics\\", false, "", "c:\\pics\\b.jpg", "jpeg"],
  ] as const)("%s (%s) as %s into %s %s -> %s", (path, sourceFormat, format, location, folder, suffixOn, suffix, output, sent) => {
    const [request] = requestsOf([item(path, sourceFormat)], upscale({ format, location, folder, suffixOn, suffix }));
    expect(request).toMatchObject({ input: path, output, format: sent, overwrite: false, modelId: MODEL, scale: "2x", quality: 92, background: "#FFFFFF" });
  });

  it("refuses a run without a folder or, next to the originals, without a suffix; unreadable items are never sent", () => {
    expect(planUpscaleRun([item("/p/a.png", "png")], upscale({ location: "custom", folder: null }), MODEL)).toEqual({ ok: false, problem: "noFolder" });
    expect(planUpscaleRun([item("/p/a.png", "png")], upscale({ suffix: "" }), MODEL)).toEqual({ ok: false, problem: "suffixRequired" });
    const unreadable = item("/p/x.bmp", null);
    expect(unreadable).toMatchObject({ status: "error", error: "Unsupported format" });
    expect(planUpscaleRun([unreadable], upscale(), MODEL)).toEqual({ ok: false, problem: "nothing" });
  });

  it("runs what is not done, and when all is done reruns everything over its own earlier outputs", () => {
    const done = item("/p/a.png", "png", { status: "done", outputPath: "/p/a-upscaled.png" });
    const failed = item("/p/b.png", "png", { status: "error", error: "boom" });
    expect(requestsOf([done, failed], upscale()).map((r) => r.input)).toEqual(["/p/b.png"]);

    const doneB = { ...failed, status: "done" as const, error: null, outputPath: "/p/b-upscaled-2.png" };
    const rerun = requestsOf([done, doneB], upscale({ suffix: "-other" }));
    expect(rerun.map((r) => [r.output, r.overwrite])).toEqual([
      ["/p/a-upscaled.png", true],
      ["/p/b-upscaled-2.png", true],
    ]);
  });

  it("a rerun after a scale change overwrites; after a format change it writes new names", () => {
    const done = item("/p/a.png", "png", { status: "done", outputPath: "/p/a-upscaled.png", bytesOut: 9, outputWidth: 800, outputScale: "2x" });
    const afterScale = resetUpscaleResults([done], changeKeepsOutputs("scale"));
    expect(afterScale[0]).toMatchObject({ status: "pending", outputPath: "/p/a-upscaled.png" });
    expect(afterScale[0]!.bytesOut).toBeUndefined();
    expect(afterScale[0]!.outputWidth).toBeUndefined();
    expect(requestsOf(afterScale, upscale({ scale: "4x" }))[0]).toMatchObject({ output: "/p/a-upscaled.png", overwrite: true, scale: "4x" });

    const afterFormat = resetUpscaleResults([done], changeKeepsOutputs("format"));
    expect(afterFormat[0]!.outputPath).toBeUndefined();
    expect(requestsOf(afterFormat, upscale({ format: "webp" }))[0]).toMatchObject({ output: "/p/a-upscaled.webp", overwrite: false });
    expect(["quality", "background", "scale"].every((f) => changeKeepsOutputs(f as never))).toBe(true);
    expect(["format", "location", "folder", "suffixOn", "suffix"].some((f) => changeKeepsOutputs(f as never))).toBe(false);
  });
});

describe("upscale item results", () => {
  const outcome = {
    input: "/p/a.heic", output: "/p/a-upscaled.jpg", sourceFormat: "heic", format: "jpeg", scale: "4x", bytesIn: 10, bytesOut: 99,
    sourceWidth: 300, sourceHeight: 400, width: 1200, height: 1600, quality: 92, lossless: false, elapsedMs: 1234, provider: "CPU",
    warnings: [{ code: "alphaFlattened", detail: "#FFFFFF" }],
  };

  it("takes the result's facts, goes back to pending on cancel and shows the screen's text for a bare failure", () => {
    const a = item("/p/a.heic", "heic", { status: "done", outputPath: "/p/a-upscaled.jpg" });
    const b = item("/p/b.png", "png", { status: "error", error: "old" });
    const c = item("/p/c.png", "png", { status: "error", error: "not in this run" });
    const started = markRunStart([a, b, c], [a.id, b.id]);
    expect(started.map((i) => [i.status, i.error ?? null, i.progress ?? null])).toEqual([
      ["running", null, 0],
      ["pending", null, null],
      ["error", "not in this run", null],
    ]);

    const source = item("/p/a.heic", "heic", { status: "running", progress: 40, tileCurrent: 2, tileTotal: 5 });
    const done = finishUpscaleItem(source, { kind: "done", outcome, payload: {} } as Settlement, "Upscaling failed", 42);
    expect(done).toMatchObject({
      status: "done", progress: 100, width: 300, height: 400, format: "heic", bytesOut: 99, outputWidth: 1200, outputHeight: 1600,
      outputPath: "/p/a-upscaled.jpg", outputFormat: "jpeg", outputScale: "4x", elapsedMs: 1234, provider: "CPU", tileTotal: null,
    });
    expect(done.outputSrc).toBe(`asset://localhost/${encodeURIComponent("/p/a-upscaled.jpg")}?v=42`);
    expect(finishUpscaleItem(source, { kind: "cancelled", payload: {} }, "Upscaling failed")).toMatchObject({ status: "pending", progress: null, tileCurrent: null });
    expect(finishUpscaleItem(source, { kind: "failed", error: "", payload: null }, "Upscaling failed")).toMatchObject({ status: "error", error: "Upscaling failed" });
  });
});

describe("background-removal requests", () => {
  const save = (over: Partial<SaveSettings> = {}): SaveSettings => ({ ...REMOVE_BG_DEFAULTS, ...over });
  const bg = (path: string, format: string): RemoveBgItem => item(path, format);

  it.each([
    ["/p/a.png", save(), "/p/a-nobg.png"],
    ["/p/a.jpg", save(), "/p/a-nobg.png"],
    // Chosen folder equal to the source's, switch off: only a PNG source would be hit by its own name.
    ["/p/a.png", save({ location: "custom", folder: "/P", suffixOn: false }), "/P/a-nobg.png"],
    ["/p/a.jpg", save({ location: "custom", folder: "/p", suffixOn: false }), "/p/a.png"],
    ["/p/a.png", save({ location: "custom", folder: "/elsewhere", suffixOn: false }), "/elsewhere/a.png"],
    ["/p/a.webp", save({ location: "custom", folder: "/o", suffixOn: true, suffix: "-cut" }), "/o/a-cut.png"],
  ] as const)("%s -> %s", (path, settings, output) => {
    expect(removeBgOutputPath(bg(path, path.endsWith(".png") ? "png" : "jpeg"), settings)).toBe(output);
  });

  it("sends only input, output, overwrite and the model; a rerun overwrites the earlier cutouts", () => {
    const first = planRemoveBgRun([bg("/p/a.jpg", "jpeg")], save(), "remove-bg-birefnet-lite-fp16");
    expect(first).toEqual({
      ok: true,
      ids: [expect.any(String)],
      requests: [{ input: "/p/a.jpg", output: "/p/a-nobg.png", overwrite: false, modelId: "remove-bg-birefnet-lite-fp16" }],
    });
    const done = { ...bg("/p/a.jpg", "jpeg"), status: "done" as const, outputPath: "/p/a-nobg-2.png" };
    const again = planRemoveBgRun([done], save(), "remove-bg-birefnet-lite-fp16");
    expect(again.ok && again.requests[0]).toMatchObject({ output: "/p/a-nobg-2.png", overwrite: true });
    expect(planRemoveBgRun([done], save({ suffix: "  " }), "m")).toEqual({ ok: false, problem: "suffixRequired" });
  });
});
