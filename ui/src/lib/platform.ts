// Which operating system the interface runs on: it decides the window chrome, the shortcut labels
// and the platform wording of texts. Detected at load, then set from the host's own answer.
import { useSyncExternalStore } from "react";

export type Platform = "windows" | "macos" | "linux";

/** Reads the platform from user-agent style text: "darwin" before "win" (Darwin contains "win"). */
export function detectPlatformFrom(text: string): Platform {
  const lower = text.toLowerCase();
  if (lower.includes("darwin")) return "macos";
  if (lower.includes("win")) return "windows";
  if (lower.includes("mac")) return "macos";
  if (lower.includes("linux")) return "linux";
  return "macos";
}

/** The operating-system name of the host ("windows", "linux", anything else macOS). */
export function platformFromOs(os: string): Platform {
  if (os === "windows") return "windows";
  if (os === "linux") return "linux";
  return "macos";
}

function detectAtLoad(): Platform {
  if (typeof window === "undefined" || typeof navigator === "undefined") return "macos";
  const hostOs = window.__MORVANE_HOST__?.os;
  if (hostOs) return platformFromOs(hostOs);
  return detectPlatformFrom(`${navigator.userAgent} ${navigator.platform ?? ""}`);
}

let current: Platform = detectAtLoad();
const subscribers = new Set<() => void>();

/** The platform detected when the page loaded; lists chosen at load keep it. */
export const PLATFORM_AT_LOAD: Platform = current;

function markRoot(platform: Platform): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.classList.toggle("platform-windows", platform === "windows");
  root.classList.toggle("platform-macos", platform === "macos");
  root.dataset.platform = platform;
}

markRoot(current);

export function getPlatform(): Platform {
  return current;
}

export const isMacPlatform = (): boolean => current === "macos";
export const isWindowsPlatform = (): boolean => current === "windows";

export function setPlatform(os: string): void {
  if (!os) return;
  const next = platformFromOs(os);
  if (next === current) return;
  current = next;
  markRoot(next);
  for (const callback of [...subscribers]) callback();
}

export function subscribePlatform(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function usePlatform(): Platform {
  return useSyncExternalStore(subscribePlatform, getPlatform, () => "macos");
}

/** The label of a keyboard shortcut: "⌘⇧K" on macOS, "Ctrl+Shift+K" elsewhere. */
export function formatShortcut(key: string, options: { os?: Platform; shift?: boolean } = {}): string {
  const platform = options.os ?? current;
  if (platform === "macos") return (options.shift ? "⌘⇧" : "⌘") + (key === "Enter" ? "↵" : key);
  return (options.shift ? "Ctrl+Shift+" : "Ctrl+") + (key === "↵" ? "Enter" : key);
}
