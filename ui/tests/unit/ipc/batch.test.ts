// The batch call convention: each item settles once, by progress or by reply; a rejection fails
// what is still open; a cancelled item goes back to pending; one summary at the end.
import { describe, expect, it, vi } from "vitest";
import { batchSummaryNotice, itemStatusAfter, requestCancel, runBatch, selectBatchItems, type BatchPayload, type Settlement } from "@/ipc/batch";

type Emit = (payload: BatchPayload) => void;

function harness(requests: string[], matchBy: "index" | "input" | "path" = "index") {
  let emit: Emit = () => {};
  const unlisten = vi.fn();
  const order: string[] = [];
  const settled: (Settlement | undefined)[] = [];
  const progress: number[] = [];
  const start = (run: (emit: Emit, requests: string[]) => Promise<BatchPayload[]>) =>
    runBatch({
      requests,
      matchBy,
      keyOf: (r) => r,
      failureText: "Couldn't process this image",
      subscribe: async (handler) => {
        order.push("subscribe");
        emit = handler;
        return unlisten;
      },
      run: (list) => {
        order.push("run");
        return run(emit, list);
      },
      onSettle: (position, s) => {
        expect(settled[position]).toBeUndefined();
        settled[position] = s;
      },
      onProgress: (position) => progress.push(position),
    });
  return { start, settled, progress, unlisten, order };
}

describe("runBatch", () => {
  it("settles by progress first; the reply for a settled item is a no-op", async () => {
    const h = harness(["/a.png", "/b.png", "/c.png"]);
    const summary = await h.start(async (emit) => {
      emit({ index: 1, phase: "running", percent: 40 } as BatchPayload);
      emit({ index: 1, outcome: { bytes: 10 } });
      emit({ index: 2, cancelled: true });
      return [
        { index: 0, error: "disk full" },
        { index: 1, error: "late reply must not win" },
        { index: 2, outcome: { bytes: 1 } },
      ];
    });
    expect(h.order).toEqual(["subscribe", "run"]);
    expect(h.progress).toEqual([1]);
    expect(h.settled.map((s) => s?.kind)).toEqual(["failed", "done", "cancelled"]);
    expect(h.settled[0]).toMatchObject({ error: "disk full" });
    expect(summary).toEqual({ done: 1, failed: 1, cancelled: 1 });
    expect(h.unlisten).toHaveBeenCalledTimes(1);
  });

  it("marks every unsettled item failed with the rejection's text and keeps the settled ones", async () => {
    const h = harness(["/a.png", "/b.png", "/c.png"]);
    const summary = await h.start(async (emit) => {
      emit({ index: 0, outcome: { ok: true } });
      throw "An upscale batch is already running";
    });
    expect(h.settled.map((s) => s?.kind)).toEqual(["done", "failed", "failed"]);
    expect(h.settled[2]).toMatchObject({ error: "An upscale batch is already running" });
    expect(summary).toEqual({ done: 1, failed: 2, cancelled: 0 });
    expect(h.unlisten).toHaveBeenCalledTimes(1);
  });

  it("matches by input or path, uses the screen's text for a failure without one, ignores strangers", async () => {
    const h = harness(["/a.png", "/b.png"], "input");
    await h.start(async (emit) => {
      emit({ input: "/nowhere.png", outcome: {} });
      emit({ input: "/b.png" });
      return [{ input: "/a.png", report: { risk: "low" } }];
    });
    expect(h.settled[0]).toMatchObject({ kind: "done", outcome: { risk: "low" } });
    expect(h.settled[1]).toMatchObject({ kind: "failed", error: "Couldn't process this image" });
  });

  it("treats the pipeline's running status and the AI phases like the others", async () => {
    const h = harness(["/a.png", "/b.png"]);
    await h.start(async (emit) => {
      emit({ index: 0, status: "running" });
      emit({ index: 1, phase: "cancelled" });
      return [{ index: 0, status: "done", outcome: {} }];
    });
    expect(h.progress).toEqual([0]);
    expect(h.settled.map((s) => s?.kind)).toEqual(["done", "cancelled"]);
  });
});

describe("around the run", () => {
  it("takes the items not done, or all of them again when every one is done", () => {
    const items = [{ s: "done" }, { s: "pending" }, { s: "error" }];
    expect(selectBatchItems(items, (i) => i.s === "done")).toEqual([{ s: "pending" }, { s: "error" }]);
    expect(selectBatchItems(items.slice(0, 1), (i) => i.s === "done")).toEqual([{ s: "done" }]);
  });

  it("sends a cancelled item back to pending", () => {
    expect(itemStatusAfter({ kind: "cancelled", payload: {} })).toBe("pending");
    expect(itemStatusAfter({ kind: "failed", error: "x", payload: null })).toBe("error");
    expect(itemStatusAfter({ kind: "done", outcome: 1, payload: {} })).toBe("done");
  });

  it.each([
    [{ done: 2, failed: 1, cancelled: 1 }, "info", "cancelled after 2"],
    [{ done: 0, failed: 0, cancelled: 3 }, "info", "cancelled"],
    [{ done: 2, failed: 1, cancelled: 0 }, "error", "1 failed"],
    [{ done: 3, failed: 0, cancelled: 0 }, "success", "3 done"],
  ])("reports %j once as %s", (summary, tone, message) => {
    const notice = batchSummaryNotice(summary, {
      cancelledPartial: (n) => `cancelled after ${n}`,
      cancelled: () => "cancelled",
      failed: (n) => `${n} failed`,
      succeeded: (n) => `${n} done`,
    });
    expect(notice).toEqual({ tone, message });
  });

  it("only logs a failing cancel command", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await requestCancel(() => Promise.reject("gone"), "cancel_upscale");
    expect(warn).toHaveBeenCalledWith("cancel_upscale failed", "gone");
  });
});
