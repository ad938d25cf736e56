// The Freeform Cutout screen: one photo at a time, opened from the dialog or dropped on the window
// (once the three AI models are in), its subject selected with Smart clicks and boxes and touched
// up with the Keep and Eraser brushes (50 undo steps), the fast mask on every edit, the refined
// preview a pause later, and Export PNG beside the photo or Copy. The rules live in
// cutout-logic.ts and the timing in cutout-scheduling.ts; the panes in cutout-stage.tsx.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Download, Hand, Paintbrush, Redo2, Undo2, WandSparkles, Eraser } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { LassoIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { toast } from "@/components/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { toAssetUrl } from "@/ipc/asset-url";
import { errorText, isDesktop } from "@/ipc/bridge";
import {
  cutoutCloseSession, cutoutCopy, cutoutExport, cutoutHoverPreview, cutoutLoadImage, cutoutPredictMask, cutoutRefineMatte, type CutoutMaskResult,
} from "@/ipc/commands/sessions";
import type { JsonObject } from "@/ipc/commands/call";
import { pickImage } from "@/ipc/dialogs";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatBytes } from "@/lib/format";
import { basename } from "@/lib/paths";
import { randomId } from "@/lib/random-id";
import { formatShortcut } from "@/lib/platform";
import { useModels } from "@/models/model-provider";
import { useRootTheme } from "@/settings/theme-provider";
import { SliderRow, ToolbarButton } from "../batch/panel-controls";
import { useFileDrops } from "../batch/use-file-drops";
import { useWorkspaceKeys } from "../batch/use-workspace-keys";
import { PanelHint, ParametersPanel } from "../batch/workspace-chrome";
import {
  BACKDROPS, BRUSH_HARDNESS, BRUSH_RADIUS, CUTOUT_EXTENSIONS, DEFAULT_BACKDROP, DEFAULT_TOOL, clampHardness, clampRadius, copyRequest, defaultBrush,
  detailOf, detailRect, exportAllowed, exportRequest, exportTargetFor, exportWritten, fullPreviewOf, hoverAllowed, hoverRequest, keyAction,
  maskLongSide, newDoc, nextExport, nudgeRadius, predictRequest, pushHistory, redo, renderScale, resetHistory, undo,
  type Backdrop, type Brush, type DocState, type ExportTarget, type History, type PixelRect, type Point, type ToolMode, type ViewInfo,
} from "./cutout-logic";
import { SessionLoader } from "../stage/session-loader";
import { ExportCopyButtons, OpeningView, PhotoEmptyState, PhotoScreen, PhotoStatus, ZoomControls, toastWritten, useStageWindowKeys } from "../stage/stage-chrome";
import { HoverScheduler, MaskRequests, RefineScheduler, type RefineWanted } from "./cutout-scheduling";
import { CutoutStage, type StageHandle, type StageResult } from "./cutout-stage";

const TOOL_ID = "cutout";
const EXPORT_TOAST_MS = 4000;
const COPY_TOAST_MS = 1800;

/** The photo on screen; the session is null until the back end has prepared it. */
interface OpenImage {
  path: string;
  name: string;
  src: string;
  width: number;
  height: number;
  bytesIn: number;
  sessionId: string;
  encodeMs: number;
  provider: string;
}

const freshHistory = (): History<DocState> => resetHistory(newDoc(randomId()));

/** A mask data URL decoded for the canvases; null when there is none or it does not decode. */
async function decodeMask(url: string | null | undefined): Promise<HTMLImageElement | null> {
  if (!url) return null;
  const image = new Image();
  image.src = url;
  try {
    if (typeof image.decode === "function") await image.decode();
    else await new Promise<void>((resolve, reject) => ((image.onload = () => resolve()), (image.onerror = () => reject(new Error("decode")))));
  } catch {
    return null;
  }
  return image;
}

/**
 * Lets a mask picture go at once: its pixels would otherwise stay until the page's garbage
 * collector finds the element, which takes many edits' worth of masks.
 */
function releaseMask(image: HTMLImageElement | null): void {
  image?.removeAttribute("src");
}

/** Decodes masks one after another is asked for: only the newest one's picture is kept. */
function useLatestDecode() {
  const counter = useRef(0);
  return useCallback(async (url: string | null | undefined, show: (image: HTMLImageElement | null) => void) => {
    const n = ++counter.current;
    const image = await decodeMask(url);
    if (n === counter.current) show(image);
    else releaseMask(image);
  }, []);
}

const numberOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const textOf = (v: unknown) => (typeof v === "string" ? v : "");

function openImageOf(path: string, reply: JsonObject): OpenImage {
  const display = typeof reply.displayPath === "string" && reply.displayPath ? reply.displayPath : path;
  return {
    path,
    name: basename(path),
    src: toAssetUrl(display),
    width: numberOf(reply.width),
    height: numberOf(reply.height),
    bytesIn: numberOf(reply.bytesIn),
    sessionId: textOf(reply.sessionId),
    encodeMs: numberOf(reply.encodeMs),
    provider: textOf(reply.provider),
  };
}

const TOOL_ICONS = { ai: WandSparkles, keep: Paintbrush, erase: Eraser, pan: Hand } as const;
const TOOL_KEYS: Record<ToolMode, string> = { ai: "V", keep: "B", erase: "E", pan: "H" };

export function CutoutWorkspace({ active, onRequestModelDownload }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const theme = useRootTheme();
  const models = useModels();
  const { getMissingRequiredModels, refresh: refreshModels } = models;
  const modelsMissing = getMissingRequiredModels(TOOL_ID).length > 0;

  const [image, setImage] = useState<OpenImage | null>(null);
  /** The file being prepared, or waiting for the models. */
  const [opening, setOpening] = useState<{ path: string; name: string; waitingForModels: boolean } | null>(null);
  const [history, setHistory] = useState<History<DocState>>(freshHistory);
  const doc = history.present;
  const [tool, setTool] = useState<ToolMode>(DEFAULT_TOOL);
  const [brush, setBrush] = useState<Brush>(defaultBrush);
  const [backdrop, setBackdrop] = useState<Backdrop>(DEFAULT_BACKDROP);
  const [fastMask, setFastMask] = useState<HTMLImageElement | null>(null);
  const [hasSelection, setHasSelection] = useState(false);
  const [hoverMask, setHoverMask] = useState<HTMLImageElement | null>(null);
  const [refined, setRefined] = useState<{ src: string | null; doc: DocState } | null>(null);
  const [detail, setDetail] = useState<{ src: string; rect: PixelRect; doc: DocState } | null>(null);
  const [refining, setRefining] = useState(false);
  const [view, setView] = useState<ViewInfo | null>(null);
  const [zoomPercent, setZoomPercent] = useState(100);
  const [busy, setBusy] = useState<"export" | "copy" | null>(null);
  const stage = useRef<StageHandle>(null);
  const exportTarget = useRef<ExportTarget | null>(null);
  const opens = useRef(0);
  const decodeFast = useLatestDecode();
  const decodeHover = useLatestDecode();

  const latest = useRef({ t, active, image, doc, hasSelection, busy, opening, onRequestModelDownload });
  latest.current = { t, active, image, doc, hasSelection, busy, opening, onRequestModelDownload };

  // ---- back-end conversations (one set for the screen's life) ----
  const talk = useMemo(() => {
    const logError = (what: string) => (message: string) => console.warn(`${what}: ${message}`);
    const loader = new SessionLoader<JsonObject>({
      call: (path) => cutoutLoadImage(path),
      sessionIdOf: (reply) => (typeof reply.sessionId === "string" ? reply.sessionId : null),
      closeSession: (id) => void cutoutCloseSession(id),
      onLoaded: (path, reply) => {
        setOpening(null);
        setImage(openImageOf(path, reply));
        exportTarget.current = exportTargetFor(path);
      },
      onError: (message) => {
        setOpening(null);
        toast.error(latest.current.t("cutout.error.prepare"), { description: message });
      },
      errorText,
    });
    const masks = new MaskRequests<CutoutMaskResult>({
      call: (request) => cutoutPredictMask(request as unknown as JsonObject),
      onMask: (result) => {
        // One render for both: the flag and the picture it stands for change together.
        void decodeFast(result.maskDataUrl, (mask) => {
          setHasSelection(result.hasSelection === true);
          setFastMask(mask);
        });
      },
      onError: logError("cutout mask"),
      errorText,
    });
    const hover = new HoverScheduler<CutoutMaskResult>({
      call: (request) => cutoutHoverPreview(request as unknown as JsonObject),
      onHover: (result) => void decodeHover(result?.maskDataUrl ?? null, setHoverMask),
      onError: logError("cutout hover"),
      errorText,
    });
    let inFlight = 0;
    const refine = new RefineScheduler<JsonObject>({
      call: (request) => {
        setRefining((inFlight += 1) > 0);
        return cutoutRefineMatte(request as unknown as JsonObject).finally(() => setRefining((inFlight -= 1) > 0));
      },
      onFull: (reply, wanted: RefineWanted) => {
        const full = fullPreviewOf(reply);
        setRefined({ src: full ? toAssetUrl(full.previewPath) : null, doc: wanted.doc });
        if (!full) setHasSelection(false);
      },
      onDetail: (reply, wanted) => {
        const shown = reply ? detailOf(reply) : null;
        setDetail(shown ? { src: toAssetUrl(shown.previewPath), rect: shown.rect, doc: wanted.doc } : null);
      },
      onError: logError("cutout refine"),
      errorText,
    });
    return { loader, masks, hover, refine };
  }, [decodeFast, decodeHover]);

  // A mask replaced on screen is not drawn again.
  useEffect(() => () => releaseMask(fastMask), [fastMask]);
  useEffect(() => () => releaseMask(hoverMask), [hoverMask]);

  // The screen going away takes its session with it.
  useEffect(
    () => () => {
      talk.loader.close();
      talk.hover.dispose();
      talk.refine.dispose();
      talk.masks.reset();
    },
    [talk],
  );

  /** Forgets everything of the open photo and closes its session (a load in flight closes its own). */
  const forgetImage = useCallback(() => {
    opens.current += 1;
    talk.loader.close();
    talk.masks.reset();
    talk.refine.reset();
    talk.hover.setAllowed(false);
    exportTarget.current = null;
    setImage(null);
    setOpening(null);
    setHistory(freshHistory());
    setFastMask(null);
    setHoverMask(null);
    setHasSelection(false);
    setRefined(null);
    setDetail(null);
    setView(null);
  }, [talk]);

  // ---- opening ----
  const openPath = useCallback(
    async (path: string) => {
      if (!isDesktop()) {
        toast.error(latest.current.t("cutout.desktopOnly"));
        return;
      }
      forgetImage();
      const n = opens.current;
      setOpening({ path, name: basename(path), waitingForModels: false });
      // A failed refresh leaves the store's last list, which the check then reads.
      await refreshModels();
      if (n !== opens.current) return;
      if (getMissingRequiredModels(TOOL_ID).length > 0) {
        setOpening({ path, name: basename(path), waitingForModels: true });
        latest.current.onRequestModelDownload?.();
        return;
      }
      talk.loader.load(path);
    },
    [forgetImage, getMissingRequiredModels, refreshModels, talk],
  );

  // The waiting file opens once the models are in.
  useEffect(() => {
    if (!opening?.waitingForModels || modelsMissing) return;
    setOpening({ ...opening, waitingForModels: false });
    talk.loader.load(opening.path);
  }, [opening, modelsMissing, talk]);

  const openDialog = useCallback(async () => {
    if (!isDesktop()) {
      toast.error(t("cutout.desktopOnly"));
      return;
    }
    try {
      const path = await pickImage({ title: t("cutout.dialog.title"), filterName: t("cutout.dialog.filter"), extensions: [...CUTOUT_EXTENSIONS] });
      if (path) await openPath(path);
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  }, [openPath, t]);

  const dragging = useFileDrops(active, (paths) => {
    const first = paths.find((path) => (CUTOUT_EXTENSIONS as readonly string[]).includes(path.split(".").pop()?.toLowerCase() ?? ""));
    if (first) void openPath(first);
  });

  // ---- what is asked of the back end ----
  const dpr = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const sessionId = image?.sessionId || null;
  const fit = view?.fitDisplayScale ?? null;
  const longSide = image ? maskLongSide(image, fit, dpr) : 0;
  const scale = image ? renderScale(image, fit, dpr) : null;
  const wantedRect = detailRect(view, dpr, scale);
  const rectKey = wantedRect ? `${wantedRect.x},${wantedRect.y},${wantedRect.width},${wantedRect.height}` : "";
  const rectRef = useRef(wantedRect);
  rectRef.current = wantedRect;

  useEffect(() => {
    if (sessionId) talk.masks.send(predictRequest(sessionId, doc, longSide));
  }, [talk, sessionId, doc, longSide]);

  useEffect(() => {
    talk.refine.changed(sessionId ? { sessionId, doc, renderScale: scale, detailRect: rectRef.current } : null);
  }, [talk, sessionId, doc, scale, rectKey]);

  useEffect(() => {
    talk.hover.setAllowed(Boolean(sessionId) && hoverAllowed(tool, doc.region));
  }, [talk, sessionId, tool, doc.region]);

  const onHover = useCallback(
    (at: Point | null) => {
      const open = latest.current.image;
      if (at === null || !open?.sessionId) talk.hover.left();
      else talk.hover.moved(hoverRequest(open.sessionId, open, at));
    },
    [talk],
  );

  const commit = useCallback((next: DocState) => setHistory((h) => pushHistory(h, next)), []);
  const undoEdit = useCallback(() => setHistory(undo), []);
  const redoEdit = useCallback(() => setHistory(redo), []);

  // ---- export and copy ----
  const canExport = exportAllowed({ sessionId, hasSelection, busy: busy !== null });

  const runExport = useCallback(async () => {
    const { image: open, doc: current, hasSelection: selected, busy: running, t: tr } = latest.current;
    const target = exportTarget.current;
    if (!open || !target || !exportAllowed({ sessionId: open.sessionId || null, hasSelection: selected, busy: running !== null })) return;
    setBusy("export");
    try {
      const reply = await cutoutExport(exportRequest(open.sessionId, current, nextExport(target)) as unknown as JsonObject);
      // Another photo may have been opened meanwhile: its target is its own.
      if (exportTarget.current?.input === target.input) exportTarget.current = exportWritten(exportTarget.current, reply);
      const output = textOf(reply.output);
      toastWritten(tr("cutout.toast.exported"), {
        description: `${basename(output)} · ${formatBytes(numberOf(reply.bytesOut))}`,
        durationMs: EXPORT_TOAST_MS,
        output,
        revealLabel: tr("cutout.toast.reveal"),
        openFailed: tr("toast.openFailed"),
      });
    } catch (error) {
      toast.error(tr("cutout.toast.exportFailed"), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  }, []);

  const runCopy = useCallback(async () => {
    const { image: open, doc: current, hasSelection: selected, busy: running, t: tr } = latest.current;
    if (!open || !exportAllowed({ sessionId: open.sessionId || null, hasSelection: selected, busy: running !== null })) return;
    setBusy("copy");
    try {
      await cutoutCopy(copyRequest(open.sessionId, current) as unknown as JsonObject);
      toast.success(tr("cutout.toast.copied"), { duration: COPY_TOAST_MS });
    } catch (error) {
      toast.error(tr("cutout.toast.copyFailed"), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  }, []);

  // ---- keys ----
  useWorkspaceKeys(active, { onOpen: () => void openDialog(), onRun: () => void runExport() });

  const keys = useRef({ undoEdit, redoEdit, runCopy, runExport });
  keys.current = { undoEdit, redoEdit, runCopy, runExport };
  const spaceHeld = useStageWindowKeys(active, {
    onKeyDown: (event, field) => {
      const action = keyAction(event, field ? "field" : "other");
      if (!action || !latest.current.image) return;
      event.preventDefault();
      const k = keys.current;
      switch (action.kind) {
        case "tool":
          setTool(action.tool);
          break;
        case "radius":
          setBrush((b) => ({ ...b, radius: nudgeRadius(b.radius, action.delta) }));
          break;
        case "undo":
          k.undoEdit();
          break;
        case "redo":
          k.redoEdit();
          break;
        case "copy":
          void k.runCopy();
          break;
        case "export":
          void k.runExport();
          break;
        case "zoom":
          stage.current?.zoomBy(action.factor);
          break;
        case "zoomReset":
          stage.current?.resetView();
          break;
      }
    },
  });

  // ---- display ----
  // A refined answer with nothing selected shows as the fast view, whose cover hides the source
  // just as well: the source picture then stays in the pane, and the first click does not pay for
  // its first paint (a large photo's costs a tenth of a second).
  const refinedCurrent = refined !== null && refined.doc === doc && refined.src !== null;
  const result: StageResult = refinedCurrent
    ? { kind: "refined", src: refined.src, detail: detail && detail.doc === doc ? { src: detail.src, rect: detail.rect } : null }
    : { kind: "fast" };
  // The toolbar and the panel are kept as elements while their inputs hold, so a mask or a view
  // arriving re-renders only the stage: an edit's picture reaches the screen a frame sooner.
  const canUndo = history.past.length > 0;
  const canRedo = history.future.length > 0;
  const toolbar = useMemo(() => {
    const toolOptions = (["ai", "keep", "erase", "pan"] as const).map((id) => ({
      value: id,
      label: t(`cutout.tool.${id}`),
      icon: TOOL_ICONS[id],
      ariaLabel: `${t(`cutout.tool.${id}`)} (${TOOL_KEYS[id]})`,
    }));
    return (
      <div data-slot="cutout-toolbar" className="flex shrink-0 items-center gap-2">
        <div className="w-[300px] shrink-0" role="group" aria-label={t("cutout.tool.label")}>
          <SegmentedControl<ToolMode> options={toolOptions} value={tool} onChange={setTool} tooltips />
        </div>
        <div className="mx-1 h-4 w-px bg-border" />
        <ToolbarButton label={`${t("cutout.undo")} (${formatShortcut("Z")})`} onClick={undoEdit} disabled={!canUndo}>
          <Undo2 className="size-3.5" aria-hidden="true" />
        </ToolbarButton>
        <ToolbarButton label={`${t("cutout.redo")} (${formatShortcut("Z", { shift: true })})`} onClick={redoEdit} disabled={!canRedo}>
          <Redo2 className="size-3.5" aria-hidden="true" />
        </ToolbarButton>
        <div className="min-w-0 flex-1" />
        <ZoomControls
          percent={zoomPercent}
          slot="cutout-zoom"
          labels={{ zoomIn: t("cutout.zoomIn"), zoomOut: t("cutout.zoomOut"), fit: t("cutout.fit") }}
          onZoom={(factor: number) => stage.current?.zoomBy(factor)}
          onFit={() => stage.current?.resetView()}
        />
      </div>
    );
  }, [t, tool, canUndo, canRedo, zoomPercent, undoEdit, redoEdit]);

  let main: ReactNode;
  if (image) {
    main = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pt-3">
        {toolbar}
        <CutoutStage
          ref={stage}
          image={image}
          doc={doc}
          tool={tool}
          brush={brush}
          backdrop={backdrop}
          spaceHeld={spaceHeld}
          fastMask={fastMask}
          hasSelection={hasSelection}
          hoverMask={hoverMask}
          result={result}
          disabled={!sessionId}
          dark={theme === "dark"}
          labels={{ original: t("cutout.pane.original"), cutout: t("cutout.pane.cutout"), badge: refining ? t("cutout.refining") : null }}
          onCommit={commit}
          onHover={onHover}
          onView={setView}
          onZoom={setZoomPercent}
        />
        <PhotoStatus slot="cutout-status" photo={image}>
          {sessionId && !hasSelection ? <span className="ml-auto min-w-0 truncate">{t("cutout.noSelection")}</span> : null}
        </PhotoStatus>
      </div>
    );
  } else if (opening) {
    main = (
      <OpeningView slot="cutout-opening" text={t("cutout.preparing", { name: opening.name })}>
        {opening.waitingForModels ? (
          <>
            <Download className="size-6 text-muted-foreground" aria-hidden="true" />
            <p className="text-[13px] font-semibold">{t("cutout.models.title")}</p>
            <p className="max-w-[420px] text-[12px] text-muted-foreground">{t("cutout.models.hint", { name: opening.name })}</p>
            <Button size="sm" onClick={() => onRequestModelDownload?.()} disabled={!onRequestModelDownload}>
              <Download className="size-3.5" aria-hidden="true" />
              {t("cutout.models.download")}
            </Button>
          </>
        ) : null}
      </OpeningView>
    );
  } else {
    main = (
      <PhotoEmptyState
        icon={LassoIcon}
        texts={{
          title: t("cutout.empty.title"),
          hint: t("cutout.empty.hint"),
          formats: t("cutout.empty.formats"),
          open: t("cutout.open"),
          download: t("cutout.models.download"),
          desktopOnly: t("cutout.desktopOnly"),
        }}
        desktop={desktop}
        modelsMissing={modelsMissing}
        onOpen={() => void openDialog()}
        onDownload={onRequestModelDownload}
      />
    );
  }

  // Export and copy read the screen as of their click.
  const actions = useRef({ runExport, runCopy });
  actions.current = { runExport, runCopy };
  const hasImage = image !== null;
  const panel = useMemo(() => {
    if (!hasImage) return null;
    const footer = (
      <ExportCopyButtons
        busy={busy}
        disabled={!canExport}
        labels={{ export: t("cutout.export"), exporting: t("cutout.exporting"), copy: t("cutout.copy") }}
        onExport={() => void actions.current.runExport()}
        onCopy={() => void actions.current.runCopy()}
      />
    );

    const resetPanel = () => {
      setBrush(defaultBrush());
      setBackdrop(DEFAULT_BACKDROP);
    };
    const backdropName = (id: Backdrop) => t(`cutout.backdrop.${id}`);
    return (
      <ParametersPanel title={t("cutout.panel.title")} resetLabel={t("cutout.panel.reset")} resetHint={t("cutout.panel.resetHint")} onReset={resetPanel} footer={footer}>
        <InspectorSection title={t("cutout.group.brush")}>
          <PanelHint>{t(`cutout.hint.${tool}`)}</PanelHint>
          <SliderRow
            label={t("tool.cutout.size.label")}
            value={brush.radius}
            range={BRUSH_RADIUS}
            shown={`${brush.radius} px`}
            onChange={(value) => setBrush((b) => ({ ...b, radius: clampRadius(value) }))}
          />
          <SliderRow
            label={t("tool.cutout.hardness.label")}
            value={brush.hardness}
            range={BRUSH_HARDNESS}
            shown={`${Math.round(brush.hardness * 100)}%`}
            onChange={(value) => setBrush((b) => ({ ...b, hardness: clampHardness(value) }))}
          />
        </InspectorSection>
        <InspectorSection title={t("cutout.group.backdrop")}>
          <div data-slot="cutout-backdrops" role="radiogroup" aria-label={t("cutout.group.backdrop")} className="grid grid-cols-4 gap-1.5">
            {BACKDROPS.map(({ id, color }) => (
              <Tooltip key={id}>
                <TooltipTrigger asChild>
                  <button
                    type="button"
                    role="radio"
                    aria-checked={backdrop === id}
                    aria-label={backdropName(id)}
                    onClick={() => setBackdrop(id)}
                    className={cn(
                      "h-8 rounded-md border transition-shadow",
                      backdrop === id ? "border-primary ring-2 ring-primary/30" : "border-border hover:border-foreground/30",
                    )}
                    style={color ? { backgroundColor: color } : { backgroundImage: "conic-gradient(#d4d4d8 25%, #ffffff 0 50%, #d4d4d8 0 75%, #ffffff 0)", backgroundSize: "10px 10px" }}
                  />
                </TooltipTrigger>
                <TooltipContent side="bottom">{backdropName(id)}</TooltipContent>
              </Tooltip>
            ))}
          </div>
          <p className="text-[11px] text-muted-foreground">{backdropName(backdrop)}</p>
        </InspectorSection>
        <p className="px-3 py-3 text-[10.5px] leading-snug text-muted-foreground">{t("cutout.note")}</p>
      </ParametersPanel>
    );
  }, [t, hasImage, tool, brush, backdrop, canExport, busy]);

  return (
    <PhotoScreen
      toolId={TOOL_ID}
      title={t("tool.cutout.label")}
      icon={LassoIcon}
      active={active}
      withPhoto={Boolean(image || opening)}
      labels={{ open: t("cutout.open"), close: t("cutout.close"), dropTitle: t("cutout.drop.title"), dropHint: t("cutout.drop.hint") }}
      desktop={desktop}
      dragging={dragging}
      onOpen={() => void openDialog()}
      onClose={forgetImage}
      panel={panel}
    >
      {main}
    </PhotoScreen>
  );
}
