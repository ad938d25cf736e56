// The live preview of a stitch: the canvas drawn at screen scale as the back end will render it
// (fit, crop, turn, mirror, rounded corners), with a hit area per slot (select, drag onto another
// to swap, wheel zoom) and, in ratio mode, the dividers to drag or double-click.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { cn } from "@/lib/cn";
import { containRect, coverCrop, dragDivider, evenWeights, turnedSize, type Divider, type Rect } from "./stitch-layout";
import type { ComputedLayout, StitchItem } from "./stitch-logic";

export interface StitchCanvasProps {
  items: readonly StitchItem[];
  layout: ComputedLayout;
  background: string;
  transparent: boolean;
  selectedIndex: number | null;
  disabled?: boolean;
  label: string;
  onSelect: (index: number | null) => void;
  onSwap: (from: number, to: number) => void;
  onWheelZoom: (index: number, direction: 1 | -1) => void;
  onWeights: (path: string, weights: number[]) => void;
}

/** Decoded pictures by address; a picture the web view cannot decode (HEIC, TIFF) stays absent. */
function usePictures(items: readonly StitchItem[]): Map<string, HTMLImageElement> {
  const [pictures, setPictures] = useState(() => new Map<string, HTMLImageElement>());
  const requested = useRef(new Set<string>());
  useEffect(() => {
    for (const item of items) {
      if (!item.src || requested.current.has(item.src)) continue;
      requested.current.add(item.src);
      const picture = new Image();
      picture.decoding = "async";
      picture.onload = () => setPictures((current) => new Map(current).set(item.src, picture));
      picture.src = item.src;
    }
  }, [items]);
  return pictures;
}

function roundedPath(context: CanvasRenderingContext2D, rect: Rect, radius: number) {
  const r = Math.max(0, Math.min(radius, rect.width / 2, rect.height / 2));
  context.beginPath();
  if (r > 0 && typeof context.roundRect === "function") context.roundRect(rect.x, rect.y, rect.width, rect.height, r);
  else context.rect(rect.x, rect.y, rect.width, rect.height);
}

function drawChecker(context: CanvasRenderingContext2D, width: number, height: number) {
  const cell = 8;
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, width, height);
  context.fillStyle = "#e5e5e5";
  for (let y = 0; y < height; y += cell)
    for (let x = (y / cell) % 2 === 0 ? 0 : cell; x < width; x += cell * 2) context.fillRect(x, y, cell, cell);
}

/** Draws `picture` turned and mirrored so that the turned image's `crop` lands on `target`. */
function drawFramed(context: CanvasRenderingContext2D, picture: HTMLImageElement, item: StitchItem, crop: Rect, target: Rect) {
  const turned = turnedSize({ width: picture.naturalWidth, height: picture.naturalHeight, rotate: item.rotate });
  context.translate(target.x, target.y);
  context.scale(target.width / crop.width, target.height / crop.height);
  context.translate(-crop.x, -crop.y);
  // Mirrors act on the turned image, the turn on the stored one.
  if (item.flipH) {
    context.translate(turned.width, 0);
    context.scale(-1, 1);
  }
  if (item.flipV) {
    context.translate(0, turned.height);
    context.scale(1, -1);
  }
  if (item.rotate === 90) {
    context.translate(turned.width, 0);
    context.rotate(Math.PI / 2);
  } else if (item.rotate === 180) {
    context.translate(turned.width, turned.height);
    context.rotate(Math.PI);
  } else if (item.rotate === 270) {
    context.translate(0, turned.height);
    context.rotate(-Math.PI / 2);
  }
  context.drawImage(picture, 0, 0);
}

export function StitchCanvas(props: StitchCanvasProps) {
  const { items, layout, background, transparent, selectedIndex, disabled, label, onSelect, onSwap, onWheelZoom, onWeights } = props;
  const frame = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [room, setRoom] = useState({ width: 0, height: 0 });
  const pictures = usePictures(items);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);

  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    const measure = () => setRoom({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const margin = 32;
  const scale =
    layout.width > 0 && layout.height > 0 && room.width > margin && room.height > margin
      ? Math.min((room.width - margin) / layout.width, (room.height - margin) / layout.height, 1)
      : 0;
  const shownW = Math.max(1, Math.round(layout.width * scale));
  const shownH = Math.max(1, Math.round(layout.height * scale));

  useEffect(() => {
    const element = canvas.current;
    if (!element || scale === 0) return;
    const ratio = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
    element.width = Math.round(shownW * ratio);
    element.height = Math.round(shownH * ratio);
    const context = element.getContext("2d");
    if (!context) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (transparent) drawChecker(context, shownW, shownH);
    else {
      context.fillStyle = background;
      context.fillRect(0, 0, shownW, shownH);
    }
    context.scale(scale, scale);
    context.imageSmoothingQuality = "high";
    for (const slot of layout.slots) {
      const item = items[slot.index];
      if (!item) continue;
      const picture = pictures.get(item.src);
      const turned = turnedSize(picture ? { width: picture.naturalWidth, height: picture.naturalHeight, rotate: item.rotate } : item);
      let target: Rect = { x: slot.x, y: slot.y, width: slot.width, height: slot.height };
      let crop: Rect = { x: 0, y: 0, width: turned.width, height: turned.height };
      if (slot.fit === "contain") {
        const inner = containRect(turned.width, turned.height, slot.width, slot.height);
        target = { x: slot.x + inner.x, y: slot.y + inner.y, width: inner.width, height: inner.height };
      } else {
        crop = coverCrop(turned.width, turned.height, slot.width, slot.height, item.panX, item.panY, item.zoom);
      }
      context.save();
      roundedPath(context, target, slot.radius);
      context.clip();
      if (picture && turned.width > 0 && turned.height > 0) drawFramed(context, picture, item, crop, target);
      else {
        context.fillStyle = "rgba(120,120,120,0.35)";
        context.fillRect(target.x, target.y, target.width, target.height);
      }
      context.restore();
    }
  }, [items, layout, background, transparent, pictures, scale, shownW, shownH]);

  // ---- dividers ----
  const dividerDrag = useRef<{ divider: Divider; start: number; weights: number[] } | null>(null);
  const startDivider = (event: ReactPointerEvent<HTMLDivElement>, divider: Divider) => {
    if (disabled) return;
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    dividerDrag.current = { divider, start: divider.dir === "row" ? event.clientX : event.clientY, weights: divider.weights };
  };
  const moveDivider = (event: ReactPointerEvent<HTMLDivElement>) => {
    const drag = dividerDrag.current;
    if (!drag || scale === 0) return;
    const moved = ((drag.divider.dir === "row" ? event.clientX : event.clientY) - drag.start) / scale;
    onWeights(drag.divider.path, dragDivider(drag.weights, drag.divider.after, moved / drag.divider.span));
  };
  const endDivider = () => {
    dividerDrag.current = null;
  };

  // ---- slots: select, drag onto another to swap ----
  const slotAt = (clientX: number, clientY: number): number | null => {
    const element = canvas.current;
    if (!element || scale === 0) return null;
    const box = element.getBoundingClientRect();
    const x = (clientX - box.left) / scale;
    const y = (clientY - box.top) / scale;
    for (let k = layout.slots.length - 1; k >= 0; k -= 1) {
      const slot = layout.slots[k]!;
      if (x >= slot.x && x < slot.x + slot.width && y >= slot.y && y < slot.y + slot.height) return slot.index;
    }
    return null;
  };

  return (
    <div ref={frame} data-slot="stitch-stage" className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden" onPointerDown={() => onSelect(null)}>
      <div
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 opacity-50 [background-image:radial-gradient(var(--border)_1px,transparent_1px)] [background-size:18px_18px]"
      />
      {scale > 0 ? (
        <div className="relative shadow-[0_1px_2px_rgb(0_0_0/0.06),0_16px_40px_-16px_rgb(0_0_0/0.25)]" style={{ width: shownW, height: shownH }}>
          <canvas ref={canvas} role="img" aria-label={label} data-canvas-size={`${layout.width}x${layout.height}`} style={{ width: shownW, height: shownH, display: "block" }} />
          {layout.slots.map((slot) => (
            <button
              key={`slot-${slot.index}`}
              type="button"
              data-slot="stitch-slot"
              data-index={slot.index}
              aria-label={items[slot.index]?.name ?? ""}
              aria-pressed={selectedIndex === slot.index}
              disabled={disabled}
              className={cn(
                "absolute cursor-pointer touch-none outline-none",
                selectedIndex === slot.index ? "ring-2 ring-primary ring-offset-0" : "hover:ring-1 hover:ring-primary/50",
                dragOver === slot.index && dragFrom !== slot.index && "ring-2 ring-warning",
              )}
              style={{ left: slot.x * scale, top: slot.y * scale, width: slot.width * scale, height: slot.height * scale, borderRadius: slot.radius * scale }}
              onPointerDown={(event) => {
                event.stopPropagation();
                if (disabled) return;
                onSelect(slot.index);
                event.currentTarget.setPointerCapture?.(event.pointerId);
                setDragFrom(slot.index);
              }}
              onPointerMove={(event) => {
                if (dragFrom === null) return;
                setDragOver(slotAt(event.clientX, event.clientY));
              }}
              onPointerUp={(event) => {
                const target = dragFrom !== null ? slotAt(event.clientX, event.clientY) : null;
                if (dragFrom !== null && target !== null && target !== dragFrom) onSwap(dragFrom, target);
                setDragFrom(null);
                setDragOver(null);
              }}
              onWheel={(event) => {
                if (disabled || slot.fit !== "cover") return;
                if (selectedIndex !== slot.index && !event.ctrlKey) return;
                onWheelZoom(slot.index, event.deltaY < 0 ? 1 : -1);
              }}
            />
          ))}
          {layout.dividers.map((divider) => {
            const horizontal = divider.dir === "row";
            const grip = 10;
            const rect = divider.rect;
            const left = horizontal ? (rect.x + rect.width / 2) * scale - grip / 2 : rect.x * scale;
            const top = horizontal ? rect.y * scale : (rect.y + rect.height / 2) * scale - grip / 2;
            return (
              <div
                key={`${divider.path}-${divider.after}`}
                role="separator"
                aria-orientation={horizontal ? "vertical" : "horizontal"}
                data-slot="stitch-divider"
                className={cn("group absolute z-10 flex items-center justify-center touch-none", horizontal ? "cursor-col-resize" : "cursor-row-resize")}
                style={{ left, top, width: horizontal ? grip : rect.width * scale, height: horizontal ? rect.height * scale : grip }}
                onPointerDown={(event) => startDivider(event, divider)}
                onPointerMove={moveDivider}
                onPointerUp={endDivider}
                onPointerCancel={endDivider}
                onDoubleClick={() => !disabled && onWeights(divider.path, evenWeights(divider.weights.length))}
              >
                <span className={cn("rounded-full bg-white/80 shadow ring-1 ring-black/10 transition-opacity group-hover:opacity-100 opacity-0", horizontal ? "h-8 w-1" : "h-1 w-8")} />
              </div>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
