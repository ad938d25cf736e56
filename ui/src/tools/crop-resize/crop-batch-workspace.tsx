// Batch and Auto of Crop & Resize: a list of images, one rule for all (Batch) or a crop around each
// image's detected subject (Auto, with a frame the user may drag per image), one run of
// `resize_images` followed through its progress event, and the results in a grid or a table.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Crop, RotateCcw, ScanSearch } from "lucide-react";
import { CropIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload, SummaryTexts } from "@/ipc/batch";
import { cancelDetectSubjects, detectSubjectsBatch, subjectDetectCapabilities } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import { cancelResize, resizeImages } from "@/ipc/commands/operations";
import { onResizeProgress, onSubjectDetectProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import type { LayoutChoice } from "@/lib/layout-choices";
import { useModels } from "@/models/model-provider";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { FactLine, itemDims } from "@/tools/batch/display";
import { itemFromProbe, patchItem, resultUrl } from "@/tools/batch/list-items";
import { WarningLine, replacementWarningMessages, warningText, withWarningMark } from "@/tools/batch/result-warnings";
import { showSaveProblem } from "@/tools/batch/save-panel";
import { useBatchRun } from "@/tools/batch/use-batch-run";
import { probeSource, useBatchImageList } from "@/tools/batch/use-image-list";
import { AutoPanel, BatchPanel } from "./crop-resize-panel";
import {
  AUTO_DEFAULTS, BATCH_DEFAULTS, CROP_EXTENSIONS, CROP_PICKER_ACCEPT, MODEL_REQUIRED_PREFIX, SUBJECT_MODEL_ID, allDone, autoMode, batchMode,
  cropFormatOf, expectedBatchSize, isRunnable, namingChanged, planCropRun, resetCropResults, settleCropItem,
  type AutoSettings, type BatchSettings, type CropItem, type CropRequest,
} from "./crop-resize-logic";
import type { Rect } from "./plan-resize";

const RESIZE_LAYOUT: LayoutChoice<"grid" | "list"> = { key: "morvane-resize-layout", values: ["grid", "list"], fallback: "grid" };

type Props = {
  mode: "batch" | "auto";
  active: boolean;
  modeSwitch: React.ReactNode;
  onRequestModels?: (modelIds: string[]) => void;
};

const numberOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

function rectOf(value: unknown): Rect | null {
  if (!value || typeof value !== "object") return null;
  const r = value as Record<string, unknown>;
  const x = numberOr(r.x, NaN), y = numberOr(r.y, NaN), width = numberOr(r.width, NaN), height = numberOr(r.height, NaN);
  return [x, y, width, height].every(Number.isFinite) ? { x, y, width, height } : null;
}

export function CropBatchWorkspace({ mode, active, modeSwitch, onRequestModels }: Props) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const models = useModels();
  const auto = mode === "auto";
  const [batchSettings, setBatchSettings] = useState<BatchSettings>({ ...BATCH_DEFAULTS });
  const [autoSettings, setAutoSettings] = useState<AutoSettings>({ ...AUTO_DEFAULTS });
  const [vision, setVision] = useState(false);
  const settings = auto ? autoSettings : batchSettings;
  const locked = run.running;

  const unsupported = useRef("");
  unsupported.current = t("compress.error.unsupported");
  const source = useMemo(
    () => probeSource<CropItem>((probe) => itemFromProbe(probe, { unsupportedText: unsupported.current, formatOf: (p) => cropFormatOf(p.path) }) as CropItem),
    [],
  );
  const list = useBatchImageList<CropItem>({ active, locked, source, extensions: CROP_EXTENSIONS, emptyFolder: t("convert.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, settings });
  latest.current = { items, settings };

  const modelInstalled = vision || models.models.some((m) => m.id === SUBJECT_MODEL_ID && m.installed);
  const modelToastShown = useRef(false);

  useEffect(() => {
    if (!auto || !desktop) return;
    void subjectDetectCapabilities()
      .then((caps) => setVision(Boolean(caps?.visionAvailable)))
      .catch(() => setVision(false));
  }, [auto, desktop]);

  const warnModelMissing = useCallback(() => {
    if (modelToastShown.current) return;
    modelToastShown.current = true;
    toast.error(t("crop.auto.modelMissing"));
  }, [t]);

  // ---- Auto: the subject of every image as it is added ----
  const detected = useRef(new Set<string>());
  const detect = useCallback(
    async (paths: string[]) => {
      if (!auto || !desktop || paths.length === 0) return;
      paths.forEach((p) => detected.current.add(p));
      setItems((current) => current.map((item) => (paths.includes(item.path) ? { ...item, detecting: true, detectError: null } : item)));
      const apply = (payload: BatchPayload) => {
        const path = typeof payload.path === "string" ? payload.path : null;
        if (!path) return;
        const error = typeof payload.error === "string" ? payload.error : null;
        const detection = payload.detection as JsonObject | null | undefined;
        if (error?.startsWith(MODEL_REQUIRED_PREFIX)) warnModelMissing();
        setItems((current) =>
          current.map((item) =>
            item.path !== path
              ? item
              : {
                  ...item,
                  detecting: false,
                  subject: rectOf(detection?.subject),
                  detectError: error ? (error.startsWith(MODEL_REQUIRED_PREFIX) ? t("crop.auto.modelMissing") : error) : null,
                  modelMissing: Boolean(error?.startsWith(MODEL_REQUIRED_PREFIX)),
                },
          ),
        );
      };
      let unlisten: Unlisten | null = null;
      try {
        unlisten = (await onSubjectDetectProgress((payload) => apply(payload as unknown as BatchPayload))) as Unlisten;
        const reply = await detectSubjectsBatch(paths);
        for (const payload of reply ?? []) apply(payload as unknown as BatchPayload);
      } catch (error) {
        const text = String(error);
        setItems((current) => current.map((item) => (paths.includes(item.path) && item.detecting ? { ...item, detecting: false, detectError: text } : item)));
      } finally {
        unlisten?.();
      }
    },
    [auto, desktop, setItems, t, warnModelMissing],
  );

  useEffect(() => {
    if (!auto) return;
    const fresh = items.filter((item) => item.format && item.path && !detected.current.has(item.path)).map((item) => item.path);
    if (fresh.length > 0) void detect(fresh);
  }, [auto, items, detect]);

  useEffect(() => {
    if (auto && items.length === 0 && detected.current.size > 0) {
      detected.current.clear();
      void cancelDetectSubjects().catch(() => undefined);
    }
  }, [auto, items.length]);

  const changeSettings = (next: BatchSettings | AutoSettings) => {
    if (locked) return;
    const keep = !namingChanged(settings, next);
    if (auto) setAutoSettings(next as AutoSettings);
    else setBatchSettings(next as BatchSettings);
    setItems((current) => resetCropResults(current, keep));
  };

  const { addImages, addFolder } = useBrowserFallbackAdd<CropItem>({
    list,
    locked,
    desktop,
    accept: CROP_PICKER_ACCEPT,
    fromBrowser: (files) => itemsFromBrowserFiles(files, sourceFormatFromPath, unsupported.current) as CropItem[],
    desktopOnly: t("crop.desktopOnly"),
  });

  const startRun = useCallback(async () => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("crop.desktopOnly"));
      return;
    }
    if (auto && !modelInstalled) {
      toast.error(t("crop.auto.modelRequired"));
      onRequestModels?.([SUBJECT_MODEL_ID]);
      return;
    }
    const { items: current, settings: chosen } = latest.current;
    const plan = planCropRun(current, chosen, mode, (item) =>
      auto ? autoMode(chosen as AutoSettings, item.customRect ?? null) : (batchMode(chosen as BatchSettings) as unknown as Record<string, unknown>),
    );
    if (!plan.ok) {
      if (plan.problem !== "nothing") showSaveProblem(plan.problem, t);
      return;
    }
    const failed = t("crop.status.failed");
    const texts: SummaryTexts = {
      cancelledPartial: (count) => t("batch.toast.cancelledPartial", { count }),
      cancelled: () => t("batch.toast.cancelled"),
      failed: (count) => t(auto ? "crop.toast.autoFailed" : "compress.toast.failed", { count }),
      succeeded: (count) => t(auto ? "crop.toast.autoDone" : "crop.toast.done", { count }),
    };
    const sent = new Set(plan.ids);
    await run.start<CropRequest>({
      ids: plan.ids,
      requests: plan.requests,
      subscribe: (handler) => onResizeProgress(handler) as Promise<Unlisten>,
      call: (requests) => resizeImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText: failed,
      texts,
      onStart: () => setItems((items) => items.map((item) => (sent.has(item.id) ? { ...item, status: "running", error: null } : item))),
      onSettle: (id, settlement) => {
        const settledAt = Date.now();
        if (settlement.kind === "failed" && settlement.error?.startsWith(MODEL_REQUIRED_PREFIX)) warnModelMissing();
        setItems((items) =>
          patchItem(items, id, (item) => settleCropItem(item, settlement, { failed, modelMissing: t("crop.auto.modelMissing") }, (path) => resultUrl(path, settledAt))),
        );
      },
    });
  }, [auto, desktop, mode, modelInstalled, onRequestModels, run, setItems, t, warnModelMissing]);

  const expected = (item: CropItem): string | null => {
    if (auto || item.status === "done") return null;
    const plan = expectedBatchSize(item, batchSettings);
    if (!plan?.ok) return plan ? plan.error : null;
    return `→ ${plan.plan.canvas[0]} × ${plan.plan.canvas[1]}`;
  };
  const statusLine = (item: CropItem) => {
    if (item.status === "running") return <span className="text-primary">{t("crop.status.running")}</span>;
    if (item.status === "error") return <span className="truncate text-destructive" title={item.error ?? ""}>{item.error || t("crop.status.failed")}</span>;
    if (item.status === "done") return <span className="text-success tabular-nums">{`${item.outputWidth ?? "?"} × ${item.outputHeight ?? "?"}`}</span>;
    if (auto) {
      if (item.detecting) return <span className="text-muted-foreground">{t("crop.auto.detecting")}</span>;
      if (item.detectError) return <span className="truncate text-destructive" title={item.detectError}>{item.detectError}</span>;
      if (item.customRect) return <span className="text-muted-foreground">{t("crop.auto.custom")}</span>;
      if (item.subject) return <span className="text-muted-foreground">{t("crop.auto.found")}</span>;
      return null;
    }
    const plan = expectedBatchSize(item, batchSettings);
    if (plan?.ok && plan.plan.notEnlarged) return <span className="truncate text-muted-foreground">{t("crop.batch.notEnlarged")}</span>;
    return <span className="text-muted-foreground tabular-nums">{expected(item)}</span>;
  };

  const warningsOf = (item: CropItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);

  const selected = list.selected;
  const title = t("tool.crop.label");
  const runnable = items.filter(isRunnable);
  const canRun = desktop && !locked && runnable.length > 0;

  return (
    <BatchWorkspaceFrame
      toolId="crop"
      title={title}
      icon={CropIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelResize, name: "cancel_resize" }}
      layoutChoice={RESIZE_LAYOUT}
      headerExtra={modeSwitch}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      empty={{
        title: t(auto ? "crop.empty.autoTitle" : "crop.empty.title"),
        hint: t(auto ? "crop.empty.autoHint" : "crop.empty.hint"),
        formats: t("crop.empty.formats"),
        note: !desktop ? t("crop.desktopOnly") : t("compress.empty.shortcut"),
      }}
      dropHint={t("crop.empty.formats")}
      menuTexts={{ revealOutput: t("crop.menu.revealOutput"), copyOutput: t("crop.menu.copyOutput") }}
      gridInfo={(item) => (
        <>
          <FactLine separator parts={[itemDims(item), formatLabel(item.format)]} />
          {statusLine(item)}
          <WarningLine text={warningsOf(item)} />
        </>
      )}
      columns={(standard) => [
        standard.dims,
        { id: "format", header: t("compress.col.format"), width: 60, cell: (item) => formatLabel(item.format) },
        standard.original,
        withWarningMark({ id: "result", header: t("crop.col.result"), width: 150, cell: (item) => statusLine(item) ?? "—" }, warningsOf),
        standard.output(t("crop.col.output"), () => "…", 84),
        standard.time,
      ]}
      footer={{
        current: run.running ? (run.cancelling ? t("batch.cancelling") : t("crop.status.running")) : null,
        totals: null,
      }}
      panel={{
        runLabel: allDone(items) ? t("crop.runAgain") : t(auto ? "crop.runAuto" : "crop.run"),
        runIcon: <Crop className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("crop.status.running"),
        note: !desktop ? t("crop.desktopOnly") : null,
        onReset: () => changeSettings(auto ? { ...AUTO_DEFAULTS, folder: settings.folder } : { ...BATCH_DEFAULTS, folder: settings.folder }),
        children: auto ? (
          <>
            {selected ? (
              <AutoFrameEditor
                item={selected}
                disabled={locked}
                onChange={(rect) => setItems((current) => patchItem(current, selected.id, (item) => resetCropResults([{ ...item, customRect: rect }], true)[0]!))}
                onRedetect={() => void detect(items.filter((item) => item.format && item.path).map((item) => item.path))}
                texts={{ title: t("crop.auto.frameTitle"), reset: t("crop.auto.reset"), redetect: t("crop.auto.redetect"), hint: t("crop.auto.frameHint") }}
              />
            ) : null}
            <AutoPanel settings={autoSettings} onChange={changeSettings} disabled={locked} modelInstalled={modelInstalled} onGetModel={() => onRequestModels?.([SUBJECT_MODEL_ID])} />
          </>
        ) : (
          <BatchPanel settings={batchSettings} onChange={changeSettings} disabled={locked} />
        ),
      }}
    />
  );
}

/**
 * The selected image with its frame: the detected subject (or the dragged frame) drawn over a
 * small preview; dragging draws a frame of the user's own, sent as `customRect`.
 */
function AutoFrameEditor({
  item,
  disabled,
  onChange,
  onRedetect,
  texts,
}: {
  item: CropItem;
  disabled: boolean;
  onChange: (rect: Rect | null) => void;
  onRedetect: () => void;
  texts: { title: string; reset: string; redetect: string; hint: string };
}) {
  const box = useRef<HTMLDivElement>(null);
  const [draft, setDraft] = useState<Rect | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const w = item.width || 1;
  const h = item.height || 1;
  const toImage = (event: React.PointerEvent) => {
    const bounds = box.current!.getBoundingClientRect();
    return {
      x: Math.min(w, Math.max(0, ((event.clientX - bounds.left) / bounds.width) * w)),
      y: Math.min(h, Math.max(0, ((event.clientY - bounds.top) / bounds.height) * h)),
    };
  };
  const shown = draft ?? item.customRect ?? item.subject ?? null;
  const pct = (r: Rect) => ({ left: `${(r.x / w) * 100}%`, top: `${(r.y / h) * 100}%`, width: `${(r.width / w) * 100}%`, height: `${(r.height / h) * 100}%` });
  return (
    <div data-slot="auto-frame" className="border-b border-border px-3 py-3">
      <div className="mb-2 flex items-center justify-between">
        <span className="text-[11px] font-semibold">{texts.title}</span>
        <div className="flex gap-1">
          <Button size="sm" variant="ghost" disabled={disabled} onClick={onRedetect}>
            <ScanSearch className="size-3.5" aria-hidden="true" />
            {texts.redetect}
          </Button>
          <Button size="sm" variant="ghost" disabled={disabled || !item.customRect} onClick={() => onChange(null)}>
            <RotateCcw className="size-3.5" aria-hidden="true" />
            {texts.reset}
          </Button>
        </div>
      </div>
      <div
        ref={box}
        className="relative w-full touch-none select-none overflow-hidden rounded-md border border-border bg-muted"
        style={{ aspectRatio: `${w} / ${h}` }}
        onPointerDown={(event) => {
          if (disabled) return;
          (event.target as Element).setPointerCapture?.(event.pointerId);
          start.current = toImage(event);
          setDraft(null);
        }}
        onPointerMove={(event) => {
          if (!start.current) return;
          const p = toImage(event);
          const s = start.current;
          setDraft({ x: Math.min(s.x, p.x), y: Math.min(s.y, p.y), width: Math.abs(p.x - s.x), height: Math.abs(p.y - s.y) });
        }}
        onPointerUp={() => {
          start.current = null;
          if (draft && draft.width >= 2 && draft.height >= 2) onChange({ x: Math.round(draft.x), y: Math.round(draft.y), width: Math.round(draft.width), height: Math.round(draft.height) });
          setDraft(null);
        }}
      >
        <img src={item.src} alt="" draggable={false} className="absolute inset-0 size-full object-fill" />
        {shown ? <div className="pointer-events-none absolute border-2 border-white shadow-[0_0_0_1px_rgba(0,0,0,0.6),0_0_0_9999px_rgba(0,0,0,0.35)]" style={pct(shown)} /> : null}
      </div>
      <p className="mt-1.5 text-[10.5px] leading-relaxed text-muted-foreground">{texts.hint}</p>
    </div>
  );
}
