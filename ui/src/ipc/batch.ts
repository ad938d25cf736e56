// The batch call convention every batch screen follows: subscribe, call once with every request,
// settle each item once (by its progress event or by the reply, whichever comes first), mark what
// is still open as failed when the call rejects, end the subscription, and report once.
import { errorText, type Unlisten } from "./bridge";

/** A progress payload or reply element of any batch command. */
export interface BatchPayload {
  index?: number;
  input?: string;
  path?: string;
  phase?: string;
  status?: string;
  cancelled?: boolean;
  outcome?: unknown;
  report?: unknown;
  detection?: unknown;
  error?: string | null;
}

export type Settlement =
  | { kind: "done"; outcome: unknown; payload: BatchPayload }
  | { kind: "failed"; error: string; payload: BatchPayload | null }
  | { kind: "cancelled"; payload: BatchPayload };

export interface BatchSummary {
  done: number;
  failed: number;
  cancelled: number;
}

export interface BatchRun<R> {
  requests: readonly R[];
  /** How a payload names its item: by its position in the request list, or by its input or path. */
  matchBy: "index" | "input" | "path";
  /** The input or path of a request, for `matchBy` "input" and "path". */
  keyOf?: (request: R) => string;
  subscribe: (handler: (payload: BatchPayload) => void) => Promise<Unlisten>;
  run: (requests: R[]) => Promise<readonly BatchPayload[] | null | undefined>;
  /** The screen's own text for an item that failed without one. */
  failureText: string;
  /** The item at `position` settled; it is never told twice. */
  onSettle: (position: number, settlement: Settlement) => void;
  /** A running-phase payload: progress only. */
  onProgress?: (position: number, payload: BatchPayload) => void;
}

/** The items a run takes: those not done yet, or all of them again when every one is done. */
export function selectBatchItems<T>(items: readonly T[], isDone: (item: T) => boolean): T[] {
  const open = items.filter((item) => !isDone(item));
  return open.length > 0 ? open : [...items];
}

const isRunning = (p: BatchPayload) => p.phase === "running" || p.status === "running";

function settlementOf(payload: BatchPayload, failureText: string): Settlement {
  if (payload.cancelled === true || payload.phase === "cancelled" || payload.status === "cancelled") {
    return { kind: "cancelled", payload };
  }
  const outcome = payload.outcome ?? payload.report ?? payload.detection;
  if (outcome !== undefined && outcome !== null) return { kind: "done", outcome, payload };
  return { kind: "failed", error: payload.error || failureText, payload };
}

export async function runBatch<R>(batch: BatchRun<R>): Promise<BatchSummary> {
  const { requests, matchBy, keyOf, failureText } = batch;
  const settled = new Array<boolean>(requests.length).fill(false);
  const summary: BatchSummary = { done: 0, failed: 0, cancelled: 0 };
  const positionByKey = new Map<string, number>();
  if (matchBy !== "index" && keyOf) {
    requests.forEach((request, position) => {
      const key = keyOf(request);
      if (!positionByKey.has(key)) positionByKey.set(key, position);
    });
  }

  const positionOf = (payload: BatchPayload): number | undefined => {
    if (matchBy === "index") {
      return typeof payload.index === "number" && payload.index >= 0 && payload.index < requests.length ? payload.index : undefined;
    }
    const key = matchBy === "input" ? payload.input : payload.path;
    return key === undefined ? undefined : positionByKey.get(key);
  };

  const settle = (position: number, settlement: Settlement) => {
    if (settled[position]) return;
    settled[position] = true;
    summary[settlement.kind === "done" ? "done" : settlement.kind === "failed" ? "failed" : "cancelled"] += 1;
    batch.onSettle(position, settlement);
  };

  const handle = (payload: BatchPayload) => {
    const position = positionOf(payload);
    if (position === undefined) return;
    if (isRunning(payload)) {
      if (!settled[position]) batch.onProgress?.(position, payload);
      return;
    }
    settle(position, settlementOf(payload, failureText));
  };

  const unlisten = await batch.subscribe(handle);
  try {
    const reply = await batch.run([...requests]);
    for (const payload of reply ?? []) handle(payload);
  } catch (error) {
    const text = errorText(error) || failureText;
    settled.forEach((done, position) => {
      if (!done) settle(position, { kind: "failed", error: text, payload: null });
    });
  } finally {
    unlisten();
  }
  return summary;
}

export interface SummaryTexts {
  cancelledPartial: (done: number) => string;
  cancelled: () => string;
  failed: (failed: number) => string;
  succeeded: (done: number) => string;
  /** A batch that ended without failures but with something the user should look at. */
  succeededTone?: () => "success" | "warning";
}

export interface SummaryNotice {
  tone: "info" | "error" | "success" | "warning";
  message: string;
}

/** The one notice a finished batch shows. */
export function batchSummaryNotice(summary: BatchSummary, texts: SummaryTexts): SummaryNotice {
  if (summary.cancelled > 0) {
    return summary.done > 0
      ? { tone: "info", message: texts.cancelledPartial(summary.done) }
      : { tone: "info", message: texts.cancelled() };
  }
  if (summary.failed > 0) return { tone: "error", message: texts.failed(summary.failed) };
  return { tone: texts.succeededTone?.() ?? "success", message: texts.succeeded(summary.done) };
}

/** The list status an item takes: a cancelled item goes back to pending so the next run takes it. */
export function itemStatusAfter(settlement: Settlement): "done" | "error" | "pending" {
  if (settlement.kind === "done") return "done";
  return settlement.kind === "failed" ? "error" : "pending";
}

/** The cancel button of a running batch: the batch ends through its own reply, a failure is only logged. */
export async function requestCancel(cancel: () => Promise<unknown>, commandName: string): Promise<void> {
  try {
    await cancel();
  } catch (error) {
    console.warn(`${commandName} failed`, error);
  }
}
