// The compress screen's settings groups: the quality with its four presets, then where the files
// are saved (the shared "Save" group), and a note on what compression keeps.
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { useI18n } from "@/i18n/i18n-provider";
import { COMPRESS_PRESETS, type CompressPresetId } from "@/lib/image-formats";
import { QualityRow } from "@/tools/batch/panel-controls";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { COMPRESS_QUALITY_RANGE, COMPRESS_SUFFIX, presetOf, type CompressSettings } from "./compress-logic";

export interface CompressPanelProps {
  settings: CompressSettings;
  onChange: (next: CompressSettings) => void;
  disabled: boolean;
}

export function CompressPanel({ settings, onChange, disabled }: CompressPanelProps) {
  const { t } = useI18n();
  const saveTexts = useSavePanelTexts();
  const preset = presetOf(settings.quality);
  return (
    <>
      <InspectorSection title={t("compress.panel.quality")} hint={t(preset ? `compress.preset.${preset}` : "compress.preset.custom")}>
        <PanelRow label={t("compress.panel.preset")}>
          <SegmentedControl<CompressPresetId>
            options={COMPRESS_PRESETS.map((p) => ({ value: p.id, label: t(`compress.preset.${p.id}`) }))}
            value={preset}
            onChange={(id) => {
              const quality = COMPRESS_PRESETS.find((p) => p.id === id)!.quality;
              if (quality !== settings.quality) onChange({ ...settings, quality });
            }}
            disabled={disabled}
          />
        </PanelRow>
        <QualityRow label={t("compress.panel.quality")} quality={settings.quality} range={COMPRESS_QUALITY_RANGE} lossless={false} losslessLabel="" onChange={(quality) => onChange({ ...settings, quality })} disabled={disabled} />
        <PanelHint>{t("compress.panel.qualityHint")}</PanelHint>
      </InspectorSection>
      <SavePanel
        settings={settings}
        onChange={(save) => onChange({ ...settings, ...save })}
        disabled={disabled}
        texts={saveTexts}
        suffixPlaceholder={COMPRESS_SUFFIX}
        folderDialogTitle={t("compress.panel.folderDialog")}
      />
      <p data-slot="panel-note" className="px-3 py-3 text-[10.5px] leading-relaxed text-muted-foreground">
        {t("compress.panel.note")}
      </p>
    </>
  );
}
