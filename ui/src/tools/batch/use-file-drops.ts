// Files dropped on the window, for the screen that is the active view: drops reach every mounted
// screen (the host sends them to the page, not to an element), so each takes them only while it
// is active. Gives whether files are being dragged over the window.
//
// API: const dragging = useFileDrops(active, onDrop, { canTake })
//   onDrop(paths)   the dropped paths (the host's filter applied), while active
//   canTake()       false while the screen cannot take files (a run in progress): no overlay then
import { useEffect, useRef, useState } from "react";
import type { Unlisten } from "@/ipc/bridge";
import { onFileDrop } from "@/ipc/file-drop";

export function useFileDrops(active: boolean, onDrop: (paths: string[]) => void, options: { canTake?: () => boolean } = {}): boolean {
  const [dragging, setDragging] = useState(false);
  const latest = useRef({ active, onDrop, canTake: options.canTake });
  latest.current = { active, onDrop, canTake: options.canTake };

  useEffect(() => {
    let live = true;
    let unlisten: Unlisten | undefined;
    void onFileDrop({
      onEnter: () => {
        const { active: shown, canTake } = latest.current;
        if (shown && (canTake?.() ?? true)) setDragging(true);
      },
      onLeave: () => setDragging(false),
      onDrop: (paths) => {
        setDragging(false);
        if (latest.current.active) latest.current.onDrop(paths);
      },
    }).then((end) => {
      if (live) unlisten = end;
      else end();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    if (!active) setDragging(false);
  }, [active]);

  return dragging;
}
