import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialWorkspaceState, type MockupSlot } from "@/tools/mockup/mockup-logic";
import {
  drawMockupPreview, loadPreviewImage, maskLuminanceToAlpha, previewSize, previewSlotLayout,
  type PreviewFrame, type PreviewScene, type PreviewSlot,
} from "@/tools/mockup/mockup-preview";
import { placeDevice } from "@/tools/mockup/mockup-geometry";
import { DEFAULT_PLACEMENT, DEFAULT_SCREEN_SETTINGS, FRAMELESS_DEVICE, type CanvasSettings, type MockupDeviceSelection } from "@/tools/mockup/mockup-tables";
import { variant } from "./mockup-fixtures";

/** A 2-D context that records what is drawn; `drawn` lists the pictures given to drawImage, in order. */
function recordingContext() {
  const drawn: unknown[] = [];
  let matrix = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
  const stack: (typeof matrix)[] = [];
  const gradient = { addColorStop: () => {} };
  const target: Record<string, unknown> = {
    drawn,
    save: () => stack.push({ ...matrix }),
    restore: () => {
      matrix = stack.pop() ?? matrix;
    },
    setTransform: (a: number, b: number, c: number, d: number, e: number, f: number) => {
      matrix = { a, b, c, d, e, f };
    },
    getTransform: () => ({ ...matrix }),
    drawImage: (image: unknown) => drawn.push(image),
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
  }) as unknown as CanvasRenderingContext2D & { drawn: unknown[] };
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
});
