// The Batch Rename screen: the list of images with every planned name beside the old one, the
// rules panel, and runs and undos through the rename commands. The plan is recomputed from the
// list, the rules, the mode, the folder, the policy and the folder listing whenever one changes.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent as ReactDragEvent, type PointerEvent as ReactPointerEvent } from "react";
import { ArrowRight, Copy, Eye, EyeOff, FolderOpen, FolderPlus, GripVertical, ImagePlus, Pencil, RotateCcw, Trash2, Undo2, X } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { RenameIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { toast } from "@/components/toast";
import { useI18n } from "@/i18n/i18n-provider";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { toAssetUrl } from "@/ipc/asset-url";
import { isDesktop } from "@/ipc/bridge";
import { copyImage, revealInFinder } from "@/ipc/commands/files";
import { renameExecute, renameListDirEntries, renameScanPaths, renameUndo } from "@/ipc/commands/metadata";
import { pickFolder, pickImages } from "@/ipc/dialogs";
import { onRawFileDrop } from "@/ipc/file-drop";
import { BatchHeader, BatchWorkspaceSection, Badge, DropOverlay, EmptyDropZone, HeaderButton } from "@/tools/batch/workspace-chrome";
import { autoScrollStep, dragHasStarted, dragLabelLeft, dropPlace, moveToBoundary, type DropPlace } from "./rename-drag";
import {
  BROWSER_ACCEPT, OPEN_EXTENSIONS, RECURSIVE_KEY, SORT_KEYS, THUMBS_KEY, applyExecuteResult, applyUndoResult, filterItems, formatSize, hasOpenExtension,
  itemFromBrowserFile, itemFromScan, listingFolders, listingKey, readPresets, readRecursive, readThumbs, rowMenuEntries, runBlock, runEntries, sortItems,
  stemSelection, writeFlag, writePresets, type ExecuteResult, type RowMenuAction, type SortKey, type UndoResult,
} from "./rename-logic";
import { RenamePanel } from "./rename-panel";
import { plan_renames, type ConflictPolicy, type RenameItem, type RenameMode, type RenamePreview, type RenameScanEntry } from "./rename-plan";
import { newRule, newRuleId, rulesForPreset, rulesFromPreset, type RenamePreset, type RenameRule } from "./rename-rules";

const TOOL_ID = "rename";
const ROW_MENU_WIDTH = 200;
const ROW_MENU_HEIGHT = 200;
// A press on these starts no drag: they have clicks of their own.
const NO_DRAG = "button, input, textarea, select, a, label, [role='menuitem']";

const ROW_MENU: Record<RowMenuAction, { label: MessageKey; icon: LucideIcon }> = {
  edit: { label: "rename.row.edit", icon: Pencil },
  restore: { label: "rename.row.restore", icon: RotateCcw },
  preview: { label: "rename.row.preview", icon: Eye },
  reveal: { label: "rename.row.reveal", icon: FolderOpen },
  copy: { label: "rename.row.copy", icon: Copy },
  remove: { label: "rename.row.remove", icon: Trash2 },
};

/// Adds the listeners and returns what removes them all.
function listenAll(listeners: [EventTarget, string, EventListener, boolean?][]): () => void {
  for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
  return () => {
    for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
  };
}

/// Frees the in-memory pictures of files added in a plain browser.
const releasePictures = (items: readonly RenameItem[]) => {
  for (const item of items) if (item.src.startsWith("blob:")) URL.revokeObjectURL(item.src);
};

const newId = newRuleId;
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function NewName({ preview }: { preview: RenamePreview }) {
  const tone =
    preview.status === "error" || preview.status === "conflict" ? "bg-destructive/15 text-destructive" : preview.status === "auto-resolved" ? "bg-amber-400/25 text-amber-700 dark:text-amber-300" : "bg-primary/12 text-foreground";
  return (
    <span className="truncate font-mono text-[11.5px]">
      {preview.diffNew.map((piece, i) =>
        piece.kind === "added" ? <mark key={i} className={`rounded-sm px-px ${tone}`}>{piece.text}</mark> : <span key={i}>{piece.text}</span>,
      )}
    </span>
  );
}

export function RenameWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const [items, setItems] = useState<RenameItem[]>([]);
  const [rules, setRules] = useState<RenameRule[]>([]);
  const [presets, setPresets] = useState<RenamePreset[]>(() => readPresets());
  const [sortKey, setSortKey] = useState<SortKey>("manual");
  const [thumbs, setThumbs] = useState(() => readThumbs());
  const [recursive, setRecursive] = useState(() => readRecursive());
  const [filter, setFilter] = useState("");
  const [mode, setMode] = useState<RenameMode>("inplace");
  const [outputDir, setOutputDir] = useState<string | null>(null);
  const [policy, setPolicy] = useState<ConflictPolicy>("autoSuffix");
  const [dirEntries, setDirEntries] = useState<Record<string, string[]>>({});
  const [undoCount, setUndoCount] = useState(0);
  const [loading, setLoading] = useState(false);
  const [running, setRunning] = useState(false);
  const [undoing, setUndoing] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [folderMenu, setFolderMenu] = useState(false);
  const [previewId, setPreviewId] = useState<string | null>(null);
  const runningRef = useRef(false);
  const undoingRef = useRef(false);

  const plan = useMemo(() => plan_renames({ items, rules, mode, outputDir, conflictPolicy: policy, dirEntries }), [items, rules, mode, outputDir, policy, dirEntries]);
  const latest = useRef({ items, plan, mode, outputDir, policy, recursive, sortKey, undoCount });
  latest.current = { items, plan, mode, outputDir, policy, recursive, sortKey, undoCount };

  // ---- the folder listing, fetched whenever its key changes; late replies are dropped ----
  const folders = useMemo(() => listingFolders(items, mode, outputDir), [items, mode, outputDir]);
  const key = listingKey(folders);
  const currentKey = useRef(key);
  currentKey.current = key;
  const fetchListing = useCallback(async (wanted: string[]) => {
    const forKey = listingKey(wanted);
    if (wanted.length === 0) {
      setDirEntries({});
      return;
    }
    try {
      const reply = await renameListDirEntries(wanted);
      if (currentKey.current === forKey) setDirEntries(reply);
    } catch (error) {
      console.warn("rename_list_dir_entries failed", error);
    }
  }, []);
  useEffect(() => {
    void fetchListing(folders);
    // The key stands for the folders.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, fetchListing]);
  const refetchListing = () => void fetchListing(listingFolders(latest.current.items, latest.current.mode, latest.current.outputDir));

  // ---- adding ----
  const addPaths = useCallback(
    async (paths: string[]) => {
      if (runningRef.current || paths.length === 0) return;
      setLoading(true);
      try {
        const entries = (await renameScanPaths(paths, latest.current.recursive)) as unknown as RenameScanEntry[];
        if (entries.length === 0) {
          toast.message(t("rename.toast.noImages"));
          return;
        }
        const known = new Set(latest.current.items.map((i) => i.path));
        const fresh = entries.filter((e) => !known.has(e.path)).map((e) => itemFromScan(e, newId(), toAssetUrl(e.path)));
        setItems((current) => sortItems([...current, ...fresh], latest.current.sortKey));
        if (fresh.length > 0) toast.success(t("rename.toast.added", { count: fresh.length }), { duration: 1600 });
      } catch (error) {
        toast.error(t("toast.openFailed"), { description: errorText(error) });
      } finally {
        setLoading(false);
      }
    },
    [t],
  );
  // A plain browser has no paths: its own picker and drops give rows that are planned, never sent.
  const fileInput = useRef<HTMLInputElement | null>(null);
  const addBrowserFiles = (files: readonly File[]) => {
    if (runningRef.current || files.length === 0) return;
    const fresh = files.filter((file) => hasOpenExtension(file.name)).map((file) => itemFromBrowserFile(file, newId(), URL.createObjectURL(file)));
    if (fresh.length === 0) {
      toast.message(t("rename.toast.noImages"));
      return;
    }
    setItems((current) => sortItems([...current, ...fresh], latest.current.sortKey));
    toast.success(t("rename.toast.added", { count: fresh.length }), { duration: 1600 });
    for (const item of fresh) {
      const picture = new Image();
      const measured = (width: number, height: number) =>
        setItems((current) => current.map((i) => (i.id === item.id ? { ...i, width, height } : i)));
      picture.onload = () => measured(picture.naturalWidth, picture.naturalHeight);
      picture.onerror = () => measured(0, 0);
      picture.src = item.src;
    }
  };
  const browserDrop = desktop
    ? {}
    : {
        onDragOver: (e: ReactDragEvent) => {
          if (!e.dataTransfer.types.includes("Files")) return;
          e.preventDefault();
          setDragOver(true);
        },
        onDragLeave: (e: ReactDragEvent) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragOver(false);
        },
        onDrop: (e: ReactDragEvent) => {
          e.preventDefault();
          setDragOver(false);
          addBrowserFiles(Array.from(e.dataTransfer.files));
        },
      };

  const addImages = async () => {
    if (!desktop) {
      fileInput.current?.click();
      return;
    }
    try {
      await addPaths(await pickImages({ title: "Open image", filterName: "Images", extensions: OPEN_EXTENSIONS }));
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  };
  const addFolder = async () => {
    setFolderMenu(false);
    if (!desktop) {
      toast.message(t("rename.toast.desktopOnly"));
      return;
    }
    try {
      const dir = await pickFolder(t("rename.panel.addDialog"));
      if (dir) await addPaths([dir]);
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  };

  useEffect(() => {
    if (!active) return;
    let unlisten: (() => void) | null = null;
    let cancelled = false;
    void onRawFileDrop({
      onEnter: () => setDragOver(true),
      onLeave: () => setDragOver(false),
      onDrop: (paths) => {
        setDragOver(false);
        void addPaths(paths);
      },
    }).then((u) => {
      if (cancelled) u();
      else unlisten = u;
    });
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, [active, addPaths]);

  // ---- run and undo ----
  const run = useCallback(async () => {
    const { items: list, plan: p, mode: m, outputDir: out, policy: pol } = latest.current;
    if (runningRef.current || !desktop) return;
    const block = runBlock(p, m, out, pol, desktop);
    if (block === "noFolder") {
      toast.error(t("compress.panel.noFolder"));
      return;
    }
    if (block === "fixIssues") {
      toast.error(t("rename.toast.fixIssuesFirst"));
      return;
    }
    const entries = runEntries(list, p);
    if (entries.length === 0) return;
    runningRef.current = true;
    setRunning(true);
    try {
      const result = (await renameExecute({ mode: m, entries, conflictPolicy: pol })) as unknown as ExecuteResult;
      setUndoCount(result.undoCount);
      const now = Date.now();
      setItems((current) => applyExecuteResult(current, result, m, toAssetUrl, now));
      refetchListing();
      const done = result.applied.length;
      const failed = result.failed.length;
      if (failed > 0 && done > 0) toast.warning(t("rename.toast.partial", { done, failed }));
      else if (failed > 0) toast.error(t("rename.toast.failed", { count: failed }), { description: result.failed[0].error });
      else if (done > 0) toast.success(t(m === "copy" ? "rename.toast.copied" : "rename.toast.done", { count: done }));
    } catch (error) {
      toast.error(t("rename.toast.failed", { count: entries.length }), { description: errorText(error) });
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, t]);

  const undo = useCallback(async () => {
    if (runningRef.current || undoingRef.current || !desktop || latest.current.undoCount <= 0) return;
    undoingRef.current = true;
    setUndoing(true);
    try {
      const result = (await renameUndo()) as unknown as UndoResult;
      setUndoCount(result.remainingUndoCount);
      const now = Date.now();
      setItems((current) => applyUndoResult(current, result, toAssetUrl, now));
      refetchListing();
      if (result.failed.length > 0) toast.warning(t("rename.toast.undoPartial", { restored: result.restored.length, failed: result.failed.length }));
      else toast.success(t(result.mode === "copy" ? "rename.toast.undoCopied" : "rename.toast.undone", { count: result.restored.length }));
    } catch (error) {
      toast.error(t("rename.toast.undoFailed"), { description: errorText(error) });
    } finally {
      undoingRef.current = false;
      setUndoing(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, t]);

  // ---- shortcuts: Ctrl/⌘ + O, Enter, Z (not inside a text field) ----
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const target = e.target as HTMLElement | null;
      const inField = !!target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable);
      const k = e.key.toLowerCase();
      if (k === "o") {
        e.preventDefault();
        void addImages();
      } else if (e.key === "Enter") {
        e.preventDefault();
        void run();
      } else if (k === "z" && !e.shiftKey && !inField && latest.current.undoCount > 0) {
        e.preventDefault();
        void undo();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, run, undo]);

  // ---- list edits ----
  const patch = (id: string, change: Partial<RenameItem>) => setItems((current) => current.map((i) => (i.id === id ? { ...i, ...change } : i)));
  const remove = (id: string) => {
    if (runningRef.current) return;
    releasePictures(latest.current.items.filter((i) => i.id === id));
    setItems((current) => current.filter((i) => i.id !== id));
  };
  const clear = () => {
    if (runningRef.current) return;
    releasePictures(latest.current.items);
    setItems([]);
    setFilter("");
  };
  useEffect(() => () => releasePictures(latest.current.items), []);
  const changeSort = (next: SortKey) => {
    setSortKey(next);
    setItems((current) => sortItems(current, next));
  };
  const commitEdit = (item: RenameItem, text: string) => {
    setEditing(null);
    const trimmed = text.trim();
    patch(item.id, { manualName: !trimmed || trimmed === item.name ? null : trimmed });
  };
  const reset = () => {
    if (runningRef.current) return;
    setRules([]);
    setMode("inplace");
    setPolicy("autoSuffix");
    setItems((current) => current.map((i) => ({ ...i, manualName: null, lastStatus: undefined, lastError: undefined })));
    toast.success(t("rename.toast.reset"), { description: t("tool.rename.label"), duration: 1600 });
  };

  // ---- reordering by dragging a row: armed by a press, started after a few pixels, dropped on
  // the nearest row boundary; the list scrolls near its edges ----
  const canReorder = !filter.trim() && items.length > 1 && !running;
  const listRef = useRef<HTMLDivElement | null>(null);
  const press = useRef<{ id: string; x: number; y: number; pointerX: number; pointerY: number; started: boolean } | null>(null);
  const [drag, setDrag] = useState<{ id: string; place: DropPlace | null; x: number; y: number } | null>(null);
  const rowBoxes = () => {
    const rows = listRef.current?.querySelectorAll<HTMLElement>("[data-slot='rename-row']") ?? [];
    return Array.from(rows, (row) => {
      const box = row.getBoundingClientRect();
      return { top: box.top, height: box.height };
    });
  };
  const endDrag = useCallback(() => {
    press.current = null;
    setDrag(null);
  }, []);
  const armDrag = (e: ReactPointerEvent, item: RenameItem) => {
    if (e.button !== 0 || !canReorder || (e.target as HTMLElement).closest(NO_DRAG)) return;
    press.current = { id: item.id, x: e.clientX, y: e.clientY, pointerX: e.clientX, pointerY: e.clientY, started: false };
  };
  const dragging = drag !== null;
  useEffect(() => {
    const follow = () => {
      const p = press.current;
      if (!p?.started) return;
      setDrag({ id: p.id, place: dropPlace(p.pointerY, rowBoxes()), x: p.pointerX, y: p.pointerY });
    };
    const onMove = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      p.pointerX = e.clientX;
      p.pointerY = e.clientY;
      if (!p.started) {
        if (!dragHasStarted(e.clientX - p.x, e.clientY - p.y)) return;
        p.started = true;
        window.getSelection()?.removeAllRanges();
      }
      e.preventDefault();
      follow();
    };
    const onUp = () => {
      const p = press.current;
      if (p?.started) {
        const place = dropPlace(p.pointerY, rowBoxes());
        const from = latest.current.items.findIndex((i) => i.id === p.id);
        if (place && from >= 0) {
          setItems((current) => moveToBoundary(current, current.findIndex((i) => i.id === p.id), place.boundary));
          setSortKey("manual");
        }
      }
      endDrag();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && press.current) endDrag();
    };
    const onLeave = (e: MouseEvent) => {
      if (!e.relatedTarget) endDrag();
    };
    return listenAll([
      [window, "pointermove", onMove as EventListener],
      [window, "pointerup", onUp],
      [window, "pointercancel", endDrag],
      [window, "keydown", onKey as EventListener],
      [document, "mouseout", onLeave as EventListener],
      [window, "blur", endDrag],
    ]);
    // The listeners read the press from its reference; the list and items through `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [endDrag]);
  // While dragging, every frame scrolls the list when the pointer is near its top or bottom edge.
  useEffect(() => {
    if (!dragging) return;
    let frame = 0;
    const scroll = () => {
      const p = press.current;
      const list = listRef.current;
      if (p?.started && list) {
        const box = list.getBoundingClientRect();
        const step = autoScrollStep(p.pointerY, box.top, box.bottom);
        if (step !== 0) {
          list.scrollTop += step;
          setDrag({ id: p.id, place: dropPlace(p.pointerY, rowBoxes()), x: p.pointerX, y: p.pointerY });
        }
      }
      frame = requestAnimationFrame(scroll);
    };
    frame = requestAnimationFrame(scroll);
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dragging]);
  useEffect(() => {
    if (!canReorder) endDrag();
  }, [canReorder, endDrag]);

  // ---- the row's context menu ----
  const [rowMenu, setRowMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  useEffect(() => {
    if (!rowMenu) return;
    const close = () => setRowMenu(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    const onPress = (e: PointerEvent) => {
      if (!(e.target as HTMLElement | null)?.closest("[data-slot='rename-row-menu']")) close();
    };
    return listenAll([
      [window, "keydown", onKey as EventListener],
      [window, "pointerdown", onPress as EventListener, true],
      [window, "blur", close],
      [window, "resize", close],
    ]);
  }, [rowMenu]);
  const reportOpenFailure = (error: unknown) => toast.error(t("toast.openFailed"), { description: errorText(error) });
  const runRowAction = (action: RowMenuAction, item: RenameItem) => {
    setRowMenu(null);
    switch (action) {
      case "edit":
        if (item.checked && !runningRef.current) setEditing(item.id);
        break;
      case "restore":
        patch(item.id, { manualName: null });
        break;
      case "preview":
        setPreviewId(item.id);
        break;
      case "reveal":
        revealInFinder(item.path).catch(reportOpenFailure);
        break;
      case "copy":
        copyImage(item.path).catch(reportOpenFailure);
        break;
      case "remove":
        remove(item.id);
        break;
    }
  };
  const menuItem = rowMenu ? items.find((i) => i.id === rowMenu.id) ?? null : null;

  const shown = filterItems(items, filter, plan);
  const multiFolder = new Set(items.map((i) => i.directory)).size > 1;
  // Items the back end cannot rename take no part in ticking.
  const tickable = items.filter((i) => !i.notRenamableReason);
  const allChecked = tickable.length > 0 && tickable.every((i) => i.checked);
  const someChecked = tickable.some((i) => i.checked);
  const canRun = desktop && !running && plan.willRename > 0 && runBlock(plan, mode, outputDir, policy, desktop) === null;
  const previewItem = previewId ? items.find((i) => i.id === previewId) ?? null : null;
  const columns = `14px 20px 28px ${thumbs ? "40px " : ""}minmax(0,1fr) 14px minmax(0,1fr) minmax(0,0.9fr)`;
  const draggedIndex = drag ? items.findIndex((i) => i.id === drag.id) : -1;

  const statusOf = (item: RenameItem, preview: RenamePreview) => {
    if (item.notRenamableReason) return { badge: <Badge tone="warning">{t("rename.badge.notRenamable")}</Badge>, text: item.notRenamableReason };
    const issueText = preview.issues.map((code) => t(`rename.issue.${code}` as MessageKey)).join(" · ");
    if (preview.status === "error" || preview.status === "conflict" || item.lastStatus === "error")
      return { badge: <Badge tone="warning">{t("rename.badge.conflict")}</Badge>, text: item.lastStatus === "error" && !issueText ? item.lastError ?? "" : issueText };
    if (preview.status === "auto-resolved") return { badge: <Badge>{t("rename.badge.auto")}</Badge>, text: issueText };
    if (preview.status === "warning") return { badge: <Badge tone="warning">{t("rename.badge.warning")}</Badge>, text: issueText };
    if (item.lastStatus === "done" && !preview.changed) return { badge: <Badge tone="success">{t("rename.badge.done")}</Badge>, text: "" };
    return { badge: null, text: item.width > 0 && item.height > 0 ? `${item.width} × ${item.height}` : "—" };
  };

  const headerActions = (
    <>
      <div className="relative">
        <input className="h-7 w-44 rounded-md border border-input bg-background px-2 pr-6 text-[11.5px]" placeholder={t("rename.filter")} aria-label={t("rename.filter")}
          value={filter} onChange={(e) => setFilter(e.target.value)} />
        {filter ? (
          <button type="button" aria-label={t("rename.filter.clear")} className="absolute top-1.5 right-1.5 text-muted-foreground" onClick={() => setFilter("")}>
            <X className="size-3.5" />
          </button>
        ) : null}
      </div>
      <select aria-label={t("rename.sort")} title={t("rename.sort.title")} className="h-7 rounded-md border border-input bg-background px-1.5 text-[11.5px]"
        value={sortKey} onChange={(e) => changeSort(e.target.value as SortKey)}>
        {SORT_KEYS.map((k) => <option key={k} value={k}>{t(`rename.sort.${k}` as MessageKey)}</option>)}
      </select>
      <Button variant="ghost" size="icon" className="size-7" aria-label={t("rename.thumbs")} title={t("rename.thumbs")}
        onClick={() => { setThumbs((on) => { writeFlag(THUMBS_KEY, !on); return !on; }); }}>
        {thumbs ? <Eye className="size-3.5" /> : <EyeOff className="size-3.5" />}
      </Button>
      <HeaderButton variant="outline" onClick={() => void addImages()} disabled={loading || running}
        icon={<ImagePlus className="size-3.5" aria-hidden="true" />} label={t("rename.addImages")} />
      <div className="relative">
        <HeaderButton variant="outline" onClick={() => setFolderMenu((v) => !v)} disabled={loading || running}
          icon={<FolderPlus className="size-3.5" aria-hidden="true" />} label={t("rename.addFolder")} />
        {folderMenu ? (
          <div role="menu" className="absolute top-8 right-0 z-20 flex w-48 flex-col gap-1 rounded-md border border-border bg-popover p-1.5 shadow-md">
            <button type="button" role="menuitem" className="rounded px-1.5 py-1 text-left text-[11.5px] hover:bg-secondary" onClick={() => void addFolder()}>{t("rename.chooseFolder")}</button>
            <label className="flex items-center gap-2 px-1.5 py-1 text-[11.5px]">
              <input type="checkbox" checked={recursive} onChange={(e) => { setRecursive(e.target.checked); writeFlag(RECURSIVE_KEY, e.target.checked); }} />
              {t("rename.recursive")}
            </label>
          </div>
        ) : null}
      </div>
      {undoCount > 0 ? (
        <HeaderButton variant="outline" title={t("rename.undo.tip")} onClick={() => void undo()} disabled={undoing || running} data-slot="rename-undo"
          icon={<Undo2 className="size-3.5" aria-hidden="true" />} label={t("rename.undo", { count: undoCount })} />
      ) : null}
      {items.length > 0 ? (
        <HeaderButton variant="ghost" onClick={clear} disabled={running}
          icon={<Trash2 className="size-3.5" aria-hidden="true" />} label={t("rename.clear")} />
      ) : null}
    </>
  );

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("tool.rename.label")} active={active}>
      <div className="contents" {...browserDrop}>
      {desktop ? null : (
        <input ref={fileInput} type="file" multiple hidden accept={BROWSER_ACCEPT} data-testid="rename-file-input"
          onChange={(e) => {
            addBrowserFiles(Array.from(e.currentTarget.files ?? []));
            e.currentTarget.value = "";
          }} />
      )}
      <BatchHeader icon={RenameIcon} title={t("tool.rename.label")} count={items.length > 0 ? t("rename.count", { total: plan.total, changed: plan.willRename }) : null} actions={headerActions} />
      <div className="flex min-h-0 flex-1">
        {items.length === 0 ? (
          <div className="flex min-w-0 flex-1">
            <EmptyDropZone icon={RenameIcon} title={t("rename.empty.title")} hint={t("rename.empty.hint")} formats={t("rename.empty.formats")}
              actions={<Button onClick={() => void addImages()} disabled={loading}><ImagePlus className="size-3.5" />{t("rename.addImages")}</Button>}
              note={desktop ? undefined : t("rename.toast.desktopOnly")} />
          </div>
        ) : (
          <div className="flex min-w-0 flex-1 flex-col">
            <div role="table" data-slot="rename-list" ref={listRef} className={`min-h-0 flex-1 overflow-auto ${drag ? "cursor-grabbing select-none" : ""}`}>
              <div role="row" className="sticky top-0 z-10 grid items-center gap-2 border-b border-border bg-background px-3 py-1.5 text-[10.5px] font-semibold text-muted-foreground"
                style={{ gridTemplateColumns: columns }}>
                <span />
                <input type="checkbox" aria-label={t("rename.col.selectAll")} checked={allChecked}
                  ref={(el) => { if (el) el.indeterminate = someChecked && !allChecked; }}
                  onChange={() => setItems((current) => current.map((i) => (i.notRenamableReason ? i : { ...i, checked: !allChecked })))} />
                <span>#</span>
                {thumbs ? <span /> : null}
                <span>{t("rename.col.original")}</span>
                <span />
                <span title={t("rename.col.newHint")}>{t("rename.col.new")}</span>
                <span>{t("rename.col.info")}</span>
              </div>
              {shown.length === 0 ? <p className="p-6 text-center text-[12px] text-muted-foreground">{t("rename.noMatch")}</p> : null}
              {shown.map((item, index) => {
                const preview = plan.previewsById.get(item.id)!;
                const status = statusOf(item, preview);
                const bad = preview.status === "error" || preview.status === "conflict";
                return (
                  <div key={item.id} role="row" data-slot="rename-row" data-status={preview.status} data-dragged={drag?.id === item.id ? "" : undefined}
                    className={`group relative grid items-center gap-2 border-b border-border/60 px-3 py-1 text-[12px] ${item.checked ? "" : "opacity-50"} ${bad ? "bg-destructive/5" : ""} ${drag?.id === item.id ? "bg-secondary/70" : ""}`}
                    style={{ gridTemplateColumns: columns }}
                    onPointerDown={(e) => armDrag(e, item)}
                    onContextMenu={(e) => {
                      if ((e.target as HTMLElement).closest("input, textarea")) return;  // a field keeps its own menu
                      e.preventDefault();
                      setRowMenu({ id: item.id, x: Math.min(e.clientX, window.innerWidth - ROW_MENU_WIDTH), y: Math.min(e.clientY, window.innerHeight - ROW_MENU_HEIGHT) });
                    }}>
                    {drag?.place && drag.place.row === index ? (
                      <span data-slot="rename-drop-line" data-side={drag.place.side} aria-hidden="true"
                        className={`pointer-events-none absolute inset-x-2 z-10 h-0.5 rounded-full bg-primary ${drag.place.side === "above" ? "-top-px" : "-bottom-px"}`} />
                    ) : null}
                    <span aria-label={t("rename.row.drag")} title={t("rename.row.drag")}
                      className={`flex justify-center text-muted-foreground/60 ${canReorder ? "cursor-grab hover:text-muted-foreground" : "opacity-40"}`}>
                      <GripVertical className="size-3.5" aria-hidden="true" />
                    </span>
                    <input type="checkbox" checked={item.checked} aria-label={item.name} onChange={() => patch(item.id, { checked: !item.checked })} disabled={running || !!item.notRenamableReason} />
                    <span className="text-[10.5px] tabular-nums text-muted-foreground">{index + 1}</span>
                    {thumbs ? (
                      <button type="button" aria-label={t("rename.row.preview")} onClick={() => setPreviewId(item.id)} className="size-9 overflow-hidden rounded bg-secondary">
                        {item.src ? <img src={item.src} alt="" className="size-full object-cover" loading="lazy" /> : null}
                      </button>
                    ) : null}
                    <span className="flex min-w-0 flex-col" title={item.path}>
                      <span className="truncate font-mono text-[11.5px]">{item.name}</span>
                      {multiFolder ? <span className="truncate text-[10px] text-muted-foreground">{item.parentFolder}</span> : null}
                    </span>
                    <ArrowRight className="size-3 text-muted-foreground" aria-hidden="true" />
                    {editing === item.id ? (
                      <input autoFocus className="h-6 rounded border border-input bg-background px-1 font-mono text-[11.5px]" defaultValue={item.manualName ?? preview.newName}
                        onFocus={(e) => { const [a, b] = stemSelection(e.target.value); e.target.setSelectionRange(a, b); }}
                        onBlur={(e) => commitEdit(item, e.target.value)}
                        onKeyDown={(e) => { if (e.key === "Enter") commitEdit(item, e.currentTarget.value); if (e.key === "Escape") setEditing(null); }} />
                    ) : (
                      <span className="flex min-w-0 items-center gap-1" title={t("rename.col.newHint")}
                        onDoubleClick={() => { if (item.checked && !running) setEditing(item.id); }}>
                        <NewName preview={preview} />
                        {item.manualName !== null ? (
                          <button type="button" className="shrink-0 rounded bg-secondary px-1 text-[9.5px] font-semibold" title={t("rename.row.restore")} aria-label={t("rename.row.restore")}
                            onClick={() => patch(item.id, { manualName: null })}>{t("rename.row.manual")}</button>
                        ) : null}
                      </span>
                    )}
                    <span className="flex min-w-0 items-center gap-1.5 text-[10.5px] text-muted-foreground" title={status.text}>
                      {status.badge}
                      <span className="truncate">{status.text}</span>
                      <span className="ml-auto hidden shrink-0 gap-0.5 group-hover:flex">
                        <button type="button" aria-label={t("rename.row.remove")} title={t("rename.row.remove")} className="rounded px-1 hover:bg-secondary" onClick={() => remove(item.id)}>
                          <X className="size-3" />
                        </button>
                      </span>
                    </span>
                  </div>
                );
              })}
            </div>
            <footer data-slot="rename-footer" className="flex h-8 shrink-0 items-center gap-3 border-t border-border bg-background px-3 text-[10.5px] text-muted-foreground tabular-nums">
              <span>{t("rename.footer.selected", { checked: plan.checked, total: plan.total })}</span>
              <span>{t("rename.footer.toRename", { count: plan.willRename })}</span>
              {plan.autoResolved > 0 ? <span>{t("rename.footer.auto", { count: plan.autoResolved })}</span> : null}
              {plan.conflicts + plan.errors > 0 ? <span className="text-destructive">{t("rename.footer.conflicts", { count: plan.conflicts + plan.errors })}</span> : null}
              {plan.warnings > 0 ? <span>{t("rename.footer.warnings", { count: plan.warnings })}</span> : null}
              <span className="flex-1" />
              {undoCount > 0 ? (
                <Button variant="ghost" size="sm" onClick={() => void undo()} disabled={undoing || running}>{t("rename.undoLast")}</Button>
              ) : <span>{t("rename.footer.tip")}</span>}
            </footer>
          </div>
        )}
        {items.length > 0 ? (
          <RenamePanel
            rules={rules}
            onRules={setRules}
            onAddRule={(type) => setRules((current) => [...current, newRule(type)])}
            presets={presets}
            onApplyPreset={(preset) => { setRules(rulesFromPreset(preset)); toast.success(t("rename.toast.presetApplied"), { duration: 1500 }); }}
            onSavePreset={(name) => {
              const next = [...presets, { id: newId(), name, rules: rulesForPreset(rules) }];
              setPresets(next);
              writePresets(next);
              toast.success(t("rename.toast.presetSaved", { name }), { duration: 1600 });
            }}
            onDeletePreset={(id) => {
              const next = presets.filter((p) => p.id !== id);
              setPresets(next);
              writePresets(next);
              toast.success(t("rename.toast.presetDeleted"), { duration: 1500 });
            }}
            mode={mode}
            onMode={setMode}
            outputDir={outputDir}
            onChooseOutput={() => void pickFolder(t("rename.panel.saveDialog")).then((dir) => { if (dir) setOutputDir(dir); }).catch((e: unknown) => toast.error(t("toast.openFailed"), { description: errorText(e) }))}
            policy={policy}
            onPolicy={setPolicy}
            plan={plan}
            canRun={canRun}
            running={running}
            desktop={desktop}
            onRun={() => void run()}
            onReset={reset}
          />
        ) : null}
      </div>
      <DropOverlay visible={dragOver} title={t("rename.empty.title")} hint={t("rename.drop.hint")} />
      {drag && draggedIndex >= 0 ? (
        <div data-slot="rename-drag-label" className="pointer-events-none fixed z-40 flex max-w-[200px] -translate-y-1/2 items-center gap-1.5 rounded-md border border-border bg-popover px-2 py-1 text-[11px] shadow-lg"
          style={{ left: dragLabelLeft(drag.x, window.innerWidth), top: drag.y }}>
          <span className="tabular-nums text-muted-foreground">{draggedIndex + 1}</span>
          <span className="truncate font-mono">{items[draggedIndex].name}</span>
        </div>
      ) : null}
      {rowMenu && menuItem ? (
        <div role="menu" data-slot="rename-row-menu" aria-label={menuItem.name}
          className="fixed z-40 flex flex-col gap-px rounded-md border border-border bg-popover p-1 text-[11.5px] shadow-lg"
          style={{ left: rowMenu.x, top: rowMenu.y, width: ROW_MENU_WIDTH }}>
          {rowMenuEntries(menuItem, running).map(({ action, enabled }) => {
            const { label, icon: Icon } = ROW_MENU[action];
            return (
              <button key={action} type="button" role="menuitem" data-action={action} disabled={!enabled}
                className={`flex items-center gap-2 rounded px-2 py-1 text-left hover:bg-secondary disabled:pointer-events-none disabled:opacity-45 ${action === "remove" ? "text-destructive" : ""}`}
                onClick={() => runRowAction(action, menuItem)}>
                <Icon className="size-3.5 shrink-0" aria-hidden="true" />
                {t(label)}
              </button>
            );
          })}
        </div>
      ) : null}
      {previewItem ? (
        <div role="dialog" aria-label={t("rename.row.preview")} className="absolute inset-0 z-30 flex items-center justify-center bg-black/50" onClick={() => setPreviewId(null)}>
          <div className="flex max-h-[80%] max-w-[80%] flex-col gap-2 rounded-lg bg-background p-4 shadow-xl" onClick={(e) => e.stopPropagation()}>
            <div className="flex items-center gap-2 font-mono text-[12px]">
              <span>{previewItem.name}</span><ArrowRight className="size-3" /><span>{plan.previewsById.get(previewItem.id)?.newName}</span>
            </div>
            {previewItem.src ? <img src={previewItem.src} alt="" className="max-h-[60vh] object-contain" /> : null}
            <div className="text-[11px] text-muted-foreground">
              {previewItem.width > 0 && previewItem.height > 0 ? `${previewItem.width} × ${previewItem.height}` : "—"} · {formatSize(previewItem.sizeBytes)}
            </div>
            <div className="text-[11px] text-muted-foreground">
              {previewItem.takenDate ? `${t("rename.preview.taken")} ${previewItem.takenDate}` : previewItem.parentFolder}
              {previewItem.cameraModel ? ` · ${previewItem.cameraModel}` : ""}
            </div>
          </div>
        </div>
      ) : null}
      </div>
    </BatchWorkspaceSection>
  );
}

