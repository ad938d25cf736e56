// The Remove EXIF screen: images added by dialog, folder or drop are inspected at once through
// `exif_inspect_images` (each progress event applied as it comes), listed with their risk badges and
// filters, and the selected one's report is shown in full with search and copy actions.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { EllipsisVertical, Images } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { ShieldOffIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { ScrollArea } from "@/components/scroll-area";
import { ThumbnailImage } from "@/components/thumbnail-image";
import { toast } from "@/components/toast";
import { toAssetUrl } from "@/ipc/asset-url";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import { pickFolder, pickImages } from "@/ipc/dialogs";
import { copyImage, listConvertibleImages, revealInFinder } from "@/ipc/commands/files";
import { cancelExifInspect, exifInspectImages } from "@/ipc/commands/metadata";
import { onExifInspectProgress } from "@/ipc/events";
import { onFileDrop } from "@/ipc/file-drop";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatLabel } from "@/lib/image-formats";
import { isTextField } from "@/tools/batch/use-workspace-keys";
import { AddButtons, BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, ListActions } from "@/tools/batch/workspace-chrome";
import {
  LIST_FILTERS, applyInspectElement, filterCounts, matchesFilter, newExifItem, rowFlags, rowStatus,
  type ExifInspectBatchItem, type ExifInspectReport, type ExifItem, type ListFilter,
} from "./exif-logic";
import { ExifReportView, RiskBadge } from "./exif-report-view";

const TOOL_ID = "exif";
const ADDED_TOAST_MS = 1600;
const COPIED_TOAST_MS = 1500;
const COPIED_IMAGE_TOAST_MS = 1400;
const DIALOG_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"];
const BROWSER_FILE_TYPES = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";

const newId = () => (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`);
/** Frees the in-memory pictures of files picked in a plain browser. */
const releasePreviews = (items: readonly ExifItem[]) => {
  for (const item of items) if (item.src.startsWith("blob:")) URL.revokeObjectURL(item.src);
};
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function ExifWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const [items, setItems] = useState<ExifItem[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [filter, setFilter] = useState<ListFilter>("all");
  const [viewMode, setViewMode] = useState<"original" | "cleaned">("original");
  const [inspecting, setInspecting] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const latest = useRef(items);
  latest.current = items;
  const running = false;  // a cleaning run locks the list; nothing runs on this screen yet

  const failureText = t("exif.inspectionFailed");
  const apply = useCallback(
    (element: ExifInspectBatchItem) => setItems((current) => applyInspectElement(current, element, failureText)),
    [failureText],
  );

  useEffect(() => {
    let unlisten: Unlisten | null = null;
    let gone = false;
    void onExifInspectProgress((payload) => apply(payload as unknown as ExifInspectBatchItem))
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch((error) => console.warn("exif inspect progress listener failed", error));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [apply]);

  const addPaths = useCallback(
    async (paths: string[]) => {
      if (running || paths.length === 0) return;
      const known = new Set(latest.current.map((item) => item.path));
      const fresh = [...new Set(paths)].filter((p) => p !== "" && !known.has(p));
      if (fresh.length === 0) return;
      const added = fresh.map((path) => newExifItem(path, desktop ? toAssetUrl(path) : "", newId()));
      setItems((current) => [...current, ...added]);
      setSelectedId((current) => current ?? added[0]!.id);
      toast.success(t("exif.toast.added", { count: added.length }), { duration: ADDED_TOAST_MS });
      if (!desktop) return;
      setInspecting(true);
      try {
        const reply = (await exifInspectImages(fresh)) as unknown as ExifInspectBatchItem[];
        for (const element of reply) apply(element);
      } catch (error) {
        toast.error(t("exif.toast.inspectFailed"), { description: errorText(error) });
      } finally {
        setInspecting(false);
      }
    },
    [apply, desktop, running, t],
  );

  // A plain browser has no paths: its own picker adds files that can be listed but not inspected or cleaned.
  const fileInput = useRef<HTMLInputElement | null>(null);
  const addPickedFiles = useCallback(
    (files: readonly File[]) => {
      if (running || files.length === 0) return;
      const added = files.map((file) => ({
        ...newExifItem(file.name, URL.createObjectURL(file), newId()),
        path: "",
        directory: "",
        sizeBytes: file.size,
        status: "ready" as const,
      }));
      setItems((current) => [...current, ...added]);
      setSelectedId((current) => current ?? added[0]!.id);
      toast.success(t("exif.toast.added", { count: added.length }), { duration: ADDED_TOAST_MS });
    },
    [running, t],
  );

  const addImages = useCallback(async () => {
    if (!desktop) {
      fileInput.current?.click();
      return;
    }
    try {
      await addPaths(await pickImages({ title: "Open image", filterName: "Images", extensions: DIALOG_EXTENSIONS }));
    } catch (error) {
      toast.error(t("exif.toast.openFailed"), { description: errorText(error) });
    }
  }, [addPaths, desktop, t]);

  const addFolder = useCallback(async () => {
    try {
      const dir = await pickFolder(t("exif.dialog.folder"));
      if (!dir) return;
      const entries = await listConvertibleImages(dir);
      const paths = entries.map((e) => String(e.path ?? "")).filter(Boolean);
      if (paths.length === 0) {
        toast.error(t("exif.toast.emptyFolder"));
        return;
      }
      await addPaths(paths);
    } catch (error) {
      toast.error(t("exif.toast.openFailed"), { description: errorText(error) });
    }
  }, [addPaths, t]);

  useEffect(() => {
    if (!active) return;
    let unlisten: Unlisten | null = null;
    let gone = false;
    void onFileDrop({
      onEnter: () => setDragging(true),
      onLeave: () => setDragging(false),
      onDrop: (paths) => {
        setDragging(false);
        void addPaths(paths);
      },
    }).then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [active, addPaths]);

  const filtered = useMemo(() => items.filter((item) => matchesFilter(item, filter)), [items, filter]);
  const counts = useMemo(() => filterCounts(items), [items]);
  const selected = items.find((item) => item.id === selectedId) ?? null;

  const select = (id: string) => {
    setSelectedId(id);
    const item = latest.current.find((i) => i.id === id);
    if (item && item.status !== "done") setViewMode("original");
  };
  const remove = (id: string) => {
    if (running) return;
    const index = latest.current.findIndex((item) => item.id === id);
    const rest = latest.current.filter((item) => item.id !== id);
    releasePreviews(latest.current.filter((item) => item.id === id));
    setItems(rest);
    if (selectedId === id) setSelectedId(rest.length === 0 ? null : (rest[Math.min(index, rest.length - 1)]!.id));
    setMenuFor(null);
  };
  const clear = () => {
    if (running) return;
    void cancelExifInspect().catch(() => undefined);
    releasePreviews(latest.current);
    setItems([]);
    setSelectedId(null);
    setViewMode("original");
  };

  const copyText = useCallback(
    (text: string, label: string) => {
      navigator.clipboard
        .writeText(text)
        .then(() => toast.success(t("exif.toast.copied", { label }), { duration: COPIED_TOAST_MS }))
        .catch((error) => toast.error(t("exif.toast.copyFailed"), { description: errorText(error) }));
    },
    [t],
  );
  const copyJson = useCallback((report: ExifInspectReport) => copyText(JSON.stringify(report, null, 2), t("exif.report.json")), [copyText, t]);

  // Ctrl+O opens the dialog, Ctrl+F the search; outside text fields the arrows move the selection
  // within the filtered list and Delete or Backspace removes the selected item.
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      const mod = (event.ctrlKey || event.metaKey) && !event.altKey;
      if (mod && (event.key === "o" || event.key === "O")) {
        event.preventDefault();
        void addImages();
        return;
      }
      if (mod && (event.key === "f" || event.key === "F")) {
        event.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
        return;
      }
      if (mod || isTextField(event.target)) return;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        if (filtered.length === 0) return;
        event.preventDefault();
        const at = filtered.findIndex((item) => item.id === selectedId);
        const next = at < 0 ? 0 : Math.max(0, Math.min(filtered.length - 1, at + (event.key === "ArrowDown" ? 1 : -1)));
        select(filtered[next]!.id);
      } else if ((event.key === "Delete" || event.key === "Backspace") && selectedId) {
        event.preventDefault();
        remove(selectedId);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const risky = items.filter((item) => item.report?.hasRemovableAll).length;
  const withGps = items.filter((item) => item.report?.hasGps).length;
  const countText = items.length
    ? t("exif.header.count", { total: items.length, risk: risky }) + (withGps > 0 ? ` · ${t("exif.header.gps", { count: withGps })}` : "")
    : null;
  const listTexts = { add: t("exif.add"), addFolder: t("exif.addFolder"), clear: t("exif.clear") };

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("tool.exif.label")} active={active}>
      {!desktop && (
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="exif-file-input"
          accept={BROWSER_FILE_TYPES}
          onChange={(event) => {
            addPickedFiles(Array.from(event.currentTarget.files ?? []));
            event.currentTarget.value = "";
          }}
        />
      )}
      <BatchHeader
        icon={ShieldOffIcon}
        title={t("tool.exif.label")}
        count={countText}
        actions={items.length > 0 ? <ListActions texts={listTexts} onAdd={() => void addImages()} onAddFolder={() => void addFolder()} onClear={clear} disabled={running} /> : null}
      />
      {items.length === 0 ? (
        <EmptyDropZone
          icon={ShieldOffIcon}
          title={t("exif.empty.title")}
          hint={t("exif.empty.hint")}
          formats={t("exif.empty.formats")}
          actions={
            desktop ? (
              <AddButtons texts={listTexts} onAdd={() => void addImages()} onAddFolder={() => void addFolder()} />
            ) : (
              <Button onClick={() => void addImages()}>
                <Images className="size-3.5" aria-hidden="true" />
                {t("exif.pick")}
              </Button>
            )
          }
          note={!desktop ? t("exif.desktopOnly") : null}
        />
      ) : (
        <div className="flex min-h-0 flex-1">
          <aside data-slot="exif-list" className="flex w-[300px] shrink-0 flex-col border-r border-border bg-background">
            <div role="tablist" className="flex shrink-0 gap-1 border-b border-border p-2">
              {LIST_FILTERS.map((f) => (
                <button
                  key={f}
                  type="button"
                  role="tab"
                  aria-selected={filter === f}
                  onClick={() => setFilter(f)}
                  className={cn(
                    "flex flex-1 items-center justify-center gap-1 rounded-md px-1.5 py-1 text-[11.5px] font-medium",
                    filter === f ? "bg-secondary text-foreground" : "text-muted-foreground hover:bg-accent",
                  )}
                >
                  {t(`exif.filter.${f}` as MessageKey)}
                  <span className="tabular-nums text-[10.5px] opacity-70">{counts[f]}</span>
                </button>
              ))}
            </div>
            <ScrollArea className="min-h-0 flex-1">
              {filtered.length === 0 ? (
                <p className="p-6 text-center text-[12px] text-muted-foreground">{t("exif.filter.empty")}</p>
              ) : (
                <ul className="flex flex-col p-1.5">
                  {filtered.map((item) => {
                    const status = rowStatus(item, t);
                    const flags = rowFlags(item);
                    const busy = item.status === "inspecting" || item.status === "cleaning";
                    return (
                      <li key={item.id} className="relative">
                        <button
                          type="button"
                          data-slot="exif-item"
                          aria-current={item.id === selectedId}
                          onClick={() => select(item.id)}
                          className={cn(
                            "flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 pr-8 text-left",
                            item.id === selectedId ? "bg-accent" : "hover:bg-accent/60",
                          )}
                        >
                          <span className={cn("relative size-10 shrink-0 overflow-hidden rounded border border-border bg-muted", busy && "animate-pulse")}>
                            {item.src ? <ThumbnailImage src={item.src} defer className="size-full object-cover" /> : null}
                          </span>
                          <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                            <span className="truncate text-[12px] font-medium" title={item.path}>{item.name}</span>
                            <span className="flex items-center gap-1.5 text-[10.5px] text-muted-foreground">
                              <span>{formatLabel(item.format)}</span>
                              {status ? <span className={cn(item.status === "error" && "text-destructive")}>{status}</span> : null}
                            </span>
                            {flags.shown.length > 0 ? (
                              <span className="flex flex-wrap items-center gap-1">
                                {flags.shown.map((flag) => <RiskBadge key={flag} flag={flag} small />)}
                                {flags.more > 0 ? <span className="text-[10px] text-muted-foreground">{`+${flags.more}`}</span> : null}
                              </span>
                            ) : null}
                          </span>
                        </button>
                        <button
                          type="button"
                          aria-label={t("exif.menu.label", { name: item.name })}
                          onClick={() => setMenuFor(menuFor === item.id ? null : item.id)}
                          className="absolute top-2 right-1.5 rounded p-1 text-muted-foreground hover:bg-background hover:text-foreground"
                        >
                          <EllipsisVertical className="size-3.5" aria-hidden="true" />
                        </button>
                        {menuFor === item.id ? (
                          <RowMenu
                            item={item}
                            desktop={desktop}
                            running={running}
                            onClose={() => setMenuFor(null)}
                            onRemove={() => remove(item.id)}
                            onCopyJson={copyJson}
                          />
                        ) : null}
                      </li>
                    );
                  })}
                </ul>
              )}
            </ScrollArea>
            {inspecting ? <div className="shrink-0 border-t border-border px-3 py-1.5 text-[11px] text-muted-foreground">{t("exif.status.inspecting")}</div> : null}
          </aside>
          <main className="flex min-w-0 flex-1 flex-col bg-canvas">
            <ExifReportView item={selected} viewMode={viewMode} onViewMode={setViewMode} searchRef={searchRef} onCopyText={copyText} onCopyJson={copyJson} />
          </main>
        </div>
      )}
      <DropOverlay visible={dragging} title={t("exif.drop.title")} hint={t("exif.drop.formats")} />
    </BatchWorkspaceSection>
  );
}

function RowMenu({ item, desktop, running, onClose, onRemove, onCopyJson }: {
  item: ExifItem; desktop: boolean; running: boolean; onClose: () => void; onRemove: () => void; onCopyJson: (r: ExifInspectReport) => void;
}) {
  const { t } = useI18n();
  const act = (fn: () => Promise<unknown> | void, failure?: string, success?: string) => async () => {
    onClose();
    try {
      await fn();
      if (success) toast.success(success, { duration: COPIED_IMAGE_TOAST_MS });
    } catch (error) {
      if (failure) toast.error(failure, { description: errorText(error) });
    }
  };
  const entries: { label: string; run: () => void }[] = [];
  if (desktop && item.path) {
    entries.push({ label: t("exif.menu.revealOriginal"), run: act(() => revealInFinder(item.path), t("exif.toast.openFailed")) });
    if (item.outputPath) entries.push({ label: t("exif.menu.revealCleaned"), run: act(() => revealInFinder(item.outputPath!), t("exif.toast.openFailed")) });
    entries.push({ label: t("exif.menu.copyOriginal"), run: act(() => copyImage(item.path), t("exif.toast.copyFailed"), t("exif.toast.copiedImage")) });
    if (item.outputPath) entries.push({ label: t("exif.menu.copyCleaned"), run: act(() => copyImage(item.outputPath!), t("exif.toast.copyFailed"), t("exif.toast.copiedImage")) });
  }
  if (item.report) entries.push({ label: t("exif.menu.copyJson"), run: act(() => onCopyJson(item.report!)) });
  if (!running) entries.push({ label: t("exif.menu.remove"), run: onRemove });
  return (
    <div role="menu" className="absolute top-8 right-1.5 z-20 flex min-w-[190px] flex-col rounded-md border border-border bg-popover p-1 text-[12px] shadow-lg">
      {entries.map((entry) => (
        <button key={entry.label} type="button" role="menuitem" onClick={entry.run} className="rounded-sm px-2 py-1 text-left hover:bg-accent">
          {entry.label}
        </button>
      ))}
    </div>
  );
}
