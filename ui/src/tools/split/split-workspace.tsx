// The split tool's screen: images listed with their cut lines and tile sizes planned live, a grid
// or a tile size chosen once for all, and one batch run of `split_images` followed through its
// progress event; images whose plan is invalid keep their reason and are not sent.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Grid3x3 } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { GridIcon } from "@/components/animated-icons";
import { ThumbnailImage } from "@/components/thumbnail-image";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelSplit, splitImages } from "@/ipc/commands/operations";
import type { JsonObject } from "@/ipc/commands/call";
import { onSplitProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { CONVERTIBLE_EXTENSIONS, formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import type { LayoutChoice } from "@/lib/layout-choices";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { fileToolFrameTexts } from "@/tools/batch/frame-texts";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { FactLine, ThumbnailBackdrop, itemDims } from "@/tools/batch/display";
import { itemFromProbe, patchItem, resultUrl } from "@/tools/batch/list-items";
import { useBatchRun } from "@/tools/batch/use-batch-run";
import { probeSource, useBatchImageList } from "@/tools/batch/use-image-list";
import {
  PLAN_PROBLEM_TEXT, SPLIT_DEFAULTS, namingPreview, planSplit, planSplitRun, resetSplitResults, resolvedFormat, settleSplitItem,
  splitSummaryTexts, tileSizeText, type SplitItem, type SplitPlan, type SplitRequest, type SplitSettings,
} from "./split-logic";
import { SplitNames, SplitPanel } from "./split-panel";

const TOOL_ID = "split";
type SplitLayout = "stage" | "grid" | "list";
const SPLIT_LAYOUT: LayoutChoice<SplitLayout> = { key: "morvane-split-layout", values: ["stage", "grid", "list"], fallback: "stage" };
const PICKER_ACCEPT = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";

/** The largest box of the picture's aspect inside the stage, measured as the stage resizes. */
function useFittedBox(aspect: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return;
    const measure = () => {
      const { width, height } = node.getBoundingClientRect();
      const fitted = width / height > aspect ? { width: height * aspect, height } : { width, height: width / aspect };
      setBox({ width: Math.floor(fitted.width), height: Math.floor(fitted.height) });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [aspect]);
  return { ref, box };
}

/** The picture with its cut lines drawn over it: a white dashed line over a dark one reads on any photo. */
function CutStage({ item, plan, caption }: { item: SplitItem; plan: SplitPlan; caption: string }) {
  const aspect = item.width > 0 && item.height > 0 ? item.width / item.height : 4 / 3;
  const { ref, box } = useFittedBox(aspect);
  const lines = plan.ok
    ? [
        ...plan.columns.slice(1, -1).map((x) => ({ key: `c${x}`, x1: x, x2: x, y1: 0, y2: item.height })),
        ...plan.rows.slice(1, -1).map((y) => ({ key: `r${y}`, x1: 0, x2: item.width, y1: y, y2: y })),
      ]
    : [];
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 p-6 pb-3">
      <div ref={ref} className="flex min-h-0 flex-1 items-center justify-center">
        {box.width > 0 ? (
          <ThumbnailBackdrop className="relative overflow-hidden rounded-md border border-border shadow-sm">
            <div data-slot="split-stage" style={{ width: box.width, height: box.height }} className="relative">
              <ThumbnailImage src={item.src} className="absolute inset-0" />
              {plan.ok ? (
                <svg
                  data-slot="cut-lines"
                  className="pointer-events-none absolute inset-0 size-full"
                  viewBox={`0 0 ${item.width} ${item.height}`}
                  preserveAspectRatio="none"
                >
                  {lines.map(({ key, ...l }) => (
                    <line key={`s${key}`} {...l} stroke="black" strokeOpacity={0.5} strokeWidth={3} vectorEffect="non-scaling-stroke" />
                  ))}
                  {lines.map(({ key, ...l }) => (
                    <line key={key} {...l} stroke="white" strokeWidth={1.5} strokeDasharray="6 4" vectorEffect="non-scaling-stroke" />
                  ))}
                </svg>
              ) : null}
            </div>
          </ThumbnailBackdrop>
        ) : null}
      </div>
      <p data-slot="stage-caption" className="text-center text-[11.5px] text-muted-foreground tabular-nums">
        <span className="font-medium text-foreground">{item.name}</span> · {itemDims(item)} · {caption}
      </p>
    </div>
  );
}

export function SplitWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const [settings, setSettings] = useState<SplitSettings>({ ...SPLIT_DEFAULTS });
  const locked = run.running;

  const unsupported = useRef("");
  unsupported.current = t("compress.error.unsupported");
  const source = useMemo(() => probeSource<SplitItem>((probe) => itemFromProbe(probe, { unsupportedText: unsupported.current })), []);
  const list = useBatchImageList<SplitItem>({ active, locked, source, extensions: CONVERTIBLE_EXTENSIONS, emptyFolder: t("split.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, settings });
  latest.current = { items, settings };
  const desktopOnly = t("split.toast.desktopOnly");

  const planOf = (item: SplitItem) => planSplit(item.width, item.height, settings);
  const planText = (item: SplitItem, plan: SplitPlan = planOf(item)) => {
    if (!plan.ok) return t(PLAN_PROBLEM_TEXT[plan.problem]);
    if (plan.single) return t("split.plan.fits");
    return t("split.plan.grid", { cols: plan.columns.length - 1, rows: plan.rows.length - 1, count: plan.tileCount });
  };
  const withFormat = items.filter((item) => item.format);
  const plannable = withFormat.filter((item) => planOf(item).ok);
  const firstPlan = withFormat[0] ? planOf(withFormat[0]) : null;
  const naming = namingPreview(withFormat[0] ?? null, firstPlan?.ok ? firstPlan.tileCount : 1, settings.format);
  const pngOnly = withFormat.length > 0 && withFormat.every((item) => resolvedFormat(settings.format, item.format) === "png");
  const canRun = desktop && !locked && plannable.length > 0;
  const allDone = plannable.length > 0 && plannable.every((item) => item.status === "done");

  const changeSettings = (next: SplitSettings) => {
    if (locked) return;
    setSettings(next);
    setItems((current) => resetSplitResults(current));
  };

  const { addImages, addFolder } = useBrowserFallbackAdd<SplitItem>({
    list,
    locked,
    desktop,
    accept: PICKER_ACCEPT,
    fromBrowser: (files) => itemsFromBrowserFiles(files, sourceFormatFromPath, unsupported.current),
    desktopOnly,
  });

  const startRun = useCallback(async () => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("split.toast.desktopOnly"));
      return;
    }
    const { items: current, settings: chosen } = latest.current;
    const plan = planSplitRun(current, chosen);
    if (!plan.ok) {
      if (plan.problem === "noFolder") toast.error(t("compress.panel.noFolder"));
      return;
    }
    const failureText = t("split.error.failed");
    const sent = new Set(plan.ids);
    let tiles = 0;
    await run.start<SplitRequest>({
      ids: plan.ids,
      requests: plan.requests,
      subscribe: (handler) => onSplitProgress(handler) as Promise<Unlisten>,
      call: (requests) => splitImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText,
      texts: splitSummaryTexts(t, () => tiles),
      onStart: () => setItems((list) => list.map((item) => (sent.has(item.id) ? { ...item, status: "running", error: null } : item))),
      onSettle: (id, settlement) => {
        if (settlement.kind === "done") tiles += Number((settlement.outcome as { tileCount?: number })?.tileCount ?? 0);
        const settledAt = Date.now();
        setItems((list) => patchItem(list, id, (item) => settleSplitItem(item, settlement, failureText, (path) => resultUrl(path, settledAt))));
      },
    });
  }, [desktop, run, setItems, t]);

  const statusText = (item: SplitItem) => {
    if (item.status === "running") return t("split.status.running");
    if (item.status === "error") return `${t("compress.status.error")}: ${item.error ?? ""}`;
    if (item.status === "done") return `${t("split.status.tiles", { count: item.tileCount ?? 0 })} · ${formatBytes(item.bytesOut ?? 0)}`;
    return null;
  };
  const sizesOf = (item: SplitItem) => {
    const plan = planOf(item);
    return plan.ok ? tileSizeText(plan) : "—";
  };

  return (
    <BatchWorkspaceFrame<SplitItem, SplitLayout>
      toolId={TOOL_ID}
      title={t("tool.split.label")}
      icon={GridIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelSplit, name: "cancel_split" }}
      layoutChoice={SPLIT_LAYOUT}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      {...fileToolFrameTexts(t, "split", desktop)}
      renderLayout={(_layout, selected) => {
        if (!selected) return null;
        const plan = planOf(selected);
        const status = statusText(selected);
        const caption = plan.ok ? `${planText(selected, plan)} · ${tileSizeText(plan)}` : planText(selected, plan);
        return <CutStage item={selected} plan={plan} caption={status ? `${caption} · ${status}` : caption} />;
      }}
      gridInfo={(item) => {
        const plan = planOf(item);
        const status = statusText(item);
        return (
          <>
            <FactLine separator parts={[itemDims(item), formatLabel(item.format)]} />
            {item.format ? (
              <span className={plan.ok ? "truncate" : "truncate text-warning"} title={planText(item, plan)}>
                {planText(item, plan)}
                {plan.ok ? ` · ${tileSizeText(plan)}` : ""}
              </span>
            ) : null}
            {status ? (
              <span className={item.status === "error" ? "truncate text-destructive" : "truncate"} title={status}>
                {status}
              </span>
            ) : null}
          </>
        );
      }}
      columns={(standard) => [
        standard.dims,
        { id: "plan", header: t("split.col.plan"), width: 150, cell: (item) => (item.format ? planText(item) : "—") },
        { id: "tiles", header: t("split.col.tiles"), width: 110, cell: sizesOf },
        standard.original,
        standard.output(t("rotate.col.output"), (item) => statusText(item) ?? "—", 96),
        standard.time,
      ]}
      footer={{ current: run.running ? (run.cancelling ? t("batch.cancelling") : t("split.running")) : null, totals: null }}
      panel={{
        runLabel: allDone ? t("split.runAgain") : t("split.run"),
        runIcon: <Grid3x3 className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("split.running"),
        note: !desktop ? desktopOnly : <SplitNames naming={naming} />,
        onReset: () => changeSettings({ ...SPLIT_DEFAULTS, folder: settings.folder }),
        children: <SplitPanel settings={settings} onChange={changeSettings} disabled={locked} pngOnly={pngOnly} />,
      }}
    />
  );
}
