// The compress tool's screen: a list of JPEG, PNG, WebP and GIF files, the quality and save
// settings, one batch run of `compress_images` followed through its progress event, and the
// results with their size change in a compare view, a thumbnail grid or a table.
import { useCallback, useMemo, useRef, useState } from "react";
import { Shrink } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ShrinkIcon } from "@/components/animated-icons";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelCompress, compressImages } from "@/ipc/commands/operations";
import type { JsonObject } from "@/ipc/commands/call";
import { onCompressProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { formatLabel } from "@/lib/image-formats";
import { COMPRESS_LAYOUT } from "@/lib/layout-choices";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { fileToolFrameTexts } from "@/tools/batch/frame-texts";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { FactLine, itemDims } from "@/tools/batch/display";
import { patchItem, resultUrl } from "@/tools/batch/list-items";
import { WarningLine, WarningMark, warningText, withWarningMark } from "@/tools/batch/result-warnings";
import { saveProblem } from "@/tools/batch/save-location";
import { showSaveProblem } from "@/tools/batch/save-panel";
import { SizeStatusLine, SizeTotalsLine, resultSizeChange, sizeChangeBadge } from "@/tools/batch/size-change";
import { summaryTexts, useBatchRun } from "@/tools/batch/use-batch-run";
import { useBatchImageList } from "@/tools/batch/use-image-list";
import {
  COMPRESS_DEFAULTS, COMPRESS_EXTENSIONS, COMPRESS_PICKER_ACCEPT, allDone, compressFormatOf, compressSettingsReset, compressWarningMessages, isRunnable,
  planCompressRun, resetCompressResults, settleCompressItem, type CompressItem, type CompressRequest, type CompressSettings,
} from "./compress-logic";
import { CompressPanel } from "./compress-panel";
import { compressSource } from "./compress-sources";

const TOOL_ID = "compress";

/** GIF is a compression format of its own; the shared labels know only the conversion formats. */
const compressFormatLabel = (format: string | null) => (format === "gif" ? "GIF" : formatLabel(format));

export function CompressWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const [settings, setSettings] = useState<CompressSettings>({ ...COMPRESS_DEFAULTS });
  const locked = run.running;

  const sourceTexts = useRef({ unsupported: "", readImage: "" });
  sourceTexts.current = { unsupported: t("compress.error.unsupported"), readImage: t("error.readImage") };
  const source = useMemo(() => compressSource(() => sourceTexts.current), []);
  const list = useBatchImageList<CompressItem>({ active, locked, source, extensions: COMPRESS_EXTENSIONS, emptyFolder: t("compress.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, settings });
  latest.current = { items, settings };

  const runnable = items.filter(isRunnable);
  const canRun = desktop && !locked && runnable.length > 0 && saveProblem(settings) === null;
  const desktopOnly = t("compress.toast.desktopOnly");

  const changeSettings = (next: CompressSettings) => {
    if (locked) return;
    const reset = compressSettingsReset(settings, next);
    setSettings(next);
    if (reset !== "none") setItems((current) => resetCompressResults(current, reset));
  };

  // Outside the desktop app files come from the browser's own picker and are only previewed.
  const { addImages, addFolder } = useBrowserFallbackAdd<CompressItem>({
    list,
    locked,
    desktop,
    accept: COMPRESS_PICKER_ACCEPT,
    fromBrowser: (files) => itemsFromBrowserFiles(files, compressFormatOf, sourceTexts.current.unsupported),
    desktopOnly,
  });

  const startRun = useCallback(async () => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("compress.toast.desktopOnly"));
      return;
    }
    const plan = planCompressRun(latest.current.items, latest.current.settings);
    if (!plan.ok) {
      showSaveProblem(plan.problem, t);
      return;
    }
    const failureText = t("compress.error.failed");
    const sent = new Set(plan.ids);
    await run.start<CompressRequest>({
      ids: plan.ids,
      requests: plan.requests,
      // The compressor names each report's item by its input path.
      matchBy: "input",
      keyOf: (request) => request.input,
      subscribe: (handler) => onCompressProgress(handler) as Promise<Unlisten>,
      call: (requests) => compressImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText,
      texts: summaryTexts(t, { succeeded: "compress.toast.done" }),
      onStart: () => setItems((current) => current.map((item) => (sent.has(item.id) ? { ...item, status: "running", error: null } : item))),
      onSettle: (id, settlement) => {
        // A result's address is fixed here, outside the state update, which React may run twice.
        const settledAt = Date.now();
        setItems((current) => patchItem(current, id, (item) => settleCompressItem(item, settlement, failureText, (path) => resultUrl(path, settledAt))));
      },
    });
  }, [desktop, run, setItems, t]);

  // ---- what the views show of an item ----
  const sizeHints = { unchanged: t("compress.size.unchanged"), larger: t("compress.size.larger") };
  const hintOf = (item: CompressItem) => {
    const change = resultSizeChange(item);
    return change?.hint ? sizeHints[change.hint] : null;
  };
  const warningsOf = (item: CompressItem) => (item.status === "done" ? warningText(compressWarningMessages(item.warnings), t) : null);
  const statusLine = (item: CompressItem) => (
    <SizeStatusLine item={item} runningText={t("compress.status.running")} errorText={t("compress.status.error")} hints={sizeHints} />
  );

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.compress.label")}
      icon={ShrinkIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelCompress, name: "cancel_compress" }}
      layoutChoice={COMPRESS_LAYOUT}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      {...fileToolFrameTexts(t, "compress", desktop)}
      compare={{
        doneTitle: t("compress.compare.output"),
        doneFacts: (item) => formatBytes(item.bytesOut ?? 0),
        doneExtra: (item) => {
          const hint = hintOf(item);
          return (
            <>
              {sizeChangeBadge(item, sizeHints)}
              {hint ? <span className="truncate text-muted-foreground">{hint}</span> : null}
              <WarningMark text={warningsOf(item)} />
            </>
          );
        },
        running: () => t("compress.running"),
        before: t("compress.compare.before"),
      }}
      gridInfo={(item) => {
        const hint = hintOf(item);
        return (
          <>
            <FactLine separator parts={[itemDims(item), compressFormatLabel(item.format)]} />
            {statusLine(item)}
            {hint ? <span className="truncate text-[10px]">{hint}</span> : null}
            <WarningLine text={warningsOf(item)} />
          </>
        );
      }}
      columns={(standard) => [
        standard.dims,
        { id: "format", header: t("compress.col.format"), width: 60, cell: (item) => compressFormatLabel(item.format) },
        standard.original,
        standard.output(t("compress.col.output"), statusLine, 84),
        withWarningMark({ id: "change", header: t("compress.col.change"), width: 68, cell: (item) => sizeChangeBadge(item, sizeHints) ?? "—" }, warningsOf),
        standard.time,
      ]}
      footer={{
        current: run.running ? (run.cancelling ? t("batch.cancelling") : t("compress.running")) : null,
        totals: (
          <SizeTotalsLine
            items={items}
            unchangedHint={sizeHints.unchanged}
          />
        ),
      }}
      panel={{
        runLabel: allDone(items) ? t("compress.runAgain") : t("compress.run"),
        runIcon: <Shrink className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("compress.running"),
        note: !desktop ? desktopOnly : null,
        onReset: () => changeSettings({ ...COMPRESS_DEFAULTS, folder: settings.folder }),
        children: <CompressPanel settings={settings} onChange={changeSettings} disabled={locked} />,
      }}
    />
  );
}
