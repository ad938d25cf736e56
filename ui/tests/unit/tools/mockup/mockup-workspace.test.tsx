// The Screen Mockup screen against a fake host: the catalog is read when the screen first shows,
// then checked once without force, and read again on every catalog-updated event for the screen's
// life; the sync button forces a refresh and reports each answer; a dropped screenshot is probed
// and framed (a build without frame host gives the browser shell); the export request names the
// file beside the screenshot and its message offers to show it; a template's slots take dropped
// files in order and a slot without one stops the export.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BROWSER_DEVICE_SNAPSHOT } from "@/ipc/browser-fallbacks";
import { flush, installFakeHost } from "../../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../../support/render-workspace";
import { drawnDeviceLayout } from "@/tools/mockup/mockup-geometry";
import { DEFAULT_DEVICE, DEFAULT_PLACEMENT, type ProceduralSelection } from "@/tools/mockup/mockup-tables";
import { catalogOf, FRAME_HOST } from "./mockup-fixtures";

// The stage's draws, seen through the real function (each test sets what the spy does).
vi.mock("@/tools/mockup/mockup-preview", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/tools/mockup/mockup-preview")>();
  return { ...original, drawMockupPreview: vi.fn(original.drawMockupPreview) };
});

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

type Toasts = Record<"success" | "info" | "error", ReturnType<typeof vi.fn>>;
const UPDATED = "morvane://mockup-catalog-updated";

const probe = (args: Record<string, unknown>) =>
  (args.paths as string[]).map((path) => ({
    path, name: path.split("/").pop(), sizeBytes: 2000, width: 1179, height: 2556, format: "png", pages: 1, bitDepth: 8, hasAlpha: false, error: null,
  }));

async function renderMockup(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}, manifest = structuredClone(BROWSER_DEVICE_SNAPSHOT)) {
  const catalog = catalogOf(manifest);
  const host = installFakeHost({
    mockup_get_catalog: () => catalog,
    mockup_sync_catalog: () => ({ status: "skippedTtl", manifestVersion: String(manifest.manifestVersion), error: null, catalog }),
    mockup_ensure_device_assets: (args) => ({ ...args, framePath: null, maskPath: null, thumbPath: null, cached: false }),
    probe_images: probe,
    mockup_export: (args) => ({ output: (args.request as { output: string }).output, width: 1920, height: 1440, bytesOut: 2_400_000 }),
    mockup_copy: () => null,
    reveal_in_finder: () => null,
    ...handlers,
  });
  const { toast } = (await import("@/components/toast")) as unknown as { toast: Toasts };
  await renderWorkspace(async () => (await import("@/tools/mockup/mockup-workspace")).MockupWorkspace);
  await act(flush);
  return { host, toast };
}

const settle = () => act(async () => {
  await flush();
  await flush();
});

describe("the Screen Mockup screen", () => {
  beforeEach(() => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.clearAllMocks();
  });

  it("reads the catalog, checks it once without force, and reads it again on each update event", async () => {
    const { host } = await renderMockup();
    expect(host.calls.filter((c) => c.cmd.startsWith("mockup_")).map((c) => [c.cmd, c.args])).toEqual([
      ["mockup_get_catalog", {}],
      ["mockup_sync_catalog", { force: false }],
    ]);
    expect(host.listenerCount(UPDATED)).toBe(1);
    await act(async () => {
      host.emit(UPDATED);
      await flush();
    });
    expect(host.callsOf("mockup_get_catalog")).toHaveLength(2);
  });

  it("keeps quiet when the unforced check fails", async () => {
    const { toast } = await renderMockup({ mockup_sync_catalog: () => Promise.reject("offline") });
    expect(toast.error).not.toHaveBeenCalled();
    expect(screen.getByText("Drop a screenshot to frame")).toBeTruthy();
  });

  it("frames a dropped screenshot in the browser shell when the build has no frame host", async () => {
    const { host } = await renderMockup();
    await dropFiles(host, ["/shots/notes.txt", "/shots/home.png", "/shots/other.png"]);
    // One slot takes one file: only the first accepted one is probed.
    expect(host.callsOf("probe_images")).toEqual([{ paths: ["/shots/home.png"] }]);
    expect(screen.getByRole("tab", { name: "Web", selected: true })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Safari (Light)", pressed: true })).toBeTruthy();
    expect(host.callsOf("mockup_ensure_device_assets")).toEqual([]);
  });

  it("puts a drawn shell's box round its toolbar and screenshot, where the preview draws it", async () => {
    const { host } = await renderMockup();
    await dropFiles(host, ["/shots/home.png"]);
    const box = document.querySelector<HTMLElement>('[data-slot="mockup-slot"]')!;
    const drawn = drawnDeviceLayout(1179, 2556, { canvasPreset: "4:3", exportScale: 1, ...DEFAULT_PLACEMENT }, DEFAULT_DEVICE as ProceduralSelection).box;
    expect(drawn.height).toBe(1152);
    // The stage shows the canvas scaled: the box keeps the drawn shell's proportions, toolbar included.
    expect(parseFloat(box.style.width) / parseFloat(box.style.height)).toBeCloseTo(drawn.width / drawn.height, 6);
    expect(parseFloat(box.style.width) / parseFloat(box.style.height)).not.toBeCloseTo(1179 / 2556, 2);
  });

  it("moves and scales a dragged device on the stage, and gives the workspace the result on release", async () => {
    const { host } = await renderMockup();
    await dropFiles(host, ["/shots/home.png"]);
    const box = () => document.querySelector<HTMLElement>('[data-slot="mockup-slot"]')!;
    const px = (key: "left" | "top" | "width") => parseFloat(box().style[key]);
    const sentConfig = async () => {
      await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
      return (host.callsOf("mockup_export").at(-1) as { request: { config: Record<string, number> } }).request.config;
    };
    const reset = () => within(document.querySelector<HTMLElement>('[data-slot="mockup-stage-bar"]')!).queryByRole("button", { name: "Reset" });
    const guides = () => ["x", "y"].filter((axis) => document.querySelector(`[data-slot="mockup-guide-${axis}"]`));
    // The stage measures nothing in this document: its area stays 800 x 600, so the 4:3 canvas shows 682.7 px wide.
    const shownWidth = (512 * 1920) / 1440;
    const start = { left: px("left"), top: px("top"), width: px("width") };

    // 60 px right and 3 px down: x follows the pointer, y stays in the snap and shows its guide.
    fireEvent.pointerDown(box(), { button: 0, pointerId: 1, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(box(), { pointerId: 1, clientX: 160, clientY: 103 });
    // Within half a pixel: the box lands on whole pixels of the export canvas.
    const left = px("left");
    expect(left).toBeCloseTo(start.left + 60, 0);
    expect(px("top")).toBe(start.top);
    expect(guides()).toEqual(["y"]);
    // The framing is the workspace's only once the pointer is released.
    expect(reset()).toBeNull();
    fireEvent.pointerUp(box(), { pointerId: 1, clientX: 160, clientY: 103 });
    expect(guides()).toEqual([]);
    expect(reset()).toBeTruthy();
    expect(px("left")).toBe(left);
    const moved = await sentConfig();
    expect(moved.offsetX).toBeCloseTo(60 / shownWidth, 9);
    expect(moved.offsetY).toBe(0);

    // A corner pulled to 80 % of its distance from the box centre (0, 0 here: nothing is laid out).
    const corner = document.querySelector<HTMLElement>('[data-slot="mockup-corner"]')!;
    fireEvent.pointerDown(corner, { button: 0, pointerId: 2, clientX: 100, clientY: 0 });
    fireEvent.pointerMove(corner, { pointerId: 2, clientX: 80, clientY: 0 });
    const live = px("width");
    expect(live).toBeLessThan(start.width * 0.85);
    fireEvent.pointerUp(corner, { pointerId: 2, clientX: 80, clientY: 0 });
    // The box drawn from the workspace's state sits where the drag had put it.
    expect(px("width")).toBe(live);
    const scaled = await sentConfig();
    expect(scaled.deviceScale).toBe(0.64);
    expect(scaled.offsetX).toBeCloseTo(60 / shownWidth, 9);
  });

  it("draws the dragged device as a moving slot only while it is moved, not while it is scaled", async () => {
    const { drawMockupPreview } = await import("@/tools/mockup/mockup-preview");
    const draws = vi.mocked(drawMockupPreview);
    const { host } = await renderMockup();
    await dropFiles(host, ["/shots/home.png"]);
    // A context that takes the draws: the spy only records which slot each one moves.
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage: () => {} } as unknown as CanvasRenderingContext2D);
    draws.mockImplementation(() => {});
    const box = () => document.querySelector<HTMLElement>('[data-slot="mockup-slot"]')!;
    const slotId = box().dataset.slotId;
    const moving = () => draws.mock.calls.at(-1)?.[1].movingSlotId ?? null;
    const step = (fn: () => void) => act(async () => {
      fn();
      await new Promise((resolve) => setTimeout(resolve, 40));
    });

    await step(() => fireEvent.pointerDown(box(), { button: 0, pointerId: 1, clientX: 100, clientY: 100 }));
    expect(moving()).toBe(slotId);
    const during = draws.mock.calls.length;
    await step(() => fireEvent.pointerMove(box(), { pointerId: 1, clientX: 140, clientY: 130 }));
    expect(draws.mock.calls.length).toBeGreaterThan(during);
    expect(moving()).toBe(slotId);
    await step(() => fireEvent.pointerUp(box(), { pointerId: 1, clientX: 140, clientY: 130 }));
    // The finished move is drawn in full.
    expect(moving()).toBeNull();

    const corner = document.querySelector<HTMLElement>('[data-slot="mockup-corner"]')!;
    const before = draws.mock.calls.length;
    await step(() => fireEvent.pointerDown(corner, { button: 0, pointerId: 2, clientX: 100, clientY: 0 }));
    await step(() => fireEvent.pointerMove(corner, { pointerId: 2, clientX: 80, clientY: 0 }));
    expect(draws.mock.calls.length).toBeGreaterThan(before);
    expect(draws.mock.calls.slice(before).map((c) => c[1].movingSlotId ?? null)).toEqual(draws.mock.calls.slice(before).map(() => null));
    await step(() => fireEvent.pointerUp(corner, { pointerId: 2, clientX: 80, clientY: 0 }));
  });

  it("paints a chosen background picture in the preview once it has loaded", async () => {
    const { drawMockupPreview } = await import("@/tools/mockup/mockup-preview");
    const draws = vi.mocked(drawMockupPreview);
    const { host } = await renderMockup({ "plugin:dialog|open": () => "/walls/dunes.jpg" });
    // Imported after the fake host is in, as the screen's own modules are.
    const { toAssetUrl } = await import("@/ipc/asset-url");
    await dropFiles(host, ["/shots/home.png"]);
    // From here pictures count as loaded as soon as they are asked for.
    vi.spyOn(HTMLImageElement.prototype, "complete", "get").mockReturnValue(true);
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(64);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage: () => {} } as unknown as CanvasRenderingContext2D);
    draws.mockImplementation(() => {});
    await clickAndSettle(screen.getAllByRole("button", { name: "Image" })[0]!);
    await clickAndSettle(screen.getByRole("button", { name: "Choose background image" }));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 40)));
    const images = draws.mock.calls.at(-1)?.[1].images;
    expect(images && [...images.keys()]).toEqual(["/walls/dunes.jpg"]);
    expect((images!.get("/walls/dunes.jpg") as HTMLImageElement).src).toBe(toAssetUrl("/walls/dunes.jpg"));
  });

  it("lists raster devices as not available in a build without frame host", async () => {
    const { host } = await renderMockup();
    await dropFiles(host, ["/shots/home.png"]);
    await clickAndSettle(screen.getByRole("tab", { name: "Phone" }));
    await clickAndSettle(screen.getByRole("button", { name: "Choose device" }));
    // The slot keeps its shell: no frame can be fetched.
    expect(screen.getByRole("tab", { name: "Phone", selected: true })).toBeTruthy();
    const rows = screen.getAllByRole("option");
    expect(rows.length).toBeGreaterThan(0);
    for (const row of rows) expect(within(row).getByText("Not available in this build")).toBeTruthy();
    expect(host.callsOf("mockup_ensure_device_assets")).toEqual([]);
  });

  it("asks a variant's thumbnail and assets once each, and asks again after a failure", async () => {
    let fail = true;
    const manifest = { ...structuredClone(BROWSER_DEVICE_SNAPSHOT), assetsBaseUrl: FRAME_HOST };
    const { host } = await renderMockup(
      {
        mockup_ensure_device_assets: (args) => {
          if (!args.includeThumbOnly && fail) return Promise.reject("Frame download failed");
          return { ...args, framePath: null, maskPath: null, thumbPath: `/cache/${String(args.variantId)}.webp`, cached: false };
        },
      },
      manifest,
    );
    await dropFiles(host, ["/shots/home.png"]);
    await settle();
    const asked = () => host.callsOf("mockup_ensure_device_assets").map((a) => `${String(a.deviceId)}/${String(a.variantId)}:${String(a.includeThumbOnly)}`);
    // 1179 x 2556 with the snapshot: the featured Pro Max in black.
    expect(asked()).toContain("apple-iphone-18-pro-max/black:false");
    expect(asked().filter((k) => k === "apple-iphone-18-pro-max/black:true")).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toBe("Frame download failed");

    // Another device and back: the failed key is asked again, the thumbnail is not.
    fail = false;
    await clickAndSettle(screen.getByRole("tab", { name: "Web" }));
    await clickAndSettle(screen.getByRole("tab", { name: "Phone" }));
    await settle();
    expect(asked().filter((k) => k === "apple-iphone-18-pro-max/black:false")).toHaveLength(2);
    expect(asked().filter((k) => k === "apple-iphone-18-pro-max/black:true")).toHaveLength(1);
    // A reply without frame paths reads as unavailable assets.
    expect(screen.getByRole("alert").textContent).toBe("Device frame assets are unavailable");
  });

  it("exports beside the screenshot and offers to show the file, then copies", async () => {
    const { host, toast } = await renderMockup();
    await dropFiles(host, ["/shots/home.png"]);
    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    const [sent] = host.callsOf("mockup_export") as { request: Record<string, unknown> }[];
    expect(sent!.request).toMatchObject({ input: "/shots/home.png", output: "/shots/home-mockup.png", overwrite: false, format: "png", quality: 92 });
    expect(sent!.request.slots).toBeUndefined();
    expect((sent!.request.config as { device: unknown }).device).toEqual({ kind: "procedural", shell: "safari-light", addressBarText: "", cornerRadius: 12, showBorder: true });
    expect(toast.success).toHaveBeenCalledWith("1920 × 1440 · 2.3 MB", expect.objectContaining({ action: expect.objectContaining({ label: "Show in Files" }) }));
    const action = toast.success.mock.calls[0]![1].action as { onClick: () => void };
    await act(async () => {
      action.onClick();
      await flush();
    });
    expect(host.callsOf("reveal_in_finder")).toEqual([{ path: "/shots/home-mockup.png" }]);

    await clickAndSettle(screen.getByRole("button", { name: /^Copy/ }));
    expect(host.callsOf("mockup_copy")).toEqual([{ request: expect.objectContaining({ input: "/shots/home.png" }) }]);
    expect(toast.success).toHaveBeenLastCalledWith("Copied mockup PNG to clipboard", expect.anything());
  });

  it("fills a template's slots in order and stops an export while one lacks a screenshot", async () => {
    const { host, toast } = await renderMockup();
    await dropFiles(host, ["/shots/a.png"]);
    await clickAndSettle(screen.getByRole("button", { name: "Multi" }));
    await clickAndSettle(screen.getByRole("button", { name: "3× Center Hero" }));
    expect(screen.getAllByRole("button", { name: /^#\d$/ }).map((b) => b.textContent)).toEqual(["#1", "#2", "#3"]);

    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    expect(host.callsOf("mockup_export")).toEqual([]);
    expect(toast.info).toHaveBeenCalledWith("Please add a screenshot to every device before exporting");
    expect(screen.getByRole("button", { name: "#2", pressed: true })).toBeTruthy();

    await dropFiles(host, ["/shots/b.png", "/shots/c.png"]);
    await settle();
    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    const [sent] = host.callsOf("mockup_export") as { request: { slots: { input: string; zIndex: number; offsetX: number }[] } }[];
    expect(sent!.request.slots.map((s) => [s.input, s.zIndex, s.offsetX])).toEqual([
      ["/shots/a.png", 0, -0.27],
      ["/shots/b.png", 2, 0],
      ["/shots/c.png", 1, 0.27],
    ]);
  });

  it.each([
    ["updated", null, "success", "Device catalog updated to v2026.12.11.0233"],
    ["notModified", null, "info", "Device catalog is already up to date"],
    ["offlineFallback", "Network unreachable", "error", "Network unreachable"],
  ] as const)("reports a forced sync that answers %s", async (status, error, kind, text) => {
    const manifest = structuredClone(BROWSER_DEVICE_SNAPSHOT);
    const { host, toast } = await renderMockup({
      mockup_sync_catalog: (args) => ({ status: args.force ? status : "skippedTtl", manifestVersion: "2026.12.11.0233", error, catalog: catalogOf(manifest) }),
    });
    await dropFiles(host, ["/shots/home.png"]);
    await clickAndSettle(screen.getByRole("button", { name: /^Sync device catalog/ }));
    expect(host.callsOf("mockup_sync_catalog").at(-1)).toEqual({ force: true });
    expect(toast[kind]).toHaveBeenCalledWith(text);
  });

  it("reports a failed forced sync with its text", async () => {
    let calls = 0;
    const { host, toast } = await renderMockup({
      mockup_sync_catalog: () => (calls++ === 0 ? Promise.reject("quiet") : Promise.reject("Catalog host refused")),
    });
    await dropFiles(host, ["/shots/home.png"]);
    await clickAndSettle(screen.getByRole("button", { name: /^Sync device catalog/ }));
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenCalledWith("Catalog host refused");
  });
});

describe("Screen Mockup texts", () => {
  it("names the transparent lock and the drop overlay", async () => {
    const { host } = await renderMockup();
    await dropFiles(host, ["/shots/home.png"]);
    fireEvent.click(screen.getByRole("button", { name: "Transparent" }));
    await settle();
    expect(screen.getByText("Transparent background always exports lossless PNG")).toBeTruthy();
    await clickAndSettle(screen.getByRole("button", { name: /^Export/ }));
    expect((host.callsOf("mockup_export")[0]!.request as { format: string }).format).toBe("png");
  });
});
