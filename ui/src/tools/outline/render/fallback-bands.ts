// What a fallback worker does: draws the bands of frames it is asked for from the preview rows it
// was sent (only those its bands read, kept for the last few preview pairs), so a request carries
// just the frame's settings and the band.
import { previewRowsFor, renderOutlineFrame, type FrameInput, type PreviewPlanes } from "./compose";

export type WorkerRequest =
  /** Rows of a preview pair for one of this worker's bands, replacing those it held for that band. */
  | { type: "rows"; key: string; band: number; planes: PreviewPlanes }
  /** A band of a frame; the pairs not named in `keep` are dropped first. */
  | { type: "frame"; id: number; key: string; keep: readonly string[]; input: FrameInput; band: number; firstRow: number; rowCount: number };

export type WorkerReply =
  | { id: number; width: number; firstRow: number; rowCount: number; pixels: Uint8ClampedArray; ms: number }
  | { id: number; error: string };

function holds(planes: PreviewPlanes, from: number, to: number): boolean {
  const first = planes.firstRow ?? 0;
  return from >= first && to < first + planes.distance.length / planes.width;
}

/** A worker's handler of requests, answering through `post`. */
export function createBandDrawer(post: (reply: WorkerReply, transfer?: Transferable[]) => void): (request: WorkerRequest) => void {
  /** Per preview pair, the rows held for each band. */
  const held = new Map<string, Map<number, PreviewPlanes>>();
  return (request) => {
    if (request.type === "rows") {
      const bands = held.get(request.key) ?? new Map<number, PreviewPlanes>();
      bands.set(request.band, request.planes);
      held.set(request.key, bands);
      return;
    }
    for (const key of [...held.keys()]) if (!request.keep.includes(key)) held.delete(key);
    const { firstRow, rowCount, input } = request;
    const planes = held.get(request.key)?.get(request.band);
    const needed = planes ? previewRowsFor(input, planes.height, firstRow, rowCount) : null;
    if (!planes || !needed || !holds(planes, needed.from, needed.to)) {
      post({ id: request.id, error: "previews not loaded" });
      return;
    }
    const width = input.mapping.bufferWidth;
    const start = performance.now();
    const pixels = new Uint8ClampedArray(width * rowCount * 4);
    try {
      renderOutlineFrame(planes, input, pixels, firstRow, rowCount);
    } catch (error) {
      post({ id: request.id, error: error instanceof Error ? error.message : String(error) });
      return;
    }
    post({ id: request.id, width, firstRow, rowCount, pixels, ms: performance.now() - start }, [pixels.buffer]);
  };
}
