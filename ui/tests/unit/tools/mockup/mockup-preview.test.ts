import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialWorkspaceState, type MockupSlot } from "@/tools/mockup/mockup-logic";
import {
  drawMockupPreview, loadPreviewImage, maskLuminanceToAlpha, previewCanvasSize, previewSize, previewSlotLayout,
  type PreviewFrame, type PreviewScene, type PreviewSlot,
} from "@/tools/mockup/mockup-preview";
import { placeDevice } from "@/tools/mockup/mockup-geometry";
import { DEFAULT_PLACEMENT, DEFAULT_SCREEN_SETTINGS, FRAMELESS_DEVICE, type CanvasSettings, type MockupDeviceSelection } from "@/tools/mockup/mockup-tables";
import { variant } from "./mockup-fixtures";

type Matrix = { a: number; b: number; c: number; d: number; e: number; f: number };
/** A drawImage call: the picture, its destination rectangle and the transform it was drawn under. */
type Placed = { image: unknown; x: number; y: number; width: number; height: number; matrix: Matrix };

/**
 * A 2-D context that records what is drawn; `drawn` lists the pictures given to drawImage, in
 * order, and `placed` where each went (the transform follows translate, scale, rotate and transform).
 */
function recordingContext() {
  const drawn: unknown[] = [];
  const placed: Placed[] = [];
  let matrix: Matrix = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
  const stack: Matrix[] = [];
  const gradient = { addColorStop: () => {} };
  const multiply = (a: number, b: number, c: number, d: number, e: number, f: number) => {
    const m = matrix;
    matrix = { a: m.a * a + m.c * b, b: m.b * a + m.d * b, c: m.a * c + m.c * d, d: m.b * c + m.d * d, e: m.a * e + m.c * f + m.e, f: m.b * e + m.d * f + m.f };
  };
  const target: Record<string, unknown> = {
    drawn,
    placed,
    save: () => stack.push({ ...matrix }),
    restore: () => {
      matrix = stack.pop() ?? matrix;
    },
    setTransform: (a: number, b: number, c: number, d: number, e: number, f: number) => {
      matrix = { a, b, c, d, e, f };
    },
    transform: multiply,
    translate: (x: number, y: number) => multiply(1, 0, 0, 1, x, y),
    scale: (x: number, y: number) => multiply(x, 0, 0, y, 0, 0),
    rotate: (r: number) => multiply(Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), 0, 0),
    getTransform: () => ({ ...matrix }),
    drawImage: (image: { width: number; height: number }, ...args: number[]) => {
      drawn.push(image);
      const [x, y, width, height] = args.length >= 8 ? args.slice(4) : args.length >= 4 ? args : [args[0]!, args[1]!, image.width, image.height];
      placed.push({ image, x: x!, y: y!, width: width!, height: height!, matrix: { ...matrix } });
    },
    createLinearGradient: () => gradient,
    createRadialGradient: () => gradient,
    measureText: () => ({ width: 10 }),
  };
  return new Proxy(target, {
    get: (t, key: string) => (key in t ? t[key] : () => {}),
    set: (t, key: string, value) => {
      t[key] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D & { drawn: unknown[]; placed: Placed[] };
}

class FakeOffscreenCanvas {
  readonly ctx = recordingContext();
  constructor(public width: number, public height: number) {}
  getContext() {
    return this.ctx;
  }
}

beforeEach(() => {
  vi.stubGlobal("OffscreenCanvas", FakeOffscreenCanvas);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const settings: CanvasSettings = { ...initialWorkspaceState(), shadow: { preset: "none", opacity: 0, blurRatio: 0, offsetYRatio: 0 } };

function slot(id: string, zIndex: number, device: MockupDeviceSelection = FRAMELESS_DEVICE): MockupSlot {
  return {
    id, item: null, device, ...DEFAULT_SCREEN_SETTINGS, ...DEFAULT_PLACEMENT, zIndex,
    screenFitUserLocked: false, screenWindowStyleUserLocked: false, framelessStyleUserLocked: false,
  };
}

const picture = (name: string) => ({ name, width: 400, height: 300 }) as unknown as CanvasImageSource;
const card = (id: string, zIndex: number, image: CanvasImageSource): PreviewSlot => ({
  slot: slot(id, zIndex), image, imageSize: { width: 400, height: 300 }, frame: null,
});

describe("preview size", () => {
  it.each([
    ["the displayed long side times the pixel ratio", { width: 1920, height: 1440 }, { width: 800, height: 600 }, 2, false, { width: 1600, height: 1200 }],
    ["at least 640 on the long side", { width: 1920, height: 1440 }, { width: 200, height: 150 }, 1, false, { width: 640, height: 480 }],
    ["at most 3840", { width: 1080, height: 1920 }, { width: 900, height: 1600 }, 3, false, { width: 2160, height: 3840 }],
    ["at most 2200 while something is dragged", { width: 1920, height: 1080 }, { width: 1600, height: 900 }, 2, true, { width: 2200, height: 1238 }],
    ["a pixel ratio above 3 counts as 3", { width: 1920, height: 1920 }, { width: 500, height: 500 }, 8, false, { width: 1500, height: 1500 }],
  ] as const)("%s", (_name, canvas, displayed, dpr, interacting, want) => {
    expect(previewSize(canvas, displayed, dpr, interacting)).toEqual(want);
  });
});

describe("drawing", () => {
  it("stacks slots by zIndex, equal ones in their order", () => {
    const [a, b, c] = [picture("a"), picture("b"), picture("c")];
    const ctx = recordingContext();
    const scene: PreviewScene = { settings, slots: [card("slot-1", 2, a), card("slot-2", 0, b), card("slot-3", 0, c)] };
    drawMockupPreview(ctx, scene, { width: 800, height: 600 });
    expect(ctx.drawn.filter((d) => [a, b, c].includes(d as CanvasImageSource))).toEqual([b, c, a]);
  });

  it("draws a raster device only once its frame has loaded", () => {
    const tall = variant("tall", { frameSize: { width: 100, height: 200 } });
    const raster: MockupDeviceSelection = { kind: "raster", deviceId: "phone", variantId: "tall", rotated: false };
    const shot = picture("shot");
    const frame: PreviewFrame = { frame: picture("frame"), mask: picture("mask"), width: 100, height: 200, variant: tall, detectedTopInset: null };
    const pending: PreviewSlot = { slot: slot("slot-1", 0, raster), image: shot, imageSize: { width: 400, height: 800 }, frame: null, variant: tall };

    const before = recordingContext();
    drawMockupPreview(before, { settings, slots: [pending] }, { width: 800, height: 600 });
    // Only the background is laid on (a kept canvas); nothing of the device, directly or composed.
    const pictures = (drawn: unknown[]): unknown[] => drawn.flatMap((d) => (d instanceof FakeOffscreenCanvas ? [d, ...pictures(d.ctx.drawn)] : [d]));
    expect(before.drawn.every((d) => d instanceof FakeOffscreenCanvas)).toBe(true);
    expect(pictures(before.drawn).filter((d) => d === shot || d === frame.mask || d === frame.frame)).toEqual([]);

    const after = recordingContext();
    drawMockupPreview(after, { settings, slots: [{ ...pending, frame }] }, { width: 800, height: 600 });
    // The device is composed on a scratch canvas (screenshot, mask, frame) and drawn from there.
    const composed = after.drawn.find((d) => d instanceof FakeOffscreenCanvas && d.ctx.drawn.includes(frame.mask)) as FakeOffscreenCanvas | undefined;
    expect(composed?.ctx.drawn).toEqual([shot, frame.mask, frame.frame]);
  });

  it("lays a pending raster slot out from its catalog variant, and gives none without one", () => {
    const tall = variant("tall", { frameSize: { width: 100, height: 200 }, screen: { x: 10, y: 20, width: 80, height: 160 } });
    const raster: MockupDeviceSelection = { kind: "raster", deviceId: "phone", variantId: "tall", rotated: false };
    const entry: PreviewSlot = { slot: slot("slot-1", 0, raster), image: null, imageSize: null, frame: null, variant: tall };
    const layout = previewSlotLayout(entry, settings)!;
    const box = placeDevice(100, 200, { ...settings, ...DEFAULT_PLACEMENT });
    expect(layout.box).toEqual(box);
    const k = box.width / 100;
    expect(layout.screen).toEqual({ x: box.x + 10 * k, y: box.y + 20 * (box.height / 200), width: 80 * k, height: 160 * (box.height / 200) });
    expect(previewSlotLayout({ ...entry, variant: null }, settings)).toBeNull();
  });
});

describe("loading", () => {
  it("asks for frames with crossOrigin anonymous before their address is set", async () => {
    const seen: (string | null)[] = [];
    class FakeImage {
      crossOrigin: string | null = null;
      decoding = "";
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_value: string) {
        seen.push(this.crossOrigin);
        queueMicrotask(() => this.onload?.());
      }
    }
    vi.stubGlobal("Image", FakeImage);
    await loadPreviewImage("asset://localhost/%2Fcache%2Fframe.webp");
    expect(seen).toEqual(["anonymous"]);
  });

  it("turns the mask's grey into alpha, weighted as the back end reads it", () => {
    const rgba = new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0]);
    maskLuminanceToAlpha(rgba);
    expect([rgba[3], rgba[7], rgba[11]]).toEqual([255, 0, 182]);
    expect([rgba[4], rgba[5], rgba[6]]).toEqual([255, 255, 255]);
  });
});

describe("kept pictures", () => {
  // Every scratch canvas made, so a test can count what was painted on any of them.
  const made: FakeOffscreenCanvas[] = [];
  class TrackedCanvas extends FakeOffscreenCanvas {
    constructor(width: number, height: number) {
      super(width, height);
      made.push(this);
    }
  }
  beforeEach(() => {
    made.length = 0;
    vi.stubGlobal("OffscreenCanvas", TrackedCanvas);
  });

  const tall = variant("tall", { frameSize: { width: 100, height: 200 } });
  const raster: MockupDeviceSelection = { kind: "raster", deviceId: "phone", variantId: "tall", rotated: false };
  const frame: PreviewFrame = { frame: picture("frame"), mask: picture("mask"), width: 100, height: 200, variant: tall, detectedTopInset: null };
  const shot = picture("shot");
  const backdrop = picture("backdrop");
  const shadowed: CanvasSettings = {
    ...settings,
    shadow: { preset: "soft", opacity: 0.26, blurRatio: 0.045, offsetYRatio: 0.025 },
    background: { ...settings.background, mode: "image", imagePath: "/bg.png", imageBlur: 0 },
  };
  const images = new Map([["/bg.png", backdrop]]);
  const entry: PreviewSlot = { slot: slot("slot-1", 0, raster), image: shot, imageSize: { width: 400, height: 800 }, frame, variant: tall };
  const size = { width: 800, height: 600 };

  /** How often each picture was painted: the device composed (its mask), its shadow blurred (the device drawn on a plane), the background. */
  function counts() {
    const all = made.flatMap((c) => c.ctx.drawn);
    const devices = made.filter((c) => c.ctx.drawn.includes(frame.mask));
    return {
      device: all.filter((d) => d === frame.mask).length,
      shadow: all.filter((d) => devices.includes(d as FakeOffscreenCanvas)).length,
      background: all.filter((d) => (d as { name?: string }).name === "backdrop").length,
    };
  }

  it.each([
    ["a move", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, offsetX: 0.2, offsetY: -0.1 } }), shadowed, size, images, { device: false, shadow: false, background: false }],
    ["a turn", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, rotationDeg: 12 } }), shadowed, size, images, { device: false, shadow: true, background: false }],
    ["a new scale", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, deviceScale: e.slot.deviceScale * 0.8 } }), shadowed, size, images, { device: true, shadow: true, background: false }],
    ["a pan of the screen", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, screenPanX: 0.3 } }), shadowed, size, images, { device: true, shadow: true, background: false }],
    ["a reloaded screenshot", (e: PreviewSlot) => ({ ...e, image: picture("shot") }), shadowed, size, images, { device: true, shadow: true, background: false }],
    ["another shadow", (e: PreviewSlot) => e, { ...shadowed, shadow: { ...shadowed.shadow, opacity: 0.5 } }, size, images, { device: false, shadow: true, background: false }],
    ["another background colour", (e: PreviewSlot) => e, { ...shadowed, background: { ...shadowed.background, imageBlur: 4 } }, size, images, { device: false, shadow: false, background: true }],
    ["a reloaded background picture", (e: PreviewSlot) => e, shadowed, size, new Map([["/bg.png", picture("backdrop")]]), { device: false, shadow: false, background: true }],
    ["another preview size", (e: PreviewSlot) => e, shadowed, { width: 1600, height: 1200 }, images, { device: true, shadow: true, background: true }],
  ] as const)("%s", (_name, change, next, nextSize, nextImages, want) => {
    const ctx = recordingContext();
    drawMockupPreview(ctx, { settings: shadowed, slots: [entry], images }, size);
    const first = counts();
    expect(first.device).toBe(1);
    expect(first.shadow).toBeGreaterThan(0);
    expect(first.background).toBe(1);
    drawMockupPreview(ctx, { settings: next, slots: [change(entry)], images: nextImages }, nextSize);
    const second = counts();
    expect({ device: second.device > first.device, shadow: second.shadow > first.shadow, background: second.background > first.background }).toEqual(want);
  });

  it("paints a slot that left and came back anew, and keeps nothing across canvases", () => {
    const ctx = recordingContext();
    drawMockupPreview(ctx, { settings: shadowed, slots: [entry], images }, size);
    drawMockupPreview(ctx, { settings: shadowed, slots: [], images }, size);
    drawMockupPreview(ctx, { settings: shadowed, slots: [entry], images }, size);
    expect(counts().device).toBe(2);
    drawMockupPreview(recordingContext(), { settings: shadowed, slots: [entry], images }, size);
    expect(counts().device).toBe(3);
  });

  describe("a moved slot's layer", () => {
    const canvasSize = previewCanvasSize(shadowed);
    const sx = size.width / canvasSize.width;
    const sy = size.height / canvasSize.height;
    const movedTo = (e: PreviewSlot, offsetX: number, offsetY: number): PreviewSlot => ({ ...e, slot: { ...e.slot, offsetX, offsetY } });
    const isDevice = (d: unknown) => d instanceof FakeOffscreenCanvas && d.ctx.drawn.includes(frame.mask);
    /** The pictures the preview's own canvas got in one frame. */
    function frameOf(ctx: ReturnType<typeof recordingContext>, scene: PreviewScene, at = size) {
      const from = ctx.placed.length;
      drawMockupPreview(ctx, scene, at);
      const placed = ctx.placed.slice(from);
      // A layer is laid on as a plain copy after the background (a shadow plane is enlarged, a device picture placed).
      const layers = placed.slice(1).filter(
        (d) => d.image instanceof FakeOffscreenCanvas && d.width === d.image.width && d.height === d.image.height && d.matrix.a === 1 && d.matrix.d === 1,
      );
      // The moved slot's own layer: the one holding its device picture or its screenshot.
      const own = layers.filter((d) => (d.image as FakeOffscreenCanvas).ctx.drawn.some((x) => isDevice(x) || x === shot));
      return { placed, layers, own, device: placed.filter((d) => isDevice(d.image)) };
    }
    const moving = (slots: PreviewSlot[], settingsNow: CanvasSettings = shadowed, movingSlotId: string | null = "slot-1"): PreviewScene => ({
      settings: settingsNow, slots, images, movingSlotId,
    });

    it("is painted once when the move starts and copied at whole preview pixels as the slot moves", () => {
      const ctx = recordingContext();
      const first = frameOf(ctx, moving([entry]));
      expect(first.device).toEqual([]);
      expect(first.layers).toHaveLength(1);
      const layer = first.layers[0]!;
      const painted = (layer.image as FakeOffscreenCanvas).ctx.drawn.length;
      expect(layer.matrix).toEqual({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 });
      const box0 = previewSlotLayout(entry, shadowed)!.box;
      for (const [ox, oy] of [[0.013, 0], [0.2, -0.1], [-0.37, 0.051], [0.6, 0.6]] as const) {
        const next = frameOf(ctx, moving([movedTo(entry, ox, oy)]));
        expect(next.device).toEqual([]);
        expect(next.layers.map((d) => d.image)).toEqual([layer.image]);
        const box = previewSlotLayout(movedTo(entry, ox, oy), shadowed)!.box;
        const [dx, dy] = [(box.x - box0.x) * sx, (box.y - box0.y) * sy];
        const at = next.layers[0]!;
        expect([at.x, at.y]).toEqual([layer.x + Math.round(dx), layer.y + Math.round(dy)]);
        expect(Math.abs(at.x - layer.x - dx)).toBeLessThanOrEqual(0.5);
      }
      expect((layer.image as FakeOffscreenCanvas).ctx.drawn).toHaveLength(painted);
      expect(counts().device).toBe(1);
    });

    it("lays the slots that stay on from their own layers too, in their stacking order and at their place", () => {
      const below: PreviewSlot = { ...card("slot-0", 0, picture("below")), slot: { ...slot("slot-0", 0), offsetX: -0.4 } };
      const above: PreviewSlot = { ...card("slot-2", 2, picture("above")), slot: { ...slot("slot-2", 2), offsetX: 0.4 } };
      const moved = { ...entry, slot: { ...entry.slot, zIndex: 1 } };
      const holding = (name: string) => (d: Placed) => (d.image as FakeOffscreenCanvas).ctx.drawn.some((x) => (x as { name?: string }).name === name);
      const ctx = recordingContext();
      const first = frameOf(ctx, moving([above, moved, below]));
      expect(first.layers).toHaveLength(3);
      expect([holding("below")(first.layers[0]!), first.layers[1] === first.own[0], holding("above")(first.layers[2]!)]).toEqual([true, true, true]);
      const next = frameOf(ctx, moving([above, movedTo(moved, 0.3, 0.2), below]));
      // The same pictures: the ones that stay where they were, the moved one shifted.
      expect(next.layers.map((d) => d.image)).toEqual(first.layers.map((d) => d.image));
      expect([next.layers[0], next.layers[2]].map((d) => [d!.x, d!.y])).toEqual([first.layers[0], first.layers[2]].map((d) => [d!.x, d!.y]));
      expect(next.layers[1]!.x).toBeGreaterThan(first.layers[1]!.x);
    });

    const rasterAt = (patch: Partial<MockupSlot>): PreviewSlot => ({ ...entry, slot: { ...entry.slot, ...patch } });
    const shell = (patch: Partial<MockupSlot>, device: MockupDeviceSelection, hasAlpha: boolean): PreviewSlot => ({
      slot: { ...slot("slot-1", 0, device), ...patch }, image: shot, imageSize: { width: 400, height: 300 }, frame: null, imageHasAlpha: hasAlpha,
    });
    const dramatic = { ...shadowed, shadow: { preset: "dramatic" as const, opacity: 0.48, blurRatio: 0.085, offsetYRatio: 0.055 } };
    const floating = { ...shadowed, shadow: { preset: "floating" as const, opacity: 0.36, blurRatio: 0.065, offsetYRatio: 0.04 } };

    it.each([
      ["a phone with a soft shadow", rasterAt({ offsetX: 0.1, offsetY: 0.05 }), shadowed],
      ["a turned phone with a deep shadow", rasterAt({ rotationDeg: 30, deviceScale: 1.2 }), dramatic],
      ["a phone half off the canvas", rasterAt({ offsetX: 0.6, offsetY: -0.6 }), dramatic],
      ["a browser window", shell({ rotationDeg: -12 }, { kind: "procedural", shell: "chrome-dark", addressBarText: "example.com", cornerRadius: 12, showBorder: true }, false), floating],
      ["a card cut to its picture's outline", shell({ rotationDeg: 45 }, FRAMELESS_DEVICE, true), dramatic],
    ] as const)("holds what %s paints, where the full drawing puts it", (_name, moved, settingsNow) => {
      const full = frameOf(recordingContext(), moving([moved], settingsNow, null));
      const layered = frameOf(recordingContext(), moving([moved], settingsNow));
      const [layer] = layered.layers;
      expect(layer).toBeDefined();
      const canvas = layer!.image as FakeOffscreenCanvas;
      // The full frame's pictures after the background: the same ones, the layer's shifted by its place.
      const own = full.placed.slice(1);
      // Each canvas keeps its own scratch pictures; the loaded ones are the same.
      const seen = (d: Placed) => (d.image instanceof FakeOffscreenCanvas ? "scratch" : d.image);
      expect(canvas.ctx.placed.map(seen)).toEqual(own.map(seen));
      const corners = (d: Placed, dx = 0, dy = 0) =>
        ([[d.x, d.y], [d.x + d.width, d.y], [d.x, d.y + d.height], [d.x + d.width, d.y + d.height]] as const).map(([u, v]) => [
          d.matrix.a * u + d.matrix.c * v + d.matrix.e + dx,
          d.matrix.b * u + d.matrix.d * v + d.matrix.f + dy,
        ]);
      canvas.ctx.placed.forEach((d, i) => {
        const inLayer = corners(d);
        expect(corners(d, layer!.x, layer!.y).flat().map((v) => v.toFixed(6))).toEqual(corners(own[i]!).flat().map((v) => v.toFixed(6)));
        // Nothing the layer holds is cut off at its edges.
        for (const [px, py] of inLayer) {
          expect(px).toBeGreaterThanOrEqual(0);
          expect(py).toBeGreaterThanOrEqual(0);
          expect(px).toBeLessThanOrEqual(canvas.width);
          expect(py).toBeLessThanOrEqual(canvas.height);
        }
      });
    });

    it.each([
      ["a move", "kept", (e: PreviewSlot) => movedTo(e, 0.25, 0.1), shadowed, size, images, "slot-1"],
      ["the release", "dropped", (e: PreviewSlot) => e, shadowed, size, images, null],
      ["a new scale", "new", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, deviceScale: e.slot.deviceScale * 0.8 } }), shadowed, size, images, "slot-1"],
      ["a turn", "new", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, rotationDeg: 8 } }), shadowed, size, images, "slot-1"],
      ["a pan of the screen", "new", (e: PreviewSlot) => ({ ...e, slot: { ...e.slot, screenPanX: 0.3 } }), shadowed, size, images, "slot-1"],
      ["a reloaded screenshot", "new", (e: PreviewSlot) => ({ ...e, image: picture("shot") }), shadowed, size, images, "slot-1"],
      ["a reloaded frame", "new", (e: PreviewSlot) => ({ ...e, frame: { ...frame, frame: picture("frame") } }), shadowed, size, images, "slot-1"],
      ["another shadow", "new", (e: PreviewSlot) => e, dramatic, size, images, "slot-1"],
      ["another background", "new", (e: PreviewSlot) => e, { ...shadowed, background: { ...shadowed.background, imageBlur: 4 } }, size, images, "slot-1"],
      ["another canvas", "new", (e: PreviewSlot) => e, { ...shadowed, canvasPreset: "1:1" }, size, images, "slot-1"],
      ["another preview size", "new", (e: PreviewSlot) => e, shadowed, { width: 1600, height: 1200 }, images, "slot-1"],
      ["another slot moving", "kept", (e: PreviewSlot) => e, shadowed, size, images, "slot-2"],
    ] as const)("after %s the layer is %s", (_name, want, change, next, nextSize, nextImages, movingId) => {
      const ctx = recordingContext();
      const other: PreviewSlot = { ...card("slot-2", 1, picture("other")), slot: { ...slot("slot-2", 1), offsetX: -0.4 } };
      const first = frameOf(ctx, moving([entry, other]));
      expect(first.layers).toHaveLength(2);
      expect(first.own).toHaveLength(1);
      const second = frameOf(ctx, { settings: next, slots: [change(entry), other], images: nextImages, movingSlotId: movingId }, nextSize);
      if (want === "dropped") {
        // Painted in full, and a move after it paints a layer anew.
        expect(second.layers).toEqual([]);
        expect(second.device).toHaveLength(1);
        const again = frameOf(ctx, moving([entry, other]));
        expect(again.own).toHaveLength(1);
        expect(again.own[0]!.image).not.toBe(first.own[0]!.image);
      } else {
        expect(second.device).toEqual([]);
        expect(second.own).toHaveLength(1);
        expect(second.own[0]!.image === first.own[0]!.image).toBe(want === "kept");
      }
    });
  });
});
