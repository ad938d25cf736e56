// The two list layouts of a batch screen: a grid of cards (at least 156 px wide, a last card that
// adds images) and a table whose columns the screen defines. Both select an item on click and carry
// the item's actions (menu and remove button).
//
// API:
//   <BatchGrid items selectedId onSelect thumbnailOf renderInfo actionsFor addCard defer />
//       renderInfo(item): the lines under the name (see `FactLine`); actionsFor(item): its buttons.
//   <BatchTable items columns selectedId onSelect thumbnailOf actionsFor nameHeader defer />
//       columns: { id, header, cell(item), width?, align?, optional? } after the name column. The
//       name column takes what the others leave; when the table is too narrow for every column at
//       its width, the optional ones go (`columnsThatFit`), so no number is cut.
import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { ImagePlus } from "lucide-react";
import { ThumbnailImage } from "@/components/thumbnail-image";
import { cn } from "@/lib/cn";
import { StatusMark, ThumbnailBackdrop } from "./display";
import type { BatchListItem } from "./list-items";

export function BatchGrid<T extends BatchListItem>({
  items,
  selectedId,
  onSelect,
  thumbnailOf,
  renderInfo,
  actionsFor,
  addCard,
  defer,
  thumbnailStyle,
}: {
  items: readonly T[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  thumbnailOf: (item: T) => string;
  renderInfo: (item: T) => ReactNode;
  actionsFor: (item: T) => ReactNode;
  addCard?: { label: string; onClick: () => void; disabled?: boolean };
  defer?: boolean;
  /** A style for a card's picture (a pending turn shown as a CSS transform). */
  thumbnailStyle?: (item: T) => CSSProperties | undefined;
}) {
  return (
    <div data-slot="batch-grid" role="list" className="grid grid-cols-[repeat(auto-fill,minmax(156px,1fr))] gap-3 p-4">
      {items.map((item) => {
        const selected = item.id === selectedId;
        return (
          <div
            key={item.id}
            role="listitem"
            data-slot="batch-card"
            data-status={item.status}
            aria-current={selected || undefined}
            className={cn(
              "group relative flex flex-col overflow-hidden rounded-lg border bg-card shadow-xs transition-[box-shadow,border-color]",
              selected ? "border-foreground/70 ring-1 ring-foreground/70" : "border-border hover:border-input",
            )}
          >
            <button
              type="button"
              aria-label={item.name}
              aria-pressed={selected}
              onClick={() => onSelect(item.id)}
              className="absolute inset-0 z-0 rounded-lg outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
            />
            <ThumbnailBackdrop className="pointer-events-none relative aspect-[4/3] border-b border-border">
              {thumbnailStyle ? (
                <div className="absolute inset-0 transition-transform duration-200" style={thumbnailStyle(item)}>
                  <ThumbnailImage src={thumbnailOf(item)} defer={defer} className="absolute inset-0" />
                </div>
              ) : (
                <ThumbnailImage src={thumbnailOf(item)} defer={defer} className="absolute inset-0" />
              )}
              <StatusMark status={item.status} className="absolute bottom-1.5 left-1.5" />
            </ThumbnailBackdrop>
            {/* Above the card's select button, which fills the card: the lines let the pointer
                through to it, except for the controls and the texts with a tooltip in them (a
                shortened name or failure reads whole on hover; a click there still selects). */}
            <div
              data-slot="card-info"
              className="pointer-events-none relative flex min-w-0 flex-col gap-0.5 px-2.5 py-2 [&_[title]]:pointer-events-auto"
              onClick={(event) => {
                if (!(event.target as Element).closest("button")) onSelect(item.id);
              }}
            >
              <p className="truncate text-[11.5px] font-medium" title={item.name}>
                {item.name}
              </p>
              <div className="flex flex-col gap-0.5 text-[10.5px] text-muted-foreground tabular-nums">{renderInfo(item)}</div>
            </div>
            <div
              className={cn(
                "absolute top-1.5 right-1.5 z-10 flex gap-1 transition-opacity",
                selected ? "opacity-100" : "opacity-0 group-focus-within:opacity-100 group-hover:opacity-100",
              )}
            >
              {actionsFor(item)}
            </div>
          </div>
        );
      })}
      {addCard ? (
        <button
          type="button"
          data-slot="batch-add-card"
          onClick={addCard.onClick}
          disabled={addCard.disabled}
          className="flex min-h-[160px] flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-input bg-card/50 text-[11.5px] font-medium text-muted-foreground transition-colors hover:border-ring hover:text-foreground disabled:pointer-events-none disabled:opacity-50"
        >
          <ImagePlus className="size-5" aria-hidden="true" />
          {addCard.label}
        </button>
      ) : null}
    </div>
  );
}

export interface BatchColumn<T> {
  id: string;
  header: string;
  cell: (item: T) => ReactNode;
  /**
   * In px, padding included: the column's longest English value with a few px to spare, since the
   * desktop web view draws the same font slightly wider than Chromium.
   */
  width?: number;
  align?: "left" | "right";
  /** Left out when the table cannot show every column at its width. */
  optional?: boolean;
  className?: string;
}

/** The name column keeps room for its thumbnail and about ten characters of the name. */
export const NAME_COLUMN_MIN = 132;
/** The row's one action button (the item menu, or the remove button without a menu). */
export const ACTIONS_COLUMN = 36;
const DEFAULT_COLUMN = 80;
/** The table's own horizontal padding (px-3). */
const TABLE_INSET = 24;

/**
 * The columns a table of `available` px shows: all of them when they fit beside the name column's
 * minimum, else without the optional ones, last first. An unknown width (0) shows all.
 */
export function columnsThatFit<T>(columns: readonly BatchColumn<T>[], available: number): BatchColumn<T>[] {
  const shown = [...columns];
  if (!(available > 0)) return shown;
  const needed = () => NAME_COLUMN_MIN + ACTIONS_COLUMN + shown.reduce((sum, column) => sum + (column.width ?? DEFAULT_COLUMN), 0);
  for (let i = shown.length - 1; i >= 0 && needed() > available; i--) {
    if (shown[i]!.optional) shown.splice(i, 1);
  }
  return shown;
}

/** The content width of an element, followed as it resizes; 0 until measured. */
function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node || typeof ResizeObserver === "undefined") return;
    setWidth(node.clientWidth);
    const observer = new ResizeObserver(() => setWidth(node.clientWidth));
    observer.observe(node);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export function BatchTable<T extends BatchListItem>({
  items,
  columns,
  nameHeader,
  selectedId,
  onSelect,
  thumbnailOf,
  actionsFor,
  defer,
}: {
  items: readonly T[];
  columns: readonly BatchColumn<T>[];
  nameHeader: string;
  selectedId: string | null;
  onSelect: (id: string) => void;
  thumbnailOf: (item: T) => string;
  actionsFor: (item: T) => ReactNode;
  defer?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const shown = columnsThatFit(columns, useWidth(box) - TABLE_INSET);
  return (
    <div ref={box} data-slot="batch-table" className="px-3 py-4">
      <table className="w-full table-fixed border-separate border-spacing-0 overflow-hidden rounded-lg border border-border bg-card text-[11.5px]">
        <thead>
          {/* Headers wrap rather than run into their neighbours when a language words them long. */}
          <tr className="text-left align-bottom text-[10.5px] leading-tight font-medium text-muted-foreground">
            <th scope="col" className="border-b border-border px-2.5 py-2 font-medium break-words">
              {nameHeader}
            </th>
            {shown.map((column) => (
              <th
                key={column.id}
                scope="col"
                style={{ width: column.width ?? DEFAULT_COLUMN }}
                className={cn("border-b border-border px-1.5 py-2 font-medium break-words", column.align === "right" && "text-right")}
              >
                {column.header}
              </th>
            ))}
            <th scope="col" style={{ width: ACTIONS_COLUMN }} className="border-b border-border" />
          </tr>
        </thead>
        <tbody>
          {items.map((item) => {
            const selected = item.id === selectedId;
            return (
              <tr
                key={item.id}
                data-slot="batch-row"
                data-status={item.status}
                aria-selected={selected}
                onClick={() => onSelect(item.id)}
                className={cn("group transition-colors [&>td]:border-b [&>td]:border-border last:[&>td]:border-b-0", selected ? "bg-accent" : "hover:bg-accent/50")}
              >
                <td className="px-2.5 py-1.5">
                  <div className="flex min-w-0 items-center gap-2">
                    {/* The status sits on the thumbnail's corner, leaving the row's width to the name. */}
                    <div className="relative size-8 shrink-0">
                      <ThumbnailBackdrop className="size-full overflow-hidden rounded ring-1 ring-border">
                        <ThumbnailImage src={thumbnailOf(item)} defer={defer} className="size-full" />
                      </ThumbnailBackdrop>
                      <StatusMark status={item.status} className="absolute -right-1.5 -bottom-1" />
                    </div>
                    <span className="truncate font-medium" title={item.name}>
                      {item.name}
                    </span>
                  </div>
                </td>
                {shown.map((column) => (
                  <td key={column.id} className={cn("truncate px-1.5 py-1.5 text-muted-foreground tabular-nums", column.align === "right" && "text-right", column.className)}>
                    {column.cell(item)}
                  </td>
                ))}
                <td className="py-1.5 pr-1.5">
                  <div className={cn("flex justify-end gap-1 transition-opacity", selected ? "opacity-100" : "opacity-0 group-focus-within:opacity-100 group-hover:opacity-100")}>
                    {actionsFor(item)}
                  </div>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
