// The convert screen's settings groups: the target format with its quality, the JPEG background and
// skipping images already in that format; then where the files are saved, and what is kept.
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Slider } from "@/components/slider";
import { Switch } from "@/components/switch";
import { useI18n } from "@/i18n/i18n-provider";
import { BACKGROUND_SWATCHES, CONVERT_OUTPUT_FORMATS, formatLabel, type OutputFormat } from "@/lib/image-formats";
import { ColorField } from "@/tools/batch/color-field";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { COMPRESS_QUALITY_RANGE } from "@/tools/compress/compress-logic";
import { CONVERT_DEFAULTS, type ConvertSettings } from "./convert-logic";

export interface ConvertPanelProps {
  settings: ConvertSettings;
  onChange: (next: ConvertSettings) => void;
  disabled: boolean;
}

export function ConvertPanel({ settings, onChange, disabled }: ConvertPanelProps) {
  const { t } = useI18n();
  const saveTexts = useSavePanelTexts();
  const lossless = settings.format === "png";
  const set = <K extends keyof ConvertSettings>(field: K, value: ConvertSettings[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  return (
    <>
      <InspectorSection title={t("convert.panel.output")}>
        <PanelRow label={t("convert.panel.format")}>
          <SegmentedControl<OutputFormat>
            options={CONVERT_OUTPUT_FORMATS.map((format) => ({ value: format, label: formatLabel(format) }))}
            value={settings.format}
            onChange={(format) => set("format", format)}
            disabled={disabled}
          />
        </PanelRow>
        <PanelRow label={t("convert.panel.quality")} value={lossless ? t("convert.panel.lossless") : `${settings.quality}%`}>
          <Slider
            aria-label={t("convert.panel.quality")}
            value={[settings.quality]}
            min={COMPRESS_QUALITY_RANGE.min}
            max={COMPRESS_QUALITY_RANGE.max}
            step={COMPRESS_QUALITY_RANGE.step}
            disabled={disabled || lossless}
            className="py-1.5"
            onValueChange={([quality]) => {
              if (quality !== undefined) set("quality", quality);
            }}
          />
        </PanelRow>
        <PanelHint>{lossless ? t("convert.panel.losslessHint") : t("convert.panel.qualityHint")}</PanelHint>
        {settings.format === "jpeg" ? (
          <PanelRow label={t("convert.panel.background")}>
            <ColorField
              value={settings.background}
              onChange={(background) => set("background", background)}
              swatches={BACKGROUND_SWATCHES}
              disabled={disabled}
              texts={{
                picker: t("convert.panel.backgroundPicker"),
                swatch: (color) => t("convert.panel.swatch", { color }),
                field: t("convert.panel.background"),
              }}
            />
            <PanelHint>{t("convert.panel.backgroundHint")}</PanelHint>
          </PanelRow>
        ) : null}
        <div className="flex items-center justify-between gap-2 pt-0.5">
          <label htmlFor="convert-skip-same" className="text-[11px] font-medium">
            {t("convert.panel.skip")}
          </label>
          <Switch
            id="convert-skip-same"
            size="sm"
            checked={settings.skipSameFormat}
            onCheckedChange={(on) => set("skipSameFormat", on)}
            disabled={disabled}
          />
        </div>
        <PanelHint>{t("convert.panel.skipHint")}</PanelHint>
      </InspectorSection>
      {/* The new extension keeps a result apart from its source, so no suffix is required. */}
      <SavePanel
        settings={settings}
        onChange={(save) => onChange({ ...settings, ...save })}
        disabled={disabled}
        texts={saveTexts}
        suffixPlaceholder={CONVERT_DEFAULTS.suffix}
        folderDialogTitle={t("compress.panel.folderDialog")}
        suffixRequired={false}
      />
      <p data-slot="panel-note" className="px-3 py-3 text-[10.5px] leading-relaxed text-muted-foreground">
        {t("convert.panel.note")}
      </p>
    </>
  );
}
