// The shared stage geometry: the fitted scale, zoom limits, pane and image mapping, wheel zoom,
// zoom about an anchor and the glide.
import { describe, expect, it } from "vitest";
import {
  type StageView,
  fitScale, glideStep, imageToScreen, screenToImage, visibleArea, wheelDelta, wheelZoomFactor, zoomBy, zoomLimits,
} from "@/tools/stage/stage-view";

describe("pane and image mapping", () => {
  it("the pane's area in image pixels follows zoom and pan", () => {
    const pane = { width: 800, height: 600 };
    const img = { width: 2000, height: 1000 };
    const view: StageView = { zoom: 2, panX: 100, panY: -50 };
    const scale = 0.5;
    // the pane's top-left corner: (0 - 400 - 100) / 0.5 + 1000 = 0 and (0 - 300 + 50) / 0.5 + 500 = 0
    expect(visibleArea(pane, img, scale, view)).toEqual({ x: 0, y: 0, width: 1600, height: 1200 });
    const p = { x: 123.5, y: 456.25 };
    const back = screenToImage(pane, img, scale, view, imageToScreen(pane, img, scale, view, p));
    expect([back.x, back.y]).toEqual([p.x, p.y]);
  });
});

describe("zoom", () => {
  it.each<[string, number, number, number, number, number]>([
    ["wide image", 1000, 800, 2000, 1000, 944 / 2000],
    ["tall image", 1000, 800, 1000, 2000, 744 / 2000],
    ["small image: at most 2", 1000, 800, 100, 100, 2],
    ["tiny pane counts as 120 px", 50, 30, 640, 640, 0.1],
  ])("fit: %s", (_name, paneW, paneH, w, h, expected) => {
    expect(fitScale({ width: paneW, height: paneH }, { width: w, height: h })).toBeCloseTo(expected, 10);
  });

  it.each<[number, number, number]>([
    [0.5, 1, 8],
    [0.1, 1, 12.5],
    [0.05, 2, 12.5],
    [2, 2, 8],
  ])("limits for fit %s at ratio %s reach %s", (fit, dpr, max) => {
    expect(zoomLimits(fit, dpr)).toEqual({ min: 0.25, max });
  });

  it.each<[string, number, number, boolean, number]>([
    ["pixels", 100, 0, false, -0.32],
    ["lines count 16 px", 3, 1, false, -48 * 0.0032],
    ["pages count 120 px", -1, 2, false, 120 * 0.0032],
    ["clamped to 600 px", 5000, 0, false, -600 * 0.0032],
    ["lines clamped too", -100, 1, false, 600 * 0.0032],
    ["Ctrl (pinch) is faster", 10, 0, true, -0.12],
  ])("wheel: %s", (_name, deltaY, deltaMode, ctrlKey, exponent) => {
    expect(Math.log(wheelZoomFactor({ deltaY, deltaMode, ctrlKey }))).toBeCloseTo(exponent, 10);
  });

  it("a screen's own wheel rate changes the plain wheel, not the pinch", () => {
    expect(Math.log(wheelZoomFactor({ deltaY: 100, deltaMode: 0, ctrlKey: false }, 0.0022))).toBeCloseTo(-0.22, 10);
    expect(Math.log(wheelZoomFactor({ deltaY: 10, deltaMode: 0, ctrlKey: true }, 0.0022))).toBeCloseTo(-0.12, 10);
  });

  it("a broken wheel delta zooms nothing", () => {
    expect(wheelDelta(NaN, 0)).toBe(0);
  });

  it("zooms within the limits, keeping the point under the anchor in place", () => {
    const pane = { width: 800, height: 600 };
    const image = { width: 1600, height: 1200 };
    const fit = 0.4;
    const view: StageView = { zoom: 1, panX: 30, panY: -20 };
    const anchor = { x: 150, y: -100 };
    const under = screenToImage(pane, image, fit * view.zoom, view, { x: 400 + anchor.x, y: 300 + anchor.y });
    const zoomed = zoomBy(view, 1.25, zoomLimits(fit, 1), anchor);
    expect(zoomed.zoom).toBe(1.25);
    const after = screenToImage(pane, image, fit * zoomed.zoom, zoomed, { x: 400 + anchor.x, y: 300 + anchor.y });
    expect(after.x).toBeCloseTo(under.x, 9);
    expect(after.y).toBeCloseTo(under.y, 9);

    expect(zoomBy({ zoom: 7, panX: 0, panY: 0 }, 2, { min: 0.25, max: 8 }).zoom).toBe(8);
    expect(zoomBy({ zoom: 0.3, panX: 10, panY: 10 }, 0.5, { min: 0.25, max: 8 })).toEqual({ zoom: 0.25, panX: 10 * (0.25 / 0.3), panY: 10 * (0.25 / 0.3) });
    expect(zoomBy(view, 0, { min: 0.25, max: 8 })).toBe(view);
  });

  it("glides at rate 22 per second and snaps within 0.0008 zoom and 0.08 px pan", () => {
    const from: StageView = { zoom: 1, panX: 0, panY: 0 };
    const to: StageView = { zoom: 2, panX: 100, panY: -50 };
    const k = 1 - Math.exp(-22 * 0.016);
    const step = glideStep(from, to, 16);
    expect(step.settled).toBe(false);
    expect(step.view.zoom).toBeCloseTo(1 + k, 12);
    expect(step.view.panX).toBeCloseTo(100 * k, 12);
    expect(glideStep(from, to, 0)).toEqual({ view: from, settled: false });
    expect(glideStep(from, to, -5)).toEqual({ view: from, settled: false });

    let view = from;
    let frames = 0;
    for (; frames < 1000; frames++) {
      const next = glideStep(view, to, 16);
      view = next.view;
      if (next.settled) break;
    }
    expect(view).toEqual(to);
    expect(frames).toBeLessThan(60);

    // Close in zoom but not in pan keeps gliding; close in both snaps.
    expect(glideStep({ zoom: 2, panX: 99, panY: -50 }, to, 1).settled).toBe(false);
    expect(glideStep({ zoom: 2.0008, panX: 100.08, panY: -50.08 }, to, 0)).toEqual({ view: to, settled: true });
    expect(glideStep({ zoom: 2.002, panX: 100, panY: -50 }, to, 0).settled).toBe(false);
  });
});
