// The convert screen's settings groups: the target format with its quality, the JPEG background and
// skipping images already in that format; then where the files are saved, and what is kept.
import { InspectorSection } from "@/components/inspector-controls";
import { Switch } from "@/components/switch";
import { useI18n } from "@/i18n/i18n-provider";
import { BACKGROUND_SWATCHES, type OutputFormat } from "@/lib/image-formats";
import { BackgroundRow, outputFormatOptions, QualityRow, SegmentedRow } from "@/tools/batch/panel-controls";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint } from "@/tools/batch/workspace-chrome";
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
        <SegmentedRow<OutputFormat>
          label={t("convert.panel.format")}
          options={outputFormatOptions()}
          value={settings.format}
          onChange={(format) => set("format", format)}
          disabled={disabled}
        />
        <QualityRow label={t("convert.panel.quality")} quality={settings.quality} range={COMPRESS_QUALITY_RANGE} lossless={lossless} losslessLabel={t("convert.panel.lossless")} onChange={(quality) => set("quality", quality)} disabled={disabled} />
        <PanelHint>{lossless ? t("convert.panel.losslessHint") : t("convert.panel.qualityHint")}</PanelHint>
        {settings.format === "jpeg" ? (
          <BackgroundRow label={t("convert.panel.background")} value={settings.background} swatches={BACKGROUND_SWATCHES} onChange={(background) => set("background", background)} disabled={disabled}>
            <PanelHint>{t("convert.panel.backgroundHint")}</PanelHint>
          </BackgroundRow>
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
