// A fake desktop host for unit tests: answers commands from a table, records every call and lets a
// test emit events. Install it, then import the modules under test afresh (they read the host once).
import { vi } from "vitest";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  callsOf(cmd: string): Record<string, unknown>[];
}

export function installFakeHost(handlers: Record<string, CommandHandler> = {}, os = "linux"): FakeHost {
  const calls: FakeHost["calls"] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  window.__MORVANE_HOST__ = { os, assetOrigin: "asset://localhost" };
  window.__MORVANE_IPC__ = {
    invoke: vi.fn(async (cmd: string, args: object) => {
      calls.push({ cmd, args: args as Record<string, unknown> });
      const handler = handlers[cmd];
      if (!handler) throw `no handler for ${cmd}`;
      return handler(args as Record<string, unknown>);
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set!.delete(handler);
      };
    }),
  };
  return {
    calls,
    emit(event, payload = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

/** Lets pending promise callbacks run. */
export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
