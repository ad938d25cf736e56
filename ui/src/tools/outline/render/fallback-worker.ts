// Draws fallback frames off the main thread once one has overrun a frame's budget there: the
// planes arrive once per preview pair, then each request carries only the frame's settings and the
// band of rows this worker draws (a few workers share a frame).
import { renderOutlineFrame, type FrameInput, type PreviewPlanes } from "./compose";

export type WorkerRequest =
  | { type: "planes"; key: string; planes: PreviewPlanes }
  | { type: "frame"; id: number; key: string; input: FrameInput; firstRow: number; rowCount: number };

export type WorkerReply =
  | { id: number; width: number; firstRow: number; rowCount: number; pixels: Uint8ClampedArray; ms: number }
  | { id: number; error: string };

let current: { key: string; planes: PreviewPlanes } | null = null;

const scope = self as unknown as { onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null; postMessage: (message: WorkerReply, transfer?: Transferable[]) => void };

scope.onmessage = (event) => {
  const request = event.data;
  if (request.type === "planes") {
    current = { key: request.key, planes: request.planes };
    return;
  }
  if (!current || current.key !== request.key) {
    scope.postMessage({ id: request.id, error: "previews not loaded" });
    return;
  }
  const width = request.input.mapping.bufferWidth;
  const { firstRow, rowCount } = request;
  const start = performance.now();
  const pixels = new Uint8ClampedArray(width * rowCount * 4);
  try {
    renderOutlineFrame(current.planes, request.input, pixels, firstRow, rowCount);
  } catch (error) {
    scope.postMessage({ id: request.id, error: error instanceof Error ? error.message : String(error) });
    return;
  }
  scope.postMessage({ id: request.id, width, firstRow, rowCount, pixels, ms: performance.now() - start }, [pixels.buffer]);
};
