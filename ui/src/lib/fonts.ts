// Fonts for text previews: the preferred families of the font picker (its "Common" group), the CSS
// font stack of a family, text measurement that matches the preview, and user fonts loaded into the
// page on demand.

export const PREFERRED_FONT_FAMILIES = [
  "PingFang SC", "Microsoft YaHei", "Microsoft YaHei UI", "Hiragino Sans GB", "Songti SC", "SimSun",
  "Kaiti SC", "KaiTi", "STHeiti", "SimHei", "Segoe UI", "Helvetica Neue", "Arial", "Avenir Next",
  "Georgia", "Times New Roman", "Menlo", "Consolas", "Courier New", "Impact", "Snell Roundhand",
  // What Linux desktops ship, so the group is not empty there.
  "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Noto Sans", "Noto Serif", "Noto Sans CJK SC",
  "Liberation Sans", "Liberation Serif", "Liberation Mono", "WenQuanYi Micro Hei",
] as const;

export const DEFAULT_FONT_STACK =
  '-apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei UI", "Microsoft YaHei", "Helvetica Neue", sans-serif';

export function fontStack(family: string | null | undefined): string {
  if (!family || !family.trim()) return DEFAULT_FONT_STACK;
  return `"${family.replace(/[\\"]/g, (c) => `\\${c}`)}", ${DEFAULT_FONT_STACK}`;
}

/** The part of a 2D canvas context that measuring needs (injectable for tests). */
export interface TextMeasurer {
  font: string;
  measureText(text: string): { width: number; actualBoundingBoxAscent?: number; actualBoundingBoxDescent?: number; fontBoundingBoxAscent?: number; fontBoundingBoxDescent?: number };
}

let sharedMeasurer: TextMeasurer | null | undefined;

function defaultMeasurer(): TextMeasurer | null {
  if (sharedMeasurer !== undefined) return sharedMeasurer;
  try {
    sharedMeasurer = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  } catch {
    sharedMeasurer = null;
  }
  return sharedMeasurer;
}

export function measureWatermarkText(
  text: string,
  size: number,
  family: string | null | undefined,
  measurer: TextMeasurer | null = defaultMeasurer(),
): { width: number; height: number } {
  const px = Math.max(4, size);
  if (!text) return { width: 0, height: 1.2 * px };
  if (!measurer) return { width: Math.max(1, text.length * px * 0.6), height: 1.2 * px };
  measurer.font = `${px}px ${fontStack(family)}`;
  const m = measurer.measureText(text);
  const ascent = m.fontBoundingBoxAscent;
  const descent = m.fontBoundingBoxDescent;
  const height =
    ascent !== undefined && descent !== undefined && Number.isFinite(ascent) && Number.isFinite(descent) && ascent > 0 && descent > 0
      ? Math.max(px, ascent + descent)
      : 1.2 * px;
  return { width: Math.max(1, m.width), height };
}

const loadedFamilies = new Set<string>();
const pendingLoads = new Map<string, Promise<void>>();
const fontVersionListeners = new Set<() => void>();
let fontVersion = 0;

/** Increases whenever a user font finishes loading, so text measured earlier can be measured again. */
export function getFontVersion(): number {
  return fontVersion;
}

export function subscribeFontVersion(listener: () => void): () => void {
  fontVersionListeners.add(listener);
  return () => fontVersionListeners.delete(listener);
}

export function loadUserFont(family: string, url: string): Promise<void> {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (!fonts || typeof FontFace === "undefined" || !family.trim() || loadedFamilies.has(family)) {
    return Promise.resolve();
  }
  const pending = pendingLoads.get(family);
  if (pending) return pending;
  const load = new FontFace(`"${family.replace(/[\\"]/g, (c) => `\\${c}`)}"`, `url("${url}")`)
    .load()
    .then((face) => {
      fonts.add(face);
      loadedFamilies.add(family);
      fontVersion += 1;
      for (const listener of [...fontVersionListeners]) listener();
    })
    .catch(() => {
      // A font that cannot be read leaves the preview on the fallback stack.
    })
    .finally(() => pendingLoads.delete(family));
  pendingLoads.set(family, load);
  return load;
}
