// The before/after view of the selected item: the original on the left and the result on the right
// of a vertical divider, both over a checkerboard, with zoom steps 1 to 4 and panning; and the strip
// of thumbnails under it that selects the item.
//
// API:
//   <CompareStage originalSrc resultSrc originalLabel resultLabel resultBusy texts resetKey backdrop? />
//       `resultSrc` null hides the result side and the divider (the item is not done). A local
//       file the web view cannot decode (HEIC, TIFF) is shown through a large host thumbnail. A new
//       `resetKey` (the item's id) puts the divider back at 50 % and the zoom at 1.
//       `backdrop` (default the checkerboard) is the ground behind both images.
//       Divider: follows a drag, or a press anywhere at zoom 1; Left/Right move it 2 % (Shift 10 %),
//       Home 0, End 100; a double click resets divider and zoom. Zoomed, a drag pans, at most
//       (size × (zoom − 1) / 2) each way. The zoom bar sits in the bottom-right corner, clear of
//       the divider's line, which starts in the middle.
//   <ThumbnailStrip items selectedId onSelect thumbnailOf texts defer />
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { ChevronLeft, ChevronRight, ChevronsLeftRight, LoaderCircle, ZoomIn, ZoomOut } from "lucide-react";
import { Button } from "@/components/button";
import { ThumbnailImage } from "@/components/thumbnail-image";
import { assetUrlToPath } from "@/ipc/asset-url";
import { isDesktop } from "@/ipc/bridge";
import { requestThumbnail } from "@/ipc/thumbnails";
import { clamp } from "@/lib/format";
import { cn } from "@/lib/cn";
import { CHECKERBOARD, StatusMark, ThumbnailBackdrop } from "./display";
import type { BatchListItem } from "./list-items";

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

export interface CompareTexts {
  zoomIn: string;
  zoomOut: string;
  fit: string;
  divider: string;
  hint: string;
  hintZoomed: string;
}

interface Pan {
  x: number;
  y: number;
}

type Drag = { mode: "divider" } | { mode: "pan"; startX: number; startY: number; from: Pan };

/** The furthest a zoomed image may move from the centre, each way. */
export function panLimit(width: number, height: number, zoom: number): Pan {
  const factor = Math.max(0, zoom - 1) / 2;
  return { x: width * factor, y: height * factor };
}

export function clampPan(pan: Pan, width: number, height: number, zoom: number): Pan {
  const limit = panLimit(width, height, zoom);
  return { x: clamp(pan.x, -limit.x, limit.x), y: clamp(pan.y, -limit.y, limit.y) };
}

/** The divider's new place after a key, or null for a key it does not take. */
export function dividerAfterKey(value: number, key: string, shift: boolean): number | null {
  const step = shift ? 10 : 2;
  if (key === "ArrowLeft") return clamp(value - step, 0, 100);
  if (key === "ArrowRight") return clamp(value + step, 0, 100);
  if (key === "Home") return 0;
  if (key === "End") return 100;
  return null;
}

/** Large enough for a sharp compare at the window's size, small enough to decode quickly. */
const STAGE_THUMBNAIL_EDGE = 2048;

/**
 * An image of the stage. The web view cannot decode every source (HEIC, TIFF); when a local file
 * fails to load, the host's thumbnail of it at stage size is shown instead.
 */
function StageImage({ src, style, animate, slot }: { src: string; style: CSSProperties; animate: boolean; slot: string }) {
  const [shown, setShown] = useState(src);
  const triedFallback = useRef(false);
  useEffect(() => {
    setShown(src);
    triedFallback.current = false;
  }, [src]);
  const onError = () => {
    if (triedFallback.current) return;
    triedFallback.current = true;
    const asset = isDesktop() ? assetUrlToPath(src) : null;
    if (!asset) return;
    const asked = src;
    void requestThumbnail(asset.path, asset.version, STAGE_THUMBNAIL_EDGE).then((url) => {
      setShown((current) => (current === asked ? url : current));
    });
  };
  return (
    <img
      src={shown}
      alt=""
      draggable={false}
      data-slot={slot}
      onError={onError}
      style={style}
      className={cn("size-full object-contain", animate && "transition-transform duration-150 motion-reduce:transition-none")}
    />
  );
}

function Chip({ children, side }: { children: ReactNode; side: "left" | "right" }) {
  return (
    <div
      data-slot={`compare-label-${side}`}
      className={cn(
        "pointer-events-none absolute top-3 z-20 flex max-w-[46%] items-center gap-1.5 truncate rounded-md border border-border bg-background/90 px-2 py-1 text-[11px] shadow-sm backdrop-blur-sm",
        side === "left" ? "left-3" : "right-3",
      )}
    >
      {children}
    </div>
  );
}

export function CompareStage({
  originalSrc,
  resultSrc,
  originalLabel,
  resultLabel,
  resultBusy = false,
  texts,
  resetKey,
  backdrop = CHECKERBOARD,
}: {
  originalSrc: string;
  resultSrc: string | null;
  originalLabel: ReactNode;
  resultLabel: ReactNode;
  resultBusy?: boolean;
  texts: CompareTexts;
  resetKey: string;
  backdrop?: CSSProperties;
}) {
  const stage = useRef<HTMLDivElement>(null);
  const handle = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [divider, setDivider] = useState(50);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState<Pan>({ x: 0, y: 0 });
  const [dragging, setDragging] = useState<Drag["mode"] | null>(null);
  const hasResult = resultSrc !== null;

  useEffect(() => {
    setDivider(50);
    setZoom(1);
    setPan({ x: 0, y: 0 });
  }, [resetKey]);

  const size = () => {
    const rect = stage.current?.getBoundingClientRect();
    return { width: rect?.width ?? 0, height: rect?.height ?? 0, left: rect?.left ?? 0 };
  };

  const dividerAt = (clientX: number) => {
    const { width, left } = size();
    return width > 0 ? clamp(((clientX - left) / width) * 100, 0, 100) : 50;
  };

  const applyZoom = useCallback((next: number) => {
    const z = clamp(next, MIN_ZOOM, MAX_ZOOM);
    setZoom(z);
    const rect = stage.current?.getBoundingClientRect();
    setPan((p) => (z === 1 ? { x: 0, y: 0 } : clampPan(p, rect?.width ?? 0, rect?.height ?? 0, z)));
  }, []);

  // A resized window narrows the pan range; keep the image inside it.
  useLayoutEffect(() => {
    const node = stage.current;
    if (!node || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const rect = node.getBoundingClientRect();
      setPan((p) => clampPan(p, rect.width, rect.height, zoom));
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [zoom]);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('[data-slot="compare-controls"]')) return;
    const onHandle = (event.target as Element).closest('[data-slot="compare-divider"]') !== null;
    if (hasResult && (onHandle || zoom === 1)) {
      drag.current = { mode: "divider" };
      if (!onHandle) setDivider(dividerAt(event.clientX));
      // preventDefault below also stops the browser's own focus change; the keys need the handle.
      handle.current?.focus({ preventScroll: true });
    } else if (zoom > 1) {
      drag.current = { mode: "pan", startX: event.clientX, startY: event.clientY, from: pan };
    } else {
      return;
    }
    setDragging(drag.current.mode);
    event.currentTarget.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current) return;
    if (current.mode === "divider") {
      setDivider(dividerAt(event.clientX));
      return;
    }
    const { width, height } = size();
    setPan(clampPan({ x: current.from.x + event.clientX - current.startX, y: current.from.y + event.clientY - current.startY }, width, height, zoom));
  };

  const endDrag = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    drag.current = null;
    setDragging(null);
    event.currentTarget.releasePointerCapture?.(event.pointerId);
  };

  const onDividerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = dividerAfterKey(divider, event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    setDivider(next);
  };

  const imageStyle = { transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` };
  const cursor = dragging === "pan" ? "grabbing" : zoom > 1 ? "grab" : hasResult ? "ew-resize" : "default";

  return (
    <div
      ref={stage}
      data-slot="compare-stage"
      data-zoom={zoom}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onDoubleClick={(event) => {
        if ((event.target as Element).closest('[data-slot="compare-controls"]')) return;
        setDivider(50);
        applyZoom(1);
      }}
      style={{ ...backdrop, cursor }}
      className="relative min-h-0 flex-1 touch-none overflow-hidden rounded-xl border border-border select-none"
    >
      <div className="absolute inset-0 p-5">
        <StageImage src={originalSrc} style={imageStyle} animate={dragging === null} slot="compare-original" />
      </div>
      {hasResult ? (
        <div className="absolute inset-0 p-5" style={{ ...backdrop, clipPath: `inset(0 0 0 ${divider}%)` }}>
          <StageImage src={resultSrc} style={imageStyle} animate={dragging === null} slot="compare-result" />
        </div>
      ) : null}
      {hasResult ? (
        <div className="pointer-events-none absolute inset-y-0 z-10 w-0" style={{ left: `${divider}%` }}>
          <div className="absolute inset-y-0 -left-px w-0.5 bg-white shadow-[0_0_0_1px_rgb(0_0_0/0.18)]" />
          <div
            ref={handle}
            role="slider"
            tabIndex={0}
            aria-label={texts.divider}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(divider)}
            aria-orientation="horizontal"
            data-slot="compare-divider"
            onKeyDown={onDividerKey}
            className="pointer-events-auto absolute top-1/2 -left-4 flex size-8 -translate-y-1/2 cursor-ew-resize items-center justify-center rounded-full border border-border bg-background text-muted-foreground shadow-md outline-none focus-visible:ring-2 focus-visible:ring-ring"
          >
            <ChevronsLeftRight className="size-3.5" aria-hidden="true" />
          </div>
        </div>
      ) : null}
      <Chip side="left">{originalLabel}</Chip>
      <Chip side="right">
        {resultBusy ? <LoaderCircle className="size-3 shrink-0 animate-spin motion-reduce:animate-none" aria-hidden="true" /> : null}
        {resultLabel}
      </Chip>
      {/* Over the checkerboard a muted grey on a see-through chip reads as grey on grey: the
          hint gets the chips' solid ground and the foreground colour. */}
      <p
        data-slot="compare-hint"
        className="pointer-events-none absolute bottom-3 left-3 z-20 rounded-md border border-border bg-background/90 px-2 py-0.5 text-[10.5px] text-foreground/80 shadow-sm backdrop-blur-sm"
      >
        {zoom > 1 ? texts.hintZoomed : texts.hint}
      </p>
      <div
        data-slot="compare-controls"
        className="absolute right-3 bottom-3 z-20 flex items-center gap-0.5 rounded-lg border border-border bg-background p-0.5 shadow-sm"
      >
        <Button variant="ghost" size="icon" className="size-7" aria-label={texts.zoomOut} disabled={zoom <= MIN_ZOOM} onClick={() => applyZoom(zoom - 1)}>
          <ZoomOut className="size-3.5" aria-hidden="true" />
        </Button>
        <Button variant="ghost" size="xs" className="min-w-12 font-mono tabular-nums" onClick={() => applyZoom(zoom === 1 ? 2 : 1)}>
          {zoom === 1 ? texts.fit : `${zoom}×`}
        </Button>
        <Button variant="ghost" size="icon" className="size-7" aria-label={texts.zoomIn} disabled={zoom >= MAX_ZOOM} onClick={() => applyZoom(zoom + 1)}>
          <ZoomIn className="size-3.5" aria-hidden="true" />
        </Button>
      </div>
    </div>
  );
}

export function ThumbnailStrip<T extends BatchListItem>({
  items,
  selectedId,
  onSelect,
  thumbnailOf,
  texts,
  defer,
  warningOf,
}: {
  items: readonly T[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  thumbnailOf: (item: T) => string;
  texts: { left: string; right: string };
  defer?: boolean;
  /** A finished item's warning: its mark says so and its tooltip gives the text. */
  warningOf?: (item: T) => string | null;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const scrollBy = (direction: -1 | 1) => {
    const node = scroller.current;
    if (node) node.scrollBy({ left: direction * node.clientWidth * 0.8, behavior: "smooth" });
  };

  useEffect(() => {
    if (!selectedId) return;
    const node = [...(scroller.current?.querySelectorAll<HTMLElement>("[data-item-id]") ?? [])].find((el) => el.dataset.itemId === selectedId);
    node?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [selectedId]);

  return (
    <div data-slot="thumbnail-strip" className="flex shrink-0 items-center gap-1">
      <Button variant="ghost" size="icon" className="size-7 shrink-0" aria-label={texts.left} onClick={() => scrollBy(-1)}>
        <ChevronLeft className="size-4" aria-hidden="true" />
      </Button>
      <div ref={scroller} className="flex min-w-0 flex-1 gap-1.5 overflow-x-auto px-0.5 py-1 [scrollbar-width:none]">
        {items.map((item) => {
          const selected = item.id === selectedId;
          const warning = warningOf?.(item) ?? null;
          return (
            <button
              key={item.id}
              type="button"
              data-item-id={item.id}
              aria-label={item.name}
              title={warning ? `${item.name} · ${warning}` : undefined}
              aria-pressed={selected}
              onClick={() => onSelect(item.id)}
              className={cn(
                "relative size-14 shrink-0 overflow-hidden rounded-md ring-1 ring-border transition-shadow",
                selected ? "ring-2 ring-foreground" : "opacity-80 hover:opacity-100",
              )}
            >
              <ThumbnailBackdrop className="size-full">
                <ThumbnailImage src={thumbnailOf(item)} defer={defer} className="size-full" />
              </ThumbnailBackdrop>
              <StatusMark status={item.status} warning={warning !== null} className="absolute right-0.5 bottom-0.5" />
            </button>
          );
        })}
      </div>
      <Button variant="ghost" size="icon" className="size-7 shrink-0" aria-label={texts.right} onClick={() => scrollBy(1)}>
        <ChevronRight className="size-4" aria-hidden="true" />
      </Button>
    </div>
  );
}
