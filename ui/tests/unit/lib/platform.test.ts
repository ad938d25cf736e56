// Platform detection, switching from the host's answer, and shortcut labels.
import { describe, expect, it, vi } from "vitest";
import { detectPlatformFrom, formatShortcut } from "@/lib/platform";

describe("detectPlatformFrom", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Darwin", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Win32", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) Linux x86_64", "linux"],
    ["Mozilla/5.0 (Macintosh) MacIntel", "macos"],
    ["something else", "macos"],
  ])("%s → %s", (ua, platform) => {
    expect(detectPlatformFrom(ua)).toBe(platform);
  });
});

describe("setPlatform", () => {
  it("switches the root classes and tells subscribers once per change", async () => {
    window.__MORVANE_HOST__ = { os: "macos", assetOrigin: "asset://localhost" };
    const platform = await import("@/lib/platform");
    expect(platform.getPlatform()).toBe("macos");
    expect(document.documentElement.classList.contains("platform-macos")).toBe(true);
    const subscriber = vi.fn();
    const stop = platform.subscribePlatform(subscriber);
    platform.setPlatform("windows");
    platform.setPlatform("windows");
    expect(subscriber).toHaveBeenCalledTimes(1);
    expect(document.documentElement.classList.contains("platform-windows")).toBe(true);
    expect(document.documentElement.classList.contains("platform-macos")).toBe(false);
    platform.setPlatform("linux");
    expect(document.documentElement.className).not.toMatch(/platform-/);
    expect(document.documentElement.dataset.platform).toBe("linux");
    platform.setPlatform("");
    platform.setPlatform("freebsd");
    expect(platform.getPlatform()).toBe("macos");
    stop();
  });
});

describe("formatShortcut", () => {
  it.each([
    ["Enter", {}, "macos", "⌘↵"],
    ["Enter", {}, "windows", "Ctrl+Enter"],
    ["K", { shift: true }, "macos", "⌘⇧K"],
    ["K", { shift: true }, "linux", "Ctrl+Shift+K"],
    ["↵", {}, "linux", "Ctrl+Enter"],
    [",", {}, "linux", "Ctrl+,"],
  ] as const)("%s %j on %s → %s", (key, options, os, label) => {
    expect(formatShortcut(key, { ...options, os })).toBe(label);
  });
});
