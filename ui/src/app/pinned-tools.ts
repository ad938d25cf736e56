// The rail's pinned tools: read from and written back to local storage, in rail order.
import { useCallback, useState } from "react";
import { readStored, writeStored } from "@/lib/storage";
import { DEFAULT_PINNED_TOOLS, isToolId, type ToolId } from "./tool-catalog";

export const PINNED_STORAGE_KEY = "morvane-rail-pinned";

/** Anything but a JSON array gives the defaults; an array keeps its known ids, each once, in order. */
export function parsePinnedTools(stored: string | null): ToolId[] {
  if (stored === null) return [...DEFAULT_PINNED_TOOLS];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [...DEFAULT_PINNED_TOOLS];
  }
  if (!Array.isArray(value)) return [...DEFAULT_PINNED_TOOLS];
  const seen = new Set<ToolId>();
  for (const item of value) if (isToolId(item)) seen.add(item);
  return [...seen];
}

export function togglePinned(list: readonly ToolId[], id: ToolId): ToolId[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

/** Moves `id` by `delta` places; an unknown id or a place outside the list changes nothing. */
export function movePinned(list: readonly ToolId[], id: ToolId, delta: number): ToolId[] {
  const from = list.indexOf(id);
  const to = from + delta;
  if (from < 0 || to < 0 || to >= list.length || delta === 0) return [...list];
  const next = [...list];
  next.splice(from, 1);
  next.splice(to, 0, id);
  return next;
}

export interface PinnedTools {
  pinnedTools: ToolId[];
  togglePinnedTool: (id: ToolId) => void;
  movePinnedTool: (id: ToolId, delta: number) => void;
  setPinnedTools: (ids: ToolId[]) => void;
}

export function usePinnedTools(): PinnedTools {
  const [pinnedTools, setState] = useState<ToolId[]>(() => parsePinnedTools(readStored(PINNED_STORAGE_KEY)));
  const update = useCallback((change: (list: ToolId[]) => ToolId[]) => {
    setState((list) => {
      const next = change(list);
      writeStored(PINNED_STORAGE_KEY, JSON.stringify(next));
      return next;
    });
  }, []);
  return {
    pinnedTools,
    togglePinnedTool: useCallback((id) => update((list) => togglePinned(list, id)), [update]),
    movePinnedTool: useCallback((id, delta) => update((list) => movePinned(list, id, delta)), [update]),
    setPinnedTools: useCallback((ids) => update(() => [...ids]), [update]),
  };
}

export const RAIL_COLLAPSED_KEY = "morvane-rail-collapsed";

export function useRailCollapsed(): { collapsed: boolean; toggle: () => void } {
  const [collapsed, setCollapsed] = useState(() => readStored(RAIL_COLLAPSED_KEY) === "1");
  const toggle = useCallback(() => {
    setCollapsed((was) => {
      writeStored(RAIL_COLLAPSED_KEY, was ? "0" : "1");
      return !was;
    });
  }, []);
  return { collapsed, toggle };
}
