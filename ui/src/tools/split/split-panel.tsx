// The split screen's settings: grid or tile size with their presets, the tile format, quality and
// JPEG background and where the tiles go; `SplitNames` the names the first image's tiles will get,
// shown by the run button, where the panel's scrolling never hides them.
import { FolderOpen } from "lucide-react";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { toast } from "@/components/toast";
import { errorText } from "@/ipc/bridge";
import { pickFolder } from "@/ipc/dialogs";
import { useI18n } from "@/i18n/i18n-provider";
import { BACKGROUND_SWATCHES, formatLabel } from "@/lib/image-formats";
import { BackgroundRow, SegmentedRow, QualityRow } from "@/tools/batch/panel-controls";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import {
  GRID_PRESETS, GRID_RANGE, SPLIT_FORMATS, TILE_PRESETS, TILE_RANGE,
  type FixedAxis, type SplitFormat, type SplitMethod, type SplitSaveMode, type SplitSettings,
} from "./split-logic";

const QUALITY_RANGE = { min: 10, max: 100, step: 1 } as const;

function NumberField({
  label,
  value,
  range,
  onChange,
  disabled,
}: {
  label: string;
  value: number;
  range: { min: number; max: number };
  onChange: (value: number) => void;
  disabled: boolean;
}) {
  return (
    <PanelRow label={label}>
      <Input
        type="number"
        aria-label={label}
        value={Number.isFinite(value) ? value : ""}
        min={range.min}
        max={range.max}
        step={1}
        disabled={disabled}
        className="tabular-nums"
        onChange={(event) => {
          const parsed = Math.round(Number(event.target.value));
          if (Number.isFinite(parsed)) onChange(Math.min(range.max, Math.max(range.min, parsed)));
        }}
      />
    </PanelRow>
  );
}

export function SplitPanel({
  settings,
  onChange,
  disabled,
  pngOnly,
}: {
  settings: SplitSettings;
  onChange: (next: SplitSettings) => void;
  disabled: boolean;
  /** Every tile will be PNG: the quality does nothing. */
  pngOnly: boolean;
}) {
  const { t } = useI18n();
  const set = <K extends keyof SplitSettings>(field: K, value: SplitSettings[K]) => {
    if (settings[field] !== value) onChange({ ...settings, [field]: value });
  };
  const chooseFolder = async () => {
    try {
      const dir = await pickFolder(t("compress.panel.folderDialog"));
      if (dir) set("folder", dir);
    } catch (error) {
      toast.error(t("toast.openFailed"), { description: errorText(error) });
    }
  };
  const byWidth = settings.axis === "width" || settings.axis === "both";
  const byHeight = settings.axis === "height" || settings.axis === "both";
  return (
    <>
      <InspectorSection title={t("split.panel.method")}>
        <SegmentedControl<SplitMethod>
          options={[
            { value: "grid", label: t("split.panel.grid") },
            { value: "fixedSize", label: t("split.panel.size") },
          ]}
          value={settings.method}
          onChange={(method) => set("method", method)}
          disabled={disabled}
        />
        {settings.method === "grid" ? (
          <>
            <div className="grid grid-cols-2 gap-2">
              <NumberField label={t("split.panel.rows")} value={settings.rows} range={GRID_RANGE} onChange={(rows) => set("rows", rows)} disabled={disabled} />
              <NumberField label={t("split.panel.cols")} value={settings.cols} range={GRID_RANGE} onChange={(cols) => set("cols", cols)} disabled={disabled} />
            </div>
            <PanelRow label={t("split.panel.presets")}>
              <div data-slot="grid-presets" className="flex flex-wrap gap-1">
                {GRID_PRESETS.map((preset) => {
                  const on = preset.rows === settings.rows && preset.cols === settings.cols;
                  return (
                    <Button
                      key={`${preset.rows}x${preset.cols}`}
                      variant={on ? "default" : "outline"}
                      size="xs"
                      aria-pressed={on}
                      disabled={disabled}
                      onClick={() => onChange({ ...settings, rows: preset.rows, cols: preset.cols })}
                    >
                      {preset.rows}×{preset.cols}
                    </Button>
                  );
                })}
              </div>
            </PanelRow>
          </>
        ) : (
          <>
            <PanelRow label={t("split.panel.axis")}>
              <SegmentedControl<FixedAxis>
                options={[
                  { value: "height", label: t("split.panel.axisHeight") },
                  { value: "width", label: t("split.panel.axisWidth") },
                  { value: "both", label: t("split.panel.axisBoth") },
                ]}
                value={settings.axis}
                onChange={(axis) => set("axis", axis)}
                disabled={disabled}
              />
            </PanelRow>
            <div className="grid grid-cols-2 gap-2">
              {byWidth ? (
                <NumberField label={t("split.panel.tileWidth")} value={settings.tileWidth} range={TILE_RANGE} onChange={(v) => set("tileWidth", v)} disabled={disabled} />
              ) : null}
              {byHeight ? (
                <NumberField label={t("split.panel.tileHeight")} value={settings.tileHeight} range={TILE_RANGE} onChange={(v) => set("tileHeight", v)} disabled={disabled} />
              ) : null}
            </div>
            <PanelRow label={t("split.panel.presets")}>
              <div data-slot="tile-presets" className="flex flex-wrap gap-1">
                {TILE_PRESETS.map((px) => (
                  <Button
                    key={px}
                    variant="outline"
                    size="xs"
                    disabled={disabled}
                    onClick={() => onChange({ ...settings, ...(byWidth ? { tileWidth: px } : {}), ...(byHeight ? { tileHeight: px } : {}) })}
                  >
                    {px} px
                  </Button>
                ))}
              </div>
            </PanelRow>
          </>
        )}
      </InspectorSection>
      <InspectorSection title={t("split.panel.output")}>
        <SegmentedRow<SplitFormat>
          label={t("split.panel.format")}
          options={SPLIT_FORMATS.map((format) => ({ value: format, label: format === "original" ? t("split.panel.original") : formatLabel(format) }))}
          value={settings.format}
          onChange={(format) => set("format", format)}
          disabled={disabled}
        />
        <QualityRow label={t("split.panel.quality")} quality={settings.quality} range={QUALITY_RANGE} lossless={pngOnly} losslessLabel={t("split.panel.lossless")} onChange={(quality) => set("quality", quality)} disabled={disabled} />
        {settings.format === "jpeg" || settings.format === "original" ? (
          <BackgroundRow label={t("split.panel.background")} value={settings.background} swatches={BACKGROUND_SWATCHES} onChange={(background) => set("background", background)} disabled={disabled}>
            <PanelHint>{t("split.panel.backgroundHint")}</PanelHint>
          </BackgroundRow>
        ) : null}
      </InspectorSection>
      <InspectorSection title={t("split.panel.save")}>
        <SegmentedControl<SplitSaveMode>
          options={[
            { value: "original", label: t("split.panel.saveOriginal") },
            { value: "subfolder", label: t("split.panel.saveSubfolder") },
            { value: "custom", label: t("split.panel.saveCustom") },
          ]}
          value={settings.saveMode}
          onChange={(mode) => set("saveMode", mode)}
          disabled={disabled}
        />
        {settings.saveMode === "custom" ? (
          <div data-slot="save-folder" className="flex items-center gap-2 rounded-md border border-border bg-muted/60 py-1 pr-1 pl-2">
            <FolderOpen className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
            <span className="min-w-0 flex-1 truncate font-mono text-[10.5px]" title={settings.folder ?? undefined}>
              {settings.folder ?? t("compress.panel.noFolder")}
            </span>
            <Button variant="outline" size="xs" onClick={() => void chooseFolder()} disabled={disabled}>
              {settings.folder ? t("compress.panel.changeFolder") : t("compress.panel.chooseFolder")}
            </Button>
          </div>
        ) : null}
        {settings.saveMode === "subfolder" ? <PanelHint>{t("split.panel.subfolderHint")}</PanelHint> : null}
      </InspectorSection>
    </>
  );
}

/** The first image's first and last tile names, under the run button. */
export function SplitNames({ naming }: { naming: string }) {
  const { t } = useI18n();
  return (
    <span className="flex flex-wrap items-baseline gap-x-1.5">
      <span className="font-medium text-foreground">{t("split.panel.naming")}</span>
      <span data-slot="naming-preview" className="font-mono text-[10.5px] [overflow-wrap:anywhere]">
        {naming}
      </span>
    </span>
  );
}
