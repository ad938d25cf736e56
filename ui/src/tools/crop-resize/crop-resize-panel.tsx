// The settings groups of Crop & Resize: the Batch rule (scale, edge or fixed box with its presets),
// the Auto framing (strategy, target, margin, overflow, faces, model), and the output group all
// three modes share (format, quality, padding colour, no enlargement), then where files go.
import type { ReactNode } from "react";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Slider } from "@/components/slider";
import { Switch } from "@/components/switch";
import { Button } from "@/components/button";
import { useI18n } from "@/i18n/i18n-provider";
import { BACKGROUND_SWATCHES } from "@/lib/image-formats";
import { BackgroundRow, outputFormatOptions, QualityRow, SegmentedRow } from "@/tools/batch/panel-controls";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import {
  AUTO_RATIO_PRESETS, AUTO_SIZE_PRESETS, DEFAULT_SUFFIX, EDGE_RANGE, FIXED_PRESETS, PERCENT_RANGE, QUALITY_RANGE, SCALE_PRESETS,
  type AutoSettings, type BatchKind, type BatchSettings, type CommonSettings, type CropMode, type FormatChoice,
} from "./crop-resize-logic";
import type { ResizeAnchor, ResizeEdge, ResizeFit } from "./plan-resize";

function NumberField({ value, onChange, min, max, disabled, label }: { value: number; onChange: (n: number) => void; min: number; max: number; disabled: boolean; label: string }) {
  return (
    <Input
      type="number"
      aria-label={label}
      value={value}
      min={min}
      max={max}
      disabled={disabled}
      className="h-7 w-full text-[11px] tabular-nums"
      onChange={(event) => {
        const n = Number(event.target.value);
        if (Number.isFinite(n)) onChange(Math.min(max, Math.max(min, Math.round(n))));
      }}
    />
  );
}

function Toggle({ id, label, checked, onChange, disabled }: { id: string; label: ReactNode; checked: boolean; onChange: (on: boolean) => void; disabled: boolean }) {
  return (
    <div className="flex items-center justify-between gap-2 pt-0.5">
      <label htmlFor={id} className="text-[11px] font-medium">
        {label}
      </label>
      <Switch id={id} size="sm" checked={checked} onCheckedChange={onChange} disabled={disabled} />
    </div>
  );
}

function Presets<T>({ items, label, onPick, disabled }: { items: readonly T[]; label: (item: T) => string; onPick: (item: T) => void; disabled: boolean }) {
  return (
    <div className="flex flex-wrap gap-1">
      {items.map((item) => (
        <Button key={label(item)} size="sm" variant="outline" className="h-6 px-2 text-[10.5px]" disabled={disabled} onClick={() => onPick(item)}>
          {label(item)}
        </Button>
      ))}
    </div>
  );
}

/** Format, quality, padding colour and no enlargement: the same in every mode. */
export function OutputSection<S extends CommonSettings>({ settings, onChange, disabled, idPrefix }: { settings: S; onChange: (next: S) => void; disabled: boolean; idPrefix: string }) {
  const { t } = useI18n();
  const set = <K extends keyof S>(field: K, value: S[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  const lossless = settings.format === "png";
  return (
    <InspectorSection title={t("crop.panel.output")}>
      <SegmentedRow<FormatChoice>
        label={t("convert.panel.format")}
        options={outputFormatOptions(t("crop.format.original"))}
        value={settings.format}
        onChange={(format) => set("format", format)}
        disabled={disabled}
      />
      <QualityRow label={t("convert.panel.quality")} quality={settings.quality} range={{ ...QUALITY_RANGE, step: 1 }} lossless={lossless} losslessLabel={t("convert.panel.lossless")} onChange={(quality) => set("quality", quality)} disabled={disabled} />
      <BackgroundRow label={t("crop.panel.background")} value={settings.background} swatches={BACKGROUND_SWATCHES} onChange={(background) => set("background", background)} disabled={disabled} />
      <Toggle id={`${idPrefix}-no-enlarge`} label={t("crop.panel.withoutEnlargement")} checked={settings.withoutEnlargement} onChange={(on) => set("withoutEnlargement", on)} disabled={disabled} />
    </InspectorSection>
  );
}

export function SaveSection<S extends CommonSettings>({ settings, onChange, disabled, mode }: { settings: S; onChange: (next: S) => void; disabled: boolean; mode: CropMode }) {
  const { t } = useI18n();
  const saveTexts = useSavePanelTexts();
  return (
    <SavePanel
      settings={settings}
      onChange={(save) => onChange({ ...settings, ...save })}
      disabled={disabled}
      texts={saveTexts}
      suffixPlaceholder={DEFAULT_SUFFIX[mode]}
      folderDialogTitle={t("compress.panel.folderDialog")}
    />
  );
}

const ANCHORS: readonly ResizeAnchor[] = ["topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight"];

export function BatchPanel({ settings, onChange, disabled }: { settings: BatchSettings; onChange: (next: BatchSettings) => void; disabled: boolean }) {
  const { t } = useI18n();
  const set = <K extends keyof BatchSettings>(field: K, value: BatchSettings[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  return (
    <>
      <InspectorSection title={t("crop.panel.resize")}>
        <SegmentedControl<BatchKind>
          options={[
            { value: "scale", label: t("crop.batch.scale") },
            { value: "edge", label: t("crop.batch.edge") },
            { value: "fixed", label: t("crop.batch.fixed") },
          ]}
          value={settings.kind}
          onChange={(kind) => set("kind", kind)}
          disabled={disabled}
        />
        {settings.kind === "scale" ? (
          <PanelRow label={t("crop.batch.percent")} value={`${settings.percent}%`}>
            <NumberField label={t("crop.batch.percent")} value={settings.percent} min={PERCENT_RANGE.min} max={PERCENT_RANGE.max} disabled={disabled} onChange={(n) => set("percent", n)} />
            <Presets items={SCALE_PRESETS} label={(p) => `${p}%`} onPick={(p) => set("percent", p)} disabled={disabled} />
          </PanelRow>
        ) : null}
        {settings.kind === "edge" ? (
          <>
            <PanelRow label={t("crop.batch.whichEdge")}>
              <SegmentedControl<ResizeEdge>
                options={(["long", "short", "width", "height"] as const).map((edge) => ({ value: edge, label: t(`crop.edge.${edge}`) }))}
                value={settings.edge}
                onChange={(edge) => set("edge", edge)}
                disabled={disabled}
              />
            </PanelRow>
            <PanelRow label={t("crop.batch.pixels")} value={`${settings.pixels} px`}>
              <NumberField label={t("crop.batch.pixels")} value={settings.pixels} min={EDGE_RANGE.min} max={EDGE_RANGE.max} disabled={disabled} onChange={(n) => set("pixels", n)} />
            </PanelRow>
          </>
        ) : null}
        {settings.kind === "fixed" ? (
          <>
            <PanelRow label={t("crop.batch.size")}>
              <div className="grid grid-cols-2 gap-1.5">
                <NumberField label={t("crop.panel.width")} value={settings.width} min={1} max={EDGE_RANGE.max} disabled={disabled} onChange={(n) => set("width", n)} />
                <NumberField label={t("crop.panel.height")} value={settings.height} min={1} max={EDGE_RANGE.max} disabled={disabled} onChange={(n) => set("height", n)} />
              </div>
              <Presets items={FIXED_PRESETS} label={([w, h]) => `${w}×${h}`} onPick={([w, h]) => onChange({ ...settings, width: w, height: h })} disabled={disabled} />
            </PanelRow>
            <PanelRow label={t("crop.batch.fit")}>
              <SegmentedControl<ResizeFit>
                options={(["cover", "contain", "inside", "stretch"] as const).map((fit) => ({ value: fit, label: t(`crop.fit.${fit}`) }))}
                value={settings.fit}
                onChange={(fit) => set("fit", fit)}
                disabled={disabled}
              />
            </PanelRow>
            <PanelRow label={t("crop.batch.anchor")}>
              <div className="grid w-[84px] grid-cols-3 gap-1" role="radiogroup" aria-label={t("crop.batch.anchor")}>
                {ANCHORS.map((anchor) => (
                  <button
                    key={anchor}
                    type="button"
                    role="radio"
                    aria-checked={settings.anchor === anchor}
                    aria-label={anchor}
                    disabled={disabled}
                    onClick={() => set("anchor", anchor)}
                    className={`size-6 rounded border ${settings.anchor === anchor ? "border-primary bg-primary" : "border-border bg-background hover:bg-secondary"}`}
                  />
                ))}
              </div>
            </PanelRow>
            {settings.fit === "contain" ? (
              <Toggle id="crop-batch-pad" label={t("crop.panel.transparentPad")} checked={settings.transparentPad} onChange={(on) => set("transparentPad", on)} disabled={disabled} />
            ) : null}
          </>
        ) : null}
      </InspectorSection>
      <OutputSection settings={settings} onChange={onChange} disabled={disabled} idPrefix="crop-batch" />
      <SaveSection settings={settings} onChange={onChange} disabled={disabled} mode="batch" />
    </>
  );
}

export function AutoPanel({
  settings,
  onChange,
  disabled,
  modelInstalled,
  onGetModel,
}: {
  settings: AutoSettings;
  onChange: (next: AutoSettings) => void;
  disabled: boolean;
  modelInstalled: boolean;
  onGetModel: () => void;
}) {
  const { t } = useI18n();
  const set = <K extends keyof AutoSettings>(field: K, value: AutoSettings[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  return (
    <>
      {!modelInstalled ? (
        <div data-slot="model-row" className="flex items-center justify-between gap-2 border-b border-border px-3 py-2.5">
          <span className="text-[11px] text-muted-foreground">{t("crop.auto.modelRequired")}</span>
          <Button size="sm" variant="outline" onClick={onGetModel}>
            {t("crop.auto.getModel")}
          </Button>
        </div>
      ) : null}
      <InspectorSection title={t("crop.panel.framing")}>
        <PanelRow label={t("crop.auto.strategy")}>
          <SegmentedControl<AutoSettings["strategy"]>
            options={[
              { value: "fitSubject", label: t("crop.auto.fitSubject") },
              { value: "smartCover", label: t("crop.auto.smartCover") },
            ]}
            value={settings.strategy}
            onChange={(strategy) => set("strategy", strategy)}
            disabled={disabled}
          />
        </PanelRow>
        <PanelRow label={t("crop.auto.target")}>
          <SegmentedControl<AutoSettings["target"]>
            options={[
              { value: "fixedSize", label: t("crop.auto.fixedSize") },
              { value: "fixedRatio", label: t("crop.auto.fixedRatio") },
              { value: "fitContent", label: t("crop.auto.fitContent") },
            ]}
            value={settings.target}
            onChange={(target) => set("target", target)}
            disabled={disabled}
          />
        </PanelRow>
        {settings.target === "fixedSize" ? (
          <PanelRow label={t("crop.batch.size")}>
            <div className="grid grid-cols-2 gap-1.5">
              <NumberField label={t("crop.panel.width")} value={settings.width} min={1} max={EDGE_RANGE.max} disabled={disabled} onChange={(n) => set("width", n)} />
              <NumberField label={t("crop.panel.height")} value={settings.height} min={1} max={EDGE_RANGE.max} disabled={disabled} onChange={(n) => set("height", n)} />
            </div>
            <Presets items={AUTO_SIZE_PRESETS} label={([w, h]) => `${w}×${h}`} onPick={([w, h]) => onChange({ ...settings, width: w, height: h })} disabled={disabled} />
          </PanelRow>
        ) : null}
        {settings.target === "fixedRatio" ? (
          <PanelRow label={t("crop.auto.ratio")}>
            <Presets items={AUTO_RATIO_PRESETS} label={([w, h]) => `${w}:${h}`} onPick={([w, h]) => onChange({ ...settings, ratioW: w, ratioH: h })} disabled={disabled} />
          </PanelRow>
        ) : null}
        <PanelRow label={t("crop.auto.margin")} value={settings.marginUnit === "px" ? `${settings.marginPx} px` : `${settings.marginPercent}%`}>
          <SegmentedControl<AutoSettings["marginUnit"]>
            options={[
              { value: "percent", label: "%" },
              { value: "px", label: "px" },
            ]}
            value={settings.marginUnit}
            onChange={(unit) => set("marginUnit", unit)}
            disabled={disabled}
          />
          {settings.marginUnit === "px" ? (
            <NumberField label={t("crop.auto.margin")} value={settings.marginPx} min={0} max={EDGE_RANGE.max} disabled={disabled} onChange={(n) => set("marginPx", n)} />
          ) : (
            <Slider
              aria-label={t("crop.auto.margin")}
              value={[settings.marginPercent]}
              min={0}
              max={45}
              step={1}
              disabled={disabled}
              className="py-1.5"
              onValueChange={([margin]) => {
                if (margin !== undefined) set("marginPercent", margin);
              }}
            />
          )}
        </PanelRow>
        <PanelRow label={t("crop.auto.overflow")}>
          <SegmentedControl<AutoSettings["overflow"]>
            options={[
              { value: "clampInside", label: t("crop.auto.clampInside") },
              { value: "padCanvas", label: t("crop.auto.padCanvas") },
            ]}
            value={settings.overflow}
            onChange={(overflow) => set("overflow", overflow)}
            disabled={disabled}
          />
        </PanelRow>
        {settings.overflow === "padCanvas" ? (
          <Toggle id="crop-auto-pad" label={t("crop.panel.transparentPad")} checked={settings.transparentPad} onChange={(on) => set("transparentPad", on)} disabled={disabled} />
        ) : null}
        <Toggle id="crop-auto-faces" label={t("crop.auto.protectFaces")} checked={settings.protectFaces} onChange={(on) => set("protectFaces", on)} disabled={disabled} />
        <PanelHint>{t("crop.auto.hint")}</PanelHint>
      </InspectorSection>
      <OutputSection settings={settings} onChange={onChange} disabled={disabled} idPrefix="crop-auto" />
      <SaveSection settings={settings} onChange={onChange} disabled={disabled} mode="auto" />
    </>
  );
}
