// The geometry of a mockup as the back end's render computes it: canvas sizes, device boxes,
// screen crops and windows, drawn shells' toolbars and radii, shadow strengths and the notch scan.
// The live preview draws with these numbers so that what the stage shows is where the export puts
// it. The back end reads the settings as 32-bit floats and rounds halves away from zero; so do these.
import { canvasDimensionsForPreset } from "./mockup-logic";
import { effectiveVariantForSelection, type DeviceVariant, type SafeInsets, type ScreenRect } from "./mockup-devices";
import type { BrowserShell, MockupCanvasPreset, MockupShadowConfig, Placement, ProceduralSelection, ScreenSettings } from "./mockup-tables";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const f32 = Math.fround;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
/** Halves away from zero, as the back end rounds. */
export const roundHalfAway = (v: number) => Math.sign(v) * Math.round(Math.abs(v));
/** round(v) limited to lo..hi; NaN gives lo. */
const roundClamped = (v: number, lo: number, hi: number) => {
  const r = roundHalfAway(v);
  return r > lo ? Math.min(r, hi) : lo;
};

/** "#RGB" or "#RRGGBB" (the "#" optional, white space trimmed); null for anything else. */
export function parseColour(text: string): [number, number, number] | null {
  const hex = text.trim().replace(/^#/, "");
  if (/^[0-9a-f]{3}$/i.test(hex)) return [0, 1, 2].map((i) => Number.parseInt(hex[i]!, 16) * 17) as [number, number, number];
  if (/^[0-9a-f]{6}$/i.test(hex)) return [0, 2, 4].map((i) => Number.parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
  return null;
}

// ---- device boxes ----

export type CanvasPlacement = { canvasPreset: MockupCanvasPreset | string; exportScale: number } & Placement;

export interface DeviceBox extends Box {
  canvasWidth: number;
  canvasHeight: number;
}

/**
 * The box of a device picture on the canvas: the largest size fitting the canvas times the device
 * scale (0.4..1.3), each side 16..8192, centred on the canvas centre moved by the offsets
 * (fractions of the canvas, -0.6..0.6).
 */
export function placeDevice(deviceWidth: number, deviceHeight: number, settings: CanvasPlacement): DeviceBox {
  const { width: W, height: H } = canvasDimensionsForPreset(settings.canvasPreset, settings.exportScale);
  const w = Math.max(deviceWidth, 1);
  const h = Math.max(deviceHeight, 1);
  const s = clamp(f32(settings.deviceScale), 0.4, 1.3);
  const fw = (s * W) / w;
  const fh = (s * H) / h;
  const f = Number.isNaN(fh) ? fw : Math.min(fw, fh);
  const height = roundClamped(h * f, 16, 8192);
  const width = roundClamped(w * f, 16, 8192);
  const ox = clamp(f32(settings.offsetX), -0.6, 0.6);
  const oy = clamp(f32(settings.offsetY), -0.6, 0.6);
  return {
    canvasWidth: W,
    canvasHeight: H,
    x: roundHalfAway((ox + 0.5) * W - width / 2),
    y: roundHalfAway((oy + 0.5) * H - height / 2),
    width,
    height,
  };
}

/** The turn of a device, degrees clockwise about its box centre. */
export const deviceRotation = (rotationDeg: number) => clamp(f32(rotationDeg), -45, 45);

// ---- screen content ----

/** Cover: the largest crop of the screen's aspect, moved by the pans (-1 left or top edge, 1 right or bottom). */
export function coverCrop(sourceWidth: number, sourceHeight: number, screenWidth: number, screenHeight: number, panX: number, panY: number): Box {
  const w = Math.max(sourceWidth, 1);
  const h = Math.max(sourceHeight, 1);
  const aspect = Math.max(screenWidth, 1) / Math.max(screenHeight, 1);
  let width = w;
  let height = h;
  if (w / h > aspect) width = h * aspect;
  else height = w / aspect;
  width = Math.min(width, w);
  height = Math.min(height, h);
  const fx = Math.max(w - width, 0);
  const fy = Math.max(h - height, 0);
  const px = clamp(f32(panX), -1, 1);
  const py = clamp(f32(panY), -1, 1);
  return { x: Math.min(fx, Math.max(0, ((px + 1) * fx) / 2)), y: Math.min(fy, Math.max(0, ((py + 1) * fy) / 2)), width, height };
}

/** Contain: the whole screenshot scaled to fit, centred (positions rounded down). */
export function containBox(sourceWidth: number, sourceHeight: number, screenWidth: number, screenHeight: number): Box {
  const W = Math.max(screenWidth, 1);
  const H = Math.max(screenHeight, 1);
  const w = Math.max(sourceWidth, 1);
  const h = Math.max(sourceHeight, 1);
  const s = Math.min(W / w, H / h);
  const width = roundClamped(w * s, 1, W);
  const height = roundClamped(h * s, 1, H);
  return { x: Math.floor((W - width) / 2), y: Math.floor((H - height) / 2), width, height };
}

export interface WindowBox extends Box {
  /** Corner radius in screen pixels. */
  radius: number;
  /** Rows kept clear at the top for the notch. */
  notch: number;
}

export type WindowSettings = Pick<ScreenSettings, "screenWindowScale" | "screenPanX" | "screenPanY" | "screenAvoidNotch" | "screenWindowRadius">;

/** Window fit: the screenshot contained below the notch, scaled by the window size, placed by the pans. */
export function windowBox(sourceWidth: number, sourceHeight: number, screenWidth: number, screenHeight: number, settings: WindowSettings, topInset: number): WindowBox {
  const W = Math.max(screenWidth, 1);
  const H = Math.max(screenHeight, 1);
  const notch = settings.screenAvoidNotch ? Math.min(Math.max(0, Math.floor(topInset)), Math.floor(H / 4)) : 0;
  const Ha = Math.max(H - notch, 1);
  const w = Math.max(sourceWidth, 1);
  const h = Math.max(sourceHeight, 1);
  const fit = Math.min(W / w, Ha / h);
  const k = clamp(f32(settings.screenWindowScale), 0.4, 1);
  const width = roundClamped(w * fit * k, 1, W);
  const height = roundClamped(h * fit * k, 1, Ha);
  const px = clamp(f32(settings.screenPanX), -1, 1);
  const py = clamp(f32(settings.screenPanY), -1, 1);
  const x = roundHalfAway(((W - width) / 2) * (px + 1));
  const y = roundHalfAway(((Ha - height) / 2) * (py + 1) + notch);
  let radius = f32(f32(Math.max(W, H) / 1920) * clamp(f32(settings.screenWindowRadius), 0, 24));
  radius = Math.min(radius, f32(Math.min(width, height) / 2));
  return { x, y, width, height, radius, notch };
}

// ---- drawn shells ----

interface ShellStyle {
  dark: boolean;
  base: string | null;
  min: number;
  max: number;
  share: number;
}

export const SHELL_STYLES: Readonly<Record<BrowserShell, ShellStyle>> = {
  "safari-light": { dark: false, base: "#F3F4F6", min: 36, max: 92, share: 0.042 },
  "safari-dark": { dark: true, base: "#26272B", min: 36, max: 92, share: 0.042 },
  "chrome-light": { dark: false, base: "#DEE1E6", min: 48, max: 120, share: 0.056 },
  "chrome-dark": { dark: true, base: "#202124", min: 48, max: 120, share: 0.056 },
  "minimal-light": { dark: false, base: "#F3F4F6", min: 28, max: 72, share: 0.032 },
  "minimal-dark": { dark: true, base: "#26272B", min: 28, max: 72, share: 0.032 },
  "card-plain": { dark: false, base: null, min: 0, max: 0, share: 0 },
};

/** The toolbar's height over a screenshot of that width, before the device is scaled; 0 for a card. */
export function browserToolbarHeight(shell: BrowserShell, screenshotWidth: number): number {
  const style = SHELL_STYLES[shell];
  if (!style.base) return 0;
  const w = f32(Math.max(screenshotWidth, 1));
  return roundClamped(Math.min(style.max, Math.max(style.min, f32(w * f32(style.share)))), 0, 0xffffffff);
}

export interface DrawnDeviceLayout {
  box: DeviceBox;
  /** Toolbar rows at the box's scale; the content starts below them. */
  toolbar: number;
  contentHeight: number;
  /** The outline's corner radius (also the box shadow's). */
  radius: number;
}

/** Where a drawn shell or card lands, with its toolbar and corner radius at the box's size. */
export function drawnDeviceLayout(screenshotWidth: number, screenshotHeight: number, settings: CanvasPlacement, selection: ProceduralSelection): DrawnDeviceLayout {
  const w = Math.max(screenshotWidth, 1);
  const h = Math.max(screenshotHeight, 1);
  const t0 = browserToolbarHeight(selection.shell, w);
  const box = placeDevice(w, h + t0, settings);
  const scale = f32(box.width / w);
  const toolbar = roundClamped(f32(t0 * scale), 0, 0xffffffff);
  const contentHeight = box.height > toolbar ? box.height - toolbar : 1;
  const cornerRadius = f32(selection.cornerRadius);
  let radius: number;
  if (selection.shell === "card-plain") {
    const side = f32(Math.max(box.canvasWidth, box.canvasHeight));
    radius = f32(f32(side / 1920) * Math.min(48, Math.max(0, cornerRadius)));
    radius = Math.min(radius, f32(Math.min(box.width, box.height) / 2));
  } else {
    radius = clamp(f32(scale * cornerRadius), 0, 64);
  }
  if (Number.isNaN(radius)) radius = 0;
  return { box, toolbar, contentHeight, radius };
}

/** The radius the outline is cut with: half the shorter side at most, and 64 for a browser shell. */
export const outlineRadius = (width: number, height: number, radius: number, card: boolean) =>
  Math.min(card ? width / 2 : Math.min(width / 2, 64), height / 2, Math.max(radius, 0));

// ---- raster devices ----

export interface RasterLayout {
  box: DeviceBox;
  /** The frame picture's size as drawn (turned when rotated). */
  frameSize: { width: number; height: number };
  /** The screen in frame pixels (turned when rotated). */
  screen: ScreenRect;
  /** The top safe inset in frame pixels, for the window mode's notch. */
  topInset: number;
}

/**
 * A raster device as drawn: its turned variant, its box, and the top inset of the catalog, else
 * the one the notch scan found in the unturned frame (whose quarter turn leaves the top at 0).
 */
export function rasterLayout(
  variant: DeviceVariant,
  rotated: boolean,
  detectedTopInset: number | null,
  settings: CanvasPlacement,
  pictureSize?: { width: number; height: number } | null,
): RasterLayout {
  // The back end places the decoded frame picture, whose size the catalog's frameSize only announces.
  const drawn = effectiveVariantForSelection(pictureSize ? { ...variant, frameSize: pictureSize } : variant, rotated);
  const insets: SafeInsets | null | undefined = drawn.safeInsets;
  const topInset = insets ? Math.max(0, insets.top) : rotated ? 0 : Math.max(0, detectedTopInset ?? 0);
  return { box: placeDevice(drawn.frameSize.width, drawn.frameSize.height, settings), frameSize: drawn.frameSize, screen: drawn.screen, topInset };
}

/**
 * The depth of a camera notch reaching into the top of the screen: the last of the screen's top
 * 14 % of rows (at least one) in which a pixel of the middle half, every second column, has an
 * alpha above 128, plus one; 0 when none does. `alpha(x, y)` reads the frame picture.
 */
export function detectNotchInset(frameWidth: number, frameHeight: number, screen: ScreenRect, alpha: (x: number, y: number) => number): number {
  if (screen.width <= 0 || screen.height <= 0 || screen.x >= frameWidth || screen.y >= frameHeight) return 0;
  const hv = Math.min(screen.height, frameHeight - screen.y);
  const depth = Math.min(hv, Math.max(roundHalfAway(f32(hv * f32(0.14))), 1));
  const wv = Math.min(screen.width, frameWidth - screen.x);
  const from = screen.x + roundHalfAway(f32(wv * 0.25));
  const to = Math.min(screen.x + roundHalfAway(f32(wv * 0.75)), screen.x + wv);
  let top = 0;
  for (let r = 0; r < depth; r++) {
    for (let x = from; x < to; x += 2) {
      if (alpha(x, screen.y + r) > 128) {
        top = r + 1;
        break;
      }
    }
  }
  return top;
}

// ---- shadows ----

export interface EffectiveShadow {
  opacity: number;
  blur: number;
  offset: number;
}

const SHADOW_RULES = {
  soft: { o: 1, b: 1, bLo: 0.005, bHi: 0.2, v: 1, vLo: 0, vHi: 0.15, cap: 1 },
  floating: { o: 1.15, b: 1.45, bLo: 0.01, bHi: 0.22, v: 1.65, vLo: 0.01, vHi: 0.18, cap: 0.95 },
  dramatic: { o: 1.45, b: 1.8, bLo: 0.015, bHi: 0.25, v: 2, vLo: 0.015, vHi: 0.2, cap: 0.95 },
} as const;

/** The shadow a configuration asks for after its preset's scaling and limits; null draws none. */
export function effectiveShadow(shadow: MockupShadowConfig): EffectiveShadow | null {
  if (shadow.preset === "none") return null;
  const rule = SHADOW_RULES[shadow.preset];
  if (!rule) return null;
  const opacity = Math.min(Math.max(f32(f32(shadow.opacity) * f32(rule.o)), 0), f32(rule.cap));
  const blur = clamp(f32(f32(shadow.blurRatio) * f32(rule.b)), f32(rule.bLo), f32(rule.bHi));
  const offset = clamp(f32(f32(shadow.offsetYRatio) * f32(rule.v)), f32(rule.vLo), f32(rule.vHi));
  // A value that is no number would survive the limits; it draws nothing, as on the back end.
  if (!(opacity > 0.001) || Number.isNaN(blur) || Number.isNaN(offset)) return null;
  return { opacity, blur, offset };
}

/** The window mode's own shadow: softer and closer than a device's. */
export const WINDOW_SHADOW: MockupShadowConfig = { preset: "soft", opacity: 0.34, blurRatio: 0.032, offsetYRatio: 0.018 };

/** A Gaussian-like blur's spread and a shadow's drop, in canvas pixels. */
export interface ShadowLayer {
  /** Standard deviation of the blur. */
  sigma: number;
  /** Downward offset. */
  dy: number;
  /** How far the shape is grown before it is blurred (the box shadow's fade is not centred on the outline). */
  grow: number;
  /** Alpha of the black layer; two layers over each other give the back end's 1 - (1 - a)(1 - b). */
  alpha: number;
}

/**
 * The two layers of a silhouette shadow (a wide key and a tight contact shadow), as the back end
 * blurs them on a plane of at most 512 pixels: three box passes of radius r spread like a Gaussian
 * of standard deviation sqrt(r (r + 1)) working pixels.
 */
export function silhouetteShadowLayers(shadow: EffectiveShadow, canvasWidth: number, canvasHeight: number, boxWidth: number, boxHeight: number): [ShadowLayer, ShadowLayer] {
  const f = Math.min(512 / Math.max(canvasWidth, canvasHeight, 512), 1);
  const workHeight = Math.max(roundHalfAway(canvasHeight * f), 16);
  const S = f * Math.max(boxWidth, boxHeight);
  const sk = Math.max(shadow.blur * S, 1);
  const sc = Math.max(0.28 * sk, 1);
  const spread = (sigma: number) => {
    const n = Math.max(roundHalfAway(sigma), 0);
    if (n === 0) return 0;
    const r = Math.max(roundHalfAway(n / 1.732), 1);
    return Math.sqrt(r * (r + 1)) / f;
  };
  const toCanvas = canvasHeight / workHeight;
  return [
    { sigma: spread(sk), dy: roundHalfAway(shadow.offset * S) * toCanvas, grow: 0, alpha: 0.78 * shadow.opacity },
    { sigma: spread(sc), dy: roundHalfAway(0.22 * shadow.offset * S) * toCanvas, grow: 0, alpha: 0.45 * shadow.opacity },
  ];
}

// A smoothstep fade over a width D matches a Gaussian edge of deviation D / (1.5 sqrt(2 pi)).
const SMOOTHSTEP_TO_SIGMA = 1 / (1.5 * Math.sqrt(2 * Math.PI));

/**
 * The two layers of a rounded box's shadow: the key fades from 0.65 R inside the outline to 1.45 R
 * outside (R = max(blur x side, 2)), the contact from 0.5 m inside to 1.35 m outside
 * (m = max(0.3 R, 1.5)); each becomes the box grown to its fade's middle and blurred to its width.
 */
export function boxShadowLayers(shadow: EffectiveShadow, boxWidth: number, boxHeight: number): [ShadowLayer, ShadowLayer] {
  const side = Math.max(boxWidth, boxHeight);
  const V = shadow.offset * side;
  const R = Math.max(shadow.blur * side, 2);
  const m = Math.max(0.3 * R, 1.5);
  return [
    { sigma: 2.1 * R * SMOOTHSTEP_TO_SIGMA, dy: V, grow: 0.4 * R, alpha: 0.78 * shadow.opacity },
    { sigma: 1.85 * m * SMOOTHSTEP_TO_SIGMA, dy: 0.24 * V, grow: 0.425 * m, alpha: 0.45 * shadow.opacity },
  ];
}

// ---- gradients ----

/**
 * The ends of the back end's gradient line on a width x height area: t runs 0 to 1 between the
 * corners farthest back and farthest forward along the angle (0 degrees bottom to top, 90 left to
 * right), measured in coordinates normalised to the area, so the line's ends depend on its aspect.
 */
export function gradientLine(angleDeg: number, width: number, height: number): { x0: number; y0: number; x1: number; y1: number } {
  const W = Math.max(width, 1);
  const H = Math.max(height, 1);
  const phi = ((angleDeg - 90) * Math.PI) / 180;
  const c = Math.cos(phi);
  const s = Math.sin(phi);
  const L = Math.max(Math.abs(c) + Math.abs(s), 0.00001);
  // t = a x + b y + k in pixels; a canvas gradient from P0 to P1 gives t = (P - P0) . (P1 - P0) / |P1 - P0|^2.
  const a = c / (W * L);
  const b = s / (H * L);
  const n2 = a * a + b * b;
  const dx = a / n2;
  const dy = b / n2;
  return { x0: W / 2 - dx / 2, y0: H / 2 - dy / 2, x1: W / 2 + dx / 2, y1: H / 2 + dy / 2 };
}
