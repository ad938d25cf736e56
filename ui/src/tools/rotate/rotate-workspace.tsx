// The rotate tool's screen: cards of JPEG, PNG, WebP, HEIC and TIFF images, each turned and
// mirrored on its own or all together, saved as new files or over the originals through one batch
// run of `rotate_images` followed through its progress event; unchanged cards are skipped.
import { useCallback, useMemo, useRef, useState } from "react";
import { CaretsToAxisDashedHorizontal, CaretsToAxisDashedVertical, RotateCcw, RotateCw } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { RotateIcon } from "@/components/animated-icons";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload } from "@/ipc/batch";
import { cancelRotate, rotateImages } from "@/ipc/commands/operations";
import type { JsonObject } from "@/ipc/commands/call";
import { onRotateProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatBytes } from "@/lib/format";
import { CONVERTIBLE_EXTENSIONS, formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import type { LayoutChoice } from "@/lib/layout-choices";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { fileToolFrameTexts } from "@/tools/batch/frame-texts";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { FactLine } from "@/tools/batch/display";
import { itemFromProbe, markStarted, patchItem, resultUrl } from "@/tools/batch/list-items";
import { showSaveProblem } from "@/tools/batch/save-panel";
import { WarningLine, replacementWarningMessages, warningText, withWarningMark } from "@/tools/batch/result-warnings";
import { useBatchRun } from "@/tools/batch/use-batch-run";
import { probeSource, useBatchImageList } from "@/tools/batch/use-image-list";
import {
  IDENTITY, ROTATE_DEFAULTS, flip, isIdentity, isRunnable, overwritesInPlace, planRotateRun, previewTransform, qualityUnused,
  resetRotateResults, rotateSettingsReset, rotateSummaryTexts, settleRotateItem, turn, turnedSize,
  type RotateItem, type RotateRequest, type RotateSettings, type Transform,
} from "./rotate-logic";
import { RotatePanel, type TurnAction } from "./rotate-panel";

const TOOL_ID = "rotate";
const ROTATE_LAYOUT: LayoutChoice<"grid" | "list"> = { key: "morvane-rotate-layout", values: ["grid", "list"], fallback: "grid" };
const PICKER_ACCEPT = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";
/** A card's picture box is 4:3 wide. */
const CARD_ASPECT = 4 / 3;

const applyAction = (transform: Transform, action: TurnAction): Transform =>
  action.kind === "turn" ? turn(transform, action.d) : flip(transform, action.axis);

function transformText(transform: Transform): string {
  const parts = transform.rotate ? [`${transform.rotate}°`] : [];
  if (transform.flipH) parts.push("⇆");
  if (transform.flipV) parts.push("⇅");
  return parts.join(" ") || "—";
}

export function RotateWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const [settings, setSettings] = useState<RotateSettings>({ ...ROTATE_DEFAULTS });
  const locked = run.running;

  const unsupported = useRef("");
  unsupported.current = t("compress.error.unsupported");
  const source = useMemo(
    () => probeSource<RotateItem>((probe) => ({ ...itemFromProbe(probe, { unsupportedText: unsupported.current }), transform: { ...IDENTITY } })),
    [],
  );
  const list = useBatchImageList<RotateItem>({ active, locked, source, extensions: CONVERTIBLE_EXTENSIONS, emptyFolder: t("rotate.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, settings });
  latest.current = { items, settings };

  const runnable = items.filter(isRunnable);
  const adjusted = runnable.filter((item) => !isIdentity(item.transform)).length;
  const canRun = desktop && !locked && runnable.length > 0;
  const desktopOnly = t("rotate.toast.desktopOnly");
  const overwrite = settings.target === "overwrite";

  // Any change of a setting or a turn returns finished cards to pending; the quality alone keeps
  // their output paths, so the next run rewrites them.
  const changeSettings = (next: RotateSettings) => {
    if (locked) return;
    const reset = rotateSettingsReset(settings, next);
    setSettings(next);
    if (reset !== "none") setItems((current) => resetRotateResults(current, reset === "keepOutputs"));
  };
  // A turned card goes back to pending but keeps where it was written, so the next run rewrites
  // that file rather than making a "-2" copy.
  const turnCards = (action: TurnAction, id?: string) => {
    if (locked) return;
    setItems((current) =>
      current.map((item) =>
        !item.format || (id && item.id !== id)
          ? item
          : { ...resetRotateResults([item], true)[0]!, transform: applyAction(item.transform, action) },
      ),
    );
  };

  const { addImages, addFolder } = useBrowserFallbackAdd<RotateItem>({
    list,
    locked,
    desktop,
    accept: PICKER_ACCEPT,
    fromBrowser: (files) =>
      itemsFromBrowserFiles(files, sourceFormatFromPath, unsupported.current).map((item) => ({ ...item, transform: { ...IDENTITY } })),
    desktopOnly,
  });

  const startRun = useCallback(async () => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("rotate.toast.desktopOnly"));
      return;
    }
    const { items: current, settings: chosen } = latest.current;
    const plan = planRotateRun(current, chosen);
    if (!plan.ok) {
      if (plan.problem === "nothingAdjusted") toast.error(t("rotate.toast.nothingAdjusted"));
      else showSaveProblem(plan.problem, t);
      return;
    }
    const failureText = t("rotate.error.failed");
    const sent = new Set(plan.ids);
    const skipped = new Set(plan.skippedIds);
    await run.start<RotateRequest>({
      ids: plan.ids,
      requests: plan.requests,
      subscribe: (handler) => onRotateProgress(handler) as Promise<Unlisten>,
      call: (requests) => rotateImages(requests as JsonObject[]) as unknown as Promise<BatchPayload[]>,
      failureText,
      texts: rotateSummaryTexts(t, { skipped: plan.skippedIds.length, overwrite: chosen.target === "overwrite" }),
      onStart: () => setItems((list) => markStarted(list, sent, skipped)),
      onSettle: (id, settlement) => {
        // The fresh address is fixed here, outside the state update, which React may run twice.
        const settledAt = Date.now();
        setItems((list) => patchItem(list, id, (item) => settleRotateItem(item, settlement, failureText, (path) => resultUrl(path, settledAt))));
      },
    });
  }, [desktop, run, setItems, t]);

  /** A card's own turn and mirror buttons, in its grid card and its table row alike. */
  const cardButtons = (item: RotateItem, className?: string) => {
    if (!item.format) return null;
    const buttons: { label: string; icon: typeof RotateCw; action: TurnAction }[] = [
      { label: t("rotate.card.left", { name: item.name }), icon: RotateCcw, action: { kind: "turn", d: -90 } },
      { label: t("rotate.card.right", { name: item.name }), icon: RotateCw, action: { kind: "turn", d: 90 } },
      { label: t("rotate.card.flipH", { name: item.name }), icon: CaretsToAxisDashedVertical, action: { kind: "flip", axis: "h" } },
      { label: t("rotate.card.flipV", { name: item.name }), icon: CaretsToAxisDashedHorizontal, action: { kind: "flip", axis: "v" } },
    ];
    return (
      <span data-slot="card-turns" className={cn("pointer-events-auto flex gap-1", className)}>
        {buttons.map(({ label, icon: Icon, action }) => (
          <button
            key={label}
            type="button"
            title={label}
            aria-label={label}
            disabled={locked}
            onClick={() => turnCards(action, item.id)}
            className="inline-flex size-6 items-center justify-center rounded-sm border border-border bg-background text-foreground transition-colors hover:bg-accent disabled:opacity-50"
          >
            <Icon className="size-3.5" aria-hidden="true" />
          </button>
        ))}
      </span>
    );
  };

  const sizeOf = (item: RotateItem) => {
    if (item.status === "done" && item.outputWidth && item.outputHeight) return `${item.outputWidth} × ${item.outputHeight}`;
    const size = turnedSize(item);
    return size.width && size.height ? `${size.width} × ${size.height}` : "—";
  };
  const statusText = (item: RotateItem) => {
    if (item.status === "running") return t("rotate.status.running");
    if (item.status === "skipped") return t("rotate.status.skipped");
    if (item.status === "error") return `${t("compress.status.error")}: ${item.error ?? ""}`;
    if (item.status === "done")
      return `${item.overwritten ? t("rotate.status.overwritten") : t("rotate.status.saved")} · ${formatBytes(item.bytesOut ?? 0)}`;
    return null;
  };
  const warningsOf = (item: RotateItem) => (item.status === "done" ? warningText(replacementWarningMessages(item.warnings), t) : null);

  const runLabel = overwrite
    ? adjusted > 0
      ? t("rotate.runOverwrite", { count: adjusted })
      : t("rotate.runIdleOverwrite")
    : adjusted > 0
      ? t("rotate.runSave", { count: adjusted })
      : t("rotate.runIdle");

  return (
    <BatchWorkspaceFrame
      toolId={TOOL_ID}
      title={t("tool.rotate.label")}
      icon={RotateIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelRotate, name: "cancel_rotate" }}
      layoutChoice={ROTATE_LAYOUT}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      {...fileToolFrameTexts(t, "rotate", desktop)}
      thumbnailStyle={(item) =>
        isIdentity(item.transform) ? undefined : { transform: previewTransform(item.transform, CARD_ASPECT) }
      }
      gridInfo={(item) => {
        const status = statusText(item);
        return (
          <>
            <FactLine separator parts={[sizeOf(item), formatLabel(item.format), transformText(item.transform)]} />
            {status ? (
              <span className={item.status === "error" ? "truncate text-destructive" : "truncate"} title={status}>
                {status}
              </span>
            ) : null}
            <WarningLine text={warningsOf(item)} />
            {cardButtons(item, "mt-1")}
          </>
        );
      }}
      columns={(standard) => [
        { id: "dims", header: t("compress.col.dimensions"), width: 92, cell: sizeOf },
        // The card's format shows in the grid; a narrow table keeps the row's own turn buttons instead.
        { id: "format", header: t("compress.col.format"), width: 60, optional: true, cell: (item) => formatLabel(item.format) },
        {
          id: "turn",
          header: t("rotate.col.turn"),
          width: 184,
          cell: (item) => (
            <span className="flex items-center gap-2">
              <span className="w-14 shrink-0 truncate">{transformText(item.transform)}</span>
              {cardButtons(item)}
            </span>
          ),
        },
        standard.original,
        withWarningMark(standard.output(t("rotate.col.output"), (item) => statusText(item) ?? "—", 96), warningsOf),
        standard.time,
      ]}
      footer={{ current: run.running ? (run.cancelling ? t("batch.cancelling") : t("rotate.running")) : null, totals: null }}
      panel={{
        runLabel,
        runIcon: <RotateCw className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("rotate.running"),
        note: !desktop ? desktopOnly : null,
        onReset: () => {
          setSettings({ ...ROTATE_DEFAULTS, folder: settings.folder });
          setItems((current) => resetRotateResults(current, false).map((item) => ({ ...item, transform: { ...IDENTITY } })));
        },
        children: (
          <RotatePanel
            settings={settings}
            onChange={changeSettings}
            onTurnAll={(action) => turnCards(action)}
            disabled={locked}
            lossless={qualityUnused(runnable)}
            heicOrTiff={runnable.some((item) => !overwritesInPlace(item.format))}
          />
        ),
      }}
    />
  );
}
