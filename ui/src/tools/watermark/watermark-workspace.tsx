// The watermark tool's screen: a list of photos, the mark designed in the panel and drawn live on
// the selected image and on every card, one batch run of `watermark_images` followed through its
// progress event, and the written files in the single view, the grid or the table.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Stamp, TriangleAlert } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { StampIcon } from "@/components/animated-icons";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import { toAssetUrl } from "@/ipc/asset-url";
import type { BatchPayload } from "@/ipc/batch";
import type { JsonObject } from "@/ipc/commands/call";
import { cancelWatermark, watermarkImages } from "@/ipc/commands/operations";
import { pickImage } from "@/ipc/dialogs";
import { onWatermarkProgress } from "@/ipc/events";
import { loadImageInfo } from "@/ipc/image-info";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import { WATERMARK_LAYOUT } from "@/lib/layout-choices";
import { basename } from "@/lib/paths";
import { resolveWatermarkFormat, type WatermarkSizeMode } from "@/lib/watermark";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { fileToolFrameTexts } from "@/tools/batch/frame-texts";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { ThumbnailStrip } from "@/tools/batch/compare-view";
import { FactLine, itemDims } from "@/tools/batch/display";
import { patchItem, resetResults, resultUrl } from "@/tools/batch/list-items";
import { showSaveProblem } from "@/tools/batch/save-panel";
import { SizeStatusLine, SizeTotalsLine } from "@/tools/batch/size-change";
import { summaryTexts, useBatchRun } from "@/tools/batch/use-batch-run";
import { probeSource, useBatchImageList } from "@/tools/batch/use-image-list";
import { isRunnable } from "@/tools/compress/compress-logic";
import { WARNING_SEPARATOR, conversionWarningMessages } from "@/tools/convert/convert-logic";
import { loadPreviewFont, useSystemFonts } from "./font-picker";
import {
  WATERMARK_EXTENSIONS, WATERMARK_PICKER_ACCEPT, WATERMARK_PICTURE_EXTENSIONS, WATERMARK_SCREEN_DEFAULTS, choosePicture, planWatermarkRun,
  settleWatermarkItem, switchSizeMode, watermarkItemFromProbe, watermarkSettingsReset,
  type WatermarkItem, type WatermarkRequest, type WatermarkScreenSettings,
} from "./watermark-logic";
import { WatermarkPanel } from "./watermark-panel";
import { WatermarkStage, previewMarkOf, useFontVersion, useMarkedThumbnails, usePictureElement } from "./watermark-stage";

const TOOL_ID = "watermark";

export function WatermarkWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const [settings, setSettings] = useState<WatermarkScreenSettings>({ ...WATERMARK_SCREEN_DEFAULTS });
  const locked = run.running;
  const fonts = useSystemFonts(active);

  const unsupported = useRef("");
  unsupported.current = t("compress.error.unsupported");
  const source = useMemo(() => probeSource<WatermarkItem>((probe) => watermarkItemFromProbe(probe, unsupported.current)), []);
  const list = useBatchImageList<WatermarkItem>({ active, locked, source, extensions: WATERMARK_EXTENSIONS, emptyFolder: t("watermark.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, settings });
  latest.current = { items, settings };

  const runnable = items.filter(isRunnable);
  const everyDone = runnable.length > 0 && runnable.every((item) => item.status === "done");
  const canRun = desktop && !locked && runnable.length > 0;
  const desktopOnly = t("watermark.toast.desktopOnly");

  const changeSettings = (next: WatermarkScreenSettings) => {
    if (locked) return;
    const reset = watermarkSettingsReset(settings, next);
    setSettings(next);
    if (reset !== "none") setItems((current) => resetResults(current, reset === "keepOutputs"));
  };

  useEffect(() => loadPreviewFont(fonts, settings.fontFamily), [fonts, settings.fontFamily]);

  const { addImages, addFolder } = useBrowserFallbackAdd<WatermarkItem>({
    list,
    locked,
    desktop,
    accept: WATERMARK_PICKER_ACCEPT,
    fromBrowser: (files) => itemsFromBrowserFiles(files, sourceFormatFromPath, unsupported.current),
    desktopOnly,
  });

  const choosePictureFile = async () => {
    if (locked) return;
    const path = await pickImage({ title: t("watermark.panel.pictureDialog"), extensions: WATERMARK_PICTURE_EXTENSIONS });
    if (!path) return;
    let width = 0;
    let height = 0;
    let name = basename(path);
    try {
      const info = await loadImageInfo(path, t("error.readImage"));
      width = info.width;
      height = info.height;
      name = info.name;
    } catch {
      // The back end reads it anyway; the default size then uses no width.
    }
    const now = latest.current.settings;
    changeSettings(choosePicture(now, { path, name, src: toAssetUrl(path), width, height }));
  };

  const startRun = useCallback(async () => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("watermark.toast.desktopOnly"));
      return;
    }
    const plan = planWatermarkRun(latest.current.items, latest.current.settings);
    if (!plan.ok) {
      if (plan.problem === "blankText") toast.error(t("watermark.toast.blankText"));
      else if (plan.problem === "noPicture") toast.error(t("watermark.toast.noPicture"));
      else showSaveProblem(plan.problem, t);
      return;
    }
    const failureText = t("watermark.error.failed");
    const sent = new Set(plan.ids);
    await run.start<WatermarkRequest>({
      ids: plan.ids,
      requests: plan.requests,
      subscribe: (handler) => onWatermarkProgress(handler) as Promise<Unlisten>,
      call: (requests) => watermarkImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText,
      texts: summaryTexts(t, { succeeded: "watermark.toast.done" }),
      onStart: () => setItems((current) => current.map((item) => (sent.has(item.id) ? { ...item, status: "running", error: null } : item))),
      onSettle: (id, settlement) => {
        // A result's address is fixed here, outside the state update, which React may run twice.
        const settledAt = Date.now();
        setItems((current) => patchItem(current, id, (item) => settleWatermarkItem(item, settlement, failureText, (path) => resultUrl(path, settledAt))));
      },
    });
  }, [desktop, run, setItems, t]);

  // ---- the preview ----
  const picture = usePictureElement(settings.kind === "image" ? settings.image?.src : null);
  const fontVersion = useFontVersion();
  const mark = useMemo(() => previewMarkOf(settings, picture), [settings, picture]);
  const marked = useMarkedThumbnails(items, mark, fontVersion);
  // Cards and the strip show the marked picture until the item is written.
  const shownItems = useMemo(
    () => items.map((item) => (item.status !== "done" && marked.get(item.id) ? { ...item, src: marked.get(item.id)! } : item)),
    [items, marked],
  );
  const shownList = {
    ...list,
    items: shownItems,
    selected: list.selected ? (shownItems.find((item) => item.id === list.selected!.id) ?? list.selected) : null,
  };

  // ---- what the views show of an item ----
  const sizeHints = { unchanged: t("compress.size.unchanged"), larger: t("compress.size.larger") };
  const targetOf = (item: WatermarkItem) => (item.status === "done" && item.outputFormat ? item.outputFormat : resolveWatermarkFormat(item.format, settings.outputFormat));
  const formatLine = (item: WatermarkItem) => (item.format ? `${formatLabel(item.format)} → ${formatLabel(targetOf(item))}` : "—");
  const warningsOf = (item: WatermarkItem) =>
    item.status === "done" ? conversionWarningMessages(item.warnings ?? undefined).map((m) => t(m.key, m.values)).join(WARNING_SEPARATOR) || null : null;
  const statusLine = (item: WatermarkItem) => (
    <SizeStatusLine item={item} runningText={t("watermark.status.running")} errorText={t("compress.status.error")} hints={sizeHints} />
  );
  const warningLine = (item: WatermarkItem) => {
    const warnings = warningsOf(item);
    return warnings ? (
      <span className="flex min-w-0 items-start gap-1 text-[10px] leading-snug text-warning" title={warnings}>
        <TriangleAlert className="mt-px size-3 shrink-0" aria-hidden="true" />
        <span className="line-clamp-2">{warnings}</span>
      </span>
    ) : null;
  };

  const originalSrc = (id: string) => items.find((item) => item.id === id)?.src ?? "";

  return (
    <BatchWorkspaceFrame<WatermarkItem, "single" | "grid" | "list">
      toolId={TOOL_ID}
      title={t("tool.watermark.label")}
      icon={StampIcon}
      active={active}
      list={shownList}
      run={run}
      cancel={{ command: cancelWatermark, name: "cancel_watermark" }}
      layoutChoice={WATERMARK_LAYOUT}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      {...fileToolFrameTexts(t, "watermark", desktop)}
      renderLayout={(_layout, selected) =>
        selected ? (
          <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pb-2">
            <WatermarkStage
              key={selected.id}
              item={{ ...selected, src: originalSrc(selected.id) }}
              mark={mark}
              showResult={selected.status === "done"}
              caption={selected.status === "done" ? `${t("watermark.compare.output")} · ${formatBytes(selected.bytesOut ?? 0)}` : t("watermark.preview.caption")}
            />
            <ThumbnailStrip
              items={shownItems}
              selectedId={selected.id}
              onSelect={list.select}
              thumbnailOf={(item) => ((item.status === "done" || item.status === "running") && item.outputSrc ? item.outputSrc : item.src)}
              texts={{ left: t("compress.strip.left"), right: t("compress.strip.right") }}
            />
          </div>
        ) : null
      }
      gridInfo={(item) => (
        <>
          <FactLine separator parts={[itemDims(item), formatLine(item)]} />
          {statusLine(item)}
          {warningLine(item)}
        </>
      )}
      columns={(standard) => [
        standard.dims,
        { id: "format", header: t("compress.col.format"), width: 92, cell: formatLine },
        standard.original,
        standard.output(t("watermark.compare.output"), statusLine, 84),
        standard.time,
      ]}
      footer={{
        current: run.running ? (run.cancelling ? t("batch.cancelling") : t("watermark.running")) : null,
        totals: (
          <SizeTotalsLine
            items={items}
            unchangedHint={sizeHints.unchanged}
          />
        ),
      }}
      panel={{
        runLabel: everyDone ? t("watermark.runAgain") : t("watermark.run"),
        runIcon: <Stamp className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("watermark.running"),
        note: !desktop ? desktopOnly : null,
        onReset: () => changeSettings({ ...WATERMARK_SCREEN_DEFAULTS, folder: settings.folder }),
        children: (
          <WatermarkPanel
            settings={settings}
            onChange={changeSettings}
            onSizeMode={(mode: WatermarkSizeMode) => changeSettings(switchSizeMode(settings, mode, items))}
            onChoosePicture={() => void choosePictureFile()}
            fonts={fonts}
            disabled={locked}
          />
        ),
      }}
    />
  );
}
