// The watermark drawn by the screen itself onto a picture of an image, with the back end's
// placement: the stamp at its size (percent of the shorter side, clamped to 4..4096 px), turned
// about its centre, once at the anchor or as the turned grid centred on the image, every stamp that
// can touch it. The picture may be smaller than the image: everything scales with it.
import { fontStack, measureWatermarkText, type TextMeasurer } from "@/lib/fonts";
import {
  watermarkAnchorCenter, watermarkPreviewSize, type WatermarkAnchor, type WatermarkPosition, type WatermarkSettings,
} from "@/lib/watermark";

export interface StampPlacement {
  x: number;
  y: number;
}

/** Canvas centres of every stamp, in image pixels (see the back end's tiling and anchors). */
export function stampCentres(
  width: number,
  height: number,
  stampWidth: number,
  stampHeight: number,
  s: { rotation: number; position: WatermarkPosition; anchor: WatermarkAnchor; margin: number; gapX: number; gapY: number },
  limit = 20000,
): StampPlacement[] {
  if (s.position === "fixed") {
    return [watermarkAnchorCenter(width, height, stampWidth, stampHeight, s.rotation, s.anchor, s.margin)];
  }
  const stepX = Math.max(stampWidth + Math.max(s.gapX, 0), 1);
  const stepY = Math.max(stampHeight + Math.max(s.gapY, 0), 1);
  const r = Math.hypot(stampWidth, stampHeight) / 2;
  const cx = width / 2;
  const cy = height / 2;
  const t = (s.rotation * Math.PI) / 180;
  const cos = Math.cos(t);
  const sin = Math.sin(t);
  const rows = Math.ceil(Math.hypot(width + 2 * r, height + 2 * r) / 2 / stepY);
  const out: StampPlacement[] = [];
  for (let j = -rows; j <= rows; j += 1) {
    const oy = j * stepY;
    // The columns of this row whose stamp can touch the image.
    let lo = -Infinity;
    let hi = Infinity;
    const narrow = (start: number, step: number, min: number, max: number) => {
      if (Math.abs(step) < 1e-12) {
        if (start < min || start > max) hi = -Infinity;
        return;
      }
      const a = (min - start) / step;
      const b = (max - start) / step;
      lo = Math.max(lo, Math.min(a, b));
      hi = Math.min(hi, Math.max(a, b));
    };
    narrow(cx - oy * sin, stepX * cos, -r, width + r);
    narrow(cy + oy * cos, stepX * sin, -r, height + r);
    for (let i = Math.ceil(lo - 1e-9); i <= Math.floor(hi + 1e-9); i += 1) {
      const ox = i * stepX;
      out.push({ x: cx + ox * cos - oy * sin, y: cy + ox * sin + oy * cos });
      if (out.length >= limit) return out;
    }
  }
  return out;
}

/** What the preview draws: the mark's settings and the decoded picture of an image mark. */
export type PreviewMark = Omit<WatermarkSettings, "image" | "outputFormat" | "quality" | "background"> & {
  picture: HTMLImageElement | null;
};

/** Text lines as the back end lays them out: one line per line break, 1.25 em apart (at least +2 px). */
export function textStampSize(text: string, px: number, family: string | null, measurer?: TextMeasurer | null) {
  const lines = text.split("\n");
  const lineHeight = Math.max(1.25 * px, px + 2);
  const width = Math.max(1, ...lines.map((line) => measureWatermarkText(line, px, family, measurer).width));
  return { width, height: lineHeight * lines.length, lineHeight, lines };
}

/**
 * Draws the mark on `ctx`, whose canvas shows an image of `imageWidth` × `imageHeight` pixels at
 * `scale` canvas pixels per image pixel.
 */
export function drawWatermarkPreview(ctx: CanvasRenderingContext2D, imageWidth: number, imageHeight: number, scale: number, mark: PreviewMark): void {
  if (imageWidth <= 0 || imageHeight <= 0 || mark.opacity <= 0) return;
  const px = watermarkPreviewSize(imageWidth, imageHeight, mark.size, mark.sizeMode);
  let stampWidth: number;
  let stampHeight: number;
  let draw: (c: CanvasRenderingContext2D) => void;
  if (mark.kind === "image") {
    const picture = mark.picture;
    if (!picture || !picture.naturalWidth || !picture.naturalHeight) return;
    stampWidth = px;
    stampHeight = Math.max((picture.naturalHeight * px) / picture.naturalWidth, 1);
    draw = (c) => c.drawImage(picture, -stampWidth / 2, -stampHeight / 2, stampWidth, stampHeight);
  } else {
    if (!mark.text.trim()) return;
    const size = textStampSize(mark.text, px, mark.fontFamily, ctx as unknown as TextMeasurer);
    stampWidth = size.width;
    stampHeight = size.height;
    draw = (c) => {
      c.font = `${px}px ${fontStack(mark.fontFamily)}`;
      c.fillStyle = mark.color;
      c.textAlign = "center";
      c.textBaseline = "middle";
      size.lines.forEach((line, index) => {
        c.fillText(line, 0, -stampHeight / 2 + size.lineHeight * (index + 0.5));
      });
    };
  }
  ctx.save();
  ctx.globalAlpha = Math.min(1, Math.max(0, mark.opacity / 100));
  ctx.scale(scale, scale);
  for (const centre of stampCentres(imageWidth, imageHeight, stampWidth, stampHeight, mark)) {
    ctx.save();
    ctx.translate(centre.x, centre.y);
    ctx.rotate((mark.rotation * Math.PI) / 180);
    draw(ctx);
    ctx.restore();
  }
  ctx.restore();
}
