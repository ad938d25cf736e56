// The whole of a batch screen around what is its own: the header with the count, the layout switch
// and the list buttons; the empty drop zone; the compare view, the thumbnail grid or the table; the
// item menu and remove button of each item; the footer; the overlay while files are dragged over the
// window; the parameters panel with its reset button and run area; and the Ctrl+O / Ctrl+Enter keys.
// Everything the four batch screens say alike is said here; the screen brings its own texts.
//
// API:
//   <BatchWorkspaceFrame toolId title icon active list run cancel layoutChoice onAdd onAddFolder
//       emptyActions? empty dropHint menuTexts compare? gridInfo columns footer panel onRunShortcut? />
//   `list` is the screen's `useImageList`; `run` its `useBatchRun` (a run locks the list and panel).
//   `columns(standard)` returns the table's columns after the name; `standard` has the dimensions,
//   original size, output and time columns every screen shows.
//   `footer` gives the running item and the totals; the counts are the frame's: the run's while it
//   goes, else the list's (`listProgress`).
//   `panel.onReset` runs only while no run goes, and is followed by the "Parameters reset" notice.
import type { ComponentType, CSSProperties, ReactNode } from "react";
import { ScrollArea } from "@/components/scroll-area";
import { toast } from "@/components/toast";
import type { AnimatedIconProps } from "@/components/animated-icons";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import type { LayoutChoice } from "@/lib/layout-choices";
import { formatShortcut, usePlatform } from "@/lib/platform";
import { BatchFooter } from "./batch-footer";
import { CompareStage, ThumbnailStrip, type CompareTexts } from "./compare-view";
import { ErrorText, formatElapsed, itemDims } from "./display";
import { ItemMenu, RemoveItemButton, itemMenuEntries, type ItemMenuTexts } from "./item-menu";
import { useLayoutChoice, type BatchLayout } from "./layout";
import type { BatchListItem } from "./list-items";
import { BatchGrid, BatchTable, type BatchColumn } from "./list-views";
import { listProgress, progressPercent, type BatchRunState } from "./use-batch-run";
import { useWorkspaceKeys } from "./use-workspace-keys";
import {
  AddButtons, BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, LayoutSwitch, ListActions, ParametersPanel, RunArea,
} from "./workspace-chrome";

const RESET_TOAST_MS = 1600;

/** What the frame reads of the screen's image list (see `useImageList`). */
export interface FrameList<T extends BatchListItem> {
  items: readonly T[];
  selected: T | null;
  select: (id: string) => void;
  reading: boolean;
  dragging: boolean;
  remove: (id: string) => void;
  clear: () => void;
}

export interface StandardColumns<T extends BatchListItem> {
  dims: BatchColumn<T>;
  original: BatchColumn<T>;
  /**
   * The written size once done, "—" while pending, else what `other` shows (running, failed…);
   * `width` fits the header and the screen's running text.
   */
  output: (header: string, other: (item: T) => ReactNode, width: number) => BatchColumn<T>;
  /** The first column to go when the table is narrow: the footer has the batch's time. */
  time: BatchColumn<T>;
}

/** The result side's caption in the compare view; a failure and "not run yet" are the frame's. */
export interface CompareCaptions<T extends BatchListItem> {
  /** The bold title of a done result, its muted facts, and anything after them. */
  doneTitle: string;
  doneFacts: (item: T) => ReactNode;
  doneExtra?: (item: T) => ReactNode;
  running: (item: T) => ReactNode;
  before: string;
}

export interface BatchWorkspaceFrameProps<T extends BatchListItem, L extends string = BatchLayout> {
  toolId: string;
  /** The tool's name: the region's label and the header's title. */
  title: string;
  icon: ComponentType<AnimatedIconProps>;
  active: boolean;
  list: FrameList<T>;
  run: BatchRunState & { cancel: (command: () => Promise<unknown>, commandName: string) => Promise<void> };
  /** The back end's cancel command for this tool's batch, and its name for the log. */
  cancel: { command: () => Promise<unknown>; name: string };
  layoutChoice: LayoutChoice<L>;
  onAdd: () => void;
  onAddFolder: () => void;
  /** The header's buttons while the list is empty. */
  emptyActions?: ReactNode;
  /** A control of the screen's own at the start of the header's buttons (a mode switch). */
  headerExtra?: ReactNode;
  empty: { title: string; hint: string; formats: string; note?: ReactNode };
  dropHint: string;
  /** The tool's words for its output in the item menu. */
  menuTexts: Pick<ItemMenuTexts, "revealOutput" | "copyOutput">;
  /** Needed when `layoutChoice` offers the compare view. */
  compare?: CompareCaptions<T>;
  gridInfo: (item: T) => ReactNode;
  columns: (standard: StandardColumns<T>) => BatchColumn<T>[];
  footer: { runningPercent?: number; current: ReactNode; totals: ReactNode };
  panel: {
    runLabel: string;
    runIcon: ReactNode;
    onRun: () => void;
    runDisabled: boolean;
    /** The Ctrl+Enter hint on the run button; true by default. */
    shortcut?: boolean;
    runningLabel: string;
    note?: ReactNode;
    onReset: () => void;
    children: ReactNode;
  };
  /** What Ctrl+Enter does; the run button's action by default. */
  onRunShortcut?: () => void;
  /** A screen's own view for a layout of its own (anything but compare, grid and list). */
  renderLayout?: (layout: L, selected: T | null) => ReactNode;
  /** Passed to the grid's cards (see BatchGrid). */
  thumbnailStyle?: (item: T) => CSSProperties | undefined;
}

/** The result once done; while a rerun rewrites it, the earlier result stays rather than the source. */
const thumbnailOf = (item: BatchListItem) => ((item.status === "done" || item.status === "running") && item.outputSrc ? item.outputSrc : item.src);

export function BatchWorkspaceFrame<T extends BatchListItem, L extends string = BatchLayout>(props: BatchWorkspaceFrameProps<T, L>) {
  const { toolId, title, icon, active, list, run, cancel, onAdd, onAddFolder, emptyActions, empty, compare, panel, footer } = props;
  const { t } = useI18n();
  const platform = usePlatform();
  const [layout, setLayout, switching] = useLayoutChoice(props.layoutChoice);
  const compareTexts = useCompareTexts();
  const { items, selected } = list;
  const locked = run.running;
  const listBusy = locked || list.reading;

  useWorkspaceKeys(active, {
    onOpen: () => {
      if (!listBusy) onAdd();
    },
    onRun: props.onRunShortcut ?? panel.onRun,
  });

  const listTexts = { add: t("compress.add"), addFolder: t("compress.addFolder"), clear: t("compress.clear") };
  const menuTexts: ItemMenuTexts = {
    revealOriginal: t("compress.menu.revealOriginal"),
    revealOutput: props.menuTexts.revealOutput,
    copyOriginal: t("compress.menu.copyOriginal"),
    copyOutput: props.menuTexts.copyOutput,
    remove: t("compress.menu.remove"),
    openFailed: t("toast.openFailed"),
  };
  // Files picked in a plain browser have no path: nothing to reveal or copy. A table row has room
  // for one button: the menu, whose last entry removes the item, else the remove button.
  const actionsFor = (item: T, oneButton = false) => (
    <>
      {item.path ? (
        <ItemMenu
          label={t("compress.menu.open", { name: item.name })}
          entries={itemMenuEntries(item, menuTexts, { onRemove: () => list.remove(item.id), removeDisabled: locked })}
        />
      ) : null}
      {oneButton && item.path ? null : (
        <RemoveItemButton label={t("compress.menu.removeLabel", { name: item.name })} onRemove={() => list.remove(item.id)} disabled={locked} />
      )}
    </>
  );

  // Widths in px from the longest English values: "12000 × 9000", "1023 KB", "840 ms".
  const standard: StandardColumns<T> = {
    dims: { id: "dims", header: t("compress.col.dimensions"), width: 92, cell: itemDims },
    original: { id: "original", header: t("compress.col.original"), align: "right", width: 64, cell: (item) => formatBytes(item.sizeBytes) },
    output: (outputHeader, other, width) => ({
      id: "output",
      header: outputHeader,
      align: "right",
      width,
      cell: (item) => (item.status === "done" ? formatBytes(item.bytesOut ?? 0) : item.status === "pending" ? "—" : other(item)),
    }),
    time: {
      id: "time",
      header: t("compress.col.time"),
      align: "right",
      width: 60,
      optional: true,
      cell: (item) => (item.status === "done" ? formatElapsed(item.elapsedMs) : "—"),
    },
  };

  let main: ReactNode;
  if (items.length === 0) {
    main = (
      <EmptyDropZone
        icon={icon}
        title={empty.title}
        hint={empty.hint}
        formats={empty.formats}
        actions={<AddButtons texts={listTexts} onAdd={onAdd} onAddFolder={onAddFolder} disabled={list.reading} />}
        note={empty.note}
      />
    );
  } else if (props.renderLayout && layout !== "compare" && layout !== "grid" && layout !== "list") {
    main = props.renderLayout(layout, selected);
  } else if (layout === "compare" && selected && compare) {
    main = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pb-2">
        <CompareStage
          originalSrc={selected.src}
          resultSrc={selected.status === "done" && selected.outputSrc ? selected.outputSrc : null}
          originalLabel={
            <>
              <span className="font-semibold">{t("compress.compare.original")}</span>
              <span className="text-muted-foreground tabular-nums">
                {itemDims(selected)} · {formatBytes(selected.sizeBytes)}
              </span>
            </>
          }
          resultLabel={compareCaption(selected, compare, t("compress.status.error"))}
          resultBusy={selected.status === "running"}
          texts={compareTexts}
          resetKey={selected.id}
        />
        <ThumbnailStrip
          items={items}
          selectedId={selected.id}
          onSelect={list.select}
          thumbnailOf={thumbnailOf}
          texts={{ left: t("compress.strip.left"), right: t("compress.strip.right") }}
          defer={switching}
        />
      </div>
    );
  } else if (layout === "grid") {
    main = (
      <ScrollArea className="min-h-0 flex-1">
        <BatchGrid
          items={items}
          selectedId={selected?.id ?? null}
          onSelect={list.select}
          thumbnailOf={thumbnailOf}
          defer={switching}
          actionsFor={actionsFor}
          addCard={{ label: t("compress.add"), onClick: onAdd, disabled: listBusy }}
          renderInfo={props.gridInfo}
          thumbnailStyle={props.thumbnailStyle}
        />
      </ScrollArea>
    );
  } else {
    main = (
      <ScrollArea className="min-h-0 flex-1">
        <BatchTable
          items={items}
          columns={props.columns(standard)}
          nameHeader={t("compress.col.name")}
          selectedId={selected?.id ?? null}
          onSelect={list.select}
          thumbnailOf={thumbnailOf}
          actionsFor={(item) => actionsFor(item, true)}
          defer={switching}
        />
      </ScrollArea>
    );
  }

  const { finished, total } = run.running ? run : listProgress(items);

  return (
    <BatchWorkspaceSection toolId={toolId} label={title} active={active}>
      <BatchHeader
        icon={icon}
        title={title}
        count={t("compress.count", { count: items.length })}
        layoutWidth={96 * props.layoutChoice.values.length}
        layout={
          <LayoutSwitch
            label={t("compress.layout.label")}
            value={layout}
            onChange={setLayout}
            options={props.layoutChoice.values.map((value) => ({ value, label: t(`compress.layout.${value}` as MessageKey) }))}
          />
        }
        actions={
          <>
            {props.headerExtra}
            {items.length > 0 ? (
              <ListActions texts={listTexts} onAdd={onAdd} onAddFolder={onAddFolder} onClear={list.clear} disabled={listBusy} />
            ) : (
              (emptyActions ?? null)
            )}
          </>
        }
      />
      <div className="flex min-h-0 flex-1">
        <div className="relative flex min-w-0 flex-1 flex-col">
          {main}
          {items.length > 0 ? (
            <BatchFooter
              percent={progressPercent(finished, total, run.running ? (footer.runningPercent ?? 0) : 0)}
              finished={finished}
              total={total}
              current={footer.current}
              totals={footer.totals}
            />
          ) : null}
          <DropOverlay visible={list.dragging && active} title={t("drop.release")} hint={props.dropHint} />
        </div>
        {items.length > 0 ? (
          <ParametersPanel
            title={t("compress.panel.title")}
            resetLabel={t("compress.panel.reset")}
            resetHint={t("compress.panel.resetHint")}
            onReset={() => {
              if (locked) return;
              panel.onReset();
              toast.success(t("toast.reset"), { description: title, duration: RESET_TOAST_MS });
            }}
            resetDisabled={locked}
            footer={
              <RunArea
                label={panel.runLabel}
                icon={panel.runIcon}
                onRun={panel.onRun}
                disabled={panel.runDisabled}
                shortcut={panel.shortcut === false ? undefined : formatShortcut("Enter", { os: platform })}
                running={run.running}
                runningLabel={run.cancelling ? t("batch.cancelling") : panel.runningLabel}
                cancelLabel={t("compress.cancel")}
                onCancel={() => void run.cancel(cancel.command, cancel.name)}
                cancelling={run.cancelling}
                note={panel.note}
              />
            }
          >
            {panel.children}
          </ParametersPanel>
        ) : null}
      </div>
    </BatchWorkspaceSection>
  );
}

function useCompareTexts(): CompareTexts {
  const { t } = useI18n();
  return {
    zoomIn: t("upscale.compare.zoomIn"),
    zoomOut: t("upscale.compare.zoomOut"),
    fit: t("upscale.compare.fit"),
    divider: t("compress.compare.divider"),
    hint: t("compress.compare.hint"),
    hintZoomed: t("upscale.compare.hintZoomed"),
  };
}

function compareCaption<T extends BatchListItem>(item: T, captions: CompareCaptions<T>, errorText: string): ReactNode {
  if (item.status === "done") {
    return (
      <>
        <span className="font-semibold">{captions.doneTitle}</span>
        <span className="text-muted-foreground tabular-nums">{captions.doneFacts(item)}</span>
        {captions.doneExtra?.(item)}
      </>
    );
  }
  if (item.status === "running") return captions.running(item);
  if (item.status === "error") {
    return (
      <ErrorText error={item.error}>
        {errorText}: {item.error}
      </ErrorText>
    );
  }
  return <span className="text-muted-foreground">{captions.before}</span>;
}
