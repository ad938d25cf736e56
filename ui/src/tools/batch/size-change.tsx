// How the compress and convert screens show what a run did to a file's size: the change of one
// result ("−65%", "+<1%", "0%") with the hint of a result that did not get smaller, and the totals
// line of every done item ("42% smaller", "+3% larger").
//
// API:
//   itemSizeChange(before, after), resultSizeChange(item), sizeTotals(items)   the numbers
//   <SizeChangeBadge change hints />, sizeChangeBadge(item, hints)            "−65%" (null before done)
//   <SizeStatusLine item runningText errorText hints />   an item's line: running, failed, sizes
//   <SizeTotalsLine items texts? unchangedHint? />  the footer's totals, or the list's size
import type { ReactNode } from "react";
import { useI18n } from "@/i18n/i18n-provider";
import { describeSizeChange, formatBytes, type SizeChange } from "@/lib/format";
import { cn } from "@/lib/cn";
import { ErrorText, FactLine, formatElapsed, listBytes } from "./display";
import type { BatchListItem } from "./list-items";

export type SizeChangeHint = "unchanged" | "larger" | null;

export function itemSizeChange(before: number, after: number): SizeChange & { hint: SizeChangeHint } {
  const change = describeSizeChange(before, after);
  return { ...change, hint: change.kind === "unchanged" ? "unchanged" : change.kind === "larger" ? "larger" : null };
}

/** The size change of a done item, or null before it is done. */
export function resultSizeChange(item: BatchListItem): (SizeChange & { hint: SizeChangeHint }) | null {
  if (item.status !== "done" || typeof item.bytesOut !== "number") return null;
  return itemSizeChange(item.sizeBytes, item.bytesOut);
}

export interface SizeTotals {
  count: number;
  bytesIn: number;
  bytesOut: number;
  elapsedMs: number;
  change: SizeChange;
  /** The percent of the totals line: "<1" when a real change rounds to 0. */
  percentText: string;
}

/** The totals of every done item, or null when none is done. */
export function sizeTotals(items: readonly BatchListItem[]): SizeTotals | null {
  let count = 0;
  let bytesIn = 0;
  let bytesOut = 0;
  let elapsedMs = 0;
  for (const item of items) {
    if (item.status !== "done" || typeof item.bytesOut !== "number") continue;
    count += 1;
    bytesIn += item.sizeBytes || 0;
    bytesOut += item.bytesOut;
    elapsedMs += item.elapsedMs ?? 0;
  }
  if (count === 0) return null;
  const change = describeSizeChange(bytesIn, bytesOut);
  const percentText = change.kind !== "unchanged" && change.percent === 0 ? "<1" : String(change.percent);
  return { count, bytesIn, bytesOut, elapsedMs, change, percentText };
}

export interface SizeHintTexts {
  unchanged: string;
  larger: string;
}

export function SizeChangeBadge({ change, hints, className }: { change: SizeChange & { hint: SizeChangeHint }; hints: SizeHintTexts; className?: string }) {
  return (
    <span
      data-slot="size-change"
      data-kind={change.kind}
      title={change.hint ? hints[change.hint] : undefined}
      className={cn(
        "inline-flex h-[18px] shrink-0 items-center rounded-full px-1.5 font-mono text-[10.5px] font-semibold tabular-nums",
        change.kind === "smaller" && "bg-success/12 text-success",
        change.kind === "larger" && "bg-warning/15 text-warning",
        change.kind === "unchanged" && "bg-secondary text-muted-foreground",
        className,
      )}
    >
      {change.label}
    </span>
  );
}

/** The totals line's change text: "{percent}% smaller", "+{percent}% larger", or "0%". */
export function totalsChangeText(totals: SizeTotals, texts: { smaller: (percent: string) => string; larger: (percent: string) => string }): string {
  if (totals.change.kind === "smaller") return texts.smaller(totals.percentText);
  if (totals.change.kind === "larger") return texts.larger(totals.percentText);
  return totals.change.label;
}

export function sizeChangeBadge(item: BatchListItem, hints: SizeHintTexts): ReactNode {
  const change = resultSizeChange(item);
  return change ? <SizeChangeBadge change={change} hints={hints} /> : null;
}

/** An item's status line: what runs, the failure's own text, before → after with its change. */
export function SizeStatusLine({ item, runningText, errorText, hints }: { item: BatchListItem; runningText: string; errorText: string; hints: SizeHintTexts }) {
  if (item.status === "running") return <span className="text-foreground">{runningText}</span>;
  if (item.status === "error") return <ErrorText error={item.error}>{item.error || errorText}</ErrorText>;
  if (item.status === "done") {
    return (
      <FactLine
        className="items-center"
        parts={[
          formatBytes(item.sizeBytes),
          <>
            → <span className="text-foreground">{formatBytes(item.bytesOut ?? 0)}</span>
          </>,
          sizeChangeBadge(item, hints),
        ]}
      />
    );
  }
  return <span>{formatBytes(item.sizeBytes)}</span>;
}

/**
 * The footer's totals of the done items, or the size of the whole list before any is done.
 * `unchangedHint` is the tooltip of a "0%" change. The arrow is the same text "→" as in the AI
 * screens' totals (`doneTotalsText`).
 */
export function SizeTotalsLine({
  items,
  texts,
  unchangedHint,
}: {
  items: readonly BatchListItem[];
  /** "42% smaller" / "+3% larger" by default. */
  texts?: { smaller: (percent: string) => string; larger: (percent: string) => string };
  unchangedHint?: string;
}) {
  const { t } = useI18n();
  const shown = texts ?? { smaller: (percent: string) => t("compress.total.smaller", { percent }), larger: (percent: string) => t("compress.total.larger", { percent }) };
  const totals = sizeTotals(items);
  if (!totals) return <>{formatBytes(listBytes(items))}</>;
  return (
    <span className="flex items-center gap-1.5">
      <span>
        {formatBytes(totals.bytesIn)} → <span className="text-foreground">{formatBytes(totals.bytesOut)}</span>
      </span>
      <span
        data-slot="totals-change"
        className={totals.change.kind === "smaller" ? "font-semibold text-success" : totals.change.kind === "larger" ? "font-semibold text-warning" : undefined}
        title={totals.change.kind === "unchanged" ? unchangedHint : undefined}
      >
        {totalsChangeText(totals, shown)}
      </span>
      <span>· {formatElapsed(totals.elapsedMs)}</span>
    </span>
  );
}
