// The open session of a one-photo screen: a late load closes its own session, the next load closes
// the open one, and only the latest failure is reported.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionLoader } from "@/tools/stage/session-loader";

interface Pending<Res> {
  request: string;
  resolve: (value: Res) => void;
  reject: (error: unknown) => void;
}

function backEnd<Res>() {
  const calls: Pending<Res>[] = [];
  const call = (request: string) => new Promise<Res>((resolve, reject) => calls.push({ request, resolve, reject }));
  return { calls, call };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const errorText = (e: unknown) => String(e);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("load", () => {
  function harness() {
    const server = backEnd<{ sessionId: string }>();
    const log: string[] = [];
    const loader = new SessionLoader({
      call: server.call,
      sessionIdOf: (r) => r.sessionId,
      closeSession: (id) => log.push(`close ${id}`),
      onLoaded: (path, r) => log.push(`loaded ${path} ${r.sessionId}`),
      onError: (m) => log.push(`error ${m}`),
      errorText,
    });
    return { server, log, loader };
  }

  it("a second image chosen while the first is prepared: the first session is closed when it arrives", async () => {
    const { server, log, loader } = harness();
    loader.load("/a.jpg");
    loader.load("/b.jpg");
    server.calls[1]!.resolve({ sessionId: "cutout-2" });
    await settle();
    expect(loader.sessionId).toBe("cutout-2");
    server.calls[0]!.resolve({ sessionId: "cutout-1" });
    await settle();
    expect(log).toEqual(["loaded /b.jpg cutout-2", "close cutout-1"]);
    expect(loader.sessionId).toBe("cutout-2");

    // The next load closes the open session first.
    loader.load("/c.jpg");
    expect(log.at(-1)).toBe("close cutout-2");
    expect(loader.sessionId).toBeNull();
  });

  it("closing the image makes a load in flight close its own session; an outdated failure is dropped", async () => {
    const { server, log, loader } = harness();
    loader.load("/a.jpg");
    loader.close();
    server.calls[0]!.resolve({ sessionId: "cutout-1" });
    await settle();
    expect(log).toEqual(["close cutout-1"]);
    expect(loader.sessionId).toBeNull();

    loader.load("/b.jpg");
    loader.load("/c.jpg");
    server.calls[1]!.reject("cannot read /b.jpg");
    server.calls[2]!.reject("cannot read /c.jpg");
    await settle();
    expect(log).toEqual(["close cutout-1", "error cannot read /c.jpg"]);
  });
});
