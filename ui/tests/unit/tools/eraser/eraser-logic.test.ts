// The AI eraser screen's rules: radius rules, point spacing, the pending strokes and what an erase
// sends and keeps, the history buttons and keys while an erase runs, requests, replies and the
// export name.
import { describe, expect, it } from "vitest";
import {
  type ApplyEnvironment, type EraserStroke, type KeyInput, type PaintState,
  applyDecision, applyRestAtOnce, beginStroke, clampRadius, compareAllowed, diameterLabel, documentOf, effectiveTool, eraseButtonEnabled,
  eraseFailed, eraseSucceeded, eraserOutputPath, exportRequest, exportedText, extendStroke, freshHistory, historyOf, keyAction, maxRadius,
  nudgeRadius, overlaySize, pressAction, radiusForImage, redoAllowed, resetAllowed, shownAfter, startErasing, strokeReleased,
  toolAfterAutoApply, undoAction, zoomPercent,
} from "@/tools/eraser/eraser-logic";

const erase = (x = 1): EraserStroke => ({ mode: "erase", radius: 20, points: [[x, x]] });
const unmark = (x = 1): EraserStroke => ({ mode: "unmark", radius: 20, points: [[x, x]] });
const paint = (pending: EraserStroke[], erasing: EraserStroke[] | null = null): PaintState => ({ pending, erasing });

describe("brush radius", () => {
  it.each<[string, { width: number; height: number }, number, number]>([
    // start: 2.5 % of the shorter side within 10..60; top: 12 % within 60..220
    ["small image: both bounds from below", { width: 300, height: 200 }, 10, 60],
    ["2000 x 1000", { width: 2000, height: 1000 }, 25, 120],
    ["rounded: 0.025 x 1020 = 25.5", { width: 1020, height: 4000 }, 26, 122],
    ["large image: both bounds from above", { width: 6000, height: 4000 }, 60, 220],
  ])("%s", (_name, image, start, top) => {
    expect(radiusForImage(image)).toBe(start);
    expect(maxRadius(image)).toBe(top);
  });

  it("before any image the top is 120", () => expect(maxRadius(null)).toBe(120));

  it.each<[string, number, number, number]>([
    ["within", 33.4, 120, 33],
    ["below 4", 1, 120, 4],
    ["above the top", 500, 220, 220],
    ["broken value falls back to 28", NaN, 120, 28],
  ])("clamp: %s", (_name, radius, max, expected) => expect(clampRadius(radius, max)).toBe(expected));

  it("brackets step by 4 within 4..top, and the slider shows the diameter", () => {
    expect(nudgeRadius(6, -4, 120)).toBe(4);
    expect(nudgeRadius(118, 4, 120)).toBe(120);
    expect(nudgeRadius(28, 4, 120)).toBe(32);
    expect(diameterLabel(12.5)).toBe("25 px");
  });
});

describe("strokes from the pointer", () => {
  const image = { width: 400, height: 300 };
  it.each<[number, number]>([
    // max(1.5, 0.18 x radius)
    [4, 1.5],
    [50, 9],
  ])("radius %s keeps points %s px apart", (radius, spacing) => {
    let s = beginStroke("brush", radius, image, { x: 100, y: 100 });
    s = extendStroke(s, image, { x: 100 + spacing - 0.01, y: 100 });
    expect(s.points).toHaveLength(1);
    s = extendStroke(s, image, { x: 100 + spacing, y: 100 });
    expect(s.points).toEqual([[100, 100], [100 + spacing, 100]]);
  });

  it("the brush erases, the unmark tool unmarks; points stay on the image", () => {
    const s = beginStroke("unmark", 10, image, { x: -20, y: 350 });
    expect(s).toEqual({ mode: "unmark", radius: 10, points: [[0, 300]] });
    expect(extendStroke(beginStroke("brush", 10, image, { x: 0, y: 0 }), image, { x: 900, y: -5 }).points.at(-1)).toEqual([400, 0]);
  });

  it.each<[string, Parameters<typeof pressAction>, ReturnType<typeof pressAction>]>([
    ["brush, primary", ["brush", false, 0], "paint"],
    ["unmark, primary", ["unmark", false, 0], "paint"],
    ["pan tool", ["pan", false, 0], "pan"],
    ["space held", ["brush", true, 0], "pan"],
    ["middle button", ["brush", false, 1], "pan"],
    ["right button", ["brush", false, 2], null],
  ])("press: %s", (_name, args, expected) => expect(pressAction(...args)).toBe(expected));
});

describe("applying", () => {
  const ready: ApplyEnvironment = { sessionId: "eraser-1", desktop: true, modelsMissing: false };
  const a = erase(1);
  const u = unmark(2);
  it.each<[string, PaintState, Partial<ApplyEnvironment>, ReturnType<typeof applyDecision>]>([
    ["nothing pending", paint([]), {}, { kind: "none" }],
    ["an erase running", paint([a], [a]), {}, { kind: "none" }],
    ["only unmark strokes: just cleared", paint([u]), {}, { kind: "clear" }],
    ["outside the desktop app", paint([a]), { desktop: false }, { kind: "desktopOnly" }],
    ["Big-LaMa missing: asks for the download", paint([a]), { modelsMissing: true }, { kind: "download" }],
    ["no session yet", paint([a]), { sessionId: null }, { kind: "none" }],
    ["every stroke in order, unmark too", paint([a, u]), {}, { kind: "send", request: { sessionId: "eraser-1", strokes: [a, u] } }],
  ])("%s", (_name, state, env, expected) => expect(applyDecision(state, { ...ready, ...env })).toEqual(expected));

  it("an answer drops only the strokes it carried; those painted meanwhile stay and go at once under auto-apply", () => {
    const [s1, s2, s3] = [erase(1), erase(2), erase(3)];
    const running = startErasing(paint([s1, s2]), [s1, s2]);
    // painted during the erase: a stroke equal in content to a carried one still counts as new
    const during = strokeReleased(running, { ...s1 }, true).state;
    const more = strokeReleased(during, s3, true).state;
    const after = eraseSucceeded(more);
    expect(after).toEqual({ pending: [{ ...s1 }, s3], erasing: null });
    expect(after.pending[0]).not.toBe(s1);
    expect(applyRestAtOnce(after, true)).toBe(true);
    expect(applyRestAtOnce(after, false)).toBe(false);
    expect(applyRestAtOnce(eraseSucceeded(running), true)).toBe(false);
  });

  it("a failed erase keeps every stroke for another try", () => {
    const s = erase();
    expect(eraseFailed(startErasing(paint([s]), [s]))).toEqual(paint([s]));
  });

  it("a release starts the timer only for an erase stroke under auto-apply", () => {
    expect(strokeReleased(paint([]), erase(), true).startTimer).toBe(true);
    expect(strokeReleased(paint([]), unmark(), true).startTimer).toBe(false);
    expect(strokeReleased(paint([]), erase(), false).startTimer).toBe(false);
  });
});

describe("history buttons and tools", () => {
  const s = erase();
  const idle = paint([]);
  const pending = paint([s]);
  const running = paint([s], [s]);
  const full = { editCount: 2, canUndo: true, canRedo: true };
  it.each<[string, PaintState, typeof full, ReturnType<typeof undoAction>, boolean, boolean]>([
    ["idle with history", idle, full, "call", true, true],
    ["a stroke pending: undo takes it back first", pending, full, "dropPending", true, true],
    ["an erase running: all wait", running, full, null, false, false],
    ["nothing to undo, redo or reset", idle, freshHistory(), null, false, false],
    ["after a reset: redo only", idle, { editCount: 0, canUndo: true, canRedo: true }, "call", true, false],
  ])("%s", (_name, state, history, undo, redo, reset) => {
    expect(undoAction(state, history)).toBe(undo);
    expect(redoAllowed(state, history)).toBe(redo);
    expect(resetAllowed(state, history)).toBe(reset);
  });

  it.each<[string, PaintState, boolean, boolean]>([
    ["erase stroke pending, auto-apply off", pending, false, true],
    ["only an unmark stroke: disabled", paint([unmark()]), false, false],
    ["under auto-apply there is no button", pending, true, false],
    ["an erase running", running, false, false],
  ])("Erase button: %s", (_name, state, auto, enabled) => expect(eraseButtonEnabled(state, auto)).toBe(enabled));

  it("the unmark tool needs auto-apply off or a pending stroke; switching auto-apply on brings the brush", () => {
    expect(effectiveTool("unmark", true, 0)).toBe("brush");
    expect(effectiveTool("unmark", true, 1)).toBe("unmark");
    expect(effectiveTool("unmark", false, 0)).toBe("unmark");
    expect(effectiveTool("pan", true, 0)).toBe("pan");
    expect(toolAfterAutoApply("unmark", true)).toBe("brush");
    expect(toolAfterAutoApply("unmark", false)).toBe("unmark");
    expect(compareAllowed({ editCount: 0, canUndo: true, canRedo: false })).toBe(false);
    expect(compareAllowed({ editCount: 1, canUndo: true, canRedo: false })).toBe(true);
  });
});

describe("keys", () => {
  const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, ...mods });
  const off = { autoApply: false, paint: paint([erase()]), history: { editCount: 1, canUndo: true, canRedo: false } };
  const autoIdle = { autoApply: true, paint: paint([]), history: freshHistory() };
  it.each<[string, KeyInput, typeof off, ReturnType<typeof keyAction>]>([
    ["B brush", key("b"), off, { kind: "tool", tool: "brush" }],
    ["E unmark with auto-apply off", key("E"), off, { kind: "tool", tool: "unmark" }],
    ["E ignored under auto-apply with nothing pending", key("e"), autoIdle, null],
    ["H pan", key("h"), autoIdle, { kind: "tool", tool: "pan" }],
    ["Enter applies an erase stroke with auto-apply off", key("Enter"), off, { kind: "apply" }],
    ["Enter with only an unmark stroke does nothing", key("Enter"), { ...off, paint: paint([unmark()]) }, null],
    ["Enter under auto-apply does nothing", key("Enter"), { ...off, autoApply: true }, null],
    ["Enter while erasing does nothing", key("Enter"), { ...off, paint: paint([erase()], []) }, null],
    ["Escape clears pending strokes", key("Escape"), off, { kind: "clearPending" }],
    ["Escape with nothing pending", key("Escape"), autoIdle, null],
    ["backslash compares after an erase", key("\\"), off, { kind: "compare" }],
    ["backslash before any erase", key("\\"), autoIdle, null],
    ["[ shrinks", key("["), off, { kind: "radius", delta: -4 }],
    ["AltGr ] grows", key("]", { ctrlKey: true, altKey: true }), off, { kind: "radius", delta: 4 }],
    ["Ctrl+Z undo", key("z", { ctrlKey: true }), off, { kind: "undo" }],
    ["Cmd+Shift+Z redo", key("Z", { metaKey: true, shiftKey: true }), off, { kind: "redo" }],
    ["Ctrl+O open", key("o", { ctrlKey: true }), off, { kind: "open" }],
    ["Ctrl+Enter export", key("Enter", { ctrlKey: true }), off, { kind: "export" }],
    ["Ctrl+C copy", key("c", { ctrlKey: true }), off, { kind: "copy" }],
    ["held Ctrl+C does not copy again", key("c", { ctrlKey: true, repeat: true }), off, null],
    ["Ctrl+= zooms in", key("=", { ctrlKey: true }), off, { kind: "zoom", factor: 1.25 }],
    ["Ctrl+- zooms out", key("-", { ctrlKey: true }), off, { kind: "zoom", factor: 0.8 }],
    ["Ctrl+0 resets the view", key("0", { ctrlKey: true }), off, { kind: "zoomReset" }],
    ["Alt+B is not a tool", key("b", { altKey: true }), off, null],
  ])("%s", (_name, event, context, expected) => expect(keyAction(event, "other", context)).toEqual(expected));

  it("every key is left to a text field being typed in", () => {
    for (const k of ["b", "Enter", "Escape", "[", "\\"]) expect(keyAction(key(k), "field", off)).toBeNull();
    expect(keyAction(key("z", { ctrlKey: true }), "field", off)).toBeNull();
  });
});

describe("view", () => {
  it("the zoom label counts device pixels; the overlay keeps its longer side within 1536", () => {
    expect(zoomPercent(0.25, 2, 2)).toBe(100);
    expect(zoomPercent(0.333, 1, NaN)).toBe(33);
    expect(overlaySize({ width: 6000, height: 3000 })).toEqual({ width: 1536, height: 768, scale: 0.256 });
    expect(overlaySize({ width: 800, height: 600 })).toEqual({ width: 800, height: 600, scale: 1 });
  });
});

describe("export", () => {
  it.each<[string, string, string | null, string, string]>([
    ["JPEG stays JPEG as .jpg", "/p/Holiday.JPEG", "jpeg", "jpeg", "/p/Holiday_erased.jpg"],
    ["WebP stays WebP", "/p/a.webp", "webp", "webp", "/p/a_erased.webp"],
    ["PNG", "/p/logo.png", "png", "png", "/p/logo_erased.png"],
    ["TIFF becomes PNG", "/p/scan.tif", "tiff", "png", "/p/scan_erased.png"],
    ["HEIC becomes PNG", "C:\\Photos\\IMG_1.heic", "heic", "png", "C:\\Photos\\IMG_1_erased.png"],
    ["only the last extension goes", "/p/a.b.jpg", "jpeg", "jpeg", "/p/a.b_erased.jpg"],
    ["a leading dot is not an extension", "/p/.hidden", "png", "png", "/p/.hidden_erased.png"],
    ["unknown format becomes PNG", "/p/x.jpg", null, "png", "/p/x_erased.png"],
  ])("%s", (_name, source, sourceFormat, format, output) => {
    expect(exportRequest("eraser-4", source, sourceFormat)).toEqual({ sessionId: "eraser-4", format, quality: 92, output, overwrite: false });
    expect(eraserOutputPath(source, format as "png")).toBe(output);
  });

  it("the toast names the written file and its size", () => {
    expect(exportedText({ output: "/p/logo_erased-2.png", bytesOut: 2048 })).toBe("logo_erased-2.png · 2.0 KB");
  });
});

describe("replies", () => {
  const load = { sessionId: "eraser-2", path: "/p/scan.tif", width: 640, height: 480, sourceFormat: "tiff", bytesIn: 999, warnings: [] };
  it.each<[string, unknown, string]>([
    ["a display copy is shown when named", "/cache/eraser-preview/eraser-2-source.png", "/cache/eraser-preview/eraser-2-source.png"],
    ["null shows the source", null, "/p/scan.tif"],
    ["an empty text shows the source", "", "/p/scan.tif"],
  ])("load: %s", (_name, displayPath, shown) => {
    expect(documentOf("/p/scan.tif", { ...load, displayPath })).toEqual({
      path: "/p/scan.tif", name: "scan.tif", displayPath: shown, width: 640, height: 480, sourceFormat: "tiff", bytesIn: 999, sessionId: "eraser-2",
    });
  });

  it("state: the preview, or the image when there is none; a reset shows the image", () => {
    const doc = documentOf("/p/a.png", { ...load, displayPath: null });
    const reply = { previewPath: "/c/eraser-2-3.png", width: 640, height: 480, editCount: 2, canUndo: true, canRedo: false, elapsedMs: 9, provider: "CPU", regionsProcessed: 1 };
    expect(historyOf(reply)).toEqual({ editCount: 2, canUndo: true, canRedo: false });
    expect(shownAfter(reply, doc, false)).toBe("/c/eraser-2-3.png");
    expect(shownAfter({ ...reply, previewPath: null }, doc, false)).toBe("/p/a.png");
    expect(shownAfter(reply, doc, true)).toBe("/p/a.png");
    expect(historyOf({ editCount: "x", canUndo: 1 })).toEqual(freshHistory());
  });
});
