// Settings, Appearance, the device-frame cache card: its summary before and after the catalog, a
// fresh catalog on every opening, the catalog check's toasts per status, clearing, the folder, and
// the browser preview without the card.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type CommandHandler } from "../support/fake-host";

const toasts = vi.hoisted(() => Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

function catalog(version: string, keys: string[], cacheBytes: number) {
  return {
    manifest: { schemaVersion: 1, manifestVersion: version, devices: [] },
    source: "cache",
    lastCheckedAtMs: null,
    lastUpdatedAtMs: null,
    cachedVariantKeys: keys,
    cachedThumbKeys: [],
    cacheBytes,
    cacheDir: "/home/user/.local/share/app.morvane.desktop/device-frames",
  };
}

const FILLED = catalog("2026.12.11.0233", ["iphone-16-pro:black-p", "iphone-16-pro:black-l", "macbook-air-13:silver-l"], 1572864);
const EMPTY = catalog("2026.12.11.0233", [], 0);

/** A call the test answers later. */
function held<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const step = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await flush();
  });

/** The settings dialog with a toggle outside it, so a test can close and reopen it. */
async function renderSettings(handlers: Record<string, CommandHandler>, desktop = true) {
  const host = desktop
    ? installFakeHost({ set_window_theme: () => null, list_models: () => [], models_dir: () => null, ...handlers })
    : null;
  const { I18nProvider } = await import("@/i18n/i18n-provider");
  const { ThemeProvider } = await import("@/settings/theme-provider");
  const { ModelProvider } = await import("@/models/model-provider");
  const { TooltipProvider } = await import("@/components/tooltip");
  const { SettingsDialog } = await import("@/settings/settings-dialog");
  const { UpdateProvider } = await import("@/update/update-provider");
  let setOpen!: (open: boolean) => void;
  function Harness() {
    const [open, change] = useState(true);
    setOpen = change;
    return <SettingsDialog open={open} onOpenChange={change} appInfo={null} />;
  }
  await act(async () => {
    render(
      <I18nProvider initialLocale="en">
        <ThemeProvider storageKey="morvane-theme" defaultTheme="system">
          <TooltipProvider>
            <ModelProvider>
              <UpdateProvider>
                <Harness />
              </UpdateProvider>
            </ModelProvider>
          </TooltipProvider>
        </ThemeProvider>
      </I18nProvider>,
    );
  });
  await step();
  const reopen = async () => {
    await act(async () => setOpen(false));
    await act(async () => setOpen(true));
    await step();
  };
  return { host, reopen };
}

const card = () => within(document.querySelector<HTMLElement>('[data-slot="device-frames-card"]')!);
const summary = () => screen.getByTestId("device-frames-summary").textContent;
const button = (name: string) => card().getByRole("button", { name }) as HTMLButtonElement;

describe("DeviceFramesCard", () => {
  it.each([
    ["before the first answer", null, "No device frames cached locally yet", true],
    ["with no cached frames", EMPTY, "Catalog v2026.12.11.0233 · 0 frames cached · —", true],
    ["with cached frames", FILLED, "Catalog v2026.12.11.0233 · 3 frames cached · 1.5 MB", false],
  ])("%s reads its summary and sets Clear cache", async (_, reply, text, clearDisabled) => {
    await renderSettings({ mockup_get_catalog: () => (reply ? structuredClone(reply) : new Promise(() => {})) });
    expect(card().getByRole("heading", { name: "Device Frames Cache" })).toBeTruthy();
    expect(summary()).toBe(text);
    expect(button("Clear cache").disabled).toBe(clearDisabled);
    expect(button("Check updates").disabled).toBe(false);
  });

  it("asks for the catalog on every opening, not on a section change, and keeps the last one when a read fails", async () => {
    toasts.error.mockClear();
    let reply: () => unknown = () => structuredClone(FILLED);
    const { host, reopen } = await renderSettings({ mockup_get_catalog: () => reply() });
    expect(host!.callsOf("mockup_get_catalog")).toEqual([{}]);
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    expect(summary()).toBe("Catalog v2026.12.11.0233 · 3 frames cached · 1.5 MB");
    expect(host!.callsOf("mockup_get_catalog")).toHaveLength(1);

    reply = () => {
      throw "device-frames folder unavailable: Permission denied";
    };
    await reopen();
    expect(host!.callsOf("mockup_get_catalog")).toHaveLength(2);
    expect(summary()).toBe("Catalog v2026.12.11.0233 · 3 frames cached · 1.5 MB");
    expect(toasts.error).toHaveBeenCalledWith("device-frames folder unavailable: Permission denied");

    reply = () => catalog("2027.01.02.0900", [], 0);
    await reopen();
    expect(summary()).toBe("Catalog v2027.01.02.0900 · 0 frames cached · —");
  });

  it.each([
    ["updated", null, "success", "Device catalog updated to v2027.01.02.0900"],
    ["notModified", null, "info", "Device catalog is already up to date"],
    ["skippedTtl", "catalog service answered HTTP 503", "error", "catalog service answered HTTP 503"],
    ["offlineFallback", "network unreachable", "error", "network unreachable"],
    ["offlineFallback", null, null, null],
  ] as const)("Check updates answering %s (error %j) replaces the catalog and toasts %s", async (status, error, kind, text) => {
    for (const fn of [toasts, toasts.success, toasts.info, toasts.error]) fn.mockClear();
    const sync = held<unknown>();
    const { host } = await renderSettings({
      mockup_get_catalog: () => structuredClone(EMPTY),
      mockup_sync_catalog: () => sync.promise,
    });
    fireEvent.click(button("Check updates"));
    await step();
    expect(host!.callsOf("mockup_sync_catalog")).toEqual([{ force: true }]);
    expect(button("Check updates").disabled).toBe(true);
    expect(button("Check updates").querySelector("svg")!.getAttribute("class")).toContain("animate-spin");

    await act(async () => sync.resolve({ status, manifestVersion: "2027.01.02.0900", error, catalog: catalog("2027.01.02.0900", ["ipad-air:blue-p"], 2048) }));
    await step();
    expect(summary()).toBe("Catalog v2027.01.02.0900 · 1 frames cached · 2.0 KB");
    expect(button("Check updates").disabled).toBe(false);
    const shown = { success: toasts.success.mock.calls, info: toasts.info.mock.calls, error: toasts.error.mock.calls };
    expect(shown).toEqual({
      success: kind === "success" ? [[text]] : [],
      info: kind === "info" ? [[text]] : [],
      error: kind === "error" ? [[text]] : [],
    });
    expect(toasts).not.toHaveBeenCalled();
  });

  it("shows a failed catalog check's text and keeps the shown catalog", async () => {
    toasts.error.mockClear();
    const { host } = await renderSettings({
      mockup_get_catalog: () => structuredClone(FILLED),
      mockup_sync_catalog: () => {
        throw "another synchronisation failed to release its lock";
      },
    });
    fireEvent.click(button("Check updates"));
    await step();
    expect(host!.callsOf("mockup_sync_catalog")).toHaveLength(1);
    expect(toasts.error).toHaveBeenCalledWith("another synchronisation failed to release its lock");
    expect(summary()).toBe("Catalog v2026.12.11.0233 · 3 frames cached · 1.5 MB");
    expect(button("Check updates").disabled).toBe(false);
  });

  it("clears everything, reads the catalog again and reports the freed size, Clear cache off meanwhile and after", async () => {
    toasts.success.mockClear();
    let current = structuredClone(FILLED);
    const clear = held<unknown>();
    const { host } = await renderSettings({
      mockup_get_catalog: () => structuredClone(current),
      mockup_clear_cache: () => clear.promise,
    });
    fireEvent.click(button("Clear cache"));
    await step();
    expect(host!.callsOf("mockup_clear_cache")).toEqual([{ unusedOnly: false }]);
    expect(button("Clear cache").disabled).toBe(true);
    // A section change meanwhile does not turn the button back on.
    fireEvent.click(screen.getByRole("button", { name: "Models" }));
    fireEvent.click(screen.getByRole("button", { name: "Appearance" }));
    expect(button("Clear cache").disabled).toBe(true);

    current = EMPTY;
    await act(async () => clear.resolve({ freedBytes: 1572864, removedFiles: 9, remainingBytes: 0 }));
    await step();
    expect(host!.callsOf("mockup_get_catalog")).toHaveLength(2);
    expect(toasts.success).toHaveBeenCalledWith("Cleared 1.5 MB of cached device frames");
    expect(summary()).toBe("Catalog v2026.12.11.0233 · 0 frames cached · —");
    expect(button("Clear cache").disabled).toBe(true);
  });

  it("shows a failed clear's text and leaves Clear cache on", async () => {
    toasts.error.mockClear();
    toasts.success.mockClear();
    const { host } = await renderSettings({
      mockup_get_catalog: () => structuredClone(FILLED),
      mockup_clear_cache: () => {
        throw "could not resolve the device-frames folder";
      },
    });
    fireEvent.click(button("Clear cache"));
    await step();
    expect(toasts.error).toHaveBeenCalledWith("could not resolve the device-frames folder");
    expect(toasts.success).not.toHaveBeenCalled();
    expect(host!.callsOf("mockup_get_catalog")).toHaveLength(1);
    expect(button("Clear cache").disabled).toBe(false);
  });

  it("opens the folder and says nothing, even when that fails", async () => {
    for (const fn of [toasts, toasts.success, toasts.info, toasts.error]) fn.mockClear();
    const { host } = await renderSettings({
      mockup_get_catalog: () => structuredClone(FILLED),
      mockup_open_cache_dir: () => {
        throw "no file manager";
      },
    });
    fireEvent.click(button("Open folder"));
    await step();
    expect(host!.callsOf("mockup_open_cache_dir")).toEqual([{}]);
    for (const fn of [toasts, toasts.success, toasts.info, toasts.error]) expect(fn).not.toHaveBeenCalled();
  });

  it("is absent outside the desktop host", async () => {
    await renderSettings({}, false);
    expect(screen.getByRole("heading", { name: "Appearance" })).toBeTruthy();
    expect(document.querySelector('[data-slot="device-frames-card"]')).toBeNull();
  });
});
