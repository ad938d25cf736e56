// The outline screen's back-end timing: preparing after a mask change (at once for a new image,
// 160 ms later for a prepared one, never twice for one key, no automatic retry of a failure) and
// the dashed contours 60 ms after the last change.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { preparedKey } from "@/tools/outline/outline-logic";
import { ContourScheduler, PrepareScheduler } from "@/tools/outline/outline-scheduling";

type Call = { key: string; resolve: (v: string) => void; reject: (e: unknown) => void };

function prepareHarness() {
  const calls: Call[] = [];
  const log: string[] = [];
  const item = { id: "a", preparedKey: null as string | null };
  const scheduler = new PrepareScheduler<string, string>(
    {
      call: (key) => new Promise((resolve, reject) => calls.push({ key, resolve, reject })),
      onStart: (_id, key) => log.push(`start ${key}`),
      onReady: (_id, key) => {
        item.preparedKey = key;
        log.push(`ready ${key}`);
      },
      onError: (_id, key, message) => log.push(`error ${key} ${message}`),
      onIdle: () => log.push("idle"),
      errorText: (e) => String(e),
    },
    160,
  );
  const want = (smoothness: number) => {
    const key = preparedKey({ autoCutout: true, denoise: true, smoothness });
    scheduler.want(item, key, key);
  };
  return { calls, log, item, scheduler, want };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("preparation", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("prepares a new image at once, a prepared one 160 ms after the last change, and again on the way back", async () => {
    const { calls, want } = prepareHarness();
    want(0.35);
    expect(calls.map((c) => c.key)).toEqual(["true:true:35"]);
    calls[0]!.resolve("r");
    await settle();

    want(0.36);
    await vi.advanceTimersByTimeAsync(159);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.key)).toEqual(["true:true:35", "true:true:36"]);
    calls[1]!.resolve("r");
    await settle();

    // Back to 35 %: a new call (the back end answers it from its cache).
    want(0.352);
    await vi.advanceTimersByTimeAsync(100);
    want(0.35); // same key: the delay restarts
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60);
    expect(calls.map((c) => c.key)).toEqual(["true:true:35", "true:true:36", "true:true:35"]);
  });

  it("sends no second call for a key being prepared and drops a late reply for a key no longer wanted", async () => {
    const { calls, log, item, want } = prepareHarness();
    want(0.35);
    want(0.35);
    expect(calls).toHaveLength(1);
    calls[0]!.resolve("r");
    await settle();

    want(0.5);
    await vi.advanceTimersByTimeAsync(160);
    want(0.5);
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toHaveLength(2);
    // Back to the held key while 50 % is still running: nothing sent, and the 50 % reply is dropped.
    want(0.35);
    await vi.advanceTimersByTimeAsync(500);
    calls[1]!.resolve("late");
    await settle();
    expect(calls).toHaveLength(2);
    expect(item.preparedKey).toBe("true:true:35");
    expect(log.at(-1)).toBe("idle");
  });

  it("does not retry a failed key by itself; Retry does", async () => {
    const { calls, log, scheduler, item, want } = prepareHarness();
    want(0.35);
    calls[0]!.reject("model broke");
    await settle();
    expect(log).toEqual(["start true:true:35", "error true:true:35 model broke"]);
    want(0.35);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    expect(log.at(-1)).toBe("error true:true:35 model broke");

    scheduler.retry(item.id, "true:true:35", "true:true:35");
    expect(calls).toHaveLength(2);
    calls[1]!.resolve("r");
    await settle();
    expect(item.preparedKey).toBe("true:true:35");
  });
});

describe("dashed contours", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks 60 ms after the last change, once per key at a time, and reads a failure as no loops", async () => {
    const calls: Call[] = [];
    const loops: [string, string][] = [];
    const scheduler = new ContourScheduler<string, string>(
      { call: (key) => new Promise((resolve, reject) => calls.push({ key, resolve, reject })), onLoops: (_id, key, l) => loops.push([key, l]), empty: "none" },
      60,
    );
    scheduler.want("a", "k1", "k1");
    await vi.advanceTimersByTimeAsync(40);
    scheduler.want("a", "k2", "k2");
    await vi.advanceTimersByTimeAsync(59);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.key)).toEqual(["k2"]);
    scheduler.want("a", "k2", "k2");
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(1);
    calls[0]!.reject("not prepared");
    await settle();
    expect(loops).toEqual([["k2", "none"]]);

    // Another style: the pending call is dropped.
    scheduler.want("a", "k3", "k3");
    scheduler.cancel();
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toHaveLength(1);
  });
});
