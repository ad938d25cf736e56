// Small pieces of display every batch view shares: the time a run took, the totals of done items,
// the checkerboard under images that may be transparent, and the status mark of an item.
//
// API:
//   formatElapsed(ms)                 "840 ms" under a second, else "2.4 s"
//   itemDims(item)                    "640 × 480", or "—" while the pixel size is unknown
//   doneTotals(items)                 { count, bytesIn, bytesOut, elapsedMs } of the done items
//   listBytes(items)                  the size of every listed source
//   doneTotalsText(items)             the footer's "110 KB → 38 KB · 455 ms", or the list's size
//   <FactLine parts separator? />     a card's line of facts that wraps between parts, never in one
//   <ResultSizes item />              a card's "110 KB → 38 KB · 455 ms" once done, else the size
//   <ErrorText error>{text}</ErrorText>  a failure line, the full error in its tooltip
//   CHECKERBOARD                      an inline style drawing the transparency checkerboard
//   <ThumbnailBackdrop className>     the checkerboard box under a list or strip thumbnail, its
//                                     cells scaled to the small box so transparency reads there too
//   <StatusMark status warning? />    spinner, check (amber warning mark) or failure mark (nothing for pending)
import type { CSSProperties, ReactNode } from "react";
import { Check, CircleExclamationPoint, LoaderCircle, TriangleAlert } from "lucide-react";
import { cn } from "@/lib/cn";
import { formatBytes, formatDimensions } from "@/lib/format";
import type { BatchListItem, ItemStatus } from "./list-items";

export function formatElapsed(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms) || ms < 0) return "—";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

export function itemDims(item: Pick<BatchListItem, "width" | "height">): string {
  return item.width > 0 && item.height > 0 ? formatDimensions(item.width, item.height) : "—";
}

export interface DoneTotals {
  count: number;
  bytesIn: number;
  bytesOut: number;
  elapsedMs: number;
}

export function doneTotals(items: readonly BatchListItem[]): DoneTotals {
  const totals: DoneTotals = { count: 0, bytesIn: 0, bytesOut: 0, elapsedMs: 0 };
  for (const item of items) {
    if (item.status !== "done") continue;
    totals.count += 1;
    totals.bytesIn += item.sizeBytes || 0;
    totals.bytesOut += item.bytesOut ?? 0;
    totals.elapsedMs += item.elapsedMs ?? 0;
  }
  return totals;
}

export function listBytes(items: readonly BatchListItem[]): number {
  return items.reduce((sum, item) => sum + (item.sizeBytes || 0), 0);
}

export function doneTotalsText(items: readonly BatchListItem[]): string {
  const totals = doneTotals(items);
  return totals.count > 0
    ? `${formatBytes(totals.bytesIn)} → ${formatBytes(totals.bytesOut)} · ${formatElapsed(totals.elapsedMs)}`
    : formatBytes(listBytes(items));
}

/**
 * A card's line of facts. It breaks only between its parts, so on a narrow card "4032 × 3024" and
 * "→ 16128 × 12096" each stay whole instead of ending in "…". With `separator` the parts are
 * joined by " ·".
 */
export function FactLine({ parts, separator = false, className }: { parts: readonly ReactNode[]; separator?: boolean; className?: string }) {
  const shown = parts.filter((part) => part !== null && part !== undefined && part !== false && part !== "");
  return (
    <span data-slot="card-facts" className={cn("flex min-w-0 flex-wrap gap-x-1", className)}>
      {shown.map((part, index) => (
        <span key={index} className="whitespace-nowrap">
          {part}
          {separator && index < shown.length - 1 ? " ·" : null}
        </span>
      ))}
    </span>
  );
}

export function ResultSizes({ item }: { item: BatchListItem }) {
  if (item.status !== "done") return <FactLine parts={[formatBytes(item.sizeBytes)]} />;
  return <FactLine parts={[formatBytes(item.sizeBytes), `→ ${formatBytes(item.bytesOut ?? 0)} ·`, formatElapsed(item.elapsedMs)]} />;
}

export function ErrorText({ error, children }: { error?: string | null; children: ReactNode }) {
  return (
    <span className="truncate text-destructive" title={error ?? undefined}>
      {children}
    </span>
  );
}

function checkerboard(cellPx: number): CSSProperties {
  return {
    backgroundColor: "var(--background)",
    backgroundImage:
      "conic-gradient(color-mix(in oklch, var(--border) 80%, transparent) 25%, transparent 0 50%, color-mix(in oklch, var(--border) 80%, transparent) 0 75%, transparent 0)",
    backgroundSize: `${cellPx}px ${cellPx}px`,
  };
}

export const CHECKERBOARD = checkerboard(16);

// The compare view's 16 px squares leave a 32 px table thumbnail with two by two squares, which
// reads as a plain tile and hides a cut-out's transparency; the small boxes get finer squares.
const THUMBNAIL_CHECKERBOARD = checkerboard(8);

export function ThumbnailBackdrop({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <div data-slot="thumbnail-backdrop" className={className} style={THUMBNAIL_CHECKERBOARD}>
      {children}
    </div>
  );
}

/** `warning` marks a done item whose result needs a look (drawn amber, not as a plain check). */
export function StatusMark({ status, warning = false, className }: { status: ItemStatus; warning?: boolean; className?: string }) {
  if (status === "running") {
    return (
      <span data-slot="status-mark" data-status={status} className={cn("flex size-4 items-center justify-center rounded-full bg-background/90 shadow-sm", className)}>
        <LoaderCircle className="size-3 animate-spin motion-reduce:animate-none" aria-hidden="true" />
      </span>
    );
  }
  if (status === "done" && warning) {
    return (
      <span data-slot="status-mark" data-status={status} data-warning="" className={cn("flex size-4 items-center justify-center rounded-full bg-warning text-white shadow-sm", className)}>
        <TriangleAlert className="size-2.5" strokeWidth={3} aria-hidden="true" />
      </span>
    );
  }
  if (status === "done") {
    return (
      <span data-slot="status-mark" data-status={status} className={cn("flex size-4 items-center justify-center rounded-full bg-success text-white shadow-sm", className)}>
        <Check className="size-2.5" strokeWidth={3} aria-hidden="true" />
      </span>
    );
  }
  if (status === "error") {
    return (
      <span data-slot="status-mark" data-status={status} className={cn("flex size-4 items-center justify-center rounded-full bg-destructive text-white shadow-sm", className)}>
        <CircleExclamationPoint className="size-3" aria-hidden="true" />
      </span>
    );
  }
  return null;
}
