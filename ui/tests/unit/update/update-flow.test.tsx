// The update flow as the user meets it: the silent start-up check, the dialog's states and buttons,
// the throttled download progress, the rail's offer, the install and its retry, About's check.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";

const OFFER = { rid: 7, currentVersion: "1.0.5", version: "1.0.6", date: "2025-03-04T12:00:00Z", body: "- Faster export\nNotes follow." };

interface UpdateHost extends FakeHost {
  /** Sends one message on the channel of the running download. */
  send(message: unknown): void;
  /** Settles the running download. */
  finish(bytesRid: number): void;
  fail(error: string): void;
  downloads(): number;
}

/** A host whose download stays open until the test settles it, with a working message channel. */
function installUpdateHost(handlers: Record<string, CommandHandler>): UpdateHost {
  let onMessage: ((message: unknown) => void) | null = null;
  let settle: { resolve: (rid: number) => void; reject: (error: string) => void } | null = null;
  let downloads = 0;
  const host = installFakeHost({
    app_info: () => ({ name: "Morvane", version: "1.0.5", os: "linux", arch: "x86_64" }),
    "plugin:resources|close": () => null,
    "plugin:updater|download": () => {
      downloads += 1;
      return new Promise<number>((resolve, reject) => (settle = { resolve, reject }));
    },
    ...handlers,
  });
  let nextChannel = 0;
  window.__MORVANE_IPC__!.channel = (handler) => {
    const id = ++nextChannel;
    onMessage = handler;
    return { id, close: () => (onMessage = null), toJSON: () => `__CHANNEL__:${id}` };
  };
  return Object.assign(host, {
    send: (message: unknown) => onMessage?.(message),
    finish: (rid: number) => settle?.resolve(rid),
    fail: (error: string) => settle?.reject(error),
    downloads: () => downloads,
  });
}

/** Lets promise callbacks and due timers run under the fake clock. */
const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function renderFlow(locale: "en" | "de" = "en") {
  const { I18nProvider } = await import("@/i18n/i18n-provider");
  const { TooltipProvider } = await import("@/components/tooltip");
  const { UpdateProvider, useUpdates } = await import("@/update/update-provider");
  const { UpdateDialog } = await import("@/update/update-dialog");
  const { RailUpdateEntry } = await import("@/update/rail-update-entry");
  const { AboutContent } = await import("@/settings/about-content");
  // The language's texts are in before the first render, as the page loads them at start.
  if (locale !== "en") await (await import("@/i18n/dictionary-store")).loadDictionary(locale);
  const state: { current: ReturnType<typeof useUpdates> | null } = { current: null };
  function Probe() {
    state.current = useUpdates();
    return null;
  }
  render(
    <I18nProvider initialLocale={locale}>
      <TooltipProvider>
        <UpdateProvider>
          <Probe />
          <RailUpdateEntry collapsed={false} />
          <AboutContent appInfo={null} onClose={() => {}} />
          <UpdateDialog appInfo={{ name: "Morvane", version: "1.0.5", os: "linux", arch: "x86_64" }} />
        </UpdateProvider>
      </TooltipProvider>
    </I18nProvider>,
  );
  await tick();
  return () => state.current!;
}

const dialog = () => within(screen.getByRole("dialog"));
const title = () => screen.getByRole("dialog").querySelector('[data-slot="dialog-title"]')!.textContent;
const footerButtons = () =>
  Array.from(screen.getByRole("dialog").querySelectorAll('[data-slot="update-footer"] button')).map((b) => ({
    text: b.textContent,
    disabled: (b as HTMLButtonElement).disabled,
  }));
const railEntry = () => document.querySelector<HTMLButtonElement>('[data-slot="rail-update"]');

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the silent start-up check", () => {
  it("runs once after 4 s with the 20 s time-out and a failure shows nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const host = installUpdateHost({
      "plugin:updater|check": () => Promise.reject("this build has no update endpoint"),
    });
    const updates = await renderFlow();
    await tick(3_999);
    expect(host.callsOf("plugin:updater|check")).toEqual([]);
    await tick(1);
    expect(host.callsOf("plugin:updater|check")).toEqual([{ timeout: 20_000 }]);
    expect(updates().status).toBe("idle");
    expect(updates().error).toBeNull();
    expect(warn).toHaveBeenCalledWith("silent update check failed", "this build has no update endpoint");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(railEntry()).toBeNull();
    await tick(60_000);
    expect(host.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("offers a found update in the rail without opening the dialog, and a silent 'no update' stays idle", async () => {
    let reply: unknown = OFFER;
    const host = installUpdateHost({ "plugin:updater|check": () => reply });
    const updates = await renderFlow();
    await tick(4_000);
    expect(updates().status).toBe("available");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(railEntry()!.getAttribute("aria-label")).toBe("New version v1.0.6 available");
    expect(railEntry()!.textContent).toBe("New versionv1.0.6");
    // A later manual check without an update closes the held handle and drops the offer.
    reply = null;
    await act(async () => updates().checkForUpdates());
    expect(updates().status).toBe("upToDate");
    expect(host.callsOf("plugin:resources|close")).toEqual([{ rid: 7 }]);
    expect(railEntry()).toBeNull();
  });
});

describe("UpdateDialog", () => {
  it("walks the states with their titles, bodies and footers", async () => {
    const host = installUpdateHost({
      "plugin:updater|check": () => OFFER,
      "plugin:updater|install": () => Promise.reject("  disk full  "),
    });
    const updates = await renderFlow();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    expect(title()).toBe("Update available");
    expect(dialog().getByTestId("update-versions").textContent).toBe("v1.0.5v1.0.6· Mar 4, 2025");
    expect(dialog().getByText("What's new")).toBeTruthy();
    expect(dialog().getByText("Faster export").closest("[data-kind]")!.getAttribute("data-kind")).toBe("bullet");
    expect(dialog().getByText("Notes follow.").getAttribute("data-kind")).toBe("paragraph");
    expect(footerButtons()).toEqual([
      { text: "Later", disabled: false },
      { text: "Download update", disabled: false },
    ]);

    // Two clicks in the same moment (before the page re-renders) start one download.
    const download = dialog().getByRole("button", { name: "Download update" });
    await act(async () => {
      download.click();
      download.click();
    });
    await tick();
    expect(host.downloads()).toBe(1);
    expect(host.callsOf("plugin:updater|download")[0]).toMatchObject({ rid: 7 });
    expect(JSON.stringify(host.callsOf("plugin:updater|download")[0])).toContain('"onEvent":"__CHANNEL__:');
    await act(async () => host.send({ event: "Started", data: { contentLength: 2_097_152 } }));
    await tick(100);
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 1_048_576 } }));
    expect(dialog().getByTestId("update-progress-text").textContent).toBe("1.0 MB / 2.0 MB (50%)");
    expect(dialog().getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    expect(footerButtons()).toEqual([
      { text: "Download in background", disabled: false },
      { text: "Downloading 50%", disabled: true },
    ]);
    expect(railEntry()!.getAttribute("aria-label")).toBe("Downloading v1.0.6 · 50%");
    expect(railEntry()!.textContent).toBe("Downloading50%");

    // Closing the dialog leaves the download running; the rail still shows it.
    fireEvent.click(dialog().getByRole("button", { name: "Download in background" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(updates().status).toBe("downloading");
    await act(async () => host.send({ event: "Finished" }));
    await act(async () => host.finish(9));
    expect(updates().status).toBe("ready");
    expect(railEntry()!.getAttribute("aria-label")).toBe("v1.0.6 ready — click to restart");
    expect(railEntry()!.textContent).toBe("Restart to update");

    // The rail opens the dialog as it is, without a new check.
    fireEvent.click(railEntry()!);
    expect(host.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(title()).toBe("Ready to update");
    expect(dialog().getByText("Morvane 1.0.6 is ready to install")).toBeTruthy();
    expect(footerButtons()).toEqual([
      { text: "Restart later", disabled: false },
      { text: "Restart to update", disabled: false },
    ]);

    // A failed install shows its text; Retry installs again with the same bytes, no new download.
    fireEvent.click(dialog().getByRole("button", { name: "Restart to update" }));
    await tick();
    expect(dialog().getByText("Update failed")).toBeTruthy();
    expect(dialog().getByText("disk full")).toBeTruthy();
    expect(title()).toBe("Update available");
    expect(footerButtons().map((b) => b.text)).toEqual(["Close", "Retry"]);
    expect(railEntry()).not.toBeNull();
    fireEvent.click(dialog().getByRole("button", { name: "Retry" }));
    await tick();
    expect(host.callsOf("plugin:updater|install")).toEqual([
      { updateRid: 7, bytesRid: 9, restartAfterInstall: true },
      { updateRid: 7, bytesRid: 9, restartAfterInstall: true },
    ]);
    expect(host.downloads()).toBe(1);
    expect(host.callsOf("plugin:process|restart")).toEqual([]);
  });

  it("cannot be closed while installing, and restarts after the install", async () => {
    let finishInstall!: () => void;
    const host = installUpdateHost({
      "plugin:updater|check": () => OFFER,
      "plugin:updater|install": () => new Promise<void>((resolve) => (finishInstall = resolve)),
      "plugin:process|restart": () => null,
    });
    const updates = await renderFlow();
    await act(async () => updates().openUpdateDialog({ checkIfIdle: true }));
    void act(() => void updates().downloadUpdate());
    await tick();
    await act(async () => host.finish(3));
    fireEvent.click(dialog().getByRole("button", { name: "Restart to update" }));
    await tick();
    expect(dialog().getByText("Installing update and restarting…")).toBeTruthy();
    expect(footerButtons()).toEqual([
      { text: "Restart later", disabled: true },
      { text: "Restarting…", disabled: true },
    ]);
    expect(dialog().queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    await act(async () => finishInstall());
    expect(host.callsOf("plugin:process|restart")).toEqual([{}]);
  });

  it("shows a manual check's failure and retries the check", async () => {
    let fail = true;
    const host = installUpdateHost({
      "plugin:updater|check": () => (fail ? Promise.reject("network unreachable") : null),
    });
    const updates = await renderFlow();
    await act(async () => updates().openUpdateDialog({ checkIfIdle: true }));
    expect(title()).toBe("Software Update");
    expect(dialog().getByText("network unreachable")).toBeTruthy();
    expect(dialog().getByRole("link", { name: "morvane.app" })).toBeTruthy();
    expect(updates().errorPhase).toBe("check");
    expect(updates().hasAvailableUpdate).toBe(false);
    fail = false;
    fireEvent.click(dialog().getByRole("button", { name: "Retry" }));
    await tick();
    expect(host.callsOf("plugin:updater|check")).toHaveLength(2);
    expect(dialog().getByText("You're up to date")).toBeTruthy();
    expect(dialog().getByText("Morvane 1.0.5 is the latest version.")).toBeTruthy();
    expect(dialog().getByTestId("update-versions").textContent).toBe("Version 1.0.5");
    expect(footerButtons().map((b) => b.text)).toEqual(["Close"]);
  });

  it("says outside the desktop app that updates need it, and calls nothing", async () => {
    const updates = await renderFlow();
    await tick(10_000);
    await act(async () => updates().openUpdateDialog({ checkIfIdle: true }));
    expect(updates().status).toBe("idle");
    expect(dialog().getByText("App updates are only available in the desktop app.")).toBeTruthy();
    expect(footerButtons().map((b) => b.text)).toEqual(["Close"]);
  });
});

describe("download progress", () => {
  async function startDownload() {
    const host = installUpdateHost({ "plugin:updater|check": () => OFFER });
    const updates = await renderFlow();
    await act(async () => updates().checkForUpdates());
    void act(() => void updates().downloadUpdate());
    await tick();
    return { host, updates };
  }

  it("refreshes at most once per 60 ms, stays below 100 % while running, and 'Finished' completes a short count", async () => {
    const { host, updates } = await startDownload();
    const progress = () => [updates().downloadedBytes, updates().totalBytes, updates().percent];
    await act(async () => host.send({ event: "Started", data: { contentLength: 1_000 } }));
    expect(progress()).toEqual([0, 1_000, 0]);
    // Within 60 ms of the last refresh: counted, not shown.
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 300 } }));
    await tick(59);
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 300 } }));
    expect(progress()).toEqual([0, 1_000, 0]);
    await tick(1);
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 399 } }));
    expect(progress()).toEqual([999, 1_000, 99.9]);
    await tick(60);
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 1 } }));
    // Every byte has arrived, yet the plug-in has not said the end: 99.9 at most.
    expect(progress()).toEqual([1_000, 1_000, 99.9]);
    expect(updates().status).toBe("downloading");
    await act(async () => host.send({ event: "Finished" }));
    expect(progress()).toEqual([1_000, 1_000, 100]);
  });

  it("counts a download that ends short of its announced size as complete", async () => {
    const { host, updates } = await startDownload();
    await act(async () => host.send({ event: "Started", data: { contentLength: 1_000 } }));
    await tick(100);
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 999 } }));
    await act(async () => host.send({ event: "Finished" }));
    expect([updates().downloadedBytes, updates().percent]).toEqual([1_000, 100]);
    await act(async () => host.finish(4));
    expect(updates().status).toBe("ready");
  });

  it("without a content length shows the received size and a pulsing bar, then is ready", async () => {
    const { host, updates } = await startDownload();
    await act(async () => updates().openUpdateDialog());
    await act(async () => host.send({ event: "Started", data: {} }));
    expect(dialog().getByTestId("update-progress-text").textContent).toBe("0%");
    // Before any byte the bar is empty and reports no value.
    expect(dialog().getByRole("progressbar").hasAttribute("aria-valuenow")).toBe(false);
    await tick(100);
    await act(async () => host.send({ event: "Progress", data: { chunkLength: 2_048 } }));
    expect(dialog().getByTestId("update-progress-text").textContent).toBe("2.0 KB");
    expect(dialog().queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("dialog").querySelector('[data-slot="update-progress-pulse"]')).not.toBeNull();
    expect(updates().totalBytes).toBeNull();
    await act(async () => host.send({ event: "Finished" }));
    await act(async () => host.finish(4));
    expect(updates().status).toBe("ready");
    expect(updates().downloadedBytes).toBe(2_048);
  });

  it("reports a refused download and retries it on the same handle", async () => {
    const { host, updates } = await startDownload();
    await act(async () => host.fail("this copy of Morvane cannot update itself: it runs from a build folder"));
    expect(updates().status).toBe("error");
    expect(updates().errorPhase).toBe("download");
    expect(updates().hasAvailableUpdate).toBe(true);
    // About's check leaves a failed download alone: the dialog opens on it.
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    expect(host.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(dialog().getByText("this copy of Morvane cannot update itself: it runs from a build folder")).toBeTruthy();
    fireEvent.click(dialog().getByRole("button", { name: "Retry" }));
    await tick();
    expect(host.downloads()).toBe(2);
    expect(host.callsOf("plugin:updater|check")).toHaveLength(1);
  });
});

describe("release notes in the dialog", () => {
  it("shows the interface language's notes, and the default line when there are none", async () => {
    let body: string | null = JSON.stringify({ en: "- English notes", de: "- Deutsche Hinweise" });
    installUpdateHost({ "plugin:updater|check": () => ({ ...OFFER, body }) });
    const updates = await renderFlow("de");
    await act(async () => updates().openUpdateDialog({ checkIfIdle: true }));
    const notes = () => screen.getByRole("dialog").querySelector('[data-slot="update-notes"]')!;
    expect(notes().textContent).toBe("•Deutsche Hinweise");
    body = null;
    await act(async () => updates().checkForUpdates());
    expect(notes().textContent).toBe((await import("@/i18n/dictionaries/de")).de["update.defaultNotes"]);
  });
});

it("useUpdates outside its provider fails with a clear text", async () => {
  const { useUpdates } = await import("@/update/update-provider");
  const Orphan = () => {
    useUpdates();
    return null;
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => render(<Orphan />)).toThrow("useUpdates must be used within UpdateProvider");
});
