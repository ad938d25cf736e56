// What the watermark screen shows of its images before they are written: the selected image large
// with the mark drawn live over it, and for the cards and the strip a small picture of each image
// with the mark already on it (remade after every settings change).
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { requestThumbnail } from "@/ipc/thumbnails";
import { getFontVersion, subscribeFontVersion } from "@/lib/fonts";
import { cn } from "@/lib/cn";
import { ThumbnailBackdrop } from "@/tools/batch/display";
import type { BatchListItem } from "@/tools/batch/list-items";
import { drawWatermarkPreview, type PreviewMark } from "./watermark-preview";
import type { WatermarkScreenSettings } from "./watermark-logic";

/** The picture of an image mark, decoded once per address. */
export function usePictureElement(src: string | null | undefined): HTMLImageElement | null {
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  useEffect(() => {
    setImage(null);
    if (!src) return;
    let alive = true;
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => alive && setImage(img);
    img.src = src;
    return () => {
      alive = false;
    };
  }, [src]);
  return image;
}

export function useFontVersion(): number {
  const [version, setVersion] = useState(getFontVersion);
  useEffect(() => subscribeFontVersion(() => setVersion(getFontVersion())), []);
  return version;
}

export function previewMarkOf(settings: WatermarkScreenSettings, picture: HTMLImageElement | null): PreviewMark {
  const { image: _image, outputFormat: _format, quality: _quality, background: _background, location: _location, folder: _folder,
    suffixOn: _suffixOn, suffix: _suffix, ...mark } = settings;
  return { ...mark, picture };
}

/** The selected image fitted to the stage, the mark drawn over it at the image's own scale. */
export function WatermarkStage({ item, mark, showResult, caption }: { item: BatchListItem; mark: PreviewMark; showResult: boolean; caption: string }) {
  const frame = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  const [natural, setNatural] = useState({ width: item.width, height: item.height });
  const src = showResult && item.outputSrc ? item.outputSrc : item.src;

  useLayoutEffect(() => {
    const node = frame.current;
    if (!node) return;
    const measure = () => setBox({ width: node.clientWidth, height: node.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  const imageWidth = item.width || natural.width;
  const imageHeight = item.height || natural.height;
  const fit = imageWidth > 0 && imageHeight > 0 ? Math.min(box.width / imageWidth, box.height / imageHeight, 1) : 0;
  const shownWidth = Math.max(1, Math.round(imageWidth * fit));
  const shownHeight = Math.max(1, Math.round(imageHeight * fit));

  useEffect(() => {
    const node = canvas.current;
    const ctx = node?.getContext("2d");
    if (!node || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    node.width = Math.round(shownWidth * ratio);
    node.height = Math.round(shownHeight * ratio);
    ctx.clearRect(0, 0, node.width, node.height);
    if (!showResult && fit > 0) drawWatermarkPreview(ctx, imageWidth, imageHeight, fit * ratio, mark);
  }, [mark, fit, shownWidth, shownHeight, imageWidth, imageHeight, showResult]);

  return (
    <div data-slot="watermark-stage" className="flex min-h-0 flex-1 flex-col gap-1.5">
      <div ref={frame} className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-lg border bg-muted/30">
        {fit > 0 ? (
          <div className="relative" style={{ width: shownWidth, height: shownHeight }}>
            <ThumbnailBackdrop className="absolute inset-0">
              <img
                src={src}
                alt={item.name}
                draggable={false}
                className="size-full select-none object-fill"
                onLoad={(event) => setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
              />
            </ThumbnailBackdrop>
            <canvas ref={canvas} aria-hidden="true" className="pointer-events-none absolute inset-0 size-full" />
          </div>
        ) : (
          <img src={src} alt={item.name} className="hidden" onLoad={(event) => setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })} />
        )}
      </div>
      <div className="flex items-center justify-center gap-2 text-[11px] text-muted-foreground">
        <span className={cn("font-semibold", showResult ? "text-foreground" : undefined)}>{caption}</span>
        <span className="tabular-nums">
          {imageWidth} × {imageHeight}
        </span>
      </div>
    </div>
  );
}

const THUMB_EDGE = 360;

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("thumbnail"));
    img.src = src;
  });
}

async function markedThumbnail(item: BatchListItem, mark: PreviewMark): Promise<string | null> {
  const base = item.path ? await requestThumbnail(item.path) : item.src;
  const img = await loadImage(base);
  const width = item.width || img.naturalWidth;
  const height = item.height || img.naturalHeight;
  const scale = Math.min(1, THUMB_EDGE / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  drawWatermarkPreview(ctx, width, height, canvas.width / width, mark);
  return canvas.toDataURL("image/png");
}

/**
 * A marked thumbnail per item not yet written, by item id; remade a moment after the mark
 * changes. Items whose thumbnail cannot be drawn keep their plain picture.
 */
export function useMarkedThumbnails(items: readonly BatchListItem[], mark: PreviewMark, fontVersion: number): ReadonlyMap<string, string> {
  const [thumbs, setThumbs] = useState<ReadonlyMap<string, string>>(new Map());
  const markKey = useMemo(() => JSON.stringify({ ...mark, picture: mark.picture?.src ?? null, fontVersion }), [mark, fontVersion]);
  const made = useRef(new Map<string, { key: string; url: string }>());
  const itemsKey = items.map((item) => `${item.id}:${item.width}x${item.height}`).join("|");

  useEffect(() => {
    let alive = true;
    const timer = window.setTimeout(async () => {
      for (const item of items) {
        if (!alive) return;
        const known = made.current.get(item.id);
        if (known?.key === markKey) continue;
        try {
          const url = await markedThumbnail(item, mark);
          if (!alive || !url) continue;
          made.current.set(item.id, { key: markKey, url });
          setThumbs(new Map([...made.current].map(([id, entry]) => [id, entry.url])));
        } catch {
          // The card keeps the plain picture.
        }
      }
    }, 120);
    return () => {
      alive = false;
      window.clearTimeout(timer);
    };
    // The items are followed through their ids and sizes, the mark through its key.
  }, [itemsKey, markKey]);
  return thumbs;
}
