// Watermark settings shared by the watermark screen and the pipeline's watermark step: defaults,
// limits, the request part sent to the back end, and the preview geometry that mirrors it.
import { clamp } from "./format";

export type WatermarkKind = "text" | "image";
export type WatermarkSizeMode = "percent" | "px";
export type WatermarkPosition = "fixed" | "tile";
export type WatermarkAnchor =
  | "topLeft" | "top" | "topRight" | "left" | "center" | "right" | "bottomLeft" | "bottom" | "bottomRight";

export interface WatermarkImage {
  path?: string | null;
  src?: string | null;
}

export interface WatermarkSettings {
  kind: WatermarkKind;
  text: string;
  fontFamily: string | null;
  color: string;
  image: WatermarkImage | null;
  size: number;
  sizeMode: WatermarkSizeMode;
  rotation: number;
  opacity: number;
  position: WatermarkPosition;
  anchor: WatermarkAnchor;
  margin: number;
  gapX: number;
  gapY: number;
  outputFormat: "original" | "jpeg" | "png" | "webp";
  quality: number;
  background: string;
}

export const WATERMARK_DEFAULTS: Readonly<WatermarkSettings> = {
  kind: "text", text: "Morvane", fontFamily: null, color: "#FFFFFF", image: null,
  size: 5, sizeMode: "percent", rotation: 0, opacity: 40, position: "fixed", anchor: "center",
  margin: 24, gapX: 32, gapY: 32, outputFormat: "original", quality: 90, background: "#FFFFFF",
};

export const WATERMARK_LIMITS = {
  sizePxMax: 2000,
  sizePxMinFromPercent: 8,
  sizePercentMin: 1,
  sizePercentMax: 100,
  gapMin: 0,
  gapMax: 2000,
  rotationMin: -180,
  rotationMax: 180,
  rotationStep: 1,
} as const;

export const WATERMARK_COLOR_SWATCHES = ["#FFFFFF", "#000000", "#808080", "#D93025"] as const;
export const WATERMARK_DEFAULT_SUFFIX = "-watermarked";

/** The encoded format for "original": PNG and TIFF stay lossless, WebP stays WebP, the rest is JPEG. */
export function resolveWatermarkFormat(sourceFormat: string | null | undefined, outputFormat: string): string {
  if (outputFormat !== "original") return outputFormat;
  if (sourceFormat === "png" || sourceFormat === "tiff") return "png";
  if (sourceFormat === "webp") return "webp";
  return "jpeg";
}

export interface WatermarkRequestConfig {
  kind: WatermarkKind;
  text: string;
  fontFamily?: string;
  color?: string;
  imagePath?: string;
  size: number;
  sizeMode: WatermarkSizeMode;
  rotation: number;
  opacity: number;
  position: WatermarkPosition;
  anchor: WatermarkAnchor;
  margin: number;
  gapX: number;
  gapY: number;
}

export function watermarkRequestConfig(s: WatermarkSettings): WatermarkRequestConfig {
  const config: WatermarkRequestConfig = {
    kind: s.kind, text: s.text, size: s.size, sizeMode: s.sizeMode, rotation: s.rotation,
    opacity: s.opacity, position: s.position, anchor: s.anchor, margin: s.margin, gapX: s.gapX, gapY: s.gapY,
  };
  if (s.kind === "text") {
    const family = s.fontFamily?.trim();
    if (family) config.fontFamily = family;
    config.color = s.color;
  } else if (s.image?.path) {
    config.imagePath = s.image.path;
  }
  return config;
}

/** The preview needs something to draw; a request needs an image file the back end can open. */
export function hasWatermarkContent(s: WatermarkSettings, purpose: "preview" | "request"): boolean {
  if (s.kind === "text") return s.text.trim().length > 0;
  return purpose === "preview" ? Boolean(s.image?.src) : Boolean(s.image?.path);
}

export function watermarkPreviewSize(width: number, height: number, size: number, mode: WatermarkSizeMode): number {
  const px = mode === "percent" ? (size / 100) * Math.min(width, height) : size;
  return clamp(px, 4, 4096);
}

export function convertWatermarkSize(
  value: number,
  from: WatermarkSizeMode,
  to: WatermarkSizeMode,
  referenceLength: number,
): number {
  if (from === to) return value;
  const reference = referenceLength > 0 ? referenceLength : 1000;
  if (to === "px") {
    return clamp(Math.round((value / 100) * reference), WATERMARK_LIMITS.sizePxMinFromPercent, WATERMARK_LIMITS.sizePxMax);
  }
  return clamp(Math.round((value / reference) * 100), WATERMARK_LIMITS.sizePercentMin, WATERMARK_LIMITS.sizePercentMax);
}

const LEFT_ANCHORS: readonly WatermarkAnchor[] = ["topLeft", "left", "bottomLeft"];
const RIGHT_ANCHORS: readonly WatermarkAnchor[] = ["topRight", "right", "bottomRight"];
const TOP_ANCHORS: readonly WatermarkAnchor[] = ["topLeft", "top", "topRight"];
const BOTTOM_ANCHORS: readonly WatermarkAnchor[] = ["bottomLeft", "bottom", "bottomRight"];

/** Centre of the rotated watermark box for an anchor, kept `margin` away from the edges it touches. */
export function watermarkAnchorCenter(
  canvasWidth: number,
  canvasHeight: number,
  boxWidth: number,
  boxHeight: number,
  rotationDeg: number,
  anchor: WatermarkAnchor,
  margin: number,
): { x: number; y: number } {
  const rad = (rotationDeg * Math.PI) / 180;
  const cos = Math.abs(Math.cos(rad));
  const sin = Math.abs(Math.sin(rad));
  const across = boxWidth * cos + boxHeight * sin;
  const down = boxWidth * sin + boxHeight * cos;
  const m = Math.max(0, margin);
  let x = canvasWidth / 2;
  if (LEFT_ANCHORS.includes(anchor)) x = m + across / 2;
  else if (RIGHT_ANCHORS.includes(anchor)) x = canvasWidth - m - across / 2;
  let y = canvasHeight / 2;
  if (TOP_ANCHORS.includes(anchor)) y = m + down / 2;
  else if (BOTTOM_ANCHORS.includes(anchor)) y = canvasHeight - m - down / 2;
  return { x, y };
}
