// The rename screen against a fake host: dropped photos are scanned and listed, a preset plans
// their names, a run sends exactly the planned moves and takes the new paths, undo gives the old
// ones back; plus the pure run and undo updates, path pieces and stored presets.
import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { clickAndSettle, dropFiles } from "../support/render-workspace";
import { renderRename, scanEntry } from "./rename-host";
import {
  PRESETS_KEY, applyExecuteResult, applyUndoResult, folderOfPath, nameOfPath, readPresets, runBlock, runEntries, sortItems, stemSelection,
} from "@/tools/rename/rename-logic";
import { plan_renames, type RenameItem } from "@/tools/rename/rename-plan";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn(), message: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  for (const fn of Object.values(toasts)) fn.mockClear();
  window.localStorage.clear();
});

function item(path: string, extra: Partial<RenameItem> = {}): RenameItem {
  return { ...scanEntry(path), id: path, src: "", checked: true, manualName: null, ...extra };
}

describe("RenameWorkspace", () => {
  it("runs a preset's plan and undoes it", async () => {
    const host = await renderRename({
      rename_execute: (args) => {
        const request = args.request as { mode: string; entries: { source: string; target: string }[] };
        return { batchId: "rename-1", mode: request.mode, applied: request.entries, skipped: [], failed: [], undoCount: 1 };
      },
      rename_undo: () => ({
        batchId: "rename-1", mode: "inplace", failed: [], remainingUndoCount: 0,
        restored: [{ source: "/p/001.jpg", target: "/p/b.JPG" }, { source: "/p/002.png", target: "/p/a.png" }],
      }),
    });
    await dropFiles(host, ["/p/b.JPG", "/p/a.png"]);
    expect(host.callsOf("rename_scan_paths")[0]).toEqual({ paths: ["/p/b.JPG", "/p/a.png"], recursive: false });
    expect(toasts.success).toHaveBeenCalledWith("Added 2 images", { duration: 1600 });
    expect(screen.getByText("Batch Rename")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Apply preset…" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sequence only (001, 002…)" }));
    expect(screen.getByRole("button", { name: /Rename 2 images/ })).toBeTruthy();

    await clickAndSettle(screen.getByRole("button", { name: /Rename 2 images/ }));
    expect(host.callsOf("rename_execute")[0]).toEqual({
      request: { mode: "inplace", conflictPolicy: "autoSuffix", entries: [{ source: "/p/b.JPG", target: "/p/001.jpg" }, { source: "/p/a.png", target: "/p/002.png" }] },
    });
    expect(toasts.success).toHaveBeenCalledWith("Renamed 2 images");
    expect(screen.getAllByText("001.jpg").length).toBeGreaterThan(0);

    await clickAndSettle(screen.getByRole("button", { name: "Undo (1)" }));
    expect(toasts.success).toHaveBeenCalledWith("Restored 2 filenames");
    expect(screen.getByText("b.JPG")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Undo \(/ })).toBeNull();
  });

  it("lists a file the back end cannot rename with its reason, and never sends it", async () => {
    const host = await renderRename({
      rename_scan_paths: (args) => (args.paths as string[]).map((p) => scanEntry(p, p.includes("\uFFFD") ? { notRenamableReason: "file name is not valid UTF-8" } : {})),
      rename_execute: (args) => {
        const request = args.request as { mode: string; entries: { source: string; target: string }[] };
        return { batchId: "rename-1", mode: request.mode, applied: request.entries, skipped: [], failed: [], undoCount: 1 };
      },
    });
    await dropFiles(host, ["/p/caf\uFFFD.jpg", "/p/b.jpg"]);
    expect(toasts.success).toHaveBeenCalledWith("Added 2 images", { duration: 1600 });
    expect(screen.getByText("Can't rename")).toBeTruthy();
    expect(screen.getByText("file name is not valid UTF-8")).toBeTruthy();
    const box = screen.getByRole("checkbox", { name: "caf\uFFFD.jpg" }) as HTMLInputElement;
    expect([box.checked, box.disabled]).toEqual([false, true]);
    // Unticking and ticking them all again leaves it out.
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all images" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all images" }));
    expect(box.checked).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Apply preset…" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sequence only (001, 002…)" }));
    await clickAndSettle(screen.getByRole("button", { name: /Rename 1 image/ }));
    expect(host.callsOf("rename_execute")[0]).toEqual({
      request: { mode: "inplace", conflictPolicy: "autoSuffix", entries: [{ source: "/p/b.jpg", target: "/p/001.jpg" }] },
    });
  });

  it("refuses a Step of 0 in sight: the field says 1 is used, the preview uses it, and leaving shows it", async () => {
    const host = await renderRename();
    await dropFiles(host, ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]);
    fireEvent.click(screen.getByRole("button", { name: /Numbering/ }));
    const step = screen.getByRole("textbox", { name: "Step" }) as HTMLInputElement;
    const newNames = () => [...document.querySelectorAll('[data-slot="rename-row"]')].map((row) => /[abc]_\d+\.jpg/.exec(row.textContent ?? "")?.[0]);
    fireEvent.change(step, { target: { value: "2" } });
    expect(newNames()).toEqual(["a_01.jpg", "b_03.jpg", "c_05.jpg"]);
    fireEvent.change(step, { target: { value: "0" } });
    expect(step.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText("From 1 to 1000: 1 is used")).toBeTruthy();
    expect(newNames()).toEqual(["a_01.jpg", "b_02.jpg", "c_03.jpg"]);
    fireEvent.blur(step);
    expect(step.value).toBe("1");
    expect(step.getAttribute("aria-invalid")).toBeNull();
    expect(screen.queryByText("From 1 to 1000: 1 is used")).toBeNull();
  });

  it("refuses to run while a planned name is an error", async () => {
    const host = await renderRename();
    await dropFiles(host, ["/p/a.jpg"]);
    fireEvent.click(screen.getByRole("button", { name: /Add \/ insert text/ }));
    fireEvent.change(screen.getByRole("textbox", { name: "Text" }), { target: { value: "?" } });
    expect((screen.getByRole("button", { name: /Start rename/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/Contains characters Windows forbids/)).toBeTruthy();
    expect(host.callsOf("rename_execute")).toEqual([]);
  });
});

describe("rename logic", () => {
  it("path pieces", () => {
    expect([nameOfPath("/a/b.jpg"), folderOfPath("/a/b.jpg")]).toEqual(["b.jpg", "/a"]);
    expect([nameOfPath("C:\\x\\y.png"), folderOfPath("C:\\y.png"), folderOfPath("/y.png"), folderOfPath("y.png")]).toEqual(["y.png", "C:\\", "/", ""]);
    expect(stemSelection("photo.tar.gz")).toEqual([0, 9]);
    expect(stemSelection(".hidden")).toEqual([0, 7]);
  });

  it("a run sends only ticked, changed, runnable items; replies update the list", () => {
    const items = [item("/p/a.jpg"), item("/p/b.jpg", { checked: false }), item("/p/c.jpg", { manualName: "a?.jpg" }), item("/p/d.jpg", { manualName: "x.jpg" })];
    const plan = plan_renames({ items, rules: [], mode: "inplace", outputDir: null, conflictPolicy: "skip", dirEntries: {} });
    expect(runEntries(items, plan)).toEqual([{ source: "/p/d.jpg", target: "/p/x.jpg" }]);
    expect(runBlock(plan, "inplace", null, "skip", true)).toBe("fixIssues");
    expect(runBlock(plan, "copy", null, "skip", true)).toBe("noFolder");

    const url = (p: string) => `asset://${p}`;
    const after = applyExecuteResult(items, {
      batchId: "rename-3", mode: "inplace", undoCount: 1,
      applied: [{ source: "/p/d.jpg", target: "/q/x.jpg" }],
      failed: [{ source: "/p/a.jpg", target: "/p/z.jpg", error: "cannot stage rename: Permission denied" }],
      skipped: [{ source: "/p/b.jpg", target: "/p/b.jpg", reason: "conflict" }],
    }, "inplace", url, 42);
    expect(after[3]).toMatchObject({ path: "/q/x.jpg", name: "x.jpg", directory: "/q", parentFolder: "q", src: "asset:///q/x.jpg?v=42", manualName: null, lastStatus: "done" });
    expect(after[0]).toMatchObject({ lastStatus: "error", lastError: "cannot stage rename: Permission denied" });
    expect(after[1].lastStatus).toBe("skipped");

    const copied = applyExecuteResult(items, { batchId: "rename-4", mode: "copy", undoCount: 2, applied: [{ source: "/p/d.jpg", target: "/o/x.jpg" }], failed: [], skipped: [] }, "copy", url, 1);
    expect(copied[3]).toMatchObject({ path: "/p/d.jpg", manualName: null, lastStatus: "done" });

    const undone = applyUndoResult(after, { batchId: "rename-3", mode: "inplace", restored: [{ source: "/q/x.jpg", target: "/p/d.jpg" }], failed: [], remainingUndoCount: 0 }, url, 7);
    expect(undone[3]).toMatchObject({ path: "/p/d.jpg", name: "d.jpg", lastStatus: undefined });
    const copyUndo = applyUndoResult(copied, { batchId: "rename-4", mode: "copy", restored: [{ source: "/o/x.jpg", target: "/p/d.jpg" }], failed: [], remainingUndoCount: 0 }, url, 7);
    expect(copyUndo).toEqual(copied);
  });

  it("sorts names numerically and reads stored presets defensively", () => {
    const list = [item("/p/file10.jpg"), item("/p/File2.jpg"), item("/p/file1.jpg")];
    expect(sortItems(list, "name-asc").map((i) => i.name)).toEqual(["file1.jpg", "File2.jpg", "file10.jpg"]);
    window.localStorage.setItem(PRESETS_KEY, JSON.stringify([{ id: "a", name: "Mine", rules: [] }, { id: 1, name: "bad", rules: [] }, { id: "b", name: "no rules" }]));
    expect(readPresets().map((p) => p.name)).toEqual(["Mine"]);
    window.localStorage.setItem(PRESETS_KEY, "not json");
    expect(readPresets()).toEqual([]);
  });
});
