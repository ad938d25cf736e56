// The face-mosaic canvas: the current image fitted to the stage with the approximate cover drawn
// over it, the region boxes with their handles, and the pointer work of the select and box tools
// (toggle, move, resize, draw), Ctrl+wheel zoom and Space+drag panning.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { toAssetUrl } from "@/ipc/asset-url";
import { cn } from "@/lib/cn";
import { CHECKERBOARD } from "../batch/display";
import {
  HANDLES, MIN_NEW_BOX_SIDE, clampBox, resizeBox,
  type Box, type Handle, type MosaicGlobalStyle, type VisibleRegion,
} from "./face-mosaic-logic";
import { drawCovers } from "./mosaic-preview";
import { stickerUrl } from "./stickers";

export type CanvasTool = "select" | "box";

export const ZOOM = { min: 0.25, max: 5 } as const;
export const clampZoom = (zoom: number) => Math.min(ZOOM.max, Math.max(ZOOM.min, zoom));

const STAGE_MARGIN = 56;
const MIN_FIT = 80;
const MAX_FIT_SCALE = 1.5;
const MAX_PREVIEW_EDGE = 1800;
const DRAG_START_PX = 3;
const MIN_SHOWN_BOX = 4;

/** How large the image is drawn: fitted to the stage less its margin, at most 1.5 times its size. */
export function fitScale(stage: { width: number; height: number }, image: { width: number; height: number }): number {
  if (!(image.width > 0 && image.height > 0)) return 1;
  const width = Math.max(stage.width - STAGE_MARGIN, MIN_FIT);
  const height = Math.max(stage.height - STAGE_MARGIN, MIN_FIT);
  return Math.min(width / image.width, height / image.height, MAX_FIT_SCALE);
}

type Drag =
  | { kind: "press"; region: VisibleRegion | null; startX: number; startY: number; moved: boolean }
  | { kind: "move"; region: VisibleRegion; startX: number; startY: number; origin: Box; box: Box }
  | { kind: "resize"; region: VisibleRegion; handle: Handle; startX: number; startY: number; origin: Box; box: Box }
  | { kind: "draw"; startX: number; startY: number; box: Box }
  | { kind: "pan"; startX: number; startY: number; origin: { x: number; y: number } };

/** Loads pictures once and redraws when one arrives. */
function usePictures(): (url: string | undefined) => HTMLImageElement | null {
  const cache = useRef(new Map<string, HTMLImageElement>());
  const [, setLoaded] = useState(0);
  return (url) => {
    if (!url) return null;
    let image = cache.current.get(url);
    if (!image) {
      image = new Image();
      image.onload = () => setLoaded((n) => n + 1);
      image.src = url;
      cache.current.set(url, image);
    }
    return image.complete && image.naturalWidth > 0 ? image : null;
  };
}

export interface FaceCanvasProps {
  src: string;
  name: string;
  imageWidth: number;
  imageHeight: number;
  style: MosaicGlobalStyle;
  regions: readonly VisibleRegion[];
  tool: CanvasTool;
  selectedId: string | null;
  showOriginal: boolean;
  zoom: number;
  disabled: boolean;
  label: string;
  onZoom: (zoom: number) => void;
  onSelect: (id: string | null) => void;
  onToggle: (region: VisibleRegion) => void;
  onChangeBox: (region: VisibleRegion, box: Box) => void;
  onDraw: (box: Box) => void;
}

export function FaceCanvas(props: FaceCanvasProps) {
  const { src, imageWidth, imageHeight, style, regions, tool, selectedId, showOriginal, zoom } = props;
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [stageSize, setStageSize] = useState({ width: 800, height: 600 });
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [spaceHeld, setSpaceHeld] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const picture = usePictures();
  const image = picture(src);
  const width = image?.naturalWidth || imageWidth;
  const height = image?.naturalHeight || imageHeight;
  const scale = fitScale(stageSize, { width, height }) * zoom;
  const shownWidth = width * scale;
  const shownHeight = height * scale;

  useEffect(() => setPan({ x: 0, y: 0 }), [src]);

  useLayoutEffect(() => {
    const node = stage.current;
    if (!node || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (node.clientWidth > 0) setStageSize({ width: node.clientWidth, height: node.clientHeight });
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      if (event.code === "Space" && !(event.target instanceof HTMLInputElement)) setSpaceHeld(true);
    };
    const up = (event: KeyboardEvent) => {
      if (event.code === "Space") setSpaceHeld(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, []);

  // The regions as they look during a drag.
  const shown = regions.map((region) =>
    drag && (drag.kind === "move" || drag.kind === "resize") && drag.region.id === region.id ? { ...region, ...drag.box } : region,
  );

  useEffect(() => {
    const node = canvas.current;
    if (!node || !image || !(width > 0 && height > 0)) return;
    // At the screen's pixel ratio (at most 2) and at most 1800 px on the long side.
    const ratio = Math.min(Math.min(window.devicePixelRatio || 1, 2), MAX_PREVIEW_EDGE / Math.max(shownWidth, shownHeight, 1));
    node.width = Math.max(1, Math.round(shownWidth * ratio));
    node.height = Math.max(1, Math.round(shownHeight * ratio));
    const ctx = node.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, node.width, node.height);
    ctx.drawImage(image, 0, 0, node.width, node.height);
    if (showOriginal) return;
    const custom = style.customStickerPath ? picture(toAssetUrl(style.customStickerPath)) : null;
    drawCovers(
      ctx,
      { image, imageWidth: width, imageHeight: height, stickers: (id) => custom ?? picture(stickerUrl(id)) },
      style,
      shown.filter((region) => region.enabled),
      node.width / width,
    );
  });

  const toImage = (event: { clientX: number; clientY: number }) => {
    const rect = canvas.current?.getBoundingClientRect();
    if (!rect) return { x: 0, y: 0 };
    return { x: (event.clientX - rect.left) / scale, y: (event.clientY - rect.top) / scale };
  };

  const hit = (point: { x: number; y: number }): VisibleRegion | null => {
    for (let i = regions.length - 1; i >= 0; i -= 1) {
      const r = regions[i]!;
      if (point.x >= r.x && point.x <= r.x + r.width && point.y >= r.y && point.y <= r.y + r.height) return r;
    }
    return null;
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !image) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    if (spaceHeld) {
      setDrag({ kind: "pan", startX: event.clientX, startY: event.clientY, origin: pan });
      return;
    }
    if (props.disabled) return;
    const point = toImage(event);
    if (tool === "box") {
      setDrag({ kind: "draw", startX: event.clientX, startY: event.clientY, box: { x: point.x, y: point.y, width: 0, height: 0 } });
      return;
    }
    const handle = (event.target as HTMLElement).dataset?.handle as Handle | undefined;
    const selected = regions.find((r) => r.id === selectedId);
    if (handle && selected) {
      setDrag({ kind: "resize", region: selected, handle, startX: event.clientX, startY: event.clientY, origin: selected, box: selected });
      return;
    }
    const region = hit(point);
    setDrag({ kind: "press", region, startX: event.clientX, startY: event.clientY, moved: false });
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag) return;
    const dx = event.clientX - drag.startX;
    const dy = event.clientY - drag.startY;
    if (drag.kind === "pan") {
      setPan({ x: drag.origin.x + dx, y: drag.origin.y + dy });
    } else if (drag.kind === "press") {
      if (Math.hypot(dx, dy) < DRAG_START_PX || !drag.region) return;
      const box = clampBox({ ...drag.region, x: drag.region.x + dx / scale, y: drag.region.y + dy / scale }, width, height);
      setDrag({ kind: "move", region: drag.region, startX: drag.startX, startY: drag.startY, origin: drag.region, box });
    } else if (drag.kind === "move") {
      setDrag({ ...drag, box: clampBox({ ...drag.origin, x: drag.origin.x + dx / scale, y: drag.origin.y + dy / scale }, width, height) });
    } else if (drag.kind === "resize") {
      setDrag({ ...drag, box: resizeBox(drag.origin, drag.handle, dx / scale, dy / scale, width, height) });
    } else {
      const start = toImage({ clientX: drag.startX, clientY: drag.startY });
      const end = toImage(event);
      const x = Math.max(0, Math.min(start.x, end.x));
      const y = Math.max(0, Math.min(start.y, end.y));
      setDrag({ ...drag, box: { x, y, width: Math.min(width, Math.max(start.x, end.x)) - x, height: Math.min(height, Math.max(start.y, end.y)) - y } });
    }
  };

  const onPointerUp = () => {
    const ended = drag;
    setDrag(null);
    if (!ended) return;
    if (ended.kind === "press") {
      props.onSelect(ended.region?.id ?? null);
      // A click without movement on a detected face turns it on or off.
      if (ended.region?.source === "auto") props.onToggle(ended.region);
    } else if (ended.kind === "move" || ended.kind === "resize") {
      props.onSelect(ended.region.id);
      props.onChangeBox(ended.region, ended.box);
    } else if (ended.kind === "draw") {
      if (ended.box.width >= MIN_NEW_BOX_SIDE && ended.box.height >= MIN_NEW_BOX_SIDE) props.onDraw(ended.box);
    }
  };

  // Ctrl+wheel zooms; the listener is not passive so the web view's own page zoom stays out.
  const wheel = useRef({ zoom, onZoom: props.onZoom });
  wheel.current = { zoom, onZoom: props.onZoom };
  useEffect(() => {
    const node = stage.current;
    if (!node) return;
    const onWheel = (event: globalThis.WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      wheel.current.onZoom(clampZoom(wheel.current.zoom * (event.deltaY < 0 ? 1.12 : 0.89)));
    };
    node.addEventListener("wheel", onWheel, { passive: false });
    return () => node.removeEventListener("wheel", onWheel);
  }, []);

  const drawing = drag?.kind === "draw" ? drag.box : null;
  const cursor = spaceHeld ? (drag?.kind === "pan" ? "cursor-grabbing" : "cursor-grab") : tool === "box" ? "cursor-crosshair" : "cursor-default";

  return (
    <div
      ref={stage}
      data-slot="face-stage"
      className={cn("relative min-h-0 flex-1 touch-none overflow-hidden select-none", cursor)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setDrag(null)}
    >
      <div
        className="absolute top-1/2 left-1/2 shadow-[0_1px_2px_rgb(0_0_0/0.06),0_12px_32px_-12px_rgb(0_0_0/0.25)]"
        style={{
          width: shownWidth,
          height: shownHeight,
          transform: `translate(calc(-50% + ${pan.x}px), calc(-50% + ${pan.y}px))`,
          ...CHECKERBOARD,
        }}
      >
        <canvas ref={canvas} role="img" aria-label={props.label} className="block size-full" />
        <div className="absolute inset-0">
          {showOriginal
            ? null
            : shown.map((region) => (
                <RegionBox key={region.id} region={region} scale={scale} selected={region.id === selectedId} tool={tool} />
              ))}
          {drawing ? (
            <div
              data-slot="drawing-box"
              className="absolute rounded-[2px] border-2 border-dashed border-primary bg-primary/10"
              style={{
                left: drawing.x * scale,
                top: drawing.y * scale,
                width: Math.max(drawing.width * scale, MIN_SHOWN_BOX),
                height: Math.max(drawing.height * scale, MIN_SHOWN_BOX),
              }}
            />
          ) : null}
        </div>
      </div>
    </div>
  );
}

function RegionBox({ region, scale, selected, tool }: { region: VisibleRegion; scale: number; selected: boolean; tool: CanvasTool }) {
  return (
    <div
      data-slot="face-region"
      data-region-id={region.id}
      data-source={region.source}
      data-enabled={region.enabled}
      aria-label={`${region.source === "auto" ? `${Math.round(region.confidence * 100)}%` : "manual"} ${region.enabled ? "on" : "off"}`}
      className={cn(
        "absolute rounded-[3px] border-[1.5px] transition-colors",
        region.enabled ? "border-primary" : "border-dashed border-white/80 bg-black/15 mix-blend-normal",
        selected && "ring-2 ring-primary/40",
        tool === "box" && "pointer-events-none",
      )}
      style={{ left: region.x * scale, top: region.y * scale, width: region.width * scale, height: region.height * scale }}
    >
      {region.source === "auto" ? (
        <span
          className={cn(
            "absolute -top-[18px] left-[-1.5px] rounded-[3px] px-1 font-mono text-[9.5px] leading-4 font-medium tabular-nums",
            region.enabled ? "bg-primary text-primary-foreground" : "bg-zinc-800/80 text-white",
          )}
        >
          {Math.round(region.confidence * 100)}
        </span>
      ) : null}
      {selected && tool === "select"
        ? HANDLES.map((handle) => (
            <span
              key={handle}
              data-handle={handle}
              className="absolute size-2 rounded-[2px] border border-primary bg-background"
              style={handlePosition(handle)}
            />
          ))
        : null}
    </div>
  );
}

function handlePosition(handle: Handle): CSSProperties {
  const x = handle.includes("w") ? "0%" : handle.includes("e") ? "100%" : "50%";
  const y = handle.includes("n") ? "0%" : handle.includes("s") ? "100%" : "50%";
  const cursor = `${handle}-resize`;
  return { left: x, top: y, transform: "translate(-50%, -50%)", cursor };
}
