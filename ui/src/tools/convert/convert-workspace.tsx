// The convert tool's screen: a list of JPEG, PNG, WebP, HEIC and TIFF images, the target format
// and its settings, one batch run of `convert_images` followed through its progress event (images
// already in the target format are skipped when asked), and the results in a grid or a table.
import { useCallback, useMemo, useRef, useState } from "react";
import { ArrowRightLeft, TriangleAlert } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ConvertIcon } from "@/components/animated-icons";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelConvert, convertImages } from "@/ipc/commands/operations";
import type { JsonObject } from "@/ipc/commands/call";
import { onConvertProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import { CONVERT_LAYOUT } from "@/lib/layout-choices";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { fileToolFrameTexts } from "@/tools/batch/frame-texts";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { FactLine, itemDims } from "@/tools/batch/display";
import { markStarted, patchItem, resetResults, resultUrl } from "@/tools/batch/list-items";
import { showSaveProblem } from "@/tools/batch/save-panel";
import { SizeStatusLine, SizeTotalsLine, sizeChangeBadge } from "@/tools/batch/size-change";
import { useBatchRun } from "@/tools/batch/use-batch-run";
import { probeSource, useBatchImageList } from "@/tools/batch/use-image-list";
import { isRunnable } from "@/tools/compress/compress-logic";
import {
  CONVERT_DEFAULTS, CONVERT_EXTENSIONS, CONVERT_PICKER_ACCEPT, WARNING_SEPARATOR, conversionWarningMessages, convertItemFromProbe,
  convertSettingsReset, convertSummaryTexts, planConvertRun, settleConvertItem,
  type ConvertItem, type ConvertRequest, type ConvertSettings,
} from "./convert-logic";
import { ConvertPanel } from "./convert-panel";

const TOOL_ID = "convert";

export function ConvertWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const [settings, setSettings] = useState<ConvertSettings>({ ...CONVERT_DEFAULTS });
  const locked = run.running;

  const unsupported = useRef("");
  unsupported.current = t("compress.error.unsupported");
  const source = useMemo(() => probeSource<ConvertItem>((probe) => convertItemFromProbe(probe, unsupported.current)), []);
  const list = useBatchImageList<ConvertItem>({ active, locked, source, extensions: CONVERT_EXTENSIONS, emptyFolder: t("convert.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, settings });
  latest.current = { items, settings };

  const runnable = items.filter(isRunnable);
  const everyDone = runnable.length > 0 && runnable.every((item) => item.status === "done" || item.status === "skipped");
  const noFolder = settings.location === "custom" && !settings.folder;
  const canRun = desktop && !locked && runnable.length > 0 && !noFolder;
  const desktopOnly = t("convert.toast.desktopOnly");

  const changeSettings = (next: ConvertSettings) => {
    if (locked) return;
    const reset = convertSettingsReset(settings, next);
    setSettings(next);
    if (reset !== "none") setItems((current) => resetResults(current, reset === "keepOutputs"));
  };

  const { addImages, addFolder } = useBrowserFallbackAdd<ConvertItem>({
    list,
    locked,
    desktop,
    accept: CONVERT_PICKER_ACCEPT,
    fromBrowser: (files) => itemsFromBrowserFiles(files, sourceFormatFromPath, unsupported.current),
    desktopOnly,
  });

  const startRun = useCallback(async () => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("convert.toast.desktopOnly"));
      return;
    }
    const { items: current, settings: chosen } = latest.current;
    const plan = planConvertRun(current, chosen);
    if (!plan.ok) {
      showSaveProblem(plan.problem, t);
      if (plan.problem === "allSkipped") {
        const skipped = new Set(plan.skippedIds);
        setItems((list) => markStarted(list, new Set(), skipped));
        toast.info(t("convert.toast.allSkipped", { count: plan.skippedIds.length }));
      }
      return;
    }
    const failureText = t("convert.error.failed");
    const sent = new Set(plan.ids);
    const skipped = new Set(plan.skippedIds);
    await run.start<ConvertRequest>({
      ids: plan.ids,
      requests: plan.requests,
      subscribe: (handler) => onConvertProgress(handler) as Promise<Unlisten>,
      call: (requests) => convertImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText,
      texts: convertSummaryTexts(t, plan.skippedIds.length),
      onStart: () => setItems((list) => markStarted(list, sent, skipped)),
      onSettle: (id, settlement) => {
        // A result's address is fixed here, outside the state update, which React may run twice.
        const settledAt = Date.now();
        setItems((list) => patchItem(list, id, (item) => settleConvertItem(item, settlement, failureText, (path) => resultUrl(path, settledAt))));
      },
    });
  }, [desktop, run, setItems, t]);

  // ---- what the views show of an item ----
  const sizeHints = { unchanged: t("compress.size.unchanged"), larger: t("compress.size.larger") };
  const targetOf = (item: ConvertItem) => (item.status === "done" && item.outputFormat ? item.outputFormat : settings.format);
  const formatLine = (item: ConvertItem) => (item.format ? `${formatLabel(item.format)} → ${formatLabel(targetOf(item))}` : "—");
  const warningsOf = (item: ConvertItem) =>
    item.status === "done"
      ? conversionWarningMessages(item.warnings ?? undefined).map((m) => t(m.key, m.values)).join(WARNING_SEPARATOR) || null
      : null;
  const factsOf = (item: ConvertItem) => [
    item.pages > 1 ? t("convert.badge.pages", { count: item.pages }) : null,
    item.bitDepth > 8 ? t("convert.badge.bits", { bits: item.bitDepth }) : null,
  ];

  const statusLine = (item: ConvertItem) =>
    item.status === "skipped" ? (
      <span title={t("convert.skippedHint")}>
        {t("convert.status.skipped")} · {t("convert.skippedHint")}
      </span>
    ) : (
      <SizeStatusLine item={item} runningText={t("convert.status.running")} errorText={t("compress.status.error")} hints={sizeHints} />
    );

  const warningMark = (item: ConvertItem) => {
    const warnings = warningsOf(item);
    return warnings ? (
      <span data-slot="conversion-warnings" title={warnings} aria-label={warnings} className="inline-flex shrink-0 text-warning">
        <TriangleAlert className="size-3.5" aria-hidden="true" />
      </span>
    ) : null;
  };

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.convert.label")}
      icon={ConvertIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelConvert, name: "cancel_convert" }}
      layoutChoice={CONVERT_LAYOUT}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      {...fileToolFrameTexts(t, "convert", desktop)}
      gridInfo={(item) => {
        const warnings = warningsOf(item);
        return (
          <>
            <FactLine separator parts={[itemDims(item), formatLine(item), ...factsOf(item)]} />
            {statusLine(item)}
            {warnings ? (
              <span className="flex min-w-0 items-start gap-1 text-[10px] leading-snug text-warning" title={warnings}>
                <TriangleAlert className="mt-px size-3 shrink-0" aria-hidden="true" />
                <span className="line-clamp-3">{warnings}</span>
              </span>
            ) : null}
          </>
        );
      }}
      columns={(standard) => [
        standard.dims,
        { id: "format", header: t("compress.col.format"), width: 92, cell: formatLine },
        standard.original,
        standard.output(t("convert.col.output"), (item) => (item.status === "skipped" ? t("convert.status.skipped") : statusLine(item)), 72),
        {
          id: "change",
          header: t("compress.col.change"),
          width: 84,
          cell: (item) => (
            <span className="flex items-center gap-1.5">
              {sizeChangeBadge(item, sizeHints) ?? "—"}
              {warningMark(item)}
            </span>
          ),
        },
        standard.time,
      ]}
      footer={{
        current: run.running ? (run.cancelling ? t("batch.cancelling") : t("convert.running")) : null,
        totals: (
          <SizeTotalsLine
            items={items}
          />
        ),
      }}
      panel={{
        runLabel: everyDone ? t("convert.runAgain") : t("convert.run"),
        runIcon: <ArrowRightLeft className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("convert.running"),
        note: !desktop ? desktopOnly : null,
        onReset: () => changeSettings({ ...CONVERT_DEFAULTS, folder: settings.folder }),
        children: <ConvertPanel settings={settings} onChange={changeSettings} disabled={locked} />,
      }}
    />
  );
}
