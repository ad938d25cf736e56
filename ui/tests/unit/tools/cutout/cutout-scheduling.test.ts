// The cut-out screen's back-end timing: the fast mask's latest answer, the 75 ms hover only before
// the first prompt, the 220 ms refine with the detail only after its full preview, silent
// supersedes, and the 90 ms view report.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type DocState, type HoverRequest, type PixelRect, type PredictRequest, type RefineRequest, newDoc, predictRequest } from "@/tools/cutout/cutout-logic";
import {
  HoverScheduler, MaskRequests, RefineScheduler, ViewReporter, type RefineWanted,
} from "@/tools/cutout/cutout-scheduling";

interface Pending<Req, Res> {
  request: Req;
  resolve: (value: Res) => void;
  reject: (error: unknown) => void;
}

function backEnd<Req, Res>() {
  const calls: Pending<Req, Res>[] = [];
  const call = (request: Req) => new Promise<Res>((resolve, reject) => calls.push({ request, resolve, reject }));
  return { calls, call };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const errorText = (e: unknown) => String(e);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("fast mask", () => {
  it("only the latest answer counts; a failure is reported unless superseded", async () => {
    const server = backEnd<PredictRequest, string>();
    const log: string[] = [];
    const masks = new MaskRequests<string>({ call: server.call, onMask: (r) => log.push(`mask ${r}`), onError: (m) => log.push(`error ${m}`), errorText });
    const doc = newDoc("r");
    masks.send(predictRequest("s", doc, 768));
    masks.send(predictRequest("s", doc, 1024));
    server.calls[1]!.resolve("new");
    server.calls[0]!.resolve("old");
    await settle();
    expect(log).toEqual(["mask new"]);

    masks.send(predictRequest("s", doc, 1024));
    server.calls[2]!.reject("model broke");
    await settle();
    masks.send(predictRequest("s", doc, 1024));
    server.calls[3]!.reject("cutout refine superseded");
    await settle();
    expect(log).toEqual(["mask new", "error model broke"]);

    masks.send(predictRequest("s", doc, 1024));
    masks.reset();
    server.calls[4]!.resolve("for the old image");
    await settle();
    expect(log).toHaveLength(2);
  });
});

describe("hover", () => {
  function harness() {
    const server = backEnd<HoverRequest, string>();
    const shown: (string | null)[] = [];
    const errors: string[] = [];
    const hover = new HoverScheduler<string>({ call: server.call, onHover: (r) => shown.push(r), onError: (m) => errors.push(m), errorText });
    const at = (x: number): HoverRequest => ({ sessionId: "s", x, y: 1 });
    return { server, shown, errors, hover, at };
  }

  it("asks 75 ms after the pointer last moved", async () => {
    const { server, hover, at } = harness();
    hover.setAllowed(true);
    hover.moved(at(1));
    await vi.advanceTimersByTimeAsync(50);
    hover.moved(at(2));
    await vi.advanceTimersByTimeAsync(74);
    expect(server.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(server.calls.map((c) => c.request.x)).toEqual([2]);
  });

  it("sends nothing while not allowed, and stops as soon as the region has a prompt", async () => {
    const { server, shown, hover, at } = harness();
    hover.moved(at(1));
    await vi.advanceTimersByTimeAsync(200);
    expect(server.calls).toHaveLength(0);

    hover.setAllowed(true);
    hover.moved(at(1));
    await vi.advanceTimersByTimeAsync(75);
    // A click placed a point while the hover was on its way: its answer is dropped, the tint cleared.
    hover.setAllowed(false);
    server.calls[0]!.resolve("late");
    await settle();
    expect(shown).toEqual([null]);

    // A pending hover is cancelled too.
    hover.setAllowed(true);
    hover.moved(at(2));
    hover.setAllowed(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(server.calls).toHaveLength(1);
  });

  it("drops an answer overtaken by a newer hover; leaving or moving off the image clears", async () => {
    const { server, shown, errors, hover, at } = harness();
    hover.setAllowed(true);
    hover.moved(at(1));
    await vi.advanceTimersByTimeAsync(75);
    hover.moved(at(2));
    await vi.advanceTimersByTimeAsync(75);
    server.calls[1]!.resolve("second");
    server.calls[0]!.resolve("first");
    await settle();
    expect(shown).toEqual(["second"]);

    hover.moved(null);
    expect(shown.at(-1)).toBeNull();
    hover.moved(at(3));
    await vi.advanceTimersByTimeAsync(75);
    hover.left();
    server.calls[2]!.reject("decoder failed");
    await settle();
    expect(shown).toEqual(["second", null, null]);
    expect(errors).toEqual([]);

    hover.moved(at(4));
    await vi.advanceTimersByTimeAsync(75);
    server.calls[3]!.reject("decoder failed");
    await settle();
    expect(errors).toEqual(["decoder failed"]);
  });
});

describe("refined preview", () => {
  const RECT: PixelRect = { x: 0, y: 0, width: 512, height: 512 };

  function harness() {
    const server = backEnd<RefineRequest, string>();
    const log: string[] = [];
    const refine = new RefineScheduler<string>({
      call: server.call,
      onFull: (r) => log.push(`full ${r}`),
      onDetail: (r) => log.push(`detail ${r}`),
      onError: (m) => log.push(`error ${m}`),
      errorText,
    });
    const kinds = () => server.calls.map((c) => (c.request.viewRect ? "detail" : "full"));
    return { server, log, refine, kinds };
  }
  const wanted = (doc: DocState, patch: Partial<RefineWanted> = {}): RefineWanted => ({ sessionId: "s", doc, renderScale: 0.5, detailRect: RECT, ...patch });

  it("waits 220 ms after the last change, then sends the detail only once the full preview has answered", async () => {
    const { server, log, refine, kinds } = harness();
    const doc = newDoc("r");
    refine.changed(wanted(doc));
    await vi.advanceTimersByTimeAsync(200);
    refine.changed(wanted(doc));
    await vi.advanceTimersByTimeAsync(219);
    expect(server.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(kinds()).toEqual(["full"]);
    expect(server.calls[0]!.request).toMatchObject({ renderScale: 0.5, viewRect: null });

    await vi.advanceTimersByTimeAsync(1000);
    expect(kinds()).toEqual(["full"]);
    server.calls[0]!.resolve("f1");
    await settle();
    expect(kinds()).toEqual(["full", "detail"]);
    expect(server.calls[1]!.request).toMatchObject({ renderScale: 1, viewRect: RECT });
    server.calls[1]!.resolve("d1");
    await settle();
    expect(log).toEqual(["full f1", "detail d1"]);
  });

  it("asks for the full preview again only when the document, the render scale or the session changed", async () => {
    const { server, refine, kinds } = harness();
    const doc = newDoc("r");
    const answerAll = async () => {
      for (const c of server.calls) c.resolve("ok");
      await settle();
      for (const c of server.calls) c.resolve("ok");
      await settle();
    };
    const pause = async (w: RefineWanted) => {
      refine.changed(w);
      await vi.advanceTimersByTimeAsync(220);
      await answerAll();
    };
    await pause(wanted(doc));
    await pause(wanted(doc, { detailRect: { ...RECT, x: 64 } })); // panned
    expect(kinds()).toEqual(["full", "detail", "detail"]);
    await pause(wanted(doc, { renderScale: 0.6 }));
    expect(kinds().slice(3)).toEqual(["full", "detail"]);
    const edited = { ...doc, strokes: [] };
    await pause(wanted(edited, { renderScale: 0.6 }));
    expect(kinds().slice(5)).toEqual(["full", "detail"]);
    await pause(wanted(edited, { renderScale: 0.6, sessionId: "t" }));
    expect(kinds().slice(7)).toEqual(["full", "detail"]);

    refine.reset();
    await pause(wanted(edited, { renderScale: 0.6, sessionId: "t" }));
    expect(kinds().slice(9)).toEqual(["full", "detail"]);
  });

  it("without a detail wanted, clears it: after the full preview, or at once when that is current", async () => {
    const { server, log, refine, kinds } = harness();
    const doc = newDoc("r");
    refine.changed(wanted(doc, { detailRect: null }));
    await vi.advanceTimersByTimeAsync(220);
    expect(log).toEqual([]);
    server.calls[0]!.resolve("f1");
    await settle();
    expect(log).toEqual(["full f1", "detail null"]);
    refine.changed(wanted(doc, { detailRect: null }));
    await vi.advanceTimersByTimeAsync(220);
    expect(log).toEqual(["full f1", "detail null", "detail null"]);
    expect(kinds()).toEqual(["full"]);
  });

  it("a newer pause drops the older answers and never sends the older detail", async () => {
    const { server, log, refine, kinds } = harness();
    const a = newDoc("r");
    const b = { ...a, strokes: [] };
    refine.changed(wanted(a));
    await vi.advanceTimersByTimeAsync(220);
    refine.changed(wanted(b));
    await vi.advanceTimersByTimeAsync(220);
    server.calls[0]!.resolve("fa");
    await settle();
    expect(kinds()).toEqual(["full", "full"]);
    server.calls[1]!.resolve("fb");
    await settle();
    server.calls[2]!.resolve("db");
    await settle();
    expect(log).toEqual(["full fb", "detail db"]);

    // The full preview of a was never current: undoing back to a asks for it again.
    refine.changed(wanted(a));
    await vi.advanceTimersByTimeAsync(220);
    expect(kinds().at(-1)).toBe("full");

    // Losing the session cancels what is pending and in flight.
    refine.changed(null);
    server.calls[3]!.resolve("fa2");
    await settle();
    expect(log).toEqual(["full fb", "detail db"]);
  });

  it("supersedes are silent, other failures are reported; a failed full preview sends no detail and is asked again", async () => {
    const { server, log, refine, kinds } = harness();
    const doc = newDoc("r");
    refine.changed(wanted(doc));
    await vi.advanceTimersByTimeAsync(220);
    server.calls[0]!.reject("cutout refine superseded");
    await settle();
    expect(log).toEqual([]);
    expect(kinds()).toEqual(["full"]);

    refine.changed(wanted(doc));
    await vi.advanceTimersByTimeAsync(220);
    server.calls[1]!.reject(new Error("cannot write cutout preview file: disk full"));
    await settle();
    expect(log).toEqual(["error Error: cannot write cutout preview file: disk full"]);

    refine.changed(wanted(doc));
    await vi.advanceTimersByTimeAsync(220);
    server.calls[2]!.resolve("f");
    await settle();
    server.calls[3]!.reject("cutout refine superseded");
    await settle();
    expect(kinds()).toEqual(["full", "full", "full", "detail"]);
    expect(log.slice(1)).toEqual(["full f"]);
  });
});

describe("view report", () => {
  it("reports the latest view 90 ms after it stopped changing", async () => {
    const reports: number[] = [];
    const reporter = new ViewReporter<number>((v) => reports.push(v));
    reporter.changed(1);
    await vi.advanceTimersByTimeAsync(60);
    reporter.changed(2);
    await vi.advanceTimersByTimeAsync(89);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports).toEqual([2]);
    reporter.changed(3);
    reporter.dispose();
    await vi.advanceTimersByTimeAsync(200);
    expect(reports).toEqual([2]);
  });
});
