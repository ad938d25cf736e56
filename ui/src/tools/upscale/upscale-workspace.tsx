// The upscale tool's screen: a list of images, the parameters panel (scale, output, save), the
// batch run of `upscale_images` with per-tile progress, and the before/after compare view.
import { useCallback, useMemo, useRef, useState } from "react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ImageUpscaleIcon } from "@/components/animated-icons";
import { InspectorSection } from "@/components/inspector-controls";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelUpscale, upscaleImages } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import { onUpscaleProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes, formatDimensions } from "@/lib/format";
import { BACKGROUND_SWATCHES, formatLabel } from "@/lib/image-formats";
import { BatchWorkspaceFrame } from "../batch/batch-workspace-frame";
import { ColorField } from "../batch/color-field";
import { ErrorText, FactLine, ResultSizes, doneTotalsText, itemDims } from "../batch/display";
import { itemFromProbe, patchItem } from "../batch/list-items";
import { outputFormatOptions, SegmentedRow, SliderRow } from "../batch/panel-controls";
import { saveProblem, type SaveSettings } from "../batch/save-location";
import { SavePanel, showSaveProblem, useSavePanelTexts, type SaveField } from "../batch/save-panel";
import { summaryTexts } from "../batch/use-batch-run";
import { probeSource, useBatchImageList } from "../batch/use-image-list";
import { WarningLine, WarningMark, replacementWarningMessages, warningText, withWarningMark } from "../batch/result-warnings";
import { useModelBatchRun } from "../batch/use-model-batch-run";
import { PanelHint, PanelRow } from "../batch/workspace-chrome";
import {
  UPSCALE_DEFAULTS, UPSCALE_EXTENSIONS, UPSCALE_LAYOUT, UPSCALE_MODEL_ID, UPSCALE_QUALITY,
  applyUpscaleProgress, changeKeepsOutputs, finishUpscaleItem, isRunnable, markRunStart, outputSizeOf, planUpscaleRun,
  resetUpscaleResults, upscaleTargetFormat,
  type UpscaleField, type UpscaleFormatChoice, type UpscaleItem, type UpscaleRequest, type UpscaleScale, type UpscaleSettings,
} from "./upscale-logic";

const TOOL_ID = "upscale";

export function UpscaleWorkspace({ active, onRequestModelDownload }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const ai = useModelBatchRun({ toolId: TOOL_ID, defaultModelId: UPSCALE_MODEL_ID, onRequestModelDownload });
  const { run, startWithModel } = ai;
  const [settings, setSettings] = useState<UpscaleSettings>({ ...UPSCALE_DEFAULTS });
  const saveTexts = useSavePanelTexts();
  const locked = run.running;

  const source = useMemo(
    () => probeSource<UpscaleItem>((probe) => itemFromProbe(probe, { unsupportedText: t("upscale.error.unsupported") })),
    [t],
  );
  const list = useBatchImageList<UpscaleItem>({ active, locked, source, extensions: UPSCALE_EXTENSIONS, emptyFolder: t("upscale.toast.emptyFolder") });
  const { items, setItems, selected } = list;

  const latest = useRef({ items, settings, reading: list.reading });
  latest.current = { items, settings, reading: list.reading };

  const runnable = items.filter((item) => isRunnable(item, settings));
  const allDone = runnable.length > 0 && runnable.every((item) => item.status === "done");
  const canRun = desktop && !locked && !list.reading && runnable.length > 0 && saveProblem(settings) === null;

  const changeSettings = (next: UpscaleSettings, field: UpscaleField) => {
    if (locked || next[field] === settings[field]) return;
    setSettings(next);
    setItems((list) => resetUpscaleResults(list, changeKeepsOutputs(field)));
  };
  const set = <K extends UpscaleField>(field: K, value: UpscaleSettings[K]) => changeSettings({ ...settings, [field]: value }, field);

  const resetParameters = () => {
    setSettings({ ...UPSCALE_DEFAULTS });
    setItems((list) => resetUpscaleResults(list, false));
  };

  const startRun = useCallback(async () => {
    // Files still being read would join the list during the run; wait for them.
    if (latest.current.reading) return;
    if (!desktop) {
      toast.error(t("upscale.error.desktopOnly"));
      return;
    }
    await startWithModel(async (modelId) => {
      const { items: current, settings: chosen } = latest.current;
      const plan = planUpscaleRun(current, chosen, modelId);
      if (!plan.ok) {
        showSaveProblem(plan.problem, t);
        return;
      }
      const failureText = t("upscale.error.failed");
      await run.start<UpscaleRequest>({
        ids: plan.ids,
        requests: plan.requests,
        subscribe: (handler) => onUpscaleProgress(handler) as Promise<Unlisten>,
        call: (requests) => upscaleImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
        failureText,
        texts: summaryTexts(t, { succeeded: "upscale.toast.done", cancelled: "upscale.toast.cancelled", cancelledPartial: "upscale.toast.cancelledPartial" }),
        onStart: () => setItems((list) => markRunStart(list, plan.ids)),
        onProgress: (id, payload) => setItems((list) => patchItem(list, id, (item) => applyUpscaleProgress(item, payload))),
        onSettle: (id, settlement) => {
          // A result's address is fixed here, outside the state update, which React may run twice.
          const settledAt = Date.now();
          setItems((list) => patchItem(list, id, (item) => finishUpscaleItem(item, settlement, failureText, settledAt)));
        },
      });
    });
  }, [desktop, run, setItems, startWithModel, t]);

  // ---- what the views show of an item ----
  const percentOf = (item: UpscaleItem) => Math.round(item.progress ?? 0);
  const targetOf = (item: UpscaleItem) => (item.status === "done" && item.outputFormat ? item.outputFormat : upscaleTargetFormat(item.format, settings.format));
  const dims = (size: { width: number; height: number } | null) => (size ? formatDimensions(size.width, size.height) : "—");
  const plannedDims = (item: UpscaleItem) => dims(item.format ? outputSizeOf(item, settings.scale) : null);

  const statusLine = (item: UpscaleItem) => {
    if (item.status === "running") return <span className="text-foreground">{`${t("upscale.status.running")} ${percentOf(item)}%`}</span>;
    if (item.status === "error") return <ErrorText error={item.error}>{t("compress.status.error")}</ErrorText>;
    return <ResultSizes item={item} />;
  };

  const warningsOf = (item: UpscaleItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);

  const runningItem = items.find((item) => item.status === "running") ?? null;
  const selectedOutput = selected && selected.format ? outputSizeOf({ ...selected, status: "pending" }, settings.scale) : null;

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.upscale.label")}
      icon={ImageUpscaleIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelUpscale, name: "cancel_upscale" }}
      layoutChoice={UPSCALE_LAYOUT}
      onAdd={() => void list.pickFiles()}
      onAddFolder={() => void list.pickFolder()}
      emptyActions={ai.downloadButton}
      empty={{
        title: t("upscale.empty.title"),
        hint: t("upscale.empty.hint"),
        formats: t("upscale.empty.formats"),
        note: !desktop ? t("upscale.error.desktopOnly") : null,
      }}
      dropHint={t("upscale.drop.formats")}
      menuTexts={{ revealOutput: t("upscale.menu.revealOutput"), copyOutput: t("upscale.menu.copyOutput") }}
      compare={{
        doneTitle: t("upscale.compare.output"),
        doneFacts: (item) => (
          <>
            {dims(outputSizeOf(item, settings.scale))} · {formatBytes(item.bytesOut ?? 0)} · {t(item.outputScale === "4x" ? "tool.upscale.scale.option.4x" : "tool.upscale.scale.option.2x")}
          </>
        ),
        doneExtra: (item) => <WarningMark text={warningsOf(item)} />,
        running: (item) =>
          (item.tileTotal ?? 0) > 1
            ? t("upscale.compare.progressTiles", { percent: percentOf(item), current: item.tileCurrent ?? 0, total: item.tileTotal ?? 0 })
            : t("upscale.compare.progress", { percent: percentOf(item) }),
        before: t("upscale.compare.before"),
      }}
      gridInfo={(item) => (
        <>
          <FactLine parts={[itemDims(item), `→ ${plannedDims(item)}`]} />
          <span>{item.format ? formatLabel(targetOf(item)) : "—"}</span>
          {statusLine(item)}
          <WarningLine text={warningsOf(item)} />
        </>
      )}
      columns={(standard) => [
        standard.dims,
        { id: "out", header: t("upscale.col.outputDims"), width: 100, cell: plannedDims },
        {
          id: "format",
          header: t("compress.col.format"),
          width: 88,
          cell: (item) => {
            if (!item.format) return "—";
            const target = targetOf(item);
            return target === item.format ? formatLabel(target) : `${formatLabel(item.format)} → ${formatLabel(target)}`;
          },
        },
        standard.original,
        withWarningMark(standard.output(t("upscale.col.output"), statusLine, 96), warningsOf),
        standard.time,
      ]}
      footer={{
        runningPercent: runningItem?.progress ?? 0,
        current: runningItem ? `${runningItem.name} · ${percentOf(runningItem)}%` : null,
        totals: doneTotalsText(items),
      }}
      panel={{
        ...ai.runControls({ label: t("tool.upscale.action"), againLabel: t("upscale.runAgain"), allDone, canRun, startRun: () => void startRun() }),
        runningLabel: t("upscale.running"),
        note: !desktop ? t("upscale.error.desktopOnly") : null,
        onReset: resetParameters,
        children: (
          <>
            <InspectorSection title={t("upscale.group.upscale")}>
              <SegmentedRow<UpscaleScale>
                label={t("tool.upscale.scale.label")}
                options={[
                  { value: "2x", label: t("tool.upscale.scale.option.2x") },
                  { value: "4x", label: t("tool.upscale.scale.option.4x") },
                ]}
                value={settings.scale}
                onChange={(value) => set("scale", value)}
                disabled={locked}
              >
                <PanelHint>{t(settings.scale === "4x" ? "upscale.scale.hint4x" : "upscale.scale.hint2x")}</PanelHint>
              </SegmentedRow>
              <PanelRow
                label={t("upscale.selectedOutput")}
                value={selected && selected.format ? `${itemDims(selected)} → ${dims(selectedOutput)}` : "—"}
              />
              {ai.modelRow(t("upscale.model"))}
            </InspectorSection>
            <InspectorSection title={t("upscale.group.output")}>
              <SegmentedRow<UpscaleFormatChoice>
                label={t("upscale.format")}
                options={outputFormatOptions(t("upscale.format.original"))}
                value={settings.format}
                onChange={(value) => set("format", value)}
                disabled={locked}
              >
                {settings.format === "original" ? <PanelHint>{t("upscale.format.originalHint")}</PanelHint> : null}
              </SegmentedRow>
              <SliderRow
                label={t("upscale.quality")}
                value={settings.quality}
                range={UPSCALE_QUALITY}
                shown={settings.format === "png" ? t("upscale.quality.lossless") : `${settings.quality}%`}
                onChange={(value) => set("quality", value)}
                disabled={locked || settings.format === "png"}
              >
                <PanelHint>{t(settings.format === "png" ? "upscale.quality.pngHint" : "upscale.quality.hint")}</PanelHint>
              </SliderRow>
              {settings.format === "jpeg" ? (
                <PanelRow label={t("upscale.background")}>
                  <ColorField
                    value={settings.background}
                    onChange={(color) => set("background", color)}
                    swatches={BACKGROUND_SWATCHES}
                    disabled={locked}
                    texts={{ picker: t("upscale.background.picker"), swatch: (color) => t("upscale.background.swatch", { color }), field: t("upscale.background") }}
                  />
                  <PanelHint>{t("upscale.background.hint")}</PanelHint>
                </PanelRow>
              ) : null}
            </InspectorSection>
            <SavePanel
              settings={settings}
              onChange={(next: SaveSettings, field: SaveField) => changeSettings({ ...settings, ...next }, field)}
              disabled={locked}
              texts={saveTexts}
              suffixPlaceholder={UPSCALE_DEFAULTS.suffix}
              folderDialogTitle={t("compress.panel.folderDialog")}
            />
            <p className="px-3 py-3 text-[10.5px] leading-snug text-muted-foreground">{t("upscale.note")}</p>
          </>
        ),
      }}
      onRunShortcut={() => void startRun()}
    />
  );
}
