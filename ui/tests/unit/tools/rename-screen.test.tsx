// The rename list's direct handling: reordering rows by dragging (threshold, drop place, edge
// scrolling, label), the row's context menu, the "Add rule" menu, and the preview rows a plain
// browser gets from its own file picker.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dropFiles, renderWorkspace } from "../support/render-workspace";
import { renderRename, scanEntry } from "./rename-host";
import { autoScrollStep, dragHasStarted, dragLabelLeft, dropPlace, moveToBoundary } from "@/tools/rename/rename-drag";
import { hasOpenExtension, itemFromBrowserFile, rowMenuEntries } from "@/tools/rename/rename-logic";
import type { RenameItem } from "@/tools/rename/rename-plan";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn(), message: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  for (const fn of Object.values(toasts)) fn.mockClear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const ROW_HEIGHT = 30;
/// jsdom lays nothing out: rows stand 30 px apart from the list's top (0), the list is 300 px tall.
function layOutRows() {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const box = (top: number, height: number) => ({ top, height, bottom: top + height, left: 0, right: 600, width: 600, x: 0, y: top, toJSON: () => ({}) });
    if (this.dataset.slot === "rename-row") {
      const rows = Array.from(document.querySelectorAll("[data-slot='rename-row']"));
      return box(rows.indexOf(this) * ROW_HEIGHT, ROW_HEIGHT) as DOMRect;
    }
    if (this.dataset.slot === "rename-list") return box(0, 300) as DOMRect;
    return box(0, 0) as DOMRect;
  });
}

const rowNames = () => screen.getAllByRole("row").filter((r) => r.dataset.slot === "rename-row").map((r) => within(r).getAllByText(/\.jpg$/)[0].textContent);
const row = (name: string) => screen.getAllByRole("row").find((r) => r.dataset.slot === "rename-row" && within(r).queryAllByText(name).length > 0)!;

function item(extra: Partial<RenameItem> = {}): RenameItem {
  return { ...scanEntry("/p/a.jpg"), id: "a", src: "", checked: true, manualName: null, ...extra };
}

describe("drag geometry", () => {
  it("a press becomes a drag from 4 px on", () => {
    expect([dragHasStarted(3, 0), dragHasStarted(0, -3.9), dragHasStarted(4, 0), dragHasStarted(0, -4), dragHasStarted(3, 3)]).toEqual([false, false, true, true, true]);
  });

  it.each([
    { y: 5, place: { row: 0, side: "above", boundary: 0 } },
    { y: 15, place: { row: 0, side: "below", boundary: 1 } },
    { y: 35, place: { row: 1, side: "below", boundary: 2 } },
    { y: 50, place: { row: 2, side: "above", boundary: 2 } },
    { y: 61, place: { row: 2, side: "below", boundary: 3 } },
    { y: -40, place: { row: 0, side: "above", boundary: 0 } },
    { y: 500, place: { row: 2, side: "below", boundary: 3 } },
  ])("the drop place at y $y is the nearest boundary", ({ y, place }) => {
    expect(dropPlace(y, [{ top: 0, height: 20 }, { top: 20, height: 20 }, { top: 40, height: 30 }])).toEqual(place);
  });

  it("dropping moves the row to the boundary; its own boundaries change nothing", () => {
    const list = ["a", "b", "c", "d"];
    expect(moveToBoundary(list, 0, 3)).toEqual(["b", "c", "a", "d"]);
    expect(moveToBoundary(list, 3, 0)).toEqual(["d", "a", "b", "c"]);
    expect(moveToBoundary(list, 1, 4)).toEqual(["a", "c", "d", "b"]);
    expect(moveToBoundary(list, 1, 1)).toEqual(list);
    expect(moveToBoundary(list, 1, 2)).toEqual(list);
    expect(dropPlace(0, [])).toBeNull();
  });

  it("scrolls up to 10 px a frame in the 36 px bands at the list's edges", () => {
    const steps = [50, 100, 118, 136, 250, 364, 382, 400, 480].map((y) => autoScrollStep(y, 100, 400));
    expect(steps).toEqual([-10, -10, -5, 0, 0, 0, 5, 10, 10]);
  });

  it("the label sits 14 px right of the pointer, at least 220 px from the window's right edge", () => {
    expect([dragLabelLeft(100, 1000), dragLabelLeft(770, 1000), dragLabelLeft(900, 1000)]).toEqual([114, 780, 780]);
  });
});

describe("row menu entries", () => {
  it.each([
    { what: "a ticked row", row: item(), running: false, entries: "edit preview reveal copy remove", disabled: "" },
    { what: "a hand-named row", row: item({ manualName: "x.jpg" }), running: false, entries: "edit restore preview reveal copy remove", disabled: "" },
    { what: "an unticked row", row: item({ checked: false }), running: false, entries: "edit preview reveal copy remove", disabled: "edit" },
    { what: "during a run", row: item(), running: true, entries: "edit preview reveal copy remove", disabled: "edit remove" },
    { what: "a browser preview row", row: item({ path: "" }), running: false, entries: "edit preview reveal copy remove", disabled: "reveal copy" },
  ])("$what", ({ row: r, running, entries, disabled }) => {
    const got = rowMenuEntries(r, running);
    expect(got.map((e) => e.action).join(" ")).toBe(entries);
    expect(got.filter((e) => !e.enabled).map((e) => e.action).join(" ")).toBe(disabled);
  });
});

describe("browser preview rows", () => {
  it("take the picture's name, no path, the folder \"Preview\" and the file's time", () => {
    expect(itemFromBrowserFile({ name: "a.HEIC", size: 7, lastModified: 1234 }, "id", "blob:x")).toEqual({
      path: "", name: "a.HEIC", directory: "", parentFolder: "Preview", sizeBytes: 7, width: 0, height: 0, createdMs: 1234, modifiedMs: 1234,
      takenDate: null, cameraModel: null, id: "id", src: "blob:x", checked: true, manualName: null,
    });
    expect(["a.jpg", "b.TIFF", "c.svg", "d.avif", "e.txt", "jpg", "f.jpg.zip"].map(hasOpenExtension)).toEqual([true, true, true, true, false, false, false]);
  });
});

describe("RenameWorkspace list handling", () => {
  it("reorders by dragging past the threshold, with a drop line and a label, and abandons on Escape", async () => {
    const host = await renderRename();
    await dropFiles(host, ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]);
    layOutRows();
    fireEvent.change(screen.getByRole("combobox", { name: "Sort" }), { target: { value: "name-desc" } });
    expect(rowNames()).toEqual(["c.jpg", "b.jpg", "a.jpg"]);

    // A press and 3 px of movement: no drag yet.
    fireEvent.pointerDown(within(row("c.jpg")).getAllByText("c.jpg")[0], { button: 0, clientX: 50, clientY: 15 });
    fireEvent.pointerMove(window, { clientX: 53, clientY: 15 });
    expect(document.querySelector("[data-slot='rename-drag-label']")).toBeNull();
    // Into the lower half of the last row: the line goes below it.
    fireEvent.pointerMove(window, { clientX: 60, clientY: 80 });
    const label = document.querySelector<HTMLElement>("[data-slot='rename-drag-label']")!;
    expect(label.textContent).toBe("1c.jpg");
    expect(label.style.left).toBe("74px");
    const line = document.querySelector<HTMLElement>("[data-slot='rename-drop-line']")!;
    expect([line.dataset.side, line.closest("[data-slot='rename-row']") === row("a.jpg")]).toEqual(["below", true]);
    fireEvent.pointerUp(window, { clientX: 60, clientY: 80 });
    expect(rowNames()).toEqual(["b.jpg", "a.jpg", "c.jpg"]);
    expect((screen.getByRole("combobox", { name: "Sort" }) as HTMLSelectElement).value).toBe("manual");
    expect(document.querySelector("[data-slot='rename-drag-label']")).toBeNull();

    // Escape abandons: the release afterwards moves nothing.
    fireEvent.pointerDown(within(row("b.jpg")).getAllByText("b.jpg")[0], { button: 0, clientX: 50, clientY: 15 });
    fireEvent.pointerMove(window, { clientX: 50, clientY: 70 });
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.pointerUp(window, { clientX: 50, clientY: 70 });
    expect(rowNames()).toEqual(["b.jpg", "a.jpg", "c.jpg"]);

    // A press on the tick box, or any press while a filter is set, starts no drag.
    fireEvent.pointerDown(within(row("b.jpg")).getByRole("checkbox"), { button: 0, clientX: 5, clientY: 15 });
    fireEvent.pointerMove(window, { clientX: 5, clientY: 80 });
    expect(document.querySelector("[data-slot='rename-drag-label']")).toBeNull();
    fireEvent.pointerUp(window);
    fireEvent.change(screen.getByRole("textbox", { name: "Filter filenames…" }), { target: { value: ".jpg" } });
    fireEvent.pointerDown(within(row("b.jpg")).getAllByText("b.jpg")[0], { button: 0, clientX: 50, clientY: 15 });
    fireEvent.pointerMove(window, { clientX: 50, clientY: 80 });
    fireEvent.pointerUp(window, { clientX: 50, clientY: 80 });
    expect(rowNames()).toEqual(["b.jpg", "a.jpg", "c.jpg"]);
  });

  it("scrolls the list while the dragged row is held near its bottom edge", async () => {
    const host = await renderRename();
    await dropFiles(host, ["/p/a.jpg", "/p/b.jpg"]);
    layOutRows();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const list = document.querySelector<HTMLElement>("[data-slot='rename-list']")!;
    fireEvent.pointerDown(within(row("a.jpg")).getAllByText("a.jpg")[0], { button: 0, clientX: 50, clientY: 15 });
    fireEvent.pointerMove(window, { clientX: 50, clientY: 282 });  // 18 px into the bottom band
    act(() => frames.shift()!(0));
    expect(list.scrollTop).toBe(5);
    fireEvent.pointerUp(window, { clientX: 50, clientY: 282 });
  });

  it("offers the row's actions on a right click", async () => {
    const host = await renderRename({ reveal_in_finder: () => null, copy_image: () => { throw "clipboard busy"; } });
    await dropFiles(host, ["/p/a.jpg", "/p/b.jpg"]);
    const open = (name: string) => fireEvent.contextMenu(within(row(name)).getAllByText(name)[0], { clientX: 30, clientY: 40 });

    open("a.jpg");
    const menu = screen.getByRole("menu", { name: "a.jpg" });
    expect(within(menu).getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Edit new filename", "Quick preview", "Show in Files", "Copy image", "Remove from list"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Show in Files" }));
    expect(host.callsOf("reveal_in_finder")).toEqual([{ path: "/p/a.jpg" }]);
    expect(screen.queryByRole("menu", { name: "a.jpg" })).toBeNull();

    open("a.jpg");
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "Copy image" }));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(toasts.error).toHaveBeenCalledWith("Failed to open the image", { description: "clipboard busy" });

    open("a.jpg");
    fireEvent.click(screen.getByRole("menuitem", { name: "Edit new filename" }));
    const field = within(row("a.jpg")).getByRole("textbox");
    fireEvent.change(field, { target: { value: "z.jpg" } });
    fireEvent.keyDown(field, { key: "Enter" });
    open("a.jpg");
    fireEvent.click(screen.getByRole("menuitem", { name: "Restore rule name" }));
    expect(within(row("a.jpg")).queryByText("Manual")).toBeNull();

    open("b.jpg");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu", { name: "b.jpg" })).toBeNull();
    open("b.jpg");
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove from list" }));
    expect(rowNames()).toEqual(["a.jpg"]);
  });

  it("adds rules from the \"Add rule\" menu, each type with its icon", async () => {
    const host = await renderRename();
    await dropFiles(host, ["/p/a.jpg"]);
    fireEvent.click(screen.getByRole("button", { name: /Letter case/ }));
    fireEvent.click(screen.getByRole("button", { name: "Add rule" }));
    const menu = screen.getByRole("menu", { name: "Add rule" });
    const entries = within(menu).getAllByRole("menuitem");
    expect(entries.map((e) => e.dataset.ruleType)).toEqual(["replace", "add", "numbering", "remove", "case", "template", "extension"]);
    expect(entries.every((e) => e.querySelector("svg") !== null)).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu", { name: "Add rule" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add rule" }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Add rule" })).getByRole("menuitem", { name: /Numbering/ }));
    expect(document.querySelectorAll("[data-slot='rule-card']").length).toBe(2);
    expect(screen.queryByRole("menu", { name: "Add rule" })).toBeNull();
  });
});

describe("RenameWorkspace in a plain browser", () => {
  it("previews picked pictures without a path and never runs", async () => {
    let serial = 0;
    URL.createObjectURL = vi.fn(() => `blob:picked-${serial++}`);
    URL.revokeObjectURL = vi.fn();
    // Pictures "load" at once with a measured size.
    class LoadingImage {
      naturalWidth = 640;
      naturalHeight = 480;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_value: string) {
        queueMicrotask(() => this.onload?.());
      }
    }
    vi.stubGlobal("Image", LoadingImage);
    await renderWorkspace(async () => (await import("@/tools/rename/rename-workspace")).RenameWorkspace);
    expect(screen.getByText("Batch Rename runs in the desktop app only")).toBeTruthy();

    const input = screen.getByTestId("rename-file-input") as HTMLInputElement;
    expect(input.accept).toBe("image/*,.heic,.heif,.tif,.tiff");
    const click = vi.spyOn(input, "click");
    fireEvent.click(screen.getAllByRole("button", { name: /Add images/ })[0]);
    expect(click).toHaveBeenCalled();
    const files = [new File([new Uint8Array(10)], "b.jpg", { lastModified: 5 }), new File([new Uint8Array(3)], "notes.txt"), new File([new Uint8Array(3)], "a.PNG")];
    await act(async () => {
      fireEvent.change(input, { target: { files } });
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(toasts.success).toHaveBeenCalledWith("Added 2 images", { duration: 1600 });
    expect(screen.getAllByText("640 × 480").length).toBe(2);

    fireEvent.click(screen.getByRole("button", { name: "Apply preset…" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sequence only (001, 002…)" }));
    expect(row("b.jpg").textContent).toContain("001.jpg");
    expect(row("a.PNG").textContent).toContain("002.png");
    expect((screen.getByRole("button", { name: /Rename 2 images/ }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.contextMenu(within(row("b.jpg")).getAllByText("b.jpg")[0]);
    expect((screen.getByRole("menuitem", { name: "Show in Files" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });

    fireEvent.click(screen.getByRole("button", { name: "Clear list" }));
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(2);
    vi.unstubAllGlobals();
  });
});
