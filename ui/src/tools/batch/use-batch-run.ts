// The run and cancel flow of a batch screen, over the batch call convention of "@/ipc/batch":
// subscribe to the tool's progress event, send every request at once, match progress and reply
// elements to list items by their position in the request list, settle each item once, end the
// subscription and show one closing message.
//
// API:
//   const run = useBatchRun();
//   run.running / run.cancelling / run.total / run.finished   state for buttons and the footer
//   await run.start({ ids, requests, subscribe, call, failureText, texts, onStart, onProgress, onSettle })
//       ids[i] is the list item of requests[i]; payloads name their request by `index` unless
//       `matchBy` says "input" or "path" (then `keyOf` gives a request's input or path). Resolves
//       with the summary, or null when a run is already in progress (one run per screen).
//   run.cancel(cancelCommand, "cancel_xxx")   shows "Cancelling…" and asks the back end to stop; a
//       failure is only logged, the batch ends through its own reply.
//   listProgress(items)   the footer's "finished / all" outside a run
//   summaryTexts(t, { succeeded, cancelled?, cancelledPartial? })   the closing messages; the shared
//       "Batch cancelled" texts and "{count} files failed" unless a tool words them its own way.
import { useCallback, useRef, useState } from "react";
import type { Unlisten } from "@/ipc/bridge";
import {
  batchSummaryNotice, requestCancel, runBatch,
  type BatchPayload, type BatchSummary, type Settlement, type SummaryTexts,
} from "@/ipc/batch";
import { toast } from "@/components/toast";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Translate } from "@/i18n/translate";
import type { BatchListItem } from "./list-items";

export interface BatchRunSpec<R> {
  /** The list item each request came from, by position. */
  ids: readonly string[];
  requests: readonly R[];
  /** How payloads name their request; "index" (the position in the request list) by default. */
  matchBy?: "index" | "input" | "path";
  keyOf?: (request: R) => string;
  subscribe: (handler: (payload: BatchPayload) => void) => Promise<Unlisten>;
  call: (requests: R[]) => Promise<readonly BatchPayload[] | null | undefined>;
  /** The screen's text for an item that failed without one. */
  failureText: string;
  /** The closing messages. */
  texts: SummaryTexts;
  /** Before the subscription: mark what the run starts with. */
  onStart?: () => void;
  /** A running-phase payload of an item not settled yet. */
  onProgress?: (id: string, payload: BatchPayload) => void;
  /** Each item exactly once. */
  onSettle: (id: string, settlement: Settlement) => void;
}

export interface BatchRunState {
  running: boolean;
  cancelling: boolean;
  /**
   * Items in the running batch, and how many of them are finished: done or failed. A cancelled
   * item is not: it goes back to wait for the next run.
   */
  total: number;
  finished: number;
}

const IDLE: BatchRunState = { running: false, cancelling: false, total: 0, finished: 0 };

export function useBatchRun() {
  const [state, setState] = useState<BatchRunState>(IDLE);
  const busy = useRef(false);

  const start = useCallback(async <R>(spec: BatchRunSpec<R>): Promise<BatchSummary | null> => {
    if (busy.current) return null;
    busy.current = true;
    setState({ running: true, cancelling: false, total: spec.requests.length, finished: 0 });
    try {
      spec.onStart?.();
      const summary = await runBatch<R>({
        requests: spec.requests,
        matchBy: spec.matchBy ?? "index",
        keyOf: spec.keyOf,
        subscribe: spec.subscribe,
        run: spec.call,
        failureText: spec.failureText,
        onProgress: (position, payload) => {
          const id = spec.ids[position];
          if (id !== undefined) spec.onProgress?.(id, payload);
        },
        onSettle: (position, settlement) => {
          if (settlement.kind !== "cancelled") setState((s) => ({ ...s, finished: s.finished + 1 }));
          const id = spec.ids[position];
          if (id !== undefined) spec.onSettle(id, settlement);
        },
      });
      const notice = batchSummaryNotice(summary, spec.texts);
      toast[notice.tone](notice.message);
      return summary;
    } finally {
      busy.current = false;
      setState(IDLE);
    }
  }, []);

  const cancel = useCallback(async (command: () => Promise<unknown>, commandName: string) => {
    if (!busy.current) return;
    setState((s) => (s.running ? { ...s, cancelling: true } : s));
    await requestCancel(command, commandName);
  }, []);

  return { ...state, start, cancel };
}

/**
 * The footer's counts outside a run: the items a run can take (those with a format) and how many
 * of them a run has finished with, failures and skipped ones included.
 */
export function listProgress(items: readonly BatchListItem[]): { finished: number; total: number } {
  let finished = 0;
  let total = 0;
  for (const item of items) {
    if (!item.format) continue;
    total += 1;
    if (item.status === "done" || item.status === "error" || item.status === "skipped") finished += 1;
  }
  return { finished, total };
}

/** The footer's bar: finished items plus the running item's share, of all items, at most 100 %. */
export function progressPercent(finished: number, total: number, runningPercent = 0): number {
  if (!(total > 0)) return 0;
  return Math.min(100, ((finished + Math.max(0, runningPercent) / 100) / total) * 100);
}

export function summaryTexts(
  t: Translate,
  keys: { succeeded: MessageKey; cancelled?: MessageKey; cancelledPartial?: MessageKey },
): SummaryTexts {
  return {
    cancelledPartial: (count) => t(keys.cancelledPartial ?? "batch.toast.cancelledPartial", { count }),
    cancelled: () => t(keys.cancelled ?? "batch.toast.cancelled"),
    failed: (count) => t("compress.toast.failed", { count }),
    succeeded: (count) => t(keys.succeeded, { count }),
  };
}
