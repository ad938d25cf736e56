// The mockup screen's settings panel: composition (positions or templates, size, rotation), canvas,
// background, style and screen of the acting slot, export settings, and the Copy and Export
// buttons. Every change goes back to the workspace as a new state made by the rules module.
import { useState, type ReactNode } from "react";
import { Copy, ImagePlus, LoaderCircle } from "lucide-react";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { ScrollArea } from "@/components/scroll-area";
import { SegmentedControl } from "@/components/segmented-control";
import { useI18n } from "@/i18n/i18n-provider";
import type { Translate } from "@/i18n/translate";
import { cn } from "@/lib/cn";
import { basename } from "@/lib/paths";
import { formatShortcut } from "@/lib/platform";
import { ColorField } from "../batch/color-field";
import { SegmentedRow, SliderRow, SwitchRow } from "../batch/panel-controls";
import { PanelHint, PanelRow } from "../batch/workspace-chrome";
import { toAssetUrl } from "@/ipc/asset-url";
import { findDeviceAndVariant, hasNotch, isFramelessSelection, type DeviceManifest } from "./mockup-devices";
import {
  activeSlot, applyPositionPreset, canCopy, canExport, canvasDimensionsForPreset, chooseTemplate, effectiveExportFormat,
  matchPositionPreset, setCompositionMode, setFramelessStyle, setScreenFit, setWindowStyle, toggleSlotSelection,
  type MockupSlot, type MockupWorkspaceState,
} from "./mockup-logic";
import {
  ART_PRESET_GROUPS, ART_PRESETS, CANVAS_PRESET_OPTIONS, MOCKUP_POSITION_PRESETS, MULTI_DEVICE_TEMPLATES, ROTATION_ANGLE_PRESETS, SOLID_BG_PRESETS,
  applyArtPreset, artPresetToCssBackground, shadowForPreset,
  type ArtPresetGroup, type MockupBackgroundConfig, type MockupBackgroundMode, type MockupOutputFormat, type MockupShadowPreset, type ScreenFit,
} from "./mockup-tables";

export type Update = (change: (state: MockupWorkspaceState) => MockupWorkspaceState) => void;

export interface PanelProps {
  state: MockupWorkspaceState;
  manifest: DeviceManifest;
  /** Variant keys whose frame has loaded, with the notch depth found in it. */
  frameNotch: (key: string) => { loaded: boolean; detectedTopInset: number | null };
  desktop: boolean;
  busy: "export" | "copy" | null;
  update: Update;
  onExport: () => void;
  onCopy: () => void;
  onChooseFolder: () => void;
  onChooseImage: (target: "canvas" | "screen") => void;
  /** A slider is held: the preview draws lighter meanwhile. */
  onHolding: (held: boolean) => void;
}

const SHADOWS: readonly MockupShadowPreset[] = ["none", "soft", "floating", "dramatic"];
const FITS: readonly ScreenFit[] = ["cover", "contain", "window", "stretch"];
const FORMATS: readonly { value: MockupOutputFormat; label: string }[] = [
  { value: "png", label: "PNG" },
  { value: "jpeg", label: "JPG" },
  { value: "webp", label: "WebP" },
];
const DASH = "—";
const signedDegrees = (deg: number) => `${deg > 0 ? "+" : ""}${deg}°`;

/** Small text buttons in a wrapping grid; the chosen one is pressed. */
function ChoiceGrid<T extends string | number>({
  label,
  options,
  value,
  onChoose,
  disabled,
  columns = 3,
}: {
  label: string;
  options: readonly { value: T; label: string }[];
  value: T | null;
  onChoose: (value: T) => void;
  disabled?: boolean;
  columns?: number;
}) {
  return (
    <div role="group" aria-label={label} className="grid gap-1" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      {options.map((option) => (
        <Button
          key={String(option.value)}
          size="sm"
          variant={option.value === value ? "secondary" : "outline"}
          aria-pressed={option.value === value}
          data-active={option.value === value || undefined}
          disabled={disabled}
          className="h-7 px-1 text-[11px]"
          onClick={() => onChoose(option.value)}
        >
          {option.label}
        </Button>
      ))}
    </div>
  );
}

export function MockupPanel(props: PanelProps) {
  const { state, manifest, desktop, busy, update, onHolding } = props;
  const { t } = useI18n();
  const slot = activeSlot(state);
  const multi = state.mode === "multi";
  const size = canvasDimensionsForPreset(state.canvasPreset, state.exportScale);
  const onSlot = (change: (s: MockupWorkspaceState, id: string) => MockupWorkspaceState) => slot && update((s) => change(s, slot.id));
  const format = effectiveExportFormat(state);
  const transparent = state.background.mode === "transparent";
  const matched = slot && !multi ? matchPositionPreset(slot) : null;

  return (
    <aside
      data-slot="parameters-panel"
      aria-label={t("mockup.panel.title")}
      className="flex w-[300px] shrink-0 flex-col border-l border-border bg-background"
      onPointerDown={() => onHolding(true)}
      onPointerUp={() => onHolding(false)}
      onPointerCancel={() => onHolding(false)}
      onLostPointerCapture={() => onHolding(false)}
    >
      <div className="flex h-10 shrink-0 items-center justify-between border-b border-border px-3">
        <h2 className="text-[12px] font-semibold">{t("mockup.panel.title")}</h2>
        <span data-slot="mockup-output-size" className="font-mono text-[10.5px] text-muted-foreground tabular-nums">
          {size.width} × {size.height}
        </span>
      </div>
      <ScrollArea type="auto" className="min-h-0 flex-1">
        <InspectorSection title={t("mockup.group.composition")}>
          <SegmentedControl
            options={[
              { value: "single", label: t("mockup.mode.single") },
              { value: "multi", label: t("mockup.mode.multi") },
            ]}
            value={state.mode}
            onChange={(mode) => update((s) => setCompositionMode(s, manifest, mode))}
          />
          {multi ? (
            <>
              <ChoiceGrid
                label={t("mockup.group.composition")}
                columns={2}
                options={MULTI_DEVICE_TEMPLATES.map((tpl) => ({ value: tpl.id, label: t(`mockup.template.${tpl.id}` as never) }))}
                value={state.templateId}
                onChoose={(id) => update((s) => chooseTemplate(s, manifest, id))}
              />
              <div role="group" aria-label={t("mockup.mode.multi")} className="flex gap-1">
                {state.slots.map((s, i) => (
                  <Button
                    key={s.id}
                    size="sm"
                    variant={state.selectedSlotId === s.id ? "secondary" : "outline"}
                    aria-pressed={state.selectedSlotId === s.id}
                    className="h-7 flex-1 text-[11px]"
                    onClick={() => update((st) => toggleSlotSelection(st, s.id))}
                  >
                    {t("mockup.slot.label", { index: i + 1 })}
                  </Button>
                ))}
              </div>
            </>
          ) : (
            <ChoiceGrid
              label={t("mockup.group.composition")}
              options={MOCKUP_POSITION_PRESETS.map((p) => ({ value: p.id, label: t(`mockup.position.${p.id}`) }))}
              value={matched}
              disabled={!slot}
              onChoose={(id) => onSlot((s, slotId) => applyPositionPreset(s, slotId, id))}
            />
          )}
          <SliderRow
            label={t("mockup.deviceSize")}
            value={slot ? Math.round(slot.deviceScale * 100) : 80}
            range={{ min: 40, max: 130, step: 1 }}
            shown={slot ? `${Math.round(slot.deviceScale * 100)}%` : DASH}
            disabled={!slot}
            onChange={(v) => onSlot((s, id) => ({ ...s, slots: s.slots.map((x) => (x.id === id ? { ...x, deviceScale: v / 100 } : x)) }))}
          />
          <PanelRow label={t("mockup.rotation")} value={slot ? signedDegrees(Math.round(slot.rotationDeg * 10) / 10) : DASH}>
            <ChoiceGrid
              label={t("mockup.rotation")}
              columns={7}
              options={ROTATION_ANGLE_PRESETS.map((deg) => ({ value: deg, label: signedDegrees(deg) }))}
              value={slot ? slot.rotationDeg : null}
              disabled={!slot}
              onChoose={(deg) => onSlot((s, id) => ({ ...s, slots: s.slots.map((x) => (x.id === id ? { ...x, rotationDeg: deg } : x)) }))}
            />
          </PanelRow>
        </InspectorSection>

        <InspectorSection title={t("mockup.group.canvas")}>
          <ChoiceGrid
            label={t("mockup.group.canvas")}
            options={CANVAS_PRESET_OPTIONS.map((p) => ({ value: p.id, label: p.id }))}
            value={state.canvasPreset}
            onChoose={(canvasPreset) => update((s) => ({ ...s, canvasPreset }))}
          />
        </InspectorSection>

        <InspectorSection title={t("mockup.group.background")}>
          <BackgroundEditor
            t={t}
            value={state.background}
            allowTransparent
            onChange={(background) => update((s) => ({ ...s, background }))}
            onChooseImage={() => props.onChooseImage("canvas")}
          />
        </InspectorSection>

        <InspectorSection title={t("mockup.group.style")}>
          <PanelRow label={t("mockup.shadow")}>
            <ChoiceGrid
              label={t("mockup.shadow")}
              columns={4}
              options={SHADOWS.map((p) => ({ value: p, label: t(`mockup.shadow.${p}`) }))}
              value={state.shadow.preset}
              onChoose={(preset) => update((s) => ({ ...s, shadow: shadowForPreset(preset) }))}
            />
          </PanelRow>
          {state.shadow.preset !== "none" ? (
            <SliderRow
              label={t("mockup.shadow.intensity")}
              value={Math.round(state.shadow.opacity * 100)}
              range={{ min: 5, max: 85, step: 1 }}
              shown={`${Math.round(state.shadow.opacity * 100)}%`}
              onChange={(v) => update((s) => ({ ...s, shadow: { ...s.shadow, opacity: v / 100 } }))}
            />
          ) : null}
          <ScreenControls {...props} slot={slot} />
        </InspectorSection>

        <InspectorSection title={t("mockup.group.export")}>
          <SegmentedRow
            label={t("mockup.export.scale")}
            options={[
              { value: "1", label: t("mockup.export.scale1") },
              { value: "2", label: t("mockup.export.scale2") },
            ]}
            value={state.exportScale >= 2 ? "2" : "1"}
            onChange={(v) => update((s) => ({ ...s, exportScale: Number(v) }))}
          />
          <SegmentedRow
            label={t("mockup.export.format")}
            options={FORMATS.map((f) => ({ ...f }))}
            value={format}
            disabled={transparent}
            onChange={(v) => update((s) => ({ ...s, format: v }))}
          >
            {transparent ? <PanelHint>{t("mockup.export.formatLocked")}</PanelHint> : null}
          </SegmentedRow>
          {format !== "png" ? (
            <SliderRow
              label={t("mockup.export.quality")}
              value={state.quality}
              range={{ min: 60, max: 100, step: 1 }}
              shown={`${state.quality}%`}
              onChange={(quality) => update((s) => ({ ...s, quality }))}
            />
          ) : null}
          <SegmentedRow
            label={t("mockup.export.location")}
            options={[
              { value: "original", label: t("mockup.export.original") },
              { value: "folder", label: t("mockup.export.folder") },
            ]}
            value={state.saveMode}
            onChange={(saveMode) => update((s) => ({ ...s, saveMode }))}
          >
            {state.saveMode === "folder" ? (
              <Button size="sm" variant="outline" className="h-7 w-full justify-start truncate text-[11px]" title={state.outputFolder ?? undefined} onClick={props.onChooseFolder}>
                {state.outputFolder ? basename(state.outputFolder) : t("mockup.export.chooseFolder")}
              </Button>
            ) : null}
          </SegmentedRow>
          <PanelRow label={t("mockup.export.suffix")}>
            <Input aria-label={t("mockup.export.suffix")} placeholder="-mockup" value={state.suffix} onChange={(e) => update((s) => ({ ...s, suffix: e.target.value }))} />
          </PanelRow>
          {!desktop ? <PanelHint>{t("mockup.export.desktopOnly")}</PanelHint> : null}
        </InspectorSection>
      </ScrollArea>
      <div className="flex shrink-0 flex-col gap-2 border-t border-border p-3">
        <Button size="lg" className="w-full" disabled={!canExport(state, busy === "export")} onClick={props.onExport}>
          {busy === "export" ? <LoaderCircle className="size-4 animate-spin" aria-hidden="true" /> : <ImagePlus className="size-4" aria-hidden="true" />}
          <span>{busy === "export" ? t("mockup.exporting") : t("mockup.export")}</span>
          <kbd className="ml-1 rounded border border-primary-foreground/25 px-1 font-sans text-[10px] font-medium text-primary-foreground/70">{formatShortcut("Enter")}</kbd>
        </Button>
        <Button variant="outline" className="w-full" disabled={!canCopy(state, desktop, busy === "copy")} onClick={props.onCopy}>
          <Copy className="size-4" aria-hidden="true" />
          <span>{t("mockup.copy")}</span>
          <kbd className="ml-1 rounded border border-border px-1 font-sans text-[10px] font-medium text-muted-foreground">{formatShortcut("C")}</kbd>
        </Button>
      </div>
    </aside>
  );
}

/** The acting slot's screen: fit, window options, letterbox, crop focus, and a drawn shell's style. */
function ScreenControls({ state, manifest, frameNotch, update, onChooseImage, slot }: PanelProps & { slot: MockupSlot | null }) {
  const { t } = useI18n();
  const set = (patch: Partial<MockupSlot>) => slot && update((s) => ({ ...s, slots: s.slots.map((x) => (x.id === slot.id ? { ...x, ...patch } : x)) }));
  const device = slot?.device;
  const frameless = device ? isFramelessSelection(device) : false;
  const fit = slot?.screenFit ?? "cover";
  const raster = device?.kind === "raster" ? device : null;
  const found = raster ? findDeviceAndVariant(manifest, raster.deviceId, raster.variantId) : null;
  const notch = found && raster ? hasNotch(found.device, found.variant, raster.rotated, frameNotch(`${found.device.id}/${found.variant.id}`)) : false;
  const disabled = !slot;

  return (
    <>
      {!frameless ? (
        <PanelRow label={t("mockup.fit.label")}>
          <ChoiceGrid
            label={t("mockup.fit.label")}
            columns={4}
            options={FITS.map((f) => ({ value: f, label: t(`mockup.fit.${f}`) }))}
            value={slot ? fit : null}
            disabled={disabled}
            onChoose={(f) => slot && update((s) => setScreenFit(s, slot.id, f))}
          />
        </PanelRow>
      ) : null}
      {slot && !frameless && fit === "window" ? (
        <>
          <SliderRow
            label={t("mockup.window.size")}
            value={Math.round(slot.screenWindowScale * 100)}
            range={{ min: 40, max: 100, step: 1 }}
            shown={`${Math.round(slot.screenWindowScale * 100)}%`}
            onChange={(v) => set({ screenWindowScale: v / 100 })}
          />
          {notch ? <SwitchRow label={t("mockup.window.avoidNotch")} checked={slot.screenAvoidNotch} onChange={(on) => set({ screenAvoidNotch: on })} /> : null}
          <PanelRow label={t("mockup.window.wallpaper")}>
            <SegmentedControl
              options={[
                { value: "matchCanvas", label: t("mockup.window.match") },
                { value: "custom", label: t("mockup.window.custom") },
              ]}
              value={slot.screenBgSource}
              onChange={(screenBgSource) => set({ screenBgSource })}
            />
            {slot.screenBgSource === "matchCanvas" && state.background.mode === "transparent" ? <PanelHint>{t("mockup.window.matchNote")}</PanelHint> : null}
            {slot.screenBgSource === "custom" ? (
              <BackgroundEditor
                t={t}
                value={slot.screenBackground}
                allowTransparent={false}
                onChange={(screenBackground) => set({ screenBackground })}
                onChooseImage={() => onChooseImage("screen")}
              />
            ) : null}
          </PanelRow>
          <SliderRow
            label={t("mockup.window.radius")}
            value={slot.screenWindowRadius}
            range={{ min: 0, max: 24, step: 1 }}
            shown={`${slot.screenWindowRadius}px`}
            onChange={(v) => update((s) => setWindowStyle(s, slot.id, { screenWindowRadius: v }))}
          />
          <SwitchRow label={t("mockup.window.shadow")} checked={slot.screenWindowShadow} onChange={(on) => update((s) => setWindowStyle(s, slot.id, { screenWindowShadow: on }))} />
        </>
      ) : null}
      {slot && !frameless && fit === "contain" ? (
        <PanelRow label={t("mockup.letterbox.label")}>
          <ChoiceGrid
            label={t("mockup.letterbox.label")}
            options={[
              { value: "auto", label: t("mockup.letterbox.auto") },
              { value: "#000000", label: t("mockup.letterbox.black") },
              { value: "#FFFFFF", label: t("mockup.letterbox.white") },
            ]}
            value={slot.containFillColor}
            onChoose={(containFillColor) => set({ containFillColor })}
          />
          {slot.containFillColor !== "auto" ? (
            <ColorField
              value={slot.containFillColor}
              swatches={[]}
              onChange={(containFillColor) => set({ containFillColor })}
              texts={{ picker: t("mockup.bg.picker"), swatch: (color) => t("mockup.bg.swatch", { color }), field: t("mockup.letterbox.label") }}
            />
          ) : null}
        </PanelRow>
      ) : null}
      {slot && (fit === "cover" || fit === "window") && (Math.abs(slot.screenPanX) > 0.01 || Math.abs(slot.screenPanY) > 0.01) ? (
        <Button size="sm" variant="outline" className="h-7 text-[11px]" onClick={() => set({ screenPanX: 0, screenPanY: 0 })}>
          {t("mockup.resetCrop")}
        </Button>
      ) : null}
      {slot && device?.kind === "procedural" ? (
        <PanelRow label={frameless ? t("mockup.chrome.card") : t("mockup.chrome.browser")}>
          {!frameless ? (
            <Input
              aria-label={t("mockup.chrome.address")}
              placeholder={t("mockup.chrome.addressPlaceholder")}
              value={device.addressBarText}
              onChange={(e) => update((s) => setFramelessStyle(s, slot.id, { addressBarText: e.target.value }))}
            />
          ) : null}
          <SliderRow
            label={t("mockup.chrome.radius")}
            value={device.cornerRadius}
            range={{ min: 0, max: frameless ? 36 : 24, step: 1 }}
            shown={`${device.cornerRadius}px`}
            onChange={(v) => update((s) => setFramelessStyle(s, slot.id, { cornerRadius: v }))}
          />
          <SwitchRow label={t("mockup.chrome.border")} checked={device.showBorder} onChange={(on) => update((s) => setFramelessStyle(s, slot.id, { showBorder: on }))} />
        </PanelRow>
      ) : null}
    </>
  );
}

const ART_SHOWN = 3;

/** A background: art presets, two colours and an angle, a solid colour, a picture, or (for the canvas) none. */
export function BackgroundEditor({
  t,
  value,
  allowTransparent,
  onChange,
  onChooseImage,
}: {
  t: Translate;
  value: MockupBackgroundConfig;
  allowTransparent: boolean;
  onChange: (value: MockupBackgroundConfig) => void;
  onChooseImage: () => void;
}) {
  const [expanded, setExpanded] = useState<ReadonlySet<ArtPresetGroup>>(new Set());
  const [custom, setCustom] = useState(false);
  const modes: MockupBackgroundMode[] = allowTransparent ? ["gradient", "solid", "image", "transparent"] : ["gradient", "solid", "image"];
  const colorTexts = (field: string) => ({ picker: t("mockup.bg.picker"), swatch: (color: string) => t("mockup.bg.swatch", { color }), field });
  let body: ReactNode = null;
  if (value.mode === "gradient") {
    body = (
      <>
        {ART_PRESET_GROUPS.map((group) => {
          const all = ART_PRESETS.filter((p) => p.group === group.id);
          const open = expanded.has(group.id);
          const shown = open ? all : all.slice(0, ART_SHOWN);
          return (
            <div key={group.id} className="flex flex-col gap-1">
              <span className="text-[10.5px] font-medium text-muted-foreground">{t(`mockup.art.${group.id}`)}</span>
              <div role="group" aria-label={t(`mockup.art.${group.id}`)} className="grid grid-cols-4 gap-1">
                {shown.map((preset) => (
                  <button
                    key={preset.id}
                    type="button"
                    aria-label={preset.id}
                    aria-pressed={value.presetId === preset.id}
                    className={cn("aspect-square rounded-md border border-border", value.presetId === preset.id && "ring-2 ring-ring ring-offset-1")}
                    style={{ background: artPresetToCssBackground(preset) }}
                    onClick={() => onChange(applyArtPreset(value, preset))}
                  />
                ))}
                {all.length > ART_SHOWN ? (
                  <button
                    type="button"
                    className="aspect-square rounded-md border border-dashed border-border text-[10px] text-muted-foreground"
                    onClick={() =>
                      setExpanded((set) => {
                        const next = new Set(set);
                        if (open) next.delete(group.id);
                        else next.add(group.id);
                        return next;
                      })
                    }
                  >
                    {open ? t("mockup.art.less") : t("mockup.art.more")}
                  </button>
                ) : null}
              </div>
            </div>
          );
        })}
        <Button size="sm" variant={custom ? "secondary" : "outline"} aria-pressed={custom} className="h-7 text-[11px]" onClick={() => setCustom((c) => !c)}>
          {t("mockup.bg.custom")}
        </Button>
        {custom ? (
          <>
            <PanelRow label={t("mockup.bg.from")}>
              <ColorField value={value.gradientFrom} swatches={[]} onChange={(gradientFrom) => onChange({ ...value, gradientFrom, presetId: null })} texts={colorTexts(t("mockup.bg.from"))} />
            </PanelRow>
            <PanelRow label={t("mockup.bg.to")}>
              <ColorField value={value.gradientTo} swatches={[]} onChange={(gradientTo) => onChange({ ...value, gradientTo, presetId: null })} texts={colorTexts(t("mockup.bg.to"))} />
            </PanelRow>
            <SliderRow
              label={t("mockup.bg.angle")}
              value={value.gradientAngleDeg}
              range={{ min: 0, max: 360, step: 5 }}
              shown={`${value.gradientAngleDeg}°`}
              onChange={(gradientAngleDeg) => onChange({ ...value, gradientAngleDeg, presetId: null })}
            />
          </>
        ) : null}
      </>
    );
  } else if (value.mode === "solid") {
    body = <ColorField value={value.solidColor} swatches={SOLID_BG_PRESETS} onChange={(solidColor) => onChange({ ...value, solidColor })} texts={colorTexts(t("mockup.bg.color"))} />;
  } else if (value.mode === "image") {
    body = value.imagePath ? (
      <>
        <div className="flex items-center gap-2">
          <img src={toAssetUrl(value.imagePath)} alt="" className="size-9 shrink-0 rounded object-cover" />
          <span className="min-w-0 flex-1 truncate text-[11px]" title={value.imagePath}>
            {basename(value.imagePath)}
          </span>
          <Button size="sm" variant="outline" className="h-7 text-[11px]" onClick={onChooseImage}>
            {t("mockup.bg.changeImage")}
          </Button>
        </div>
        <Button size="sm" variant="ghost" className="h-7 text-[11px]" onClick={() => onChange({ ...value, imagePath: null, imageBlur: 0 })}>
          {t("mockup.bg.removeImage")}
        </Button>
        <SliderRow
          label={t("mockup.bg.blur")}
          value={value.imageBlur}
          range={{ min: 0, max: 24, step: 1 }}
          shown={`${value.imageBlur}px`}
          onChange={(imageBlur) => onChange({ ...value, imageBlur })}
        />
      </>
    ) : (
      <Button size="sm" variant="outline" className="h-7 text-[11px]" onClick={onChooseImage}>
        {t("mockup.bg.chooseImage")}
      </Button>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <SegmentedControl options={modes.map((m) => ({ value: m, label: t(`mockup.bg.${m}`) }))} value={value.mode} onChange={(mode) => onChange({ ...value, mode })} />
      {body}
    </div>
  );
}
