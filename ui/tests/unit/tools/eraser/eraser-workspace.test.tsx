// The AI Eraser screen against a fake host: strokes painted on the stage go to the back end in one
// erase a moment after the brush lifts and the preview replaces the photo; undo first takes back
// a pending stroke without the back end; a missing model asks for its download instead of
// erasing; the export of a TIFF is a PNG beside it that never replaces a file; failures say so
// with the back end's text; a late load and a closed photo close their sessions.
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type FakeHost } from "../../support/fake-host";
import { dropFiles, renderWorkspace } from "../../support/render-workspace";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const SCAN = "/photos/scan.tif";
const MODEL = {
  id: "eraser-big-lama-fp16w", toolId: "eraser", bundleId: null, bundleName: null, name: "Big-LaMa", fileName: "lama-fp16w.onnx", url: "", sizeBytes: 1,
  sha256: null, required: true, license: null, author: null, installed: true, installedBytes: 1, localPath: "/m/lama-fp16w.onnx", downloading: false,
};

interface Pending<T = unknown> {
  args: Record<string, unknown>;
  resolve: (reply: T) => void;
  reject: (error: unknown) => void;
}

interface Setup {
  host: FakeHost;
  loads: Pending[];
  erases: Pending[];
  onRequestModelDownload: ReturnType<typeof vi.fn>;
  toast: { error: ReturnType<typeof vi.fn>; success: ReturnType<typeof vi.fn> };
}

const loadReply = (path: string, sessionId: string) => ({
  sessionId, path, width: 800, height: 600, sourceFormat: "tiff", bytesIn: 5000, warnings: [], displayPath: "/cache/eraser-display-1.png",
});
const state = (previewPath: string | null, editCount: number, canUndo: boolean, canRedo: boolean) => ({ previewPath, editCount, canUndo, canRedo });

async function renderEraser(options: { installed?: boolean } = {}): Promise<Setup> {
  const loads: Pending[] = [];
  const erases: Pending[] = [];
  const pending = (list: Pending[]) => (args: Record<string, unknown>) => new Promise((resolve, reject) => list.push({ args, resolve, reject }));
  const host = installFakeHost({
    list_models: () => [{ ...MODEL, installed: options.installed !== false }],
    models_dir: () => null,
    "plugin:dialog|open": () => SCAN,
    eraser_load_image: pending(loads),
    eraser_apply: pending(erases),
    eraser_undo: () => state(null, 0, false, true),
    eraser_redo: () => state("/cache/eraser-1-2.png", 1, true, false),
    eraser_reset: () => state(null, 0, false, false),
    eraser_export: (args) => ({ output: (args.request as { output: string }).output, bytesOut: 1234, width: 800, height: 600 }),
    eraser_copy: () => null,
    eraser_close_session: () => null,
  });
  const { toast } = (await import("@/components/toast")) as unknown as { toast: Setup["toast"] };
  const onRequestModelDownload = vi.fn();
  await renderWorkspace(async () => (await import("@/tools/eraser/eraser-workspace")).EraserWorkspace, { onRequestModelDownload }, { models: true });
  return { host, loads, erases, onRequestModelDownload, toast };
}

async function settle(run: () => unknown = () => undefined) {
  await act(async () => {
    await run();
    await flush();
    await flush();
  });
}

const wait = (ms: number) => settle(() => new Promise((resolve) => setTimeout(resolve, ms)));
const stage = () => document.querySelector<HTMLElement>('[data-slot="eraser-stage"]')!;
const picture = () => document.querySelector<HTMLImageElement>('[data-slot="eraser-picture"]')!;
const button = (name: string | RegExp) => screen.getByRole("button", { name });

/** A brush stroke from one point of the pane to another (CSS px of the 800 x 600 pane). */
async function paint(from: [number, number], to: [number, number]) {
  await settle(() => {
    const el = stage();
    fireEvent.pointerDown(el, { button: 0, buttons: 1, clientX: from[0], clientY: from[1], pointerId: 1 });
    for (let i = 1; i <= 4; i++) {
      fireEvent.pointerMove(el, { buttons: 1, clientX: from[0] + ((to[0] - from[0]) * i) / 4, clientY: from[1] + ((to[1] - from[1]) * i) / 4, pointerId: 1 });
    }
    fireEvent.pointerUp(el, { button: 0, clientX: to[0], clientY: to[1], pointerId: 1 });
  });
}

async function openScan(s: Setup, sessionId = "session-1") {
  await settle(() => fireEvent.click(screen.getAllByRole("button", { name: "Open image" })[0]!));
  await settle(() => s.loads.at(-1)!.resolve(loadReply(SCAN, sessionId)));
  expect(stage()).toBeTruthy();
}

describe("the AI Eraser screen", () => {
  beforeEach(() => {
    // The stage measures its pane: give every element the size of an 800 x 600 pane.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
      () => ({ left: 0, top: 0, right: 800, bottom: 600, x: 0, y: 0, width: 800, height: 600, toJSON: () => ({}) }) as DOMRect,
    );
  });
  afterEach(() => vi.restoreAllMocks());

  it("erases quick strokes in one request once the brush rests, and shows the preview", async () => {
    const s = await renderEraser();
    await openScan(s);
    expect(picture().src).toContain("eraser-display-1.png");
    await paint([300, 300], [340, 300]);
    await paint([400, 200], [400, 260]);
    await paint([500, 300], [520, 320]);
    expect(s.host.callsOf("eraser_apply")).toEqual([]);
    await wait(400);
    const sent = s.host.callsOf("eraser_apply");
    expect(sent).toHaveLength(1);
    const request = sent[0]!.request as { sessionId: string; strokes: { mode: string; radius: number; points: [number, number][] }[] };
    expect(request.sessionId).toBe("session-1");
    // 2.5 % of the shorter side: 15 image px; the pane shows the image at its fitted scale.
    expect(request.strokes.map((st) => [st.mode, st.radius])).toEqual([["erase", 15], ["erase", 15], ["erase", 15]]);
    expect(request.strokes[0]!.points.length).toBeGreaterThan(1);
    for (const st of request.strokes) for (const [x, y] of st.points) expect(x >= 0 && x <= 800 && y >= 0 && y <= 600).toBe(true);

    await settle(() => s.erases[0]!.resolve(state("/cache/eraser-1-1.png", 1, true, false)));
    expect(picture().src).toContain("eraser-1-1.png");
    expect(screen.getByText(/Edits: 1/)).toBeTruthy();

    // Undo walks the back end's history back to the photo.
    await settle(() => fireEvent.click(button("Undo (Ctrl+Z)")));
    expect(s.host.callsOf("eraser_undo")).toEqual([{ sessionId: "session-1" }]);
    expect(picture().src).toContain("eraser-display-1.png");
  });

  it("takes back a pending stroke without the back end, and asks for the missing model instead of erasing", async () => {
    const s = await renderEraser({ installed: false });
    await openScan(s);
    await settle(() => fireEvent.click(screen.getByRole("switch", { name: "Erase automatically" })));
    await paint([300, 300], [340, 300]);
    await paint([400, 300], [440, 300]);
    // Two strokes pending: Undo drops the newer one only.
    await settle(() => fireEvent.click(button("Undo (Ctrl+Z)")));
    expect(s.host.callsOf("eraser_undo")).toEqual([]);
    await settle(() => fireEvent.click(button("Erase")));
    expect(s.onRequestModelDownload).toHaveBeenCalledTimes(1);
    expect(s.host.callsOf("eraser_apply")).toEqual([]);
    // The stroke is still there: Clear mask takes it away and the Erase button goes off.
    await settle(() => fireEvent.click(button("Clear mask")));
    expect((button("Erase") as HTMLButtonElement).disabled).toBe(true);
  });

  it("exports a TIFF as a PNG beside it, never replacing a file, and copies", async () => {
    const s = await renderEraser();
    await openScan(s);
    await settle(() => fireEvent.click(button(/^Export/)));
    expect(s.host.callsOf("eraser_export")).toEqual([
      { request: { sessionId: "session-1", format: "png", quality: 92, output: "/photos/scan_erased.png", overwrite: false } },
    ]);
    expect(s.toast.success).toHaveBeenCalledWith("Image exported", expect.objectContaining({ description: "scan_erased.png · 1.2 KB", duration: 4000 }));
    await settle(() => fireEvent.click(button(/^Copy/)));
    expect(s.host.callsOf("eraser_copy")).toEqual([{ sessionId: "session-1" }]);
    expect(s.toast.success).toHaveBeenCalledWith("Image copied to clipboard", { duration: 1800 });
  });

  it("says a load or an erase failed with the back end's text, keeping the strokes", async () => {
    const s = await renderEraser();
    await settle(() => fireEvent.click(screen.getAllByRole("button", { name: "Open image" })[0]!));
    await settle(() => s.loads[0]!.reject("cannot decode image: truncated"));
    expect(s.toast.error).toHaveBeenCalledWith("Failed to open image", { description: "cannot decode image: truncated" });
    expect(screen.getByText("Drop a photo to erase objects from it")).toBeTruthy();

    await openScan(s);
    await paint([300, 300], [340, 300]);
    await wait(400);
    await settle(() => s.erases[0]!.reject("LaMa inference failed: out of memory"));
    expect(s.toast.error).toHaveBeenCalledWith("Erase failed", { description: "LaMa inference failed: out of memory" });
    // The stroke stays pending: Undo takes it back without the back end.
    await settle(() => fireEvent.click(button("Undo (Ctrl+Z)")));
    expect(s.host.callsOf("eraser_undo")).toEqual([]);
  });

  it("closes a late session, and the open one when the photo is closed", async () => {
    const s = await renderEraser();
    await settle(() => fireEvent.click(screen.getAllByRole("button", { name: "Open image" })[0]!));
    await dropFiles(s.host, ["/photos/notes.txt", "/photos/rocket.jpg"]);
    await settle();
    expect(s.host.callsOf("eraser_load_image").map((a) => a.path)).toEqual([SCAN, "/photos/rocket.jpg"]);
    await settle(() => s.loads[1]!.resolve({ ...loadReply("/photos/rocket.jpg", "session-2"), sourceFormat: "jpeg", displayPath: null }));
    await settle(() => s.loads[0]!.resolve(loadReply(SCAN, "session-1")));
    expect(s.host.callsOf("eraser_close_session")).toContainEqual({ sessionId: "session-1" });
    expect(screen.getByText("rocket.jpg")).toBeTruthy();
    await settle(() => fireEvent.click(button("Close image")));
    expect(s.host.callsOf("eraser_close_session").at(-1)).toEqual({ sessionId: "session-2" });
  });
});
