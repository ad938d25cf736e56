// The layout choice of a batch screen (compare view, thumbnail grid or list), kept in local storage.
//
// API:
//   const [layout, setLayout, switching] = useLayoutChoice(choice)
//   `choice` is a `LayoutChoice` of "@/lib/layout-choices" (key, values, fallback); anything stored
//   that is not one of the values reads as the fallback. `switching` is true for a moment after a
//   change, for `ThumbnailImage`'s `defer`, so the new layout is drawn before images are asked for.
import { useCallback, useEffect, useRef, useState } from "react";
import { readLayoutChoice, writeLayoutChoice, type LayoutChoice } from "@/lib/layout-choices";

export type BatchLayout = "compare" | "grid" | "list";

const SWITCH_WINDOW_MS = 600;

export function useLayoutChoice<T extends string>(choice: LayoutChoice<T>): [T, (next: T) => void, boolean] {
  const [layout, setLayoutState] = useState<T>(() => readLayoutChoice(choice));
  const [switching, setSwitching] = useState(false);
  const current = useRef(layout);
  current.current = layout;

  useEffect(() => {
    if (!switching) return;
    const timer = window.setTimeout(() => setSwitching(false), SWITCH_WINDOW_MS);
    return () => window.clearTimeout(timer);
  }, [switching, layout]);

  const setLayout = useCallback(
    (next: T) => {
      if (!(choice.values as readonly string[]).includes(next)) return;
      if (current.current !== next) {
        current.current = next;
        setLayoutState(next);
        setSwitching(true);
      }
      writeLayoutChoice(choice, next);
    },
    [choice],
  );

  return [layout, setLayout, switching];
}
