// A live value's "after shown": work that waits for the followers still showing a value.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLiveValue } from "@/lib/live-value";

const flushMicrotasks = () => Promise.resolve();

describe("afterShown", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs once the microtasks after the change have run, when no follower holds the value", async () => {
    const live = createLiveValue(1);
    const work = vi.fn();
    live.set(2);
    live.afterShown(work);
    expect(work).not.toHaveBeenCalled();
    await flushMicrotasks();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("waits for a hold taken as the followers render the change, then runs once", async () => {
    const live = createLiveValue(1);
    let release: () => void = () => {};
    // A follower taking its hold in a microtask queued by the change itself, as a render does.
    live.subscribe(() => queueMicrotask(() => (release = live.hold())));
    const work = vi.fn();
    live.set(2);
    live.afterShown(work);
    await flushMicrotasks();
    await flushMicrotasks();
    expect(work).not.toHaveBeenCalled();
    release();
    expect(work).toHaveBeenCalledTimes(1);
    release();
    vi.runAllTimers();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("does not wait for holds taken after the check, and drops work a newer call replaced", async () => {
    const live = createLiveValue(1);
    const first = live.hold();
    const older = vi.fn(), newer = vi.fn();
    live.afterShown(older);
    live.afterShown(newer);
    await flushMicrotasks();
    const later = live.hold();
    first();
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
    later();
    vi.runAllTimers();
    expect(older).not.toHaveBeenCalled();
  });

  it("runs after the longest wait when a follower never shows the value", async () => {
    const live = createLiveValue(1);
    live.hold();
    const work = vi.fn();
    live.afterShown(work, 50);
    await flushMicrotasks();
    vi.advanceTimersByTime(49);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
  });
});
