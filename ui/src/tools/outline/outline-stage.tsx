// The stage of the outline screen: the live sticker of the active image at its output rectangle,
// zoom (fit, 1×, 2×, steps of 1.25, Ctrl+wheel, Ctrl with =, − and 0) and pan (wheel or drag when
// zoomed, Space held at fit), the original shown while "\" or the Original button is held, the
// output chip, the backdrop behind a transparent sticker, the overlays while preparing, while the
// model is missing and after a failure, and the rail of images under it.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type WheelEvent as ReactWheelEvent } from "react";
import { Download, Eye, LoaderCircle, Minus, Plus, RotateCcw } from "lucide-react";
import { Button } from "@/components/button";
import { useI18n } from "@/i18n/i18n-provider";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { cn } from "@/lib/cn";
import { useLiveValue, type LiveValue } from "@/lib/live-value";
import { useElementSize } from "@/lib/use-element-size";
import { ThumbnailStrip } from "../batch/compare-view";
import { CHECKERBOARD } from "../batch/display";
import { isTextField } from "../batch/use-workspace-keys";
import { BACKDROPS, type Backdrop, type OutlineConfig, type OutlineItem, type OutlineLoop } from "./outline-logic";
import { outlineCanvasRect } from "./render/geometry";
import { OutlineStageCanvas } from "./render/stage-canvas";

// Room around the fitted sticker: the chip and zoom bar above it, the backdrop swatches below.
const STAGE_MARGIN_X = 48;
const STAGE_MARGIN_Y = 104;
export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 1.25;
export const WHEEL_ZOOM_STEP = 1.12;

export type Zoom = "fit" | number;

/** The zoom after a step in or out from the current scale, within 0.25..4. */
export function steppedZoom(current: number, factor: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, current * factor));
}

export interface OutlineStageProps {
  active: boolean;
  item: OutlineItem;
  items: readonly OutlineItem[];
  onSelect: (id: string) => void;
  /** The settings drawn: followed as they change, ahead of the screen around the stage. */
  config: LiveValue<OutlineConfig>;
  loops: readonly OutlineLoop[] | null;
  backdrop: Backdrop;
  onBackdrop: (backdrop: Backdrop) => void;
  modelMissing: boolean;
  onDownload: () => void;
  onRetry: () => void;
}

export function OutlineStage({ active, item, items, onSelect, config: liveConfig, loops, backdrop, onBackdrop, modelMissing, onDownload, onRetry }: OutlineStageProps) {
  const { t } = useI18n();
  const config = useLiveValue(liveConfig);
  const [areaRef, area] = useElementSize<HTMLDivElement>();
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [original, setOriginal] = useState(false);
  const [spaceHeld, setSpaceHeld] = useState(false);
  const drag = useRef<{ x: number; y: number; panX: number; panY: number } | null>(null);

  const prepared = item.prepareStatus === "ready" || item.prepared ? (item.prepared ?? null) : null;
  const rect = prepared ? outlineCanvasRect(prepared, config) : { x0: 0, y0: 0, width: Math.max(item.width, 1), height: Math.max(item.height, 1) };
  const fit = Math.max(0.01, Math.min((area.width - STAGE_MARGIN_X) / rect.width, (area.height - STAGE_MARGIN_Y) / rect.height));
  const scale = zoom === "fit" ? fit : zoom;
  const shownW = Math.max(1, Math.round(rect.width * scale));
  const shownH = Math.max(1, Math.round(rect.height * scale));
  // Zoomed, the sticker pans as far as it overflows; at fit (Space held) it may move half the stage.
  const slack = zoom === "fit" ? { x: area.width / 2, y: area.height / 2 } : { x: 0, y: 0 };
  const limit = {
    x: Math.max(slack.x, (shownW - (area.width - STAGE_MARGIN_X)) / 2),
    y: Math.max(slack.y, (shownH - (area.height - STAGE_MARGIN_Y)) / 2),
  };
  const clampPan = (p: { x: number; y: number }) => ({ x: Math.min(Math.max(p.x, -limit.x), limit.x), y: Math.min(Math.max(p.y, -limit.y), limit.y) });
  const shownPan = clampPan(pan);
  const pannable = zoom !== "fit" || spaceHeld;

  // A new image starts at fit.
  useEffect(() => {
    setZoom("fit");
    setPan({ x: 0, y: 0 });
  }, [item.id]);

  const zoomTo = (next: Zoom) => {
    setZoom(next);
    if (next === "fit") setPan({ x: 0, y: 0 });
  };
  const zoomBy = (factor: number) => zoomTo(steppedZoom(scale, factor));

  // Keys while the screen is shown: Ctrl/Cmd with "=", "-" and "0"; "\" held shows the original;
  // Space held lets a drag pan at fit.
  const latest = useRef({ scale });
  latest.current = { scale };
  useEffect(() => {
    if (!active) return;
    const onDown = (event: KeyboardEvent) => {
      if (isTextField(event.target)) return;
      if ((event.ctrlKey || event.metaKey) && !event.altKey) {
        if (event.key === "=" || event.key === "+") {
          event.preventDefault();
          setZoom(steppedZoom(latest.current.scale, ZOOM_STEP));
        } else if (event.key === "-" || event.key === "−") {
          event.preventDefault();
          setZoom(steppedZoom(latest.current.scale, 1 / ZOOM_STEP));
        } else if (event.key === "0") {
          event.preventDefault();
          setZoom("fit");
          setPan({ x: 0, y: 0 });
        }
        return;
      }
      if (event.key === "\\") {
        event.preventDefault();
        setOriginal(true);
      } else if (event.key === " " && !(event.target instanceof HTMLButtonElement)) {
        event.preventDefault();
        setSpaceHeld(true);
      }
    };
    const onUp = (event: KeyboardEvent) => {
      if (event.key === "\\") setOriginal(false);
      else if (event.key === " ") setSpaceHeld(false);
    };
    const onBlur = () => {
      setOriginal(false);
      setSpaceHeld(false);
    };
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      window.removeEventListener("blur", onBlur);
    };
  }, [active]);

  const onWheel = (event: ReactWheelEvent) => {
    if (event.ctrlKey || event.metaKey) {
      zoomTo(steppedZoom(scale, event.deltaY < 0 ? WHEEL_ZOOM_STEP : 1 / WHEEL_ZOOM_STEP));
      return;
    }
    if (zoom !== "fit") setPan(clampPan({ x: shownPan.x - event.deltaX, y: shownPan.y - event.deltaY }));
  };
  const onPointerDown = (event: ReactPointerEvent) => {
    if (!pannable) return;
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, panX: shownPan.x, panY: shownPan.y };
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const current = drag.current;
    if (current) setPan(clampPan({ x: current.panX + event.clientX - current.x, y: current.panY + event.clientY - current.y }));
  };

  const transparent = config.backgroundMode === "transparent";
  const backdropColor = BACKDROPS.find((choice) => choice.id === backdrop)?.color ?? null;
  // Where the source sits in the output rectangle (the work canvas pads it by padPx on each side).
  const originalBox = prepared
    ? {
        left: ((prepared.padPx - rect.x0) / rect.width) * 100,
        top: ((prepared.padPx - rect.y0) / rect.height) * 100,
        width: (prepared.sourceWidth / rect.width) * 100,
        height: (prepared.sourceHeight / rect.height) * 100,
      }
    : { left: 0, top: 0, width: 100, height: 100 };
  const showOriginal = original || !prepared;
  const chipSize = item.status === "done" && item.outputWidth && item.outputHeight ? `${item.outputWidth} × ${item.outputHeight}` : `${rect.width} × ${rect.height}`;
  const zoomLabel = `${Math.round(scale * 100)}%`;

  let overlay = null;
  if (config.autoCutout && modelMissing) {
    overlay = (
      <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-background/75 p-4 text-center text-[12px]">
        <span className="text-muted-foreground">{t("outline.overlay.model")}</span>
        <Button size="sm" onClick={onDownload}>
          <Download className="size-3.5" aria-hidden="true" />
          {t("outline.download")}
        </Button>
      </div>
    );
  } else if (item.prepareStatus === "error") {
    overlay = (
      <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-background/75 p-4 text-center text-[12px]">
        <span className="max-w-[420px] text-destructive">{item.prepareError}</span>
        <Button size="sm" variant="outline" onClick={onRetry}>
          <RotateCcw className="size-3.5" aria-hidden="true" />
          {t("outline.retry")}
        </Button>
      </div>
    );
  } else if (item.prepareStatus === "preparing") {
    overlay = (
      <div className="pointer-events-none absolute inset-x-0 bottom-3 flex justify-center">
        <span className="flex items-center gap-1.5 rounded-full bg-background/90 px-3 py-1 text-[11.5px] text-muted-foreground shadow-sm" role="status">
          <LoaderCircle className="size-3.5 animate-spin motion-reduce:animate-none" aria-hidden="true" />
          {t("outline.overlay.preparing")}
        </span>
      </div>
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pb-2" data-testid="outline-stage-area">
      <div
        ref={areaRef}
        className={cn("relative flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-lg border border-border bg-muted/40", pannable && "cursor-grab")}
        onWheel={onWheel}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => (drag.current = null)}
        onDoubleClick={() => zoomTo("fit")}
      >
        <div
          className="relative shrink-0 shadow-sm"
          style={{
            width: shownW,
            height: shownH,
            transform: `translate(${shownPan.x}px, ${shownPan.y}px)`,
            ...(transparent ? (backdropColor ? { background: backdropColor } : CHECKERBOARD) : { background: config.backgroundColor }),
          }}
        >
          {prepared ? (
            <OutlineStageCanvas
              fgUrl={prepared.fgUrl}
              sdfUrl={prepared.sdfUrl}
              geometry={prepared}
              config={config}
              holdFrame={liveConfig.hold}
              loops={config.style === "dashed" ? loops : null}
              displayWidth={shownW}
              displayHeight={shownH}
              backdrop={transparent ? (backdropColor ?? "checker") : config.backgroundColor}
              className={showOriginal ? "invisible" : undefined}
            />
          ) : null}
          {showOriginal ? (
            <img
              src={item.src}
              alt={item.name}
              draggable={false}
              data-testid="outline-original"
              className="pointer-events-none absolute max-w-none select-none"
              style={{ left: `${originalBox.left}%`, top: `${originalBox.top}%`, width: `${originalBox.width}%`, height: `${originalBox.height}%` }}
            />
          ) : null}
          {overlay}
        </div>
        <div className="absolute left-3 top-3 flex items-center gap-1.5 rounded-md bg-background/85 px-2 py-0.5 text-[11px] text-muted-foreground tabular-nums shadow-xs" data-testid="outline-chip">
          <span>{chipSize}</span>
          <span aria-hidden="true">·</span>
          <span>{t(config.autoCutout ? "outline.chip.ai" : "outline.chip.alpha")}</span>
        </div>
        <div className="absolute right-3 top-3 flex items-center gap-0.5 rounded-md bg-background/85 p-0.5 shadow-xs">
          <Button size="icon" variant="ghost" className="size-7" aria-label={t("outline.zoom.out")} disabled={scale <= ZOOM_MIN} onClick={() => zoomBy(1 / ZOOM_STEP)}>
            <Minus className="size-3.5" aria-hidden="true" />
          </Button>
          <span className="min-w-10 text-center text-[11px] tabular-nums text-muted-foreground" aria-live="polite">
            {zoomLabel}
          </span>
          <Button size="icon" variant="ghost" className="size-7" aria-label={t("outline.zoom.in")} disabled={scale >= ZOOM_MAX} onClick={() => zoomBy(ZOOM_STEP)}>
            <Plus className="size-3.5" aria-hidden="true" />
          </Button>
          {(["fit", 1, 2] as const).map((value) => (
            <Button
              key={value}
              size="xs"
              variant={zoom === value ? "secondary" : "ghost"}
              aria-pressed={zoom === value}
              onClick={() => zoomTo(value)}
            >
              {t(value === "fit" ? "outline.zoom.fit" : value === 1 ? "outline.zoom.one" : "outline.zoom.two")}
            </Button>
          ))}
          <Button
            size="xs"
            variant={original ? "secondary" : "ghost"}
            aria-pressed={original}
            title={t("outline.compareHint")}
            onPointerDown={(event) => {
              event.stopPropagation();
              setOriginal(true);
            }}
            onPointerUp={() => setOriginal(false)}
            onPointerLeave={() => setOriginal(false)}
          >
            <Eye className="size-3.5" aria-hidden="true" />
            {t("outline.original")}
          </Button>
        </div>
        {transparent ? (
          <div className="absolute bottom-3 right-3 flex items-center gap-1 rounded-md bg-background/85 p-1 shadow-xs" role="group" aria-label={t("outline.backdrop")}>
            {BACKDROPS.map((choice) => (
              <button
                key={choice.id}
                type="button"
                aria-label={t(`outline.backdrop.${choice.id}` as MessageKey)}
                title={t(`outline.backdrop.${choice.id}` as MessageKey)}
                aria-pressed={backdrop === choice.id}
                onClick={() => onBackdrop(choice.id)}
                className={cn("size-5 rounded-sm border border-border", backdrop === choice.id && "ring-2 ring-ring ring-offset-1 ring-offset-background")}
                style={choice.color ? { background: choice.color } : { ...CHECKERBOARD, backgroundSize: "6px 6px" }}
              />
            ))}
          </div>
        ) : null}
      </div>
      <p className="h-4 text-center text-[11px] text-muted-foreground">{prepared ? t("outline.compareHint") : ""}</p>
      {items.length > 1 ? (
        <ThumbnailStrip
          items={items.map((entry) => (entry.prepareStatus === "preparing" && entry.status === "pending" ? { ...entry, status: "running" as const } : entry))}
          selectedId={item.id}
          onSelect={onSelect}
          thumbnailOf={(entry) => (entry.status === "done" && entry.outputSrc ? entry.outputSrc : entry.src)}
          texts={{ left: t("outline.strip.left"), right: t("outline.strip.right") }}
        />
      ) : null}
    </div>
  );
}
