// The cut-out screen's rules: history bounds, mask and render sizes, the detail rectangle, gestures
// turned into edits, keys, request bodies, replies, and the export name with its overwrite sequence.
import { describe, expect, it } from "vitest";
import {
  type DocState, type Gesture, type GestureContext, type KeyInput, type PixelRect, type PromptPoint,
  beginGesture, clampHardness, copyRequest, cutoutOutputPath, defaultBrush, detailOf, detailRect, detailRefineRequest, draftBox, endGesture,
  exportAllowed, exportRequest, exportTargetFor, exportWritten, fullPreviewOf, fullRefineRequest, hoverAllowed,
  hoverRequest, keyAction, maskLongSide, moveGesture, newDoc, nextExport, nudgeRadius, predictRequest, pushHistory, redo,
  renderScale, resetHistory, undo, viewRect,
} from "@/tools/cutout/cutout-logic";

const doc = (patch: Partial<DocState["region"]> = {}, strokes: DocState["strokes"] = []): DocState => ({
  region: { ...newDoc("r1").region, ...patch },
  strokes,
});

describe("history", () => {
  const edits = (count: number) => {
    let h = resetHistory(0);
    for (let i = 1; i <= count; i++) h = pushHistory(h, i);
    return h;
  };
  const undoAll = (h: ReturnType<typeof edits>) => {
    for (let i = 0; i < 200; i++) h = undo(h);
    return h;
  };

  it("after 51 edits undo reaches only the 50 most recent states, and redo comes all the way back", () => {
    const h = edits(51);
    expect(h.past).toHaveLength(50);
    const bottom = undoAll(h);
    expect(bottom.present).toBe(1);
    expect(bottom.future).toHaveLength(50);
    let back = bottom;
    for (let i = 0; i < 200; i++) back = redo(back);
    expect(back.present).toBe(51);
    expect(back.past).toEqual(h.past);
  });

  it("caps the redo list at 50, drops it on a new edit, and leaves an empty side unchanged", () => {
    const crowded = { past: [100], present: 101, future: Array.from({ length: 50 }, (_, i) => 102 + i) };
    const undone = undo(crowded);
    expect(undone.present).toBe(100);
    expect(undone.future).toHaveLength(50);
    expect(undone.future[0]).toBe(101);
    expect(undone.future.at(-1)).toBe(150);

    const h = undo(undo(edits(3)));
    expect(h.present).toBe(1);
    const edited = pushHistory(h, 9);
    expect(edited).toEqual({ past: [0, 1], present: 9, future: [] });
    expect(redo(edited)).toBe(edited);
    expect(undo(resetHistory(0))).toEqual(resetHistory(0));
  });

  it("reset on load forgets both sides", () => {
    const reset = resetHistory(newDoc("fresh"));
    expect(reset.past).toEqual([]);
    expect(reset.future).toEqual([]);
    expect(reset.present.region).toEqual({ id: "fresh", points: [], bbox: null, maskLevel: "auto" });
  });
});

describe("brush", () => {
  it.each<[string, number, number, number]>([
    ["[ from the default", 24, -4, 20],
    ["] from the default", 24, 4, 28],
    ["[ stops at 2", 4, -4, 2],
    ["] stops at 120", 118, 4, 120],
  ])("%s", (_name, radius, delta, expected) => expect(nudgeRadius(radius, delta)).toBe(expected));

  it("hardness snaps to 5 % steps within 0..1", () => {
    expect([clampHardness(0.82), clampHardness(0.83), clampHardness(-1), clampHardness(2), clampHardness(NaN)]).toEqual([0.8, 0.85, 0, 1, 0.8]);
    expect(defaultBrush()).toEqual({ radius: 24, hardness: 0.8 });
  });
});

describe("mask and render sizes", () => {
  it.each<[string, number, number, number | null, number, number]>([
    ["fit unknown", 4000, 3000, null, 2, 768],
    ["small on screen: lower bound", 400, 300, 1, 1, 768],
    ["large on screen: upper bound", 4000, 3000, 0.5, 2, 1536],
    ["in between, rounded", 1000, 600, 0.5, 2.0012, 1001],
    ["portrait uses the height", 600, 1100, 1, 1, 1100],
    ["broken pixel ratio counts as 1", 1000, 500, 1, NaN, 1000],
  ])("mask long side: %s", (_name, width, height, fit, dpr, expected) => {
    expect(maskLongSide({ width, height }, fit, dpr)).toBe(expected);
  });

  it.each<[string, number, number, number | null, number, number | null]>([
    ["long side 2560: always 1", 2560, 1000, null, 1, 1],
    ["long side 2560 small on screen: still 1", 2560, 2560, 0.1, 1, 1],
    ["empty image: 1", 0, 0, null, 1, 1],
    ["2561 with the fit unknown: back end decides", 2561, 100, null, 2, null],
    ["displayed long side within bounds", 4000, 3000, 0.25, 2, 0.5],
    ["lower bound 1024", 4000, 3000, 0.1, 1, 1024 / 4000],
    ["upper bound 2560", 10000, 100, 0.5, 2, 2560 / 10000],
    ["never above 1", 3000, 3000, 2, 2, 2560 / 3000],
  ])("render scale: %s", (_name, width, height, fit, dpr, expected) => {
    const scale = renderScale({ width, height }, fit, dpr);
    if (expected === null) expect(scale).toBeNull();
    else expect(scale).toBeCloseTo(expected, 10);
  });

  const rect: PixelRect = { x: 0, y: 0, width: 512, height: 512 };
  it.each<[string, Parameters<typeof detailRect>[0], number, number | null, PixelRect | null]>([
    ["zoomed in on a large image", { displayScale: 0.6, fitDisplayScale: 0.2, rect }, 2, 0.5, rect],
    ["no view report yet", null, 2, 0.5, null],
    ["view without a rectangle", { displayScale: 1, fitDisplayScale: 0.2, rect: null }, 1, 0.5, null],
    ["below one device px per image px", { displayScale: 0.49, fitDisplayScale: 0.2, rect }, 2, 0.5, null],
    ["exactly one device px", { displayScale: 0.5, fitDisplayScale: 0.2, rect }, 2, 0.5, rect],
    ["rendered at full size already", { displayScale: 3, fitDisplayScale: 1, rect }, 1, 1, null],
    ["render scale 0.999", { displayScale: 3, fitDisplayScale: 1, rect }, 1, 0.999, null],
    ["render scale unknown", { displayScale: 3, fitDisplayScale: 1, rect }, 1, null, null],
  ])("detail: %s", (_name, view, dpr, scale, expected) => expect(detailRect(view, dpr, scale)).toEqual(expected));

  it("an image of 2560 px or less never asks for a detail, however far it is zoomed", () => {
    const image = { width: 2560, height: 1440 };
    const scale = renderScale(image, 0.3, 2);
    expect(detailRect({ displayScale: 20, fitDisplayScale: 0.3, rect }, 2, scale)).toBeNull();
  });
});

describe("view rectangle", () => {
  const image = { width: 1000, height: 800 };
  it.each<[string, PixelRect, PixelRect | null]>([
    // pads 50 and 40: 50..550 x 60..460, snapped out to 32..576 x 32..480
    ["widened by a quarter of the half-size, snapped outward", { x: 100, y: 100, width: 400, height: 320 }, { x: 32, y: 32, width: 544, height: 448 }],
    // pad 32 each side lands on multiples already
    ["on the grid already", { x: 64, y: 64, width: 256, height: 256 }, { x: 32, y: 32, width: 320, height: 320 }],
    // visible part is 0..400 x 700..800 (pads 50 and 12.5): left clamped to 0, bottom to the image
    ["beyond the corner: the visible part counts, then clamped", { x: -200, y: 700, width: 600, height: 400 }, { x: 0, y: 672, width: 480, height: 128 }],
    ["whole image and more: the image", { x: -100, y: -100, width: 1200, height: 1000 }, { x: 0, y: 0, width: 1000, height: 800 }],
    ["right edge off the grid clamps to the width", { x: 900, y: 0, width: 90, height: 64 }, { x: 864, y: 0, width: 136, height: 96 }],
    ["nothing visible", { x: 1200, y: 0, width: 100, height: 100 }, null],
  ])("%s", (_name, visible, expected) => expect(viewRect(image, visible)).toEqual(expected));
});

// ---- gestures ----

const IMAGE = { width: 400, height: 300 };

function context(patch: Partial<GestureContext> = {}): GestureContext {
  return { tool: "ai", spaceHeld: false, image: IMAGE, displayScale: 1, brush: { radius: 24, hardness: 0.8 }, view: { zoom: 1, panX: 0, panY: 0 }, ...patch };
}

/** Presses at the first screen point, moves through the rest, releases at the last; image = screen / displayScale. */
function gesture(ctx: GestureContext, d: DocState, path: [number, number][], opts: { button?: number; altKey?: boolean } = {}) {
  const input = ([x, y]: [number, number]) => ({
    button: opts.button ?? 0,
    altKey: opts.altKey ?? false,
    screen: { x, y },
    image: { x: x / ctx.displayScale, y: y / ctx.displayScale },
  });
  let g: Gesture | null = beginGesture(ctx, input(path[0]!));
  if (!g) return { gesture: null, doc: null };
  for (const p of path.slice(1, -1)) g = moveGesture(g, ctx, input(p));
  return { gesture: g, doc: endGesture(g, ctx, input(path[path.length - 1]!), d) };
}

describe("smart tool gestures", () => {
  it.each<[string, { button?: number; altKey?: boolean }, [number, number][], PromptPoint[]]>([
    ["left click adds an include point", {}, [[10, 20], [10, 20]], [{ x: 10, y: 20, label: 1 }]],
    ["right click adds an exclude point", { button: 2 }, [[10, 20], [10, 20]], [{ x: 10, y: 20, label: 0 }]],
    ["Alt+click adds an exclude point", { altKey: true }, [[10, 20], [10, 20]], [{ x: 10, y: 20, label: 0 }]],
    ["a 5 px wobble is still a click, at the press", {}, [[10, 20], [13, 24], [13, 24]], [{ x: 10, y: 20, label: 1 }]],
  ])("%s", (_name, opts, path, points) => {
    expect(gesture(context(), doc(), path, opts).doc?.region.points).toEqual(points);
  });

  it.each<[string, number, [number, number][], { x1: number; y1: number; x2: number; y2: number } | null]>([
    ["a 6 px drag draws a box", 1, [[10, 10], [16, 10], [16, 10]], null],
    ["a 6 px diagonal drag of 2+ image px each way", 1, [[10, 10], [14.5, 14.5], [14.5, 14.5]], { x1: 10, y1: 10, x2: 14.5, y2: 14.5 }],
    ["dragged up and left: corners ordered", 1, [[100, 80], [40, 30], [40, 30]], { x1: 40, y1: 30, x2: 100, y2: 80 }],
    ["beyond the image: clamped to it", 1, [[350, 250], [500, 400], [500, 400]], { x1: 350, y1: 250, x2: 400, y2: 300 }],
    ["6 screen px at 4x zoom is 1.5 image px: dropped", 4, [[40, 40], [46, 46], [46, 46]], null],
    ["8 screen px at 4x zoom is 2 image px: kept", 4, [[40, 40], [48, 48], [48, 48]], { x1: 10, y1: 10, x2: 12, y2: 12 }],
  ])("%s", (_name, displayScale, path, box) => {
    const result = gesture(context({ displayScale }), doc(), path).doc;
    if (box === null) expect(result).toBeNull();
    else expect(result?.region.bbox).toEqual(box);
  });

  it("a drag that went out and came back is a drag, not a click", () => {
    expect(gesture(context(), doc(), [[10, 10], [30, 30], [11, 11]]).doc).toBeNull();
  });

  it("a new box replaces the old one and keeps the points; a right drag changes nothing", () => {
    const start = doc({ points: [{ x: 5, y: 5, label: 1 }], bbox: { x1: 0, y1: 0, x2: 50, y2: 50 } });
    const next = gesture(context(), start, [[100, 100], [200, 150], [200, 150]]).doc!;
    expect(next.region).toEqual({ ...start.region, bbox: { x1: 100, y1: 100, x2: 200, y2: 150 } });
    expect(start.region.bbox).toEqual({ x1: 0, y1: 0, x2: 50, y2: 50 });
    expect(gesture(context(), start, [[100, 100], [200, 150], [200, 150]], { button: 2 }).doc).toBeNull();
  });

  it("shows the box while it is dragged, only for the left button", () => {
    const ctx = context();
    const press = { button: 0, altKey: false, screen: { x: 50, y: 60 }, image: { x: 50, y: 60 } };
    let g = beginGesture(ctx, press)!;
    expect(draftBox(g, IMAGE)).toBeNull();
    g = moveGesture(g, ctx, { ...press, screen: { x: 20, y: 90 }, image: { x: 20, y: 90 } });
    expect(draftBox(g, IMAGE)).toEqual({ x1: 20, y1: 60, x2: 50, y2: 90 });
  });

  it.each<[string, number, [number, number], PromptPoint[]]>([
    // points at image (100, 100) and (104, 100); at 2x a marker covers 4 image px
    ["a click on a point removes it", 2, [200, 200], [{ x: 104, y: 100, label: 0 }]],
    ["the nearest of two close points goes", 2, [206, 200], [{ x: 100, y: 100, label: 1 }]],
    ["8 screen px away still hits", 2, [200, 208], [{ x: 104, y: 100, label: 0 }]],
    ["9 screen px away adds a point instead", 1, [100, 109], [{ x: 100, y: 100, label: 1 }, { x: 104, y: 100, label: 0 }, { x: 100, y: 109, label: 1 }]],
  ])("%s", (_name, displayScale, at, points) => {
    const start = doc({ points: [{ x: 100, y: 100, label: 1 }, { x: 104, y: 100, label: 0 }] });
    expect(gesture(context({ displayScale }), start, [at, at]).doc?.region.points).toEqual(points);
  });

  it("a right click on a point removes it too, and a click beside the image adds nothing", () => {
    const start = doc({ points: [{ x: 100, y: 100, label: 1 }] });
    expect(gesture(context(), start, [[101, 100], [101, 100]], { button: 2 }).doc?.region.points).toEqual([]);
    expect(gesture(context(), start, [[-5, 100], [-5, 100]]).doc).toBeNull();
    expect(gesture(context(), start, [[401, 100], [401, 100]]).doc).toBeNull();
  });

  it("hover previews are allowed only in Smart with no point and no box", () => {
    expect(hoverAllowed("ai", doc().region)).toBe(true);
    expect(hoverAllowed("keep", doc().region)).toBe(false);
    expect(hoverAllowed("ai", doc({ points: [{ x: 1, y: 1, label: 0 }] }).region)).toBe(false);
    expect(hoverAllowed("ai", doc({ bbox: { x1: 0, y1: 0, x2: 5, y2: 5 } }).region)).toBe(false);
  });
});

describe("pan and brush gestures", () => {
  it.each<[string, Partial<GestureContext>, number]>([
    ["Move tool", { tool: "pan" }, 0],
    ["middle button in Smart", { tool: "ai" }, 1],
    ["middle button in Keep", { tool: "keep" }, 1],
    ["held Space in Eraser", { tool: "erase", spaceHeld: true }, 0],
  ])("%s pans and edits nothing", (_name, patch, button) => {
    const ctx = context({ ...patch, view: { zoom: 2, panX: 10, panY: -5 } });
    const { gesture: g, doc: result } = gesture(ctx, doc(), [[50, 50], [80, 40], [90, 45]], { button });
    expect(result).toBeNull();
    expect(g).toMatchObject({ kind: "pan", pan: { x: 40, y: -15 } });
  });

  it("collects a point every max(1.5, 0.2 x radius) image px and commits with the brush at release", () => {
    // radius 24: spacing 4.8
    const ctx = context({ tool: "erase", brush: { radius: 24, hardness: 0.6 } });
    const { doc: result } = gesture(ctx, doc(), [[10, 10], [13, 10], [14.7, 10], [14.8, 10], [19, 10], [19.6, 10]]);
    expect(result?.strokes).toEqual([{ mode: "erase", radius: 24, hardness: 0.6, points: [[10, 10], [14.8, 10], [19.6, 10]] }]);

    // radius 2: the 1.5 px floor
    const fine = context({ tool: "keep", brush: { radius: 2, hardness: 0.8 } });
    const { doc: small } = gesture(fine, doc(), [[10, 10], [11.4, 10], [11.5, 10], [12, 10]]);
    expect(small?.strokes[0]?.points).toEqual([[10, 10], [11.5, 10]]);
  });

  it("a single press is a dab; strokes stay on the image and add to the earlier ones", () => {
    const before = doc({}, [{ mode: "keep", radius: 10, hardness: 1, points: [[1, 1]] }]);
    const ctx = context({ tool: "keep" });
    expect(gesture(ctx, before, [[20, 20], [20, 20]]).doc?.strokes).toEqual([...before.strokes, { mode: "keep", radius: 24, hardness: 0.8, points: [[20, 20]] }]);
    expect(gesture(ctx, doc(), [[-30, 10], [-30, 60], [500, 60]]).doc?.strokes[0]?.points).toEqual([[0, 10], [0, 60], [400, 60]]);
    expect(gesture(ctx, doc(), [[20, 20], [20, 20]], { button: 2 }).doc).toBeNull();
  });
});

describe("keys", () => {
  const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, ...mods });
  it.each<[string, KeyInput, ReturnType<typeof keyAction>]>([
    ["V", key("v"), { kind: "tool", tool: "ai" }],
    ["S", key("S", { shiftKey: true }), { kind: "tool", tool: "ai" }],
    ["B", key("b"), { kind: "tool", tool: "keep" }],
    ["E", key("e"), { kind: "tool", tool: "erase" }],
    ["H", key("h"), { kind: "tool", tool: "pan" }],
    ["[", key("["), { kind: "radius", delta: -4 }],
    ["] held down", key("]", { repeat: true }), { kind: "radius", delta: 4 }],
    ["] with AltGr", key("]", { ctrlKey: true, altKey: true }), { kind: "radius", delta: 4 }],
    ["Ctrl+Z", key("z", { ctrlKey: true }), { kind: "undo" }],
    ["Cmd+Z", key("z", { metaKey: true }), { kind: "undo" }],
    ["Ctrl+Shift+Z", key("Z", { ctrlKey: true, shiftKey: true }), { kind: "redo" }],
    ["Cmd+Shift+Z", key("z", { metaKey: true, shiftKey: true }), { kind: "redo" }],
    ["Ctrl+Enter", key("Enter", { ctrlKey: true }), { kind: "export" }],
    ["Cmd+C", key("c", { metaKey: true }), { kind: "copy" }],
    ["Ctrl+=", key("=", { ctrlKey: true }), { kind: "zoom", factor: 1.25 }],
    ["Ctrl++ (with Shift)", key("+", { ctrlKey: true, shiftKey: true }), { kind: "zoom", factor: 1.25 }],
    ["Cmd+-", key("-", { metaKey: true }), { kind: "zoom", factor: 0.8 }],
    ["Ctrl+0", key("0", { ctrlKey: true }), { kind: "zoomReset" }],
    ["Cmd+V is paste, not Smart", key("v", { metaKey: true }), null],
    ["Ctrl+B is not Keep", key("b", { ctrlKey: true }), null],
    ["Alt+E", key("e", { altKey: true }), null],
    ["Cmd+[", key("[", { metaKey: true }), null],
    ["Ctrl+[", key("[", { ctrlKey: true }), null],
    ["Ctrl+Alt+Z", key("z", { ctrlKey: true, altKey: true }), null],
    ["held Ctrl+Enter exports once", key("Enter", { ctrlKey: true, repeat: true }), null],
    ["Ctrl+Shift+C", key("C", { ctrlKey: true, shiftKey: true }), null],
    ["plain Enter", key("Enter"), null],
    ["X", key("x"), null],
  ])("%s", (_name, event, expected) => expect(keyAction(event, "other")).toEqual(expected));

  it("every key is left to a text field being typed in", () => {
    for (const event of [key("v"), key("["), key("z", { ctrlKey: true }), key("Enter", { metaKey: true }), key("c", { ctrlKey: true }), key("=", { ctrlKey: true }), key("0", { metaKey: true })]) {
      expect(keyAction(event, "field"), event.key).toBeNull();
    }
  });
});

describe("request bodies", () => {
  const d = doc({ points: [{ x: 1, y: 2, label: 1 }], bbox: { x1: 0, y1: 0, x2: 9, y2: 9 } }, [{ mode: "keep", radius: 5, hardness: 0.5, points: [[3, 4]] }]);
  const selection = { sessionId: "cutout-3", regions: [d.region], invert: false, strokes: d.strokes };
  const refine = { ...selection, refineEdges: true, edgeWidth: "standard", decontaminate: true };

  it("predict, hover, full and detail refine", () => {
    expect(predictRequest("cutout-3", d, 1024)).toStrictEqual({ ...selection, maskLongSide: 1024 });
    expect(hoverRequest("cutout-3", IMAGE, { x: 12.5, y: 300 })).toStrictEqual({ sessionId: "cutout-3", x: 12.5, y: 300 });
    expect(hoverRequest("cutout-3", IMAGE, { x: 12.5, y: 300.5 })).toBeNull();
    expect(fullRefineRequest("cutout-3", d, 0.5)).toStrictEqual({ ...refine, renderScale: 0.5, viewRect: null });
    expect(fullRefineRequest("cutout-3", d, null)).toStrictEqual({ ...refine, renderScale: null, viewRect: null });
    const rect = { x: 32, y: 64, width: 320, height: 256 };
    expect(detailRefineRequest("cutout-3", d, rect)).toStrictEqual({ ...refine, renderScale: 1, viewRect: rect });
  });

  it("export and copy", () => {
    const exported = { ...refine, format: "png", background: null, quality: 92 };
    expect(exportRequest("cutout-3", d, { output: "/a/b_cutout.png", overwrite: false })).toStrictEqual({ ...exported, output: "/a/b_cutout.png", overwrite: false });
    expect(copyRequest("cutout-3", d)).toStrictEqual({ ...exported, output: "", overwrite: false });
  });

  it.each<[string, string | null, boolean, boolean, boolean]>([
    ["ready", "s", true, false, true],
    ["no session", null, true, false, false],
    ["nothing selected", "s", false, false, false],
    ["another export running", "s", true, true, false],
  ])("export allowed: %s", (_name, sessionId, hasSelection, busy, expected) => {
    expect(exportAllowed({ sessionId, hasSelection, busy })).toBe(expected);
  });
});

describe("refine replies", () => {
  it.each<[string, Record<string, unknown>, ReturnType<typeof fullPreviewOf>]>([
    ["a preview with a selection", { previewPath: "/c/p-4.png", hasSelection: true, rect: null }, { previewPath: "/c/p-4.png" }],
    ["nothing selected", { previewPath: null, hasSelection: false }, null],
    ["a path without a selection", { previewPath: "/c/p-4.png", hasSelection: false }, null],
  ])("full: %s", (_name, reply, expected) => expect(fullPreviewOf(reply)).toEqual(expected));

  it.each<[string, Record<string, unknown>, ReturnType<typeof detailOf>]>([
    ["laid over at its rectangle", { previewPath: "/c/p-5.png", hasSelection: true, rect: { x: 32, y: 0, width: 64, height: 96 } }, { previewPath: "/c/p-5.png", rect: { x: 32, y: 0, width: 64, height: 96 } }],
    ["no rectangle", { previewPath: "/c/p-5.png", hasSelection: true, rect: null }, null],
    ["an empty rectangle", { previewPath: "/c/p-5.png", hasSelection: true, rect: { x: 0, y: 0, width: 0, height: 96 } }, null],
    ["nothing selected", { previewPath: null, hasSelection: false, rect: null }, null],
  ])("detail: %s", (_name, reply, expected) => expect(detailOf(reply)).toEqual(expected));
});

describe("export name and overwrite sequence", () => {
  it.each<[string, string]>([
    ["/photos/cat.jpg", "/photos/cat_cutout.png"],
    ["/photos/my.cat.HEIC", "/photos/my.cat_cutout.png"],
    ["C:\\Users\\me\\dog.png", "C:\\Users\\me\\dog_cutout.png"],
    ["/photos/noext", "/photos/noext_cutout.png"],
    ["/cat.webp", "/cat_cutout.png"],
  ])("%s exports to %s", (input, output) => expect(cutoutOutputPath(input)).toBe(output));

  it("the first export never replaces a file; later ones rewrite the file it reported", () => {
    let target = exportTargetFor("/photos/cat.jpg");
    expect(nextExport(target)).toEqual({ output: "/photos/cat_cutout.png", overwrite: false });
    // An unrelated cat_cutout.png existed: the back end wrote beside it.
    target = exportWritten(target, { output: "/photos/cat_cutout-2.png", width: 4, height: 4 });
    expect(nextExport(target)).toEqual({ output: "/photos/cat_cutout-2.png", overwrite: true });
    // A reply without a path changes nothing.
    expect(nextExport(exportWritten(target, {}))).toEqual({ output: "/photos/cat_cutout-2.png", overwrite: true });
    // The next image starts over.
    expect(nextExport(exportTargetFor("/photos/dog.png"))).toEqual({ output: "/photos/dog_cutout.png", overwrite: false });
  });

  it("a first export that found the name free goes on writing that name", () => {
    const target = exportWritten(exportTargetFor("/p/cat.jpg"), { output: "/p/cat_cutout.png" });
    expect(nextExport(target)).toEqual({ output: "/p/cat_cutout.png", overwrite: true });
    expect(nextExport(target)).toEqual(nextExport(target));
  });
});
