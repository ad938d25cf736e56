// The Image to SVG screen: one image at a time, its live SVG preview beside the original (split,
// SVG only or original only, over a checkerboard, white or black), the tracing options with four
// presets, Export SVG next to the source or in a chosen folder, and Copy SVG code.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { Check, Copy, FileCode2, FolderOpen, ImagePlus, X } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { PenToolIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { toast } from "@/components/toast";
import { toAssetUrl } from "@/ipc/asset-url";
import { errorText, isDesktop } from "@/ipc/bridge";
import { copyImage, probeImages, revealInFinder } from "@/ipc/commands/files";
import { vectorizeClearPreview, vectorizeCopySvg, vectorizeExport, vectorizePreview } from "@/ipc/commands/operations";
import { pickImage } from "@/ipc/dialogs";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { formatBytes } from "@/lib/format";
import { formatLabel } from "@/lib/image-formats";
import { basename, splitFileName } from "@/lib/paths";
import { formatShortcut } from "@/lib/platform";
import { pickBrowserFiles } from "../batch/browser-files";
import { CompareStage } from "../batch/compare-view";
import { CHECKERBOARD } from "../batch/display";
import { ItemMenu, type MenuEntry } from "../batch/item-menu";
import { SliderRow, SwitchRow } from "../batch/panel-controls";
import { saveDefaults, type SaveSettings } from "../batch/save-location";
import { SavePanel, useSavePanelTexts } from "../batch/save-panel";
import { useFileDrops } from "../batch/use-file-drops";
import { isTextField, useWorkspaceKeys } from "../batch/use-workspace-keys";
import { BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, PanelHint, PanelRow, ParametersPanel } from "../batch/workspace-chrome";
import {
  BROWSER_ACCEPT, COPIED_MARK_MS, DEFAULT_OPTIONS, DEFAULT_SUFFIX, MAX_DIMENSIONS, PICKER_EXTENSIONS, PRESET_IDS, PreviewScheduler, RANGES,
  applyPreset, documentFromProbe, exportKey, exportRequest, planExport, presetOf, previewRequest, previewSrc, statusParts, copyShortcutApplies,
  visibleControls,
  type ColorMode, type CurveMode, type ExportMemory, type Hierarchy, type PresetId, type PreviewDone, type PreviewState, type VectorizeDocument,
  type VectorizeOptions,
} from "./vectorize-logic";

const TOOL_ID = "vectorize";

type View = "split" | "svg" | "original";
type Backdrop = "checker" | "white" | "black";
const BACKDROPS: Record<Backdrop, CSSProperties> = {
  checker: CHECKERBOARD,
  white: { backgroundColor: "#ffffff" },
  black: { backgroundColor: "#000000" },
};

export function VectorizeWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const saveTexts = useSavePanelTexts();
  const [doc, setDoc] = useState<VectorizeDocument | null>(null);
  const [options, setOptions] = useState<VectorizeOptions>({ ...DEFAULT_OPTIONS });
  const [save, setSave] = useState<SaveSettings>(() => saveDefaults(DEFAULT_SUFFIX));
  const [preview, setPreview] = useState<PreviewState>({ kind: "idle" });
  const [shown, setShown] = useState<{ src: string; result: PreviewDone } | null>(null);
  const [exported, setExported] = useState<ExportMemory | null>(null);
  const [exporting, setExporting] = useState(false);
  const [copied, setCopied] = useState(false);
  const [view, setView] = useState<View>("split");
  const [backdrop, setBackdrop] = useState<Backdrop>("checker");
  const scheduler = useRef(new PreviewScheduler());
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const latest = useRef({ doc, options, save, exported, shown, active, exporting });
  latest.current = { doc, options, save, exported, shown, active, exporting };

  // ---- opening ----
  const openPath = useCallback(
    async (path: string) => {
      let probes: Awaited<ReturnType<typeof probeImages>> = [];
      try {
        probes = await probeImages([path]);
      } catch (error) {
        toast.error(t("vectorize.error.open"), { description: `${basename(path)} — ${errorText(error)}` });
        return;
      }
      const opened = documentFromProbe(
        path,
        probes.find((p) => p.path === path) ?? probes[0],
        { couldNotOpen: (name, reason) => `${name} — ${reason}`, unreadable: t("vectorize.error.unreadable") },
        toAssetUrl(path),
      );
      if (!opened.ok) {
        toast.error(t("vectorize.error.open"), { description: opened.message });
        return;
      }
      setDoc(opened.document);
      setExported(null);
      setShown(null);
      setPreview({ kind: "idle" });
    },
    [t],
  );

  const openDialog = useCallback(async () => {
    if (!isDesktop()) {
      const [file] = await pickBrowserFiles(BROWSER_ACCEPT);
      if (!file) return;
      const src = URL.createObjectURL(file);
      const { ext } = splitFileName(file.name);
      setDoc({ path: file.name, name: file.name, folder: "", src, width: 0, height: 0, sizeBytes: file.size, format: ext.replace(".", ""), hasAlpha: false });
      setExported(null);
      setShown(null);
      return;
    }
    try {
      const path = await pickImage({ title: t("vectorize.dialog.title"), filterName: t("vectorize.dialog.filter"), extensions: PICKER_EXTENSIONS });
      if (path) await openPath(path);
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  }, [openPath, t]);

  const dragging = useFileDrops(active, (paths) => {
    if (paths[0]) void openPath(paths[0]);
  });

  // ---- live preview ----
  useEffect(() => {
    if (!doc) return;
    const request = previewRequest(doc, options);
    scheduler.current.schedule((generation) => vectorizePreview(request).then((reply) => ({ reply, generation })), {
      onStart: () => setPreview({ kind: "running" }),
      onDone: ({ reply }, generation) => {
        const result = reply as unknown as PreviewDone;
        setPreview({ kind: "done", result, generation });
        setShown({ src: previewSrc(toAssetUrl(result.previewPath), generation), result });
      },
      // The previous picture stays; the message shows in the status line.
      onError: (error) => setPreview({ kind: "error", message: errorText(error) }),
    });
  }, [doc, options]);

  // Removing the screen forgets the preview on the back end too.
  useEffect(() => {
    const sched = scheduler.current;
    return () => {
      sched.invalidate();
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      void vectorizeClearPreview();
    };
  }, []);

  const closeDocument = () => {
    scheduler.current.invalidate();
    setDoc(null);
    setShown(null);
    setExported(null);
    setPreview({ kind: "idle" });
    void vectorizeClearPreview();
  };

  // ---- options ----
  const changeOptions = (next: VectorizeOptions) => {
    setOptions(next);
    setExported(null);
  };
  const set = <K extends keyof VectorizeOptions>(key: K, value: VectorizeOptions[K]) => {
    if (options[key] !== value) changeOptions({ ...options, [key]: value });
  };
  const reset = () => {
    changeOptions({ ...DEFAULT_OPTIONS });
    setSave(saveDefaults(DEFAULT_SUFFIX));
  };

  // ---- export and copy ----
  const runExport = useCallback(async () => {
    const { doc: current, options: opts, save: where, exported: memory, exporting: busy } = latest.current;
    if (!current || busy) return;
    const plan = planExport(current, opts, where, memory);
    if (!plan.ok) {
      toast.error(t("vectorize.toast.noFolder"));
      return;
    }
    setExporting(true);
    try {
      const reply = await vectorizeExport(exportRequest(current, opts, plan));
      const output = String(reply.output ?? plan.output);
      setExported({ path: output, key: exportKey(opts, where) });
      toast.success(t("vectorize.toast.exported"), { description: `${basename(output)} · ${formatBytes(Number(reply.bytesOut ?? 0))}` });
    } catch (error) {
      toast.error(t("vectorize.toast.exportFailed"), { description: errorText(error) });
    } finally {
      setExporting(false);
    }
  }, [t]);

  const runCopy = useCallback(async () => {
    const { doc: current, options: opts } = latest.current;
    if (!current) return;
    try {
      await vectorizeCopySvg(previewRequest(current, opts));
      toast.success(t("vectorize.toast.copied"));
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
    } catch (error) {
      toast.error(t("vectorize.toast.copyFailed"), { description: errorText(error) });
    }
  }, [t]);

  useWorkspaceKeys(active, { onOpen: () => void openDialog(), onRun: () => void runExport() });

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat) return;
      const selection = window.getSelection();
      const applies = copyShortcutApplies(event, {
        inTextField: isTextField(document.activeElement) || isTextField(event.target),
        hasSelection: Boolean(selection && !selection.isCollapsed && selection.toString().length > 0),
        previewShown: latest.current.shown !== null,
      });
      if (!applies) return;
      event.preventDefault();
      void runCopy();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, runCopy]);

  // ---- display ----
  const controls = visibleControls(options);
  const chosenPreset = presetOf(options);
  const status = useMemo(() => {
    if (!shown || !doc) return null;
    return statusParts(shown.result, doc.sizeBytes, {
      paths: (count) => t("vectorize.status.paths", { count }),
      colors: (count) => t("vectorize.status.colors", { count }),
      tracedAt: (dims) => t("vectorize.status.tracedAt", { dims }),
    });
  }, [shown, doc, t]);
  const busy = preview.kind === "running";
  const exportShortcut = formatShortcut("Enter");

  const compareTexts = {
    zoomIn: t("upscale.compare.zoomIn"),
    zoomOut: t("upscale.compare.zoomOut"),
    fit: t("upscale.compare.fit"),
    divider: t("compress.compare.divider"),
    hint: t("compress.compare.hint"),
    hintZoomed: t("upscale.compare.hintZoomed"),
  };

  let main: ReactNode;
  if (!doc) {
    main = (
      <EmptyDropZone
        icon={PenToolIcon}
        title={t("vectorize.empty.title")}
        hint={t("vectorize.empty.hint")}
        formats={t("vectorize.empty.formats")}
        actions={
          <Button onClick={() => void openDialog()}>
            <ImagePlus className="size-4" aria-hidden="true" />
            {t("vectorize.empty.open")}
          </Button>
        }
        note={formatShortcut("O")}
      />
    );
  } else {
    const svgSrc = shown?.src ?? null;
    const svgLabel = busy ? t("vectorize.compare.tracing") : t("vectorize.compare.svg");
    const stage =
      view === "split" ? (
        <CompareStage
          originalSrc={doc.src}
          resultSrc={svgSrc}
          originalLabel={t("vectorize.compare.original")}
          resultLabel={svgLabel}
          resultBusy={busy}
          texts={compareTexts}
          resetKey={doc.path}
          backdrop={BACKDROPS[backdrop]}
        />
      ) : (
        <CompareStage
          originalSrc={view === "svg" ? (svgSrc ?? "") : doc.src}
          resultSrc={null}
          originalLabel={view === "svg" ? svgLabel : t("vectorize.compare.original")}
          resultLabel={null}
          resultBusy={false}
          texts={{ ...compareTexts, hint: doc.name }}
          resetKey={`${doc.path}-${view}`}
          backdrop={BACKDROPS[backdrop]}
        />
      );
    const menu: MenuEntry[] = [
      { id: "reveal", label: t("vectorize.menu.revealOriginal"), onSelect: () => void revealInFinder(doc.path).catch((e) => toast.error(t("toast.openFailed"), { description: errorText(e) })), disabled: !desktop },
      { id: "copy", label: t("vectorize.menu.copyOriginal"), onSelect: () => void copyImage(doc.path).catch((e) => toast.error(t("toast.openFailed"), { description: errorText(e) })), disabled: !desktop },
      ...(exported
        ? [{ id: "reveal-export", label: t("vectorize.menu.revealExport"), separated: true, onSelect: () => void revealInFinder(exported.path).catch((e) => toast.error(t("toast.openFailed"), { description: errorText(e) })) }]
        : []),
    ];
    main = (
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-4 pt-3">
        <div data-slot="vectorize-toolbar" className="flex shrink-0 items-center gap-2">
          <div className="w-[210px] shrink-0">
            <SegmentedControl<View>
              options={[
                { value: "split", label: t("vectorize.view.split") },
                { value: "svg", label: t("vectorize.view.svg") },
                { value: "original", label: t("vectorize.view.original") },
              ]}
              value={view}
              onChange={setView}
            />
          </div>
          <div className="w-[270px] shrink-0" role="group" aria-label={t("vectorize.backdrop.label")}>
            <SegmentedControl<Backdrop>
              options={[
                { value: "checker", label: t("vectorize.backdrop.checker") },
                { value: "white", label: t("vectorize.backdrop.white") },
                { value: "black", label: t("vectorize.backdrop.black") },
              ]}
              value={backdrop}
              onChange={setBackdrop}
            />
          </div>
          <div className="min-w-0 flex-1" />
          <ItemMenu label={doc.name} entries={menu} />
        </div>
        {stage}
        {/* The facts wrap between whole parts when the line is short: none loses its end. */}
        <div data-slot="vectorize-status" className="flex min-h-5 shrink-0 flex-wrap items-center gap-x-2 gap-y-0.5 text-[11px] text-muted-foreground">
          <span className="min-w-0 truncate font-medium text-foreground" title={doc.path}>
            {doc.name}
          </span>
          <span className="whitespace-nowrap tabular-nums">
            {doc.width > 0 ? `${doc.width} × ${doc.height} · ` : ""}
            {formatLabel(doc.format)}
          </span>
          {preview.kind === "error" ? (
            <span role="alert" className="ml-auto min-w-0 truncate text-destructive" title={preview.message}>
              {preview.message}
            </span>
          ) : status ? (
            <span className="ml-auto flex min-w-0 flex-wrap items-center justify-end gap-x-2 gap-y-0.5 font-mono text-[10.5px] tabular-nums">
              {status.map((part, index) => (
                <span key={index} className={cn("whitespace-nowrap", index > 0 && "border-l border-border pl-2")}>
                  {part}
                </span>
              ))}
            </span>
          ) : null}
        </div>
      </div>
    );
  }

  const footer = (
    <div className="flex flex-col gap-2">
      <Button size="lg" className="w-full" disabled={!doc || exporting} onClick={() => void runExport()}>
        <FileCode2 className="size-4" aria-hidden="true" />
        <span>{exporting ? t("vectorize.exporting") : t("vectorize.export")}</span>
        <kbd className="ml-1 rounded border border-primary-foreground/25 px-1 font-sans text-[10px] font-medium text-primary-foreground/70">{exportShortcut}</kbd>
      </Button>
      <Button variant="outline" className="w-full" disabled={!doc} onClick={() => void runCopy()}>
        {copied ? <Check className="size-4 text-success" aria-hidden="true" /> : <Copy className="size-4" aria-hidden="true" />}
        <span>{copied ? t("vectorize.copied") : t("vectorize.copy")}</span>
      </Button>
    </div>
  );

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("vectorize.title")} active={active}>
      <BatchHeader
        icon={PenToolIcon}
        title={t("vectorize.title")}
        actions={
          <>
            <Button variant="outline" size="sm" onClick={() => void openDialog()}>
              <FolderOpen className="size-3.5" aria-hidden="true" />
              {t("vectorize.open")}
            </Button>
            {doc ? (
              <Button variant="ghost" size="icon" className="size-7" aria-label={t("vectorize.close")} onClick={closeDocument}>
                <X className="size-3.5" aria-hidden="true" />
              </Button>
            ) : null}
          </>
        }
      />
      <div className="flex min-h-0 flex-1">
        <div className="relative flex min-w-0 flex-1 flex-col">
          {main}
          <DropOverlay visible={dragging && active} title={t("vectorize.drop.title")} hint={t("vectorize.drop.hint")} />
        </div>
        <ParametersPanel title={t("vectorize.panel.title")} resetLabel={t("vectorize.panel.reset")} resetHint={t("vectorize.panel.resetHint")} onReset={reset} footer={footer}>
          <InspectorSection title={t("vectorize.group.preset")}>
            <div data-slot="preset-grid" role="group" aria-label={t("vectorize.group.preset")} className="grid grid-cols-2 gap-1.5">
              {PRESET_IDS.map((id: PresetId) => (
                <button
                  key={id}
                  type="button"
                  aria-pressed={chosenPreset === id}
                  onClick={() => changeOptions(applyPreset(options, id))}
                  className={cn(
                    "h-8 rounded-md border px-2 text-[11.5px] font-medium transition-colors hover:bg-muted",
                    chosenPreset === id ? "border-primary bg-primary/8 text-foreground ring-2 ring-primary/20" : "border-border bg-muted/40 text-muted-foreground",
                  )}
                >
                  {t(`vectorize.preset.${id}`)}
                </button>
              ))}
            </div>
            {chosenPreset === null ? <PanelHint>{t("vectorize.preset.custom")}</PanelHint> : null}
          </InspectorSection>
          <InspectorSection title={t("vectorize.group.tracing")}>
            <PanelRow label={t("vectorize.colorMode")}>
              <SegmentedControl<ColorMode>
                options={[
                  { value: "color", label: t("vectorize.colorMode.color") },
                  { value: "binary", label: t("vectorize.colorMode.binary") },
                ]}
                value={options.colorMode}
                onChange={(value) => set("colorMode", value)}
              />
            </PanelRow>
            <PanelRow label={t("vectorize.curveMode")}>
              <SegmentedControl<CurveMode>
                options={[
                  { value: "spline", label: t("vectorize.curveMode.spline") },
                  { value: "polygon", label: t("vectorize.curveMode.polygon") },
                  { value: "pixel", label: t("vectorize.curveMode.pixel") },
                ]}
                value={options.curveMode}
                onChange={(value) => set("curveMode", value)}
              />
            </PanelRow>
            {controls.colorPrecision ? (
              <SliderRow label={t("vectorize.colorPrecision")} value={options.colorPrecision} range={RANGES.colorPrecision} shown={`${options.colorPrecision}`} onChange={(v) => set("colorPrecision", v)} />
            ) : null}
            {controls.layerDifference ? (
              <SliderRow label={t("vectorize.layerDifference")} value={options.layerDifference} range={RANGES.layerDifference} shown={`${options.layerDifference}`} onChange={(v) => set("layerDifference", v)} />
            ) : null}
            {controls.hierarchy ? (
              <PanelRow label={t("vectorize.hierarchy")}>
                <SegmentedControl<Hierarchy>
                  options={[
                    { value: "stacked", label: t("vectorize.hierarchy.stacked") },
                    { value: "cutout", label: t("vectorize.hierarchy.cutout") },
                  ]}
                  value={options.hierarchical}
                  onChange={(value) => set("hierarchical", value)}
                />
              </PanelRow>
            ) : null}
            {controls.binaryThreshold ? (
              <SliderRow label={t("vectorize.binaryThreshold")} value={options.binaryThreshold} range={RANGES.binaryThreshold} shown={`${options.binaryThreshold}`} onChange={(v) => set("binaryThreshold", v)} />
            ) : null}
            {controls.invert ? <SwitchRow label={t("vectorize.invert")} checked={options.invert} onChange={(on) => set("invert", on)} /> : null}
            <SliderRow
              label={t("vectorize.filterSpeckle")}
              value={options.filterSpeckle}
              range={RANGES.filterSpeckle}
              shown={t("vectorize.filterSpeckle.value", { value: options.filterSpeckle })}
              onChange={(v) => set("filterSpeckle", v)}
            />
            {controls.cornerThreshold ? (
              <SliderRow
                label={t("vectorize.cornerThreshold")}
                value={options.cornerThreshold}
                range={RANGES.cornerThreshold}
                shown={t("vectorize.cornerThreshold.value", { value: options.cornerThreshold })}
                onChange={(v) => set("cornerThreshold", v)}
              />
            ) : null}
          </InspectorSection>
          <InspectorSection title={t("vectorize.group.output")}>
            <SwitchRow label={t("vectorize.removeBackground")} checked={options.removeBackground} onChange={(on) => set("removeBackground", on)} />
            <PanelHint>{t("vectorize.removeBackground.hint")}</PanelHint>
            <PanelRow label={t("vectorize.maxDimension")}>
              <SegmentedControl<string>
                options={MAX_DIMENSIONS.map((edge) => ({ value: String(edge), label: edge === 0 ? t("vectorize.maxDimension.original") : String(edge) }))}
                value={String(options.maxDimension)}
                onChange={(value) => set("maxDimension", Number(value))}
              />
            </PanelRow>
          </InspectorSection>
          <SavePanel
            settings={save}
            onChange={(next) => {
              setSave(next);
              setExported(null);
            }}
            texts={saveTexts}
            suffixPlaceholder={DEFAULT_SUFFIX}
            folderDialogTitle={t("compress.panel.folderDialog")}
            suffixRequired={false}
          />
          <p className="px-3 py-3 text-[10.5px] leading-snug text-muted-foreground">{t("vectorize.note")}</p>
        </ParametersPanel>
      </div>
    </BatchWorkspaceSection>
  );
}
