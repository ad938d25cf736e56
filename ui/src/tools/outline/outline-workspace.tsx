// The subject outline screen: a list of photos or transparent PNGs, the live sticker of the active
// one (drawn here from the two preview images `outline_prepare` writes, so border, shadow and
// canvas settings redraw at once), the inspector (model, presets, subject, style, depth, canvas,
// save), the export of every image with `outline_images`, followed through
// "morvane://outline-progress", and the copy of the active sticker to the clipboard.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Copy } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { StickerIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { toast } from "@/components/toast";
import { errorText, isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelOutline, outlineClearPreview, outlineContourPaths, outlineCopy, outlineImages, outlinePrepare } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import { onOutlineProgress } from "@/ipc/events";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { createLiveValue } from "@/lib/live-value";
import { formatDimensions } from "@/lib/format";
import { formatLabel, type OutputFormat } from "@/lib/image-formats";
import { formatShortcut, usePlatform } from "@/lib/platform";
import { BatchWorkspaceFrame } from "../batch/batch-workspace-frame";
import { ColorField } from "../batch/color-field";
import { ErrorText, FactLine, ResultSizes, itemDims } from "../batch/display";
import { itemFromProbe, patchItem } from "../batch/list-items";
import { SegmentedRow, SliderRow, SwitchRow } from "../batch/panel-controls";
import type { SaveSettings } from "../batch/save-location";
import { SavePanel, useSavePanelTexts, type SaveField } from "../batch/save-panel";
import { probeSource, useBatchImageList } from "../batch/use-image-list";
import { WarningLine, replacementWarningMessages, warningText, withWarningMark } from "../batch/result-warnings";
import { useModelBatchRun } from "../batch/use-model-batch-run";
import { isTextField } from "../batch/use-workspace-keys";
import { PanelHint, PanelRow } from "../batch/workspace-chrome";
import {
  COLOR_SWATCHES, CONTOUR_DELAY_MS, OUTLINE_EXTENSIONS, OUTLINE_LAYOUT, OUTLINE_MODEL_ID, OUTLINE_MODEL_TOOL_ID, OUTLINE_QUALITY,
  OUTLINE_SUFFIX, PREPARE_DELAY_MS, PRESETS, SLIDERS, applyPrepared, applyPreset, contourOffsetRatio, copyRequest, defaultSettings,
  effectiveFormat, exportNotes, finishOutlineItem, getField, invalidateResults, markExportStart, maskOfKey, planOutlineExport, prepareRequest,
  preparedKey, presetActive, refDimOf, sameColor, setField, showsDashBaseColor, sliderLabel,
  type Backdrop, type OutlineConfig, type OutlineExportRequest, type OutlineItem, type OutlineLoop, type OutlinePrepareResult,
  type OutlineSettings, type Preset, type SliderField,
} from "./outline-logic";
import { ContourScheduler, PrepareScheduler } from "./outline-scheduling";
import { OutlineStage } from "./outline-stage";
import type { OutlineStyle } from "./render/config";

const TOOL_ID = "outline";

type PrepareRequest = ReturnType<typeof prepareRequest>;
type ContourRequest = { input: string; autoCutout: boolean; denoise: boolean; smoothness: number; contourOffsetRatio: number };
type Loops = readonly OutlineLoop[];

export function OutlineWorkspace({ active, onRequestModelDownload }: WorkspaceProps) {
  const { t } = useI18n();
  const platform = usePlatform();
  const desktop = isDesktop();
  const ai = useModelBatchRun({ toolId: OUTLINE_MODEL_TOOL_ID, defaultModelId: OUTLINE_MODEL_ID, onRequestModelDownload });
  const { run, startWithModel } = ai;
  const [settings, setSettings] = useState<OutlineSettings>(defaultSettings);
  // The settings the stage draws: a slider step reaches it at once, the screen around it (rendered
  // as a whole) in a transition after.
  const [liveConfig] = useState(() => createLiveValue(settings.config));
  const [backdrop, setBackdrop] = useState<{ value: Backdrop; picked: boolean }>({ value: "checker", picked: false });
  const [contours, setContours] = useState<Record<string, { key: string; loops: Loops }>>({});
  const saveTexts = useSavePanelTexts();
  const locked = run.running;
  const config = settings.config;

  const source = useMemo(
    () => probeSource<OutlineItem>((probe) => ({ ...itemFromProbe(probe, { unsupportedText: t("outline.error.unsupported") }), prepareStatus: "idle" as const })),
    [t],
  );
  const list = useBatchImageList<OutlineItem>({ active, locked, source, extensions: OUTLINE_EXTENSIONS, emptyFolder: t("outline.toast.emptyFolder") });
  const { items, setItems, selected } = list;

  // The settings every change builds on: ahead of the state while a slider step's render waits for
  // the stage's frame, which the state then catches up to in one step.
  const newest = useRef(settings);
  const latest = useRef({ items, settings, reading: list.reading, locked });
  latest.current = { items, settings: newest.current, reading: list.reading, locked };
  // A reset reaches the stage as it commits.
  useLayoutEffect(() => liveConfig.set(config), [liveConfig, config]);

  const modelReady = !config.autoCutout || !ai.modelMissing;
  const modelId = ai.model?.id ?? OUTLINE_MODEL_ID;

  // ---- preparation of the active image ----
  // Made on first use and again after an unmount (the development build mounts twice).
  const preparerRef = useRef<PrepareScheduler<PrepareRequest, OutlinePrepareResult> | null>(null);
  const preparer = () => {
    preparerRef.current ??= new PrepareScheduler<PrepareRequest, OutlinePrepareResult>(
      {
        call: (request) => outlinePrepare(request as unknown as JsonObject) as unknown as Promise<OutlinePrepareResult>,
        onStart: (id) => setItems((current) => patchItem(current, id, { prepareStatus: "preparing", prepareError: null })),
        onReady: (id, key, result) => setItems((current) => patchItem(current, id, (item) => applyPrepared(item, key, result))),
        onError: (id, _key, message) => setItems((current) => patchItem(current, id, { prepareStatus: "error", prepareError: message })),
        onIdle: (id) => setItems((current) => patchItem(current, id, (item) => ({ ...item, prepareStatus: item.prepared ? "ready" : "idle" }))),
        errorText,
      },
      PREPARE_DELAY_MS,
    );
    return preparerRef.current;
  };
  const key = preparedKey(config);
  const selectedPath = selected?.path ?? null;
  const selectedId = selected?.id ?? null;
  const selectedKey = selected?.preparedKey ?? null;
  const canPrepare = active && desktop && modelReady && selected !== null && Boolean(selected.path && selected.format);
  useEffect(() => {
    if (!canPrepare || !selectedId || !selectedPath) return;
    preparer().want({ id: selectedId, preparedKey: selectedKey }, key, prepareRequest({ path: selectedPath }, config, modelId));
  }, [canPrepare, selectedId, selectedPath, key]); // eslint-disable-line react-hooks/exhaustive-deps
  const retry = (item: OutlineItem) => preparer().retry(item.id, key, prepareRequest(item, config, modelId));

  // ---- dashed contours ----
  const contourerRef = useRef<ContourScheduler<ContourRequest, Loops> | null>(null);
  const contourer = () => {
    contourerRef.current ??= new ContourScheduler<ContourRequest, Loops>(
      {
        call: async (request) => ((await outlineContourPaths(request as unknown as JsonObject)).loops ?? []) as Loops,
        onLoops: (id, contourKey, loops) => setContours((current) => ({ ...current, [id]: { key: contourKey, loops } })),
        empty: [],
      },
      CONTOUR_DELAY_MS,
    );
    return contourerRef.current;
  };
  const offsetRatio = contourOffsetRatio(config);
  const contourKey = selected?.preparedKey ? `${selected.preparedKey}|${offsetRatio}` : null;
  const heldContour = selectedId ? contours[selectedId] : undefined;
  useEffect(() => {
    const scheduler = contourer();
    if (config.style !== "dashed" || !selectedId || !selectedPath || !contourKey || !desktop) return scheduler.cancel();
    if (heldContour?.key === contourKey) return scheduler.cancel();
    // The loops of the geometry shown: its own mask settings, not ones still being prepared.
    const mask = maskOfKey(selected!.preparedKey!);
    scheduler.want(selectedId, contourKey, { input: selectedPath, ...mask, contourOffsetRatio: offsetRatio });
  }, [config.style, selectedId, selectedPath, contourKey, heldContour?.key, desktop]); // eslint-disable-line react-hooks/exhaustive-deps

  // Previews are scratch files: all go when the screen goes away.
  useEffect(
    () => () => {
      preparerRef.current?.dispose();
      contourerRef.current?.dispose();
      preparerRef.current = contourerRef.current = null;
      void outlineClearPreview();
    },
    [],
  );
  // Leaving the screen drops the previews too; coming back prepares the active image again, which
  // the back end answers from its cache with fresh preview files.
  const wasActive = useRef(active);
  useEffect(() => {
    if (wasActive.current && !active) {
      preparerRef.current?.dispose();
      contourerRef.current?.dispose();
      preparerRef.current = contourerRef.current = null;
      setItems((current) => current.map((item) => (item.prepared || item.prepareStatus !== "idle" ? { ...item, prepareStatus: "idle", preparedKey: null, prepared: null } : item)));
      void outlineClearPreview();
    }
    wasActive.current = active;
  }, [active, setItems]);
  const removeOne = (id: string) => {
    const item = latest.current.items.find((entry) => entry.id === id);
    list.remove(id);
    if (!item) return;
    preparer().forget(id);
    setContours(({ [id]: _dropped, ...rest }) => rest);
    if (item.path) void outlineClearPreview([item.path]);
  };
  const clearList = () => {
    for (const item of latest.current.items) preparer().forget(item.id);
    list.clear();
    setContours({});
    void outlineClearPreview();
  };

  // ---- settings ----
  // Every change applies to the latest settings, so the inspector's sections, which are kept across
  // renders while their own values stay, never act on settings another control has moved since.
  const actions = useMemo(() => {
    // `gliding`: a slider's step, which redraws the stage at once and the rest of the screen in a
    // transition once the stage has drawn it (its frame is drawn in workers on the fallback, which
    // hand it over through the main thread); a click changes everything together.
    const changeSettings = (update: (current: OutlineSettings) => OutlineSettings, gliding = false) => {
      const now = latest.current;
      if (now.locked) return;
      const next = update(newest.current);
      if (next === newest.current) return;
      newest.current = now.settings = next;
      liveConfig.set(next.config);
      const commit = () => {
        setSettings(newest.current);
        setItems((current) => invalidateResults(current));
      };
      if (gliding) liveConfig.afterShown(() => startTransition(commit));
      else commit();
    };
    const changeConfig = (update: (current: OutlineConfig) => OutlineConfig, gliding = false) =>
      changeSettings((current) => {
        const next = update(current.config);
        return next === current.config ? current : { ...current, config: next };
      }, gliding);
    return {
      changeSettings,
      changeConfig,
      set: <K extends keyof OutlineConfig>(field: K, value: OutlineConfig[K]) => changeConfig((c) => (c[field] === value ? c : { ...c, [field]: value })),
      setSlider: (field: SliderField, value: number) => changeConfig((c) => (getField(c, field) === value ? c : setField(c, field, value)), true),
      setShadow: (patch: Partial<OutlineConfig["shadow"]>) => changeConfig((c) => ({ ...c, shadow: { ...c.shadow, ...patch } })),
      setOffset: (patch: Partial<OutlineConfig["offset"]>) => changeConfig((c) => ({ ...c, offset: { ...c.offset, ...patch } })),
    };
  }, [setItems, liveConfig]);
  const { changeSettings, changeConfig, set, setShadow, setOffset } = actions;
  const pickPreset = (chosen: Preset) => {
    changeConfig((current) => applyPreset(current, chosen));
    // The glow reads best on a dark backdrop, unless the user chose one.
    if (chosen.id === "glow" && !backdrop.picked) setBackdrop({ value: "navy", picked: false });
  };
  const resetParameters = () => {
    const current = newest.current;
    newest.current = latest.current.settings = { ...defaultSettings(), location: current.location, folder: current.folder };
    setSettings(newest.current);
    setBackdrop({ value: "checker", picked: false });
    setItems((current) => invalidateResults(current));
  };

  // ---- export ----
  const runnable = items.filter((item) => item.path && item.format);
  const canRun = desktop && !locked && !list.reading && runnable.length > 0;

  const startRun = useCallback(async () => {
    if (latest.current.reading || run.running) return;
    if (!desktop) {
      toast.error(t("outline.desktopOnly"));
      return;
    }
    const begin = async (chosenModel: string) => {
      const { items: current, settings: chosen } = latest.current;
      const plan = planOutlineExport(current, chosen, chosenModel);
      if (!plan.ok) {
        if (plan.problem === "noFolder") toast.error(t("outline.toast.noFolder"));
        return;
      }
      const failureText = t("outline.error.failed");
      await run.start<OutlineExportRequest>({
        ids: plan.ids,
        requests: plan.requests,
        subscribe: (handler) => onOutlineProgress(handler) as Promise<Unlisten>,
        call: (requests) => outlineImages(requests as unknown as JsonObject[]) as unknown as Promise<BatchPayload[]>,
        failureText,
        texts: exportNotes(plan.requests.length, {
          cancelled: (done, total) => t("outline.toast.cancelled", { done, total }),
          failed: (done, failed) => t("outline.toast.failed", { done, failed }),
          done: (count) => t("outline.toast.done", { count }),
        }),
        onStart: () => setItems((list) => markExportStart(list, plan.ids)),
        onProgress: (id) => setItems((list) => patchItem(list, id, { status: "running", error: null })),
        onSettle: (id, settlement) => {
          const settledAt = Date.now();
          setItems((list) => patchItem(list, id, (item) => finishOutlineItem(item, settlement, failureText, settledAt)));
        },
      });
    };
    if (latest.current.settings.config.autoCutout) await startWithModel(begin);
    else await begin(modelId);
  }, [desktop, modelId, run, setItems, startWithModel, t]);

  // ---- copy ----
  const copying = useRef(false);
  const copyActive = useCallback(async () => {
    const item = latest.current.items.find((entry) => entry.id === list.selectedId) ?? null;
    if (!item?.path || !item.format || copying.current) return;
    if (!desktop) {
      toast.error(t("outline.desktopOnly"));
      return;
    }
    const send = async (chosenModel: string) => {
      copying.current = true;
      try {
        await outlineCopy(copyRequest(item, latest.current.settings.config, chosenModel) as unknown as JsonObject);
        toast.success(t("outline.toast.copied"));
      } catch (error) {
        toast.error(t("outline.toast.copyFailed"), { description: errorText(error) });
      } finally {
        copying.current = false;
      }
    };
    if (latest.current.settings.config.autoCutout) await startWithModel(send);
    else await send(modelId);
  }, [desktop, list.selectedId, modelId, startWithModel, t]);

  // Ctrl/Cmd+C copies the sticker unless text is selected or a text field has the keyboard.
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat || event.altKey || !(event.ctrlKey || event.metaKey)) return;
      if (event.key !== "c" && event.key !== "C") return;
      if (isTextField(event.target) || isTextField(document.activeElement)) return;
      if ((window.getSelection?.()?.toString() ?? "") !== "") return;
      if (document.querySelector('[data-slot="dialog-content"]')) return;
      event.preventDefault();
      void copyActive();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, copyActive]);

  // ---- views ----
  const refDim = refDimOf(selected);
  const dims = (size: { width: number; height: number }) => formatDimensions(size.width, size.height);
  const statusLine = (item: OutlineItem) => {
    if (item.status === "running") return <span className="text-foreground">{t("outline.running")}</span>;
    if (item.status === "error") return <ErrorText error={item.error}>{t("outline.status.failed")}</ErrorText>;
    if (item.prepareStatus === "preparing") return <span className="text-muted-foreground">{t("outline.status.preparing")}</span>;
    if (item.prepareStatus === "error") return <ErrorText error={item.prepareError}>{t("outline.status.failed")}</ErrorText>;
    return <ResultSizes item={item} />;
  };
  const outputDims = (item: OutlineItem) => (item.status === "done" && item.outputWidth && item.outputHeight ? dims({ width: item.outputWidth, height: item.outputHeight }) : "—");
  const warningsOf = (item: OutlineItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);
  const runningItem = items.find((item) => item.status === "running") ?? null;
  const doneCount = items.filter((item) => item.status === "done").length;
  const totals = doneCount > 0 ? t("outline.summary.exported", { done: doneCount, total: runnable.length }) : t("outline.summary.ready", { count: runnable.length });
  const runLabel = runnable.length > 1 ? t("outline.runMany", { count: runnable.length }) : t("outline.run");
  const runControls = config.autoCutout
    ? ai.runControls({ label: runLabel, againLabel: runLabel, allDone: false, canRun, startRun: () => void startRun() })
    : { runLabel, runIcon: null, onRun: () => void startRun(), runDisabled: !canRun, shortcut: true };

  const slider = (field: SliderField, labelKey: MessageKey) => (
    <SliderRow
      key={field}
      label={t(labelKey)}
      value={getField(config, field)}
      range={SLIDERS[field]}
      shown={sliderLabel(field, getField(config, field), refDim)}
      disabled={locked}
      onChange={(value) => actions.setSlider(field, value)}
    />
  );
  const colorRow = (labelKey: MessageKey, value: string, onChange: (color: string) => void, swatches = true) => (
    <PanelRow label={t(labelKey)}>
      {/* The swatches get their own row: with seven of them the hex field would have no room. */}
      {swatches ? (
        <div className="flex flex-wrap gap-1.5" role="group" aria-label={t(labelKey)}>
          {COLOR_SWATCHES.map((swatch) => (
            <button
              key={swatch}
              type="button"
              title={t(`outline.swatch.${swatch}` as MessageKey)}
              aria-label={t(`outline.swatch.${swatch}` as MessageKey)}
              aria-pressed={sameColor(swatch, value)}
              disabled={locked}
              onClick={() => onChange(swatch)}
              style={{ backgroundColor: swatch }}
              className={cn(
                "size-6 shrink-0 rounded-md border border-border shadow-xs transition-shadow disabled:opacity-50",
                sameColor(swatch, value) && "ring-2 ring-ring ring-offset-1 ring-offset-background",
              )}
            />
          ))}
        </div>
      ) : null}
      <ColorField
        value={value}
        onChange={onChange}
        swatches={[]}
        disabled={locked}
        texts={{
          picker: t("outline.color.picker", { name: t(labelKey) }),
          field: t(labelKey),
          swatch: (color) => t(`outline.swatch.${color}` as MessageKey),
        }}
      />
    </PanelRow>
  );

  // Only the chosen style's controls are built.
  const styleControls = (style: OutlineStyle): ReactNode => {
    switch (style) {
      case "solid":
        return (
          <>
            {slider("widthRatio", "outline.slider.outlineWidth")}
            {slider("gapRatio", "outline.slider.gap")}
            {slider("featherRatio", "outline.slider.feather")}
            {colorRow("outline.color.outline", config.color, (color) => set("color", color))}
          </>
        );
      case "double":
        return (
          <>
            {slider("widthRatio", "outline.slider.innerWidth")}
            {slider("gapRatio", "outline.slider.gap")}
            {slider("outerWidthRatio", "outline.slider.outerWidth")}
            {colorRow("outline.color.inner", config.color, (color) => set("color", color))}
            {colorRow("outline.color.outer", config.outerColor, (color) => set("outerColor", color))}
          </>
        );
      case "dashed":
        return (
          <>
            {slider("dashBaseWidthRatio", "outline.slider.dashBase")}
            {showsDashBaseColor(config) ? colorRow("outline.color.dashBase", config.dashBaseColor, (color) => set("dashBaseColor", color), false) : null}
            {slider("dashOffsetRatio", "outline.slider.dashOffset")}
            {slider("dashStrokeRatio", "outline.slider.dashWeight")}
            {slider("dashLengthRatio", "outline.slider.dashLength")}
            {slider("dashGapRatio", "outline.slider.dashGap")}
            {colorRow("outline.color.dash", config.dashColor, (color) => set("dashColor", color))}
          </>
        );
      case "glow":
        return (
          <>
            {slider("glowRadiusRatio", "outline.slider.glowSpread")}
            {slider("glowIntensity", "outline.slider.glowIntensity")}
            {colorRow("outline.color.glow", config.color, (color) => set("color", color))}
          </>
        );
    }
  };

  const transparentBg = config.backgroundMode === "transparent";
  const format = effectiveFormat(settings);

  // The sections a style step leaves alone are kept across renders, keyed by what they show (their
  // handlers act on the latest settings).
  const subjectSection = useMemo(
    () => (
      <InspectorSection title={t("outline.group.subject")}>
        <SwitchRow label={t("outline.autoCutout")} checked={config.autoCutout} disabled={locked} onChange={(on) => set("autoCutout", on)} />
        {config.autoCutout && selected?.hasAlpha ? (
          <div className="flex items-center justify-between gap-2 rounded-md border border-border bg-muted/60 py-1 pr-1 pl-2 text-[11px]">
            <span className="text-muted-foreground">{t("outline.alphaDetected")}</span>
            <Button size="xs" variant="outline" disabled={locked} onClick={() => set("autoCutout", false)}>
              {t("outline.useAlpha")}
            </Button>
          </div>
        ) : null}
        <SwitchRow label={t("outline.denoise")} checked={config.denoise} disabled={locked} onChange={(on) => set("denoise", on)} />
        {slider("smoothness", "outline.smoothness")}
      </InspectorSection>
    ),
    [config.autoCutout, config.denoise, config.smoothness, selected?.hasAlpha, locked, refDim, t], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const depthSection = useMemo(
    () => (
      <InspectorSection title={t("outline.group.depth")}>
        <SwitchRow label={t("outline.shadow")} checked={config.shadow.enabled} disabled={locked} onChange={(on) => setShadow({ enabled: on })} />
        {config.shadow.enabled ? (
          <>
            {slider("shadow.angleDeg", "outline.slider.angle")}
            {slider("shadow.distanceRatio", "outline.slider.distance")}
            {slider("shadow.blurRatio", "outline.slider.softness")}
            {slider("shadow.opacity", "outline.slider.opacity")}
            {colorRow("outline.color.shadow", config.shadow.color, (color) => setShadow({ color }), false)}
          </>
        ) : null}
        <SwitchRow label={t("outline.offset")} checked={config.offset.enabled} disabled={locked} onChange={(on) => setOffset({ enabled: on })} />
        {config.offset.enabled ? (
          <>
            {slider("offset.offsetXRatio", "outline.slider.offsetX")}
            {slider("offset.offsetYRatio", "outline.slider.offsetY")}
            {colorRow("outline.color.silhouette", config.offset.color, (color) => setOffset({ color }))}
          </>
        ) : null}
      </InspectorSection>
    ),
    [config.shadow, config.offset, locked, refDim, t], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const canvasSection = useMemo(
    () => (
      <InspectorSection title={t("outline.group.canvas")}>
        <SegmentedRow<OutlineConfig["canvasMode"]>
          label={t("outline.canvasMode")}
          options={[
            { value: "autoPad", label: t("outline.canvasMode.autoPad") },
            { value: "keepOriginal", label: t("outline.canvasMode.keepOriginal") },
          ]}
          value={config.canvasMode}
          onChange={(value) => set("canvasMode", value)}
          disabled={locked}
        />
        {config.canvasMode === "autoPad" ? slider("extraPaddingRatio", "outline.slider.margin") : null}
        <SegmentedRow<OutlineConfig["backgroundMode"]>
          label={t("outline.background")}
          options={[
            { value: "transparent", label: t("outline.background.transparent") },
            { value: "solid", label: t("outline.background.solid") },
          ]}
          value={config.backgroundMode}
          onChange={(value) => set("backgroundMode", value)}
          disabled={locked}
        />
        {config.backgroundMode === "solid" ? colorRow("outline.color.background", config.backgroundColor, (color) => set("backgroundColor", color)) : null}
      </InspectorSection>
    ),
    [config.canvasMode, config.extraPaddingRatio, config.backgroundMode, config.backgroundColor, locked, refDim, t], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const saveSection = useMemo(
    () => (
      <>
        <InspectorSection title={t("outline.group.save")}>
          <SegmentedRow<OutputFormat>
            label={t("outline.format")}
            options={[
              { value: "png", label: t("outline.format.png") },
              { value: "jpeg", label: formatLabel("jpeg") },
              { value: "webp", label: formatLabel("webp") },
            ]}
            value={format}
            onChange={(value) => {
              changeSettings((current) => (current.format === value ? current : { ...current, format: value }));
            }}
            disabled={locked || transparentBg}
          >
            {transparentBg ? <PanelHint>{t("outline.format.pngLocked")}</PanelHint> : null}
          </SegmentedRow>
          {format !== "png" ? (
            <SliderRow
              label={t("outline.quality")}
              value={settings.quality}
              range={OUTLINE_QUALITY}
              shown={String(settings.quality)}
              disabled={locked}
              onChange={(quality) => {
                changeSettings((current) => (current.quality === quality ? current : { ...current, quality }));
              }}
            />
          ) : null}
        </InspectorSection>
        <SavePanel
          settings={settings}
          onChange={(next: SaveSettings, _field: SaveField) => changeSettings((current) => ({ ...current, ...next }))}
          disabled={locked}
          texts={saveTexts}
          suffixPlaceholder={OUTLINE_SUFFIX}
          folderDialogTitle={t("compress.panel.folderDialog")}
          suffixRequired={false}
        />
      </>
    ),
    [format, transparentBg, settings.quality, settings.location, settings.folder, settings.suffixOn, settings.suffix, locked, t], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.outline.label")}
      icon={StickerIcon}
      active={active}
      list={{ ...list, remove: removeOne, clear: clearList }}
      run={run}
      cancel={{ command: cancelOutline, name: "cancel_outline" }}
      layoutChoice={OUTLINE_LAYOUT}
      onAdd={() => void list.pickFiles()}
      onAddFolder={() => void list.pickFolder()}
      emptyActions={config.autoCutout ? ai.downloadButton : null}
      empty={{ title: t("outline.empty.title"), hint: t("outline.empty.hint"), formats: t("outline.empty.formats"), note: !desktop ? t("outline.desktopOnly") : null }}
      dropHint={t("outline.drop.formats")}
      menuTexts={{ revealOutput: t("outline.menu.revealOutput"), copyOutput: t("outline.menu.copyOutput") }}
      renderLayout={(_layout, current) =>
        current ? (
          <OutlineStage
            active={active}
            item={current}
            items={items}
            onSelect={list.select}
            config={liveConfig}
            loops={heldContour && current.id === selectedId ? heldContour.loops : null}
            backdrop={backdrop.value}
            onBackdrop={(value) => setBackdrop({ value, picked: true })}
            modelMissing={ai.modelMissing}
            onDownload={ai.requestModel}
            onRetry={() => retry(current)}
          />
        ) : null
      }
      gridInfo={(item) => (
        <>
          <FactLine parts={[itemDims(item), item.status === "done" ? `→ ${outputDims(item)}` : formatLabel(format)]} />
          {statusLine(item)}
          <WarningLine text={warningsOf(item)} />
        </>
      )}
      columns={(standard) => [
        standard.dims,
        { id: "outputDims", header: t("outline.col.output"), width: 92, cell: outputDims },
        { id: "format", header: t("compress.col.format"), width: 64, cell: (item) => (item.format ? formatLabel(item.status === "done" ? item.outputFormat : format) : "—") },
        standard.original,
        withWarningMark(standard.output(t("compress.col.output"), statusLine, 96), warningsOf),
        standard.time,
      ]}
      footer={{ current: runningItem ? t("outline.summary.exporting", { name: runningItem.name }) : null, totals }}
      panel={{
        ...runControls,
        runningLabel: t("outline.running"),
        note: (
          <div className="flex flex-col gap-2">
            <Button variant="outline" className="w-full" disabled={!desktop || locked || !selected?.format} onClick={() => void copyActive()}>
              <Copy className="size-3.5" aria-hidden="true" />
              <span>{t("outline.copy")}</span>
              <kbd className="ml-1 rounded border border-border px-1 font-sans text-[10px] font-medium text-muted-foreground">{formatShortcut("C", { os: platform })}</kbd>
            </Button>
            <span>{t("outline.note")}</span>
          </div>
        ),
        onReset: resetParameters,
        children: (
          <>
            <InspectorSection title={t("outline.model")}>
              {config.autoCutout ? ai.modelRow() : <PanelRow label={t("outline.model")} value={t("outline.model.notNeeded")} />}
            </InspectorSection>
            <InspectorSection title={t("outline.group.presets")}>
              <div className="grid grid-cols-2 gap-1.5">
                {PRESETS.map((choice) => {
                  const on = presetActive(config, choice);
                  return (
                    <button
                      key={choice.id}
                      type="button"
                      disabled={locked}
                      aria-pressed={on}
                      onClick={() => pickPreset(choice)}
                      className={cn(
                        "h-8 rounded-md border text-[11.5px] font-medium transition-colors disabled:opacity-50",
                        on ? "border-primary bg-primary/10 text-foreground" : "border-border text-muted-foreground hover:border-ring/60 hover:text-foreground",
                      )}
                    >
                      {t(`outline.preset.${choice.id}` as MessageKey)}
                    </button>
                  );
                })}
              </div>
            </InspectorSection>
            {subjectSection}
            <InspectorSection title={t("outline.group.style")}>
              <SegmentedRow<OutlineStyle>
                label={t("outline.style")}
                options={(["solid", "double", "dashed", "glow"] as const).map((value) => ({ value, label: t(`outline.style.${value}`) }))}
                value={config.style}
                onChange={(value) => set("style", value)}
                disabled={locked}
              />
              {styleControls(config.style)}
            </InspectorSection>
            {depthSection}
            {canvasSection}
            {saveSection}
          </>
        ),
      }}
      onRunShortcut={() => void (ai.modelMissing && config.autoCutout ? ai.requestModel() : startRun())}
    />
  );
}
