// The rotate screen's settings: the turn and mirrors of every card at once, how results are saved
// (new files with the shared save group, or over the originals with its warnings), and the quality.
import { CaretsToAxisDashedHorizontal, CaretsToAxisDashedVertical, RotateCcw, RotateCw, TriangleAlert } from "lucide-react";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { useI18n } from "@/i18n/i18n-provider";
import { QualityRow } from "@/tools/batch/panel-controls";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { ROTATE_QUALITY_RANGE, ROTATE_SUFFIX, type RotateSettings, type SaveTarget } from "./rotate-logic";

export type TurnAction = { kind: "turn"; d: -90 | 90 | 180 } | { kind: "flip"; axis: "h" | "v" };

export function RotatePanel({
  settings,
  onChange,
  onTurnAll,
  disabled,
  lossless,
  heicOrTiff,
}: {
  settings: RotateSettings;
  onChange: (next: RotateSettings) => void;
  onTurnAll: (action: TurnAction) => void;
  disabled: boolean;
  /** Every card is written as PNG: the quality does nothing. */
  lossless: boolean;
  /** Some card cannot be replaced in place. */
  heicOrTiff: boolean;
}) {
  const { t } = useI18n();
  const saveTexts = useSavePanelTexts();
  const set = <K extends keyof RotateSettings>(field: K, value: RotateSettings[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  const actions: { label: string; icon: typeof RotateCw; action: TurnAction }[] = [
    { label: t("rotate.panel.left"), icon: RotateCcw, action: { kind: "turn", d: -90 } },
    { label: t("rotate.panel.right"), icon: RotateCw, action: { kind: "turn", d: 90 } },
    { label: t("rotate.panel.flipH"), icon: CaretsToAxisDashedVertical, action: { kind: "flip", axis: "h" } },
    { label: t("rotate.panel.flipV"), icon: CaretsToAxisDashedHorizontal, action: { kind: "flip", axis: "v" } },
  ];
  const targetRow = (
    <PanelRow label={t("rotate.panel.target")}>
      <SegmentedControl<SaveTarget>
        options={[
          { value: "new", label: t("rotate.panel.targetNew") },
          { value: "overwrite", label: t("rotate.panel.targetOverwrite") },
        ]}
        value={settings.target}
        onChange={(target) => set("target", target)}
        disabled={disabled}
      />
    </PanelRow>
  );
  return (
    <>
      <InspectorSection title={t("rotate.panel.all")}>
        <div data-slot="rotate-all" className="grid grid-cols-2 gap-1.5">
          {actions.map(({ label, icon: Icon, action }) => (
            <Button key={label} variant="outline" size="sm" onClick={() => onTurnAll(action)} disabled={disabled} className="justify-start">
              <Icon className="size-3.5" aria-hidden="true" />
              {label}
            </Button>
          ))}
          <Button variant="outline" size="sm" onClick={() => onTurnAll({ kind: "turn", d: 180 })} disabled={disabled} className="col-span-2">
            <RotateCw className="size-3.5" aria-hidden="true" />
            {t("rotate.panel.half")}
          </Button>
        </div>
        <PanelHint>{t("rotate.panel.allHint")}</PanelHint>
      </InspectorSection>
      {/* One "Save" group: where new files go follows the choice of new files or overwriting. */}
      {settings.target === "new" ? (
        <>
          <SavePanel
            settings={settings}
            onChange={(save) => onChange({ ...settings, ...save })}
            disabled={disabled}
            texts={saveTexts}
            suffixPlaceholder={ROTATE_SUFFIX}
            folderDialogTitle={t("compress.panel.folderDialog")}
            lead={targetRow}
          />
          <p data-slot="panel-note" className="border-b border-border px-3 py-3 text-[10.5px] leading-relaxed text-muted-foreground">
            {t("rotate.panel.newFilesNote")}
          </p>
        </>
      ) : (
        <InspectorSection title={t("compress.panel.save")}>
          {targetRow}
          <div data-slot="overwrite-warning" className="flex flex-col gap-1.5 rounded-md border border-warning/40 bg-warning/10 px-2.5 py-2 text-[11px] leading-snug">
            <span className="flex items-start gap-1.5 text-warning">
              <TriangleAlert className="mt-px size-3.5 shrink-0" aria-hidden="true" />
              {t("rotate.panel.overwriteWarning")}
            </span>
            {heicOrTiff ? <span className="text-muted-foreground">{t("rotate.panel.heicNote")}</span> : null}
          </div>
        </InspectorSection>
      )}
      <InspectorSection title={t("convert.panel.output")}>
        <QualityRow label={t("rotate.panel.quality")} quality={settings.quality} range={ROTATE_QUALITY_RANGE} lossless={lossless} losslessLabel={t("rotate.panel.lossless")} onChange={(quality) => set("quality", quality)} disabled={disabled} />
        <PanelHint>{t("rotate.panel.qualityHint")}</PanelHint>
      </InspectorSection>
    </>
  );
}
