// The keyboard shortcuts of a batch screen while it is the active view: Ctrl+O (Cmd+O on macOS)
// opens the file dialog and Ctrl+Enter (Cmd+Enter) runs.
//
// API: useWorkspaceKeys(active, { onOpen, onRun })
import { useEffect, useRef } from "react";

export interface WorkspaceKeyHandlers {
  onOpen?: () => void;
  onRun?: () => void;
}

export function shortcutOf(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): "open" | "run" | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  if (event.key === "o" || event.key === "O") return "open";
  if (event.key === "Enter") return "run";
  return null;
}

export function useWorkspaceKeys(active: boolean, handlers: WorkspaceKeyHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat) return;
      // A dialog of the frame (settings, model prompt) has the keyboard while it is open.
      if (document.querySelector('[data-slot="dialog-content"]')) return;
      const shortcut = shortcutOf(event);
      if (shortcut === "open" && latest.current.onOpen) {
        event.preventDefault();
        latest.current.onOpen();
      } else if (shortcut === "run" && latest.current.onRun) {
        event.preventDefault();
        latest.current.onRun();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);
}
