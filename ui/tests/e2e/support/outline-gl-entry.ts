// The outline stage's GPU renderer alone, bundled for a blank page: draws frames from raw preview
// pixels on a fresh canvas and reads the buffer back.
import { openWebGl2 } from "@/lib/preview-renderer";
import { decodePreviews, type FrameInput } from "@/tools/outline/render/compose";
import { OutlineGlRenderer } from "@/tools/outline/render/gl";

/** Frames drawn one after another by one renderer on a fresh canvas, each from the preview pair its
 * `order` entry names (pairs decoded once, as the stage hands the same decoded pair back); each
 * frame's pixels as read back (rows from the bottom), and the context's renderer. */
function drawOutlineGlSequence(
  pairs: { fg: Uint8Array; sdf: Uint8Array }[],
  width: number,
  height: number,
  input: FrameInput,
  order: number[],
): { renderer: string; frames: Uint8Array[] } {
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
  const name = String(gl.getParameter(gl.RENDERER));
  opened.value.dispose();
  return { renderer: name, frames };
}

/** One frame on a fresh renderer, rows from the top. */
function drawOutlineGl(fg: Uint8Array, sdf: Uint8Array, width: number, height: number, input: FrameInput): { renderer: string; pixels: Uint8Array } {
  const { renderer, frames: [raw] } = drawOutlineGlSequence([{ fg, sdf }], width, height, input, [0]);
  const w = input.mapping.bufferWidth, h = input.mapping.bufferHeight;
  const pixels = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) pixels.set(raw!.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
  return { renderer, pixels };
}

Object.assign(window as unknown as Record<string, unknown>, { drawOutlineGl, drawOutlineGlSequence });
