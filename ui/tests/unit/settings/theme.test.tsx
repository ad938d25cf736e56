// The theme: the page's early script, the provider's resolution and hand-over to the window, and
// the system's colour scheme changing while the interface runs.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { flush, installFakeHost } from "../support/fake-host";
import { setSystemDark } from "../setup";

// Tests run from ui/, where the page lives.
const page = readFileSync(join(process.cwd(), "index.html"), "utf8");
const earlyScript = /<script>([\s\S]*?)<\/script>/.exec(page)![1]!;

function runEarlyScript() {
  document.documentElement.className = "light";
  document.head.innerHTML = '<meta name="theme-color" content="#FFFFFF">';
  new Function(earlyScript)();
  return {
    root: document.documentElement.className,
    meta: document.querySelector('meta[name="theme-color"]')!.getAttribute("content"),
  };
}

describe("the page's early theme script", () => {
  it.each([
    ["dark", false, "dark", "#000000"],
    ["light", true, "light", "#FFFFFF"],
    ["system", true, "dark", "#000000"],
    [null, true, "dark", "#000000"],
    [null, false, "light", "#FFFFFF"],
    ["Dark", false, "light", "#FFFFFF"],
  ])("stored %j with a dark system=%s paints %s", (stored, dark, root, meta) => {
    if (stored !== null) window.localStorage.setItem("morvane-theme", stored);
    setSystemDark(dark);
    expect(runEarlyScript()).toEqual({ root, meta });
  });

  it("keeps the page light when storage cannot be read", () => {
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", { configurable: true, get: () => { throw new Error("denied"); } });
    try {
      setSystemDark(true);
      expect(runEarlyScript().root).toBe("light");
    } finally {
      Object.defineProperty(window, "localStorage", original);
    }
  });
});

async function mountProvider() {
  const host = installFakeHost({ set_window_theme: () => null });
  const { ThemeProvider, useTheme } = await import("@/settings/theme-provider");
  let api!: ReturnType<typeof useTheme>;
  const Probe = () => {
    api = useTheme();
    return null;
  };
  await act(async () => {
    render(
      <ThemeProvider storageKey="morvane-theme" defaultTheme="system" disableTransitionOnChange>
        <Probe />
      </ThemeProvider>,
    );
  });
  return { host, api: () => api };
}

describe("ThemeProvider", () => {
  it("treats an unknown stored value as absent and follows the system, sending the choice, not the result", async () => {
    window.localStorage.setItem("morvane-theme", "Dark");
    setSystemDark(true);
    const { host, api } = await mountProvider();
    expect(api().theme).toBe("system");
    expect(document.documentElement.className).toBe("dark");
    expect(host.callsOf("set_window_theme")).toEqual([{ theme: "system" }]);
  });

  it("follows a system switch while on system, sending system again", async () => {
    const { host } = await mountProvider();
    expect(document.documentElement.classList.contains("light")).toBe(true);
    await act(async () => setSystemDark(true));
    expect(document.documentElement.className).toBe("dark");
    expect(host.callsOf("set_window_theme")).toEqual([{ theme: "system" }, { theme: "system" }]);
  });

  // The page's early script has normally painted the theme already: the start then blocks no
  // transitions (that costs two style computations of the whole page before the first paint).
  it.each([
    ["light", null, false, false],
    ["dark", "dark", false, false],
    ["dark", null, true, false],
    ["light", "dark", false, true],
    ["dark light", "dark", false, true],
  ])("a page painted %j, stored %j, dark system=%s: transitions blocked at start %s", async (painted, stored, dark, blocked) => {
    document.documentElement.className = painted;
    document.head.innerHTML = '<meta name="theme-color" content="#FFFFFF">';
    if (stored !== null) window.localStorage.setItem("morvane-theme", stored);
    setSystemDark(dark);
    await mountProvider();
    expect([...document.head.querySelectorAll("style")].some((s) => s.textContent?.includes("transition:none!important"))).toBe(blocked);
    expect(document.documentElement.className).toBe(dark || stored === "dark" ? "dark" : "light");
  });

  it("stores a new choice, applies it without transitions, and ignores the system afterwards", async () => {
    const { host, api } = await mountProvider();
    await act(async () => api().setTheme("dark"));
    expect(window.localStorage.getItem("morvane-theme")).toBe("dark");
    expect(document.documentElement.className).toBe("dark");
    expect(document.querySelector('meta[name="theme-color"]')?.getAttribute("content") ?? "#000000").toBe("#000000");
    expect([...document.head.querySelectorAll("style")].some((s) => s.textContent?.includes("transition:none!important"))).toBe(true);
    await act(async () => setSystemDark(false));
    expect(document.documentElement.className).toBe("dark");
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect([...document.head.querySelectorAll("style")].some((s) => s.textContent?.includes("transition:none!important"))).toBe(false);
    expect(host.callsOf("set_window_theme").map((a) => a.theme)).toEqual(["system", "dark"]);
  });

  it("refuses to work outside the provider", async () => {
    const { useTheme } = await import("@/settings/theme-provider");
    const Probe = () => {
      useTheme();
      return null;
    };
    const error = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Probe />)).toThrow("useTheme must be used within a ThemeProvider");
    } finally {
      console.error = error;
    }
    await flush();
  });
});
