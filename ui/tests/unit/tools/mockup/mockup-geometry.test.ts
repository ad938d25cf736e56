import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  browserToolbarHeight, coverCrop, detectNotchInset, drawnDeviceLayout, effectiveShadow, gradientLine, placeDevice, rasterLayout, windowBox,
  type CanvasPlacement, type WindowSettings,
} from "@/tools/mockup/mockup-geometry";
import type { BrowserShell, MockupShadowConfig, ProceduralSelection } from "@/tools/mockup/mockup-tables";
import { variant } from "./mockup-fixtures";

// The render's own case file: the preview and the export cannot drift apart.
const casesFile = join(process.cwd(), "..", "tests", "mockup", "cases", "geometry.json");
type Pair = [number, number];
const cases = JSON.parse(readFileSync(casesFile, "utf8")) as {
  placements: { name: string; device: Pair; settings: Omit<CanvasPlacement, "rotationDeg">; box: Record<string, number> }[];
  coverCrops: { name: string; source: Pair; screen: Pair; pan: Pair; crop: Record<string, number> }[];
  windowBoxes: { name: string; source: Pair; screen: Pair; settings: WindowSettings; topInset: number; window: Record<string, number> }[];
  toolbarHeights: { shell: BrowserShell; width: number; height: number }[];
  drawnDevices: { name: string; screenshot: Pair; settings: Omit<CanvasPlacement, "rotationDeg">; selection: ProceduralSelection; box: Record<string, number>; toolbar: number; contentHeight: number; radius: number }[];
  shadows: { name: string; shadow: MockupShadowConfig; effective: Record<string, number> | null }[];
};

// The case file's placements carry no rotation: the box does not depend on it.
const withRotation = (settings: Omit<CanvasPlacement, "rotationDeg">): CanvasPlacement => ({ ...settings, rotationDeg: 0 });

describe("shared geometry cases", () => {
  it.each(cases.placements)("device box: $name", (c) => {
    expect(placeDevice(c.device[0], c.device[1], withRotation(c.settings))).toEqual(c.box);
  });

  it.each(cases.coverCrops)("cover crop: $name", (c) => {
    const crop = coverCrop(c.source[0], c.source[1], c.screen[0], c.screen[1], c.pan[0], c.pan[1]);
    for (const key of ["x", "y", "width", "height"] as const) expect(crop[key]).toBeCloseTo(c.crop[key]!, 9);
  });

  it.each(cases.windowBoxes)("window box: $name", (c) => {
    const { radius, ...box } = windowBox(c.source[0], c.source[1], c.screen[0], c.screen[1], c.settings, c.topInset);
    const { radius: wantRadius, ...want } = c.window;
    expect(box).toEqual(want);
    expect(radius).toBeCloseTo(wantRadius!, 5);
  });

  it.each(cases.toolbarHeights)("toolbar of $shell at $width", (c) => {
    expect(browserToolbarHeight(c.shell, c.width)).toBe(c.height);
  });

  it.each(cases.drawnDevices)("drawn device: $name", (c) => {
    const layout = drawnDeviceLayout(c.screenshot[0], c.screenshot[1], withRotation(c.settings), c.selection);
    expect(layout.box).toEqual(c.box);
    expect([layout.toolbar, layout.contentHeight]).toEqual([c.toolbar, c.contentHeight]);
    expect(layout.radius).toBeCloseTo(c.radius, 5);
  });

  it.each(cases.shadows)("shadow: $name", (c) => {
    const got = effectiveShadow(c.shadow);
    if (!c.effective) return expect(got).toBeNull();
    expect(got).not.toBeNull();
    for (const key of ["opacity", "blur", "offset"] as const) expect(got![key]).toBeCloseTo(c.effective[key]!, 6);
  });
});

describe("raster devices", () => {
  const center: CanvasPlacement = { canvasPreset: "16:9", exportScale: 1, deviceScale: 0.8, offsetX: 0, offsetY: 0, rotationDeg: 0 };
  const tall = variant("tall", {
    frameSize: { width: 1000, height: 2000 },
    screen: { x: 50, y: 60, width: 900, height: 1880 },
    safeInsets: { top: 90, right: 0, bottom: 30, left: 0 },
  });

  it("places a rotated 1000 x 2000 frame as a 2000 x 1000 picture, its screen and insets turned", () => {
    const layout = rasterLayout(tall, true, null, center);
    expect(layout.frameSize).toEqual({ width: 2000, height: 1000 });
    expect(layout.box).toEqual(placeDevice(2000, 1000, center));
    // (x, y, w, h) -> (y, frameWidth - x - w, h, w); the right inset becomes the top one.
    expect(layout.screen).toEqual({ x: 60, y: 50, width: 1880, height: 900 });
    expect(layout.topInset).toBe(0);
    expect(rasterLayout(tall, false, null, center).topInset).toBe(90);
  });

  it("takes the inset found in the frame only without catalog insets, and never on a turned device", () => {
    const plain = { ...tall, safeInsets: null };
    expect(rasterLayout(plain, false, 42, center).topInset).toBe(42);
    expect(rasterLayout(plain, true, 42, center).topInset).toBe(0);
    expect(rasterLayout({ ...tall, safeInsets: { top: 0, right: 0, bottom: 0, left: 0 } }, false, 42, center).topInset).toBe(0);
  });

  it("places the decoded picture's size, not the catalog's announcement", () => {
    const layout = rasterLayout(tall, true, null, center, { width: 500, height: 1000 });
    expect(layout.frameSize).toEqual({ width: 1000, height: 500 });
    // The screen reaches past the smaller picture's width: its turned top stops at 0.
    expect(layout.screen).toEqual({ x: 60, y: 0, width: 1880, height: 900 });
  });
});

describe("notch scan", () => {
  // A frame 200 wide with its screen at (0, 0, 200, 1000): scan depth 140 rows, columns 50 to 149.
  const scan = (opaque: (x: number, y: number) => number) => detectNotchInset(200, 1000, { x: 0, y: 0, width: 200, height: 1000 }, opaque);

  it.each([
    ["a notch whose lowest opaque row is the 30th", (x: number, y: number) => (y < 30 && x >= 80 && x < 120 ? 255 : 0), 30],
    ["no notch", () => 0, 0],
    ["alpha 128 does not count", (_x: number, y: number) => (y < 10 ? 128 : 0), 0],
    ["alpha 129 counts", (_x: number, y: number) => (y < 10 ? 129 : 0), 10],
    ["opaque rows below the scan depth are not seen", (_x: number, y: number) => (y < 400 ? 255 : 0), 140],
    ["opaque pixels outside the middle half are not seen", (x: number) => (x < 50 || x >= 150 ? 255 : 0), 0],
  ] as const)("%s", (_name, alpha, inset) => {
    expect(scan(alpha)).toBe(inset);
  });

  it("finds nothing for a screen outside the frame", () => {
    expect(detectNotchInset(100, 100, { x: 100, y: 0, width: 50, height: 50 }, () => 255)).toBe(0);
    expect(detectNotchInset(100, 100, { x: 0, y: 0, width: 0, height: 50 }, () => 255)).toBe(0);
  });
});

describe("gradient line", () => {
  /** t of a point on the canvas gradient from the line's ends. */
  const tAt = (line: ReturnType<typeof gradientLine>, x: number, y: number) => {
    const dx = line.x1 - line.x0;
    const dy = line.y1 - line.y0;
    return ((x - line.x0) * dx + (y - line.y0) * dy) / (dx * dx + dy * dy);
  };

  it("gives t 0.25 and 0.75 at the pixel centres of a 2 x 1 area at 90 degrees", () => {
    const line = gradientLine(90, 2, 1);
    expect(tAt(line, 0.5, 0.5)).toBeCloseTo(0.25, 9);
    expect(tAt(line, 1.5, 0.5)).toBeCloseTo(0.75, 9);
  });

  it.each([0, 45, 135, 200, 330])("reaches 0 and 1 at the corners farthest along %d degrees on 16:9", (angle) => {
    const line = gradientLine(angle, 1920, 1080);
    const corners = [[0, 0], [1920, 0], [0, 1080], [1920, 1080]].map(([x, y]) => tAt(line, x!, y!));
    expect(Math.min(...corners)).toBeCloseTo(0, 9);
    expect(Math.max(...corners)).toBeCloseTo(1, 9);
  });

  it("runs from the bottom edge to the top at 0 degrees", () => {
    const line = gradientLine(0, 100, 50);
    expect(tAt(line, 50, 50)).toBeCloseTo(0, 9);
    expect(tAt(line, 50, 0)).toBeCloseTo(1, 9);
  });
});
