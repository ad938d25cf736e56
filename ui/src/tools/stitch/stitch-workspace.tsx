// The stitch tool's screen: images are laid out as a free strip or grid, or as a collage template
// of a fixed aspect with draggable dividers; the preview shows the result as it will be written;
// Export saves one image through `stitch_images`, Copy puts it on the clipboard.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { CaretsToAxisDashedVertical, Copy, Crop, Maximize2, RefreshCw, RotateCw, Trash2, ZoomIn, ZoomOut } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { StitchIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/select";
import { Switch } from "@/components/switch";
import { toast } from "@/components/toast";
import { errorText, isDesktop } from "@/ipc/bridge";
import type { ProbedImage } from "@/ipc/commands/files";
import { revealInFinder } from "@/ipc/commands/files";
import { stitchCopyClipboard, stitchImages } from "@/ipc/commands/operations";
import { pickFolder, pickImage } from "@/ipc/dialogs";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { formatShortcut } from "@/lib/platform";
import { ColorField } from "../batch/color-field";
import { itemFromProbe } from "../batch/list-items";
import { outputFormatOptions, SegmentedRow, SliderRow, ToolbarButton } from "../batch/panel-controls";
import { probeSource, useBatchImageList, type ImageSource } from "../batch/use-image-list";
import { isTextField } from "../batch/use-workspace-keys";
import {
  BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, ListActions, ListAddButtons, PanelHint, PanelRow, ParametersPanel, RunArea,
} from "../batch/workspace-chrome";
import { StitchCanvas } from "./stitch-canvas";
import {
  LONG_EDGE_RANGE, PAN_STEP, PAN_STEP_FAST, SIZE_PRESETS, SIZE_RANGE, SPACING_RANGE, WHEEL_ZOOM_STEP, ZOOM_STEP, copyBlocked, exportBlocked,
  panBy, templatesFor, zoomBy, activeTemplate,
  type CellAspect, type FreeDirection, type LastRowAlign, type LayoutWarning, type RatioPreset, type Resolution, type SizeBasis, type StitchFit,
  type StitchFormat, type Template, type TemplateNode,
} from "./stitch-layout";
import {
  CUSTOM_ASPECT_RANGE, NO_FRAMING, QUALITY_RANGE, STITCH_DEFAULTS, STITCH_EXTENSIONS, columnsAfterAdding, computeLayout, copyRequest, exportRequest,
  outputPath, rotateClockwise, storeMode, storedMode, swapItems, toggleFit, type StitchItem, type StitchMode, type StitchSettings,
} from "./stitch-logic";

const TOOL_ID = "stitch";
const COLOR_SWATCHES = ["#FFFFFF", "#000000", "#F4F1EA", "#1F2937", "#E11D48", "#2563EB"] as const;
const RATIO_PRESETS: readonly RatioPreset[] = ["1:1", "3:4", "4:3", "16:9", "9:16", "2:3", "3:2", "custom"];
const RESOLUTIONS: readonly Resolution[] = ["auto", "1080", "2048", "3000", "4096", "custom"];

const browserStorage = () => (typeof window !== "undefined" ? window.localStorage : null);

function stitchItemFromProbe(probe: ProbedImage, unsupportedText: string): StitchItem {
  return { ...itemFromProbe(probe, { unsupportedText }), ...NO_FRAMING };
}

const readable = (item: StitchItem) => item.width > 0 && item.height > 0 && Boolean(item.format) && !item.error;

export function StitchWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const [settings, setSettings] = useState<StitchSettings>(() => ({ ...STITCH_DEFAULTS, mode: storedMode(browserStorage()) }));
  const [busy, setBusy] = useState<"export" | "copy" | null>(null);
  const locked = busy !== null;

  const texts = useRef({ unsupported: "", skipped: (count: number) => `${count}` });
  texts.current = { unsupported: t("stitch.error.unsupported"), skipped: (count) => t("stitch.toast.skipped", { count }) };
  // Unreadable and unsupported files are left out of the layout, with one notice.
  const source = useMemo<ImageSource<StitchItem>>(() => {
    const base = probeSource((probe) => stitchItemFromProbe(probe, texts.current.unsupported));
    const keep = (all: StitchItem[]) => {
      const kept = all.filter(readable);
      if (kept.length < all.length) toast.warning(texts.current.skipped(all.length - kept.length));
      return kept;
    };
    return { readPaths: async (paths) => keep(await base.readPaths(paths)), readFolder: async (dir) => keep(await base.readFolder(dir)) };
  }, []);
  const list = useBatchImageList<StitchItem>({ active, locked, source, extensions: STITCH_EXTENSIONS, emptyFolder: t("stitch.toast.emptyFolder") });
  const { items, setItems } = list;
  const selectedIndex = list.selected ? items.findIndex((item) => item.id === list.selected!.id) : -1;
  const [slotSelected, setSlotSelected] = useState(false);
  const current = slotSelected && selectedIndex >= 0 ? items[selectedIndex]! : null;

  // Six or more images added at once to an empty grid start it with three columns.
  const previousCount = useRef(0);
  useEffect(() => {
    const before = previousCount.current;
    previousCount.current = items.length;
    if (items.length > before) {
      setSettings((s) => {
        const columns = columnsAfterAdding(s, before, items.length - before);
        return columns === s.free.columns ? s : { ...s, free: { ...s.free, columns } };
      });
    }
  }, [items.length]);

  const layout = useMemo(() => computeLayout(items, settings), [items, settings]);
  const templates = useMemo(() => templatesFor(items.length), [items.length]);
  const template = activeTemplate(items.length, settings.ratio.templateId);
  const output = outputPath(settings, items);
  const blockedExport = exportBlocked(layout.warnings);
  const blockedCopy = copyBlocked(layout.warnings);

  const change = (next: Partial<StitchSettings>) => {
    if (locked) return;
    setSettings((s) => ({ ...s, ...next }));
  };
  const changeFree = (next: Partial<StitchSettings["free"]>) => change({ free: { ...settings.free, ...next } });
  const changeRatio = (next: Partial<StitchSettings["ratio"]>) => change({ ratio: { ...settings.ratio, ...next } });
  const setMode = (mode: StitchMode) => {
    storeMode(browserStorage(), mode);
    change({ mode });
  };

  const editItem = useCallback(
    (index: number, edit: (item: StitchItem) => StitchItem) => {
      if (locked) return;
      setItems((list) => list.map((item, k) => (k === index ? edit(item) : item)));
    },
    [locked, setItems],
  );
  const slotFit = (index: number): StitchFit => layout.slots.find((slot) => slot.index === index)?.fit ?? "cover";

  const removeCurrent = () => {
    if (!current) return;
    list.remove(current.id);
    setSlotSelected(false);
  };
  const replaceCurrent = async () => {
    if (!current || locked) return;
    const path = await pickImage({ title: t("dialog.openTitle"), filterName: t("dialog.imageFilter"), extensions: STITCH_EXTENSIONS }).catch(() => null);
    if (!path) return;
    const [probed] = await source.readPaths([path]);
    if (!probed) return;
    const id = current.id;
    // The new image takes the slot with fresh framing.
    setItems((list) => list.map((item) => (item.id === id ? { ...probed, id } : item)));
  };

  const sizeText = (width: number, height: number) => t("stitch.size", { width, height });

  const startExport = async () => {
    if (locked || items.length === 0) return;
    if (!desktop) {
      toast.error(t("stitch.error.desktopOnly"));
      return;
    }
    if (blockedExport) return;
    if (!output) {
      toast.error(t("stitch.error.noFolder"));
      return;
    }
    setBusy("export");
    try {
      const result = (await stitchImages(exportRequest(items, layout, settings, output))) as { output?: string; width?: number; height?: number; bytesOut?: number };
      const written = typeof result.output === "string" ? result.output : output;
      toast.success(t("stitch.toast.exported"), {
        description: `${sizeText(result.width ?? layout.width, result.height ?? layout.height)} · ${formatBytes(result.bytesOut ?? 0)}`,
        action: { label: t("stitch.toast.reveal"), onClick: () => void revealInFinder(written).catch(() => undefined) },
      });
    } catch (error) {
      toast.error(t("stitch.toast.exportFailed"), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  };

  const startCopy = async () => {
    if (locked || items.length === 0 || blockedCopy) return;
    if (!desktop) {
      toast.error(t("stitch.error.desktopOnly"));
      return;
    }
    setBusy("copy");
    try {
      await stitchCopyClipboard(copyRequest(items, layout, settings));
      toast.success(t("stitch.toast.copied"), { description: sizeText(layout.width, layout.height) });
    } catch (error) {
      toast.error(t("stitch.toast.copyFailed"), { description: errorText(error) });
    } finally {
      setBusy(null);
    }
  };

  // Keys: arrows pan the selected cover slot, Delete removes its image, Ctrl+O adds images.
  const latest = useRef({ current, selectedIndex, slotFit, removeCurrent, editItem, list });
  latest.current = { current, selectedIndex, slotFit, removeCurrent, editItem, list };
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (isTextField(event.target)) return;
      const state = latest.current;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "o") {
        event.preventDefault();
        void state.list.pickFiles();
        return;
      }
      if (!state.current) return;
      if (event.key === "Delete" || event.key === "Backspace") {
        event.preventDefault();
        state.removeCurrent();
        return;
      }
      const step = event.shiftKey ? PAN_STEP_FAST : PAN_STEP;
      const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
      const move = moves[event.key];
      if (!move || state.slotFit(state.selectedIndex) !== "cover") return;
      event.preventDefault();
      state.editItem(state.selectedIndex, (item) => panBy(item, move[0], move[1]));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active]);

  const listTexts = { add: t("compress.add"), addFolder: t("compress.addFolder"), clear: t("compress.clear") };
  const warningText: Record<LayoutWarning, string> = {
    area: t("stitch.warning.area"),
    webpSide: t("stitch.warning.webpSide"),
    jpegSide: t("stitch.warning.jpegSide"),
  };
  const shortcut = (key: string) => formatShortcut(key);

  let main: ReactNode;
  if (items.length === 0) {
    main = (
      <EmptyDropZone
        icon={StitchIcon}
        title={t("stitch.empty.title")}
        hint={t("stitch.empty.hint")}
        formats={t("stitch.empty.formats")}
        actions={<ListAddButtons list={list} texts={listTexts} />}
        note={!desktop ? t("stitch.error.desktopOnly") : t("stitch.empty.shortcut", { shortcut: shortcut("O") })}
      />
    );
  } else {
    const fit = current ? slotFit(selectedIndex) : null;
    main = (
      <>
        <div data-slot="stitch-toolbar" className="flex h-10 shrink-0 items-center gap-1 border-b border-border bg-background/80 px-3">
          {current ? (
            <>
              <span className="mr-2 max-w-[220px] truncate text-[11.5px] font-medium" title={current.path}>
                {current.name}
              </span>
              <ToolbarButton label={fit === "cover" ? t("stitch.slot.contain") : t("stitch.slot.cover")} onClick={() => editItem(selectedIndex, (item) => toggleFit(item, fit ?? "cover"))} disabled={locked}>
                {fit === "cover" ? <Maximize2 className="size-3.5" /> : <Crop className="size-3.5" />}
              </ToolbarButton>
              <ToolbarButton label={t("stitch.slot.rotate")} onClick={() => editItem(selectedIndex, rotateClockwise)} disabled={locked}>
                <RotateCw className="size-3.5" />
              </ToolbarButton>
              <ToolbarButton label={t("stitch.slot.flip")} onClick={() => editItem(selectedIndex, (item) => ({ ...item, flipH: !item.flipH }))} disabled={locked}>
                <CaretsToAxisDashedVertical className="size-3.5" />
              </ToolbarButton>
              {fit === "cover" ? (
                <>
                  <span className="mx-1 h-4 w-px bg-border" />
                  <ToolbarButton label={t("stitch.slot.zoomOut")} onClick={() => editItem(selectedIndex, (item) => zoomBy(item, -ZOOM_STEP))} disabled={locked || current.zoom <= 1}>
                    <ZoomOut className="size-3.5" />
                  </ToolbarButton>
                  <span className="w-10 text-center font-mono text-[10.5px] text-muted-foreground tabular-nums">{`${Math.round(current.zoom * 100)}%`}</span>
                  <ToolbarButton label={t("stitch.slot.zoomIn")} onClick={() => editItem(selectedIndex, (item) => zoomBy(item, ZOOM_STEP))} disabled={locked || current.zoom >= 3}>
                    <ZoomIn className="size-3.5" />
                  </ToolbarButton>
                </>
              ) : null}
              <span className="mx-1 h-4 w-px bg-border" />
              <ToolbarButton label={t("stitch.slot.replace")} onClick={() => void replaceCurrent()} disabled={locked || !desktop}>
                <RefreshCw className="size-3.5" />
              </ToolbarButton>
              <ToolbarButton label={t("stitch.slot.remove")} onClick={removeCurrent} disabled={locked}>
                <Trash2 className="size-3.5" />
              </ToolbarButton>
            </>
          ) : (
            <span className="text-[11px] text-muted-foreground">{t("stitch.slot.hint")}</span>
          )}
          <div className="min-w-0 flex-1" />
          <span data-slot="stitch-canvas-size" className="font-mono text-[10.5px] text-muted-foreground tabular-nums">
            {sizeText(layout.width, layout.height)}
          </span>
        </div>
        <StitchCanvas
          items={items}
          layout={layout}
          background={settings.background}
          transparent={settings.transparent && settings.format !== "jpeg"}
          selectedIndex={current ? selectedIndex : null}
          disabled={locked}
          label={t("stitch.preview")}
          onSelect={(index) => {
            if (index === null) setSlotSelected(false);
            else {
              list.select(items[index]!.id);
              setSlotSelected(true);
            }
          }}
          onSwap={(from, to) => {
            if (locked) return;
            setItems((list) => swapItems(list, from, to));
            list.select(items[from]!.id);
          }}
          onWheelZoom={(index, direction) => editItem(index, (item) => zoomBy(item, direction * WHEEL_ZOOM_STEP))}
          onWeights={(path, weights) => changeRatio({ weights: { ...settings.ratio.weights, [path]: weights } })}
        />
      </>
    );
  }

  const numberField = (value: number, onChange: (value: number) => void, range: { min: number; max: number }, label: string) => (
    <Input
      type="number"
      aria-label={label}
      min={range.min}
      max={range.max}
      value={Number.isFinite(value) ? value : ""}
      disabled={locked}
      onChange={(event) => onChange(event.target.valueAsNumber)}
      onBlur={() => onChange(Math.min(range.max, Math.max(range.min, Math.round(Number.isFinite(value) ? value : range.min))))}
    />
  );

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("tool.stitch.label")} active={active}>
      <BatchHeader
        icon={StitchIcon}
        title={t("tool.stitch.label")}
        count={t("compress.count", { count: items.length })}
        actions={
          items.length > 0 ? (
            <ListActions texts={listTexts} onAdd={() => void list.pickFiles()} onAddFolder={() => void list.pickFolder()} onClear={list.clear} disabled={locked || list.reading} />
          ) : null
        }
      />
      <div className="flex min-h-0 flex-1">
        <div className="relative flex min-w-0 flex-1 flex-col">
          {main}
          <DropOverlay visible={list.dragging && active} title={t("drop.release")} hint={t("stitch.drop.formats")} />
        </div>
        {items.length > 0 ? (
          <ParametersPanel
            title={t("compress.panel.title")}
            resetLabel={t("compress.panel.reset")}
            resetHint={t("compress.panel.resetHint")}
            onReset={() => change({ ...STITCH_DEFAULTS, mode: settings.mode, folder: settings.folder, saveLocation: settings.saveLocation })}
            resetDisabled={locked}
            footer={
              <div className="flex flex-col gap-2">
                {layout.warnings.map((warning) => (
                  <PanelHint key={warning} tone="error">
                    {warningText[warning]}
                  </PanelHint>
                ))}
                <Button variant="outline" className="w-full" onClick={() => void startCopy()} disabled={!desktop || locked || blockedCopy}>
                  <Copy className="size-3.5" aria-hidden="true" />
                  {busy === "copy" ? t("stitch.copying") : t("stitch.copy")}
                </Button>
                <RunArea
                  label={t("tool.stitch.action")}
                  icon={<StitchIcon size={16} isAnimated={false} />}
                  onRun={() => void startExport()}
                  disabled={!desktop || blockedExport || !output}
                  running={busy === "export"}
                  runningLabel={t("stitch.exporting")}
                  cancelLabel={t("compress.cancel")}
                  onCancel={() => undefined}
                  cancelling
                  note={!desktop ? t("stitch.error.desktopOnly") : output ? <span className="break-all font-mono">{output}</span> : t("stitch.error.noFolder")}
                />
              </div>
            }
          >
            <InspectorSection title={t("stitch.group.layout")}>
              <SegmentedControl<StitchMode>
                options={[{ value: "free", label: t("stitch.mode.free") }, { value: "ratio", label: t("stitch.mode.ratio") }]}
                value={settings.mode}
                onChange={setMode}
                disabled={locked}
              />
              {settings.mode === "free" ? (
                <>
                  <PanelRow label={t("stitch.direction")}>
                    <SegmentedControl<FreeDirection>
                      options={[
                        { value: "vertical", label: t("stitch.direction.vertical") },
                        { value: "horizontal", label: t("stitch.direction.horizontal") },
                        { value: "grid", label: t("stitch.direction.grid") },
                      ]}
                      value={settings.free.direction}
                      onChange={(direction) => changeFree({ direction })}
                      disabled={locked}
                    />
                  </PanelRow>
                  <PanelRow label={settings.free.direction === "horizontal" ? t("stitch.basis.height") : t("stitch.basis.width")}>
                    <SegmentedControl<SizeBasis>
                      options={[
                        { value: "matchMin", label: t("stitch.basis.min") },
                        { value: "matchMax", label: t("stitch.basis.max") },
                        { value: "custom", label: t("stitch.basis.custom") },
                      ]}
                      value={settings.free.sizeBasis}
                      onChange={(sizeBasis) => changeFree({ sizeBasis })}
                      disabled={locked}
                    />
                  </PanelRow>
                  {settings.free.sizeBasis === "custom" ? (
                    <div className="flex flex-col gap-1.5">
                      {numberField(settings.free.customSize, (customSize) => changeFree({ customSize }), SIZE_RANGE, t("stitch.basis.custom"))}
                      <div className="grid grid-cols-4 gap-1">
                        {SIZE_PRESETS.map((size) => (
                          <Button key={size} size="sm" variant={settings.free.customSize === size ? "secondary" : "ghost"} onClick={() => changeFree({ customSize: size })} disabled={locked}>
                            {size}
                          </Button>
                        ))}
                      </div>
                    </div>
                  ) : null}
                  {settings.free.direction === "grid" ? (
                    <>
                      <PanelRow label={t("stitch.columns")}>
                        <SegmentedControl<string>
                          options={["2", "3", "4"].map((value) => ({ value, label: value }))}
                          value={String(settings.free.columns)}
                          onChange={(value) => changeFree({ columns: Number(value) })}
                          disabled={locked}
                        />
                      </PanelRow>
                      <PanelRow label={t("stitch.cellFit")}>
                        <SegmentedControl<StitchFit>
                          options={[{ value: "contain", label: t("stitch.cellFit.contain") }, { value: "cover", label: t("stitch.cellFit.cover") }]}
                          value={settings.free.cellFit}
                          onChange={(cellFit) => changeFree({ cellFit })}
                          disabled={locked}
                        />
                      </PanelRow>
                      {settings.free.cellFit === "cover" ? (
                        <PanelRow label={t("stitch.cellAspect")}>
                          <SegmentedControl<CellAspect>
                            options={(["1:1", "4:3", "3:4", "16:9", "first"] as const).map((value) => ({ value, label: value === "first" ? t("stitch.cellAspect.first") : value }))}
                            value={settings.free.cellAspect}
                            onChange={(cellAspect) => changeFree({ cellAspect })}
                            disabled={locked}
                          />
                        </PanelRow>
                      ) : null}
                      <PanelRow label={t("stitch.lastRow")}>
                        <SegmentedControl<LastRowAlign>
                          options={[{ value: "left", label: t("stitch.lastRow.left") }, { value: "center", label: t("stitch.lastRow.center") }]}
                          value={settings.free.lastRow}
                          onChange={(lastRow) => changeFree({ lastRow })}
                          disabled={locked}
                        />
                      </PanelRow>
                    </>
                  ) : null}
                </>
              ) : (
                <>
                  <PanelRow label={t("stitch.ratio")}>
                    <Select value={settings.ratio.preset} onValueChange={(preset) => changeRatio({ preset: preset as RatioPreset })} disabled={locked}>
                      <SelectTrigger size="sm" aria-label={t("stitch.ratio")}>
                        <SelectValue />
                      </SelectTrigger>
                      <SelectContent>
                        {RATIO_PRESETS.map((preset) => (
                          <SelectItem key={preset} value={preset}>
                            {preset === "custom" ? t("stitch.ratio.custom") : preset}
                          </SelectItem>
                        ))}
                      </SelectContent>
                    </Select>
                  </PanelRow>
                  {settings.ratio.preset === "custom" ? (
                    <div className="grid grid-cols-[1fr_auto_1fr] items-center gap-1.5">
                      {numberField(settings.ratio.customW, (customW) => changeRatio({ customW }), CUSTOM_ASPECT_RANGE, t("stitch.ratio.width"))}
                      <span className="text-[11px] text-muted-foreground">:</span>
                      {numberField(settings.ratio.customH, (customH) => changeRatio({ customH }), CUSTOM_ASPECT_RANGE, t("stitch.ratio.height"))}
                    </div>
                  ) : null}
                  <PanelRow label={t("stitch.resolution")} value={t("stitch.resolution.longEdge", { size: Math.max(layout.width, layout.height) })}>
                    <Select value={settings.ratio.resolution} onValueChange={(resolution) => changeRatio({ resolution: resolution as Resolution })} disabled={locked}>
                      <SelectTrigger size="sm" aria-label={t("stitch.resolution")}>
                        <SelectValue />
                      </SelectTrigger>
                      <SelectContent>
                        {RESOLUTIONS.map((resolution) => (
                          <SelectItem key={resolution} value={resolution}>
                            {resolution === "auto" ? t("stitch.resolution.auto") : resolution === "custom" ? t("stitch.resolution.custom") : `${resolution} px`}
                          </SelectItem>
                        ))}
                      </SelectContent>
                    </Select>
                  </PanelRow>
                  {settings.ratio.resolution === "custom"
                    ? numberField(settings.ratio.customLongEdge, (customLongEdge) => changeRatio({ customLongEdge }), LONG_EDGE_RANGE, t("stitch.resolution.custom"))
                    : null}
                  <PanelRow label={t("stitch.template")} value={template?.id}>
                    <div data-slot="stitch-templates" className="grid grid-cols-3 gap-1.5">
                      {templates.map((candidate) => (
                        <TemplateButton
                          key={candidate.id}
                          template={candidate}
                          chosen={candidate.id === template?.id}
                          disabled={locked}
                          onPick={() => changeRatio({ templateId: candidate.id, weights: {} })}
                        />
                      ))}
                    </div>
                  </PanelRow>
                  <PanelHint>{t("stitch.dividers.hint")}</PanelHint>
                </>
              )}
            </InspectorSection>
            <InspectorSection title={t("stitch.group.spacing")}>
              <SliderRow label={t("stitch.padding")} value={settings.padding} range={SPACING_RANGE} shown={`${settings.padding} px`} onChange={(padding) => change({ padding })} disabled={locked} />
              <SliderRow label={t("stitch.gap")} value={settings.gap} range={SPACING_RANGE} shown={`${settings.gap} px`} onChange={(gap) => change({ gap })} disabled={locked} />
              <SliderRow label={t("stitch.radius")} value={settings.radius} range={SPACING_RANGE} shown={`${settings.radius} px`} onChange={(radius) => change({ radius })} disabled={locked} />
            </InspectorSection>
            <InspectorSection title={t("stitch.group.background")}>
              <ColorField
                value={settings.background}
                onChange={(background) => change({ background })}
                swatches={COLOR_SWATCHES}
                disabled={locked || (settings.transparent && settings.format !== "jpeg")}
                texts={{ picker: t("stitch.background.picker"), swatch: (color) => t("stitch.background.swatch", { color }), field: t("stitch.group.background") }}
              />
              <div className="flex items-center justify-between gap-2">
                <span className="text-[11px] font-medium">{t("stitch.transparent")}</span>
                <Switch
                  size="sm"
                  aria-label={t("stitch.transparent")}
                  checked={settings.transparent && settings.format !== "jpeg"}
                  onCheckedChange={(transparent) => change({ transparent })}
                  disabled={locked || settings.format === "jpeg"}
                />
              </div>
            </InspectorSection>
            <InspectorSection title={t("stitch.group.output")}>
              <SegmentedRow<StitchFormat>
                label={t("stitch.format")}
                options={outputFormatOptions()}
                value={settings.format}
                onChange={(format) => change({ format })}
                disabled={locked}
              />
              {settings.format !== "png" ? (
                <SliderRow label={t("stitch.quality")} value={settings.quality} range={QUALITY_RANGE} shown={`${settings.quality}`} onChange={(quality) => change({ quality })} disabled={locked} />
              ) : null}
              <PanelRow label={t("stitch.saveTo")}>
                <SegmentedControl<"first" | "custom">
                  options={[{ value: "first", label: t("stitch.saveTo.first") }, { value: "custom", label: t("stitch.saveTo.custom") }]}
                  value={settings.saveLocation}
                  onChange={(saveLocation) => change({ saveLocation })}
                  disabled={locked}
                />
              </PanelRow>
              {settings.saveLocation === "custom" ? (
                <Button
                  variant="outline"
                  size="sm"
                  disabled={locked || !desktop}
                  onClick={() =>
                    void pickFolder(t("compress.panel.folderDialog"))
                      .then((folder) => folder && change({ folder }))
                      .catch(() => undefined)
                  }
                >
                  <span className="truncate">{settings.folder ?? t("stitch.saveTo.choose")}</span>
                </Button>
              ) : null}
              <PanelRow label={t("stitch.fileName")}>
                <Input aria-label={t("stitch.fileName")} value={settings.fileName} placeholder={STITCH_DEFAULTS.fileName} onChange={(event) => change({ fileName: event.target.value })} disabled={locked} />
              </PanelRow>
            </InspectorSection>
          </ParametersPanel>
        ) : null}
      </div>
    </BatchWorkspaceSection>
  );
}



/** A small drawing of the template's cells. */
function TemplateButton({ template, chosen, disabled, onPick }: { template: Template; chosen: boolean; disabled?: boolean; onPick: () => void }) {
  const cells = (node: TemplateNode): ReactNode => {
    if ("slot" in node) return <span key={`s${node.slot}`} className="min-h-0 min-w-0 flex-1 rounded-[2px] bg-current opacity-40" />;
    const weights = node.weights;
    return (
      <span className={`flex min-h-0 min-w-0 flex-1 gap-[2px] ${node.dir === "row" ? "flex-row" : "flex-col"}`}>
        {node.children.map((child, k) => (
          <span key={k} className="flex min-h-0 min-w-0" style={{ flex: weights?.[k] ?? 1 }}>
            {cells(child)}
          </span>
        ))}
      </span>
    );
  };
  return (
    <button
      type="button"
      title={template.id}
      aria-label={template.id}
      aria-pressed={chosen}
      data-template={template.id}
      disabled={disabled}
      onClick={onPick}
      className={`flex aspect-square items-stretch rounded-md border p-1.5 transition-colors disabled:opacity-50 ${chosen ? "border-primary text-primary ring-2 ring-primary/25" : "border-border text-muted-foreground hover:bg-muted"}`}
    >
      {cells(template.root)}
    </button>
  );
}
