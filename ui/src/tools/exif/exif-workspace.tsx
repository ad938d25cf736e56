// The Remove EXIF screen: images added by dialog, folder or drop are inspected at once through
// `exif_inspect_images` (each progress event applied as it comes), listed with their risk badges and
// filters, and the selected one's report is shown in full with search and copy actions. The side
// panel cleans every cleanable image in one `exif_clean_images` batch, following its progress
// events; a cleaned file's own report is inspected when its view is first shown.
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
import { requestCancel } from "@/ipc/batch";
import { copyImage, listConvertibleImages, revealInFinder } from "@/ipc/commands/files";
import { cancelExifClean, cancelExifInspect, exifCleanImages, exifInspectImage, exifInspectImages } from "@/ipc/commands/metadata";
import { onExifCleanProgress, onExifInspectProgress } from "@/ipc/events";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatLabel } from "@/lib/image-formats";
import { formatShortcut, usePlatform } from "@/lib/platform";
import { BatchFooter } from "@/tools/batch/batch-footer";
import { randomId } from "@/lib/random-id";
import { useFileDrops } from "@/tools/batch/use-file-drops";
import { isTextField } from "@/tools/batch/use-workspace-keys";
import { AddButtons, BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, ListActions, ParametersPanel, RunArea } from "@/tools/batch/workspace-chrome";
import {
  CANNOT_WRITE_HEIC, CLEAN_DEFAULTS, abandonCleaning, applyCleanElement, buildCleanRequests, cleanFooter, cleanNotice, cleanSaveProblem,
  countCleanRun, isCleanable, resetCleanOutcomes, type CleanOptions, type ExifCleanBatchItem,
} from "./exif-clean";
import { ExifCleanPanel } from "./exif-clean-panel";
import {
  LIST_FILTERS, applyInspectElement, filterCounts, formatByteSize, matchesFilter, newExifItem, rowFlags, rowStatus,
  type ExifInspectBatchItem, type ExifInspectReport, type ExifItem, type ListFilter,
} from "./exif-logic";
import { ExifReportView, RiskBadge } from "./exif-report-view";

const TOOL_ID = "exif";
const ADDED_TOAST_MS = 1600;
const COPIED_TOAST_MS = 1500;
const COPIED_IMAGE_TOAST_MS = 1400;
const RESET_TOAST_MS = 1600;
const DIALOG_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"];
const BROWSER_FILE_TYPES = "image/jpeg,image/png,image/webp,image/heic,image/heif,image/tiff,.heic,.heif,.tif,.tiff";

const newId = randomId;
/** Frees the in-memory pictures of files picked in a plain browser. */
const releasePreviews = (items: readonly ExifItem[]) => {
  for (const item of items) if (item.src.startsWith("blob:")) URL.revokeObjectURL(item.src);
};
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Subscribes for as long as the effect lives; a listener that cannot be registered is only logged. */
function listenWhileMounted(subscribe: () => Promise<Unlisten>, warning: string): () => void {
  let unlisten: Unlisten | null = null;
  let gone = false;
  void subscribe()
    .then((u) => (gone ? u() : (unlisten = u)))
    .catch((error) => console.warn(warning, error));
  return () => {
    gone = true;
    unlisten?.();
  };
}

export function ExifWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const [items, setItems] = useState<ExifItem[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [filter, setFilter] = useState<ListFilter>("all");
  const [viewMode, setViewMode] = useState<"original" | "cleaned">("original");
  const [inspecting, setInspecting] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const latest = useRef(items);
  latest.current = items;
  const platform = usePlatform();
  const [options, setOptions] = useState<CleanOptions>(CLEAN_DEFAULTS);
  // A run locks the list and the panel; the ref keeps a second run from starting before React renders.
  const [running, setRunning] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const runningRef = useRef(false);
  // Cleaned reports asked for, by item and written file: one inspection each, even when it fails.
  const askedReports = useRef(new Set<string>());

  const failureText = t("exif.inspectionFailed");
  const apply = useCallback(
    (element: ExifInspectBatchItem) => setItems((current) => applyInspectElement(current, element, failureText)),
    [failureText],
  );

  useEffect(
    () => listenWhileMounted(() => onExifInspectProgress((payload) => apply(payload as unknown as ExifInspectBatchItem)), "exif inspect progress listener failed"),
    [apply],
  );

  const cleanFailedText = t("exif.cleanFailed");
  const applyClean = useCallback(
    (elements: readonly ExifCleanBatchItem[]) => {
      const now = Date.now();
      setItems((current) => elements.reduce((list, element) => applyCleanElement(list, element, { failed: cleanFailedText }, toAssetUrl, now), current));
    },
    [cleanFailedText],
  );

  useEffect(
    () => listenWhileMounted(() => onExifCleanProgress((payload) => applyClean([payload as unknown as ExifCleanBatchItem])), "exif clean progress listener failed"),
    [applyClean],
  );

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

  const dragging = useFileDrops(active, (paths) => void addPaths(paths));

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

  const changeOptions = (next: CleanOptions) => {
    if (running) return;
    setOptions(next);
    setItems(resetCleanOutcomes);
  };
  const resetOptions = () => {
    if (running) return;
    changeOptions(CLEAN_DEFAULTS);
    toast.success(t("toast.reset"), { description: t("tool.exif.label"), duration: RESET_TOAST_MS });
  };

  const cleanable = items.filter((item) => isCleanable(item, options.mode)).length;
  const canRun = desktop && !running && !inspecting && cleanable > 0 && cleanSaveProblem(options) === null;

  const runClean = async () => {
    if (!desktop || runningRef.current || inspecting || cleanSaveProblem(options) !== null) return;
    const requests = buildCleanRequests(latest.current, options);
    if (requests.length === 0) return;
    const inputs = new Set(requests.map((request) => request.input));
    runningRef.current = true;
    setItems((current) => current.map((item) => (inputs.has(item.path) ? { ...item, status: "cleaning", error: undefined } : item)));
    setRunning(true);
    setCancelling(false);
    try {
      const reply = (await exifCleanImages(requests as unknown as Record<string, unknown>[])) as unknown as ExifCleanBatchItem[];
      applyClean(reply);
      const counts = countCleanRun(reply);
      if (counts.done > 0) setViewMode("cleaned");
      const notice = cleanNotice(counts);
      if (notice?.key === "exif.toast.cleaned") toast.success(t(notice.key, { count: notice.values.count, saved: formatByteSize(notice.values.saved) }));
      else if (notice) toast[notice.tone](t(notice.key, notice.values));
    } catch (error) {
      toast.error(t("exif.toast.cleanFailed"), { description: errorText(error) });
      setItems(abandonCleaning);
    } finally {
      runningRef.current = false;
      setRunning(false);
      setCancelling(false);
    }
  };

  const cancelClean = () => {
    if (!runningRef.current || cancelling) return;
    setCancelling(true);
    void requestCancel(cancelExifClean, "cancel_exif_clean");
  };

  // A finished item's written file is inspected once the run is over (an item may be told twice
  // meanwhile, by its event and by the reply): the cleaned view shows its report, and the list its
  // risk flags (the source's would claim that a cleaned file still carries them).
  useEffect(() => {
    if (!desktop || running) return;
    for (const item of items) {
      const { id, status, outcome, outputPath, outputSrc, cleanedReport } = item;
      if (status !== "done" || !outcome || !outputPath || cleanedReport) continue;
      const key = `${id}\n${outputSrc ?? outputPath}`;
      if (askedReports.current.has(key)) continue;
      askedReports.current.add(key);
      const settle = (report?: ExifInspectReport) =>
        setItems((current) =>
          current.map((entry) =>
            entry.id === id && entry.outputPath === outputPath ? { ...entry, cleanedReport: report ?? entry.cleanedReport, cleanedReportLoading: false } : entry,
          ),
        );
      setItems((current) => current.map((entry) => (entry.id === id ? { ...entry, cleanedReportLoading: true } : entry)));
      exifInspectImage(outputPath).then(
        (report) => settle(report as unknown as ExifInspectReport),
        () => settle(),
      );
    }
  });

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
      if (mod && event.key === "Enter") {
        event.preventDefault();
        void runClean();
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
  const footer = cleanFooter(items);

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
            {running || footer.finished > 0 ? (
              <BatchFooter
                percent={footer.percent}
                finished={footer.finished}
                total={footer.total}
                current={t("exif.footer.progress", { cleaned: footer.cleaned, total: footer.total, skipped: footer.skipped })}
                totals={footer.removedBytes > 0 ? t("exif.footer.removed", { size: formatByteSize(footer.removedBytes) }) : null}
              />
            ) : null}
          </main>
          <ParametersPanel
            title={t("compress.panel.title")}
            resetLabel={t("compress.panel.reset")}
            resetHint={t("compress.panel.resetHint")}
            onReset={resetOptions}
            resetDisabled={running}
            footer={
              <RunArea
                label={cleanable > 0 ? t("exif.run", { count: cleanable }) : t("exif.runNone")}
                icon={<ShieldOffIcon size={14} isAnimated={false} />}
                onRun={() => void runClean()}
                disabled={!canRun}
                shortcut={formatShortcut("Enter", { os: platform })}
                running={running}
                runningLabel={cancelling ? t("exif.cancelling") : t("exif.status.cleaning")}
                cancelLabel={t("exif.cancel")}
                onCancel={cancelClean}
                cancelling={cancelling}
                note={!desktop ? t("exif.desktopOnly") : cleanable === 0 && !inspecting ? t("exif.panel.allClean") : null}
              />
            }
          >
            <ExifCleanPanel
              options={options}
              onChange={changeOptions}
              disabled={running}
              showHeic={CANNOT_WRITE_HEIC && items.some((item) => (item.report?.format ?? item.format) === "heic")}
            />
          </ParametersPanel>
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
