// The shared batch-list rules: items from probes (unreadable files say why), adding without
// duplicates, the selection after a removal, result resets, the table's columns on a narrow
// screen, the footer's counts, and the compare view's divider and pan limits.
import { describe, expect, it } from "vitest";
import { clampPan, dividerAfterKey } from "@/tools/batch/compare-view";
import { formatElapsed } from "@/tools/batch/display";
import { addItems, itemFromProbe, markStarted, removeItem, resetResults, type BatchListItem } from "@/tools/batch/list-items";
import { listProgress, progressPercent } from "@/tools/batch/use-batch-run";
import { ACTIONS_COLUMN, NAME_COLUMN_MIN, columnsThatFit, type BatchColumn } from "@/tools/batch/list-views";
import type { ProbedImage } from "@/ipc/commands/files";

const probe = (path: string, over: Partial<ProbedImage> = {}): ProbedImage => ({
  path, name: path.split("/").pop()!, sizeBytes: 10, width: 4, height: 3, format: "png", pages: 1, bitDepth: 8, hasAlpha: false, error: null, ...over,
});
const make = (path: string, over: Partial<ProbedImage> = {}) => itemFromProbe(probe(path, over), { unsupportedText: "Unsupported format" });

describe("list items", () => {
  it("takes the probe's format, else the extension's; a file with neither is listed with the reason", () => {
    expect(make("/p/a.heif", { format: null, error: "cannot decode header" })).toMatchObject({ format: "heic", status: "pending", directory: "/p", name: "a.heif" });
    expect(make("/p/a.bin", { format: null, error: "cannot read /p/a.bin: denied" })).toMatchObject({ format: null, status: "error", error: "cannot read /p/a.bin: denied" });
    expect(make("/p/a.gif", { format: null })).toMatchObject({ status: "error", error: "Unsupported format" });
    expect(make("/p/a.webp", { format: "jpeg" }).format).toBe("jpeg");
  });

  it("adds each path once, also within one drop", () => {
    const a = make("/p/a.png");
    const { items, added } = addItems([a], [make("/p/a.png"), make("/p/b.png"), make("/p/b.png")]);
    expect(items.map((i) => i.path)).toEqual(["/p/a.png", "/p/b.png"]);
    expect(added).toHaveLength(1);
  });

  it("selects the next item after removing the selected one, else the previous, else none", () => {
    const [a, b, c] = ["/a.png", "/b.png", "/c.png"].map((p) => make(p)) as [BatchListItem, BatchListItem, BatchListItem];
    expect(removeItem([a, b, c], b.id, b.id).selectedId).toBe(c.id);
    expect(removeItem([a, b, c], c.id, c.id).selectedId).toBe(b.id);
    expect(removeItem([a, b, c], a.id, c.id).selectedId).toBe(c.id);
    expect(removeItem([a], a.id, a.id)).toEqual({ items: [], selectedId: null });
  });

  it("sends processed items back to pending without their results; pending and unreadable ones stay", () => {
    type Item = BatchListItem & { progress?: number | null };
    const done: Item = { ...make("/a.png"), status: "done", bytesOut: 5, outputPath: "/a-x.png", outputSrc: "u", provider: "CPU", progress: 100 };
    const pending: Item = make("/b.png");
    const unreadable: Item = make("/c.gif", { format: null });
    const [kept, left, bad] = resetResults<Item>([done, pending, unreadable], true, ["progress"]);
    expect(kept).toMatchObject({ status: "pending", outputPath: "/a-x.png" });
    expect([kept!.bytesOut, kept!.outputSrc, kept!.provider, kept!.progress]).toEqual([undefined, undefined, undefined, undefined]);
    expect(left).toBe(pending);
    expect(bad).toBe(unreadable);
    expect(resetResults([done], false)[0]!.outputPath).toBeUndefined();
    // Nothing to reset: the same list, so a state update with it changes nothing.
    const untouched = [pending, unreadable];
    expect(resetResults<Item>(untouched, true, ["progress"])).toBe(untouched);
  });
  it("starts a run with the sent items running and the skipped ones marked, both without errors", () => {
    const [a, b, c] = [make("/p/a.png"), make("/p/b.png"), make("/p/c.png")];
    const list = [{ ...a!, status: "error" as const, error: "old" }, { ...b!, status: "done" as const, error: "old" }, c!];
    const started = markStarted(list, new Set([a!.id]), new Set([b!.id]));
    expect(started.map((item) => [item.status, item.error])).toEqual([["running", null], ["skipped", null], ["pending", undefined]]);
    expect(started[2]).toBe(list[2]);
  });
});

describe("table columns", () => {
  const column = (id: string, width: number, optional = false): BatchColumn<BatchListItem> => ({ id, header: id, width, optional, cell: () => id });
  const columns = [column("dims", 100), column("time", 60, true), column("size", 100), column("note", 40, true)];
  const fixed = NAME_COLUMN_MIN + ACTIONS_COLUMN + 200;
  it.each([
    ["every column when all fit", fixed + 100, ["dims", "time", "size", "note"]],
    ["the last optional column first", fixed + 60, ["dims", "time", "size"]],
    ["every optional column when needed", fixed + 59, ["dims", "size"]],
    ["never a required one, even when still too narrow", 200, ["dims", "size"]],
    ["every column while the width is unknown", 0, ["dims", "time", "size", "note"]],
  ] as const)("a table shows %s", (_, width, ids) => {
    expect(columnsThatFit(columns, width).map((c) => c.id)).toEqual(ids);
  });
});

describe("compare view and footer arithmetic", () => {
  it.each([
    [50, "ArrowLeft", false, 48],
    [50, "ArrowRight", true, 60],
    [95, "ArrowRight", true, 100],
    [1, "ArrowLeft", false, 0],
    [40, "Home", false, 0],
    [40, "End", false, 100],
    [40, "ArrowUp", false, null],
  ] as const)("divider at %s, key %s (shift %s) -> %s", (value, key, shift, expected) => {
    expect(dividerAfterKey(value, key, shift)).toBe(expected);
  });

  it("keeps a zoomed image within size × (zoom − 1) / 2 and centred at zoom 1", () => {
    expect(clampPan({ x: 900, y: -900 }, 400, 300, 3)).toEqual({ x: 400, y: -300 });
    expect(clampPan({ x: 10, y: 10 }, 400, 300, 1)).toEqual({ x: 0, y: 0 });
  });

  it("counts every finished item outside a run, failures and skipped ones too, but never an unreadable file", () => {
    const at = (status: BatchListItem["status"], format: string | null = "png") => ({ ...make("/a.png"), status, format });
    const list = [at("done"), at("error"), at("skipped"), at("pending"), at("error", null)];
    expect(listProgress(list)).toEqual({ finished: 3, total: 4 });
  });

  it("counts the running item's share in the bar and writes times in ms or seconds", () => {
    expect(progressPercent(1, 4, 50)).toBeCloseTo(37.5);
    expect(progressPercent(4, 4, 80)).toBe(100);
    expect(progressPercent(0, 0)).toBe(0);
    expect([formatElapsed(840), formatElapsed(1000), formatElapsed(12_345)]).toEqual(["840 ms", "1.0 s", "12.3 s"]);
  });
});

describe("prepared exports' warnings", () => {
  const outcome = { input: "/p/a.png", output: "/p/a-white.png", outputFormat: "png", bytesOut: 10, width: 4, height: 4, elapsedMs: 1, reusedCache: false };
  it.each([
    [{ warnings: [{ code: "outputReplaced", detail: "replaced by the output of item 1 (/p/b.png) of this batch" }] }, ["Replaced by a later item of this batch writing the same file"]],
    [{ warnings: [{ code: "replacedEarlierOutput" }, { code: "somethingElse" }, "bare"] }, ["Replaced the file an earlier item of this batch wrote"]],
    // White-background and outline results carry warnings only when marked.
    [{}, []],
  ])("keeps the result's warnings %o for the item's texts", async (over, texts) => {
    const { finishPreparedExportItem } = await import("@/tools/batch/list-items");
    const { replacementWarningMessages } = await import("@/tools/batch/result-warnings");
    const { en } = await import("@/i18n/dictionaries/en");
    const done = finishPreparedExportItem(make("/p/a.png"), { kind: "done", outcome: { ...outcome, ...over } } as never, "failed");
    expect(done.status).toBe("done");
    expect(replacementWarningMessages(done.warnings).map((m) => en[m.key])).toEqual(texts);
  });
});
