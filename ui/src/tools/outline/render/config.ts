// The sticker settings as the back end reads them (member names and defaults of its config record),
// and the effective values the live preview computes from them with the back end's clamps, so the
// stage draws what the export writes.

export type OutlineStyle = "solid" | "double" | "dashed" | "glow";
export type OutlineCanvasMode = "autoPad" | "keepOriginal";
export type OutlineBackgroundMode = "transparent" | "solid";

export interface OutlineShadowConfig {
  enabled: boolean;
  angleDeg: number;
  distanceRatio: number;
  blurRatio: number;
  opacity: number;
  color: string;
}

export interface OutlineOffsetConfig {
  enabled: boolean;
  offsetXRatio: number;
  offsetYRatio: number;
  color: string;
}

export interface OutlineConfig {
  autoCutout: boolean;
  denoise: boolean;
  smoothness: number;
  style: OutlineStyle;
  widthRatio: number;
  color: string;
  gapRatio: number;
  featherRatio: number;
  outerWidthRatio: number;
  outerColor: string;
  dashBaseWidthRatio: number;
  dashBaseColor: string;
  dashOffsetRatio: number;
  dashStrokeRatio: number;
  dashLengthRatio: number;
  dashGapRatio: number;
  dashColor: string;
  glowRadiusRatio: number;
  glowIntensity: number;
  glowCoreEdge: boolean;
  shadow: OutlineShadowConfig;
  offset: OutlineOffsetConfig;
  canvasMode: OutlineCanvasMode;
  extraPaddingRatio: number;
  backgroundMode: OutlineBackgroundMode;
  backgroundColor: string;
}

export const DEFAULT_OUTLINE_CONFIG: Readonly<OutlineConfig> = Object.freeze({
  autoCutout: true,
  denoise: true,
  smoothness: 0.35,
  style: "solid",
  widthRatio: 0.032,
  color: "#FFFFFF",
  gapRatio: 0,
  featherRatio: 0,
  outerWidthRatio: 0.018,
  outerColor: "#111111",
  dashBaseWidthRatio: 0.022,
  dashBaseColor: "#FFFFFF",
  dashOffsetRatio: 0.01,
  dashStrokeRatio: 0.007,
  dashLengthRatio: 0.028,
  dashGapRatio: 0.018,
  dashColor: "#18181B",
  glowRadiusRatio: 0.06,
  glowIntensity: 0.85,
  glowCoreEdge: true,
  shadow: Object.freeze({ enabled: true, angleDeg: 135, distanceRatio: 0.014, blurRatio: 0.024, opacity: 0.28, color: "#000000" }),
  offset: Object.freeze({ enabled: false, offsetXRatio: 0.022, offsetYRatio: 0.022, color: "#FF4D4F" }),
  canvasMode: "autoPad",
  extraPaddingRatio: 0.02,
  backgroundMode: "transparent",
  backgroundColor: "#FFFFFF",
}) as Readonly<OutlineConfig>;

/** A fresh, mutable copy of the defaults. */
export function defaultOutlineConfig(): OutlineConfig {
  return { ...DEFAULT_OUTLINE_CONFIG, shadow: { ...DEFAULT_OUTLINE_CONFIG.shadow }, offset: { ...DEFAULT_OUTLINE_CONFIG.offset } };
}

/** r, g, b in 0..1. */
export type Rgb = [number, number, number];

/** "#RGB" or "#RRGGBB" (the hash optional, surrounding spaces ignored) as 0..1 channels, else null. */
export function parseColour(text: string | null | undefined): Rgb | null {
  if (typeof text !== "string") return null;
  let hex = text.trim();
  if (hex.startsWith("#")) hex = hex.slice(1);
  if (!/^[0-9a-fA-F]{3}$|^[0-9a-fA-F]{6}$/.test(hex)) return null;
  if (hex.length === 3) hex = hex[0]! + hex[0]! + hex[1]! + hex[1]! + hex[2]! + hex[2]!;
  const n = Number.parseInt(hex, 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

export function colourOr(text: string | null | undefined, fallback: Rgb): Rgb {
  return parseColour(text) ?? fallback;
}

/** Clamp that reads a missing or NaN value as the lower bound, as the back end does. */
export function clampRatio(value: number, lo: number, hi: number): number {
  if (typeof value !== "number" || Number.isNaN(value)) return lo;
  return Math.min(Math.max(value, lo), hi);
}

/** Work-pixel values of a config for the reference size u. */
export interface EffectiveValues {
  w: number;
  g: number;
  f: number;
  ow: number;
  base: number;
  glowR: number;
  intensity: number;
  opacity: number;
  blur: number;
  dist: number;
  theta: number;
  dx: number;
  dy: number;
  extra: number;
}

export function effectiveValues(c: OutlineConfig, u: number): EffectiveValues {
  const w = clampRatio(c.widthRatio, 0, 0.2) * u;
  const angle = Number.isFinite(c.shadow.angleDeg) ? c.shadow.angleDeg : 0;
  return {
    w,
    g: clampRatio(c.gapRatio, 0, 0.05) * u,
    f: clampRatio(c.featherRatio, 0, 0.25) * w,
    ow: clampRatio(c.outerWidthRatio, 0, 0.15) * u,
    base: clampRatio(c.dashBaseWidthRatio, 0, 0.12) * u,
    glowR: Math.max(clampRatio(c.glowRadiusRatio, 0.005, 0.25) * u, 1),
    intensity: clampRatio(c.glowIntensity, 0, 1.5),
    opacity: clampRatio(c.shadow.opacity, 0, 1),
    blur: clampRatio(c.shadow.blurRatio, 0, 0.15) * u,
    dist: clampRatio(c.shadow.distanceRatio, 0, 0.12) * u,
    theta: angle * 0.017453292,
    dx: clampRatio(c.offset.offsetXRatio, -0.15, 0.15) * u,
    dy: clampRatio(c.offset.offsetYRatio, -0.15, 0.15) * u,
    extra: clampRatio(c.extraPaddingRatio, 0, 0.15) * u + 2,
  };
}

/** How far the style reaches beyond the subject (extent) and where its outermost band ends (inner). */
export function outlineStyleExtent(c: OutlineConfig, u: number): { extent: number; inner: number } {
  const e = effectiveValues(c, u);
  switch (c.style) {
    case "double":
      return { extent: e.w + e.g + e.ow + 2, inner: e.w + e.g + e.ow };
    case "dashed": {
      const reach = e.base + clampRatio(c.dashOffsetRatio, 0, 0.08) * u + 0.75 * clampRatio(c.dashStrokeRatio, 0.001, 0.05) * u;
      return { extent: Math.max(e.base, reach) + 2, inner: e.base };
    }
    case "glow":
      return { extent: 2.15 * clampRatio(c.glowRadiusRatio, 0.005, 0.25) * u + 2, inner: 0 };
    default:
      return { extent: e.w + e.g + 2, inner: e.w + e.g };
  }
}

/** The fixed colours of a frame, with the back end's fallbacks for texts that do not parse. */
export interface FrameColours {
  background: Rgb;
  band: Rgb;
  outer: Rgb;
  dashBase: Rgb;
  dash: Rgb;
  shadow: Rgb;
  offset: Rgb;
}

export function frameColours(c: OutlineConfig): FrameColours {
  return {
    background: colourOr(c.backgroundColor, [1, 1, 1]),
    band: colourOr(c.color, [1, 1, 1]),
    outer: colourOr(c.outerColor, [0.067, 0.067, 0.067]),
    dashBase: colourOr(c.dashBaseColor, [1, 1, 1]),
    dash: colourOr(c.dashColor, [0.094, 0.094, 0.106]),
    shadow: colourOr(c.shadow.color, [0, 0, 0]),
    offset: colourOr(c.offset.color, [1, 0.302, 0.31]),
  };
}
