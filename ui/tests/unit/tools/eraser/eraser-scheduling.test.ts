// When the eraser screen sends strokes: one apply for quick strokes, nothing for unmark alone, the
// auto-apply switch, Enter and Escape, undo of a pending stroke, strokes painted during an erase,
// outdated answers, and the model prompt.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApplyEnvironment, ApplyRequest, EraserStroke } from "@/tools/eraser/eraser-logic";
import { EraseQueue } from "@/tools/eraser/eraser-scheduling";

type Reply = { editCount: number };

function harness(env: Partial<ApplyEnvironment> = {}) {
  const calls: { request: ApplyRequest; resolve: (r: Reply) => void; reject: (e: unknown) => void }[] = [];
  const log: string[] = [];
  const environment: ApplyEnvironment = { sessionId: "eraser-1", desktop: true, modelsMissing: false, ...env };
  const queue = new EraseQueue<Reply>({
    call: (request) => new Promise<Reply>((resolve, reject) => calls.push({ request, resolve, reject })),
    environment: () => environment,
    onPaint: () => {},
    onErased: (r) => log.push(`erased ${r.editCount}`),
    onDesktopOnly: () => log.push("desktop only"),
    onModelsMissing: () => log.push("download"),
    onError: (m) => log.push(`error ${m}`),
    errorText: String,
  });
  const paint = (stroke: EraserStroke) => {
    queue.pressed();
    queue.released(stroke);
  };
  const sent = () => calls.map((c) => c.request.strokes.map((s) => s.points[0]![0]));
  return { queue, calls, log, environment, paint, sent };
}

const erase = (x: number): EraserStroke => ({ mode: "erase", radius: 20, points: [[x, x]] });
const unmark = (x: number): EraserStroke => ({ mode: "unmark", radius: 20, points: [[x, x]] });
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("auto-apply", () => {
  it("three strokes within 320 ms of each other make one apply with all three", async () => {
    const h = harness();
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(300);
    h.paint(erase(2));
    await vi.advanceTimersByTimeAsync(300);
    h.paint(erase(3));
    await vi.advanceTimersByTimeAsync(319);
    expect(h.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent()).toEqual([[1, 2, 3]]);
    expect(h.calls[0]!.request.sessionId).toBe("eraser-1");
  });

  it("a press cancels the wait until its own release", async () => {
    const h = harness();
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(200);
    h.queue.pressed();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.calls).toHaveLength(0);
    h.queue.released(erase(2));
    await vi.advanceTimersByTimeAsync(320);
    expect(h.sent()).toEqual([[1, 2]]);
  });

  it("an unmark stroke alone starts no wait and sends nothing", async () => {
    const h = harness();
    h.queue.setAutoApply(false);
    h.paint(unmark(1));
    h.queue.setAutoApply(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.calls).toHaveLength(0);
    // switching auto-apply on with no erase stroke clears the list
    expect(h.queue.state.pending).toEqual([]);
  });

  it("switched off: strokes wait for Enter; switched on: pending strokes go at once", async () => {
    const h = harness();
    h.queue.setAutoApply(false);
    h.paint(erase(1));
    h.paint(unmark(2));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.calls).toHaveLength(0);
    h.queue.setAutoApply(true);
    expect(h.sent()).toEqual([[1, 2]]);
  });

  it("switching off during the wait cancels it", async () => {
    const h = harness();
    h.paint(erase(1));
    h.queue.setAutoApply(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.calls).toHaveLength(0);
    expect(h.queue.state.pending).toHaveLength(1);
  });
});

describe("by hand", () => {
  it("Enter (apply) sends pending strokes; Escape (clear) drops them and the wait", async () => {
    const h = harness();
    h.queue.setAutoApply(false);
    h.paint(erase(1));
    h.queue.apply();
    expect(h.sent()).toEqual([[1]]);

    const g = harness();
    g.paint(erase(5));
    g.queue.clear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(g.calls).toHaveLength(0);
    expect(g.queue.state.pending).toEqual([]);
  });

  it("undo of a pending stroke takes back the newest only and never calls the back end", async () => {
    const h = harness();
    h.queue.setAutoApply(false);
    h.paint(erase(1));
    h.paint(erase(2));
    h.queue.dropNewest();
    expect(h.queue.state.pending.map((s) => s.points[0]![0])).toEqual([1]);
    expect(h.calls).toHaveLength(0);
    // under auto-apply, the wait sends what is left
    h.queue.setAutoApply(true);
    expect(h.sent()).toEqual([[1]]);
  });

  it.each<[string, Partial<ApplyEnvironment>, string]>([
    ["outside the desktop app", { desktop: false }, "desktop only"],
    ["Big-LaMa is not installed: the download is asked for", { modelsMissing: true }, "download"],
  ])("%s", async (_name, env, said) => {
    const h = harness(env);
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(320);
    expect(h.calls).toHaveLength(0);
    expect(h.log).toEqual([said]);
    expect(h.queue.state.pending).toHaveLength(1);
  });
});

describe("while an erase runs", () => {
  it("strokes painted meanwhile survive the answer and go at once under auto-apply", async () => {
    const h = harness();
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(320);
    h.paint(erase(2));
    h.paint(unmark(3));
    await vi.advanceTimersByTimeAsync(320);
    // one erase at a time
    expect(h.sent()).toEqual([[1]]);
    h.calls[0]!.resolve({ editCount: 1 });
    await settle();
    expect(h.log).toEqual(["erased 1"]);
    expect(h.sent()).toEqual([[1], [2, 3]]);
    expect(h.queue.state.erasing).not.toBeNull();
  });

  it("with auto-apply off they stay pending for the Erase button", async () => {
    const h = harness();
    h.queue.setAutoApply(false);
    h.paint(erase(1));
    h.queue.apply();
    h.paint(erase(2));
    h.queue.apply();
    expect(h.calls).toHaveLength(1);
    h.calls[0]!.resolve({ editCount: 1 });
    await settle();
    expect(h.calls).toHaveLength(1);
    expect(h.queue.state).toEqual({ pending: [erase(2)], erasing: null });
  });

  it("a failure keeps every stroke and is reported; nothing is retried by itself", async () => {
    const h = harness();
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(320);
    h.paint(erase(2));
    h.calls[0]!.reject("AI Eraser session changed while erasing");
    await settle();
    expect(h.log).toEqual(["error AI Eraser session changed while erasing"]);
    expect(h.queue.state).toEqual({ pending: [erase(1), erase(2)], erasing: null });
    await vi.advanceTimersByTimeAsync(320);
    // the second stroke's own wait still runs and sends both
    expect(h.sent()).toEqual([[1], [1, 2]]);
  });
});

describe("outdated answers", () => {
  it("an answer for a session no longer open shows nothing and ends the erase", async () => {
    const h = harness();
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(320);
    h.environment.sessionId = "eraser-2";
    h.calls[0]!.resolve({ editCount: 1 });
    await settle();
    expect(h.log).toEqual([]);
    expect(h.queue.state.erasing).toBeNull();
  });

  it("a new image (reset) drops the pending strokes, the wait, and a late answer or failure", async () => {
    const h = harness();
    h.paint(erase(1));
    await vi.advanceTimersByTimeAsync(320);
    h.paint(erase(2));
    h.queue.reset();
    await vi.advanceTimersByTimeAsync(1000);
    h.calls[0]!.resolve({ editCount: 1 });
    await settle();
    expect(h.log).toEqual([]);
    expect(h.calls).toHaveLength(1);
    expect(h.queue.state).toEqual({ pending: [], erasing: null });

    h.paint(erase(3));
    await vi.advanceTimersByTimeAsync(320);
    h.queue.reset();
    h.calls[1]!.reject("boom");
    await settle();
    expect(h.log).toEqual([]);
  });
});
