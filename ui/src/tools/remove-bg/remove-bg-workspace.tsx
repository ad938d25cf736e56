// The background-removal tool's screen: a list of images, where to save the transparent PNGs, the
// batch run of `remove_bg_images`, and the before/after compare view over a checkerboard.
import { useCallback, useMemo, useRef, useState } from "react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ImageMinusIcon } from "@/components/animated-icons";
import { InspectorSection } from "@/components/inspector-controls";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelRemoveBg, removeBgImages } from "@/ipc/commands/ai";
import type { JsonObject } from "@/ipc/commands/call";
import { onRemoveBgProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { formatLabel } from "@/lib/image-formats";
import { BatchWorkspaceFrame } from "../batch/batch-workspace-frame";
import { ErrorText, FactLine, ResultSizes, doneTotalsText, itemDims } from "../batch/display";
import { itemFromProbe, patchItem } from "../batch/list-items";
import { saveProblem } from "../batch/save-location";
import { SavePanel, showSaveProblem, useSavePanelTexts } from "../batch/save-panel";
import { summaryTexts } from "../batch/use-batch-run";
import { probeSource, useBatchImageList } from "../batch/use-image-list";
import { WarningLine, WarningMark, replacementWarningMessages, warningText, withWarningMark } from "../batch/result-warnings";
import { useModelBatchRun } from "../batch/use-model-batch-run";
import {
  REMOVE_BG_DEFAULTS, REMOVE_BG_EXTENSIONS, REMOVE_BG_LAYOUT, REMOVE_BG_MODEL_ID,
  applyRemoveBgRunning, finishRemoveBgItem, isRunnable, markRunStart, planRemoveBgRun, resetRemoveBgResults,
  type RemoveBgItem, type RemoveBgRequest, type RemoveBgSettings,
} from "./remove-bg-logic";

const TOOL_ID = "remove-bg";

export function RemoveBgWorkspace({ active, onRequestModelDownload }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const ai = useModelBatchRun({ toolId: TOOL_ID, defaultModelId: REMOVE_BG_MODEL_ID, onRequestModelDownload });
  const { run, startWithModel } = ai;
  const [settings, setSettings] = useState<RemoveBgSettings>({ ...REMOVE_BG_DEFAULTS });
  const saveTexts = useSavePanelTexts();
  const locked = run.running;

  const source = useMemo(
    () => probeSource<RemoveBgItem>((probe) => itemFromProbe(probe, { unsupportedText: t("upscale.error.unsupported") })),
    [t],
  );
  const list = useBatchImageList<RemoveBgItem>({ active, locked, source, extensions: REMOVE_BG_EXTENSIONS, emptyFolder: t("upscale.toast.emptyFolder") });
  const { items, setItems } = list;

  const latest = useRef({ items, settings, reading: list.reading });
  latest.current = { items, settings, reading: list.reading };

  const runnable = items.filter((item) => isRunnable(item, settings));
  const allDone = runnable.length > 0 && runnable.every((item) => item.status === "done");
  const canRun = desktop && !locked && !list.reading && runnable.length > 0 && saveProblem(settings) === null;

  const changeSettings = (next: RemoveBgSettings) => {
    if (locked) return;
    setSettings(next);
    setItems((list) => resetRemoveBgResults(list));
  };

  const resetParameters = () => {
    setSettings({ ...REMOVE_BG_DEFAULTS });
    setItems((list) => resetRemoveBgResults(list));
  };

  const startRun = useCallback(async () => {
    // Files still being read would join the list during the run; wait for them.
    if (latest.current.reading) return;
    if (!desktop) {
      toast.error(t("removeBg.error.desktopOnly"));
      return;
    }
    await startWithModel(async (modelId) => {
      const { items: current, settings: chosen } = latest.current;
      const plan = planRemoveBgRun(current, chosen, modelId);
      if (!plan.ok) {
        showSaveProblem(plan.problem, t);
        return;
      }
      const failureText = t("removeBg.error.failed");
      await run.start<RemoveBgRequest>({
        ids: plan.ids,
        requests: plan.requests,
        subscribe: (handler) => onRemoveBgProgress(handler) as Promise<Unlisten>,
        call: (requests) => removeBgImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
        failureText,
        texts: summaryTexts(t, { succeeded: "removeBg.toast.done", cancelled: "removeBg.toast.cancelled" }),
        onStart: () => setItems((list) => markRunStart(list, plan.ids)),
        onProgress: (id) => setItems((list) => patchItem(list, id, applyRemoveBgRunning)),
        onSettle: (id, settlement) => {
          // A result's address is fixed here, outside the state update, which React may run twice.
          const settledAt = Date.now();
          setItems((list) => patchItem(list, id, (item) => finishRemoveBgItem(item, settlement, failureText, settledAt)));
        },
      });
    });
  }, [desktop, run, setItems, startWithModel, t]);

  const statusText = (item: RemoveBgItem) => {
    if (item.status === "running") return <span className="text-foreground">{t("removeBg.status.running")}</span>;
    if (item.status === "done") return <span className="text-success">{t("removeBg.status.done")}</span>;
    if (item.status === "error") return <ErrorText error={item.error}>{t("compress.status.error")}</ErrorText>;
    return <span>{t("common.pending")}</span>;
  };

  const warningsOf = (item: RemoveBgItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);

  const runningItem = items.find((item) => item.status === "running") ?? null;

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.remove-bg.label")}
      icon={ImageMinusIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelRemoveBg, name: "cancel_remove_bg" }}
      layoutChoice={REMOVE_BG_LAYOUT}
      onAdd={() => void list.pickFiles()}
      onAddFolder={() => void list.pickFolder()}
      emptyActions={ai.downloadButton}
      empty={{
        title: t("removeBg.empty.title"),
        hint: t("removeBg.empty.hint"),
        formats: t("upscale.empty.formats"),
        note: !desktop ? t("removeBg.error.desktopOnly") : null,
      }}
      dropHint={t("upscale.drop.formats")}
      menuTexts={{ revealOutput: t("removeBg.menu.revealOutput"), copyOutput: t("removeBg.menu.copyOutput") }}
      compare={{
        doneTitle: t("removeBg.compare.output"),
        doneFacts: (item) => (
          <>
            {itemDims(item)} · {formatBytes(item.bytesOut ?? 0)}
          </>
        ),
        doneExtra: (item) => <WarningMark text={warningsOf(item)} />,
        running: () => t("removeBg.compare.running"),
        before: t("removeBg.compare.before"),
      }}
      gridInfo={(item) => (
        <>
          <FactLine separator parts={[itemDims(item), item.format ? formatLabel(item.format) : "—"]} />
          <ResultSizes item={item} />
          {statusText(item)}
          <WarningLine text={warningsOf(item)} />
        </>
      )}
      columns={(standard) => [
        standard.dims,
        {
          id: "format",
          header: t("compress.col.format"),
          width: 88,
          cell: (item) => (!item.format ? "—" : item.format === "png" ? formatLabel("png") : `${formatLabel(item.format)} → ${formatLabel("png")}`),
        },
        standard.original,
        withWarningMark(standard.output(t("removeBg.col.output"), statusText, 72), warningsOf),
        standard.time,
      ]}
      // No running share in the bar: the model run reports no percentage.
      footer={{
        current: runningItem ? runningItem.name : null,
        totals: doneTotalsText(items),
      }}
      panel={{
        ...ai.runControls({ label: t("tool.remove-bg.action"), againLabel: t("removeBg.runAgain"), allDone, canRun, startRun: () => void startRun() }),
        runningLabel: t("removeBg.running"),
        note: !desktop ? t("removeBg.error.desktopOnly") : null,
        onReset: resetParameters,
        children: (
          <>
            <InspectorSection title={t("upscale.model")}>{ai.modelRow()}</InspectorSection>
            <SavePanel
              settings={settings}
              onChange={changeSettings}
              disabled={locked}
              texts={saveTexts}
              suffixPlaceholder={REMOVE_BG_DEFAULTS.suffix}
              folderDialogTitle={t("compress.panel.folderDialog")}
            />
            <p className="px-3 py-3 text-[10.5px] leading-snug text-muted-foreground">{t("removeBg.note")}</p>
          </>
        ),
      }}
      onRunShortcut={() => void startRun()}
    />
  );
}
