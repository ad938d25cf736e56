// The mockup screen's vocabulary: the records its requests carry (as the back end reads them), the
// defaults of a new device slot and of the shared canvas settings, and the constant tables of the
// settings panel (canvas sizes, positions, rotations, shadows, swatches, shells, templates, art).
import artPresetsDocument from "../../../../resources/art-presets.json";

// ---- request records ----

export type ScreenFit = "cover" | "contain" | "window" | "stretch";
export type ScreenBgSource = "matchCanvas" | "custom";
export type BrowserShell = "safari-light" | "safari-dark" | "chrome-light" | "chrome-dark" | "minimal-light" | "minimal-dark" | "card-plain";
export type MockupBackgroundMode = "transparent" | "solid" | "gradient" | "image";
export type MockupShadowPreset = "none" | "soft" | "floating" | "dramatic";
export type MockupCanvasPreset = "16:9" | "3:2" | "4:3" | "5:4" | "1:1" | "4:5" | "3:4" | "2:3" | "9:16";
export type MockupOutputFormat = "jpeg" | "png" | "webp";

export type RasterSelection = { kind: "raster"; deviceId: string; variantId: string; rotated: boolean };
export type ProceduralSelection = { kind: "procedural"; shell: BrowserShell; addressBarText: string; cornerRadius: number; showBorder: boolean };
export type MockupDeviceSelection = RasterSelection | ProceduralSelection;

export interface MockupBackgroundConfig {
  mode: MockupBackgroundMode;
  presetId: string | null;
  solidColor: string;
  gradientFrom: string;
  gradientTo: string;
  gradientAngleDeg: number;
  imagePath: string | null;
  imageBlur: number;
}

export interface MockupShadowConfig {
  preset: MockupShadowPreset;
  opacity: number;
  blurRatio: number;
  offsetYRatio: number;
}

/** How one device shows its screenshot; a slot and the request's single device share these. */
export interface ScreenSettings {
  screenFit: ScreenFit;
  containFillColor: string;
  screenPanX: number;
  screenPanY: number;
  screenWindowScale: number;
  screenAvoidNotch: boolean;
  screenWindowRadius: number;
  screenWindowShadow: boolean;
  screenBgSource: ScreenBgSource;
  screenBackground: MockupBackgroundConfig;
}

export interface Placement {
  deviceScale: number;
  offsetX: number;
  offsetY: number;
  rotationDeg: number;
}

/** Settings every device of the composition shares. */
export interface CanvasSettings {
  canvasPreset: MockupCanvasPreset;
  exportScale: number;
  background: MockupBackgroundConfig;
  shadow: MockupShadowConfig;
}

/** The request's config, in the back end's field order. */
export type MockupConfig = { device: MockupDeviceSelection } & ScreenSettings & Pick<CanvasSettings, "canvasPreset" | "exportScale"> &
  Placement & Pick<CanvasSettings, "background" | "shadow">;

export type MockupRenderSlot = { input: string; device: MockupDeviceSelection } & ScreenSettings & Placement & { zIndex: number };

export interface MockupCopyRequest {
  input: string;
  config: MockupConfig;
  slots?: MockupRenderSlot[];
}

export interface MockupExportRequest {
  input: string;
  output: string;
  overwrite: false;
  config: MockupConfig;
  slots?: MockupRenderSlot[];
  format: MockupOutputFormat;
  quality: number;
}

// ---- defaults ----

export const DEFAULT_MOCKUP_SUFFIX = "-mockup";

export const DEFAULT_DEVICE: ProceduralSelection = { kind: "procedural", shell: "safari-light", addressBarText: "", cornerRadius: 12, showBorder: true };
/** What "No Frame" picks: a plain card without its border. */
export const FRAMELESS_DEVICE: ProceduralSelection = { kind: "procedural", shell: "card-plain", addressBarText: "", cornerRadius: 12, showBorder: false };

export const DEFAULT_SCREEN_BACKGROUND: MockupBackgroundConfig = {
  mode: "gradient",
  presetId: "cosmic-aurora",
  solidColor: "#1F2937",
  gradientFrom: "#1E1B4B",
  gradientTo: "#312E81",
  gradientAngleDeg: 135,
  imagePath: null,
  imageBlur: 0,
};

/** The canvas starts on the "gradient-vivid" art preset, its two colours those of the preset's ends. */
export const DEFAULT_CANVAS_BACKGROUND: MockupBackgroundConfig = {
  mode: "gradient",
  presetId: "gradient-vivid",
  solidColor: "#E5E7EB",
  gradientFrom: "#F443A5",
  gradientTo: "#240B6B",
  gradientAngleDeg: 135,
  imagePath: null,
  imageBlur: 0,
};

export const SHADOW_PRESET_VALUES: Readonly<Record<MockupShadowPreset, Omit<MockupShadowConfig, "preset">>> = {
  none: { opacity: 0, blurRatio: 0.03, offsetYRatio: 0 },
  soft: { opacity: 0.26, blurRatio: 0.045, offsetYRatio: 0.025 },
  floating: { opacity: 0.34, blurRatio: 0.068, offsetYRatio: 0.042 },
  dramatic: { opacity: 0.48, blurRatio: 0.085, offsetYRatio: 0.055 },
};

export const shadowForPreset = (preset: MockupShadowPreset): MockupShadowConfig => ({ preset, ...SHADOW_PRESET_VALUES[preset] });

export const DEFAULT_SCREEN_SETTINGS: ScreenSettings = {
  screenFit: "cover",
  containFillColor: "#000000",
  screenPanX: 0,
  screenPanY: 0,
  screenWindowScale: 0.86,
  screenAvoidNotch: true,
  screenWindowRadius: 12,
  screenWindowShadow: true,
  screenBgSource: "matchCanvas",
  screenBackground: DEFAULT_SCREEN_BACKGROUND,
};

export const DEFAULT_PLACEMENT: Placement = { deviceScale: 0.8, offsetX: 0, offsetY: 0, rotationDeg: 0 };

export const DEFAULT_CANVAS_SETTINGS: CanvasSettings = {
  canvasPreset: "4:3",
  exportScale: 1,
  background: DEFAULT_CANVAS_BACKGROUND,
  shadow: shadowForPreset("soft"),
};

export const DEFAULT_MOCKUP_CONFIG: MockupConfig = {
  device: DEFAULT_DEVICE,
  ...DEFAULT_SCREEN_SETTINGS,
  canvasPreset: DEFAULT_CANVAS_SETTINGS.canvasPreset,
  exportScale: DEFAULT_CANVAS_SETTINGS.exportScale,
  ...DEFAULT_PLACEMENT,
  background: DEFAULT_CANVAS_SETTINGS.background,
  shadow: DEFAULT_CANVAS_SETTINGS.shadow,
};

// ---- device categories and accepted files ----

export type DeviceCategory = "phone" | "tablet" | "laptop" | "browser" | "none";
/** The picker's tabs, in order; "laptop" is shown as "Mac". */
export const DEVICE_CATEGORIES: readonly DeviceCategory[] = ["phone", "tablet", "laptop", "browser", "none"];
/** The categories drawn from catalog frames. */
export type RasterCategory = Exclude<DeviceCategory, "browser" | "none">;
export const isRasterCategory = (category: DeviceCategory): category is RasterCategory => category !== "browser" && category !== "none";

export const MOCKUP_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;

/** The "Web" shells; each label is also the dictionary entry "mockup.shell." + shell, which the screen shows. */
export const BROWSER_SHELL_OPTIONS: readonly { shell: Exclude<BrowserShell, "card-plain">; label: string }[] = [
  { shell: "safari-light", label: "Safari (Light)" },
  { shell: "safari-dark", label: "Safari (Dark)" },
  { shell: "chrome-light", label: "Chrome (Light)" },
  { shell: "chrome-dark", label: "Chrome (Dark)" },
  { shell: "minimal-light", label: "Window (Light)" },
  { shell: "minimal-dark", label: "Window (Dark)" },
];

// ---- canvas, placement, rotation ----

export const CANVAS_PRESET_OPTIONS: readonly { id: MockupCanvasPreset; width: number; height: number }[] = [
  { id: "16:9", width: 1920, height: 1080 },
  { id: "3:2", width: 1920, height: 1280 },
  { id: "4:3", width: 1920, height: 1440 },
  { id: "5:4", width: 1920, height: 1536 },
  { id: "1:1", width: 1920, height: 1920 },
  { id: "4:5", width: 1536, height: 1920 },
  { id: "3:4", width: 1440, height: 1920 },
  { id: "2:3", width: 1280, height: 1920 },
  { id: "9:16", width: 1080, height: 1920 },
];

export type PositionPresetId = "center" | "bottom" | "top" | "right" | "left" | "corner";
/** Single-mode placements; each label is the dictionary entry "mockup.position." + id. */
export const MOCKUP_POSITION_PRESETS: readonly ({ id: PositionPresetId } & Placement)[] = [
  { id: "center", deviceScale: 0.8, offsetX: 0, offsetY: 0, rotationDeg: 0 },
  { id: "bottom", deviceScale: 0.94, offsetX: 0, offsetY: 0.22, rotationDeg: 0 },
  { id: "top", deviceScale: 0.94, offsetX: 0, offsetY: -0.22, rotationDeg: 0 },
  { id: "right", deviceScale: 0.9, offsetX: 0.22, offsetY: 0, rotationDeg: 0 },
  { id: "left", deviceScale: 0.9, offsetX: -0.22, offsetY: 0, rotationDeg: 0 },
  { id: "corner", deviceScale: 1.08, offsetX: 0.16, offsetY: 0.16, rotationDeg: -4 },
];

export const ROTATION_ANGLE_PRESETS: readonly number[] = [-15, -8, -4, 0, 4, 8, 15];

export const SOLID_BG_PRESETS: readonly string[] = [
  "#0A0A0C", "#FFFFFF", "#E5E7EB", "#AEB4BE", "#646B75", "#2B3038", "#F3EDE2", "#1F2937",
  "#F45B69", "#F98948", "#F6C33D", "#B8C430", "#7AC142", "#34C06C", "#2A9299", "#1E84C9",
  "#4169B8", "#5A5CA8", "#744CA0", "#E64486", "#F9A8A8", "#FBC2A6", "#FCD9A4", "#FBF3A8",
  "#C5F0B5", "#B5F2CF", "#AEE8E3", "#AEDCF2", "#A3C6FB", "#C1B6FA", "#F2BFFA", "#FBC5E2",
];

// ---- multi-device templates ----

export type MultiTemplateSlot = { category: RasterCategory; zIndex: number } & Placement;
export interface MultiDeviceTemplate {
  id: string;
  label: string;
  slots: readonly MultiTemplateSlot[];
}

const place = (category: RasterCategory, deviceScale: number, offsetX: number, offsetY: number, rotationDeg: number, zIndex: number): MultiTemplateSlot => ({
  category, deviceScale, offsetX, offsetY, rotationDeg, zIndex,
});

export const DEFAULT_MULTI_TEMPLATE_ID = "duo-phone-overlap";

export const MULTI_DEVICE_TEMPLATES: readonly MultiDeviceTemplate[] = [
  { id: "duo-phone-side", label: "2× Side by Side", slots: [place("phone", 0.78, -0.2, 0, 0, 0), place("phone", 0.78, 0.2, 0, 0, 1)] },
  { id: "duo-phone-overlap", label: "2× Overlap", slots: [place("phone", 0.74, -0.16, -0.04, -4, 0), place("phone", 0.82, 0.14, 0.05, 0, 1)] },
  { id: "duo-phone-fan", label: "2× Fan Tilt", slots: [place("phone", 0.78, -0.17, 0.02, -8, 0), place("phone", 0.78, 0.17, 0.02, 8, 1)] },
  { id: "duo-phone-stagger", label: "2× Staggered", slots: [place("phone", 0.8, -0.19, 0.1, 0, 0), place("phone", 0.8, 0.19, -0.09, 0, 1)] },
  {
    id: "trio-phone-hero",
    label: "3× Center Hero",
    slots: [place("phone", 0.68, -0.27, 0.05, -8, 0), place("phone", 0.82, 0, 0, 0, 2), place("phone", 0.68, 0.27, 0.05, 8, 1)],
  },
  {
    id: "trio-phone-cascade",
    label: "3× Cascade",
    slots: [place("phone", 0.68, -0.26, -0.07, -4, 0), place("phone", 0.75, 0, 0, 0, 1), place("phone", 0.82, 0.26, 0.07, 4, 2)],
  },
  { id: "laptop-phone-right", label: "Mac + Phone R", slots: [place("laptop", 0.82, -0.06, -0.02, 0, 0), place("phone", 0.58, 0.3, 0.14, 0, 1)] },
  { id: "laptop-phone-left", label: "Mac + Phone L", slots: [place("laptop", 0.82, 0.06, -0.02, 0, 0), place("phone", 0.58, -0.3, 0.14, 0, 1)] },
  { id: "tablet-phone", label: "Tablet + Phone", slots: [place("tablet", 0.8, -0.08, -0.02, 0, 0), place("phone", 0.6, 0.28, 0.12, 0, 1)] },
  {
    id: "trio-responsive",
    label: "All-in-One 3×",
    slots: [place("laptop", 0.8, 0, -0.07, 0, 0), place("tablet", 0.54, -0.28, 0.16, 0, 1), place("phone", 0.5, 0.3, 0.18, 0, 2)],
  },
];

/** An unknown id counts as the first template. */
export const multiTemplateById = (id: string): MultiDeviceTemplate => MULTI_DEVICE_TEMPLATES.find((t) => t.id === id) ?? MULTI_DEVICE_TEMPLATES[0]!;

// ---- art presets (the document the back end builds in) ----

export type ArtPresetGroup = "gradient" | "cosmic" | "mystic" | "radiant";
export interface ArtPreset {
  id: string;
  group: ArtPresetGroup;
  angleDeg: number;
  linearStops: readonly { pos: number; color: string }[];
  radials?: readonly { cx: number; cy: number; rx: number; ry: number; stops: readonly { pos: number; color: string; alpha: number }[] }[];
}

export const ART_PRESETS: readonly ArtPreset[] = artPresetsDocument as ArtPreset[];
export const ART_PRESET_GROUPS: readonly { id: ArtPresetGroup; label: string }[] = [
  { id: "gradient", label: "Gradient" },
  { id: "cosmic", label: "Cosmic" },
  { id: "mystic", label: "Mystic" },
  { id: "radiant", label: "Radiant" },
];

/** Exact id match, as the back end looks presets up. */
export const findArtBackgroundPreset = (id: string | null | undefined): ArtPreset | null => (id ? ART_PRESETS.find((p) => p.id === id) ?? null : null);

const trimNumber = (v: number, digits: number) => String(Number(v.toFixed(digits)));
const percent = (fraction: number) => `${trimNumber(fraction * 100, 2)}%`;

function hexToRgb(hex: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = Number.parseInt(m[1]!, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function rgba(color: string, alpha: number): string {
  // A colour the back end would refuse paints white in a radial stop; the swatch does the same.
  const [r, g, b] = hexToRgb(color) ?? [255, 255, 255];
  return `rgba(${r}, ${g}, ${b}, ${Math.min(1, Math.max(0, alpha)).toFixed(3)})`;
}

/**
 * The preset as a CSS background: the radial glows last to first (CSS paints its first layer on
 * top, the back end its last), over the linear gradient at the preset's angle.
 */
export function artPresetToCssBackground(preset: ArtPreset): string {
  const radials = [...(preset.radials ?? [])].reverse().map((layer) => {
    const stops = layer.stops.map((s) => `${rgba(s.color, s.alpha)} ${percent(s.pos)}`).join(", ");
    return `radial-gradient(ellipse ${percent(layer.rx)} ${percent(layer.ry)} at ${percent(layer.cx)} ${percent(layer.cy)}, ${stops})`;
  });
  const linear = `linear-gradient(${trimNumber(preset.angleDeg, 2)}deg, ${preset.linearStops.map((s) => `${s.color} ${percent(s.pos)}`).join(", ")})`;
  return [...radials, linear].join(", ");
}

/** Choosing a preset also sets the two-colour fields to its ends, so "Custom gradient" starts there. */
export function applyArtPreset(background: MockupBackgroundConfig, preset: ArtPreset): MockupBackgroundConfig {
  const first = preset.linearStops[0];
  const last = preset.linearStops[preset.linearStops.length - 1];
  return {
    ...background,
    presetId: preset.id,
    gradientFrom: first?.color ?? background.gradientFrom,
    gradientTo: last?.color ?? background.gradientTo,
    gradientAngleDeg: preset.angleDeg,
  };
}
