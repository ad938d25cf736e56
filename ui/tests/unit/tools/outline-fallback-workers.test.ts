// The fallback renderer's worker pool, with in-process stand-ins for the workers (messages cloned
// and transferred as a real worker's are): every frame it puts together equals the frame drawn in
// one piece, preview rows are sent only where a band lacks them, the last two pairs are kept, a
// worker that lost its rows gets them again, the newest request wins, and its holds are released.
import { describe, expect, it } from "vitest";
import { decodePreviews, renderOutlineFrame, type FrameInput, type PreviewPlanes } from "@/tools/outline/render";
import type { OutlineConfig } from "@/tools/outline/render/config";
import { createBandDrawer, type WorkerReply, type WorkerRequest } from "@/tools/outline/render/fallback-bands";
import { FallbackWorkers, type BandWorker } from "@/tools/outline/render/fallback-workers";
import { outlineCanvasRect, stageMapping } from "@/tools/outline/render/geometry";
import { goldenGeometry as geometry, goldenPixels as rgba, manifest } from "./outline-goldens";

class StandInWorker implements BandWorker {
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null = null;
  rowsSent = 0;
  private draw = this.fresh();
  private fresh() {
    return createBandDrawer((reply, transfer) => {
      const copy = structuredClone(reply, { transfer: transfer as ArrayBuffer[] | undefined });
      setTimeout(() => this.onmessage?.({ data: copy } as MessageEvent<WorkerReply>), 0);
    });
  }
  postMessage(message: WorkerRequest, transfer?: Transferable[]) {
    if (message.type === "rows") this.rowsSent++;
    const copy = structuredClone(message, { transfer: transfer as ArrayBuffer[] | undefined });
    setTimeout(() => this.draw(copy), 0);
  }
  terminate() {}
  /** As a worker started again: it holds no rows. */
  forget() {
    this.draw = this.fresh();
  }
}

const fg = rgba(manifest.fgPreview), sdf = rgba(manifest.sdfPreview);
const pair = (scale: number) => decodePreviews(fg, sdf, manifest.previewWidth, manifest.previewHeight, manifest.maxDistancePx * scale);
const solid = manifest.cases.find((c) => c.name === "solid")!.config;
const near: OutlineConfig = { ...solid, shadow: { ...solid.shadow, enabled: true }, offset: { ...solid.offset, enabled: true } };
const far: OutlineConfig = {
  ...near,
  shadow: { ...near.shadow, angleDeg: 100, distanceRatio: 0.12 },
  offset: { ...near.offset, offsetXRatio: -0.1, offsetYRatio: -0.15 },
};

function frameInput(config: OutlineConfig, scale = 1.3): FrameInput {
  const rect = outlineCanvasRect(geometry, config);
  const width = Math.round(rect.width * scale), height = Math.round(rect.height * scale);
  return { geometry, config, mapping: stageMapping(geometry, rect, width, height), backdrop: { kind: "checker", light: [1, 1, 1], dark: [0.8, 0.8, 0.85], cell: 12 } };
}

function setUp(count: number) {
  const workers: StandInWorker[] = [];
  let canvas = new Uint8ClampedArray(0), canvasWidth = 0;
  const frames: string[] = [];
  let held = 0;
  let settled: (() => void) | null = null;
  const pool = new FallbackWorkers(
    (pixels, width, firstRow) => {
      if (width !== canvasWidth) return false;
      canvas.set(pixels, firstRow * width * 4);
      return true;
    },
    (_ms, key) => frames.push(key),
    () => {
      held++;
      return () => {
        held--;
        if (held === 0) settled?.();
      };
    },
    count,
    () => {
      const worker = new StandInWorker();
      workers.push(worker);
      return worker;
    },
  );
  const rowsSent = () => workers.reduce((sum, worker) => sum + worker.rowsSent, 0);
  /** Asks for a frame, on a fresh canvas of its size. */
  const request = (key: string, planes: PreviewPlanes, input: FrameInput) => {
    canvasWidth = input.mapping.bufferWidth;
    canvas = new Uint8ClampedArray(canvasWidth * input.mapping.bufferHeight * 4);
    pool.request(key, planes, input);
  };
  /** Resolves once no frame is in flight. */
  const settle = () => new Promise<void>((resolve) => (held === 0 ? resolve() : (settled = resolve)));
  const draw = (key: string, planes: PreviewPlanes, input: FrameInput) => {
    request(key, planes, input);
    return settle();
  };
  return { pool, workers, frames, rowsSent, request, draw, canvas: () => canvas, held: () => held };
}

function differingBytes(planes: PreviewPlanes, input: FrameInput, drawn: Uint8ClampedArray): number {
  const whole = new Uint8ClampedArray(input.mapping.bufferWidth * input.mapping.bufferHeight * 4);
  renderOutlineFrame(planes, input, whole);
  let differing = 0;
  for (let k = 0; k < whole.length; k++) if (whole[k] !== drawn[k]) differing++;
  return differing;
}

describe("the fallback's worker pool", () => {
  it("puts together each frame as drawn whole, sending preview rows only where a band lacks them", async () => {
    const { workers, frames, rowsSent, draw, canvas, held } = setUp(3);
    const A = pair(1), B = pair(1.3), C = pair(0.8);
    const bands = 3 * 3;
    // [pair, settings, rows expected to be sent: "all" bands, "none", "some", or "any"]
    const steps: [string, PreviewPlanes, FrameInput, "all" | "none" | "some" | "any"][] = [
      ["A", A, frameInput(near), "all"],
      ["A", A, frameInput({ ...near, color: "#3366FF", featherRatio: 0.01 }), "none"],
      ["A", A, frameInput(far), "some"],
      ["B", B, frameInput(near), "all"],
      // The pair before is still held.
      ["A", A, frameInput(far), "none"],
      // A third pair: the two before it stay, the one before those goes.
      ["C", C, frameInput(near), "all"],
      ["B", B, frameInput(near), "all"],
      // Another buffer size.
      ["B", B, frameInput(near, 2.1), "any"],
    ];
    for (const [key, planes, input, rows] of steps) {
      const before = rowsSent();
      await draw(key, planes, input);
      const sent = rowsSent() - before;
      if (rows === "all") expect(sent, key).toBe(bands);
      else if (rows === "none") expect(sent, key).toBe(0);
      else if (rows === "some") expect(sent, key).toBeGreaterThan(0);
      expect(differingBytes(planes, input, canvas()), key).toBe(0);
    }
    expect(frames).toEqual(steps.map(([key]) => key));
    expect(held()).toBe(0);

    // A worker that lost its rows fails its bands: that frame is not shown, and the next gets them.
    workers[1]!.forget();
    const again = frameInput(near, 2.1);
    await draw("B", B, again);
    expect(frames).toHaveLength(steps.length);
    const before = rowsSent();
    await draw("B", B, again);
    expect(rowsSent() - before).toBe(3);
    expect(frames).toHaveLength(steps.length + 1);
    expect(differingBytes(B, again, canvas())).toBe(0);
  });

  it("draws the newest of the requests made while a frame is in flight, and holds until it is drawn", async () => {
    const { pool, frames, request, draw, canvas, held } = setUp(2);
    const A = pair(1);
    // Settings that keep the canvas's size, so the first frame is shown too.
    const last = frameInput({ ...near, color: "#2244CC", featherRatio: 0.02 });
    request("A", A, frameInput(near));
    expect(held()).toBe(1);
    request("A", A, frameInput({ ...near, color: "#00AA00" }));
    await draw("A", A, last);
    expect(frames).toEqual(["A", "A"]);
    expect(differingBytes(A, last, canvas())).toBe(0);
    expect(held()).toBe(0);

    // Stopping mid-frame lets go of its hold.
    void draw("A", A, frameInput(near));
    expect(held()).toBe(1);
    pool.terminate();
    expect(held()).toBe(0);
  });
});
