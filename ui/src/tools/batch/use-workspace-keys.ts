// The keyboard shortcuts of a batch screen while it is the active view: Ctrl+O (Cmd+O on macOS)
// opens the file dialog and Ctrl+Enter (Cmd+Enter) runs, wherever the focus is: the keys are taken
// on their way down to the focused control, before a control that acts on Enter itself (a select
// that would open) can claim them. Ctrl+A (Cmd+A) keeps its meaning inside a text field and does
// nothing elsewhere: the screens have no "select all items", and the web view would otherwise
// select every text of the interface.
//
// API: useWorkspaceKeys(active, { onOpen, onRun })
import { useEffect, useRef } from "react";

export interface WorkspaceKeyHandlers {
  onOpen?: () => void;
  onRun?: () => void;
}

export function shortcutOf(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): "open" | "run" | "selectAll" | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  if (event.key === "o" || event.key === "O") return "open";
  if (event.key === "Enter") return "run";
  if (event.key === "a" || event.key === "A") return "selectAll";
  return null;
}

const NOT_TEXT_INPUTS = new Set(["button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit"]);

/** Where typing goes: a text input, a text area or editable content. */
export function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(target.type);
  return target instanceof HTMLElement && target.isContentEditable;
}

export function useWorkspaceKeys(active: boolean, handlers: WorkspaceKeyHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const shortcut = shortcutOf(event);
      if (shortcut === "selectAll") {
        if (!isTextField(event.target)) event.preventDefault();
        return;
      }
      if (event.repeat) return;
      // A dialog of the frame (settings, model prompt) has the keyboard while it is open.
      if (document.querySelector('[data-slot="dialog-content"]')) return;
      if (shortcut === "open" && latest.current.onOpen) {
        event.preventDefault();
        latest.current.onOpen();
      } else if (shortcut === "run" && latest.current.onRun) {
        event.preventDefault();
        latest.current.onRun();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active]);
}
