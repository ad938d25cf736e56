import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { GifWriter } from "omggif";
import { decodeGif } from "@/tools/gif-editor/gif-decoder";
import {
  CACHE_MAX_BYTES, MIN_CROP_SIDE, ExportMemory, LIVE_WAIT_MS, PREVIEW_WAIT_MS, RequestSequence, autoPreviewWait, buildFramePlan, cacheCapacity,
  cleanSuffix, commit, cropGrabAt, defaultParams, dragCrop, drawCrop, documentSummary, exportPath, fittedViewSize, flipHorizontal, flipVertical, moveClip, newHistory, outputSize,
  paramsFromJson, planSummary, presetOf, redo, resizedClips, settleAfterClips, sourceRectToView, targetBytesFrom, undo, viewRectToSource,
  withPreset, type Clip, type EditorState, type GifEditParams, type GifProbe,
} from "@/tools/gif-editor/gif-editor-logic";

// The engine's own case file: the simulation and the engine cannot drift apart.
const casesFile = join(process.cwd(), "..", "tests", "gif", "cases", "frame_plans.json");
const planCases = JSON.parse(readFileSync(casesFile, "utf8")) as {
  cases: { name: string; delays: number[]; params: Record<string, unknown>; entries: [number, number][]; dropped: number; active: boolean }[];
};

function probe(over: Partial<GifProbe> = {}): GifProbe {
  return {
    path: "/g/a.gif", name: "a.gif", sizeBytes: 1000, width: 100, height: 50, frameCount: 4, frameDelaysCs: [10, 10, 10, 10],
    totalDurationMs: 400, avgFps: 10, loopCount: 0, hasTransparency: false, colorCount: 128, ...over,
  };
}
const clip = (id: string, over: Partial<GifProbe> = {}): Clip => ({ id, probe: probe(over), dir: "/g", url: `asset://${id}` });

describe("frame plan", () => {
  it.each(planCases.cases)("$name", (c) => {
    const plan = buildFramePlan(c.delays, paramsFromJson(c.params, c.delays.length));
    expect(plan.entries.map((e) => [e.frame, e.delay])).toEqual(c.entries);
    expect(plan.dropped).toBe(c.dropped);
    expect(plan.active).toBe(c.active);
  });

  it("summarises frames, duration and rate", () => {
    const p = { ...defaultParams(4), speed: 2 };
    expect(planSummary(buildFramePlan([10, 10, 10, 10], p))).toEqual({ frames: 4, durationMs: 200, fps: 20, dropped: 0 });
  });
});

describe("output size estimate", () => {
  const src = { width: 400, height: 300 };
  it.each([
    ["none", { mode: "none" }, 0, null, [400, 300]],
    ["turned", { mode: "none" }, 90, null, [300, 400]],
    ["cropped then turned", { mode: "none" }, 270, { x: 0, y: 0, width: 200, height: 100 }, [100, 200]],
    ["fit width", { mode: "width", width: 200 }, 0, null, [200, 150]],
    ["fit height", { mode: "height", height: 100 }, 90, null, [75, 100]],
    ["max edge shrinks", { mode: "maxEdge", maxEdge: 200 }, 0, null, [200, 150]],
    ["max edge never grows", { mode: "maxEdge", maxEdge: 1000 }, 0, null, [400, 300]],
    ["exact", { mode: "exact", width: 0, height: 7 }, 0, null, [1, 7]],
  ] as const)("%s", (_label, resize, rotateDeg, crop, [w, h]) => {
    expect(outputSize(src, { resize: resize as GifEditParams["resize"], rotateDeg, crop: crop ? { ...crop } : null })).toEqual({ width: w, height: h });
  });
});

describe("live view size", () => {
  // The stage's free box at the window's minimum size.
  const stage = { width: 540, height: 400 };
  it.each([
    ["a landscape frame fills the height it reaches first", { width: 200, height: 150 }, stage, { width: 533, height: 400 }],
    ["the same frame turned keeps its shape inside the stage", { width: 150, height: 200 }, stage, { width: 300, height: 400 }],
    ["a wide stage draws it at most 640 wide", { width: 200, height: 150 }, { width: 1200, height: 900 }, { width: 640, height: 480 }],
    ["a tall thin GIF fits by its height", { width: 14, height: 25 }, stage, { width: 224, height: 400 }],
    ["a frame of one pixel row stays drawn", { width: 4000, height: 1 }, stage, { width: 540, height: 1 }],
  ])("%s", (_label, view, box, expected) => {
    expect(fittedViewSize(view, box)).toEqual(expected);
  });

  it("waits for the stage to be measured", () => {
    expect(fittedViewSize({ width: 200, height: 150 }, { width: 0, height: 0 })).toBeNull();
  });
});

describe("crop mapping", () => {
  const src = { width: 120, height: 80 };
  const rect = { x: 10, y: 20, width: 30, height: 40 };
  for (const rotateDeg of [0, 90, 180, 270]) {
    for (const flipH of [false, true]) {
      it(`round-trips through ${rotateDeg}° ${flipH ? "mirrored" : ""}`, () => {
        const view = sourceRectToView(rect, src, { rotateDeg, flipH });
        if (rotateDeg % 180 === 90) expect([view.width, view.height]).toEqual([40, 30]);
        else expect([view.width, view.height]).toEqual([30, 40]);
        expect(viewRectToSource(view, src, { rotateDeg, flipH })).toEqual(rect);
      });
    }
  }
  it("maps a known corner", () => {
    // Turned 90° clockwise, the source's top-left corner lands at the view's top-right.
    expect(sourceRectToView({ x: 0, y: 0, width: 10, height: 10 }, src, { rotateDeg: 90, flipH: false })).toEqual({ x: 70, y: 0, width: 10, height: 10 });
    expect(sourceRectToView({ x: 0, y: 0, width: 10, height: 10 }, src, { rotateDeg: 0, flipH: true })).toEqual({ x: 110, y: 0, width: 10, height: 10 });
  });
  it("keeps flips normalised: vertical is horizontal plus 180°", () => {
    const v = flipVertical(defaultParams(3));
    expect([v.flipH, v.flipV, v.rotateDeg]).toEqual([true, false, 180]);
    expect(flipHorizontal(v).flipH).toBe(false);
  });
});

describe("crop handles", () => {
  const view = { width: 200, height: 100 };
  const rect = { x: 50, y: 20, width: 100, height: 60 };
  it.each([
    ["a corner", 51, 21, "nw"],
    ["a corner just outside the rectangle", 156, 85, "se"],
    ["an edge's middle", 100, 79, "s"],
    ["the left edge", 48, 50, "w"],
    ["the body", 90, 40, "move"],
    ["outside", 10, 10, null],
    ["along an edge away from its handle", 80, 20, "move"],
  ] as const)("a press on %s grabs %s", (_label, x, y, grab) => {
    expect(cropGrabAt(rect, x, y, 8)).toBe(grab);
  });
  it("prefers the corner on a rectangle smaller than the hit area", () => {
    expect(cropGrabAt({ x: 50, y: 50, width: 10, height: 10 }, 58, 58, 8)).toBe("se");
  });

  it.each([
    ["east edge grows right", "e", 30, 99, { x: 50, y: 20, width: 130, height: 60 }],
    ["north-west corner", "nw", -20, -10, { x: 30, y: 10, width: 120, height: 70 }],
    ["a side stops at the view", "e", 500, 0, { x: 50, y: 20, width: 150, height: 60 }],
    ["a side stops at the smallest size", "w", 400, 0, { x: 150 - MIN_CROP_SIDE, y: 20, width: MIN_CROP_SIDE, height: 60 }],
    ["the top stops at the view", "n", 0, -90, { x: 50, y: 0, width: 100, height: 80 }],
    ["a move keeps the size inside the view", "move", 500, -500, { x: 100, y: 0, width: 100, height: 60 }],
  ] as const)("without a ratio: %s", (_label, grab, dx, dy, want) => {
    expect(dragCrop(rect, grab, dx, dy, view, null)).toEqual(want);
  });

  it("with a ratio a corner sets the height from the width, anchored at the opposite corner", () => {
    expect(dragCrop(rect, "se", 20, 0, view, 2)).toEqual({ x: 50, y: 20, width: 120, height: 60 });
    expect(dragCrop(rect, "nw", -20, 0, view, 2)).toEqual({ x: 30, y: 20, width: 120, height: 60 });
  });
  it("with a ratio an edge grows the other side about its middle", () => {
    expect(dragCrop(rect, "s", 0, 0, view, 1)).toEqual({ x: 70, y: 20, width: 60, height: 60 });
  });
  it("with a ratio the rectangle shrinks about its fixed corner instead of leaving the view", () => {
    // 1:1 from the top-left corner (50, 20): 150 wide would need 150 tall; the view leaves 80.
    const r = dragCrop(rect, "se", 100, 0, view, 1);
    expect(r).toEqual({ x: 50, y: 20, width: 80, height: 80 });
    // Every ratio result keeps its ratio and stays inside the view.
    for (const [grab, dx, dy] of [["ne", 90, -90], ["w", -90, 0], ["n", 0, -90], ["sw", -200, 200]] as const) {
      const q = dragCrop(rect, grab, dx, dy, view, 16 / 9);
      expect(q.width / q.height).toBeCloseTo(16 / 9, 6);
      expect(q.x).toBeGreaterThanOrEqual(0);
      expect(q.y).toBeGreaterThanOrEqual(0);
      expect(q.x + q.width).toBeLessThanOrEqual(view.width + 1e-9);
      expect(q.y + q.height).toBeLessThanOrEqual(view.height + 1e-9);
    }
  });

  it("draws a new rectangle in any direction from the press", () => {
    expect(drawCrop([100, 50], [140, 80], view, null)).toEqual({ x: 100, y: 50, width: 40, height: 30 });
    expect(drawCrop([100, 50], [60, 10], view, null)).toEqual({ x: 60, y: 10, width: 40, height: 40 });
    expect(drawCrop([100, 50], [160, 55], view, 2)).toEqual({ x: 100, y: 50, width: 60, height: 30 });
  });
  it("a rectangle drawn from the view's edge still gets the smallest size inside the view", () => {
    expect(drawCrop([0, 0], [-30, -30], view, null)).toEqual({ x: 0, y: 0, width: MIN_CROP_SIDE, height: MIN_CROP_SIDE });
    expect(drawCrop([300, 50], [400, 60], view, null)).toEqual({ x: 200 - MIN_CROP_SIDE, y: 50, width: MIN_CROP_SIDE, height: 10 });
  });
  it("a GIF smaller than the smallest crop side keeps its own size", () => {
    expect(dragCrop({ x: 0, y: 0, width: 4, height: 3 }, "e", -10, 0, { width: 4, height: 3 }, null)).toEqual({ x: 0, y: 0, width: 4, height: 3 });
  });
});

describe("automatic preview", () => {
  const doc = documentSummary([clip("a")])!;
  const base = { view: "live" as const, busy: false, toolBlocks: false, splitMode: false, dragging: false, doc, clips: 1, params: defaultParams(4) };
  it("waits only when something is to be seen", () => {
    expect(autoPreviewWait(base)).toBeNull();
    expect(autoPreviewWait({ ...base, params: { ...base.params, crop: { x: 0, y: 0, width: 100, height: 50 } } })).toBeNull();
    expect(autoPreviewWait({ ...base, params: { ...base.params, lossy: 30 } })).toBe(LIVE_WAIT_MS);
    expect(autoPreviewWait({ ...base, params: { ...base.params, speed: 1.00001 } })).toBeNull();
    expect(autoPreviewWait({ ...base, clips: 2 })).toBe(LIVE_WAIT_MS);
    expect(autoPreviewWait({ ...base, view: "preview" })).toBe(PREVIEW_WAIT_MS);
    for (const block of ["busy", "toolBlocks", "splitMode", "dragging"] as const)
      expect(autoPreviewWait({ ...base, view: "preview", [block]: true })).toBeNull();
  });
  it("a 30 MB GIF previews only in the compressed view", () => {
    const big = documentSummary([clip("a", { sizeBytes: 30 * 1_048_576 })])!;
    const edited = { ...base, doc: big, params: { ...base.params, lossy: 80 } };
    expect(autoPreviewWait(edited)).toBeNull();
    expect(autoPreviewWait({ ...edited, view: "preview" })).toBe(PREVIEW_WAIT_MS);
    const long = documentSummary([clip("a", { frameCount: 401, frameDelaysCs: Array(401).fill(5) })])!;
    expect(autoPreviewWait({ ...edited, doc: long })).toBeNull();
  });
  it("drops replies to older requests", () => {
    const seq = new RequestSequence();
    const first = seq.next();
    const second = seq.next();
    expect(seq.isLatest(first)).toBe(false);
    expect(seq.isLatest(second)).toBe(true);
  });
});

describe("undo history", () => {
  const state = (params: GifEditParams): EditorState => ({ clips: [clip("a")], params });
  it("keeps 50 past states and ignores changes that change nothing", () => {
    let h = newHistory(state(defaultParams(4)));
    expect(commit(h, state({ ...defaultParams(4), speed: 1.00005 }))).toBe(h);
    for (let i = 1; i <= 60; i++) h = commit(h, state({ ...defaultParams(4), lossy: i }));
    expect(h.past).toHaveLength(50);
    expect(h.past[0].params.lossy).toBe(10);
    h = undo(h);
    expect(h.present.params.lossy).toBe(59);
    h = redo(h);
    expect(h.present.params.lossy).toBe(60);
    expect(redo(h)).toBe(h);
  });
});

describe("compression and target size", () => {
  it("names presets and shows any other pair as custom", () => {
    expect(presetOf(defaultParams(1))).toBe("lossless");
    expect(presetOf(withPreset(defaultParams(1), "balanced"))).toBe("balanced");
    expect(presetOf({ lossy: 80, colors: null })).toBe("custom");
    expect(presetOf({ lossy: 140, colors: 64 })).toBe("strong");
  });
  it("reads typed sizes and keeps at least 4096 bytes", () => {
    expect(targetBytesFrom(2, "MB")).toBe(2_097_152);
    expect(targetBytesFrom(500, "KB")).toBe(512_000);
    expect(targetBytesFrom(1, "KB")).toBe(4096);
    expect(targetBytesFrom(Number.NaN, "KB")).toBeNull();
  });
});

describe("merge", () => {
  it("sums the clips the way the engine merges them", () => {
    const s = documentSummary([clip("a"), clip("b", { width: 50, height: 50, frameCount: 2, frameDelaysCs: [5, 5], totalDurationMs: 100, sizeBytes: 10, colorCount: 256 })])!;
    expect(s.frameCount).toBe(6);
    expect(s.delays).toEqual([10, 10, 10, 10, 5, 5]);
    expect(s.sizeBytes).toBe(1010);
    expect(s.durationMs).toBe(500);
    expect(s.avgFps).toBe(12);
    expect(s.hasTransparency).toBe(true);
    expect(s.colorCount).toBe(256);
    expect([s.width, s.height]).toEqual([100, 50]);
  });
  it("a clip of another size becoming first clears the crop", () => {
    const a = clip("a");
    const b = clip("b", { width: 60 });
    const p = { ...defaultParams(8), crop: { x: 1, y: 1, width: 10, height: 10 } };
    const reordered = moveClip([a, b], 1, 0);
    expect(reordered.map((c) => c.id)).toEqual(["b", "a"]);
    expect(resizedClips(reordered).map((c) => c.id)).toEqual(["a"]);
    expect(settleAfterClips([a, b], reordered, p).crop).toBeNull();
    expect(settleAfterClips([a, b], [a, clip("c")], p).crop).toEqual(p.crop);
    expect(settleAfterClips([a, b], [a], p).trimEnd).toBe(3);
  });
});

describe("export naming", () => {
  const c = clip("a");
  it("builds the output path and refuses what cannot be saved", () => {
    expect(exportPath(c, { place: "original", folder: null, suffix: "-edited", addSuffix: false })).toEqual({ path: "/g/a-edited.gif" });
    expect(exportPath(c, { place: "original", folder: null, suffix: "", addSuffix: true })).toEqual({ problem: "suffixRequired" });
    expect(exportPath(c, { place: "folder", folder: null, suffix: "-e", addSuffix: true })).toEqual({ problem: "noFolder" });
    expect(exportPath(c, { place: "folder", folder: "/out", suffix: "-e", addSuffix: false })).toEqual({ path: "/out/a.gif" });
    expect(cleanSuffix('-a\\b/c:d*e?f"g<h>i|j')).toBe("-abcdefghij");
  });
  it("overwrites the file of an unchanged state", () => {
    const memory = new ExportMemory();
    expect(memory.target("s1", "/g/a-edited.gif")).toEqual({ output: "/g/a-edited.gif", overwrite: false });
    memory.remember("s1", "/g/a-edited-2.gif");
    expect(memory.target("s1", "/g/a-edited.gif")).toEqual({ output: "/g/a-edited-2.gif", overwrite: true });
    expect(memory.target("s2", "/g/a-edited.gif")).toEqual({ output: "/g/a-edited.gif", overwrite: false });
  });
});

describe("decoded-frame cache", () => {
  it("is bounded by bytes as well as frames", () => {
    expect(cacheCapacity(480, 270)).toBe(120);
    expect(cacheCapacity(4000, 4000)).toBe(4); // 64 MB a frame
    expect(cacheCapacity(16384, 16384)).toBe(2); // never fewer than two
  });

  it("composites frames by their disposal and stays within its budget", () => {
    // A 4×2 canvas: frame 0 fills it red; frame 1 paints the left half green and is restored to
    // background; frame 2 paints the right half blue (the left half is transparent again).
    const buf = new Uint8Array(65536);
    const w = new GifWriter(buf, 4, 2, { palette: [0xff0000, 0x00ff00, 0x0000ff, 0x000000], loop: 0 });
    w.addFrame(0, 0, 4, 2, Array(8).fill(0), { delay: 5 });
    w.addFrame(0, 0, 2, 2, Array(4).fill(1), { delay: 6, disposal: 2 });
    w.addFrame(2, 0, 2, 2, Array(4).fill(2), { delay: 7 });
    for (let i = 3; i < 300; i++) w.addFrame(0, 0, 1, 1, [i % 3], { delay: 2 });
    const gif = decodeGif(buf.subarray(0, w.end()));
    expect(gif.frameCount).toBe(300);
    expect(gif.delays.slice(0, 3)).toEqual([5, 6, 7]);
    const px = (f: Uint8ClampedArray, x: number) => Array.from(f.subarray(x * 4, x * 4 + 4));
    expect(px(gif.frame(1), 0)).toEqual([0, 255, 0, 255]);
    expect(px(gif.frame(1), 3)).toEqual([255, 0, 0, 255]);
    const third = gif.frame(2);
    expect(px(third, 0)).toEqual([0, 0, 0, 0]);
    expect(px(third, 3)).toEqual([0, 0, 255, 255]);
    // Far frames, then back: re-composited from checkpoints with the same result.
    const late = Array.from(gif.frame(299));
    gif.frame(150);
    expect(px(gif.frame(2), 0)).toEqual([0, 0, 0, 0]);
    expect(Array.from(gif.frame(299))).toEqual(late);
    expect(gif.heldBytes()).toBeLessThanOrEqual(120 * 4 * 2 * 4);
    expect(gif.heldBytes()).toBeLessThanOrEqual(CACHE_MAX_BYTES);
  });

  it("plays frames in order from its running canvas with the same pictures as random access", () => {
    // Every disposal, over more frames than the cache holds: in-order playback continues from the
    // canvas the last frame left, random access starts from checkpoints.
    const buf = new Uint8Array(1 << 20);
    const w = new GifWriter(buf, 3, 1, { palette: [0xff0000, 0x00ff00, 0x0000ff, 0x000000], loop: 0 });
    for (let i = 0; i < 400; i++) w.addFrame(i % 3, 0, 1, 1, [i % 4], { delay: 2, disposal: [0, 1, 2, 3][(i * 7) % 4] });
    const bytes = buf.subarray(0, w.end());
    const played = decodeGif(bytes);
    const sequence = Array.from({ length: 2 * 400 }, (_, i) => Array.from(played.frame(i % 400)));
    const random = decodeGif(bytes);
    for (const i of [399, 7, 250, 123, 0, 398, 200, 1]) expect(Array.from(random.frame(i))).toEqual(sequence[i]);
    expect(sequence.slice(400)).toEqual(sequence.slice(0, 400));
    expect(played.heldBytes()).toBeLessThanOrEqual(120 * 3 * 4);
  });
});

describe("result warnings", () => {
  it.each([
    [{ warnings: ["some frames showed more than 256 colours once composed; their colours were reduced to 256"] }, true],
    [{ warnings: ["target size unreachable"] }, false],
    [{}, false],
  ])("tells composed frames' colours reduced to 256 in %o", async (result, reduced) => {
    const { coloursReduced } = await import("@/tools/gif-editor/gif-editor-logic");
    expect(coloursReduced(result)).toBe(reduced);
  });
});
