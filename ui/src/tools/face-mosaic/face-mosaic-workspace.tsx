// The face-mosaic tool's screen: images are added and their faces detected at once; each image is
// reviewed on a canvas with an approximate live cover, faces toggled and boxes moved or drawn by
// hand (30 undo steps per image); the inspector sets the cover for every image; Export writes all
// images through `face_mosaic_images`, Copy puts the current one on the clipboard.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Copy, Eye, MousePointer2, Redo2, ScanFace, Square, Undo2, ZoomIn, ZoomOut } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ScanFaceIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { toast } from "@/components/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { errorText, isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelFaceDetect, cancelFaceMosaic, faceDetectBatch, faceMosaicCopy, faceMosaicImages } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import type { ProbedImage } from "@/ipc/commands/files";
import { pickImage } from "@/ipc/dialogs";
import { onFaceDetectProgress, onFaceMosaicProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatBytes } from "@/lib/format";
import { formatLabel } from "@/lib/image-formats";
import { formatShortcut, usePlatform } from "@/lib/platform";
import { BatchFooter } from "../batch/batch-footer";
import { ColorField } from "../batch/color-field";
import { ThumbnailStrip } from "../batch/compare-view";
import { ErrorText, itemDims } from "../batch/display";
import { ItemMenu, itemMenuEntries } from "../batch/item-menu";
import { itemFromProbe, patchItem, resultUrl } from "../batch/list-items";
import { outputFormatOptions, SegmentedRow, SliderRow, SwitchRow, ToolbarButton } from "../batch/panel-controls";
import type { SaveSettings } from "../batch/save-location";
import { SavePanel, showSaveProblem, useSavePanelTexts, type SaveField } from "../batch/save-panel";
import { progressPercent, useBatchRun } from "../batch/use-batch-run";
import { probeSource, useBatchImageList, type ImageSource } from "../batch/use-image-list";
import { WarningMark, replacementWarningMessages, warningText } from "../batch/result-warnings";
import { isTextField, useWorkspaceKeys } from "../batch/use-workspace-keys";
import {
  BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, ListActions, ListAddButtons, PanelHint, PanelRow, ParametersPanel, RunArea,
} from "../batch/workspace-chrome";
import { FaceCanvas, clampZoom, type CanvasTool } from "./face-canvas";
import {
  COLOR_SWATCHES, DetectSequence, FACE_EXTENSIONS, FACE_MOSAIC_DEFAULTS, NO_EDITS, RANGES, STICKERS, STICKER_EXTENSIONS,
  addManualRegion, applyDetection, cancelDetection, commitEdits, copyRequest, deleteRegion, exportBlocked, exportSummaryTexts, exportedUnmasked, facesAbove,
  globalStyleOf, keepLargestFace, moveRegion, newManualRegion, percentText, planExport, redoEdits, setAllFaces, signedPercentText,
  toggleRegion, undoEdits, visibleRegions, withStyle,
  type FaceDetection, type FaceFormatChoice, type FaceItem, type FaceMosaicResult, type FaceMosaicSettings, type ImageEdits,
  type MosaicShape, type MosaicStyle,
} from "./face-mosaic-logic";
import { stickerUrl } from "./stickers";

const TOOL_ID = "face-mosaic";
const RESET_TOAST_MS = 1600;

function faceItemFromProbe(probe: ProbedImage, unsupportedText: string): FaceItem {
  return {
    ...itemFromProbe(probe, { unsupportedText }),
    // One entry per path: the path is the image's identity in detection events and results.
    id: probe.path,
    detectStatus: "pending",
    detection: null,
    detectError: null,
    edits: NO_EDITS,
    undo: [],
    redo: [],
  };
}

/** Kept are the files the probe read: a size, a format and no error. */
const readable = (item: FaceItem) => item.width > 0 && item.height > 0 && Boolean(item.format) && !item.error;

export function FaceMosaicWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const platform = usePlatform();
  const desktop = isDesktop();
  const run = useBatchRun();
  const [settings, setSettings] = useState<FaceMosaicSettings>({ ...FACE_MOSAIC_DEFAULTS });
  const [tool, setTool] = useState<CanvasTool>("select");
  const [selectedRegion, setSelectedRegion] = useState<string | null>(null);
  const [originalHeld, setOriginalHeld] = useState(false);
  const [originalOn, setOriginalOn] = useState(false);
  const [zoom, setZoom] = useState(1);
  const saveTexts = useSavePanelTexts();
  const locked = run.running;
  const sequence = useRef(new DetectSequence());

  const source = useMemo<ImageSource<FaceItem>>(() => {
    const probe = probeSource<FaceItem>((p) => faceItemFromProbe(p, t("upscale.error.unsupported")));
    const keep = (items: FaceItem[]) => {
      const kept = items.filter(readable);
      if (items.length > 0 && kept.length === 0) toast.error(t("faceMosaic.toast.noImages"));
      return kept;
    };
    return {
      readPaths: async (paths) => keep(await probe.readPaths(paths)),
      readFolder: async (dir) => keep(await probe.readFolder(dir)),
    };
  }, [t]);
  const list = useBatchImageList<FaceItem>({ active, locked, source, extensions: FACE_EXTENSIONS, emptyFolder: t("faceMosaic.toast.emptyFolder") });
  const { items, setItems, selected } = list;

  const latest = useRef({ items, settings, selected });
  latest.current = { items, settings, selected };

  // ---- detection ----
  const detect = useCallback(
    async (paths: string[], highRecall: boolean) => {
      if (paths.length === 0 || !isDesktop()) return;
      const runId = sequence.current.next();
      const inRun = new Set(paths);
      setItems((all) => all.map((item) => (inRun.has(item.path) ? { ...item, detectStatus: "detecting" as const, detectError: null } : item)));
      const failureText = t("faceMosaic.error.detect");
      try {
        const reply = (await faceDetectBatch(paths, highRecall)) as unknown as BatchPayload[];
        if (!sequence.current.isLatest(runId)) return;
        const byPath = new Map((reply ?? []).map((entry) => [entry.path, entry]));
        setItems((all) =>
          all.map((item) => {
            if (!inRun.has(item.path)) return item;
            const entry = byPath.get(item.path);
            if (!entry || entry.cancelled) return cancelDetection(item);
            return applyDetection(item, (entry.detection as FaceDetection | null) ?? null, entry.error, failureText);
          }),
        );
      } catch (error) {
        if (!sequence.current.isLatest(runId)) return;
        toast.error(errorText(error) || failureText);
        setItems((all) => all.map((item) => (inRun.has(item.path) && item.detectStatus === "detecting" ? cancelDetection(item) : item)));
      }
    },
    [setItems, t],
  );

  // Every image without a detection goes into the next run: a new run cancels the one in flight.
  const known = useRef(new Set<string>());
  useEffect(() => {
    const fresh = items.filter((item) => !known.current.has(item.path));
    known.current = new Set(items.map((item) => item.path));
    if (fresh.length === 0) return;
    const waiting = items.filter((item) => item.detectStatus !== "done").map((item) => item.path);
    void detect(waiting, latest.current.settings.highRecall);
  }, [items, detect]);

  useEffect(() => {
    let live = true;
    const ends: Unlisten[] = [];
    const keep = (end: Unlisten) => (live ? ends.push(end) : end());
    const failureText = t("faceMosaic.error.detect");
    void onFaceDetectProgress((payload) => {
      if (payload.cancelled || !payload.path) return;
      const path = payload.path;
      setItems((all) => all.map((item) => (item.path === path ? applyDetection(item, (payload.detection as FaceDetection | null) ?? null, payload.error, failureText) : item)));
    }).then(keep);
    return () => {
      live = false;
      for (const end of ends) end();
    };
  }, [setItems, t]);

  const redetectAll = (highRecall: boolean) => void detect(latest.current.items.map((item) => item.path), highRecall);

  // ---- settings ----
  const changeSettings = (next: FaceMosaicSettings) => {
    if (locked) return;
    setSettings(next);
    if (next.highRecall !== settings.highRecall) redetectAll(next.highRecall);
  };
  const set = <K extends keyof FaceMosaicSettings>(field: K, value: FaceMosaicSettings[K]) => {
    if (settings[field] !== value) changeSettings({ ...settings, [field]: value });
  };
  const resetParameters = () => {
    if (locked) return;
    changeSettings({ ...FACE_MOSAIC_DEFAULTS });
    toast.success(t("toast.reset"), { description: t("tool.face-mosaic.label"), duration: RESET_TOAST_MS });
  };

  // ---- edits of the current image ----
  const current = selected;
  const threshold = settings.minConfidence;
  const regions = useMemo(() => (current ? visibleRegions(current.detection, current.edits, threshold) : []), [current, threshold]);
  const above = current ? facesAbove(current.detection, threshold) : [];

  const edit = (change: (edits: ImageEdits, item: FaceItem) => ImageEdits) => {
    if (locked || !current) return;
    setItems((all) => patchItem(all, current.id, (item) => commitEdits(item, change(item.edits, item))));
  };
  const undo = () => current && !locked && setItems((all) => patchItem(all, current.id, undoEdits));
  const redo = () => current && !locked && setItems((all) => patchItem(all, current.id, redoEdits));
  const selectedVisible = regions.find((region) => region.id === selectedRegion) ?? null;

  useEffect(() => setSelectedRegion(null), [current?.id]);

  // ---- export ----
  const startExport = useCallback(async () => {
    const { items: all, settings: chosen } = latest.current;
    if (run.running || all.length === 0) return;
    if (!isDesktop()) {
      toast.error(t("faceMosaic.error.desktopOnly"));
      return;
    }
    const plan = planExport(all, chosen);
    if (!plan.ok) {
      showSaveProblem(plan.problem, t);
      return;
    }
    const failureText = t("faceMosaic.error.export");
    let thrown: string | null = null;
    let unmasked = 0;
    await run.start({
      ids: plan.ids,
      requests: plan.requests,
      matchBy: "input",
      keyOf: (request) => request.input,
      subscribe: (handler) => onFaceMosaicProgress(handler) as Promise<Unlisten>,
      call: (requests) => faceMosaicImages(requests as unknown as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText,
      texts: exportSummaryTexts(t, plan.requests.length, () => unmasked),
      onStart: () => {
        const inRun = new Set(plan.ids);
        setItems((list) => list.map((item) => (inRun.has(item.id) ? { ...item, status: "running" as const, error: null, exportCancelled: false, unmasked: false } : item)));
      },
      onSettle: (id, settlement) => {
        const settledAt = Date.now();
        if (settlement.kind === "failed" && settlement.payload === null) {
          // The command itself failed: nothing was written, the images wait again.
          thrown = settlement.error;
          setItems((list) => patchItem(list, id, { status: "pending", error: null }));
          return;
        }
        const result = settlement.kind === "done" ? (settlement.outcome as FaceMosaicResult) : null;
        if (result && exportedUnmasked(result)) unmasked += 1;
        setItems((list) =>
          patchItem(list, id, (item) => {
            if (settlement.kind === "cancelled") return { ...item, status: "pending", exportCancelled: true };
            if (settlement.kind === "failed" || !result) return { ...item, status: "error", error: settlement.kind === "failed" ? settlement.error || failureText : failureText };
            return {
              ...item,
              status: "done",
              error: null,
              bytesOut: result.bytesOut,
              outputPath: result.output,
              outputSrc: resultUrl(result.output, settledAt),
              outputFormat: result.format,
              elapsedMs: result.elapsedMs,
              regionCount: result.regionCount,
              // The face-mosaic warnings are bare codes.
              warnings: (Array.isArray(result.warnings) ? result.warnings : []).filter((code) => typeof code === "string").map((code) => ({ code })),
              unmasked: exportedUnmasked(result),
            };
          }),
        );
      },
    });
    if (thrown) toast.error(thrown);
  }, [run, setItems, t]);

  const copyCurrent = useCallback(async () => {
    const { selected: item, settings: chosen } = latest.current;
    if (!item || run.running) return;
    try {
      await faceMosaicCopy(copyRequest(item, chosen) as unknown as JsonObject);
      toast.success(t("faceMosaic.toast.copied"));
    } catch (error) {
      toast.error(errorText(error));
    }
  }, [run.running, t]);

  const clearList = () => {
    if (locked) return;
    sequence.current.invalidate();
    void cancelFaceDetect().catch(() => undefined);
    list.clear();
  };

  // ---- keys ----
  const exportDisabled = !desktop || exportBlocked(items, settings, locked);
  useWorkspaceKeys(active, {
    onOpen: () => {
      if (!locked && !list.reading) void list.pickFiles();
    },
    onRun: () => {
      if (!exportDisabled) void startExport();
    },
  });
  const keys = useRef({ undo, redo, copyCurrent, selectedVisible, current, edit });
  keys.current = { undo, redo, copyCurrent, selectedVisible, current, edit };
  useEffect(() => {
    if (!active) return;
    const down = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isTextField(event.target) || document.querySelector('[data-slot="dialog-content"]')) return;
      const k = keys.current;
      const mod = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (mod && key === "z") {
        event.preventDefault();
        if (event.shiftKey) k.redo();
        else k.undo();
      } else if (mod && key === "c") {
        event.preventDefault();
        void k.copyCurrent();
      } else if (mod) {
        return;
      } else if (key === "v") setTool("select");
      else if (key === "r") setTool("box");
      else if (event.key === "\\") setOriginalHeld(true);
      else if ((event.key === "Delete" || event.key === "Backspace") && k.selectedVisible && k.current) {
        event.preventDefault();
        const region = k.selectedVisible;
        k.edit((edits, item) => deleteRegion(edits, item.detection, region));
        if (region.source === "manual") setSelectedRegion(null);
      }
    };
    const up = (event: KeyboardEvent) => {
      if (event.key === "\\") setOriginalHeld(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [active]);

  const chooseSticker = async () => {
    try {
      const path = await pickImage({ title: t("faceMosaic.sticker.customDialog"), filterName: t("faceMosaic.sticker.customFilter"), extensions: STICKER_EXTENSIONS });
      if (path) changeSettings({ ...settings, style: "sticker", customStickerPath: path });
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  };

  // ---- view ----
  const listTexts = { add: t("compress.add"), addFolder: t("compress.addFolder"), clear: t("compress.clear") };
  const doneCount = items.filter((item) => item.status === "done").length;
  const failedCount = items.filter((item) => item.status === "error").length;
  const shortcut = (key: string, shift = false) => formatShortcut(key, { os: platform, shift });

  const warningsOf = (item: FaceItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);
  const statusOf = (item: FaceItem) => {
    if (item.status === "running") return <span>{t("faceMosaic.status.exporting")}</span>;
    if (item.status === "error") return <ErrorText error={item.error}>{t("faceMosaic.error.export")}</ErrorText>;
    if (item.detectStatus === "detecting") return <span>{t("faceMosaic.status.detecting")}</span>;
    if (item.detectStatus === "error") return <ErrorText error={item.detectError}>{t("faceMosaic.error.detect")}</ErrorText>;
    if (item.detectStatus === "pending" && !item.detection) return <span>{t("faceMosaic.status.pending")}</span>;
    const shown = visibleRegions(item.detection, item.edits, threshold);
    const faces = shown.filter((region) => region.source === "auto");
    const base = faces.length === 0 && shown.length === 0 ? t("faceMosaic.status.noFaces") : t("faceMosaic.status.faces", { on: shown.filter((r) => r.enabled).length, count: shown.length });
    if (item.status === "done" && item.unmasked) {
      return (
        <span data-slot="unmasked-warning" className="font-medium text-warning">
          {`${t("faceMosaic.status.unmasked")} · ${formatBytes(item.bytesOut ?? 0)}`}
        </span>
      );
    }
    if (item.status === "done") return <span>{`${base} · ${t("faceMosaic.status.exported")} ${formatBytes(item.bytesOut ?? 0)}`}</span>;
    if (item.exportCancelled) return <span>{`${base} · ${t("faceMosaic.status.cancelled")}`}</span>;
    return <span>{base}</span>;
  };

  const styleOptions: { value: MosaicStyle; label: string }[] = (["mosaic", "blur", "solid", "sticker"] as const).map((value) => ({ value, label: t(`faceMosaic.style.${value}`) }));
  const shapeOptions: { value: MosaicShape; label: string }[] = (["ellipse", "roundedRect", "rect"] as const).map((value) => ({ value, label: t(`faceMosaic.shape.${value}`) }));

  let main;
  if (items.length === 0) {
    main = (
      <EmptyDropZone
        icon={ScanFaceIcon}
        title={t("faceMosaic.empty.title")}
        hint={t("faceMosaic.empty.hint")}
        formats={t("faceMosaic.empty.formats")}
        actions={<ListAddButtons list={list} texts={listTexts} />}
        note={!desktop ? t("faceMosaic.error.desktopOnly") : null}
      />
    );
  } else if (current) {
    const canvasTools = (
      <div data-slot="face-toolbar" className="flex h-10 shrink-0 items-center gap-1 border-b border-border bg-background px-3">
        <SegmentedControl<CanvasTool>
          aria-label={t("faceMosaic.tool.label")}
          options={[
            { value: "select", label: `${t("faceMosaic.tool.select")}`, icon: MousePointer2 },
            { value: "box", label: `${t("faceMosaic.tool.box")}`, icon: Square },
          ]}
          value={tool}
          onChange={setTool}
          className="w-[150px] shrink-0"
        />
        <div className="mx-1 h-4 w-px bg-border" />
        <ToolbarButton label={`${t("faceMosaic.undo")} (${shortcut("Z")})`} onClick={undo} disabled={locked || current.undo.length === 0}>
          <Undo2 className="size-3.5" aria-hidden="true" />
        </ToolbarButton>
        <ToolbarButton label={`${t("faceMosaic.redo")} (${shortcut("Z", true)})`} onClick={redo} disabled={locked || current.redo.length === 0}>
          <Redo2 className="size-3.5" aria-hidden="true" />
        </ToolbarButton>
        {/* A long status (no faces, what to do) takes a second line rather than losing its end. */}
        <div data-slot="face-status" className="line-clamp-2 min-w-0 flex-1 px-2 text-center text-[11px] leading-tight text-muted-foreground">
          {statusOf(current)} <WarningMark text={warningsOf(current)} />
        </div>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant={originalOn || originalHeld ? "secondary" : "ghost"}
              size="sm"
              aria-pressed={originalOn || originalHeld}
              onClick={() => setOriginalOn((on) => !on)}
            >
              <Eye className="size-3.5" aria-hidden="true" />
              {t("faceMosaic.original")}
            </Button>
          </TooltipTrigger>
          <TooltipContent side="bottom">{t("faceMosaic.originalHint")}</TooltipContent>
        </Tooltip>
        <div className="mx-1 h-4 w-px bg-border" />
        <ToolbarButton label={t("faceMosaic.zoomOut")} onClick={() => setZoom((z) => clampZoom(z * 0.8))}>
          <ZoomOut className="size-3.5" aria-hidden="true" />
        </ToolbarButton>
        <button
          type="button"
          className="h-7 w-12 rounded-md font-mono text-[10.5px] text-muted-foreground tabular-nums hover:bg-secondary"
          onClick={() => setZoom(1)}
          aria-label={t("faceMosaic.fit")}
        >
          {Math.round(zoom * 100)}%
        </button>
        <ToolbarButton label={t("faceMosaic.zoomIn")} onClick={() => setZoom((z) => clampZoom(z * 1.25))}>
          <ZoomIn className="size-3.5" aria-hidden="true" />
        </ToolbarButton>
      </div>
    );
    main = (
      <>
        {canvasTools}
        <FaceCanvas
          src={current.src}
          name={current.name}
          imageWidth={current.width}
          imageHeight={current.height}
          style={globalStyleOf(settings)}
          regions={regions}
          tool={tool}
          selectedId={selectedRegion}
          showOriginal={originalOn || originalHeld}
          zoom={zoom}
          disabled={locked}
          label={t("faceMosaic.canvas", { name: current.name })}
          onZoom={setZoom}
          onSelect={setSelectedRegion}
          onToggle={(region) => edit((edits, item) => toggleRegion(edits, item.detection, region))}
          onChangeBox={(region, box) => edit((edits, item) => moveRegion(edits, item.detection, region, box))}
          onDraw={(box) => {
            const region = newManualRegion(box);
            edit((edits) => addManualRegion(edits, region));
            setTool("select");
            setSelectedRegion(region.id);
          }}
        />
        <div className="flex shrink-0 items-center gap-2 px-4 pb-2">
          <div className="min-w-0 flex-1">
            <ThumbnailStrip
              items={items}
              selectedId={current.id}
              onSelect={list.select}
              thumbnailOf={(item) => (item.status === "done" && item.outputSrc ? item.outputSrc : item.src)}
              texts={{ left: t("compress.strip.left"), right: t("compress.strip.right") }}
              warningOf={(item) => (item.status === "done" && item.unmasked ? t("faceMosaic.status.unmasked") : null)}
            />
          </div>
          <ItemMenu
            label={t("compress.menu.open", { name: current.name })}
            entries={itemMenuEntries(
              current,
              {
                revealOriginal: t("compress.menu.revealOriginal"),
                revealOutput: t("faceMosaic.menu.revealOutput"),
                copyOriginal: t("compress.menu.copyOriginal"),
                copyOutput: t("faceMosaic.menu.copyOutput"),
                remove: t("compress.menu.remove"),
                openFailed: t("toast.openFailed"),
              },
              { onRemove: () => list.remove(current.id), removeDisabled: locked },
            )}
          />
        </div>
      </>
    );
  }

  const finished = run.running ? run.finished : doneCount + failedCount;
  const total = run.running ? run.total : items.length;
  const exportLabel = items.length > 1 ? t("faceMosaic.exportCount", { count: items.length }) : t("faceMosaic.export");
  const intensityLabel = settings.style === "blur" ? t("faceMosaic.blurStrength") : t("faceMosaic.pixelSize");

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("tool.face-mosaic.label")} active={active}>
      <BatchHeader
        icon={ScanFaceIcon}
        title={t("tool.face-mosaic.label")}
        count={t("compress.count", { count: items.length })}
        actions={
          items.length > 0 ? (
            <ListActions texts={listTexts} onAdd={() => void list.pickFiles()} onAddFolder={() => void list.pickFolder()} onClear={clearList} disabled={locked || list.reading} />
          ) : null
        }
      />
      <div className="flex min-h-0 flex-1">
        <div className="relative flex min-w-0 flex-1 flex-col">
          {main}
          {items.length > 0 ? (
            <BatchFooter
              percent={progressPercent(finished, total)}
              finished={finished}
              total={total}
              current={current ? `${current.name} · ${itemDims(current)} · ${formatLabel(current.format)}` : null}
              totals={failedCount > 0 ? t("faceMosaic.failed", { count: failedCount }) : t("faceMosaic.previewNote")}
            />
          ) : null}
          <DropOverlay visible={list.dragging && active} title={t("drop.release")} hint={t("faceMosaic.drop.formats")} />
        </div>
        {items.length > 0 ? (
          <ParametersPanel
            title={t("compress.panel.title")}
            resetLabel={t("compress.panel.reset")}
            resetHint={t("compress.panel.resetHint")}
            onReset={resetParameters}
            resetDisabled={locked}
            footer={
              <div className="flex flex-col gap-2">
                {!locked ? (
                  <Button variant="outline" className="w-full" onClick={() => void copyCurrent()} disabled={!desktop || !current}>
                    <Copy className="size-3.5" aria-hidden="true" />
                    {t("faceMosaic.copy")}
                    <kbd className="ml-1 rounded border border-border px-1 font-sans text-[10px] font-medium text-muted-foreground">{shortcut("C")}</kbd>
                  </Button>
                ) : null}
                <RunArea
                  label={exportLabel}
                  icon={<ScanFace className="size-4" aria-hidden="true" />}
                  onRun={() => void startExport()}
                  disabled={exportDisabled}
                  shortcut={shortcut("Enter")}
                  running={locked}
                  runningLabel={run.cancelling ? t("batch.cancelling") : t("faceMosaic.exporting")}
                  cancelLabel={t("compress.cancel")}
                  onCancel={() => void run.cancel(cancelFaceMosaic, "cancel_face_mosaic")}
                  cancelling={run.cancelling}
                  note={!desktop ? t("faceMosaic.error.desktopOnly") : null}
                />
              </div>
            }
          >
            <InspectorSection title={t("faceMosaic.group.style")}>
              <SegmentedControl<MosaicStyle>
                aria-label={t("faceMosaic.group.style")}
                options={styleOptions}
                value={settings.style}
                onChange={(value) => changeSettings(withStyle(settings, value))}
                disabled={locked}
              />
              {settings.style !== "sticker" ? (
                <PanelRow label={t("faceMosaic.shape")}>
                  <SegmentedControl<MosaicShape> options={shapeOptions} value={settings.shape} onChange={(value) => set("shape", value)} disabled={locked} />
                </PanelRow>
              ) : null}
              {settings.style === "mosaic" || settings.style === "blur" ? (
                <>
                  <SliderRow
                    label={intensityLabel}
                    value={settings.intensity}
                    range={RANGES.intensity}
                    shown={percentText(settings.intensity)}
                    onChange={(value) => set("intensity", value)}
                    disabled={locked}
                  />
                  <SwitchRow label={t("faceMosaic.adaptive")} checked={settings.adaptiveScale} onChange={(on) => set("adaptiveScale", on)} disabled={locked} />
                </>
              ) : null}
              {settings.style === "solid" ? (
                <PanelRow label={t("faceMosaic.fillColor")}>
                  <ColorField
                    value={settings.color}
                    onChange={(color) => set("color", color)}
                    swatches={COLOR_SWATCHES}
                    disabled={locked}
                    texts={{ picker: t("faceMosaic.fillColor.picker"), swatch: (color) => t("faceMosaic.fillColor.swatch", { color }), field: t("faceMosaic.fillColor") }}
                  />
                </PanelRow>
              ) : null}
              {settings.style === "sticker" ? (
                <>
                  <PanelRow label={t("faceMosaic.stickers")}>
                    <div data-slot="sticker-grid" className="grid grid-cols-4 gap-1.5">
                      {STICKERS.map((sticker) => {
                        const chosen = !settings.customStickerPath && settings.stickerId === sticker.id;
                        return (
                          <button
                            key={sticker.id}
                            type="button"
                            aria-label={t("faceMosaic.sticker.choose", { name: sticker.emoji })}
                            aria-pressed={chosen}
                            title={sticker.id}
                            disabled={locked}
                            onClick={() => changeSettings({ ...settings, stickerId: sticker.id, customStickerPath: null })}
                            className={cn(
                              "flex aspect-square items-center justify-center rounded-md border bg-muted/40 p-1.5 transition-colors hover:bg-muted disabled:opacity-50",
                              chosen ? "border-primary ring-2 ring-primary/25" : "border-border",
                            )}
                          >
                            <img src={stickerUrl(sticker.id)} alt="" className="size-full object-contain" draggable={false} />
                          </button>
                        );
                      })}
                    </div>
                  </PanelRow>
                  <Button variant="outline" size="sm" onClick={() => void chooseSticker()} disabled={locked || !desktop}>
                    {t("faceMosaic.sticker.custom")}
                  </Button>
                  {settings.customStickerPath ? (
                    <p className="truncate font-mono text-[10.5px] text-muted-foreground" title={settings.customStickerPath}>
                      {settings.customStickerPath}
                    </p>
                  ) : null}
                  <SwitchRow label={t("faceMosaic.followRoll")} checked={settings.followFaceRoll} onChange={(on) => set("followFaceRoll", on)} disabled={locked} />
                </>
              ) : null}
              <SliderRow
                label={t("faceMosaic.padding")}
                value={settings.paddingRatio}
                range={RANGES.padding}
                shown={signedPercentText(settings.paddingRatio)}
                onChange={(value) => set("paddingRatio", value)}
                disabled={locked}
              />
              {settings.style !== "sticker" ? (
                <SliderRow
                  label={t("faceMosaic.feather")}
                  value={settings.featherRatio}
                  range={RANGES.feather}
                  shown={percentText(settings.featherRatio)}
                  onChange={(value) => set("featherRatio", value)}
                  disabled={locked}
                />
              ) : null}
            </InspectorSection>
            <InspectorSection title={t("faceMosaic.group.detection")}>
              <SliderRow
                label={t("faceMosaic.confidence")}
                value={settings.minConfidence}
                range={RANGES.confidence}
                shown={percentText(settings.minConfidence)}
                onChange={(value) => set("minConfidence", value)}
                disabled={locked}
              />
              <SwitchRow label={t("faceMosaic.highRecall")} checked={settings.highRecall} onChange={(on) => set("highRecall", on)} disabled={locked} />
              <PanelHint>{t("faceMosaic.highRecall.hint")}</PanelHint>
              <div className="grid grid-cols-2 gap-1.5">
                <Button variant="outline" size="sm" disabled={locked || !current} onClick={() => edit((edits, item) => setAllFaces(edits, item.detection, threshold, true))}>
                  {t("faceMosaic.maskAll")}
                </Button>
                <Button variant="outline" size="sm" disabled={locked || !current} onClick={() => edit((edits, item) => setAllFaces(edits, item.detection, threshold, false))}>
                  {t("faceMosaic.clearAll")}
                </Button>
                <Button variant="outline" size="sm" className="col-span-2" disabled={locked || above.length < 2} onClick={() => edit((edits, item) => keepLargestFace(edits, item.detection, threshold))}>
                  {t("faceMosaic.hero")}
                </Button>
                <Button variant="ghost" size="sm" disabled={locked || !current} onClick={() => edit(() => NO_EDITS)}>
                  {t("faceMosaic.resetEdits")}
                </Button>
                <Button variant="ghost" size="sm" disabled={locked || !desktop} onClick={() => redetectAll(settings.highRecall)}>
                  {t("faceMosaic.redetect")}
                </Button>
              </div>
            </InspectorSection>
            <InspectorSection title={t("faceMosaic.group.output")}>
              <SegmentedRow<FaceFormatChoice>
                label={t("faceMosaic.format")}
                options={outputFormatOptions(t("faceMosaic.format.original"))}
                value={settings.format}
                onChange={(value) => set("format", value)}
                disabled={locked}
              />
              {settings.format !== "png" ? (
                <SliderRow
                  label={t("faceMosaic.quality")}
                  value={settings.quality}
                  range={RANGES.quality}
                  shown={`${settings.quality}`}
                  onChange={(value) => set("quality", value)}
                  disabled={locked}
                />
              ) : null}
            </InspectorSection>
            <SavePanel
              settings={settings}
              onChange={(next: SaveSettings, _field: SaveField) => changeSettings({ ...settings, ...next })}
              disabled={locked}
              texts={saveTexts}
              suffixPlaceholder={FACE_MOSAIC_DEFAULTS.suffix}
              folderDialogTitle={t("compress.panel.folderDialog")}
            />
            <p className="px-3 py-3 text-[10.5px] leading-snug text-muted-foreground">{t("faceMosaic.note")}</p>
          </ParametersPanel>
        ) : null}
      </div>
    </BatchWorkspaceSection>
  );
}
