// The Image to SVG screen's rules: presets and the selector, the preview wait and stale answers,
// export naming and its memory, and the Ctrl+C rule.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_OPTIONS, PRESETS, PreviewScheduler, applyPreset, copyShortcutApplies, documentFromProbe, exportKey, planExport, presetOf,
  previewRequest, visibleControls, type VectorizeOptions,
} from "@/tools/vectorize/vectorize-logic";
import { saveDefaults } from "@/tools/batch/save-location";

describe("presets", () => {
  it("shows the preset whose ten options match, whatever the size and background", () => {
    expect(presetOf(DEFAULT_OPTIONS)).toBe("logo");
    const poster = applyPreset(DEFAULT_OPTIONS, "poster");
    expect(poster).toMatchObject({ filterSpeckle: 8, colorPrecision: 5, layerDifference: 48, cornerThreshold: 120, pathPrecision: 1 });
    expect(presetOf({ ...poster, maxDimension: 2048 })).toBe("poster");
    expect(presetOf({ ...poster, maxDimension: 0, removeBackground: true })).toBe("poster");
    expect(presetOf({ ...poster, layerDifference: 46 })).toBeNull();
    expect(presetOf(applyPreset({ ...DEFAULT_OPTIONS, maxDimension: 1024 }, "bw"))).toBe("bw");
    expect(applyPreset({ ...DEFAULT_OPTIONS, maxDimension: 1024, removeBackground: true }, "illustration")).toEqual({
      ...PRESETS.illustration, maxDimension: 1024, removeBackground: true,
    });
  });

  it("shows each control only where it applies", () => {
    expect(visibleControls(DEFAULT_OPTIONS)).toEqual({
      colorPrecision: true, layerDifference: true, hierarchy: true, binaryThreshold: false, invert: false, cornerThreshold: true,
    });
    expect(visibleControls({ ...DEFAULT_OPTIONS, colorMode: "binary", curveMode: "polygon" })).toEqual({
      colorPrecision: false, layerDifference: false, hierarchy: false, binaryThreshold: true, invert: true, cornerThreshold: false,
    });
  });

  it("sends the options as set, layer difference 0 included", () => {
    const options: VectorizeOptions = { ...DEFAULT_OPTIONS, layerDifference: 0 };
    expect(previewRequest({ path: "/p/logo.png" }, options)).toEqual({ input: "/p/logo.png", options: { ...options, layerDifference: 0 } });
  });
});

describe("PreviewScheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("starts only the last change, 200 ms after it, and ignores older answers", async () => {
    const scheduler = new PreviewScheduler();
    const started: number[] = [];
    const applied: string[] = [];
    const answers = new Map<number, (value: string) => void>();
    const schedule = (label: string) =>
      scheduler.schedule(
        (generation) => {
          started.push(generation);
          return new Promise<string>((resolve) => answers.set(generation, () => resolve(label)));
        },
        { onDone: (value) => applied.push(value), onError: () => applied.push("error") },
      );

    for (const position of ["t=40", "t=60", "t=80"]) {
      schedule(position);
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(started).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(started).toEqual([1]);

    schedule("t=100");
    await vi.advanceTimersByTimeAsync(200);
    expect(started).toEqual([1, 2]);
    answers.get(2)!("");
    answers.get(1)!("");
    await vi.runAllTimersAsync();
    expect(applied).toEqual(["t=100"]);

    schedule("closed");
    await vi.advanceTimersByTimeAsync(200);
    scheduler.invalidate();
    answers.get(3)!("");
    await vi.runAllTimersAsync();
    expect(applied).toEqual(["t=100"]);
  });
});

describe("export naming", () => {
  const doc = { name: "logo.final.png", folder: "/p/in" };

  it("writes beside the source or in the chosen folder, with the suffix when on", () => {
    const save = saveDefaults("-vector");
    expect(planExport(doc, DEFAULT_OPTIONS, save, null)).toEqual({ ok: true, output: "/p/in/logo.final.svg", overwrite: false });
    expect(planExport(doc, DEFAULT_OPTIONS, { ...save, suffixOn: true, suffix: "-v/2" }, null)).toEqual({
      ok: true, output: "/p/in/logo.final-v2.svg", overwrite: false,
    });
    expect(planExport(doc, DEFAULT_OPTIONS, { ...save, location: "custom", folder: "/out" }, null)).toMatchObject({ output: "/out/logo.final.svg" });
    expect(planExport(doc, DEFAULT_OPTIONS, { ...save, location: "custom" }, null)).toEqual({ ok: false, problem: "noFolder" });
  });

  it("overwrites the last export until an option or a save setting changes", () => {
    const save = saveDefaults("-vector");
    const memory = { path: "/p/in/logo.final-2.svg", key: exportKey(DEFAULT_OPTIONS, save) };
    expect(planExport(doc, DEFAULT_OPTIONS, save, memory)).toEqual({ ok: true, output: "/p/in/logo.final-2.svg", overwrite: true });
    expect(planExport(doc, { ...DEFAULT_OPTIONS, invert: true }, save, memory)).toMatchObject({ output: "/p/in/logo.final.svg", overwrite: false });
    expect(planExport(doc, DEFAULT_OPTIONS, { ...save, suffix: "-x" }, memory)).toMatchObject({ overwrite: false });
  });
});

describe("copy shortcut", () => {
  const key = (over: Partial<KeyboardEvent> = {}) => ({ key: "c", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false, ...over });
  const idle = { inTextField: false, hasSelection: false, previewShown: true };

  it.each([
    ["Ctrl+C over the stage", key(), idle, true],
    ["Cmd+C", key({ ctrlKey: false, metaKey: true }), idle, true],
    ["in a text field", key(), { ...idle, inTextField: true }, false],
    ["with text selected", key(), { ...idle, hasSelection: true }, false],
    ["before a preview", key(), { ...idle, previewShown: false }, false],
    ["plain C", key({ ctrlKey: false }), idle, false],
    ["Ctrl+Shift+C", key({ shiftKey: true }), idle, false],
    ["Ctrl+V", key({ key: "v" }), idle, false],
  ])("%s", (_name, event, state, expected) => {
    expect(copyShortcutApplies(event, state)).toBe(expected);
  });
});

describe("opening", () => {
  const texts = { couldNotOpen: (name: string, reason: string) => `${name} — ${reason}`, unreadable: "Couldn't read the image. The format may be unsupported." };
  it("refuses what the probe could not read", () => {
    expect(documentFromProbe("/p/a.png", undefined, texts, "src")).toEqual({ ok: false, message: "a.png — Couldn't read the image. The format may be unsupported." });
    expect(documentFromProbe("/p/a.png", { name: "a.png", error: "cannot decode" }, texts, "src")).toEqual({ ok: false, message: "a.png — cannot decode" });
    expect(documentFromProbe("/p/a.png", { name: "a.png", format: null }, texts, "src")).toMatchObject({ ok: false });
    expect(documentFromProbe("/p/a.png", { name: "a.png", format: "png", width: 3, height: 2, sizeBytes: 9, hasAlpha: true }, texts, "src")).toEqual({
      ok: true,
      document: { path: "/p/a.png", name: "a.png", folder: "/p", src: "src", width: 3, height: 2, sizeBytes: 9, format: "png", hasAlpha: true },
    });
  });
});
