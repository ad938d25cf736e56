// The EXIF screen's parameters: what a clean removes, what it keeps, where it writes, and what
// becomes of HEIC sources. The screen owns the options; every change goes through `onChange`, which
// also forgets the last run's outcomes.
import type { ReactNode } from "react";
import { TriangleAlert } from "lucide-react";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { SwitchRow } from "@/tools/batch/panel-controls";
import { SavePanel, useSavePanelTexts } from "@/tools/batch/save-panel";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { CLEAN_SUFFIX, type CleanOptions, type ExifCleanMode, type HeicWindowsPolicy, type OrientationPolicy, type SaveTarget } from "./exif-clean";

export interface ExifCleanPanelProps {
  options: CleanOptions;
  onChange: (next: CleanOptions) => void;
  disabled: boolean;
  /** The HEIC group is shown only when a listed image is HEIC. */
  showHeic: boolean;
}

export function ExifCleanPanel({ options, onChange, disabled, showHeic }: ExifCleanPanelProps) {
  const { t } = useI18n();
  const saveTexts = useSavePanelTexts();
  const set = <K extends keyof CleanOptions>(field: K, value: CleanOptions[K]) => {
    if (options[field] !== value) onChange({ ...options, [field]: value });
  };

  const target = (
    <>
      <PanelRow label={t("exif.panel.outputBehavior")}>
        <SegmentedControl<SaveTarget>
          options={[
            { value: "new", label: t("exif.panel.saveNew") },
            { value: "overwrite", label: t("exif.panel.overwrite") },
          ]}
          value={options.saveTarget}
          onChange={(value) => set("saveTarget", value)}
          disabled={disabled}
        />
      </PanelRow>
      {options.saveTarget === "overwrite" ? (
        <p data-slot="overwrite-warning" className="flex items-start gap-1.5 rounded-md border border-warning/30 bg-warning/10 px-2 py-1.5 text-[10.5px] leading-snug text-warning">
          <TriangleAlert className="mt-px size-3 shrink-0" aria-hidden="true" />
          {t("exif.panel.overwriteWarning")}
        </p>
      ) : null}
    </>
  );

  return (
    <>
      <InspectorSection title={t("exif.panel.scope")}>
        <SegmentedControl<ExifCleanMode>
          options={[
            { value: "all", label: t("exif.panel.removeAll") },
            { value: "gpsOnly", label: t("exif.panel.gpsOnly") },
          ]}
          value={options.mode}
          onChange={(value) => set("mode", value)}
          disabled={disabled}
        />
        <PanelHint>{t(options.mode === "all" ? "exif.panel.scopeAllHint" : "exif.panel.scopeGpsHint")}</PanelHint>
      </InspectorSection>

      <InspectorSection title={t("exif.panel.preserve")}>
        <SwitchRow label={t("exif.panel.keepIcc")} checked={options.keepIcc} onChange={(on) => set("keepIcc", on)} disabled={disabled} />
        <PanelHint>{t("exif.panel.keepIccHint")}</PanelHint>
        {options.mode === "all" ? (
          <>
            <SwitchRow
              label={t("exif.panel.keepOrientation")}
              checked={options.keepOrientation}
              onChange={(on) => set("keepOrientation", on)}
              disabled={disabled}
            />
            <PanelHint>{t("exif.panel.keepOrientationHint")}</PanelHint>
            {options.keepOrientation ? (
              <div role="radiogroup" aria-label={t("exif.panel.keepOrientation")} className="flex flex-col gap-1.5">
                <Choice<OrientationPolicy>
                  value="keepMinimalTag"
                  current={options.orientationPolicy}
                  onPick={(value) => set("orientationPolicy", value)}
                  disabled={disabled}
                  title={t("exif.panel.minimalTag")}
                  hint={t("exif.panel.minimalTagHint")}
                />
                <Choice<OrientationPolicy>
                  value="bakePixels"
                  current={options.orientationPolicy}
                  onPick={(value) => set("orientationPolicy", value)}
                  disabled={disabled}
                  title={t("exif.panel.bake")}
                  hint={t("exif.panel.bakeHint")}
                />
              </div>
            ) : null}
          </>
        ) : null}
      </InspectorSection>

      {options.saveTarget === "new" ? (
        <SavePanel
          settings={options}
          onChange={(save) => onChange({ ...options, ...save })}
          disabled={disabled}
          texts={saveTexts}
          suffixPlaceholder={CLEAN_SUFFIX}
          folderDialogTitle={t("exif.dialog.output")}
          lead={target}
        />
      ) : (
        <InspectorSection title={saveTexts.group}>{target}</InspectorSection>
      )}

      {showHeic ? (
        <InspectorSection title={t("exif.panel.heic")}>
          <SegmentedControl<HeicWindowsPolicy>
            options={[
              { value: "convertToJpeg", label: t("exif.panel.heicJpeg") },
              { value: "skip", label: t("exif.panel.heicSkip") },
            ]}
            value={options.heicPolicy}
            onChange={(value) => set("heicPolicy", value)}
            disabled={disabled}
          />
          <PanelHint>{t("exif.panel.heicHint")}</PanelHint>
        </InspectorSection>
      ) : null}
    </>
  );
}

function Choice<T extends string>({
  value,
  current,
  onPick,
  disabled,
  title,
  hint,
}: {
  value: T;
  current: T;
  onPick: (value: T) => void;
  disabled: boolean;
  title: string;
  hint: ReactNode;
}) {
  const on = value === current;
  return (
    <button
      type="button"
      role="radio"
      aria-checked={on}
      disabled={disabled}
      onClick={() => onPick(value)}
      className={cn(
        "flex items-start gap-2 rounded-md border px-2.5 py-2 text-left transition-colors disabled:opacity-50",
        on ? "border-ring/60 bg-accent" : "border-border hover:bg-accent/60",
      )}
    >
      <span
        aria-hidden="true"
        className={cn("mt-0.5 flex size-3 shrink-0 items-center justify-center rounded-full border", on ? "border-primary" : "border-input")}
      >
        {on ? <span className="size-1.5 rounded-full bg-primary" /> : null}
      </span>
      <span className="flex min-w-0 flex-col gap-0.5">
        <span className="text-[11px] font-medium">{title}</span>
        <span className="text-[10.5px] leading-snug text-muted-foreground">{hint}</span>
      </span>
    </button>
  );
}
