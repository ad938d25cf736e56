// The fallback renderer's workers: a frame cut into bands of rows, a few bands to each worker, each
// worker sent only the preview rows its bands read (and keeping them for the last few preview
// pairs), the bands put on the canvas together once all have arrived.
import { HELD_PREVIEW_PAIRS, planeRows, previewRowsFor, type FrameInput, type PreviewPlanes } from "./compose";
import type { WorkerReply, WorkerRequest } from "./fallback-bands";

/** What the pool needs of a worker (a Worker, or a stand-in in tests). */
export interface BandWorker {
  postMessage(message: WorkerRequest, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
  terminate(): void;
}

/** Workers sharing a fallback frame: the cores left beside the page's own, at most eight. */
function workerCount(): number {
  const cores = typeof navigator !== "undefined" && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2;
  return Math.min(8, Math.max(1, cores - 1));
}

/** Rows sent beyond those a band reads, so that a shadow or offset moved a little needs none. */
const rowMargin = (height: number) => Math.ceil(height / 64);
/** Bands a frame is cut into per worker: the parts of a sticker cost unevenly (the subject hides the
 * layers under it, the shadow falls to one side), so each worker draws bands spread over the frame. */
const BANDS_PER_WORKER = 3;

/** The fallback in workers, each drawing a few bands of rows: one frame in flight, the newest
 * request waiting behind it. The bands are put on the canvas together once the last arrives: a
 * canvas changed band by band would be painted between bands (the main thread busy meanwhile, and
 * the bands still to come waiting behind it), and would show parts of two frames. */
export class FallbackWorkers {
  private readonly workers: BandWorker[];
  /** Per worker, the preview rows it holds of each pair for each of its bands (as it keeps them). */
  private readonly held: Map<string, Map<number, { from: number; to: number }>>[];
  /** The pairs the workers keep, newest first. */
  private recent: string[] = [];
  /** The frame in flight: its pair, its bands still out, those arrived, each worker's drawing time
   * so far, and whether a band failed. */
  private inFlight = "";
  private pending = 0;
  private arrived: { pixels: Uint8ClampedArray; width: number; firstRow: number; rowCount: number }[] = [];
  private busy: number[] = [];
  private failed = false;
  private waiting: { key: string; planes: PreviewPlanes; input: FrameInput } | null = null;
  private nextId = 1;
  /** Ends the hold on the frame in flight. */
  private release: (() => void) | null = null;
  /** `onBand` puts a band on the canvas (false when the canvas no longer fits it), `onFrame`
   * follows a whole frame, `hold` is taken while a frame is in flight (see LiveValue.hold). */
  constructor(
    private readonly onBand: (pixels: Uint8ClampedArray, width: number, firstRow: number, rowCount: number) => boolean,
    private readonly onFrame: (ms: number, previewsKey: string) => void,
    private readonly hold: () => () => void,
    count = workerCount(),
    makeWorker: () => BandWorker = () => new Worker(new URL("./fallback-worker.ts", import.meta.url), { type: "module" }),
  ) {
    this.workers = Array.from({ length: count }, (_, w) => {
      const worker = makeWorker();
      worker.onmessage = (event: MessageEvent<WorkerReply>) => this.received(w, event.data);
      return worker;
    });
    this.held = this.workers.map(() => new Map());
  }
  get size(): number {
    return this.workers.length;
  }
  private received(w: number, reply: WorkerReply) {
    if ("error" in reply) {
      console.warn("outline fallback frame failed:", reply.error);
      this.failed = true;
      // Whatever it held, it is sent again with the next frame.
      this.held[w]!.clear();
    } else {
      this.busy[w] = (this.busy[w] ?? 0) + reply.ms;
      this.arrived.push(reply);
    }
    if (--this.pending > 0) return;
    if (!this.failed) {
      let shown = true;
      for (const band of this.arrived) if (!this.onBand(band.pixels, band.width, band.firstRow, band.rowCount)) shown = false;
      // The frame took as long to draw as its busiest worker took.
      if (shown) this.onFrame(Math.max(0, ...this.busy), this.inFlight);
    }
    this.arrived = [];
    const release = this.release;
    this.release = null;
    this.pump();
    release?.();
  }
  request(key: string, planes: PreviewPlanes, input: FrameInput) {
    this.waiting = { key, planes, input };
    this.pump();
  }
  private pump() {
    if (this.pending > 0 || !this.waiting) return;
    const { key, planes, input } = this.waiting;
    this.waiting = null;
    this.recent = [key, ...this.recent.filter((other) => other !== key)].slice(0, HELD_PREVIEW_PAIRS);
    for (const held of this.held) for (const other of [...held.keys()]) if (!this.recent.includes(other)) held.delete(other);
    const id = this.nextId++;
    const height = input.mapping.bufferHeight;
    const count = this.workers.length;
    const rows = Math.ceil(height / (count * BANDS_PER_WORKER));
    this.inFlight = key;
    this.release ??= this.hold();
    this.busy = this.workers.map(() => 0);
    this.failed = false;
    // Band b goes to worker b mod count, so neighbouring bands are drawn side by side.
    for (let band = 0, firstRow = 0; firstRow < height; band++, firstRow += rows) {
      const w = band % count;
      const worker = this.workers[w]!;
      const bands = this.held[w]!.get(key) ?? new Map<number, { from: number; to: number }>();
      this.held[w]!.set(key, bands);
      const rowCount = Math.min(rows, height - firstRow);
      const needed = previewRowsFor(input, planes.height, firstRow, rowCount);
      const have = bands.get(band);
      if (!have || have.from > needed.from || have.to < needed.to) {
        const margin = rowMargin(planes.height);
        const from = Math.max(0, needed.from - margin), to = Math.min(planes.height - 1, needed.to + margin);
        const part = planeRows(planes, from, to);
        worker.postMessage({ type: "rows", key, band, planes: part } satisfies WorkerRequest, [part.distance.buffer, part.soft.buffer, part.subject.buffer]);
        bands.set(band, { from, to });
      }
      this.pending++;
      worker.postMessage({ type: "frame", id, key, keep: this.recent, input, band, firstRow, rowCount } satisfies WorkerRequest);
    }
  }
  terminate() {
    for (const worker of this.workers) worker.terminate();
    this.release?.();
    this.release = null;
  }
}
