// The GIF editor's pure rules: default settings, the engine's frame plan simulated for the live view
// and the summary, the output-size estimate, crop mapping through turns and flips, compression
// presets, the target-size field, the merged document, undo history, automatic preview and export
// naming. The screen holds no rule of its own.

export type LoopMode = { kind: "keep" } | { kind: "forever" } | { kind: "once" } | { kind: "count"; times: number };
export type ResizeSpec =
  | { mode: "none" }
  | { mode: "width"; width: number }
  | { mode: "height"; height: number }
  | { mode: "maxEdge"; maxEdge: number }
  | { mode: "exact"; width: number; height: number };
export type PlaybackOrder = "forward" | "reverse" | "pingPong";
export interface CropRect { x: number; y: number; width: number; height: number }

export interface GifEditParams {
  crop: CropRect | null;
  rotateDeg: number;
  flipH: boolean;
  flipV: boolean;
  resize: ResizeSpec;
  trimStart: number;
  trimEnd: number;
  reverse: boolean;
  playbackOrder: PlaybackOrder;
  speed: number;
  frameSkip: number;
  maxFps: number | null;
  loopMode: LoopMode;
  lossy: number;
  colors: number | null;
  optimizeLevel: number;
  targetBytes: number | null;
}

export interface GifProbe {
  path: string;
  name: string;
  sizeBytes: number;
  width: number;
  height: number;
  frameCount: number;
  frameDelaysCs: number[];
  totalDurationMs: number;
  avgFps: number;
  loopCount: number | null;
  hasTransparency: boolean;
  colorCount: number;
}

export interface Clip { id: string; probe: GifProbe; dir: string; url: string }

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3] as const;
export const FRAME_SKIPS = [1, 2, 3, 4] as const;
export const MAX_FPS = [null, 10, 12, 15, 20, 24] as const;
export const COLORS = [null, 256, 128, 64, 32, 16] as const;
export const WIDTH_PRESETS = [480, 640, 800, 1080] as const;
export const CROP_ASPECTS = ["free", "original", "1:1", "16:9", "4:3", "3:4", "9:16"] as const;
export type CropAspect = (typeof CROP_ASPECTS)[number];
export const SPLIT_FORMATS = ["png", "jpg", "gif", "webp"] as const;
export type SplitFormat = (typeof SPLIT_FORMATS)[number];
export const MIB = 1_048_576;
export const TARGET_DEFAULT_BYTES = 5 * MIB;
export const TARGET_PRESETS_MB = [2, 5, 10] as const;
export const TARGET_MIN_BYTES = 4096;
export const LIVE_PREVIEW_MAX_BYTES = 26_214_400;
export const LIVE_PREVIEW_MAX_FRAMES = 400;
export const PREVIEW_WAIT_MS = 400;
export const LIVE_WAIT_MS = 650;
export const HISTORY_LIMIT = 50;
export const MIN_PLAYBACK_MS = 20;

export const COMPRESSION_PRESETS = [
  { id: "lossless", lossy: 0, colors: null },
  { id: "light", lossy: 30, colors: null },
  { id: "balanced", lossy: 80, colors: 128 },
  { id: "strong", lossy: 140, colors: 64 },
] as const;
export type PresetId = (typeof COMPRESSION_PRESETS)[number]["id"] | "custom";

export function defaultParams(frameCount: number): GifEditParams {
  return {
    crop: null, rotateDeg: 0, flipH: false, flipV: false, resize: { mode: "none" }, trimStart: 0,
    trimEnd: Math.max(0, frameCount - 1), reverse: false, playbackOrder: "forward", speed: 1, frameSkip: 1, maxFps: null,
    loopMode: { kind: "keep" }, lossy: 0, colors: null, optimizeLevel: 3, targetBytes: null,
  };
}

/** Settings as the engine reads its JSON: every key may be absent. */
export function paramsFromJson(json: Record<string, unknown>, frameCount: number): GifEditParams {
  const d = defaultParams(frameCount);
  const trimEnd = json.trimEnd === undefined || json.trimEnd === null ? Math.max(0, frameCount - 1) : Number(json.trimEnd);
  const order = json.playbackOrder === "pingpong" ? "pingPong" : json.playbackOrder;
  return { ...d, ...(json as Partial<GifEditParams>), trimEnd, playbackOrder: (order as PlaybackOrder | undefined) ?? d.playbackOrder };
}

// ---- frame plan (the engine's rules) ----

export interface FrameDelay { frame: number; delay: number }
export interface FramePlan { entries: FrameDelay[]; dropped: number; active: boolean }

const MAX_DELAY = 65_535;
export const effectiveSpeed = (speed: number) => (Number.isFinite(speed) ? Math.min(4, Math.max(0.25, speed)) : 1);
const speedChanged = (speed: number) => Math.abs(speed - 1) > 0.0001;
const clampDelay = (d: number, lo: number) => Math.min(MAX_DELAY, Math.max(lo, Math.round(d)));

export function effectiveOrder(p: Pick<GifEditParams, "playbackOrder" | "reverse">): PlaybackOrder {
  if (p.playbackOrder !== "forward") return p.playbackOrder;
  return p.reverse ? "reverse" : "forward";
}

export function buildFramePlan(delays: readonly number[], p: GifEditParams): FramePlan {
  const plan: FramePlan = { entries: [], dropped: 0, active: false };
  const n = delays.length;
  if (n === 0) return plan;
  const last = n - 1;
  let start = Math.min(p.trimStart, last);
  let end = Math.min(p.trimEnd, last);
  if (start > end) [start, end] = [end, start];
  const order = effectiveOrder(p);
  const speed = effectiveSpeed(p.speed);
  const changed = speedChanged(speed);
  const skip = Math.min(4, Math.max(1, p.frameSkip));
  const cap = p.maxFps !== null && p.maxFps !== 0;
  if (!(start > 0 || end < last || order !== "forward" || skip > 1 || cap || changed)) {
    plan.entries = delays.map((d, i) => ({ frame: i, delay: Math.max(d, 2) }));
    return plan;
  }
  let list: FrameDelay[] = [];
  for (let j = start; j <= end; j++) list.push({ frame: j, delay: Math.max(delays[j], 1) });
  if (order === "reverse") list.reverse();
  if (skip > 1 && list.length > 1) {
    const grouped: FrameDelay[] = [];
    for (let i = 0; i < list.length; i += skip) {
      let sum = 0;
      for (let j = i; j < Math.min(list.length, i + skip); j++) sum += list[j].delay;
      grouped.push({ frame: list[i].frame, delay: Math.min(sum, MAX_DELAY) });
    }
    list = grouped;
  }
  if (order === "pingPong" && list.length > 2) for (let i = list.length - 2; i >= 1; i--) list.push(list[i]);
  plan.active = true;
  let m = 2;
  if (cap) {
    m = Math.max(Math.ceil(100 / (p.maxFps as number)), 2);
  } else if (!changed && list.every((e) => e.delay >= 2)) {
    plan.entries = list;
    return plan;
  }
  const factor = changed ? speed : 1;
  let a = 0;
  for (let i = 0; i < list.length; i++) {
    const q = list[i].delay / factor;
    a += q;
    if (a >= m - 0.000001) {
      const d = clampDelay(a, m);
      plan.entries.push({ frame: list[i].frame, delay: d });
      a -= d;
    } else if (i + 1 === list.length) {
      if (plan.entries.length > 0) {
        const lastEntry = plan.entries[plan.entries.length - 1];
        lastEntry.delay = Math.min(lastEntry.delay + Math.round(Math.max(a, 0)), MAX_DELAY);
        if (q < 2) plan.dropped++;
      } else {
        plan.entries.push({ frame: list[i].frame, delay: clampDelay(m, 2) });
      }
    } else if (q < 2) {
      plan.dropped++;
    }
  }
  return plan;
}

/** How long the live view shows a frame of this delay. */
export const playbackMs = (delayCs: number) => Math.max(MIN_PLAYBACK_MS, delayCs * 10);

export interface PlanSummary { frames: number; durationMs: number; fps: number; dropped: number }
export function planSummary(plan: FramePlan): PlanSummary {
  const durationMs = plan.entries.reduce((sum, e) => sum + e.delay * 10, 0);
  const fps = durationMs === 0 ? 0 : Math.round((plan.entries.length * 1000 * 10) / durationMs) / 10;
  return { frames: plan.entries.length, durationMs, fps, dropped: plan.dropped };
}

// ---- geometry ----

export interface Size { width: number; height: number }

export function rotatedSize(size: Size, rotateDeg: number): Size {
  const quarter = ((Math.round(rotateDeg / 90) % 4) + 4) % 4;
  return quarter % 2 === 1 ? { width: size.height, height: size.width } : { ...size };
}

/** The live view is drawn at most this wide, however wide the stage. */
export const LIVE_VIEW_MAX_WIDTH = 640;

/**
 * The size the live frame is drawn at inside the stage's free box: as large as fits both sides (and
 * at most `maxWidth` wide), keeping the frame's shape, so a turned portrait frame is not drawn at
 * the width of the landscape one and cut off at top and bottom. Null while the box is not measured.
 */
export function fittedViewSize(view: Size, box: Size, maxWidth: number = LIVE_VIEW_MAX_WIDTH): Size | null {
  if (!(view.width > 0 && view.height > 0 && box.width > 0 && box.height > 0)) return null;
  const scale = Math.min(Math.min(box.width, maxWidth) / view.width, box.height / view.height);
  return { width: Math.max(1, Math.floor(view.width * scale)), height: Math.max(1, Math.floor(view.height * scale)) };
}

/** The "Output dimensions" estimate: rotate, crop, then resize; every side at least 1. */
export function outputSize(source: Size, p: Pick<GifEditParams, "crop" | "rotateDeg" | "resize">): Size {
  const cropped = p.crop ? { width: p.crop.width, height: p.crop.height } : source;
  const c = rotatedSize(cropped, p.rotateDeg);
  let w = c.width;
  let h = c.height;
  const r = p.resize;
  if (r.mode === "width") {
    w = r.width;
    h = Math.round((c.height * r.width) / c.width);
  } else if (r.mode === "height") {
    h = r.height;
    w = Math.round((c.width * r.height) / c.height);
  } else if (r.mode === "maxEdge") {
    const longer = Math.max(c.width, c.height);
    if (longer > r.maxEdge) {
      w = Math.round((c.width * r.maxEdge) / longer);
      h = Math.round((c.height * r.maxEdge) / longer);
    }
  } else if (r.mode === "exact") {
    w = r.width;
    h = r.height;
  }
  return { width: Math.max(1, w), height: Math.max(1, h) };
}

/** Turns and mirrors apply in this order to the source: flip horizontally, then rotate clockwise. */
interface View { rotateDeg: number; flipH: boolean }

function mapPoint(x: number, y: number, source: Size, view: View): [number, number] {
  // source -> view
  let px = view.flipH ? source.width - x : x;
  let py = y;
  const quarter = ((Math.round(view.rotateDeg / 90) % 4) + 4) % 4;
  const w = source.width;
  const h = source.height;
  for (let q = 0, cw = w, ch = h; q < quarter; q++) {
    [px, py] = [ch - py, px];
    [cw, ch] = [ch, cw];
  }
  return [px, py];
}

/** A rectangle in source pixels as drawn on the turned and mirrored view. */
export function sourceRectToView(rect: CropRect, source: Size, view: View): CropRect {
  const a = mapPoint(rect.x, rect.y, source, view);
  const b = mapPoint(rect.x + rect.width, rect.y + rect.height, source, view);
  return { x: Math.min(a[0], b[0]), y: Math.min(a[1], b[1]), width: Math.abs(a[0] - b[0]), height: Math.abs(a[1] - b[1]) };
}

/** A rectangle drawn on the turned and mirrored view, back in source pixels (as the engine expects). */
export function viewRectToSource(rect: CropRect, source: Size, view: View): CropRect {
  // Invert by trying the inverse: the view rectangle's corners mapped back.
  const quarter = ((Math.round(view.rotateDeg / 90) % 4) + 4) % 4;
  const viewSize = rotatedSize(source, quarter * 90);
  const back = (x: number, y: number): [number, number] => {
    let px = x;
    let py = y;
    let cw = viewSize.width;
    let ch = viewSize.height;
    for (let q = 0; q < quarter; q++) {
      // inverse of (x, y) -> (ch - y, x) on a cw×ch canvas whose pre-image is ch×cw
      [px, py] = [py, cw - px];
      [cw, ch] = [ch, cw];
    }
    if (view.flipH) px = source.width - px;
    return [px, py];
  };
  const a = back(rect.x, rect.y);
  const b = back(rect.x + rect.width, rect.y + rect.height);
  const x = Math.max(0, Math.round(Math.min(a[0], b[0])));
  const y = Math.max(0, Math.round(Math.min(a[1], b[1])));
  return {
    x, y,
    width: Math.max(1, Math.min(source.width - x, Math.round(Math.abs(a[0] - b[0])))),
    height: Math.max(1, Math.min(source.height - y, Math.round(Math.abs(a[1] - b[1])))),
  };
}

/** A crop covering the whole image counts as none. */
export const cropIsNone = (crop: CropRect | null, source: Size) =>
  !crop || (crop.x === 0 && crop.y === 0 && crop.width >= source.width && crop.height >= source.height);

/** The ratio a crop aspect asks for (width / height), or none for free. */
export function aspectRatio(aspect: CropAspect, source: Size): number | null {
  if (aspect === "free") return null;
  if (aspect === "original") return source.width / source.height;
  const [a, b] = aspect.split(":").map(Number);
  return a / b;
}

// ---- crop handles: the rectangle drawn on the view, moved by its body, resized by its corners and edges ----

export type CropHandle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const CROP_HANDLES: readonly CropHandle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
/** What a pointer press grabs: a handle, the rectangle's body, or nothing (a new rectangle is drawn). */
export type CropGrab = CropHandle | "move";
/** Handles are drawn this many screen pixels across and can be grabbed this far from their centre. */
export const CROP_HANDLE_PX = 10;
export const CROP_HANDLE_HIT_PX = 10;
/** The smallest crop side in view pixels, so a handle drag cannot fold the rectangle away. */
export const MIN_CROP_SIDE = 8;

/**
 * What a press at (x, y) grabs on the rectangle, all in view pixels; `tolerance` is the hit distance
 * in view pixels (the screen distance scaled by the canvas's zoom). Corners win over edges, and a
 * rectangle too small to hold its edge handles apart is still movable from its inside.
 */
export function cropGrabAt(rect: CropRect, x: number, y: number, tolerance: number): CropGrab | null {
  const near = (a: number, b: number) => Math.abs(a - b) <= tolerance;
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  const xs: [string, number][] = [["w", rect.x], ["", cx], ["e", rect.x + rect.width]];
  const ys: [string, number][] = [["n", rect.y], ["", cy], ["s", rect.y + rect.height]];
  let best: CropHandle | null = null;
  let bestDistance = Infinity;
  for (const [v, hy] of ys) {
    for (const [h, hx] of xs) {
      const name = (v + h) as CropHandle | "";
      if (name === "" || !near(x, hx) || !near(y, hy)) continue;
      // Corners first, then the closest handle.
      const distance = Math.hypot(x - hx, y - hy) - (name.length === 2 ? tolerance * 2 : 0);
      if (distance < bestDistance) {
        best = name;
        bestDistance = distance;
      }
    }
  }
  if (best) return best;
  const inside = x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
  return inside ? "move" : null;
}

/**
 * The rectangle after grabbing it with `grab` and dragging by (dx, dy) view pixels, inside a view of
 * `bounds`. A handle moves its own sides only; with a ratio the side it drives sets the other one
 * (edges grow about their middle), and the whole rectangle shrinks about the fixed side when the
 * ratio would push it past the view. Sides never fall below MIN_CROP_SIDE (or the view's side).
 */
export function dragCrop(origin: CropRect, grab: CropGrab, dx: number, dy: number, bounds: Size, ratio: number | null): CropRect {
  if (grab === "move") {
    const width = Math.min(origin.width, bounds.width);
    const height = Math.min(origin.height, bounds.height);
    return {
      x: Math.min(Math.max(0, origin.x + dx), bounds.width - width),
      y: Math.min(Math.max(0, origin.y + dy), bounds.height - height),
      width, height,
    };
  }
  const minW = Math.min(MIN_CROP_SIDE, bounds.width);
  const minH = Math.min(MIN_CROP_SIDE, bounds.height);
  const west = grab.includes("w");
  const east = grab.includes("e");
  const north = grab.includes("n");
  const south = grab.includes("s");
  const [x0, x1] = dragSide(origin.x, origin.x + origin.width, west, east, dx, bounds.width, minW);
  const [y0, y1] = dragSide(origin.y, origin.y + origin.height, north, south, dy, bounds.height, minH);
  if (!ratio || !(ratio > 0)) return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };

  // The fixed point: the side (or middle) opposite the grabbed handle.
  const ax = west ? x1 : east ? x0 : (x0 + x1) / 2;
  const ay = north ? y1 : south ? y0 : (y0 + y1) / 2;
  let width = x1 - x0;
  let height = y1 - y0;
  if (west || east) height = width / ratio;
  else width = height * ratio;
  // Grow to the smallest side allowed, then shrink into the view; the view wins on a tiny GIF.
  const grow = Math.max(1, minW / width, minH / height);
  width *= grow;
  height *= grow;
  const fx = west ? 1 : east ? 0 : 0.5; // share of the width on the fixed point's left
  const fy = north ? 1 : south ? 0 : 0.5;
  const room = (before: number, after: number, left: number, right: number) =>
    Math.min(before > 0 ? left / before : Infinity, after > 0 ? right / after : Infinity);
  const shrink = Math.min(
    1,
    room(width * fx, width * (1 - fx), ax, bounds.width - ax),
    room(height * fy, height * (1 - fy), ay, bounds.height - ay),
  );
  width *= shrink;
  height *= shrink;
  return { x: ax - width * fx, y: ay - height * fy, width, height };
}

/** One axis of a handle drag: the moved end follows the pointer inside 0 .. max, at least `min` from the
 * other end; where the view leaves no room for that (a rectangle drawn from the view's edge), the
 * fixed end gives way instead. */
function dragSide(lo: number, hi: number, moveLo: boolean, moveHi: boolean, d: number, max: number, min: number): [number, number] {
  let a = lo;
  let b = hi;
  if (moveLo) a = Math.min(Math.max(0, a + d), b - min);
  if (moveHi) b = Math.max(Math.min(max, b + d), a + min);
  if (a < 0) [a, b] = [0, b - a];
  if (b > max) [a, b] = [a - (b - max), max];
  return [Math.max(0, a), b];
}

/** A new rectangle drawn from a press at `start` to the pointer at `end`: the corner handle of a point. */
export function drawCrop(start: readonly [number, number], end: readonly [number, number], bounds: Size, ratio: number | null): CropRect {
  const x = Math.min(Math.max(0, start[0]), bounds.width);
  const y = Math.min(Math.max(0, start[1]), bounds.height);
  const dx = end[0] - x;
  const dy = end[1] - y;
  const grab = `${dy < 0 ? "n" : "s"}${dx < 0 ? "w" : "e"}` as CropHandle;
  return dragCrop({ x, y, width: 0, height: 0 }, grab, dx, dy, bounds, ratio);
}

// ---- flips kept normalised: a vertical flip is a horizontal flip plus 180° ----

export const rotateBy = (p: GifEditParams, deg: number): GifEditParams => ({ ...p, rotateDeg: (((p.rotateDeg + deg) % 360) + 360) % 360 });
export const flipHorizontal = (p: GifEditParams): GifEditParams => ({ ...p, flipH: !p.flipH, flipV: false });
export const flipVertical = (p: GifEditParams): GifEditParams => ({ ...rotateBy(p, 180), flipH: !p.flipH, flipV: false });

// ---- compression ----

export function presetOf(p: Pick<GifEditParams, "lossy" | "colors">): PresetId {
  const match = COMPRESSION_PRESETS.find((c) => c.lossy === p.lossy && c.colors === p.colors);
  return match ? match.id : "custom";
}

export const withPreset = (p: GifEditParams, id: Exclude<PresetId, "custom">): GifEditParams => {
  const preset = COMPRESSION_PRESETS.find((c) => c.id === id)!;
  return { ...p, lossy: preset.lossy, colors: preset.colors };
};

export type SizeUnit = "KB" | "MB";
/** A typed target in KB or MB as bytes, never below 4096; none when not a number. */
export function targetBytesFrom(value: number, unit: SizeUnit): number | null {
  if (!Number.isFinite(value)) return null;
  const bytes = Math.round(value * (unit === "MB" ? MIB : 1024));
  return Math.max(TARGET_MIN_BYTES, bytes);
}
export const TARGET_STEP = { KB: 50, MB: 0.5 } as const;

// ---- the document ----

export interface DocumentSummary {
  width: number;
  height: number;
  frameCount: number;
  delays: number[];
  sizeBytes: number;
  durationMs: number;
  avgFps: number;
  hasTransparency: boolean;
  colorCount: number;
  name: string;
}

/** Several clips merged the way the engine merges them. */
export function documentSummary(clips: readonly Clip[]): DocumentSummary | null {
  if (clips.length === 0) return null;
  const first = clips[0].probe;
  const delays = clips.flatMap((c) => c.probe.frameDelaysCs);
  const durationMs = clips.reduce((s, c) => s + c.probe.totalDurationMs, 0);
  return {
    width: first.width,
    height: first.height,
    frameCount: delays.length,
    delays,
    sizeBytes: clips.reduce((s, c) => s + c.probe.sizeBytes, 0),
    durationMs,
    avgFps: durationMs === 0 ? 0 : Math.round((delays.length * 1000 * 10) / durationMs) / 10,
    hasTransparency: clips.some((c) => c.probe.hasTransparency || c.probe.width !== first.width || c.probe.height !== first.height),
    colorCount: Math.max(...clips.map((c) => c.probe.colorCount)),
    name: first.name,
  };
}

/** Clips of another size than the first (announced "Centered & scaled to fit"). */
export const resizedClips = (clips: readonly Clip[]) =>
  clips.filter((c, i) => i > 0 && (c.probe.width !== clips[0].probe.width || c.probe.height !== clips[0].probe.height));

/** The settings after the clips changed: a first clip of another size clears the crop; the trim follows the count. */
export function settleAfterClips(before: readonly Clip[], after: readonly Clip[], p: GifEditParams): GifEditParams {
  const a = before[0]?.probe;
  const b = after[0]?.probe;
  let next = p;
  if (a && b && (a.width !== b.width || a.height !== b.height)) next = { ...next, crop: null };
  const frames = after.reduce((s, c) => s + c.probe.frameCount, 0);
  const beforeFrames = before.reduce((s, c) => s + c.probe.frameCount, 0);
  if (frames !== beforeFrames) next = { ...next, trimStart: Math.min(next.trimStart, Math.max(0, frames - 1)), trimEnd: Math.max(0, frames - 1) };
  return next;
}

export function moveClip<T>(list: readonly T[], from: number, to: number): T[] {
  const out = list.slice();
  if (from < 0 || from >= out.length || to < 0 || to >= out.length) return out;
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

// ---- undo history ----

export interface EditorState { clips: Clip[]; params: GifEditParams }
export interface History { past: EditorState[]; present: EditorState; future: EditorState[] }

export const newHistory = (present: EditorState): History => ({ past: [], present, future: [] });

function sameParams(a: GifEditParams, b: GifEditParams): boolean {
  const { speed: sa, ...ra } = a;
  const { speed: sb, ...rb } = b;
  return Math.abs(sa - sb) < 0.0001 && JSON.stringify(ra) === JSON.stringify(rb);
}
export const sameState = (a: EditorState, b: EditorState) =>
  a.clips.length === b.clips.length && a.clips.every((c, i) => c.id === b.clips[i].id) && sameParams(a.params, b.params);

export function commit(h: History, next: EditorState): History {
  if (sameState(h.present, next)) return h;
  const past = [...h.past, h.present];
  return { past: past.slice(Math.max(0, past.length - HISTORY_LIMIT)), present: next, future: [] };
}
export function undo(h: History): History {
  if (h.past.length === 0) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}
export function redo(h: History): History {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}

// ---- automatic preview ----

export type ViewMode = "live" | "preview";
export interface AutoPreviewInput {
  view: ViewMode;
  busy: boolean;
  toolBlocks: boolean;
  splitMode: boolean;
  dragging: boolean;
  doc: DocumentSummary | null;
  clips: number;
  params: GifEditParams;
}

/** Whether settings differ from a document's defaults (a whole-image crop counts as none). */
export function differsFromDefaults(p: GifEditParams, doc: DocumentSummary): boolean {
  const d = defaultParams(doc.frameCount);
  const normal = { ...p, crop: cropIsNone(p.crop, doc) ? null : p.crop };
  return !sameParams(normal, d);
}

/** The wait before an automatic preview, or none when none is sent. */
export function autoPreviewWait(s: AutoPreviewInput): number | null {
  if (!s.doc || s.busy || s.toolBlocks || s.splitMode || s.dragging) return null;
  if (s.view === "preview") return PREVIEW_WAIT_MS;
  if (s.doc.sizeBytes > LIVE_PREVIEW_MAX_BYTES || s.doc.frameCount > LIVE_PREVIEW_MAX_FRAMES) return null;
  if (s.clips < 2 && !differsFromDefaults(s.params, s.doc)) return null;
  return LIVE_WAIT_MS;
}

/** Numbers every request; only the newest one's reply is used. */
export class RequestSequence {
  private last = 0;
  next(): number { return ++this.last; }
  isLatest(n: number): boolean { return n === this.last; }
}

export const isCancelled = (error: string) => error.includes("cancelled");

// ---- export and split naming ----

const SUFFIX_FORBIDDEN = /[\\/:*?"<>|]/g;
export const cleanSuffix = (s: string) => s.replace(SUFFIX_FORBIDDEN, "");

export const baseName = (name: string) => {
  const file = name.split(/[\\/]/).pop() ?? name;
  const dot = file.lastIndexOf(".");
  return dot > 0 ? file.slice(0, dot) : file;
};
export const joinPath = (dir: string, name: string) => (dir.endsWith("/") || dir.endsWith("\\") ? dir + name : `${dir}/${name}`);

export interface ExportOptions { place: "original" | "folder"; folder: string | null; suffix: string; addSuffix: boolean }

/** The output path, or the reason there is none. */
export function exportPath(clip: Clip, o: ExportOptions): { path: string } | { problem: "noFolder" | "suffixRequired" } {
  const base = baseName(clip.probe.name);
  if (o.place === "original") {
    if (!o.suffix) return { problem: "suffixRequired" };
    return { path: joinPath(clip.dir, `${base}${o.suffix}.gif`) };
  }
  if (!o.folder) return { problem: "noFolder" };
  return { path: joinPath(o.folder, `${base}${o.addSuffix ? o.suffix : ""}.gif`) };
}

/** Remembers the path of the last export of one state: exporting it again overwrites that file. */
export class ExportMemory {
  private key: string | null = null;
  private path: string | null = null;
  target(stateKey: string, planned: string): { output: string; overwrite: boolean } {
    if (this.key === stateKey && this.path) return { output: this.path, overwrite: true };
    return { output: planned, overwrite: false };
  }
  remember(stateKey: string, written: string) {
    this.key = stateKey;
    this.path = written;
  }
  forget() {
    this.key = null;
    this.path = null;
  }
}

export function splitFolder(clip: Clip, place: "subfolder" | "folder", folder: string | null): string | null {
  if (place === "folder") return folder;
  return joinPath(clip.dir, `${baseName(clip.probe.name) || "gif"}_frames`);
}
export const splitPrefix = (clip: Clip) => baseName(clip.probe.name) || "frame";

// ---- the decoded-frame cache ----

export const CACHE_MAX_FRAMES = 120;
export const CACHE_MAX_BYTES = 256 * MIB;
/** Frames the cache may hold for this canvas: at most 120 and 256 MB of RGBA, at least two. */
export function cacheCapacity(width: number, height: number): number {
  const frameBytes = Math.max(1, width * height * 4);
  return Math.max(2, Math.min(CACHE_MAX_FRAMES, Math.floor(CACHE_MAX_BYTES / frameBytes)));
}

export function formatDuration(ms: number): string {
  return ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms} ms`;
}

// ---- result warnings ----

const COLOURS_REDUCED = "some frames showed more than 256 colours once composed; their colours were reduced to 256";

/** Whether an export or preview result says composed frames had their colours cut down to 256. */
export function coloursReduced(result: { warnings?: unknown }): boolean {
  return Array.isArray(result.warnings) && result.warnings.includes(COLOURS_REDUCED);
}
