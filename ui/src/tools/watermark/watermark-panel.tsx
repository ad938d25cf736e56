// The watermark screen's settings groups: the mark (text with its font and colour, or a picture),
// its size in either unit, rotation and opacity; where it goes (one anchor of nine, or tiled with
// its gaps); the output format and quality; and the shared "Save" group.
import type { ReactNode } from "react";
import { ImagePlus } from "lucide-react";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Slider } from "@/components/slider";
import type { FontInfo } from "@/ipc/system-fonts";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { BACKGROUND_SWATCHES } from "@/lib/image-formats";
import { WATERMARK_COLOR_SWATCHES, WATERMARK_LIMITS, type WatermarkAnchor, type WatermarkKind, type WatermarkPosition, type WatermarkSizeMode } from "@/lib/watermark";
import { ColorField } from "@/tools/batch/color-field";
import { BackgroundRow, outputFormatOptions, QualityRow, SegmentedRow } from "@/tools/batch/panel-controls";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { COMPRESS_QUALITY_RANGE } from "@/tools/compress/compress-logic";
import { FontPicker } from "./font-picker";
import { GAP_RANGE, MARGIN_RANGE, ROTATION_PRESETS, WATERMARK_SCREEN_DEFAULTS, sizeRange, type WatermarkScreenSettings } from "./watermark-logic";

const ANCHORS: readonly WatermarkAnchor[] = ["topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight"];
type FormatChoice = WatermarkScreenSettings["outputFormat"];

export interface WatermarkPanelProps {
  settings: WatermarkScreenSettings;
  onChange: (next: WatermarkScreenSettings) => void;
  onSizeMode: (mode: WatermarkSizeMode) => void;
  onChoosePicture: () => void;
  fonts: readonly FontInfo[];
  disabled: boolean;
}

/** A slider with a number field beside it; the field may go beyond the slider, up to `fieldMax`. */
function NumberSlider({
  label, value, min, max, fieldMax, step = 1, unit, disabled, onChange,
}: {
  label: string; value: number; min: number; max: number; fieldMax: number; step?: number; unit: string; disabled: boolean; onChange: (v: number) => void;
}) {
  return (
    <PanelRow label={label}>
      <div className="flex items-center gap-2">
        <Slider
          aria-label={label}
          value={[Math.min(max, Math.max(min, value))]}
          min={min}
          max={max}
          step={step}
          disabled={disabled}
          className="flex-1 py-1.5"
          onValueChange={([v]) => {
            if (v !== undefined && v !== value) onChange(v);
          }}
        />
        <div className="flex w-[74px] shrink-0 items-center gap-1">
          <Input
            type="number"
            aria-label={`${label} (${unit})`}
            value={Number.isFinite(value) ? value : 0}
            min={min}
            max={fieldMax}
            step={step}
            disabled={disabled}
            className="h-7 px-1.5 text-right tabular-nums"
            onChange={(event) => {
              const v = Number(event.target.value);
              if (Number.isFinite(v)) onChange(Math.min(fieldMax, Math.max(min, v)));
            }}
          />
          <span className="text-[10.5px] text-muted-foreground">{unit}</span>
        </div>
      </div>
    </PanelRow>
  );
}

export function WatermarkPanel({ settings, onChange, onSizeMode, onChoosePicture, fonts, disabled }: WatermarkPanelProps) {
  const { t } = useI18n();
  const saveTexts = useSavePanelTexts();
  const set = <K extends keyof WatermarkScreenSettings>(field: K, value: WatermarkScreenSettings[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  const range = sizeRange(settings);
  const unit = settings.sizeMode === "percent" ? "%" : "px";
  const tiled = settings.position === "tile";
  const lossless = settings.outputFormat === "png";

  let content: ReactNode;
  if (settings.kind === "text") {
    content = (
      <>
        <PanelRow label={t("watermark.panel.text")}>
          <textarea
            aria-label={t("watermark.panel.text")}
            placeholder={t("watermark.panel.textPlaceholder")}
            value={settings.text}
            disabled={disabled}
            rows={2}
            onChange={(event) => set("text", event.target.value)}
            className="w-full resize-y rounded-md border border-input bg-background px-2 py-1.5 text-[12px] outline-none focus-visible:ring-2 focus-visible:ring-ring/40 disabled:opacity-50"
          />
        </PanelRow>
        <PanelRow label={t("watermark.panel.font")}>
          <FontPicker fonts={fonts} value={settings.fontFamily} onChange={(family) => set("fontFamily", family)} disabled={disabled} />
        </PanelRow>
        <PanelRow label={t("watermark.panel.color")}>
          <ColorField
            value={settings.color}
            onChange={(color) => set("color", color)}
            swatches={WATERMARK_COLOR_SWATCHES}
            disabled={disabled}
            texts={{ picker: t("watermark.panel.colorPicker"), swatch: (color) => t("convert.panel.swatch", { color }), field: t("watermark.panel.color") }}
          />
        </PanelRow>
      </>
    );
  } else {
    const picture = settings.image;
    content = (
      <PanelRow label={t("watermark.panel.picture")}>
        <div className="flex items-center gap-2">
          <div className="flex size-12 shrink-0 items-center justify-center overflow-hidden rounded-md border bg-[repeating-conic-gradient(#8881_0_25%,transparent_0_50%)] bg-[length:10px_10px]">
            {picture?.src ? <img src={picture.src} alt="" className="max-h-full max-w-full object-contain" /> : <ImagePlus className="size-4 text-muted-foreground" aria-hidden="true" />}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            {picture ? (
              <span className="truncate text-[11px]" title={picture.path ?? picture.name}>
                {picture.name}
                {picture.width > 0 ? <span className="text-muted-foreground"> · {picture.width} × {picture.height}</span> : null}
              </span>
            ) : null}
            <Button type="button" size="sm" variant="outline" disabled={disabled} onClick={onChoosePicture} className="self-start">
              {picture ? t("watermark.panel.replacePicture") : t("watermark.panel.choosePicture")}
            </Button>
          </div>
        </div>
        <PanelHint>{t("watermark.panel.pictureHint")}</PanelHint>
      </PanelRow>
    );
  }

  return (
    <>
      <InspectorSection title={t("watermark.panel.mark")}>
        <PanelRow label={t("watermark.panel.kind")}>
          <SegmentedControl<WatermarkKind>
            options={[{ value: "text", label: t("watermark.kind.text") }, { value: "image", label: t("watermark.kind.image") }]}
            value={settings.kind}
            onChange={(kind) => set("kind", kind)}
            disabled={disabled}
          />
        </PanelRow>
        {content}
        <PanelRow label={t("watermark.panel.size")}>
          <SegmentedControl<WatermarkSizeMode>
            options={[{ value: "percent", label: t("watermark.sizeMode.percent") }, { value: "px", label: t("watermark.sizeMode.px") }]}
            value={settings.sizeMode}
            onChange={onSizeMode}
            disabled={disabled}
            size="sm"
          />
        </PanelRow>
        <NumberSlider label={t("watermark.panel.size")} value={settings.size} min={range.min} max={range.max} fieldMax={range.fieldMax} unit={unit} disabled={disabled} onChange={(v) => set("size", v)} />
        <NumberSlider
          label={t("watermark.panel.rotation")}
          value={settings.rotation}
          min={WATERMARK_LIMITS.rotationMin}
          max={WATERMARK_LIMITS.rotationMax}
          fieldMax={WATERMARK_LIMITS.rotationMax}
          step={WATERMARK_LIMITS.rotationStep}
          unit="°"
          disabled={disabled}
          onChange={(v) => set("rotation", v)}
        />
        <div className="flex gap-1 pb-1">
          {ROTATION_PRESETS.map((angle) => (
            <Button
              key={angle}
              type="button"
              size="sm"
              variant={settings.rotation === angle ? "secondary" : "ghost"}
              disabled={disabled}
              className="h-6 flex-1 px-0 text-[11px] tabular-nums"
              onClick={() => set("rotation", angle)}
            >
              {angle}°
            </Button>
          ))}
        </div>
        <NumberSlider label={t("watermark.panel.opacity")} value={settings.opacity} min={1} max={100} fieldMax={100} unit="%" disabled={disabled} onChange={(v) => set("opacity", v)} />
      </InspectorSection>

      <InspectorSection title={t("watermark.panel.placement")}>
        <SegmentedControl<WatermarkPosition>
          options={[{ value: "fixed", label: t("watermark.position.fixed") }, { value: "tile", label: t("watermark.position.tile") }]}
          value={settings.position}
          onChange={(position) => set("position", position)}
          disabled={disabled}
        />
        {tiled ? (
          <>
            <NumberSlider label={t("watermark.panel.gapX")} value={settings.gapX} min={0} max={GAP_RANGE.max} fieldMax={GAP_RANGE.fieldMax} unit="px" disabled={disabled} onChange={(v) => set("gapX", v)} />
            <NumberSlider label={t("watermark.panel.gapY")} value={settings.gapY} min={0} max={GAP_RANGE.max} fieldMax={GAP_RANGE.fieldMax} unit="px" disabled={disabled} onChange={(v) => set("gapY", v)} />
          </>
        ) : (
          <>
            <PanelRow label={t("watermark.panel.anchor")}>
              <div role="radiogroup" aria-label={t("watermark.panel.anchor")} className="grid w-[84px] grid-cols-3 gap-1">
                {ANCHORS.map((anchor) => (
                  <button
                    key={anchor}
                    type="button"
                    role="radio"
                    aria-checked={settings.anchor === anchor}
                    aria-label={t("watermark.anchor.label", { anchor })}
                    disabled={disabled}
                    onClick={() => set("anchor", anchor)}
                    className={cn(
                      "flex size-6 items-center justify-center rounded-sm border transition-colors disabled:opacity-50",
                      settings.anchor === anchor ? "border-foreground bg-foreground" : "border-border hover:bg-accent",
                    )}
                  >
                    <span className={cn("size-1.5 rounded-full", settings.anchor === anchor ? "bg-background" : "bg-muted-foreground/60")} />
                  </button>
                ))}
              </div>
            </PanelRow>
            <NumberSlider label={t("watermark.panel.margin")} value={settings.margin} min={0} max={MARGIN_RANGE.max} fieldMax={MARGIN_RANGE.fieldMax} unit="px" disabled={disabled} onChange={(v) => set("margin", v)} />
          </>
        )}
      </InspectorSection>

      <InspectorSection title={t("watermark.panel.output")}>
        <SegmentedRow<FormatChoice>
          label={t("watermark.panel.format")}
          options={outputFormatOptions(t("watermark.format.original"))}
          value={settings.outputFormat}
          onChange={(format) => set("outputFormat", format)}
          disabled={disabled}
        />
        {settings.outputFormat === "original" ? <PanelHint>{t("watermark.panel.formatHint")}</PanelHint> : null}
        <QualityRow label={t("watermark.panel.quality")} quality={settings.quality} range={COMPRESS_QUALITY_RANGE} lossless={lossless} losslessLabel={t("convert.panel.lossless")} onChange={(quality) => set("quality", quality)} disabled={disabled} />
        {settings.outputFormat === "jpeg" || settings.outputFormat === "original" ? (
          <BackgroundRow label={t("watermark.panel.background")} value={settings.background} swatches={BACKGROUND_SWATCHES} onChange={(background) => set("background", background)} disabled={disabled}>
            <PanelHint>{t("watermark.panel.backgroundHint")}</PanelHint>
          </BackgroundRow>
        ) : null}
      </InspectorSection>
      <SavePanel
        settings={settings}
        onChange={(save) => onChange({ ...settings, ...save })}
        disabled={disabled}
        texts={saveTexts}
        suffixPlaceholder={WATERMARK_SCREEN_DEFAULTS.suffix}
        folderDialogTitle={t("compress.panel.folderDialog")}
      />
      <p data-slot="panel-note" className="px-3 py-3 text-[10.5px] leading-relaxed text-muted-foreground">
        {t("watermark.panel.note")}
      </p>
    </>
  );
}
