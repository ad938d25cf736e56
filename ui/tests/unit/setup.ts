// Shared set-up of the unit tests: a clean page, storage and host between tests, and the browser
// pieces jsdom lacks (media queries, animation frames for the theme switch).
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

export const mediaListeners = new Set<(event: { matches: boolean }) => void>();
let prefersDark = false;

/** Switches the system colour scheme the media query reports, telling its listeners. */
export function setSystemDark(dark: boolean): void {
  prefersDark = dark;
  for (const listener of [...mediaListeners]) listener({ matches: dark });
}

Object.defineProperty(window, "matchMedia", {
  configurable: true,
  value: (query: string) => ({
    get matches() {
      return query.includes("dark") ? prefersDark : false;
    },
    media: query,
    onchange: null,
    addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => mediaListeners.add(listener),
    removeEventListener: (_: string, listener: (event: { matches: boolean }) => void) => mediaListeners.delete(listener),
    addListener: () => {},
    removeListener: () => {},
    dispatchEvent: () => false,
  }),
});

if (!("ResizeObserver" in window)) {
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

beforeEach(() => {
  window.localStorage.clear();
  prefersDark = false;
  mediaListeners.clear();
});

afterEach(() => {
  cleanup();
  delete window.__MORVANE_IPC__;
  delete window.__MORVANE_HOST__;
  vi.resetModules();
});
