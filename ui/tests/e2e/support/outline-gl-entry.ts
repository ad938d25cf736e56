// The outline stage's GPU renderer alone, bundled for a blank page: draws one frame from raw preview
// pixels on a fresh canvas and reads the buffer back (rows from the top).
import { openWebGl2 } from "@/lib/preview-renderer";
import { decodePreviews, type FrameInput } from "@/tools/outline/render/compose";
import { OutlineGlRenderer } from "@/tools/outline/render/gl";

function drawOutlineGl(fg: Uint8Array, sdf: Uint8Array, width: number, height: number, input: FrameInput): { renderer: string; pixels: Uint8Array } {
  const canvas = document.createElement("canvas");
  canvas.width = input.mapping.bufferWidth;
  canvas.height = input.mapping.bufferHeight;
  const opened = openWebGl2(canvas, (gl) => new OutlineGlRenderer(gl), () => undefined);
  if (!opened.ok) throw new Error(opened.reason);
  const { gl, renderer } = opened.value;
  renderer.setPreviews(decodePreviews(fg, sdf, width, height, input.geometry.maxDistancePx));
  renderer.draw(input);
  const w = canvas.width, h = canvas.height;
  const raw = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, raw);
  const pixels = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) pixels.set(raw.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
  opened.value.dispose();
  return { renderer: String(gl.getParameter(gl.RENDERER)), pixels };
}

/** Frames drawn one after another by one renderer, each from the preview pair its `pair` names (pairs
 * decoded once, as the stage hands the same decoded pair back); each frame's pixels as drawn. */
function drawOutlineGlSequence(pairs: { fg: Uint8Array; sdf: Uint8Array }[], width: number, height: number, input: FrameInput, order: number[]): Uint8Array[] {
  const canvas = document.createElement("canvas");
  canvas.width = input.mapping.bufferWidth;
  canvas.height = input.mapping.bufferHeight;
  const opened = openWebGl2(canvas, (gl) => new OutlineGlRenderer(gl), () => undefined);
  if (!opened.ok) throw new Error(opened.reason);
  const { gl, renderer } = opened.value;
  const decoded = pairs.map((pair) => decodePreviews(pair.fg, pair.sdf, width, height, input.geometry.maxDistancePx));
  const frames = order.map((index) => {
    renderer.setPreviews(decoded[index]!);
    renderer.draw(input);
    const pixels = new Uint8Array(canvas.width * canvas.height * 4);
    gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    return pixels;
  });
  opened.value.dispose();
  return frames;
}

Object.assign(window as unknown as Record<string, unknown>, { drawOutlineGl, drawOutlineGlSequence });
