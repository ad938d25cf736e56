// The resize planner as the back end runs it, for what the screen shows before a run: the expected
// output size of each Batch row, and the frame "Auto frame subject" computes locally. The same
// case table checks this port and the native planner, so the two cannot drift apart.

export type ResizeEdge = "width" | "height" | "long" | "short";
export type ResizeFit = "cover" | "contain" | "inside" | "stretch";
export type ResizeAnchor = "topLeft" | "top" | "topRight" | "left" | "center" | "right" | "bottomLeft" | "bottom" | "bottomRight";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ResizeMode =
  | { kind: "scale"; percent: number }
  | { kind: "edge"; edge: ResizeEdge; pixels: number }
  | { kind: "fixed"; width: number; height: number; fit: ResizeFit; anchor?: ResizeAnchor; transparentPad?: boolean }
  | {
      kind: "manual";
      left: number;
      top: number;
      width: number;
      height: number;
      outputWidth?: number | null;
      outputHeight?: number | null;
      rotate?: number;
      flipH?: boolean;
      flipV?: boolean;
      transparentPad?: boolean;
    };

export interface ResizePlan {
  /** [left, top, width, height] in source pixels; null = the whole source. */
  crop: [number, number, number, number] | null;
  canvas: [number, number];
  scaled: [number, number];
  offset: [number, number];
  transparentPad: boolean;
  notEnlarged: boolean;
  warnings: string[];
}

export type PlanResult = { ok: true; plan: ResizePlan } | { ok: false; error: string };

const U32_MAX = 4294967295;

/** A computed length as a pixel count: at least 1, rounded half away from zero, at most 2^32 - 1. */
export function dim(x: number): number {
  if (!Number.isFinite(x) || x <= 1) return 1;
  const r = Math.round(x); // x > 1, so rounding half up is rounding half away from zero
  return r >= U32_MAX ? U32_MAX : r;
}

const ANCHORS: Readonly<Record<ResizeAnchor, [number, number]>> = {
  topLeft: [0, 0],
  top: [0.5, 0],
  topRight: [1, 0],
  left: [0, 0.5],
  center: [0.5, 0.5],
  right: [1, 0.5],
  bottomLeft: [0, 1],
  bottom: [0.5, 1],
  bottomRight: [1, 1],
};

// Between lo and hi; not-a-number gives lo.
function clampLow(v: number, lo: number, hi: number): number {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

export function clampCropBox(box: [number, number, number, number], sw: number, sh: number): [number, number, number, number] {
  let [left, top, width, height] = box;
  width = clampLow(width, 0, sw);
  height = clampLow(height, 0, sh);
  left = clampLow(left, 0, sw - width);
  top = clampLow(top, 0, sh - height);
  return [left, top, Math.min(width, sw - left), Math.min(height, sh - top)];
}

function plain(w: number, h: number): ResizePlan {
  return { crop: null, canvas: [w, h], scaled: [w, h], offset: [0, 0], transparentPad: false, notEnlarged: false, warnings: [] };
}

function coverBox(sw: number, sh: number, dw: number, dh: number, [fx, fy]: [number, number]): [number, number, number, number] {
  if (sw === 0 || sh === 0 || dw === 0 || dh === 0) return [0, 0, sw, sh];
  const a = dw / dh;
  const sourceAspect = sw / sh;
  if (Math.abs(sourceAspect - a) < Number.EPSILON) return [0, 0, sw, sh];
  const [bw, bh] = a <= sourceAspect ? [a * sh, sh] : [sw, sw / a];
  return [Math.min(Math.max(fx, 0), 1) * (sw - bw), Math.min(Math.max(fy, 0), 1) * (sh - bh), bw, bh];
}

export function intersectCropRect(
  sw: number,
  sh: number,
  rect: Rect,
  outputWidth: number,
  outputHeight: number,
  transparentPad: boolean,
  notEnlarged: boolean,
): PlanResult {
  const startX = Math.min(sw, Math.max(0, rect.x));
  const endX = Math.min(sw, Math.max(0, rect.x + rect.width));
  const startY = Math.min(sh, Math.max(0, rect.y));
  const endY = Math.min(sh, Math.max(0, rect.y + rect.height));
  const visibleW = endX - startX;
  const visibleH = endY - startY;
  if (!(visibleW >= 0.5) || !(visibleH >= 0.5)) return { ok: false, error: "crop rectangle is empty after intersecting with image bounds" };
  const slack = 0.001;
  const overflow = rect.x + rect.width > sw + slack || rect.y + rect.height > sh + slack || rect.x < -slack || rect.y < -slack;
  const plan = plain(outputWidth, outputHeight);
  plan.notEnlarged = notEnlarged;
  if (!overflow) {
    plan.crop = clampCropBox([rect.x, rect.y, rect.width, rect.height], sw, sh);
    return { ok: true, plan };
  }
  const scaleX = outputWidth / rect.width;
  const scaleY = outputHeight / rect.height;
  const offset = (start: number, rectStart: number, scale: number, output: number) =>
    output < 2 ? 0 : clampLow(Math.round((start - rectStart) * scale), 0, output - 1);
  const ox = offset(startX, rect.x, scaleX, outputWidth);
  const oy = offset(startY, rect.y, scaleY, outputHeight);
  const scaled = (visible: number, scale: number, output: number, off: number) => {
    const length = visible * scale;
    if (!Number.isFinite(length) || length <= 1) return 1;
    return Math.min(dim(length), Math.max(output - off, 1));
  };
  plan.offset = [ox, oy];
  plan.scaled = [scaled(visibleW, scaleX, outputWidth, ox), scaled(visibleH, scaleY, outputHeight, oy)];
  plan.crop = clampCropBox([startX, startY, visibleW, visibleH], sw, sh);
  plan.transparentPad = transparentPad;
  return { ok: true, plan };
}

function planModes(sw: number, sh: number, mode: ResizeMode, we: boolean): PlanResult {
  switch (mode.kind) {
    case "scale": {
      if (!Number.isFinite(mode.percent) || mode.percent < 1 || mode.percent > 1000)
        return { ok: false, error: "scale percentage must be between 1% and 1000%" };
      let factor = mode.percent / 100;
      let notEnlarged = false;
      if (we && factor > 1) {
        factor = 1;
        notEnlarged = true;
      }
      const plan = plain(dim(sw * factor), dim(sh * factor));
      plan.notEnlarged = notEnlarged;
      return { ok: true, plan };
    }
    case "edge": {
      if (mode.pixels === 0) return { ok: false, error: "target edge size must be greater than 0" };
      const fixWidth = mode.edge === "width" ? true : mode.edge === "height" ? false : mode.edge === "long" ? sw >= sh : !(sw > sh);
      const ratio = mode.pixels / (fixWidth ? sw : sh);
      if (we && ratio > 1) {
        const plan = plain(sw, sh);
        plan.notEnlarged = true;
        return { ok: true, plan };
      }
      return { ok: true, plan: fixWidth ? plain(mode.pixels, dim(ratio * sh)) : plain(dim(ratio * sw), mode.pixels) };
    }
    case "fixed": {
      const { width, height } = mode;
      if (width === 0 || height === 0) return { ok: false, error: `invalid target dimensions (${width}x${height})` };
      const rw = width / sw;
      const rh = height / sh;
      const anchor = ANCHORS[mode.anchor ?? "center"];
      if (mode.fit === "cover") {
        if (we && Math.max(rw, rh) > 1) {
          const cw = Math.min(sw, width);
          const ch = Math.min(sh, height);
          const plan = plain(cw, ch);
          plan.crop = clampCropBox([anchor[0] * (sw - cw), anchor[1] * (sh - ch), cw, ch], sw, sh);
          plan.notEnlarged = true;
          return { ok: true, plan };
        }
        const plan = plain(width, height);
        plan.crop = clampCropBox(coverBox(sw, sh, width, height, anchor), sw, sh);
        return { ok: true, plan };
      }
      if (mode.fit === "contain" || mode.fit === "inside") {
        const ratio = Math.min(rw, rh);
        let w: number;
        let h: number;
        let notEnlarged = false;
        if (we && ratio > 1) {
          [w, h] = [sw, sh];
          notEnlarged = true;
        } else {
          w = Math.min(dim(sw * ratio), width);
          h = Math.min(dim(sh * ratio), height);
        }
        const plan = plain(w, h);
        plan.notEnlarged = notEnlarged;
        if (mode.fit === "inside") return { ok: true, plan };
        const padX = Math.max(width - w, 0);
        const padY = Math.max(height - h, 0);
        plan.canvas = [width, height];
        plan.offset = [clampLow(Math.round(anchor[0] * padX), 0, padX), clampLow(Math.round(anchor[1] * padY), 0, padY)];
        plan.transparentPad = mode.transparentPad ?? false;
        return { ok: true, plan };
      }
      if (!we) return { ok: true, plan: plain(width, height) };
      const plan = plain(Math.min(width, sw), Math.min(height, sh));
      plan.notEnlarged = width > sw || height > sh;
      return { ok: true, plan };
    }
    case "manual": {
      const { left, top, width, height } = mode;
      if (![left, top, width, height].every(Number.isFinite) || width < 1 || height < 1)
        return { ok: false, error: "invalid manual crop rectangle" };
      if (left + width <= 0 || top + height <= 0 || left >= sw || top >= sh)
        return { ok: false, error: "crop rectangle does not overlap image bounds" };
      const cw = dim(width);
      const ch = dim(height);
      const ow0 = mode.outputWidth ?? null;
      const oh0 = mode.outputHeight ?? null;
      if (ow0 === 0 || oh0 === 0) return { ok: false, error: "output dimensions must be greater than 0" };
      let ow = cw;
      let oh = ch;
      if (ow0 !== null && oh0 !== null) [ow, oh] = [ow0, oh0];
      else if (ow0 !== null) [ow, oh] = [ow0, dim((height / width) * ow0)];
      else if (oh0 !== null) [ow, oh] = [dim((width / height) * oh0), oh0];
      let notEnlarged = false;
      if (we && (ow > cw || oh > ch)) {
        [ow, oh] = [cw, ch];
        notEnlarged = true;
      }
      return intersectCropRect(sw, sh, { x: left, y: top, width, height }, ow, oh, mode.transparentPad ?? false, notEnlarged);
    }
  }
}

/** The plan of one of the four arithmetic modes for a sw x sh source. */
export function planResize(sw: number, sh: number, mode: ResizeMode, withoutEnlargement: boolean): PlanResult {
  if (sw === 0 || sh === 0) return { ok: false, error: `invalid source dimensions (${sw}x${sh})` };
  const result = planModes(sw, sh, mode, withoutEnlargement);
  if (result.ok && result.plan.notEnlarged) result.plan.warnings.push("notEnlarged");
  return result;
}
