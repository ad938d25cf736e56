// Manual of Crop & Resize: one image framed by hand. The frame lives on the turned image in whole
// pixels; it moves and resizes with the pointer (snapping to the visible content of a transparent
// PNG unless Alt is held; Shift keeps the ratio of a free frame) and with the arrow keys; the
// export sends one "manual" request to `resize_image`.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CaretsToAxisDashedHorizontal, CaretsToAxisDashedVertical, Crop, ImagePlus, RotateCcw, RotateCw, ScanSearch } from "lucide-react";
import { CropIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { Switch } from "@/components/switch";
import { toast } from "@/components/toast";
import { isDesktop } from "@/ipc/bridge";
import { detectSubjectBounds } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import { cropAlphaSnapTargets, resizeImage } from "@/ipc/commands/operations";
import { pickImage } from "@/ipc/dialogs";
import { onFileDrop } from "@/ipc/file-drop";
import { loadImageInfo, type ImageInfo } from "@/ipc/image-info";
import { useI18n } from "@/i18n/i18n-provider";
import { sourceFormatFromPath } from "@/lib/image-formats";
import { basename, dirname } from "@/lib/paths";
import { showSaveProblem } from "@/tools/batch/save-panel";
import { useWorkspaceKeys } from "@/tools/batch/use-workspace-keys";
import { BatchHeader, BatchWorkspaceSection, EmptyDropZone, ParametersPanel, PanelRow, RunArea } from "@/tools/batch/workspace-chrome";
import { OutputSection, SaveSection } from "./crop-resize-panel";
import {
  MANUAL_ASPECTS, MANUAL_DEFAULTS, aspectValue, autoFrame, clampFrame, initialFrame, manualMode, manualOutputPath, resolvedFormat, snapLinesOf,
  snapMovedFrame, snapThreshold, turnRect, turnedSize, type ManualAspect, type ManualSettings, type SnapLines,
} from "./crop-resize-logic";
import type { Rect } from "./plan-resize";

type Handle = "move" | "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

interface Drag {
  handle: Handle;
  startX: number;
  startY: number;
  frame: Rect;
}

const rectOf = (v: unknown): Rect | null => {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  const [x, y, width, height] = [r.x, r.y, r.width, r.height].map(Number);
  return [x, y, width, height].every((n) => Number.isFinite(n)) ? { x: x!, y: y!, width: width!, height: height! } : null;
};

export function CropManualWorkspace({ active, modeSwitch }: { active: boolean; modeSwitch: React.ReactNode }) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const [image, setImage] = useState<ImageInfo | null>(null);
  const [settings, setSettings] = useState<ManualSettings>({ ...MANUAL_DEFAULTS });
  const [frame, setFrame] = useState<Rect | null>(null);
  const [snapRects, setSnapRects] = useState<Rect[]>([]);
  const [guides, setGuides] = useState<{ x: number[]; y: number[] }>({ x: [], y: [] });
  const [busy, setBusy] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const [areaSize, setAreaSize] = useState<[number, number]>([0, 0]);
  const drag = useRef<Drag | null>(null);

  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setAreaSize([el.clientWidth - 48, el.clientHeight - 48]));
    observer.observe(el);
    return () => observer.disconnect();
  }, [image]);

  const [tw, th] = image ? turnedSize(image.width, image.height, settings.rotate) : [0, 0];
  const format = image ? sourceFormatFromPath(image.path) : null;
  const aspect = aspectValue(settings.aspect, tw, th);
  const lines: SnapLines = useMemo(
    () => (image ? snapLinesOf(snapRects, image.width, image.height, settings.rotate, settings.flipH, settings.flipV) : { xEdges: [], xCentres: [], yEdges: [], yCentres: [] }),
    [image, snapRects, settings.rotate, settings.flipH, settings.flipV],
  );

  const open = useCallback(
    async (path: string) => {
      try {
        const info = await loadImageInfo(path, t("error.readImage"));
        setImage(info);
        setSettings((s) => ({ ...s, rotate: 0, flipH: false, flipV: false }));
        setFrame({ x: 0, y: 0, width: info.width, height: info.height });
        setSnapRects([]);
        // Only a PNG can hold the alpha the targets come from; a JPEG is not even asked.
        if (desktop && sourceFormatFromPath(path) === "png") {
          const targets = (await cropAlphaSnapTargets(path).catch(() => null)) as JsonObject | null;
          if (targets && targets.hasTransparency === true && targets.contentBounds) {
            const bounds = rectOf(targets.contentBounds);
            const regions = Array.isArray(targets.regions) ? targets.regions.map(rectOf).filter((r): r is Rect => r !== null) : [];
            setSnapRects(bounds ? [bounds, ...regions] : regions);
          }
        }
      } catch (error) {
        toast.error(t("toast.openFailed"), { description: String(error) });
      }
    },
    [desktop, t],
  );

  const openPicker = useCallback(async () => {
    const path = await pickImage({ title: t("crop.manual.open") });
    if (path) void open(path);
  }, [open, t]);

  useEffect(() => {
    if (!active || !desktop) return;
    let stop: (() => void) | null = null;
    void onFileDrop({ onDrop: (paths) => paths[0] && void open(paths[0]) }).then((unlisten) => {
      stop = unlisten as () => void;
    });
    return () => stop?.();
  }, [active, desktop, open]);

  // ---- frame editing ----
  // Image pixels per screen pixel: the stage shows the turned image fitted into the free area.
  const fit = tw && th && areaSize[0] > 0 && areaSize[1] > 0 ? Math.min(areaSize[0] / tw, areaSize[1] / th) : 0;
  const scale = () => (fit > 0 ? 1 / fit : 1);

  const setAspect = (next: ManualAspect) => {
    setSettings((s) => ({ ...s, aspect: next }));
    if (image) setFrame(initialFrame(tw, th, aspectValue(next, tw, th)));
  };

  const turn = (by: 90 | -90) => {
    if (!image || !frame) return;
    const rotate = (((settings.rotate + by) % 360) + 360) % 360;
    // The frame follows the image: turn it with the same quarter turn on the current turned size.
    const turned = turnRect(frame, tw, th, by === 90 ? 90 : 270, false, false);
    setSettings((s) => ({ ...s, rotate: rotate as ManualSettings["rotate"] }));
    const [nw, nh] = turnedSize(image.width, image.height, rotate);
    setFrame(clampFrame(turned, nw, nh));
  };

  const flip = (axis: "h" | "v") => {
    if (!frame) return;
    setSettings((s) => (axis === "h" ? { ...s, flipH: !s.flipH } : { ...s, flipV: !s.flipV }));
    setFrame(axis === "h" ? { ...frame, x: tw - frame.x - frame.width } : { ...frame, y: th - frame.y - frame.height });
  };

  const onPointerDown = (handle: Handle) => (event: React.PointerEvent) => {
    if (!frame) return;
    event.stopPropagation();
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    drag.current = { handle, startX: event.clientX, startY: event.clientY, frame };
  };

  const onPointerMove = (event: React.PointerEvent) => {
    const d = drag.current;
    if (!d || !image) return;
    const k = scale();
    const dx = (event.clientX - d.startX) * k;
    const dy = (event.clientY - d.startY) * k;
    const f = d.frame;
    let next: Rect;
    if (d.handle === "move") {
      next = { ...f, x: f.x + dx, y: f.y + dy };
      const snapped = snapMovedFrame(next, lines, snapThreshold(k), event.altKey);
      next = snapped.frame;
      setGuides(snapped.guides);
    } else {
      let x0 = f.x, y0 = f.y, x1 = f.x + f.width, y1 = f.y + f.height;
      if (d.handle.includes("w")) x0 += dx;
      if (d.handle.includes("e")) x1 += dx;
      if (d.handle.includes("n")) y0 += dy;
      if (d.handle.includes("s")) y1 += dy;
      const ratio = aspect ?? (event.shiftKey ? f.width / f.height : null);
      if (ratio) {
        const w = Math.max(x1 - x0, 1);
        const h = w / ratio;
        if (d.handle.includes("n")) y0 = y1 - h;
        else y1 = y0 + h;
      }
      // Edges snap to the content when free; a kept ratio is not bent to a line.
      const g = { x: [] as number[], y: [] as number[] };
      if (!ratio && !event.altKey) {
        const threshold = snapThreshold(k);
        const near = (v: number, edges: number[]) => edges.find((line) => Math.abs(line - v) <= threshold);
        if (d.handle.includes("w")) { const l = near(x0, lines.xEdges); if (l !== undefined) { x0 = l; g.x.push(l); } }
        if (d.handle.includes("e")) { const l = near(x1, lines.xEdges); if (l !== undefined) { x1 = l; g.x.push(l); } }
        if (d.handle.includes("n")) { const l = near(y0, lines.yEdges); if (l !== undefined) { y0 = l; g.y.push(l); } }
        if (d.handle.includes("s")) { const l = near(y1, lines.yEdges); if (l !== undefined) { y1 = l; g.y.push(l); } }
      }
      setGuides(g);
      next = { x: Math.min(x0, x1), y: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) };
    }
    setFrame(clampFrame(next, tw, th));
  };

  const onPointerUp = () => {
    drag.current = null;
    setGuides({ x: [], y: [] });
  };

  useEffect(() => {
    if (!active || !frame) return;
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
      const step = event.shiftKey ? 10 : 1;
      const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
      const move = moves[event.key];
      if (!move) return;
      event.preventDefault();
      setFrame((f) => (f ? clampFrame({ ...f, x: f.x + move[0], y: f.y + move[1] }, tw, th) : f));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, frame, tw, th]);

  // ---- actions ----
  const autoFrameSubject = async () => {
    if (!image) return;
    try {
      const detection = (await detectSubjectBounds(image.path)) as JsonObject;
      const subject = rectOf(detection.subject);
      if (!subject) throw new Error(t("crop.status.failed"));
      const faces = Array.isArray(detection.faces) ? detection.faces.map(rectOf).filter((r): r is Rect => r !== null) : [];
      const turnIt = (r: Rect) => turnRect(r, image.width, image.height, settings.rotate, settings.flipH, settings.flipV);
      const framed = autoFrame(tw, th, { subject: turnIt(subject), faces: faces.map(turnIt), source: String(detection.source) }, aspect);
      setFrame(clampFrame(framed, tw, th));
      if (detection.source === "fallbackCenter") toast(t("crop.manual.fallback"));
      else toast.success(t("crop.manual.framed"));
    } catch (error) {
      const text = String(error instanceof Error ? error.message : error);
      toast.error(text.startsWith("MODEL_REQUIRED:") ? t("crop.auto.modelMissing") : text);
    }
  };

  const exportImage = useCallback(async () => {
    if (!image || !frame || busy) return;
    if (!desktop) {
      toast.error(t("crop.desktopOnly"));
      return;
    }
    if (settings.location === "custom" && !settings.folder) {
      showSaveProblem("noFolder", t);
      return;
    }
    const item = { name: image.name || basename(image.path), directory: dirname(image.path), format };
    const output = manualOutputPath(item, settings);
    if (!output) return;
    setBusy(true);
    try {
      const result = (await resizeImage({
        input: image.path,
        output,
        mode: manualMode(frame, settings),
        withoutEnlargement: settings.withoutEnlargement,
        filter: "lanczos3",
        format: resolvedFormat(settings.format, format),
        quality: settings.quality,
        background: settings.background,
        overwrite: false,
      })) as JsonObject;
      toast.success(t("crop.manual.exported", { width: Number(result.width), height: Number(result.height) }), { description: String(result.output) });
    } catch (error) {
      toast.error(t("crop.status.failed"), { description: String(error instanceof Error ? error.message : error) });
    } finally {
      setBusy(false);
    }
  }, [busy, desktop, format, frame, image, settings, t]);

  useWorkspaceKeys(active, { onOpen: () => void openPicker(), onRun: () => void exportImage() });

  const title = t("tool.crop.label");
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const imgStyle = image
    ? {
        transform: `rotate(${settings.rotate}deg) scale(${settings.flipH ? -1 : 1}, ${settings.flipV ? -1 : 1})`,
        width: settings.rotate % 180 === 0 ? "100%" : `${(th / tw) * 100}%`,
      }
    : undefined;

  return (
    <BatchWorkspaceSection toolId="crop" label={title} active={active}>
      <BatchHeader
        icon={CropIcon}
        title={title}
        actions={
          <>
            {modeSwitch}
            <Button size="sm" variant="outline" onClick={() => void openPicker()}>
              <ImagePlus className="size-3.5" aria-hidden="true" />
              {t("crop.manual.open")}
            </Button>
          </>
        }
      />
      <div className="flex min-h-0 flex-1">
        <div ref={area} className="relative flex min-w-0 flex-1 items-center justify-center overflow-hidden p-6">
          {!image || !frame ? (
            <EmptyDropZone
              icon={CropIcon}
              title={t("crop.manual.emptyTitle")}
              hint={t("crop.manual.emptyHint")}
              formats={t("crop.empty.formats")}
              actions={
                <Button onClick={() => void openPicker()}>
                  <ImagePlus className="size-3.5" aria-hidden="true" />
                  {t("crop.manual.open")}
                </Button>
              }
              note={!desktop ? t("crop.desktopOnly") : t("compress.empty.shortcut")}
            />
          ) : (
            <div
              ref={stage}
              data-slot="crop-stage"
              className="relative shrink-0 touch-none select-none"
              style={{ width: Math.max(1, tw * fit), height: Math.max(1, th * fit) }}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
            >
              <div className="absolute inset-0 flex items-center justify-center overflow-hidden">
                <img src={image.src} alt="" draggable={false} className="max-w-none" style={imgStyle} />
              </div>
              <div className="pointer-events-none absolute inset-0 bg-black/45" style={{ clipPath: `polygon(0 0, 100% 0, 100% 100%, 0 100%, 0 0, ${pct(frame.x, tw)} ${pct(frame.y, th)}, ${pct(frame.x, tw)} ${pct(frame.y + frame.height, th)}, ${pct(frame.x + frame.width, tw)} ${pct(frame.y + frame.height, th)}, ${pct(frame.x + frame.width, tw)} ${pct(frame.y, th)}, ${pct(frame.x, tw)} ${pct(frame.y, th)})` }} />
              <div
                data-slot="crop-frame"
                className="absolute cursor-move border-2 border-white shadow-[0_0_0_1px_rgba(0,0,0,0.5)]"
                style={{ left: pct(frame.x, tw), top: pct(frame.y, th), width: pct(frame.width, tw), height: pct(frame.height, th) }}
                onPointerDown={onPointerDown("move")}
              >
                {(["nw", "n", "ne", "e", "se", "s", "sw", "w"] as const).map((h) => (
                  <span
                    key={h}
                    onPointerDown={onPointerDown(h)}
                    className="absolute size-2.5 rounded-sm border border-black/40 bg-white"
                    style={{
                      left: h.includes("w") ? -5 : h.includes("e") ? "calc(100% - 5px)" : "calc(50% - 5px)",
                      top: h.includes("n") ? -5 : h.includes("s") ? "calc(100% - 5px)" : "calc(50% - 5px)",
                      cursor: `${h}-resize`,
                    }}
                  />
                ))}
              </div>
              {guides.x.map((x) => (
                <div key={`x${x}`} className="pointer-events-none absolute inset-y-0 w-px bg-fuchsia-500" style={{ left: pct(x, tw) }} />
              ))}
              {guides.y.map((y) => (
                <div key={`y${y}`} className="pointer-events-none absolute inset-x-0 h-px bg-fuchsia-500" style={{ top: pct(y, th) }} />
              ))}
              <div className="absolute bottom-2 left-2 rounded bg-black/60 px-2 py-0.5 text-[11px] text-white tabular-nums">
                {frame.width} × {frame.height}
              </div>
            </div>
          )}
        </div>
        {image && frame ? (
          <ParametersPanel
            title={t("compress.panel.title")}
            resetLabel={t("compress.panel.reset")}
            resetHint={t("compress.panel.resetHint")}
            onReset={() => {
              setSettings({ ...MANUAL_DEFAULTS, folder: settings.folder });
              setFrame({ x: 0, y: 0, width: image.width, height: image.height });
            }}
            resetDisabled={busy}
            footer={
              <RunArea
                label={t("crop.manual.export")}
                icon={<Crop className="size-4" aria-hidden="true" />}
                onRun={() => void exportImage()}
                disabled={busy || !desktop}
                running={busy}
                runningLabel={t("crop.status.running")}
                cancelLabel={t("compress.cancel")}
                onCancel={() => undefined}
                cancelling={false}
                note={!desktop ? t("crop.desktopOnly") : null}
              />
            }
          >
            <InspectorSection title={t("crop.manual.frame")} hint={`${frame.width} × ${frame.height}`}>
              <PanelRow label={t("crop.manual.aspect")}>
                <div className="flex flex-wrap gap-1">
                  {MANUAL_ASPECTS.map((a) => (
                    <Button key={a} size="sm" variant={settings.aspect === a ? "default" : "outline"} className="h-6 px-2 text-[10.5px]" onClick={() => setAspect(a)}>
                      {a === "free" ? t("crop.manual.free") : a === "original" ? t("crop.format.original") : a}
                    </Button>
                  ))}
                </div>
              </PanelRow>
              <PanelRow label={t("crop.manual.orientation")}>
                <div className="flex gap-1">
                  <Button size="icon" variant="outline" aria-label={t("crop.manual.rotateLeft")} onClick={() => turn(-90)}><RotateCcw className="size-3.5" /></Button>
                  <Button size="icon" variant="outline" aria-label={t("crop.manual.rotateRight")} onClick={() => turn(90)}><RotateCw className="size-3.5" /></Button>
                  <Button size="icon" variant={settings.flipH ? "default" : "outline"} aria-label={t("crop.manual.flipH")} onClick={() => flip("h")}><CaretsToAxisDashedVertical className="size-3.5" /></Button>
                  <Button size="icon" variant={settings.flipV ? "default" : "outline"} aria-label={t("crop.manual.flipV")} onClick={() => flip("v")}><CaretsToAxisDashedHorizontal className="size-3.5" /></Button>
                </div>
              </PanelRow>
              <Button size="sm" variant="outline" className="w-full" onClick={() => void autoFrameSubject()}>
                <ScanSearch className="size-3.5" aria-hidden="true" />
                {t("crop.manual.autoFrame")}
              </Button>
              <div className="flex items-center justify-between gap-2 pt-1">
                <label htmlFor="crop-manual-resize" className="text-[11px] font-medium">{t("crop.manual.resizeOutput")}</label>
                <Switch id="crop-manual-resize" size="sm" checked={settings.resizeOutput} onCheckedChange={(on) => setSettings((s) => ({ ...s, resizeOutput: on }))} />
              </div>
              {settings.resizeOutput ? (
                <div className="grid grid-cols-2 gap-1.5">
                  {(["outputWidth", "outputHeight"] as const).map((field) => (
                    <input
                      key={field}
                      type="number"
                      aria-label={t(field === "outputWidth" ? "crop.panel.width" : "crop.panel.height")}
                      className="h-7 rounded-md border border-border bg-background px-2 text-[11px] tabular-nums"
                      value={settings[field]}
                      min={1}
                      max={65500}
                      onChange={(e) => {
                        const n = Math.round(Number(e.target.value));
                        if (Number.isFinite(n) && n >= 1) setSettings((s) => ({ ...s, [field]: Math.min(65500, n) }));
                      }}
                    />
                  ))}
                </div>
              ) : null}
              <p className="text-[10.5px] leading-relaxed text-muted-foreground">{t("crop.manual.keysHint")}</p>
            </InspectorSection>
            <OutputSection settings={settings} onChange={setSettings} disabled={busy} idPrefix="crop-manual" />
            <SaveSection settings={settings} onChange={setSettings} disabled={busy} mode="manual" />
          </ParametersPanel>
        ) : null}
      </div>
    </BatchWorkspaceSection>
  );
}
