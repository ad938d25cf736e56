// The AI Eraser screen: one photo at a time, opened from the dialog or dropped on the window; the
// brush marks what must go, the unmark tool takes marks back, and the marks are erased by the
// inpainting model a moment after each stroke (or on Erase while auto-apply is off). Undo, redo
// and reset walk the back end's history; Compare shows the original while held; Export writes
// "<name>_erased" beside the photo and Copy puts the result on the clipboard. The rules live in
// eraser-logic.ts, the timing in eraser-scheduling.ts, the pane in eraser-stage.tsx.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Eraser, Hand, LoaderCircle, Paintbrush, Redo2, RotateCcw, SplitSquareHorizontal, Undo2 } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { EraserIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { toast } from "@/components/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { toAssetUrl } from "@/ipc/asset-url";
import { errorText, isDesktop } from "@/ipc/bridge";
import {
  eraserApply, eraserCloseSession, eraserCopy, eraserExport, eraserLoadImage, eraserRedo, eraserReset, eraserUndo, type EraserState,
} from "@/ipc/commands/sessions";
import type { JsonObject } from "@/ipc/commands/call";
import { pickImage } from "@/ipc/dialogs";
import { useI18n } from "@/i18n/i18n-provider";
import { basename } from "@/lib/paths";
import { formatShortcut } from "@/lib/platform";
import { useModels } from "@/models/model-provider";
import { SliderRow, SwitchRow, ToolbarButton } from "../batch/panel-controls";
import { useFileDrops } from "../batch/use-file-drops";
import { useWorkspaceKeys } from "../batch/use-workspace-keys";
import { PanelHint, ParametersPanel } from "../batch/workspace-chrome";
import { SessionLoader } from "../stage/session-loader";
import { ExportCopyButtons, OpeningView, PhotoEmptyState, PhotoScreen, PhotoStatus, ZoomControls, toastWritten, useStageWindowKeys } from "../stage/stage-chrome";
import {
  ERASER_EXTENSIONS, ERASER_TOOL_ID, MIN_RADIUS, RADIUS_BEFORE_IMAGE, clampRadius, clearMaskShown, compareAllowed, diameterLabel, documentOf, effectiveTool,
  eraseButtonEnabled, exportedText, exportRequest, freshHistory, historyOf, idlePaint, keyAction, maxRadius, nudgeRadius, radiusForImage, redoAllowed,
  resetAllowed, shownAfter, toolAfterAutoApply, undoAction, unmarkAvailable,
  type EraserDocument, type EraserStroke, type EraserTool, type HistoryState, type PaintState,
} from "./eraser-logic";
import { EraseQueue } from "./eraser-scheduling";
import { EraserStage, type EraserStageHandle } from "./eraser-stage";

const EXPORT_TOAST_MS = 4000;
const COPY_TOAST_MS = 1800;

const TOOL_ICONS = { brush: Paintbrush, unmark: Eraser, pan: Hand } as const;
const TOOL_KEYS: Record<EraserTool, string> = { brush: "B", unmark: "E", pan: "H" };

/** The open photo, and the file the stage shows now (the latest preview, or the photo). */
interface OpenDocument extends EraserDocument {
  shown: string;
  /** Counts the loads, so reopening the same file starts a fresh view. */
  load: number;
}

export function EraserWorkspace({ active, onRequestModelDownload }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const { getMissingRequiredModels } = useModels();
  const modelsMissing = getMissingRequiredModels(ERASER_TOOL_ID).length > 0;

  const [doc, setDoc] = useState<OpenDocument | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [history, setHistory] = useState<HistoryState>(freshHistory);
  const [paint, setPaint] = useState<PaintState>(idlePaint);
  const [tool, setTool] = useState<EraserTool>("brush");
  const [autoApply, setAutoApplyState] = useState(true);
  const [radius, setRadius] = useState(RADIUS_BEFORE_IMAGE);
  const [comparing, setComparing] = useState({ button: false, key: false });
  const [busy, setBusy] = useState<"export" | "copy" | "history" | null>(null);
  const [zoomPercent, setZoomPercent] = useState(100);
  const stage = useRef<EraserStageHandle>(null);
  const loads = useRef(0);

  const latest = useRef({ t, doc, history, paint, busy, modelsMissing, onRequestModelDownload });
  latest.current = { t, doc, history, paint, busy, modelsMissing, onRequestModelDownload };

  // ---- back-end conversations (one set for the screen's life) ----
  const talk = useMemo(() => {
    const loader = new SessionLoader<JsonObject>({
      call: (path) => eraserLoadImage(path),
      sessionIdOf: (reply) => (typeof reply.sessionId === "string" ? reply.sessionId : null),
      closeSession: (id) => void eraserCloseSession(id),
      onLoaded: (path, reply) => {
        const loaded = documentOf(path, reply);
        setOpening(null);
        setDoc({ ...loaded, shown: loaded.displayPath, load: (loads.current += 1) });
        setRadius(radiusForImage(loaded));
      },
      onError: (message) => {
        setOpening(null);
        toast.error(latest.current.t("eraser.toast.openFailed"), { description: message });
      },
      errorText,
    });
    const queue = new EraseQueue<EraserState>({
      call: (request) => eraserApply(request as unknown as JsonObject),
      environment: () => ({ sessionId: latest.current.doc?.sessionId ?? null, desktop: isDesktop(), modelsMissing: latest.current.modelsMissing }),
      onPaint: setPaint,
      onErased: (reply) => {
        const answer = { ...reply } as Record<string, unknown>;
        setHistory(historyOf(answer));
        setDoc((d) => (d ? { ...d, shown: shownAfter(answer, d, false) } : d));
      },
      onDesktopOnly: () => toast.error(latest.current.t("eraser.desktopOnly")),
      onModelsMissing: () => latest.current.onRequestModelDownload?.(),
      onError: (message) => toast.error(latest.current.t("eraser.toast.eraseFailed"), { description: message }),
      errorText,
    });
    return { loader, queue };
  }, []);

  // The screen going away takes its session with it.
  useEffect(
    () => () => {
      talk.queue.dispose();
      talk.loader.close();
    },
    [talk],
  );

  /** Forgets the open photo and its marks and closes its session (a load in flight closes its own). */
  const forgetImage = useCallback(() => {
    talk.queue.reset();
    talk.loader.close();
    setDoc(null);
    setOpening(null);
    setHistory(freshHistory());
    setTool("brush");
    setComparing({ button: false, key: false });
  }, [talk]);

  // ---- opening ----
  const openPath = useCallback(
    (path: string) => {
      if (!isDesktop()) {
        toast.error(latest.current.t("eraser.desktopOnly"));
        return;
      }
      forgetImage();
      setOpening(basename(path));
      talk.loader.load(path);
    },
    [forgetImage, talk],
  );

  const openDialog = useCallback(async () => {
    if (!isDesktop()) {
      toast.error(t("eraser.desktopOnly"));
      return;
    }
    try {
      const path = await pickImage({ title: t("eraser.dialog.title"), filterName: t("eraser.dialog.filter"), extensions: [...ERASER_EXTENSIONS] });
      if (path) openPath(path);
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  }, [openPath, t]);

  const dragging = useFileDrops(active, (paths) => {
    const first = paths.find((path) => (ERASER_EXTENSIONS as readonly string[]).includes(path.split(".").pop()?.toLowerCase() ?? ""));
    if (first) openPath(first);
  });

  useEffect(() => {
    if (!active) setComparing({ button: false, key: false });
  }, [active]);

  // ---- painting and erasing ----
  const sessionId = doc?.sessionId ?? null;
  const shownTool = effectiveTool(tool, autoApply, paint.pending.length);
  const strokesShown = paint.pending;

  const onStroke = useCallback((stroke: EraserStroke) => talk.queue.released(stroke), [talk]);
  const onPress = useCallback(() => talk.queue.pressed(), [talk]);
  const applyNow = useCallback(() => talk.queue.apply(), [talk]);
  const clearMarks = useCallback(() => talk.queue.clear(), [talk]);

  const setAutoApply = useCallback(
    (on: boolean) => {
      setTool((current) => toolAfterAutoApply(current, on));
      setAutoApplyState(on);
      talk.queue.setAutoApply(on);
    },
    [talk],
  );

  // ---- history ----
  // One history call at a time, each checked when its turn comes: quick presses queue up.
  const historyChain = useRef<Promise<void>>(Promise.resolve());
  const runHistory = useCallback(
    (kind: "undo" | "redo" | "reset") => {
      historyChain.current = historyChain.current.then(async () => {
        const { doc: open, paint: marks, history: state } = latest.current;
        if (!open?.sessionId) return;
        let call: Promise<EraserState>;
        if (kind === "undo") {
          const action = undoAction(marks, state);
          if (action === "dropPending") {
            talk.queue.dropNewest();
            return;
          }
          if (action !== "call") return;
          call = eraserUndo(open.sessionId);
        } else if (kind === "redo") {
          if (!redoAllowed(marks, state)) return;
          talk.queue.clear();
          call = eraserRedo(open.sessionId);
        } else {
          if (!resetAllowed(marks, state)) return;
          talk.queue.clear();
          call = eraserReset(open.sessionId);
        }
        setBusy("history");
        try {
          const reply = await call;
          // Another photo may have been opened meanwhile.
          if (latest.current.doc?.sessionId !== open.sessionId) return;
          const answer = { ...reply } as Record<string, unknown>;
          setHistory(historyOf(answer));
          setDoc((d) => (d && d.sessionId === open.sessionId ? { ...d, shown: shownAfter(answer, d, kind === "reset") } : d));
        } catch (error) {
          toast.error(errorText(error));
        } finally {
          setBusy((b) => (b === "history" ? null : b));
        }
      });
    },
    [talk],
  );

  // ---- export and copy ----
  const outputAllowed = Boolean(sessionId) && busy !== "export" && busy !== "copy";

  const runExport = useCallback(async () => {
    const { doc: open, busy: running, t: tr } = latest.current;
    if (!open?.sessionId || running === "export" || running === "copy") return;
    setBusy("export");
    try {
      const reply = await eraserExport(exportRequest(open.sessionId, open.path, open.sourceFormat) as unknown as JsonObject);
      const output = typeof reply.output === "string" ? reply.output : "";
      toastWritten(tr("eraser.toast.exported"), {
        description: exportedText(reply),
        durationMs: EXPORT_TOAST_MS,
        output,
        revealLabel: tr("eraser.toast.reveal"),
        openFailed: tr("toast.openFailed"),
      });
    } catch (error) {
      toast.error(tr("eraser.toast.exportFailed"), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  }, []);

  const runCopy = useCallback(async () => {
    const { doc: open, busy: running, t: tr } = latest.current;
    if (!open?.sessionId || running === "export" || running === "copy") return;
    setBusy("copy");
    try {
      await eraserCopy(open.sessionId);
      toast.success(tr("eraser.toast.copied"), { duration: COPY_TOAST_MS });
    } catch (error) {
      toast.error(tr("eraser.toast.copyFailed"), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  }, []);

  // ---- keys ----
  useWorkspaceKeys(active, { onOpen: () => void openDialog(), onRun: () => void runExport() });

  const keys = useRef({ runHistory, runCopy, runExport, applyNow, clearMarks, autoApply });
  keys.current = { runHistory, runCopy, runExport, applyNow, clearMarks, autoApply };
  const spaceHeld = useStageWindowKeys(active, {
    onKeyDown: (event, field) => {
      const { doc: open, paint: marks, history: state } = latest.current;
      const k = keys.current;
      const action = keyAction(event, field ? "field" : "other", { autoApply: k.autoApply, paint: marks, history: state });
      if (!action || !open) return;
      event.preventDefault();
      switch (action.kind) {
        case "tool":
          setTool(action.tool);
          break;
        case "radius":
          setRadius((r) => nudgeRadius(r, action.delta, maxRadius(open)));
          break;
        case "undo":
          k.runHistory("undo");
          break;
        case "redo":
          k.runHistory("redo");
          break;
        case "apply":
          k.applyNow();
          break;
        case "clearPending":
          k.clearMarks();
          break;
        case "compare":
          setComparing((c) => ({ ...c, key: true }));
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
        case "open":
          break;
      }
    },
    onKeyUp: (event) => {
      if (event.key === "\\") setComparing((c) => ({ ...c, key: false }));
    },
    onBlur: () => setComparing({ button: false, key: false }),
  });

  // ---- display ----
  const erasing = paint.erasing !== null;
  const showOriginal = (comparing.button || comparing.key) && compareAllowed(history);
  const maxR = maxRadius(doc);
  const undoEnabled = undoAction(paint, history) !== null && busy !== "history";
  const toolOptions = (["brush", "unmark", "pan"] as const).map((id) => ({
    value: id,
    label: t(`eraser.tool.${id}`),
    icon: TOOL_ICONS[id],
    ariaLabel: `${t(`eraser.tool.${id}`)} (${TOOL_KEYS[id]})`,
    disabled: id === "unmark" && !unmarkAvailable(autoApply, paint.pending.length),
  }));
  const badge = showOriginal ? t("eraser.original") : erasing ? t("eraser.erasing") : null;
  const holdCompare = (on: boolean) => setComparing((c) => ({ ...c, button: on }));

  let main: ReactNode;
  if (doc) {
    main = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pt-3">
        <div data-slot="eraser-toolbar" className="flex shrink-0 items-center gap-2">
          <div className="w-[240px] shrink-0" role="group" aria-label={t("eraser.tool.label")}>
            <SegmentedControl<EraserTool> options={toolOptions} value={shownTool} onChange={setTool} tooltips />
          </div>
          <div className="mx-1 h-4 w-px bg-border" />
          <ToolbarButton label={`${t("eraser.undo")} (${formatShortcut("Z")})`} onClick={() => runHistory("undo")} disabled={!undoEnabled}>
            <Undo2 className="size-3.5" aria-hidden="true" />
          </ToolbarButton>
          <ToolbarButton
            label={`${t("eraser.redo")} (${formatShortcut("Z", { shift: true })})`}
            onClick={() => runHistory("redo")}
            disabled={!redoAllowed(paint, history) || busy === "history"}
          >
            <Redo2 className="size-3.5" aria-hidden="true" />
          </ToolbarButton>
          <ToolbarButton label={t("eraser.reset")} onClick={() => runHistory("reset")} disabled={!resetAllowed(paint, history) || busy === "history"}>
            <RotateCcw className="size-3.5" aria-hidden="true" />
          </ToolbarButton>
          <Tooltip>
            <TooltipTrigger asChild>
              <Button
                variant={showOriginal ? "secondary" : "ghost"}
                size="sm"
                className="h-7 gap-1.5 px-2 text-[11.5px]"
                data-slot="eraser-compare"
                disabled={!compareAllowed(history)}
                onPointerDown={(event) => {
                  event.currentTarget.setPointerCapture?.(event.pointerId);
                  holdCompare(true);
                }}
                onPointerUp={() => holdCompare(false)}
                onPointerCancel={() => holdCompare(false)}
                onLostPointerCapture={() => holdCompare(false)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === " ") holdCompare(true);
                }}
                onKeyUp={() => holdCompare(false)}
              >
                <SplitSquareHorizontal className="size-3.5" aria-hidden="true" />
                {t("eraser.compare")}
              </Button>
            </TooltipTrigger>
            <TooltipContent side="bottom">{t("eraser.compareHint")}</TooltipContent>
          </Tooltip>
          <div className="min-w-0 flex-1" />
          <ZoomControls
            percent={zoomPercent}
            slot="eraser-zoom"
            labels={{ zoomIn: t("eraser.zoomIn"), zoomOut: t("eraser.zoomOut"), fit: t("eraser.fit") }}
            onZoom={(factor) => stage.current?.zoomBy(factor)}
            onFit={() => stage.current?.resetView()}
          />
        </div>
        <EraserStage
          ref={stage}
          image={{ src: toAssetUrl(showOriginal ? doc.displayPath : doc.shown), width: doc.width, height: doc.height }}
          viewKey={`${doc.load}`}
          strokes={strokesShown}
          tool={shownTool}
          radius={radius}
          spaceHeld={spaceHeld}
          comparing={showOriginal}
          disabled={!sessionId}
          label={t("eraser.stage")}
          badge={badge}
          onPress={onPress}
          onStroke={onStroke}
          onZoom={setZoomPercent}
        />
        <PhotoStatus slot="eraser-status" photo={doc}>
          {history.editCount > 0 ? <span className="whitespace-nowrap tabular-nums">· {t("eraser.edits", { count: history.editCount })}</span> : null}
          {erasing ? (
            <span className="ml-auto flex items-center gap-1.5 whitespace-nowrap">
              <LoaderCircle className="size-3 animate-spin" aria-hidden="true" />
              {t("eraser.erasing")}
            </span>
          ) : null}
        </PhotoStatus>
      </div>
    );
  } else if (opening) {
    main = <OpeningView slot="eraser-opening" text={t("eraser.opening", { name: opening })} />;
  } else {
    main = (
      <PhotoEmptyState
        icon={EraserIcon}
        texts={{
          title: t("eraser.empty.title"),
          hint: t("eraser.empty.hint"),
          formats: t("eraser.empty.formats"),
          open: t("eraser.open"),
          download: t("eraser.models.download"),
          desktopOnly: t("eraser.desktopOnly"),
        }}
        desktop={desktop}
        modelsMissing={modelsMissing}
        onOpen={() => void openDialog()}
        onDownload={onRequestModelDownload}
      />
    );
  }

  const footer = (
    <ExportCopyButtons
      busy={busy === "history" ? null : busy}
      disabled={!outputAllowed}
      labels={{ export: t("eraser.export"), exporting: t("eraser.exporting"), copy: t("eraser.copy") }}
      onExport={() => void runExport()}
      onCopy={() => void runCopy()}
    />
  );

  const resetPanel = () => {
    setRadius(doc ? radiusForImage(doc) : RADIUS_BEFORE_IMAGE);
    setAutoApply(true);
  };

  return (
    <PhotoScreen
      toolId={ERASER_TOOL_ID}
      title={t("tool.eraser.label")}
      icon={EraserIcon}
      active={active}
      withPhoto={Boolean(doc || opening)}
      labels={{ open: t("eraser.open"), close: t("eraser.close"), dropTitle: t("eraser.drop.title"), dropHint: t("eraser.drop.hint") }}
      desktop={desktop}
      dragging={dragging}
      onOpen={() => void openDialog()}
      onClose={forgetImage}
      panel={
        doc ? (
          <ParametersPanel title={t("eraser.panel.title")} resetLabel={t("eraser.panel.reset")} resetHint={t("eraser.panel.resetHint")} onReset={resetPanel} footer={footer}>
            <InspectorSection title={t("eraser.group.brush")}>
              <PanelHint>{t(`eraser.hint.${shownTool}`)}</PanelHint>
              <SliderRow
                label={t("eraser.brushSize")}
                value={radius}
                range={{ min: MIN_RADIUS, max: maxR, step: 1 }}
                shown={diameterLabel(radius)}
                onChange={(value) => setRadius(clampRadius(value, maxR))}
              />
            </InspectorSection>
            <InspectorSection title={t("eraser.group.apply")}>
              <SwitchRow label={t("eraser.autoApply")} checked={autoApply} onChange={setAutoApply} />
              <PanelHint>{autoApply ? t("eraser.autoApplyHint") : t("eraser.manualHint")}</PanelHint>
              {!autoApply ? (
                <div className="flex gap-2">
                  <Button size="sm" className="flex-1" data-slot="eraser-apply" disabled={!eraseButtonEnabled(paint, autoApply)} onClick={applyNow}>
                    {erasing ? <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" /> : <Eraser className="size-3.5" aria-hidden="true" />}
                    {t("eraser.erase")}
                  </Button>
                  {clearMaskShown(paint, autoApply) ? (
                    <Button size="sm" variant="outline" className="flex-1" onClick={clearMarks}>
                      {t("eraser.clearMask")}
                    </Button>
                  ) : null}
                </div>
              ) : null}
            </InspectorSection>
            <p className="px-3 py-3 text-[10.5px] leading-snug text-muted-foreground">{t("eraser.note")}</p>
          </ParametersPanel>
        ) : null
      }
    >
      {main}
    </PhotoScreen>
  );
}
