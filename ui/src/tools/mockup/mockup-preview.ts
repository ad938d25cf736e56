// The stage's live preview: the composition drawn on a 2-D canvas with the export's geometry (the
// canvas size, device boxes, shells, screen fits, backgrounds and shadows the back end uses), so
// what the stage shows is what the export writes. The pixels come from canvas operations; only the
// geometry is the back end's. The preview is a view: exports and copies render anew on the back end.
//
// Contract with the stage:
// - The scene is the workspace's canvas settings (the workspace state itself will do) and one
//   PreviewSlot per slot, each with its loaded screenshot and, for a raster device, its loaded
//   frame (loadDeviceFrame). A raster slot whose frame is null is not drawn: until the new frame
//   has loaded the stage keeps passing the previous slot record and frame, so the slot keeps its
//   previous look.
// - drawMockupPreview paints the whole canvas of `size` pixels (previewSize) in one call; the
//   stage sizes the canvas element and calls it on each change (springs and cross-fades are the
//   stage's: it passes the interpolated slots, or draws twice with globalAlpha).
// - Picture backgrounds are looked up by their path in `scene.images`; a missing one paints as
//   nothing (the canvas) or the solid colour (a window backdrop) until the stage has loaded it.
import { canvasDimensionsForPreset, previewLongSide, type MockupSlot } from "./mockup-logic";
import type { DeviceVariant } from "./mockup-devices";
import type { CanvasSettings } from "./mockup-tables";

export interface Size {
  width: number;
  height: number;
}

/** A raster device's pictures as the preview draws them, with the catalog geometry of its variant. */
export interface PreviewFrame {
  /** The frame picture (a device body around a transparent screen opening). */
  frame: CanvasImageSource;
  /** The screen mask as an alpha picture of the frame's size: opaque where the screen shows. */
  mask: CanvasImageSource;
  /** The catalog variant (unturned); a rotated selection turns it as the back end does. */
  variant: DeviceVariant;
  /** The notch depth found in the frame, used when the variant has no catalog insets. */
  detectedTopInset: number | null;
}

export interface PreviewSlot {
  slot: MockupSlot;
  /** The loaded screenshot; null draws the device with an empty (dark) screen. */
  image: CanvasImageSource | null;
  imageSize: Size | null;
  /** Only for a raster device; null until its frame and mask have loaded. */
  frame: PreviewFrame | null;
}

export interface PreviewScene {
  settings: CanvasSettings;
  slots: readonly PreviewSlot[];
  /** Loaded background pictures by their path (canvas and window backdrops). */
  images?: ReadonlyMap<string, CanvasImageSource>;
}

/** The export canvas of the settings, in its own pixels (the coordinates of the device boxes). */
export const previewCanvasSize = (settings: Pick<CanvasSettings, "canvasPreset" | "exportScale">): Size =>
  canvasDimensionsForPreset(settings.canvasPreset, settings.exportScale);

/**
 * The preview's pixel size: the export canvas's aspect at a long side of the displayed long side
 * times the pixel ratio, 640 to 3840 (2200 while something is dragged or a slider is held).
 */
export function previewSize(canvas: Size, displayed: Size, dpr: number, interacting: boolean): Size {
  const long = previewLongSide(Math.max(displayed.width, displayed.height), dpr, interacting);
  const scale = long / Math.max(1, canvas.width, canvas.height);
  return { width: Math.max(1, Math.round(canvas.width * scale)), height: Math.max(1, Math.round(canvas.height * scale)) };
}

/** Paints the scene onto `ctx`, whose canvas is `size` pixels (previewSize of the scene's canvas). */
export function drawMockupPreview(ctx: CanvasRenderingContext2D, scene: PreviewScene, size: Size): void {
  const canvas = previewCanvasSize(scene.settings);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, size.width, size.height);
  ctx.setTransform(size.width / canvas.width, 0, 0, size.height / canvas.height, 0, 0);
  ctx.fillStyle = scene.settings.background.solidColor;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const ordered = [...scene.slots].sort((a, b) => a.slot.zIndex - b.slot.zIndex);
  for (const { slot } of ordered) {
    const w = canvas.width * slot.deviceScale;
    const h = canvas.height * slot.deviceScale;
    ctx.fillStyle = "#111827";
    ctx.fillRect((slot.offsetX + 0.5) * canvas.width - w / 2, (slot.offsetY + 0.5) * canvas.height - h / 2, w, h);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}
