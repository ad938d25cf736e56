// The GIF editor screen against a fake host: automatic previews (one per pause, stale replies
// dropped, a cancelled reply keeping the picture, big GIFs only in the compressed view), the
// ".gif" refusal, and an export that overwrites its own file on a repeat.
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { dropFiles, renderWorkspace } from "../support/render-workspace";

const toasts = vi.hoisted(() => Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  for (const fn of [toasts, toasts.success, toasts.error]) fn.mockClear();
  vi.stubGlobal("fetch", vi.fn(async () => { throw new Error("no assets in tests"); }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const advance = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

function probe(path: string, sizeBytes = 2048) {
  return {
    path, name: path.split("/").pop(), sizeBytes, width: 120, height: 80, frameCount: 10, frameDelaysCs: Array(10).fill(5),
    totalDurationMs: 500, avgFps: 20, loopCount: 0, hasTransparency: false, colorCount: 128,
  };
}

interface Pending { resolve: (v: unknown) => void; reject: (e: unknown) => void }

function handlers(pending: Pending[], extra: Record<string, CommandHandler> = {}): Record<string, CommandHandler> {
  return {
    gif_probe: (args) => probe(String(args.path), String(args.path).includes("big") ? 30 * 1_048_576 : 2048),
    gif_clear_preview: () => null,
    cancel_gif: () => false,
    gif_preview: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
    ...extra,
  };
}
const previewReply = (n: number) => ({
  input: "/g/a.gif", output: `/cache/gif-preview/preview-1-${n}.gif`, bytesIn: 2048, bytesOut: 1000 + n, width: 120, height: 80,
  frameCount: 10, durationMs: 500, effectiveLossy: 80, effectiveColors: 128, droppedForMinDelay: 0, elapsedMs: 5, warnings: [],
});

async function renderGif(pending: Pending[], extra: Record<string, CommandHandler> = {}): Promise<FakeHost> {
  const host = installFakeHost(handlers(pending, extra));
  await renderWorkspace(async () => (await import("@/tools/gif-editor/gif-editor-workspace")).GifEditorWorkspace);
  return host;
}

const button = (name: string | RegExp) => screen.getAllByRole("button", { name })[0]!;
/** A click under fake timers: the work it starts runs, the timers it sets wait. */
const click = (name: string | RegExp) =>
  act(async () => {
    fireEvent.click(button(name));
    await vi.advanceTimersByTimeAsync(0);
  });

describe("GifEditorWorkspace", () => {
  it("previews once per pause and keeps only the newest reply", async () => {
    const pending: Pending[] = [];
    const host = await renderGif(pending);
    await dropFiles(host, ["/g/notes.txt"]);
    expect(toasts.error).toHaveBeenCalledWith("Only .gif files are supported in GIF Editor");
    await dropFiles(host, ["/g/a.gif"]);
    expect(host.callsOf("gif_probe")).toEqual([{ path: "/g/a.gif" }]);
    vi.useFakeTimers();
    await advance(2000);
    expect(host.callsOf("gif_preview")).toHaveLength(0); // nothing edited yet

    await click("Compression");
    await click("Balanced");
    await advance(600);
    expect(host.callsOf("gif_preview")).toHaveLength(0);
    await click("Strong"); // a change inside the pause starts the wait again
    await advance(600);
    expect(host.callsOf("gif_preview")).toHaveLength(0);
    await advance(60);
    expect(host.callsOf("gif_preview")).toHaveLength(1);
    expect(host.callsOf("gif_preview")[0]).toMatchObject({ input: "/g/a.gif", params: expect.objectContaining({ lossy: 140, colors: 64, flipV: false, trimEnd: 9 }) });

    await click("Light");
    await advance(700);
    expect(host.callsOf("gif_preview")).toHaveLength(2);
    // The newer reply first, then the older one late: the older one is dropped.
    await act(async () => {
      pending[1]!.resolve(previewReply(2));
      pending[0]!.resolve(previewReply(1));
      await vi.advanceTimersByTimeAsync(0);
    });
    await click("Compressed");
    await advance(450); // the compressed view previews at once
    const img = () => document.querySelector('[data-slot="gif-preview"]')?.getAttribute("src") ?? "";
    expect(img()).toMatch(/preview-1-2\.gif\?v=2$/);
    expect(host.callsOf("gif_preview")).toHaveLength(3);
    await act(async () => {
      pending[2]!.reject("cancelled");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(img()).toMatch(/preview-1-2\.gif\?v=2$/); // a cancelled preview keeps the picture
    expect(screen.queryByText("Preview failed")).toBeNull();

    await click("Lossless");
    expect(screen.getByText("Parameters changed — preview is outdated")).toBeTruthy();
    await advance(450);
    await act(async () => {
      pending[3]!.reject("gifsicle exited with an error");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Preview failed")).toBeTruthy();
  });

  it("previews a 30 MB GIF only in the compressed view", async () => {
    const pending: Pending[] = [];
    const host = await renderGif(pending);
    await dropFiles(host, ["/g/big.gif"]);
    vi.useFakeTimers();
    await click("Compression");
    await click("Strong");
    await advance(2000);
    expect(host.callsOf("gif_preview")).toHaveLength(0);
    await click("Compressed");
    await advance(450);
    expect(host.callsOf("gif_preview")).toHaveLength(1);
  });

  it("exports a second time over the file of the first", async () => {
    const pending: Pending[] = [];
    let n = 0;
    const host = await renderGif(pending, {
      gif_export: (args) => ({ ...previewReply(0), output: n++ === 0 ? "/g/a-edited-2.gif" : (args.request as { output: string }).output }),
    });
    await dropFiles(host, ["/g/a.gif"]);
    vi.useFakeTimers();
    await click(/Export GIF/);
    await click(/Export GIF/);
    const [first, second] = host.callsOf("gif_export");
    expect(first!.request).toMatchObject({ input: "/g/a.gif", output: "/g/a-edited.gif", overwrite: false });
    expect(second!.request).toMatchObject({ output: "/g/a-edited-2.gif", overwrite: true });
    expect(toasts.success).toHaveBeenCalledWith("GIF exported", expect.objectContaining({ description: expect.stringContaining("a-edited-2.gif") }));
    await click("Speed");
    await click("2×");
    await click(/Export GIF/);
    expect(host.callsOf("gif_export")[2]!.request).toMatchObject({ output: "/g/a-edited.gif", overwrite: false });
  });
});
