// The one place where the page meets the desktop host: every command, event and plug-in call of the
// interface goes through `invokeCommand` and `listenEvent` below.
//
// Host contract (the native shell implements it; the page only relies on what is written here):
//
//   Before any page script runs, the host injects two objects into every page it loads:
//
//     window.__MORVANE_IPC__ = {
//       invoke(cmd: string, args: object): Promise<unknown>,
//       listen(event: string, handler: (payload: unknown) => void): Promise<() => void>,
//       channel(onmessage: (message: unknown) => void): { id: number, close(): void, toJSON(): string },
//     }
//     window.__MORVANE_HOST__ = { os: "linux", assetOrigin: "asset://localhost" }
//
//   invoke  runs a named command with one JSON object of arguments (members whose value is
//           undefined are left out before the call) and resolves with the command's JSON reply, or
//           rejects with the command's error text as a plain string, unchanged. No time-out.
//   listen  subscribes `handler` to an event emitted to every window; it resolves with a function
//           that ends the subscription (calling it twice is harmless). Payloads are parsed JSON;
//           events without a payload call the handler with null.
//   channel makes a per-call message channel: passed as an argument it is sent as "__CHANNEL__:<id>",
//           and the host posts that call's messages to `onmessage` until it is closed.
//
//   Commands: the application's own commands by name ("app_info", "get_thumbnail", ...), and the
//   host's plug-in facilities by plug-in key:
//     "plugin:dialog|open"             { title, multiple, directory, filters: [{ name, extensions }] }
//                                       -> null (cancelled) | string | string[] (absolute paths)
//     "plugin:window|minimize"         { label: "main" } -> null
//     "plugin:window|toggle_maximize"  { label: "main" } -> null
//     "plugin:window|close"            { label: "main" } -> null
//     "plugin:window|is_maximized"     { label: "main" } -> boolean
//     "plugin:updater|check"           { timeout } -> null | { rid, currentVersion, version, date, body }
//     "plugin:updater|download"        { rid, onEvent: channel } -> bytes handle; channel messages
//                                       { event: "Started", data: { contentLength? } },
//                                       { event: "Progress", data: { chunkLength } }, { event: "Finished" }
//     "plugin:updater|install"         { updateRid, bytesRid, restartAfterInstall } -> null
//     "plugin:resources|close"         { rid } -> null
//     "plugin:process|restart"         {} -> does not return once the restart happens
//   (The window operations serve the drawn caption buttons, which only a Windows host shows.)
//
//   Host events, besides the application's "morvane://..." events:
//     "host://window-resized"   null                    the main window changed size or state
//     "host://drag-enter"       { paths: string[] }     files dragged over the window
//     "host://drag-over"        { x: number, y: number }
//     "host://drag-drop"        { paths: string[] }     files dropped (absolute paths)
//     "host://drag-leave"       null
//   and the application-menu hooks "morvane://show-about", "morvane://show-settings",
//   "morvane://open-docs", "morvane://check-updates" (no payload), should the host have a menu.
//
//   Local files: the host serves any absolute path at
//     assetOrigin + "/" + encodeURIComponent(path)      e.g. asset://localhost/%2Fhome%2Fa%20b.png
//   ignoring a query part ("?v=...", used only to defeat caching). See ./asset-url.ts.
//
//   __MORVANE_HOST__.os is "linux", "windows" or "macos"; until `app_info` answers it decides the
//   platform wording. Outside the host (a plain browser preview) neither object exists and every
//   binding falls back to its browser behaviour.

export interface HostIpc {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel?(onmessage: (message: unknown) => void): HostChannel;
}

/** A per-call message channel; it serialises to the text the host reads as its id. */
export interface HostChannel {
  id: number;
  close(): void;
  toJSON(): string;
}

export interface HostInfo {
  os: string;
  assetOrigin: string;
}

declare global {
  interface Window {
    __MORVANE_IPC__?: HostIpc;
    __MORVANE_HOST__?: HostInfo;
  }
}

/** Ends one event subscription; a subscription that failed is represented by one that does nothing. */
export type Unlisten = () => void;

export const noopUnlisten: Unlisten = () => {};

/** Raised by a binding that refuses to run outside the desktop host. */
export class HostUnavailableError extends Error {}

const hostIpc: HostIpc | null = typeof window !== "undefined" ? (window.__MORVANE_IPC__ ?? null) : null;
const hostInfo: HostInfo | null = typeof window !== "undefined" ? (window.__MORVANE_HOST__ ?? null) : null;

/** True inside the desktop host; fixed when this module loads. */
export function isDesktop(): boolean {
  return hostIpc !== null;
}

/** The host's description of itself, or null outside the host. */
export function hostDescription(): HostInfo | null {
  return hostInfo;
}

/** Leaves out members whose value is undefined; null members are sent as null. */
export function compactArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!hostIpc) return Promise.reject(new HostUnavailableError(`${cmd} needs the desktop app`));
  return hostIpc.invoke(cmd, compactArgs(args)) as Promise<T>;
}

export function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!hostIpc) return Promise.resolve(noopUnlisten);
  return hostIpc.listen(event, (payload) => handler(payload as T));
}

/** Opens a message channel to pass as a command argument; close it when the call has settled. */
export function openChannel<T = unknown>(onmessage: (message: T) => void): HostChannel {
  if (!hostIpc?.channel) throw new HostUnavailableError("message channels need the desktop app");
  return hostIpc.channel((message) => onmessage(message as T));
}

/** The text to show for a failure: the back end's string unchanged, or an error's message. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
