// The mockup screen's rules, apart from the view: screenshots and the slots that show them, device
// choices with one remembered device per category, single and multi composition from templates,
// framing and position presets, the export and copy requests with the output name, and the maths
// of dragging, scaling and panning on the stage. Pure data in, data out.
import { basename, dirname, joinPath, sanitizeFileNamePart, splitFileName } from "@/lib/paths";
import { extensionOf, sourceFormatFromPath, type SourceFormat } from "@/lib/image-formats";
import {
  categoryOfSelection, defaultScreenFitForCategory, isFramelessSelection, pickBestDeviceInCategory, pickInitialDeviceForImage,
  reconcileSelection, type DeviceManifest,
} from "./mockup-devices";
import {
  CANVAS_PRESET_OPTIONS, DEFAULT_CANVAS_SETTINGS, DEFAULT_DEVICE, DEFAULT_MOCKUP_SUFFIX, DEFAULT_MULTI_TEMPLATE_ID, DEFAULT_PLACEMENT,
  DEFAULT_SCREEN_BACKGROUND, DEFAULT_SCREEN_SETTINGS, MOCKUP_EXTENSIONS, MOCKUP_POSITION_PRESETS, multiTemplateById,
  type BrowserShell, type CanvasSettings, type DeviceCategory, type MockupBackgroundConfig, type MockupConfig, type MockupCopyRequest,
  type MockupDeviceSelection, type MockupExportRequest, type MockupOutputFormat, type MockupRenderSlot, type Placement,
  type PositionPresetId, type ScreenBgSource, type ScreenFit, type ScreenSettings,
} from "./mockup-tables";

// ---- screenshots ----

/** What the 32 × 32 look at a loaded screenshot found. */
export interface TransparencyLook {
  corners: boolean;
  margin: boolean;
}

export interface ScreenshotItem {
  id: string;
  name: string;
  /** Absent for a file picked in a plain browser. */
  path: string | null;
  previewSrc: string;
  sizeBytes: number | null;
  width: number | null;
  height: number | null;
  format: SourceFormat | null;
  /** Known once the image has loaded. */
  look?: TransparencyLook;
}

export const isMockupFile = (name: string) => (MOCKUP_EXTENSIONS as readonly string[]).includes(extensionOf(name));

export function screenshotItem(fields: Omit<ScreenshotItem, "format" | "look">): ScreenshotItem {
  return { ...fields, format: sourceFormatFromPath(fields.name) };
}

const LOOK_SIDE = 32;
const OPAQUE_FROM = 200;

/**
 * Reads the alpha of a 32 × 32 RGBA reduction: transparent corners when all four corner pixels
 * are below 200, a transparent margin when the middles of the four edges are too.
 */
export function transparencyLookOf(rgba: ArrayLike<number>): TransparencyLook {
  const last = LOOK_SIDE - 1;
  const mid = LOOK_SIDE / 2;
  const clear = (x: number, y: number) => (rgba[(y * LOOK_SIDE + x) * 4 + 3] ?? 255) < OPAQUE_FROM;
  const corners = clear(0, 0) && clear(last, 0) && clear(0, last) && clear(last, last);
  const margin = corners && clear(mid, 0) && clear(mid, last) && clear(0, mid) && clear(last, mid);
  return { corners, margin };
}

// ---- slots and workspace ----

export interface MockupSlot extends ScreenSettings, Placement {
  id: string;
  item: ScreenshotItem | null;
  device: MockupDeviceSelection;
  zIndex: number;
  screenFitUserLocked: boolean;
  screenWindowStyleUserLocked: boolean;
  framelessStyleUserLocked: boolean;
}

export type CompositionMode = "single" | "multi";
export type SaveMode = "original" | "folder";

export interface MockupWorkspaceState extends CanvasSettings {
  mode: CompositionMode;
  templateId: string;
  slots: MockupSlot[];
  selectedSlotId: string | null;
  format: MockupOutputFormat;
  quality: number;
  saveMode: SaveMode;
  outputFolder: string | null;
  suffix: string;
  /** The device last chosen in each category, restored when its tab is chosen again. */
  rememberedDevices: Partial<Record<DeviceCategory, MockupDeviceSelection>>;
  /** The image last shown in each slot id, given back when a template brings that slot back. */
  lastItemBySlot: Record<string, ScreenshotItem>;
}

export const slotIdOf = (index: number) => `slot-${index + 1}`;

function newSlot(index: number, item: ScreenshotItem | null): MockupSlot {
  return {
    id: slotIdOf(index),
    item,
    device: DEFAULT_DEVICE,
    ...DEFAULT_SCREEN_SETTINGS,
    ...DEFAULT_PLACEMENT,
    zIndex: 0,
    screenFitUserLocked: false,
    screenWindowStyleUserLocked: false,
    framelessStyleUserLocked: false,
  };
}

export function initialWorkspaceState(): MockupWorkspaceState {
  return {
    mode: "single",
    templateId: DEFAULT_MULTI_TEMPLATE_ID,
    slots: [],
    selectedSlotId: null,
    ...DEFAULT_CANVAS_SETTINGS,
    format: "png",
    quality: 92,
    saveMode: "original",
    outputFolder: null,
    suffix: DEFAULT_MOCKUP_SUFFIX,
    rememberedDevices: {},
    lastItemBySlot: {},
  };
}

/** The slot the device bar and the panel act on: the only one in single mode, the selected one in multi mode. */
export function activeSlot(state: MockupWorkspaceState): MockupSlot | null {
  if (state.mode === "single") return state.slots[0] ?? null;
  return state.slots.find((s) => s.id === state.selectedSlotId) ?? null;
}

const updateSlot = (state: MockupWorkspaceState, slotId: string, change: (slot: MockupSlot) => MockupSlot): MockupWorkspaceState => ({
  ...state,
  slots: state.slots.map((s) => (s.id === slotId ? change(s) : s)),
});

const remember = (state: MockupWorkspaceState, manifest: DeviceManifest, device: MockupDeviceSelection) => ({
  ...state.rememberedDevices,
  [categoryOfSelection(manifest, device)]: device,
});

/** Where an added screenshot goes: the named slot, else the first empty, else the selected, else the first. */
export function targetSlotFor(state: MockupWorkspaceState, named?: string | null): MockupSlot | null {
  const { slots } = state;
  return (
    (named ? slots.find((s) => s.id === named) : undefined) ??
    slots.find((s) => !s.item) ??
    slots.find((s) => s.id === state.selectedSlotId) ??
    slots[0] ??
    null
  );
}

export function addScreenshot(state: MockupWorkspaceState, manifest: DeviceManifest, item: ScreenshotItem, named?: string | null): MockupWorkspaceState {
  if (state.slots.length === 0) {
    const device = pickInitialDeviceForImage(manifest, item.width, item.height);
    const slot = { ...newSlot(0, item), device, screenFit: defaultScreenFitForCategory(categoryOfSelection(manifest, device)) };
    return {
      ...state,
      mode: "single",
      slots: [slot],
      selectedSlotId: null,
      rememberedDevices: remember(state, manifest, device),
      lastItemBySlot: { ...state.lastItemBySlot, [slot.id]: item },
    };
  }
  const target = targetSlotFor(state, named)!;
  const next = updateSlot(state, target.id, (s) => ({ ...s, item, screenPanX: 0, screenPanY: 0 }));
  return {
    ...next,
    selectedSlotId: state.mode === "multi" ? target.id : state.selectedSlotId,
    lastItemBySlot: { ...state.lastItemBySlot, [target.id]: item },
  };
}

/**
 * Dropped or opened files: the accepted ones; only the first when a slot is named or the
 * composition has at most one slot, else one per slot, each filling the next empty slot.
 */
export function addScreenshots(state: MockupWorkspaceState, manifest: DeviceManifest, items: readonly ScreenshotItem[], named?: string | null): MockupWorkspaceState {
  const accepted = items.filter((i) => isMockupFile(i.name));
  const count = named || state.slots.length <= 1 ? 1 : state.slots.length;
  return accepted.slice(0, count).reduce((s, item, i) => addScreenshot(s, manifest, item, i === 0 ? named : null), state);
}

/** The loaded screenshot's look sets the window style and a card's radius, unless the user set them. */
export function applyScreenshotLook(state: MockupWorkspaceState, itemId: string, look: TransparencyLook): MockupWorkspaceState {
  return {
    ...state,
    slots: state.slots.map((slot) => {
      if (slot.item?.id !== itemId) return slot;
      let next: MockupSlot = { ...slot, item: { ...slot.item, look } };
      if (!slot.screenWindowStyleUserLocked) {
        next = { ...next, screenWindowRadius: look.corners ? 0 : 12, screenWindowShadow: !look.margin };
      }
      if (next.device.kind === "procedural" && isFramelessSelection(next.device) && !slot.framelessStyleUserLocked) {
        next = { ...next, device: { ...next.device, cornerRadius: look.corners ? 0 : 12 } };
      }
      return next;
    }),
  };
}

// ---- device choice ----

/** A shell keeps the text, radius and border of a previous shell; after a raster device it starts fresh. */
export function shellSelection(previous: MockupDeviceSelection, shell: BrowserShell): MockupDeviceSelection {
  const base = previous.kind === "procedural" ? previous : DEFAULT_DEVICE;
  return { kind: "procedural", shell, addressBarText: base.addressBarText, cornerRadius: base.cornerRadius, showBorder: base.showBorder };
}

/** Sets a slot's device, remembers it for its category, and follows its category's screen fit unless the user chose one. */
export function chooseDevice(state: MockupWorkspaceState, manifest: DeviceManifest, slotId: string, device: MockupDeviceSelection): MockupWorkspaceState {
  const category = categoryOfSelection(manifest, device);
  const next = updateSlot(state, slotId, (s) => ({
    ...s,
    device,
    screenFit: s.screenFitUserLocked ? s.screenFit : defaultScreenFitForCategory(category),
  }));
  return { ...next, rememberedDevices: remember(state, manifest, device) };
}

/** A category tab: the device last used there, else the best one for the slot's screenshot. */
export function chooseCategory(state: MockupWorkspaceState, manifest: DeviceManifest, slotId: string, category: DeviceCategory): MockupWorkspaceState {
  const slot = state.slots.find((s) => s.id === slotId);
  if (!slot) return state;
  let device = state.rememberedDevices[category] ?? pickBestDeviceInCategory(manifest, category, slot.item?.width, slot.item?.height);
  if (category === "none" && device.kind === "procedural" && slot.item?.look?.corners) device = { ...device, cornerRadius: 0 };
  return chooseDevice(state, manifest, slotId, device);
}

/**
 * After a catalog change: a slot whose variant left the catalog takes the variant the preview
 * shows, so the export asks for the same one. The state is returned as is when nothing changed.
 */
export function reconcileSlotDevices(state: MockupWorkspaceState, manifest: DeviceManifest): MockupWorkspaceState {
  let changed = false;
  const slots = state.slots.map((s) => {
    const device = reconcileSelection(manifest, s.device);
    if (device === s.device) return s;
    changed = true;
    return { ...s, device };
  });
  return changed ? { ...state, slots } : state;
}

/** The user's own screen fit; automatic changes leave it alone from now on. */
export const setScreenFit = (state: MockupWorkspaceState, slotId: string, screenFit: ScreenFit) =>
  updateSlot(state, slotId, (s) => ({ ...s, screenFit, screenFitUserLocked: true }));

export const setWindowStyle = (state: MockupWorkspaceState, slotId: string, style: { screenWindowRadius?: number; screenWindowShadow?: boolean }) =>
  updateSlot(state, slotId, (s) => ({ ...s, ...style, screenWindowStyleUserLocked: true }));

export const setFramelessStyle = (state: MockupWorkspaceState, slotId: string, style: { cornerRadius?: number; showBorder?: boolean; addressBarText?: string }) =>
  updateSlot(state, slotId, (s) =>
    s.device.kind === "procedural" ? { ...s, device: { ...s.device, ...style }, framelessStyleUserLocked: isFramelessSelection(s.device) || s.framelessStyleUserLocked } : s,
  );

// ---- composition ----

/**
 * The slots of a template: each position keeps its slot's image (or gets back the image last shown
 * under that id), keeps its device when the category matches, else gets the best of the preferred
 * category; placements come from the template.
 */
export function buildSlotsFromMultiTemplate(state: MockupWorkspaceState, manifest: DeviceManifest, templateId: string): MockupSlot[] {
  return multiTemplateById(templateId).slots.map((place, index) => {
    const existing = state.slots[index];
    const slot = existing ? { ...existing, id: slotIdOf(index) } : newSlot(index, state.lastItemBySlot[slotIdOf(index)] ?? null);
    const category = categoryOfSelection(manifest, slot.device);
    const changed = category !== place.category;
    const device = changed ? pickBestDeviceInCategory(manifest, place.category, slot.item?.width, slot.item?.height) : slot.device;
    const screenFit = slot.screenFitUserLocked || !changed ? slot.screenFit : defaultScreenFitForCategory(categoryOfSelection(manifest, device));
    const { category: _preferred, ...placement } = place;
    return { ...slot, device, screenFit, ...placement };
  });
}

function withTemplate(state: MockupWorkspaceState, manifest: DeviceManifest, templateId: string): MockupWorkspaceState {
  const slots = buildSlotsFromMultiTemplate(state, manifest, templateId);
  const selected = slots.some((s) => s.id === state.selectedSlotId) ? state.selectedSlotId : null;
  return { ...state, mode: "multi", templateId, slots, selectedSlotId: selected };
}

export function setCompositionMode(state: MockupWorkspaceState, manifest: DeviceManifest, mode: CompositionMode): MockupWorkspaceState {
  if (mode === state.mode) return state;
  if (mode === "multi") return withTemplate(state, manifest, state.templateId);
  const first = state.slots[0];
  const slots = first ? [{ ...first, id: slotIdOf(0), ...DEFAULT_PLACEMENT, zIndex: 0 }] : [];
  return { ...state, mode: "single", slots, selectedSlotId: state.selectedSlotId === slotIdOf(0) && first ? slotIdOf(0) : null };
}

export const chooseTemplate = (state: MockupWorkspaceState, manifest: DeviceManifest, templateId: string) => withTemplate(state, manifest, templateId);

/** "#1" to "#3" select a slot, and deselect it when it is already selected. */
export const toggleSlotSelection = (state: MockupWorkspaceState, slotId: string): MockupWorkspaceState => ({
  ...state,
  selectedSlotId: state.selectedSlotId === slotId ? null : slotId,
});

/** Header "Reset": the canvas defaults, single mode, the first screenshot with a freshly recommended device. */
export function resetWorkspace(state: MockupWorkspaceState, manifest: DeviceManifest): MockupWorkspaceState {
  const item = state.slots[0]?.item ?? null;
  const cleared: MockupWorkspaceState = { ...state, ...DEFAULT_CANVAS_SETTINGS, mode: "single", slots: [], selectedSlotId: null };
  return item ? addScreenshot(cleared, manifest, item) : cleared;
}

/** Header "Clear list". */
export const clearSlots = (state: MockupWorkspaceState): MockupWorkspaceState => ({ ...state, slots: [], selectedSlotId: null, mode: "single", lastItemBySlot: {} });

// ---- framing ----

const differs = (a: number, b: number, tolerance: number) => Math.abs(a - b) > tolerance;

export function hasCustomFraming(config: Placement & Pick<ScreenSettings, "screenPanX" | "screenPanY">): boolean {
  return (
    Math.abs(config.offsetX) > 0.002 ||
    Math.abs(config.offsetY) > 0.002 ||
    Math.abs(config.rotationDeg) > 0.05 ||
    differs(config.deviceScale, DEFAULT_PLACEMENT.deviceScale, 0.005) ||
    Math.abs(config.screenPanX) > 0.002 ||
    Math.abs(config.screenPanY) > 0.002
  );
}

export function matchPositionPreset(config: Placement): PositionPresetId | null {
  const hit = MOCKUP_POSITION_PRESETS.find(
    (p) =>
      Math.abs(p.offsetX - config.offsetX) < 0.015 &&
      Math.abs(p.offsetY - config.offsetY) < 0.015 &&
      Math.abs(p.deviceScale - config.deviceScale) < 0.02 &&
      Math.abs(p.rotationDeg - config.rotationDeg) < 0.5,
  );
  return hit?.id ?? null;
}

export function applyPositionPreset(state: MockupWorkspaceState, slotId: string, id: PositionPresetId): MockupWorkspaceState {
  const preset = MOCKUP_POSITION_PRESETS.find((p) => p.id === id);
  if (!preset) return state;
  const { id: _id, ...placement } = preset;
  return updateSlot(state, slotId, (s) => ({ ...s, ...placement }));
}

/** Whether the stage offers "Reset": framing off the single default, or any slot off its template. */
export function framingDiffersFromDefault(state: MockupWorkspaceState): boolean {
  if (state.mode === "single" || state.slots.length <= 1) {
    const slot = state.slots[0];
    return slot ? hasCustomFraming(slot) : false;
  }
  const template = multiTemplateById(state.templateId);
  return state.slots.some((slot, i) => {
    const place = template.slots[i];
    if (!place) return false;
    return (
      differs(slot.offsetX, place.offsetX, 0.005) ||
      differs(slot.offsetY, place.offsetY, 0.005) ||
      differs(slot.deviceScale, place.deviceScale, 0.008) ||
      differs(slot.rotationDeg, place.rotationDeg, 0.2) ||
      Math.abs(slot.screenPanX) > 0.01 ||
      Math.abs(slot.screenPanY) > 0.01
    );
  });
}

/** The stage's "Reset": default or template placements, and no pan. */
export function resetFraming(state: MockupWorkspaceState): MockupWorkspaceState {
  const multi = state.mode === "multi" && state.slots.length > 1;
  const template = multiTemplateById(state.templateId);
  return {
    ...state,
    slots: state.slots.map((slot, i) => {
      const place = multi ? template.slots[i] : undefined;
      const placement = place ? { deviceScale: place.deviceScale, offsetX: place.offsetX, offsetY: place.offsetY, rotationDeg: place.rotationDeg } : DEFAULT_PLACEMENT;
      return { ...slot, ...placement, screenPanX: 0, screenPanY: 0 };
    }),
  };
}

// ---- canvas and backgrounds ----

/** An unknown preset counts as "4:3"; a scale of 2 or more doubles both sides. */
export function canvasDimensionsForPreset(presetId: string, exportScale: number): { width: number; height: number } {
  const preset = CANVAS_PRESET_OPTIONS.find((p) => p.id === presetId) ?? CANVAS_PRESET_OPTIONS.find((p) => p.id === "4:3")!;
  const factor = exportScale >= 2 ? 2 : 1;
  return { width: preset.width * factor, height: preset.height * factor };
}

/** The backdrop of window mode. */
export function resolveEffectiveScreenBackground(source: ScreenBgSource, screen: MockupBackgroundConfig, canvas: MockupBackgroundConfig): MockupBackgroundConfig {
  if (source === "matchCanvas" && canvas.mode !== "transparent") return canvas;
  return screen.mode === "transparent" ? DEFAULT_SCREEN_BACKGROUND : screen;
}

/**
 * The pictures the preview paints as backgrounds: the canvas's, and each slot's window backdrop
 * where that is a picture of its own (a backdrop that matches the canvas paints the canvas's).
 */
export function backgroundImagePaths(state: Pick<MockupWorkspaceState, "background" | "slots">): string[] {
  const paths = new Set<string>();
  const add = (config: MockupBackgroundConfig) => {
    const path = config.mode === "image" ? (config.imagePath?.trim() ?? "") : "";
    if (path) paths.add(path);
  };
  add(state.background);
  for (const slot of state.slots) add(resolveEffectiveScreenBackground(slot.screenBgSource, slot.screenBackground, state.background));
  return [...paths];
}

/** A transparent canvas always exports lossless PNG; the chosen format comes back with another background. */
export const effectiveExportFormat = (state: Pick<MockupWorkspaceState, "background" | "format">): MockupOutputFormat =>
  state.background.mode === "transparent" ? "png" : state.format;

// ---- output name ----

/** <folder>/<stem><suffix>.<ext>, the folder being the input's unless a chosen folder is set. */
export function buildMockupOutputPath(input: string, format: MockupOutputFormat, saveMode: SaveMode, outputFolder: string | null, suffix: string): string {
  // The suffix is typed by the user: keep it to one file name in the target folder.
  const cleaned = sanitizeFileNamePart(suffix.trim()).trim();
  const tail = cleaned || DEFAULT_MOCKUP_SUFFIX;
  const extension = format === "jpeg" ? "jpg" : format;
  const folder = saveMode === "folder" && outputFolder ? outputFolder : dirname(input);
  return joinPath(folder, `${splitFileName(basename(input)).base}${tail}.${extension}`);
}

// ---- requests ----

const screenSettingsOf = (slot: MockupSlot): ScreenSettings => ({
  screenFit: slot.screenFit,
  containFillColor: slot.containFillColor,
  screenPanX: slot.screenPanX,
  screenPanY: slot.screenPanY,
  screenWindowScale: slot.screenWindowScale,
  screenAvoidNotch: slot.screenAvoidNotch,
  screenWindowRadius: slot.screenWindowRadius,
  screenWindowShadow: slot.screenWindowShadow,
  screenBgSource: slot.screenBgSource,
  screenBackground: slot.screenBackground,
});

const placementOf = (slot: MockupSlot): Placement => ({ deviceScale: slot.deviceScale, offsetX: slot.offsetX, offsetY: slot.offsetY, rotationDeg: slot.rotationDeg });

export type RequestOutcome<T> =
  | { kind: "ready"; request: T }
  /** A slot lacks a screenshot with a path: it is selected in `state`, nothing is sent. */
  | { kind: "missing"; state: MockupWorkspaceState };

export const slotHasSource = (slot: MockupSlot) => !!slot.item?.path;

function renderRequest(state: MockupWorkspaceState): RequestOutcome<MockupCopyRequest> | null {
  if (state.slots.length === 0) return null;
  const missing = state.slots.find((s) => !slotHasSource(s));
  if (missing) return { kind: "missing", state: { ...state, selectedSlotId: missing.id } };
  const chosen = state.slots.find((s) => s.id === state.selectedSlotId) ?? state.slots[0]!;
  const config: MockupConfig = {
    device: chosen.device,
    ...screenSettingsOf(chosen),
    canvasPreset: state.canvasPreset,
    exportScale: state.exportScale,
    ...placementOf(chosen),
    background: state.background,
    shadow: state.shadow,
  };
  const request: MockupCopyRequest = { input: state.slots[0]!.item!.path!, config };
  if (state.mode === "multi" && state.slots.length > 1) {
    request.slots = state.slots.map(
      (s): MockupRenderSlot => ({ input: s.item!.path!, device: s.device, ...screenSettingsOf(s), ...placementOf(s), zIndex: s.zIndex }),
    );
  }
  return { kind: "ready", request };
}

/** Null without any slot. */
export const buildCopyRequest = (state: MockupWorkspaceState): RequestOutcome<MockupCopyRequest> | null => renderRequest(state);

export function buildExportRequest(state: MockupWorkspaceState): RequestOutcome<MockupExportRequest> | null {
  const outcome = renderRequest(state);
  if (!outcome || outcome.kind === "missing") return outcome;
  const format = effectiveExportFormat(state);
  const { input, config, slots } = outcome.request;
  const output = buildMockupOutputPath(input, format, state.saveMode, state.outputFolder, state.suffix);
  return { kind: "ready", request: { input, output, overwrite: false, config, ...(slots ? { slots } : {}), format, quality: state.quality } };
}

const anySource = (state: MockupWorkspaceState) => state.slots.some(slotHasSource);

export const canCopy = (state: MockupWorkspaceState, desktop: boolean, copying: boolean) => desktop && anySource(state) && !copying;
export const canExport = (state: MockupWorkspaceState, exporting: boolean) =>
  anySource(state) && !exporting && (state.saveMode === "original" || !!state.outputFolder);

// ---- stage maths ----

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round3 = (v: number) => Math.round(v * 1000) / 1000;

export const OFFSET_LIMIT = 0.55;
export const SNAP_BELOW = 0.014;

/** One axis of a device drag: start + travel / displayed canvas side, snapped to the centre with a guide. */
export function dragOffset(start: number, travelPx: number, displayedPx: number): { value: number; guide: boolean } {
  const value = clamp(start + travelPx / Math.max(1, displayedPx), -OFFSET_LIMIT, OFFSET_LIMIT);
  return Math.abs(value) < SNAP_BELOW ? { value: 0, guide: true } : { value, guide: false };
}

/** A corner handle: the scale follows the pointer's distance from the box centre. */
export function cornerScale(startScale: number, startDistancePx: number, distancePx: number): number {
  return round3(clamp((startScale * distancePx) / Math.max(10, startDistancePx), 0.4, 1.3));
}

/** One axis of a screen pan: cover moves the content with the pointer, window moves the window. */
export function panFromDrag(start: number, travelPx: number, screenPx: number, fit: ScreenFit): number {
  const delta = (2 * travelPx) / Math.max(40, screenPx);
  return round3(clamp(fit === "cover" ? start - delta : start + delta, -1, 1));
}

export type StageZoom = "fit" | "1x" | "2x";
const ZOOM_FACTORS: Readonly<Record<StageZoom, number>> = { fit: 1, "1x": 1.45, "2x": 2.1 };

/** The displayed canvas: fitted into the area less its margins, times the zoom. */
export function stageCanvasSize(area: { width: number; height: number }, canvas: { width: number; height: number }, zoom: StageZoom): { width: number; height: number } {
  const room = { width: Math.max(120, area.width - 56), height: Math.max(120, area.height - 88) };
  const fit = Math.min(room.width / canvas.width, room.height / canvas.height) * ZOOM_FACTORS[zoom];
  return { width: canvas.width * fit, height: canvas.height * fit };
}

/** The preview's long side: the displayed long side in device pixels, lower while something is dragged. */
export function previewLongSide(displayedLongPx: number, dpr: number, interacting: boolean): number {
  const ratio = Number.isFinite(dpr) ? clamp(dpr, 1, 3) : 1;
  return Math.round(clamp(displayedLongPx * ratio, 640, interacting ? 2200 : 3840));
}

/**
 * A device's box on the export canvas, as the back end places it: the device picture scaled to
 * fit `deviceScale` of the canvas both ways, its centre at the offsets (fractions of the canvas
 * from its centre). The stage uses it for its handles.
 */
export function placeDeviceBox(
  canvas: { width: number; height: number },
  device: { width: number; height: number },
  placement: Pick<Placement, "deviceScale" | "offsetX" | "offsetY">,
): { x: number; y: number; width: number; height: number } {
  const w = Math.max(device.width, 1);
  const h = Math.max(device.height, 1);
  const s = clamp(placement.deviceScale, 0.4, 1.3);
  const byHeight = (s * canvas.height) / h;
  const f = Math.min((s * canvas.width) / w, Number.isNaN(byHeight) ? Infinity : byHeight);
  const height = clamp(Math.round(h * f), 16, 8192);
  const width = clamp(Math.round(w * f), 16, 8192);
  const ox = clamp(placement.offsetX, -0.6, 0.6);
  const oy = clamp(placement.offsetY, -0.6, 0.6);
  return { x: Math.round((ox + 0.5) * canvas.width - width / 2), y: Math.round((oy + 0.5) * canvas.height - height / 2), width, height };
}

// ---- the orientation spin ----

/** A device drawn on the stage, as the spin compares it from one frame to the next. */
export interface DrawnDevice {
  /** The catalog device; null for a drawn shell, which has no orientation to change. */
  deviceId: string | null;
  width: number;
  height: number;
}

/** The extra turn (degrees clockwise) and size a device is drawn with while it spins into a new orientation. */
export interface Spin {
  angleDeg: number;
  sizeFactor: number;
  angleVelocity: number;
  sizeVelocity: number;
}

export const SPIN_SPRING = { stiffness: 290, damping: 28 };
const SPIN_SIZE_LIMITS = [0.55, 1.85] as const;

/**
 * The spin that starts when the same catalog device is drawn in the other orientation (the
 * orientation button: the paired variant or the turned one). The new picture starts a quarter-turn
 * back, so it first looks like the old one (clockwise into landscape, since a turned variant is
 * the portrait one turned counter-clockwise), at the old long side's size, and springs upright to
 * its own size. None without a change of orientation, for another device, or with reduced motion.
 */
export function orientationSpin(previous: DrawnDevice | null, next: DrawnDevice, reducedMotion: boolean): Spin | null {
  if (reducedMotion || !previous || previous.deviceId === null || previous.deviceId !== next.deviceId) return null;
  const wasLandscape = previous.width > previous.height;
  const isLandscape = next.width > next.height;
  if (wasLandscape === isLandscape) return null;
  const ratio = Math.max(previous.width, previous.height) / Math.max(1, next.width, next.height);
  return { angleDeg: isLandscape ? 90 : -90, sizeFactor: clamp(ratio, ...SPIN_SIZE_LIMITS), angleVelocity: 0, sizeVelocity: 0 };
}

/** One step of `dt` seconds of the spin's spring (unit mass) toward upright at its own size; true once at rest. */
export function stepSpin(spin: Spin, dt: number): boolean {
  const { stiffness, damping } = SPIN_SPRING;
  spin.angleVelocity += (-stiffness * spin.angleDeg - damping * spin.angleVelocity) * dt;
  spin.angleDeg += spin.angleVelocity * dt;
  spin.sizeVelocity += (-stiffness * (spin.sizeFactor - 1) - damping * spin.sizeVelocity) * dt;
  spin.sizeFactor += spin.sizeVelocity * dt;
  const rest = Math.abs(spin.angleDeg) < 0.05 && Math.abs(spin.angleVelocity) < 0.5 && Math.abs(spin.sizeFactor - 1) < 0.0005 && Math.abs(spin.sizeVelocity) < 0.005;
  if (rest) {
    spin.angleDeg = 0;
    spin.sizeFactor = 1;
    spin.angleVelocity = 0;
    spin.sizeVelocity = 0;
  }
  return rest;
}
