// The menu of one list item (reveal the original or the output in the file manager, copy either
// image, remove from the list) and the remove button beside it.
//
// API:
//   itemMenuEntries(item, texts, { onRemove, removeDisabled })   the standard entries; the output
//       entries appear only for done items with an output path. Reveal and copy failures show
//       `texts.openFailed` with the back end's text.
//   <ItemMenu label entries />          "…" button opening the menu (keyboard: arrows, Enter, Escape)
//   <RemoveItemButton label onRemove disabled />
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Ellipsis, X } from "lucide-react";
import { errorText } from "@/ipc/bridge";
import { copyImage, revealInFinder } from "@/ipc/commands/files";
import { toast } from "@/components/toast";
import { cn } from "@/lib/cn";
import type { BatchListItem } from "./list-items";

export interface MenuEntry {
  id: string;
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  destructive?: boolean;
  /** Draws a separator above the entry. */
  separated?: boolean;
}

export interface ItemMenuTexts {
  revealOriginal: string;
  revealOutput: string;
  copyOriginal: string;
  copyOutput: string;
  remove: string;
  openFailed: string;
}

async function withFailureToast(work: () => Promise<unknown>, failureText: string): Promise<void> {
  try {
    await work();
  } catch (error) {
    toast.error(failureText, { description: errorText(error) });
  }
}

export function itemMenuEntries(
  item: BatchListItem,
  texts: ItemMenuTexts,
  options: { onRemove: () => void; removeDisabled?: boolean },
): MenuEntry[] {
  const output = item.status === "done" && item.outputPath ? item.outputPath : null;
  const entries: MenuEntry[] = [
    { id: "reveal-original", label: texts.revealOriginal, onSelect: () => void withFailureToast(() => revealInFinder(item.path), texts.openFailed) },
  ];
  if (output) {
    entries.push({ id: "reveal-output", label: texts.revealOutput, onSelect: () => void withFailureToast(() => revealInFinder(output), texts.openFailed) });
  }
  entries.push({
    id: "copy-original",
    label: texts.copyOriginal,
    separated: true,
    onSelect: () => void withFailureToast(() => copyImage(item.path), texts.openFailed),
  });
  if (output) {
    entries.push({ id: "copy-output", label: texts.copyOutput, onSelect: () => void withFailureToast(() => copyImage(output), texts.openFailed) });
  }
  entries.push({ id: "remove", label: texts.remove, separated: true, destructive: true, disabled: options.removeDisabled, onSelect: options.onRemove });
  return entries;
}

const MENU_WIDTH = 208;

export function ItemMenu({ label, entries, className }: { label: string; entries: readonly MenuEntry[]; className?: string }) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const menuId = useId();

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    if (refocus) trigger.current?.focus();
  }, []);

  useLayoutEffect(() => {
    if (!open || !trigger.current) return;
    const rect = trigger.current.getBoundingClientRect();
    const height = menu.current?.offsetHeight ?? entries.length * 30 + 8;
    const below = rect.bottom + 4;
    const top = below + height > window.innerHeight - 8 ? Math.max(8, rect.top - 4 - height) : below;
    const left = Math.min(Math.max(8, rect.right - MENU_WIDTH), window.innerWidth - MENU_WIDTH - 8);
    setPosition({ top, left });
  }, [open, entries.length]);

  useEffect(() => {
    if (!open) return;
    const firstEnabled = menu.current?.querySelector<HTMLButtonElement>('[role="menuitem"]:not([disabled])');
    firstEnabled?.focus();
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menu.current?.contains(target) || trigger.current?.contains(target)) return;
      close(false);
    };
    const dismiss = () => close(false);
    document.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("resize", dismiss);
    window.addEventListener("blur", dismiss);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("resize", dismiss);
      window.removeEventListener("blur", dismiss);
    };
  }, [open, position, close]);

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not([disabled])') ?? [])];
    const index = items.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === "Escape" || event.key === "Tab") {
      event.preventDefault();
      close(true);
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      items[(index + 1) % items.length]?.focus();
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      items[(index - 1 + items.length) % items.length]?.focus();
    } else if (event.key === "Home") {
      event.preventDefault();
      items[0]?.focus();
    } else if (event.key === "End") {
      event.preventDefault();
      items.at(-1)?.focus();
    }
  };

  return (
    <>
      <button
        ref={trigger}
        type="button"
        data-slot="item-menu-trigger"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={(event) => {
          event.stopPropagation();
          setOpen((v) => !v);
        }}
        className={cn(
          "flex size-6 items-center justify-center rounded-md bg-background/90 text-muted-foreground shadow-xs ring-1 ring-border transition-colors hover:text-foreground",
          className,
        )}
      >
        <Ellipsis className="size-3.5" aria-hidden="true" />
      </button>
      {open
        ? createPortal(
            <div
              ref={menu}
              id={menuId}
              role="menu"
              aria-label={label}
              data-slot="item-menu"
              onKeyDown={onMenuKey}
              onClick={(event) => event.stopPropagation()}
              style={{ top: position?.top ?? -9999, left: position?.left ?? -9999, width: MENU_WIDTH }}
              className="fixed z-50 flex flex-col rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg [animation:morvane-pop-in_120ms_ease-out]"
            >
              {entries.map((entry) => (
                <div key={entry.id} className="contents">
                  {entry.separated ? <div role="separator" className="mx-1 my-1 h-px bg-border" /> : null}
                  <button
                    type="button"
                    role="menuitem"
                    disabled={entry.disabled}
                    onClick={() => {
                      close(true);
                      entry.onSelect();
                    }}
                    className={cn(
                      "flex h-7 items-center rounded-md px-2 text-left text-[11.5px] outline-none transition-colors hover:bg-accent focus-visible:bg-accent disabled:pointer-events-none disabled:opacity-50",
                      entry.destructive && "text-destructive",
                    )}
                  >
                    <span className="truncate">{entry.label}</span>
                  </button>
                </div>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

export function RemoveItemButton({ label, onRemove, disabled, className }: { label: string; onRemove: () => void; disabled?: boolean; className?: string }) {
  return (
    <button
      type="button"
      data-slot="remove-item"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onRemove();
      }}
      className={cn(
        "flex size-6 items-center justify-center rounded-md bg-background/90 text-muted-foreground shadow-xs ring-1 ring-border transition-colors hover:text-destructive disabled:pointer-events-none disabled:opacity-40",
        className,
      )}
    >
      <X className="size-3.5" aria-hidden="true" />
    </button>
  );
}
