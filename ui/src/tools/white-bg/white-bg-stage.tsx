// The studio canvas of the selected photo: the background with the flat-lay shadow computed as the
// export computes it, the product drawn over it at its placed rectangle, and the framing controls
// (drag to move with snapping to the centre lines, corner handles to resize, double-click to reset),
// zoom and pan. The picture is drawn on the GPU (white-bg-gl) when WebGL2 works, else on a 2D
// canvas with the shadow rendered over typed arrays (white-bg-composition); both compute the
// export's shadow, so what the stage shows is what the export writes.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Minus, Plus, RotateCcw, Scan } from "lucide-react";
import { Button } from "@/components/button";
import { useI18n } from "@/i18n/i18n-provider";
import { openWebGl2, usePreviewRenderer } from "@/lib/preview-renderer";
import { useElementSize } from "@/lib/use-element-size";
import {
  coverageGrid, paintBackground, parseHexColor, renderFlatLayShadow, shadowGridSize, shadowLayers, type AlphaPlane, type ShadowGrid,
} from "./white-bg-composition";
import { WhiteBgGlRenderer, type GlShadow } from "./white-bg-gl";
import {
  ZOOM_STEPS, dragOffset, framingChanged, resizedRatio, stageRect, type WhiteBgItem, type WhiteBgSettings,
} from "./white-bg-logic";

const STAGE_MARGIN = 40;

export interface StageProps {
  item: WhiteBgItem;
  settings: WhiteBgSettings;
  locked: boolean;
  modelMissing: boolean;
  many: boolean;
  onFraming: (framing: { contentRatio?: number | null; offsetX?: number; offsetY?: number }) => void;
  onCenter: () => void;
  onApplyAll: () => void;
  onRetry: () => void;
}

/** The preview's alpha, read once per address (the preview files are served for reading). */
function usePreviewImage(src: string | null | undefined) {
  const [loaded, setLoaded] = useState<{ src: string; image: HTMLImageElement; alpha: AlphaPlane } | null>(null);
  useEffect(() => {
    if (!src) return;
    let alive = true;
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.onload = () => {
      if (!alive) return;
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const ctx = canvas.getContext("2d", { willReadFrequently: true });
      if (!ctx || canvas.width === 0) return;
      ctx.drawImage(image, 0, 0);
      const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const alpha = new Uint8Array(canvas.width * canvas.height);
      for (let i = 0; i < alpha.length; i++) alpha[i] = pixels[i * 4 + 3]!;
      setLoaded({ src, image, alpha: { width: canvas.width, height: canvas.height, data: alpha } });
    };
    image.src = src;
    return () => {
      alive = false;
    };
  }, [src]);
  return loaded && loaded.src === src ? loaded : null;
}

type Drag =
  | { kind: "move"; x: number; y: number; offsetX: number; offsetY: number }
  | { kind: "resize"; centreX: number; centreY: number; startDistance: number; ratio: number }
  | { kind: "pan"; x: number; y: number; panX: number; panY: number };

export function WhiteBgStage({ item, settings, locked, modelMissing, many, onFraming, onCenter, onApplyAll, onRetry }: StageProps) {
  const { t } = useI18n();
  const [areaRef, area] = useElementSize<HTMLDivElement>();
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [zoomIndex, setZoomIndex] = useState(0);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [guides, setGuides] = useState({ x: false, y: false });
  const drag = useRef<Drag | null>(null);
  const preview = usePreviewImage(item.prepareStatus === "ready" ? item.previewSrc : null);
  const ready = item.prepareStatus === "ready" && preview !== null;
  const { canvas, rect, fractions } = stageRect(item, settings);
  const zoom = ZOOM_STEPS[zoomIndex] ?? 1;

  // The canvas fitted into the area less the margin, then zoomed.
  const fit = Math.max(0, Math.min((area.width - STAGE_MARGIN) / canvas.width, (area.height - STAGE_MARGIN) / canvas.height));
  const shownW = Math.max(1, Math.round(canvas.width * fit * zoom));
  const shownH = Math.max(1, Math.round(canvas.height * fit * zoom));
  const panLimit = { x: Math.max(0, (shownW - (area.width - STAGE_MARGIN)) / 2), y: Math.max(0, (shownH - (area.height - STAGE_MARGIN)) / 2) };
  const clampPan = (p: { x: number; y: number }) => ({ x: Math.min(Math.max(p.x, -panLimit.x), panLimit.x), y: Math.min(Math.max(p.y, -panLimit.y), panLimit.y) });
  const shownPan = clampPan(pan);

  const renderer = usePreviewRenderer();
  const glRef = useRef<WhiteBgGlRenderer | null>(null);
  const light = { azimuth: settings.lightAzimuth, elevation: settings.lightElevation, intensity: settings.shadowIntensity, softness: settings.shadowSoftness };
  const shadowOn = preview !== null && settings.shadowMode === "flatLay";

  // The 2D fallback computes the whole shadow here; the GPU only needs the subject's coverage.
  const shadow: ShadowGrid | null = useMemo(() => {
    if (renderer.kind !== "2d" || !shadowOn) return null;
    return renderFlatLayShadow(preview.alpha, canvas.width, canvas.height, rect, light);
  }, [renderer.kind, shadowOn, preview, light.azimuth, light.elevation, light.intensity, light.softness, canvas.width, canvas.height, rect.x, rect.y, rect.w, rect.h]); // eslint-disable-line react-hooks/exhaustive-deps
  const coverage = useMemo(() => {
    if (renderer.kind !== "webgl2" || !shadowOn) return null;
    const grid = shadowGridSize(canvas.width, canvas.height);
    return { ...grid, cells: coverageGrid(preview.alpha, canvas.width, canvas.height, rect, grid.width, grid.height) };
  }, [renderer.kind, shadowOn, preview, canvas.width, canvas.height, rect.x, rect.y, rect.w, rect.h]); // eslint-disable-line react-hooks/exhaustive-deps

  // The drawing buffer follows the device pixel ratio, at most 2.
  const ratio = Math.min(typeof window === "undefined" ? 1 : window.devicePixelRatio || 1, 2);
  const bufferW = Math.max(1, Math.round(shownW * ratio));
  const bufferH = Math.max(1, Math.round(shownH * ratio));

  // The GPU renderer lives as long as its canvas element (a new element is drawn for the fallback).
  useEffect(() => {
    const element = canvasRef.current;
    if (renderer.kind !== "webgl2" || !element) return;
    const opened = openWebGl2(element, (gl) => new WhiteBgGlRenderer(gl), () => {
      glRef.current = null;
      renderer.fallBack("WebGL2 context lost");
    });
    if (!opened.ok) {
      renderer.fallBack(opened.reason);
      return;
    }
    glRef.current = opened.value.renderer;
    return () => {
      glRef.current = null;
      opened.value.dispose();
    };
  }, [renderer.kind]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const element = canvasRef.current;
    if (!element) return;
    const background = parseHexColor(settings.backgroundColor) ?? [255, 255, 255];
    if (renderer.kind === "webgl2") {
      const gl = glRef.current;
      if (!gl) return;
      element.width = bufferW;
      element.height = bufferH;
      const glShadow: GlShadow | null = coverage
        ? { workW: coverage.width, workH: coverage.height, coverage: coverage.cells, layers: shadowLayers(light, coverage.width, coverage.height) }
        : null;
      try {
        gl.draw({ bufferW, bufferH, background, fractions, subject: preview?.image ?? null, shadow: glShadow });
      } catch (error) {
        renderer.fallBack(error instanceof Error ? error.message : String(error));
      }
      return;
    }
    const ctx = element.getContext("2d");
    if (!ctx) return;
    element.width = bufferW;
    element.height = bufferH;
    const pixels = ctx.createImageData(bufferW, bufferH);
    paintBackground(shadow ?? { width: 0, height: 0, cells: new Float32Array(0) }, bufferW, bufferH, background, pixels.data);
    ctx.putImageData(pixels, 0, 0);
    if (preview) {
      ctx.imageSmoothingQuality = "high";
      ctx.drawImage(preview.image, fractions.x * bufferW, fractions.y * bufferH, fractions.w * bufferW, fractions.h * bufferH);
    }
  }, [renderer.kind, bufferW, bufferH, shadow, coverage, preview, settings.backgroundColor, fractions.x, fractions.y, fractions.w, fractions.h, light.azimuth, light.elevation, light.intensity, light.softness]); // eslint-disable-line react-hooks/exhaustive-deps

  const canFrame = ready && !locked;
  const onPointerDown = (event: ReactPointerEvent, kind: "move" | "resize" | "pan") => {
    if (kind !== "pan" && !canFrame) return;
    if (kind === "pan" && zoom === 1) return;
    event.stopPropagation();
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    if (kind === "move") drag.current = { kind, x: event.clientX, y: event.clientY, offsetX: item.offsetX ?? 0, offsetY: item.offsetY ?? 0 };
    else if (kind === "pan") drag.current = { kind, x: event.clientX, y: event.clientY, panX: shownPan.x, panY: shownPan.y };
    else {
      const box = canvasRef.current!.getBoundingClientRect();
      const centreX = box.left + (fractions.x + fractions.w / 2) * box.width;
      const centreY = box.top + (fractions.y + fractions.h / 2) * box.height;
      drag.current = { kind, centreX, centreY, startDistance: Math.hypot(event.clientX - centreX, event.clientY - centreY), ratio: item.contentRatio ?? settings.contentRatio };
    }
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const current = drag.current;
    if (!current) return;
    if (current.kind === "move") {
      const x = dragOffset(current.offsetX, event.clientX - current.x, shownW);
      const y = dragOffset(current.offsetY, event.clientY - current.y, shownH);
      setGuides({ x: x.snapped, y: y.snapped });
      onFraming({ offsetX: x.value, offsetY: y.value });
    } else if (current.kind === "resize") {
      onFraming({ contentRatio: resizedRatio(current.ratio, current.startDistance, Math.hypot(event.clientX - current.centreX, event.clientY - current.centreY)) });
    } else {
      setPan(clampPan({ x: current.panX + event.clientX - current.x, y: current.panY + event.clientY - current.y }));
    }
  };
  const onPointerUp = () => {
    drag.current = null;
    setGuides({ x: false, y: false });
  };

  const hint = modelMissing && settings.autoCutout ? t("whiteBg.hint.modelMissing") : item.prepareStatus === "preparing" ? t("whiteBg.hint.preparing") : ready ? t("whiteBg.hint.ready") : "";
  const changed = framingChanged(item, settings.contentRatio);
  const percent = Math.round((item.contentRatio ?? settings.contentRatio) * 100);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pb-2" data-testid="white-bg-stage">
      <div
        ref={areaRef}
        className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-lg border border-border bg-muted/40"
        onPointerDown={(event) => onPointerDown(event, "pan")}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onDoubleClick={() => {
          setZoomIndex(0);
          setPan({ x: 0, y: 0 });
        }}
      >
        <div className="relative shadow-sm" style={{ width: shownW, height: shownH, transform: `translate(${shownPan.x}px, ${shownPan.y}px)` }}>
          <canvas key={renderer.kind} ref={canvasRef} data-testid="white-bg-canvas" data-renderer={renderer.kind} className="block size-full" style={{ width: shownW, height: shownH }} />
          {guides.x ? <div className="pointer-events-none absolute inset-y-0 left-1/2 w-px bg-primary/70" /> : null}
          {guides.y ? <div className="pointer-events-none absolute inset-x-0 top-1/2 h-px bg-primary/70" /> : null}
          {ready ? (
            <div
              data-testid="white-bg-product"
              className={canFrame ? "absolute cursor-move outline outline-1 outline-primary/40 hover:outline-primary" : "absolute"}
              style={{ left: `${fractions.x * 100}%`, top: `${fractions.y * 100}%`, width: `${fractions.w * 100}%`, height: `${fractions.h * 100}%` }}
              onPointerDown={(event) => onPointerDown(event, "move")}
              onDoubleClick={(event) => {
                event.stopPropagation();
                if (canFrame) onCenter();
              }}
            >
              {canFrame
                ? (["left-0 top-0 -translate-1/2", "right-0 top-0 translate-x-1/2 -translate-y-1/2", "left-0 bottom-0 -translate-x-1/2 translate-y-1/2", "right-0 bottom-0 translate-1/2"] as const).map((place) => (
                    <div
                      key={place}
                      role="button"
                      aria-label={t("whiteBg.resizeHandle")}
                      className={`absolute ${place} size-2.5 cursor-nwse-resize rounded-sm border border-primary bg-background`}
                      onPointerDown={(event) => onPointerDown(event, "resize")}
                    />
                  ))
                : null}
            </div>
          ) : null}
          {item.prepareStatus === "preparing" || (item.prepareStatus === "ready" && !preview) ? (
            <div className="absolute inset-0 flex items-center justify-center bg-background/40 text-[12px] text-muted-foreground">{t("whiteBg.status.analyzing")}</div>
          ) : null}
          {item.prepareStatus === "error" ? (
            <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-background/70 p-4 text-center text-[12px]">
              <span className="text-destructive">{item.prepareError}</span>
              <Button size="sm" variant="outline" onClick={onRetry}>
                <RotateCcw className="size-3.5" aria-hidden="true" />
                {t("whiteBg.retry")}
              </Button>
            </div>
          ) : null}
        </div>
        <div className="absolute left-3 top-3 rounded-md bg-background/85 px-2 py-0.5 text-[11px] text-muted-foreground tabular-nums shadow-xs">
          {canvas.width} × {canvas.height} · {percent}%
        </div>
        <div className="absolute right-3 top-3 flex items-center gap-1 rounded-md bg-background/85 p-0.5 shadow-xs">
          <Button size="icon" variant="ghost" className="size-7" aria-label={t("whiteBg.zoomOut")} disabled={zoomIndex === 0} onClick={() => setZoomIndex((z) => Math.max(0, z - 1))}>
            <Minus className="size-3.5" aria-hidden="true" />
          </Button>
          <Button size="icon" variant="ghost" className="size-7" aria-label={t("whiteBg.zoomFit")} onClick={() => setZoomIndex((z) => (z === 0 ? 1 : 0))}>
            <Scan className="size-3.5" aria-hidden="true" />
          </Button>
          <Button size="icon" variant="ghost" className="size-7" aria-label={t("whiteBg.zoomIn")} disabled={zoomIndex === ZOOM_STEPS.length - 1} onClick={() => setZoomIndex((z) => Math.min(ZOOM_STEPS.length - 1, z + 1))}>
            <Plus className="size-3.5" aria-hidden="true" />
          </Button>
        </div>
        {canFrame && (changed || many) ? (
          <div className="absolute bottom-3 right-3 flex gap-1.5">
            {changed ? (
              <Button size="sm" variant="outline" onClick={onCenter}>
                {t("whiteBg.center")}
              </Button>
            ) : null}
            {many && changed ? (
              <Button size="sm" variant="outline" onClick={onApplyAll}>
                {t("whiteBg.applyAll")}
              </Button>
            ) : null}
          </div>
        ) : null}
      </div>
      <p className="h-4 text-center text-[11px] text-muted-foreground">{hint}</p>
    </div>
  );
}
