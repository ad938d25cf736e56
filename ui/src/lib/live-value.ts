// A value a few components follow the moment it changes, while the rest of a screen catches up in
// a transition: a slider step redraws the picture at once and the panels around it after.
import { useSyncExternalStore } from "react";

export interface LiveValue<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: () => void): () => void;
  /** For a follower that shows a value some time after it renders it (a frame drawn in workers):
   * holds the value until shown; call the returned function then (calling it again does nothing). */
  hold(): () => void;
  /** Runs `work` once the followers have shown what they hold, checked after their updates for a
   * value just set (so call it after `set`); at once when nothing is held, and at the latest after
   * `maxWaitMs`. A newer call replaces one still waiting, whose work is dropped. */
  afterShown(work: () => void, maxWaitMs?: number): void;
}

/** How long `afterShown` waits for followers at most by default. */
const MAX_WAIT_MS = 120;

export function createLiveValue<T>(initial: T): LiveValue<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  const holds = new Set<object>();
  let waiting: { work: () => void; on: Set<object> | null; timer: ReturnType<typeof setTimeout> } | null = null;
  const runWaiting = () => {
    const entry = waiting;
    if (!entry) return;
    waiting = null;
    clearTimeout(entry.timer);
    entry.work();
  };
  return {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    hold() {
      const token = {};
      holds.add(token);
      return () => {
        if (!holds.delete(token)) return;
        const on = waiting?.on;
        if (on?.delete(token) && on.size === 0) runWaiting();
      };
    },
    afterShown(work, maxWaitMs = MAX_WAIT_MS) {
      if (waiting) clearTimeout(waiting.timer);
      const entry: NonNullable<typeof waiting> = { work, on: null, timer: setTimeout(runWaiting, maxWaitMs) };
      waiting = entry;
      // The followers render a value set in this task before the microtasks queued after it run.
      queueMicrotask(() => {
        if (waiting !== entry) return;
        entry.on = new Set(holds);
        if (entry.on.size === 0) runWaiting();
      });
    },
  };
}

/** The live value's current state; the component re-renders on its own when it changes. */
export function useLiveValue<T>(live: LiveValue<T>): T {
  return useSyncExternalStore(live.subscribe, live.get, live.get);
}
