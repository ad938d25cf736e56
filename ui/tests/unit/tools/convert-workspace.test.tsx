// The convert screen against a fake host: skipping images already in the target format, the
// "-converted" name, the JPEG background as typed, no background for WebP, results matched by index
// with their warnings, and the closing notice that counts the skipped images.
import { fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  for (const fn of Object.values(toasts)) fn.mockClear();
  // The table shows every item's result; the tests read it.
  window.localStorage.setItem("morvane-convert-layout", "list");
});

const FORMATS: Record<string, string | null> = { png: "png", jpg: "jpeg", heic: "heic", gif: null };

const probeReply: CommandHandler = (args) =>
  (args.paths as string[]).map((path) => {
    const ext = path.split(".").pop()!;
    const format = FORMATS[ext] ?? null;
    return {
      path, name: path.split("/").pop(), sizeBytes: 1000, width: 40, height: 30, format,
      pages: ext === "heic" ? 3 : 1, bitDepth: 8, hasAlpha: ext === "png", error: format ? null : "not a convertible image",
    };
  });

const convertReply: CommandHandler = (args) =>
  (args.requests as { input: string; output: string; format: string; background?: string }[]).map((request, index) => ({
    index,
    input: request.input,
    outcome: {
      input: request.input, output: request.output, sourceFormat: "png", format: request.format, bytesIn: 1000, bytesOut: 700, width: 40, height: 30,
      elapsedMs: 12, warnings: request.background ? [{ code: "alphaFlattened", detail: request.background.toLowerCase() }] : [],
    },
    error: null,
    cancelled: false,
  }));

async function renderConvert(): Promise<FakeHost> {
  const host = installFakeHost({ probe_images: probeReply, convert_images: convertReply, get_thumbnail: (args) => args.path });
  await renderWorkspace(async () => (await import("@/tools/convert/convert-workspace")).ConvertWorkspace);
  return host;
}

const drop = dropFiles;
const run = () => clickAndSettle(screen.getByRole("button", { name: /^(Convert images|Convert again)/ }));

const rowOf = (name: string) => screen.getAllByRole("row").find((row) => row.textContent?.includes(name))!;

describe("ConvertWorkspace", () => {
  it("skips a PNG bound for PNG without sending anything, and names it -converted once skipping is off", async () => {
    const host = await renderConvert();
    await drop(host, ["/p/a.png"]);
    fireEvent.click(screen.getByRole("button", { name: "PNG" }));
    expect(screen.getByText("Lossless")).toBeTruthy();
    await run();
    expect(host.callsOf("convert_images")).toEqual([]);
    expect(toasts.info).toHaveBeenLastCalledWith("All 1 images are already in the target format");
    expect(rowOf("a.png").getAttribute("data-status")).toBe("skipped");

    fireEvent.click(screen.getByRole("switch", { name: "Skip same-format images" }));
    await run();
    expect(host.callsOf("convert_images")).toEqual([
      { requests: [{ input: "/p/a.png", output: "/p/a-converted.png", format: "png", quality: 90, overwrite: false }] },
    ]);
  });

  it("sends the typed background normalised for JPEG, shows the flattening warning, and counts the skipped", async () => {
    const host = await renderConvert();
    await drop(host, ["/p/a.png", "/p/b.jpg", "/p/c.gif"]);
    expect(within(rowOf("c.gif")).getByText("not a convertible image")).toBeTruthy();
    const field = screen.getByRole("textbox", { name: "Background color" });
    fireEvent.change(field, { target: { value: "#0f" } });
    fireEvent.change(field, { target: { value: "#0f0" } });
    await run();
    expect(host.callsOf("convert_images")[0]!.requests).toEqual([
      { input: "/p/a.png", output: "/p/a.jpg", format: "jpeg", quality: 90, background: "#00FF00", overwrite: false },
    ]);
    expect(toasts.success).toHaveBeenLastCalledWith("Converted 1 images (1 skipped)");
    expect(within(rowOf("a.png")).getByLabelText("Transparent areas were flattened onto #00FF00")).toBeTruthy();
    expect(rowOf("b.jpg").getAttribute("data-status")).toBe("skipped");
  });

  it("sends no background for WebP and reruns onto the earlier output after a quality change", async () => {
    const host = await renderConvert();
    await drop(host, ["/p/a.png", "/p/d.heic"]);
    fireEvent.click(screen.getByRole("button", { name: "WebP" }));
    expect(screen.queryByRole("textbox", { name: "Background color" })).toBeNull();
    await run();
    const first = host.callsOf("convert_images")[0]!.requests as Record<string, unknown>[];
    expect(first.map((r) => [r.output, "background" in r])).toEqual([["/p/a.webp", false], ["/p/d.webp", false]]);
    expect(toasts.success).toHaveBeenLastCalledWith("Converted 2 images");
    expect(screen.getByRole("button", { name: /^Convert again/ })).toBeTruthy();

    fireEvent.keyDown(screen.getAllByRole("slider")[0]!, { key: "ArrowLeft" });
    await run();
    expect(host.callsOf("convert_images")[1]!.requests).toMatchObject([
      { output: "/p/a.webp", quality: 89, overwrite: true },
      { output: "/p/d.webp", quality: 89, overwrite: true },
    ]);
  });
});
