// The white product background screen: a list of product photos, the live studio canvas of the
// selected one (its cut-out prepared once by `white_bg_prepare`), per-photo framing, the settings
// panel (framing, studio shadow with its light pad and presets, save) and the export of every
// photo with `white_bg_images`, followed through "morvane://white-bg-progress".
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ShoppingBagIcon } from "@/components/animated-icons";
import { FieldLabel, InspectorSection } from "@/components/inspector-controls";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/select";
import { Slider } from "@/components/slider";
import { Switch } from "@/components/switch";
import { toast } from "@/components/toast";
import { errorText, isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelWhiteBg, whiteBgClearPreview, whiteBgImages, whiteBgPrepare } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import { onWhiteBgProgress } from "@/ipc/events";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatDimensions } from "@/lib/format";
import { formatLabel, type OutputFormat } from "@/lib/image-formats";
import { BatchWorkspaceFrame } from "../batch/batch-workspace-frame";
import { ErrorText, FactLine, ResultSizes, doneTotalsText, itemDims } from "../batch/display";
import { itemFromProbe, patchItem } from "../batch/list-items";
import { outputFormatOptions, SegmentedRow } from "../batch/panel-controls";
import type { SaveSettings } from "../batch/save-location";
import { SavePanel, useSavePanelTexts, type SaveField } from "../batch/save-panel";
import { summaryTexts } from "../batch/use-batch-run";
import { probeSource, useBatchImageList } from "../batch/use-image-list";
import { WarningLine, replacementWarningMessages, warningText, withWarningMark } from "../batch/result-warnings";
import { useModelBatchRun } from "../batch/use-model-batch-run";
import { PanelHint, PanelRow } from "../batch/workspace-chrome";
import {
  BACKGROUND_CHOICES, CANVAS_PRESETS, LIGHT_PAD_SIZE, LIGHT_PRESETS, WHITE_BG_DEFAULTS, WHITE_BG_EXTENSIONS, WHITE_BG_LAYOUT,
  WHITE_BG_MODEL_ID, WHITE_BG_QUALITY, applyPrepared, applyWhiteBgProgress, canvasSizeOf, centred, finishWhiteBgItem,
  invalidateFor, isRunnable, lightFromPad, markRunStart, needsPreparation, padPosition, planWhiteBgRun, presetMatches, resetPreparation,
  setFraming, type CanvasPreset, type ShadowMode, type WhiteBgField, type WhiteBgItem, type WhiteBgPrepareResult, type WhiteBgRequest,
  type WhiteBgSettings,
} from "./white-bg-logic";
import { WhiteBgStage } from "./white-bg-stage";

const TOOL_ID = "ecommerce";
const MODEL_TOOL_ID = "remove-bg";

export function WhiteBgWorkspace({ active, onRequestModelDownload }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const ai = useModelBatchRun({ toolId: MODEL_TOOL_ID, defaultModelId: WHITE_BG_MODEL_ID, onRequestModelDownload });
  const { run, startWithModel } = ai;
  const [settings, setSettings] = useState<WhiteBgSettings>({ ...WHITE_BG_DEFAULTS });
  const saveTexts = useSavePanelTexts();
  const locked = run.running;

  const source = useMemo(
    () => probeSource<WhiteBgItem>((probe) => ({ ...itemFromProbe(probe, { unsupportedText: t("whiteBg.error.unsupported") }), prepareStatus: "idle" as const })),
    [t],
  );
  const list = useBatchImageList<WhiteBgItem>({ active, locked, source, extensions: WHITE_BG_EXTENSIONS, emptyFolder: t("whiteBg.toast.emptyFolder") });
  const { items, setItems, selected } = list;

  const latest = useRef({ items, settings, reading: list.reading });
  latest.current = { items, settings, reading: list.reading };

  const modelReady = !settings.autoCutout || !ai.modelMissing;
  const modelId = ai.model?.id ?? WHITE_BG_MODEL_ID;

  // ---- preparation of the selected photo ----
  const preparing = useRef(new Set<string>());
  const prepare = useCallback(
    async (item: WhiteBgItem, autoCutout: boolean) => {
      const key = `${item.id}:${autoCutout}`;
      if (preparing.current.has(key)) return;
      preparing.current.add(key);
      setItems((current) => patchItem(current, item.id, { prepareStatus: "preparing", prepareError: null }));
      try {
        const result = (await whiteBgPrepare({ input: item.path, autoCutout, cutoutModelId: modelId })) as unknown as WhiteBgPrepareResult;
        const now = Date.now();
        setItems((current) => patchItem(current, item.id, (it) => applyPrepared(it, result, autoCutout, now)));
      } catch (error) {
        setItems((current) => patchItem(current, item.id, { prepareStatus: "error", prepareError: errorText(error) }));
      } finally {
        preparing.current.delete(key);
      }
    },
    [modelId, setItems],
  );
  useEffect(() => {
    if (!active || !desktop || locked || !modelReady || !selected) return;
    if (needsPreparation(selected, settings.autoCutout)) void prepare(selected, settings.autoCutout);
  }, [active, desktop, locked, modelReady, selected, settings.autoCutout, prepare]);

  // Previews are scratch files: forget them when the list empties and when the screen goes away.
  useEffect(() => () => void whiteBgClearPreview().catch(() => undefined), []);
  const clearList = () => {
    list.clear();
    void whiteBgClearPreview().catch(() => undefined);
  };

  // ---- settings ----
  const changeSettings = (next: WhiteBgSettings, field: WhiteBgField) => {
    if (locked || next[field] === settings[field]) return;
    setSettings(next);
    setItems((current) => {
      const reset = invalidateFor(current, field);
      return field === "autoCutout" ? resetPreparation(reset) : reset;
    });
  };
  const set = <K extends WhiteBgField>(field: K, value: WhiteBgSettings[K]) => changeSettings({ ...settings, [field]: value }, field);
  const setLight = (patch: Partial<WhiteBgSettings>) => {
    if (locked) return;
    setSettings((current) => ({ ...current, ...patch }));
    setItems((current) => invalidateFor(current, "lightAzimuth"));
  };
  const resetParameters = () => {
    setSettings({ ...WHITE_BG_DEFAULTS });
    setItems((current) => invalidateFor(current, "location").map((item) => ({ ...item, contentRatio: null, offsetX: 0, offsetY: 0 })));
  };

  // ---- framing ----
  const frame = (id: string, framing: Parameters<typeof setFraming>[1]) => {
    if (locked) return;
    setItems((current) => patchItem(current, id, (item) => setFraming(item, framing)));
  };
  const applyToAll = (from: WhiteBgItem) => {
    const ratio = from.contentRatio ?? settings.contentRatio;
    setSettings((current) => ({ ...current, contentRatio: ratio }));
    setItems((current) => current.map((item) => setFraming(item, { contentRatio: ratio, offsetX: from.offsetX ?? 0, offsetY: from.offsetY ?? 0 })));
    toast.success(t("whiteBg.toast.appliedAll"));
  };

  // ---- export ----
  const runnable = items.filter((item) => isRunnable(item, settings));
  const allDone = runnable.length > 0 && runnable.every((item) => item.status === "done");
  const canRun = desktop && !locked && !list.reading && runnable.length > 0 && !(settings.location === "custom" && !settings.folder);

  const startRun = useCallback(async () => {
    if (latest.current.reading) return;
    if (!desktop) {
      toast.error(t("whiteBg.desktopOnly"));
      return;
    }
    const begin = async (chosenModel: string) => {
      const { items: current, settings: chosen } = latest.current;
      const plan = planWhiteBgRun(current, chosen, chosenModel);
      if (!plan.ok) {
        if (plan.problem === "noFolder") toast.error(t("whiteBg.toast.noFolder"));
        return;
      }
      const failureText = t("whiteBg.error.failed");
      await run.start<WhiteBgRequest>({
        ids: plan.ids,
        requests: plan.requests,
        subscribe: (handler) => onWhiteBgProgress(handler) as Promise<Unlisten>,
        call: (requests) => whiteBgImages(requests as unknown as JsonObject[]) as unknown as Promise<BatchPayload[]>,
        failureText,
        texts: {
          ...summaryTexts(t, { succeeded: "whiteBg.toast.done", cancelled: "whiteBg.toast.cancelled", cancelledPartial: "whiteBg.toast.cancelledPartial" }),
          failed: (count: number) => t("whiteBg.toast.failed", { count }),
        },
        onStart: () => setItems((list) => markRunStart(list, plan.ids)),
        onProgress: (id, payload) => setItems((list) => patchItem(list, id, (item) => applyWhiteBgProgress(item, payload))),
        onSettle: (id, settlement) => {
          const settledAt = Date.now();
          setItems((list) => patchItem(list, id, (item) => finishWhiteBgItem(item, settlement, failureText, settledAt)));
        },
      });
    };
    if (latest.current.settings.autoCutout) await startWithModel(begin);
    else await begin(modelId);
  }, [desktop, modelId, run, setItems, startWithModel, t]);

  const dims = (size: { width: number; height: number }) => formatDimensions(size.width, size.height);
  const canvasOf = (item: WhiteBgItem) =>
    item.status === "done" && item.outputWidth && item.outputHeight ? { width: item.outputWidth, height: item.outputHeight } : canvasSizeOf(settings.canvasPreset, item.width, item.height);
  const statusLine = (item: WhiteBgItem) => {
    if (item.status === "running") return <span className="text-foreground">{t("whiteBg.running")}</span>;
    if (item.status === "error") return <ErrorText error={item.error}>{t("whiteBg.status.failed")}</ErrorText>;
    if (item.prepareStatus === "preparing") return <span className="text-muted-foreground">{t("whiteBg.status.analyzing")}</span>;
    return <ResultSizes item={item} />;
  };
  const warningsOf = (item: WhiteBgItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);
  const runningItem = items.find((item) => item.status === "running") ?? null;
  const runControls = settings.autoCutout
    ? ai.runControls({ label: t("whiteBg.run"), againLabel: t("whiteBg.runAgain"), allDone, canRun, startRun: () => void startRun() })
    : { runLabel: allDone ? t("whiteBg.runAgain") : t("whiteBg.run"), runIcon: null, onRun: () => void startRun(), runDisabled: !canRun, shortcut: true };

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.ecommerce.label")}
      icon={ShoppingBagIcon}
      active={active}
      list={{ ...list, clear: clearList }}
      run={run}
      cancel={{ command: cancelWhiteBg, name: "cancel_white_bg" }}
      layoutChoice={WHITE_BG_LAYOUT}
      onAdd={() => void list.pickFiles()}
      onAddFolder={() => void list.pickFolder()}
      emptyActions={settings.autoCutout ? ai.downloadButton : null}
      empty={{ title: t("whiteBg.empty.title"), hint: t("whiteBg.empty.hint"), formats: t("whiteBg.empty.formats"), note: !desktop ? t("whiteBg.desktopOnly") : null }}
      dropHint={t("whiteBg.drop.formats")}
      menuTexts={{ revealOutput: t("whiteBg.menu.revealOutput"), copyOutput: t("whiteBg.menu.copyOutput") }}
      renderLayout={(_layout, current) =>
        current ? (
          <WhiteBgStage
            item={current}
            settings={settings}
            locked={locked}
            modelMissing={ai.modelMissing}
            many={items.length > 1}
            onFraming={(framing) => frame(current.id, framing)}
            onCenter={() => setItems((list) => patchItem(list, current.id, centred))}
            onApplyAll={() => applyToAll(current)}
            onRetry={() => void prepare(current, settings.autoCutout)}
          />
        ) : null
      }
      gridInfo={(item) => (
        <>
          <FactLine parts={[itemDims(item), `→ ${dims(canvasOf(item))}`]} />
          <span>{formatLabel(settings.format)}</span>
          {statusLine(item)}
          <WarningLine text={warningsOf(item)} />
        </>
      )}
      columns={(standard) => [
        standard.dims,
        { id: "canvas", header: t("whiteBg.col.canvas"), width: 100, cell: (item) => dims(canvasOf(item)) },
        { id: "format", header: t("compress.col.format"), width: 64, cell: (item) => (item.format ? formatLabel(item.status === "done" ? item.outputFormat : settings.format) : "—") },
        standard.original,
        withWarningMark(standard.output(t("compress.col.output"), statusLine, 96), warningsOf),
        standard.time,
      ]}
      footer={{ current: runningItem ? runningItem.name : null, totals: doneTotalsText(items) }}
      panel={{
        ...runControls,
        runningLabel: t("whiteBg.running"),
        note: <>{t("whiteBg.note")}</>,
        onReset: resetParameters,
        children: (
          <>
            <InspectorSection title={t("whiteBg.model")}>
              {settings.autoCutout ? ai.modelRow(t("whiteBg.model")) : <PanelRow label={t("whiteBg.model")} value={t("whiteBg.model.notNeeded")} />}
              <PanelRow label={t("whiteBg.autoCutout")}>
                <Switch checked={settings.autoCutout} onCheckedChange={(on) => set("autoCutout", on)} disabled={locked} aria-label={t("whiteBg.autoCutout")} />
                <PanelHint>{t("whiteBg.autoCutout.hint")}</PanelHint>
              </PanelRow>
            </InspectorSection>
            <InspectorSection title={t("whiteBg.group.framing")}>
              <PanelRow label={t("whiteBg.canvas")}>
                <Select value={settings.canvasPreset} onValueChange={(value) => set("canvasPreset", value as CanvasPreset)} disabled={locked}>
                  <SelectTrigger size="sm" aria-label={t("whiteBg.canvas")}>
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    {CANVAS_PRESETS.map((preset) => (
                      <SelectItem key={preset} value={preset}>
                        {t(`whiteBg.canvas.${preset}` as MessageKey)}
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </PanelRow>
              <PercentSlider label={t("whiteBg.productSize")} value={settings.contentRatio} min={20} max={95} disabled={locked} onChange={(v) => set("contentRatio", v)} />
              <PanelRow label={t("whiteBg.background")}>
                <div className="flex gap-1.5">
                  {BACKGROUND_CHOICES.map((choice) => (
                    <button
                      key={choice.value}
                      type="button"
                      disabled={locked}
                      aria-pressed={settings.backgroundColor === choice.value}
                      onClick={() => set("backgroundColor", choice.value)}
                      className={cn(
                        "flex flex-1 flex-col items-center gap-1 rounded-md border px-1.5 py-1 text-[10.5px]",
                        settings.backgroundColor === choice.value ? "border-primary ring-2 ring-primary/25" : "border-border hover:border-ring/60",
                      )}
                    >
                      <span className="h-4 w-full rounded-sm border border-border" style={{ background: choice.value }} />
                      {t(`whiteBg.background.${choice.label}` as MessageKey)}
                    </button>
                  ))}
                </div>
              </PanelRow>
            </InspectorSection>
            <InspectorSection title={t("whiteBg.group.shadow")}>
              <SegmentedRow<ShadowMode>
                label={t("whiteBg.shadowMode")}
                options={[
                  { value: "none", label: t("whiteBg.shadowMode.none") },
                  { value: "flatLay", label: t("whiteBg.shadowMode.flatLay") },
                ]}
                value={settings.shadowMode}
                onChange={(value) => set("shadowMode", value)}
                disabled={locked}
              >
                <PanelHint>{t(settings.shadowMode === "flatLay" ? "whiteBg.shadowMode.flatLayHint" : "whiteBg.shadowMode.noneHint")}</PanelHint>
              </SegmentedRow>
              {settings.shadowMode === "flatLay" ? (
                <>
                  <div className="flex items-center gap-3">
                    <LightPad settings={settings} disabled={locked} label={t("whiteBg.light.pad")} onChange={setLight} />
                    <div className="grid flex-1 grid-cols-2 gap-1.5">
                      {LIGHT_PRESETS.map((preset) => (
                        <button
                          key={preset.id}
                          type="button"
                          disabled={locked}
                          aria-pressed={presetMatches(preset, settings)}
                          onClick={() => setLight({ lightAzimuth: preset.lightAzimuth, lightElevation: preset.lightElevation, shadowSoftness: preset.shadowSoftness, shadowIntensity: preset.shadowIntensity })}
                          className={cn(
                            "h-7 rounded-md border text-[11px]",
                            presetMatches(preset, settings) ? "border-primary bg-primary/10 text-foreground" : "border-border text-muted-foreground hover:border-ring/60",
                          )}
                        >
                          {t(`whiteBg.light.${preset.id}` as MessageKey)}
                        </button>
                      ))}
                    </div>
                  </div>
                  <NumberSlider label={t("whiteBg.shadowAngle")} value={settings.lightAzimuth} min={0} max={360} unit="°" disabled={locked} onChange={(v) => setLight({ lightAzimuth: v })} />
                  <NumberSlider label={t("whiteBg.lightElevation")} value={settings.lightElevation} min={15} max={85} unit="°" disabled={locked} onChange={(v) => setLight({ lightElevation: v })} />
                  <PercentSlider label={t("whiteBg.softness")} value={settings.shadowSoftness} min={0} max={100} disabled={locked} onChange={(v) => setLight({ shadowSoftness: v })} />
                  <PercentSlider label={t("whiteBg.opacity")} value={settings.shadowIntensity} min={0} max={100} disabled={locked} onChange={(v) => setLight({ shadowIntensity: v })} />
                </>
              ) : null}
            </InspectorSection>
            <InspectorSection title={t("whiteBg.group.save")}>
              <SegmentedRow<OutputFormat>
                label={t("whiteBg.format")}
                options={outputFormatOptions()}
                value={settings.format}
                onChange={(value) => set("format", value)}
                disabled={locked}
              />
              {settings.format !== "png" ? (
                <NumberSlider label={t("whiteBg.quality")} value={settings.quality} min={WHITE_BG_QUALITY.min} max={WHITE_BG_QUALITY.max} disabled={locked} onChange={(v) => set("quality", v)} />
              ) : null}
            </InspectorSection>
            <SavePanel
              settings={settings}
              onChange={(next: SaveSettings, field: SaveField) => changeSettings({ ...settings, ...next }, field)}
              disabled={locked}
              texts={saveTexts}
              suffixPlaceholder={WHITE_BG_DEFAULTS.suffix}
              folderDialogTitle={t("compress.panel.folderDialog")}
              suffixRequired={false}
            />
          </>
        ),
      }}
      onRunShortcut={() => void startRun()}
    />
  );
}

function NumberSlider({ label, value, min, max, unit = "", disabled, onChange }: { label: string; value: number; min: number; max: number; unit?: string; disabled: boolean; onChange: (v: number) => void }) {
  return (
    <div className="flex flex-col gap-2">
      <FieldLabel label={label} value={`${Math.round(value)}${unit}`} />
      <Slider aria-label={label} min={min} max={max} step={1} value={[value]} disabled={disabled} onValueChange={([v]) => v !== undefined && onChange(v)} />
    </div>
  );
}

function PercentSlider({ label, value, min, max, disabled, onChange }: { label: string; value: number; min: number; max: number; disabled: boolean; onChange: (v: number) => void }) {
  return (
    <div className="flex flex-col gap-2">
      <FieldLabel label={label} value={`${Math.round(value * 100)}%`} />
      <Slider aria-label={label} min={min} max={max} step={1} value={[Math.round(value * 100)]} disabled={disabled} onValueChange={([v]) => v !== undefined && onChange(v / 100)} />
    </div>
  );
}

/** The light pad: drag from its centre; the distance sets the elevation, the direction the azimuth. */
function LightPad({ settings, disabled, label, onChange }: { settings: WhiteBgSettings; disabled: boolean; label: string; onChange: (patch: Partial<WhiteBgSettings>) => void }) {
  const dragging = useRef(false);
  const update = (event: ReactPointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const light = lightFromPad(event.clientX - (box.left + box.width / 2), event.clientY - (box.top + box.height / 2), settings.lightAzimuth);
    onChange(light);
  };
  const knob = padPosition(settings.lightAzimuth, settings.lightElevation);
  return (
    <div
      role="slider"
      aria-label={label}
      aria-valuenow={settings.lightAzimuth}
      aria-valuetext={`${settings.lightAzimuth}° · ${settings.lightElevation}°`}
      className={cn("relative shrink-0 touch-none rounded-full border border-border bg-muted/60", disabled ? "opacity-50" : "cursor-crosshair")}
      style={{ width: LIGHT_PAD_SIZE, height: LIGHT_PAD_SIZE }}
      onPointerDown={(event) => {
        if (disabled) return;
        dragging.current = true;
        event.currentTarget.setPointerCapture?.(event.pointerId);
        update(event);
      }}
      onPointerMove={(event) => dragging.current && update(event)}
      onPointerUp={() => (dragging.current = false)}
    >
      <div className="absolute left-1/2 top-1/2 size-[80px] -translate-1/2 rounded-full border border-dashed border-border" />
      <div
        className="absolute size-3 -translate-1/2 rounded-full border-2 border-background bg-amber-400 shadow"
        style={{ left: LIGHT_PAD_SIZE / 2 + knob.x, top: LIGHT_PAD_SIZE / 2 + knob.y }}
      />
    </div>
  );
}
