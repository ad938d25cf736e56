// A stand-in for the desktop host, injected before any page script runs: it answers the commands
// the frame calls, records every call, and lets a test emit events.
import type { Page } from "playwright-core";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

function installFakeHost(options: { os: string }): void {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const replies: Record<string, (args: Record<string, unknown>) => unknown> = {
    app_info: () => ({ name: "Morvane", version: "1.0.5", os: options.os, arch: "x86_64", frameworkVersion: "2.50.6" }),
    set_window_theme: () => null,
    open_external_url: () => null,
    list_models: () => [],
  };
  const w = window as unknown as Record<string, unknown>;
  w.__MORVANE_HOST__ = { os: options.os, assetOrigin: "asset://localhost" };
  w.__MORVANE_IPC__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const reply = replies[cmd];
      return reply ? Promise.resolve(reply(args)) : Promise.reject(`unknown command ${cmd}`);
    },
    listen(event: string, handler: (payload: unknown) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => set!.delete(handler));
    },
  };
  w.__fakeHost = {
    calls,
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
}

export async function injectFakeHost(page: Page, os = "linux"): Promise<void> {
  await page.addInitScript(installFakeHost, { os });
}

export function recordedCalls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as { __fakeHost: { calls: RecordedCall[] } }).__fakeHost.calls);
}

export function emitHostEvent(page: Page, event: string, payload: unknown = null): Promise<void> {
  return page.evaluate(
    ([name, data]) => (window as unknown as { __fakeHost: { emit(e: string, p: unknown): void } }).__fakeHost.emit(name as string, data),
    [event, payload] as const,
  );
}
