// The frame as a whole: Home first, tools open and stay mounted, Ctrl+Comma opens Settings, and
// the caption buttons appear only on Windows.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type CommandHandler } from "../support/fake-host";
import { renderAppShell } from "../support/render-shell";

const toasts = vi.hoisted(() => Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

async function renderShell(os: string | null, appInfo?: () => unknown, extra: Record<string, CommandHandler> = {}) {
  const host =
    os === null
      ? null
      : installFakeHost(
          { app_info: appInfo ?? (() => ({ name: "Morvane", version: "1.0.5", os, arch: "x86_64" })), set_window_theme: () => null, list_models: () => [], models_dir: () => null, ...extra },
          os,
        );
  await renderAppShell();
  return host;
}

const rail = () => within(screen.getByRole("navigation", { name: "Tools" }));

describe("AppShell", () => {
  it("opens tools, keeps them mounted, and unpinning the open tool keeps its workspace", async () => {
    await renderShell(null);
    expect(screen.getByRole("heading", { name: "Home", level: 1 })).toBeTruthy();
    fireEvent.click(rail().getByRole("button", { name: "Compress" }));
    // A workspace chunk's first load can take a while when the whole suite runs at once.
    const compress = await screen.findByRole("region", { name: "Compress" }, { timeout: 8000 });
    expect(compress.hidden).toBe(false);
    fireEvent.click(rail().getByRole("button", { name: "Convert" }));
    await screen.findByRole("region", { name: "Convert" }, { timeout: 8000 });
    expect(compress.isConnected).toBe(true);
    expect(compress.hidden).toBe(true);
    fireEvent.click(rail().getByRole("button", { name: "Home" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove Convert from sidebar" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Convert" })[0]!);
    expect(rail().queryByRole("button", { name: "Convert" })).toBeNull();
    expect(screen.getByRole("region", { name: "Convert" }).hidden).toBe(false);
    // Two first chunk loads of up to 8 s each on a busy machine: more than the default test time.
  }, 40_000);

  it("moves a rail tool with the arrow keys on its handle, not past the ends", async () => {
    await renderShell(null);
    const names = () => rail().getAllByRole("listitem").map((li) => li.dataset.tool);
    fireEvent.keyDown(rail().getByRole("button", { name: "Drag to reorder Compress" }), { key: "ArrowUp" });
    fireEvent.keyDown(rail().getByRole("button", { name: "Drag to reorder Batch Pipeline" }), { key: "ArrowDown" });
    expect(names()).toEqual(["compress", "convert", "crop", "upscale", "remove-bg", "eraser", "cutout", "pipeline"]);
    fireEvent.keyDown(rail().getByRole("button", { name: "Drag to reorder Convert" }), { key: "ArrowUp" });
    expect(names().slice(0, 2)).toEqual(["convert", "compress"]);
    expect(window.localStorage.getItem("morvane-rail-pinned")).toContain('["convert","compress"');
  });

  it("keeps the rail's rows, icons and keyboard moves when the animation library arrives", async () => {
    await renderShell(null);
    const names = () => rail().getAllByRole("listitem").map((li) => li.dataset.tool);
    const icons = () => rail().getAllByRole("listitem").filter((li) => li.querySelector('[data-slot="animated-icon"] svg')).length;
    fireEvent.keyDown(rail().getByRole("button", { name: "Drag to reorder Convert" }), { key: "ArrowUp" });
    const { loadMotion } = await import("@/lib/deferred-motion");
    await act(async () => {
      await loadMotion();
    });
    expect(names()).toEqual(["convert", "compress", "crop", "upscale", "remove-bg", "eraser", "cutout", "pipeline"]);
    expect(icons()).toBe(8);
    fireEvent.keyDown(rail().getByRole("button", { name: "Drag to reorder Freeform Cutout" }), { key: "ArrowDown" });
    fireEvent.keyDown(rail().getByRole("button", { name: "Drag to reorder Crop & Resize" }), { key: "ArrowUp" });
    expect(names()).toEqual(["convert", "crop", "compress", "upscale", "remove-bg", "eraser", "pipeline", "cutout"]);
    expect(icons()).toBe(8);
    expect(window.localStorage.getItem("morvane-rail-pinned")).toBe(JSON.stringify(names()));
  });

  it("opens Settings at Appearance with Ctrl+Comma from Home and from a tool", async () => {
    await renderShell(null);
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(await screen.findByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await act(flush);
    fireEvent.click(rail().getByRole("button", { name: "Upscale" }));
    // Upscale's model is missing here: its prompt opens first, and Settings then opens over it.
    await screen.findByRole("dialog", { name: "Download AI model" });
    fireEvent.keyDown(window, { code: "Comma", metaKey: true });
    const dialog = await screen.findByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByRole("button", { name: "Appearance" }).getAttribute("aria-current")).toBe("page");
  });

  it("shows Linux's platform in About and draws no caption buttons", async () => {
    await renderShell("linux");
    expect(screen.queryByRole("button", { name: "Minimize" })).toBeNull();
    fireEvent.click(rail().getByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "About" }));
    expect(screen.getByTestId("about-platform").textContent).toBe("Linux · x86_64");
    expect(screen.getByText("Every edit is processed on this computer. Nothing is uploaded.")).toBeTruthy();
    expect(screen.getByText("Version 1.0.5")).toBeTruthy();
  });

  it("draws the caption buttons on Windows even without an app_info reply", async () => {
    await renderShell("windows", () => new Promise(() => {}));
    expect(screen.getByRole("button", { name: "Minimize" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
  });

  it.each([
    ["Tutorials", "https://morvane.app/docs"],
    ["Feedback", "https://morvane.app/contact"],
  ])("says so when the system cannot open the page of %s", async (entry, url) => {
    toasts.error.mockClear();
    const host = await renderShell("linux", undefined, {
      open_external_url: () => {
        throw "cannot open URL: No such file or directory";
      },
    });
    await act(async () => {
      fireEvent.click(rail().getByRole("button", { name: entry }));
      await flush();
    });
    expect(host!.callsOf("open_external_url")).toEqual([{ url }]);
    expect(toasts.error).toHaveBeenCalledWith("Failed to open the page", { description: "cannot open URL: No such file or directory" });
  });

  it("answers the application-menu events", async () => {
    const host = await renderShell("linux");
    await act(async () => host!.emit("morvane://show-about"));
    expect(await screen.findByTestId("about-platform")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await act(flush);
    await act(async () => host!.emit("morvane://show-settings"));
    expect(within(await screen.findByRole("dialog")).getByRole("heading", { name: "Appearance" })).toBeTruthy();
  });

  it("opens the update dialog and checks on the check-updates menu event", async () => {
    const host = await renderShell("linux", undefined, { "plugin:updater|check": () => null });
    await act(async () => host!.emit("morvane://check-updates"));
    expect(await screen.findByText("You're up to date")).toBeTruthy();
    expect(host!.callsOf("plugin:updater|check")).toEqual([{ timeout: 20_000 }]);
  });
});
