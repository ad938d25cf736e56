// A stand-in for the desktop host, injected before any page script runs: it answers the commands
// the frame calls, records every call, and lets a test emit events.
//
// API:
//   injectFakeHost(page, os?, { assetOrigin? })   before the page loads
//   In the page, a later init script adds a screen's commands to `window.__fakeHost.replies`; a
//   reply may return `__fakeHost.hold(requests)`, a call left open until the test answers it with
//   resolveHeldCall(page, reply); lastHeldCall(page) gives the open calls' count and last requests.
//   recordedCalls(page), emitHostEvent(page, event, payload)
import type { Page } from "playwright-core";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

function installFakeHost(options: { os: string; assetOrigin: string }): void {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const held: { requests: unknown; resolve: (reply: unknown) => void }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const replies: Record<string, (args: Record<string, unknown>) => unknown> = {
    app_info: () => ({ name: "Morvane", version: "1.0.5", os: options.os, arch: "x86_64", frameworkVersion: "2.50.6" }),
    set_window_theme: () => null,
    open_external_url: () => null,
    list_models: () => [],
    // Settings reads it on every opening: a catalog without devices and an empty cache.
    mockup_get_catalog: () => ({
      manifest: { schemaVersion: 1, manifestVersion: "2026.12.11.0233", updatedAt: "2026-12-11T02:33:08Z", assetsBaseUrl: "", categories: [], devices: [] },
      source: "snapshot",
      lastCheckedAtMs: null,
      lastUpdatedAtMs: null,
      cachedVariantKeys: [],
      cachedThumbKeys: [],
      cacheBytes: 0,
      cacheDir: "/home/user/.local/share/app.morvane.desktop/device-frames",
    }),
  };
  const w = window as unknown as Record<string, unknown>;
  w.__MORVANE_HOST__ = { os: options.os, assetOrigin: options.assetOrigin };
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
    replies,
    held,
    hold: (requests: unknown) => new Promise((resolve) => held.push({ requests, resolve })),
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
  };
}

export async function injectFakeHost(page: Page, os = "linux", options: { assetOrigin?: string } = {}): Promise<void> {
  await page.addInitScript(installFakeHost, { os, assetOrigin: options.assetOrigin ?? "asset://localhost" });
}

interface HeldCalls {
  __fakeHost: { held: { requests: unknown; resolve: (reply: unknown) => void }[] };
}

/** How many calls were held so far, and the requests of the last one; null before the first. */
export function lastHeldCall(page: Page): Promise<{ count: number; requests: unknown } | null> {
  return page.evaluate(() => {
    const held = (window as unknown as HeldCalls).__fakeHost.held;
    return held.length === 0 ? null : { count: held.length, requests: held[held.length - 1]!.requests };
  });
}

/** Answers the last held call with `reply`. */
export function resolveHeldCall(page: Page, reply: unknown): Promise<void> {
  return page.evaluate((r) => {
    const held = (window as unknown as HeldCalls).__fakeHost.held;
    held[held.length - 1]!.resolve(r);
  }, reply);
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
