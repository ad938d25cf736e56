// The live view's own decoder: frames composited on the canvas by their disposal methods, kept in
// a cache bounded by frame count and bytes; frames outside it are re-composited from the nearest
// checkpoint (a saved canvas), which is held within the same budget. Playback asks for the frames
// in order, so the canvas after the last composited frame is kept too: the next frame then costs
// one decode however long the GIF is.
import { GifReader } from "omggif";
import { cacheCapacity } from "./gif-editor-logic";

export interface DecodedGif {
  width: number;
  height: number;
  frameCount: number;
  delays: number[];
  /** The composited RGBA canvas of frame i (the returned array must not be changed). */
  frame(i: number): Uint8ClampedArray;
  /** Bytes of RGBA held now (cache and checkpoints). */
  heldBytes(): number;
}

export function decodeGif(bytes: Uint8Array): DecodedGif {
  const reader = new GifReader(bytes);
  const width = reader.width;
  const height = reader.height;
  const frameCount = reader.numFrames();
  const frameBytes = width * height * 4;
  const capacity = cacheCapacity(width, height);
  // A quarter of the budget for checkpoints, one frame for the running canvas when the budget holds
  // three or more, the rest for shown frames; at least one checkpoint and one shown frame.
  const checkpointSlots = Math.max(1, Math.floor(capacity / 4));
  const keepRunning = capacity - checkpointSlots >= 2;
  const cacheSlots = Math.max(1, capacity - checkpointSlots - (keepRunning ? 1 : 0));
  const interval = Math.max(1, Math.ceil(frameCount / checkpointSlots));
  const infos = Array.from({ length: frameCount }, (_, i) => reader.frameInfo(i));
  const delays = infos.map((f) => f.delay);
  const checkpoints = new Map<number, Uint8ClampedArray>(); // canvas before frame k is drawn
  const cache = new Map<number, Uint8ClampedArray>(); // insertion order = age
  let running: { next: number; canvas: Uint8ClampedArray } | null = null; // canvas before frame `next`
  checkpoints.set(0, new Uint8ClampedArray(frameBytes));

  // The canvas before frame i+1 is drawn, from the canvas frame i was drawn on and its picture.
  function dispose(i: number, before: Uint8ClampedArray, after: Uint8ClampedArray): Uint8ClampedArray {
    const f = infos[i];
    // Canvases are never changed in place once made, so "keep" can share the frame's picture.
    if (f.disposal === 3) return before;
    if (f.disposal !== 2) return after;
    const next = after.slice();
    for (let y = Math.max(0, f.y); y < Math.min(height, f.y + f.height); y++) {
      const row = (y * width + Math.max(0, f.x)) * 4;
      next.fill(0, row, row + (Math.min(width, f.x + f.width) - Math.max(0, f.x)) * 4);
    }
    return next;
  }

  function remember(i: number, picture: Uint8ClampedArray) {
    cache.delete(i);
    cache.set(i, picture);
    while (cache.size > cacheSlots) cache.delete(cache.keys().next().value as number);
  }

  function frame(i: number): Uint8ClampedArray {
    const index = Math.min(Math.max(0, Math.floor(i)), frameCount - 1);
    const hit = cache.get(index);
    if (hit) {
      remember(index, hit);
      return hit;
    }
    let k = index - (index % interval);
    while (!checkpoints.has(k)) k -= interval;
    let canvas: Uint8ClampedArray;
    if (running && running.next <= index && running.next > k) {
      k = running.next;
      canvas = running.canvas;
    } else {
      canvas = checkpoints.get(k)!;
    }
    let picture: Uint8ClampedArray = canvas;
    for (let j = k; j <= index; j++) {
      picture = canvas.slice();
      try {
        reader.decodeAndBlitFrameRGBA(j, picture);
      } catch {
        // A damaged frame shows what was there before it.
      }
      if (j < index) {
        canvas = dispose(j, canvas, picture);
        if ((j + 1) % interval === 0 && !checkpoints.has(j + 1)) checkpoints.set(j + 1, canvas);
      }
    }
    if (keepRunning && index + 1 < frameCount) running = { next: index + 1, canvas: dispose(index, canvas, picture) };
    remember(index, picture);
    return picture;
  }

  return {
    width, height, frameCount, delays, frame,
    heldBytes: () => (cache.size + checkpoints.size + (running ? 1 : 0)) * frameBytes,
  };
}
