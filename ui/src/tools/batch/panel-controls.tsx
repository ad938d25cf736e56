// The small controls the tool screens share: an icon button of a stage toolbar with its tooltip,
// a labelled slider, a labelled switch, a segmented choice, and the output quality and background
// rows.
import type { ReactNode } from "react";
import { Button } from "@/components/button";
import { FieldLabel } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Slider } from "@/components/slider";
import { Switch } from "@/components/switch";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { useI18n } from "@/i18n/i18n-provider";
import { CONVERT_OUTPUT_FORMATS, formatLabel, type OutputFormat } from "@/lib/image-formats";
import { ColorField } from "./color-field";
import { PanelRow } from "./workspace-chrome";

export interface SliderRange {
  min: number;
  max: number;
  step: number;
}

/** An icon button of a stage's toolbar, named by its tooltip. */
export function ToolbarButton({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon" className="size-7" aria-label={label} onClick={onClick} disabled={disabled}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent side="bottom">{label}</TooltipContent>
    </Tooltip>
  );
}

/** A slider under its label, the value shown as `shown`; `children` go under it (its hint). */
export function SliderRow({
  label,
  value,
  range,
  shown,
  onChange,
  disabled,
  children,
}: {
  label: string;
  value: number;
  range: SliderRange;
  shown: string;
  onChange: (value: number) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-2">
      <FieldLabel label={label} value={shown} />
      <Slider
        aria-label={label}
        min={range.min}
        max={range.max}
        step={range.step}
        value={[value]}
        onValueChange={([next]) => {
          // Fractional steps add up to 0.30000000000000004; keep the numbers the panel shows.
          if (next !== undefined) onChange(Math.round(next * 1000) / 1000);
        }}
        disabled={disabled}
      />
      {children}
    </div>
  );
}

export function SwitchRow({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <span className="text-[11px] font-medium">{label}</span>
      <Switch size="sm" checked={checked} onCheckedChange={onChange} disabled={disabled} aria-label={label} />
    </div>
  );
}

/** A choice of a few values (the output format, a scale, a mode) as a segmented row; `children` go under it (its hint). */
export function SegmentedRow<F extends string>({
  label,
  options,
  value,
  onChange,
  disabled,
  children,
}: {
  label: string;
  options: { value: F; label: string }[];
  value: F;
  onChange: (format: F) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <PanelRow label={label}>
      <SegmentedControl<F> options={options} value={value} onChange={onChange} disabled={disabled} />
      {children}
    </PanelRow>
  );
}

/** JPEG, PNG and WebP as segmented options, led by "original" (keep the source's format) when
 * its label is given. */
export function outputFormatOptions(): { value: OutputFormat; label: string }[];
export function outputFormatOptions(originalLabel: string): { value: OutputFormat | "original"; label: string }[];
export function outputFormatOptions(originalLabel?: string): { value: OutputFormat | "original"; label: string }[] {
  const formats = CONVERT_OUTPUT_FORMATS.map((format) => ({ value: format, label: formatLabel(format) }));
  return originalLabel === undefined ? formats : [{ value: "original", label: originalLabel }, ...formats];
}

/** The quality slider of an output group, shown as "N%" or as the lossless label (and disabled). */
export function QualityRow({
  label,
  quality,
  range,
  lossless,
  losslessLabel,
  onChange,
  disabled,
}: {
  label: string;
  quality: number;
  range: SliderRange;
  lossless: boolean;
  losslessLabel: string;
  onChange: (quality: number) => void;
  disabled?: boolean;
}) {
  return (
    <PanelRow label={label} value={lossless ? losslessLabel : `${quality}%`}>
      <Slider
        aria-label={label}
        value={[quality]}
        min={range.min}
        max={range.max}
        step={range.step}
        disabled={disabled || lossless}
        className="py-1.5"
        onValueChange={([next]) => {
          if (next !== undefined && next !== quality) onChange(next);
        }}
      />
    </PanelRow>
  );
}

/** The colour that fills transparent areas of opaque outputs, with the shared swatches. */
export function BackgroundRow({
  label,
  value,
  swatches,
  onChange,
  disabled,
  children,
}: {
  label: string;
  value: string;
  swatches: readonly string[];
  onChange: (color: string) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  const { t } = useI18n();
  return (
    <PanelRow label={label}>
      <ColorField
        value={value}
        onChange={onChange}
        swatches={swatches}
        disabled={disabled}
        texts={{ picker: t("convert.panel.backgroundPicker"), swatch: (color) => t("convert.panel.swatch", { color }), field: label }}
      />
      {children}
    </PanelRow>
  );
}
