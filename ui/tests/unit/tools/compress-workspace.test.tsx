// The compress screen against a fake host: adding by drop (duplicates once, unsupported files listed
// but never sent), the requests of a first run and of reruns, progress settling items once, the
// closing notices, the save-location refusals, and the desktop-only refusals in a plain browser.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

// jsdom has no CSS.escape; the compare strip uses it to find the selected thumbnail.
if (!globalThis.CSS?.escape) {
  (globalThis as unknown as { CSS: Partial<typeof CSS> }).CSS = { ...globalThis.CSS, escape: (text: string) => text.replace(/[^\w-]/g, "\\$&") };
}

const RealImage = window.Image;
class DecodingImage {
  naturalWidth = 0;
  naturalHeight = 0;
  decoding = "auto";
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_: string) {
    setTimeout(() => {
      this.naturalWidth = 800;
      this.naturalHeight = 600;
      this.onload?.();
    }, 0);
  }
}

beforeEach(() => {
  window.Image = DecodingImage as unknown as typeof Image;
  for (const fn of Object.values(toasts)) fn.mockClear();
});
afterEach(() => {
  window.Image = RealImage;
});

const SIZES: Record<string, number> = { "/p/a.jpg": 10_000, "/p/b.gif": 4_000, "/p/c.bmp": 900, "/p/d.png": 2_000 };

/** Compresses every request to 40 % of its source, writing to the requested name. */
const compressReply: CommandHandler = (args) =>
  (args.requests as { input: string; output: string }[]).map((request, index) => ({
    index,
    input: request.input,
    outcome: { input: request.input, output: request.output, bytesIn: SIZES[request.input], bytesOut: Math.round(SIZES[request.input]! * 0.4), elapsedMs: 20 },
    error: null,
    cancelled: false,
  }));

function baseHandlers(extra: Record<string, CommandHandler> = {}): Record<string, CommandHandler> {
  return {
    file_meta: (args) => ({ name: String(args.path).split("/").pop(), sizeBytes: SIZES[String(args.path)] ?? 1, modifiedMs: null }),
    get_thumbnail: (args) => args.path,
    compress_images: compressReply,
    cancel_compress: () => true,
    ...extra,
  };
}

async function renderCompress(handlers: Record<string, CommandHandler> | null = baseHandlers()): Promise<FakeHost | null> {
  const host = handlers ? installFakeHost(handlers) : null;
  await renderWorkspace(async () => (await import("@/tools/compress/compress-workspace")).CompressWorkspace);
  return host;
}

const drop = dropFiles;
const runButton = () => screen.getByRole("button", { name: /^(Compress images|Compress again)/ });
const run = () => clickAndSettle(runButton());

describe("CompressWorkspace", () => {
  it("lists a path dropped twice once, shows a BMP as unsupported and sends only what it can compress", async () => {
    const host = (await renderCompress())!;
    await drop(host, ["/p/a.jpg", "/p/a.jpg", "/p/b.gif", "/p/c.bmp"]);
    await drop(host, ["/p/a.jpg"]);
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((row) => row.querySelector("td span.truncate")?.textContent)).toEqual(["a.jpg", "b.gif", "c.bmp"]);
    expect(screen.getByText("3 images")).toBeTruthy();
    expect(within(rows[2]!).getByText("Unsupported format")).toBeTruthy();

    await run();
    expect(host.callsOf("compress_images")).toEqual([
      {
        requests: [
          { input: "/p/a.jpg", output: "/p/a-compressed.jpg", format: "jpeg", quality: 80, overwrite: false },
          { input: "/p/b.gif", output: "/p/b-compressed.gif", format: "gif", quality: 80, overwrite: false },
        ],
      },
    ]);
    expect(toasts.success).toHaveBeenLastCalledWith("Compressed 2 images");
    expect(within(screen.getAllByRole("row")[1]!).getByText("\u221260%")).toBeTruthy();
    expect(screen.getByText("60% smaller")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Compress again/ })).toBeTruthy();
  });

  it("reruns onto the earlier outputs: unchanged, after a quality preset, and not after a suffix change", async () => {
    const written: Record<string, string> = { "/p/a.jpg": "/p/a-compressed-2.jpg" };
    const host = (await renderCompress(
      baseHandlers({
        compress_images: (args) =>
          (compressReply(args) as { outcome: { output: string; input: string } }[]).map((item) => ({
            ...item,
            outcome: { ...item.outcome, output: written[item.outcome.input] ?? item.outcome.output },
          })),
      }),
    ))!;
    await drop(host, ["/p/a.jpg", "/p/d.png"]);
    await run();
    await run();
    const second = host.callsOf("compress_images")[1]!.requests;
    expect(second).toEqual([
      { input: "/p/a.jpg", output: "/p/a-compressed-2.jpg", format: "jpeg", quality: 80, overwrite: true },
      { input: "/p/d.png", output: "/p/d-compressed.png", format: "png", quality: 80, overwrite: true },
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Strong" }));
    expect(screen.getByRole("button", { name: "Strong" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("65%")).toBeTruthy();
    expect(screen.getByRole("button", { name: /^Compress images/ })).toBeTruthy();
    await run();
    expect(host.callsOf("compress_images")[2]!.requests).toMatchObject([
      { output: "/p/a-compressed-2.jpg", quality: 65, overwrite: true },
      { output: "/p/d-compressed.png", quality: 65, overwrite: true },
    ]);

    fireEvent.change(screen.getByRole("textbox", { name: "Add suffix" }), { target: { value: "-sm*all" } });
    expect((screen.getByRole("textbox", { name: "Add suffix" }) as HTMLInputElement).value).toBe("-small");
    await run();
    expect(host.callsOf("compress_images")[3]!.requests).toMatchObject([
      { output: "/p/a-small.jpg", overwrite: false },
      { output: "/p/d-small.png", overwrite: false },
    ]);
  });

  it("after a quality change, a chosen folder takes every output; nothing overwrites the earlier files", async () => {
    const host = (await renderCompress(baseHandlers({ "plugin:dialog|open": (args) => (args.directory ? "/out" : []) })))!;
    await drop(host, ["/p/a.jpg", "/p/d.png"]);
    await run();
    // The earlier outputs are kept for the next run here, so the items wait with their paths.
    fireEvent.click(screen.getByRole("button", { name: "Strong" }));
    fireEvent.click(screen.getByRole("button", { name: "Choose folder" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
      await flush();
    });
    expect(screen.getByText("/out")).toBeTruthy();
    await run();
    expect(host.callsOf("compress_images")[1]!.requests).toEqual([
      { input: "/p/a.jpg", output: "/out/a.jpg", format: "jpeg", quality: 65, overwrite: false },
      { input: "/p/d.png", output: "/out/d.png", format: "png", quality: 65, overwrite: false },
    ]);
  });

  it("settles an item once from its progress event, returns cancelled items to pending and reports the partial cancel", async () => {
    let finish: (reply: unknown) => void = () => {};
    const host = (await renderCompress(baseHandlers({ compress_images: () => new Promise((resolve) => (finish = resolve)) })))!;
    await drop(host, ["/p/a.jpg", "/p/d.png"]);
    await act(async () => {
      fireEvent.click(runButton());
      await flush();
    });
    expect(screen.getByText("Compressing…", { selector: "[role=status] span" })).toBeTruthy();
    await act(async () => {
      host.emit("morvane://compress-progress", { index: 0, input: "/p/a.jpg", outcome: { output: "/p/a-compressed.jpg", bytesOut: 10_000, elapsedMs: 5 }, error: null, cancelled: false });
    });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(host.callsOf("cancel_compress")).toHaveLength(1);
    expect(screen.getByText("Cancelling…", { selector: "[role=status] span" })).toBeTruthy();
    await act(async () => {
      // The reply repeats the first item with another outcome: the event already settled it.
      finish([
        { index: 0, input: "/p/a.jpg", outcome: { output: "/p/other.jpg", bytesOut: 1, elapsedMs: 1 }, error: null, cancelled: false },
        { index: 1, input: "/p/d.png", outcome: null, error: "cancelled", cancelled: true },
      ]);
      await flush();
    });
    expect(toasts.info).toHaveBeenLastCalledWith("Cancelled after processing 1 images");
    expect(host.listenerCount("morvane://compress-progress")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    const [first, second] = screen.getAllByRole("row").slice(1);
    // Same size as the source: "0%", with the hint that the original was kept.
    expect(within(first!).getByText("0%").getAttribute("title")).toBe("Already optimal; original file kept");
    expect(second!.getAttribute("data-status")).toBe("pending");
    await run();
    expect(host.callsOf("compress_images")[1]!.requests).toEqual([{ input: "/p/d.png", output: "/p/d-compressed.png", format: "png", quality: 80, overwrite: false }]);
  });

  it("marks every unsettled item failed with the text of a rejected call", async () => {
    const host = (await renderCompress(baseHandlers({ compress_images: () => Promise.reject("cannot read /p/a.jpg: gone") })))!;
    await drop(host, ["/p/a.jpg"]);
    await run();
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    expect(screen.getAllByRole("row")[1]!.getAttribute("data-status")).toBe("error");
    expect(screen.getByText("cannot read /p/a.jpg: gone")).toBeTruthy();
    expect(toasts.error).toHaveBeenLastCalledWith("1 files failed");
  });

  it("refuses an empty suffix next to the originals and a missing folder", async () => {
    const host = (await renderCompress())!;
    await drop(host, ["/p/a.jpg"]);
    fireEvent.change(screen.getByRole("textbox", { name: "Add suffix" }), { target: { value: "" } });
    expect(screen.getByText("Required when saving next to the original.").dataset.tone).toBe("error");
    expect((runButton() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
      await flush();
    });
    expect(toasts.error).toHaveBeenLastCalledWith("Required when saving next to the original.");

    fireEvent.click(screen.getByRole("button", { name: "Choose folder" }));
    expect(screen.getByText("No folder selected")).toBeTruthy();
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
      await flush();
    });
    expect(toasts.error).toHaveBeenLastCalledWith("No folder selected");
    expect(host.callsOf("compress_images")).toEqual([]);
  });

  it("in a plain browser, refuses to run or read folders with the desktop-only text", async () => {
    await renderCompress(null);
    fireEvent.click(screen.getByRole("button", { name: "Add folder" }));
    expect(toasts.error).toHaveBeenLastCalledWith("Compression runs in the desktop app only");
    expect(screen.getByText("Compression runs in the desktop app only")).toBeTruthy();
  });

  it("words the item menu for the platform's file manager", async () => {
    const host = (await renderCompress())!;
    await drop(host, ["/p/a.jpg"]);
    fireEvent.click(screen.getByRole("button", { name: "List" }));
    fireEvent.click(screen.getByRole("button", { name: "More actions for a.jpg" }));
    expect(screen.getByRole("menuitem", { name: "Reveal original in Files" })).toBeTruthy();
  });
});
