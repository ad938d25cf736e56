// The "Save" group of a batch screen's panel: the location (next to the originals or a chosen
// folder), the folder row, the suffix switch (a "Required" badge next to the originals) and field,
// and the hint under them. The screen owns the settings; this only edits them.
//
// API:
//   <SavePanel settings onChange disabled texts suffixPlaceholder folderDialogTitle suffixRequired? />
//   onChange(next, field) names the field that changed, so the screen can tell which changes forget
//   earlier output paths. The suffix is cleaned as it is typed (see cleanSuffixInput).
//   `suffixRequired` (default true) forces the suffix next to the originals; a batch that changes
//   the file type turns it off, since the new extension already keeps the source apart.
//   `texts` are the shared `compress.panel.*` texts; see `useSavePanelTexts`.
//   `lead` is a screen's own row shown first in the group (what to do with the sources).
//   showSaveProblem(problem, t)   the error toast of a run refused for where it would save
import { useId, type ReactNode } from "react";
import { FolderOpen } from "lucide-react";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Switch } from "@/components/switch";
import { toast } from "@/components/toast";
import { errorText } from "@/ipc/bridge";
import { pickFolder } from "@/ipc/dialogs";
import { useI18n } from "@/i18n/i18n-provider";
import type { Translate } from "@/i18n/translate";
import { cn } from "@/lib/cn";
import { Badge, PanelHint, PanelRow } from "./workspace-chrome";
import { cleanSuffixInput, suffixInUse, type SaveLocation, type SaveProblem, type SaveSettings } from "./save-location";

export interface SavePanelTexts {
  group: string;
  location: string;
  original: string;
  chooseFolder: string;
  noFolder: string;
  choose: string;
  change: string;
  addSuffix: string;
  required: string;
  suffixRequired: string;
  suffixHint: (suffix: string) => string;
  keepNames: string;
  openFailed: string;
}

/** The shared texts of the group, in the current language. */
export function useSavePanelTexts(): SavePanelTexts {
  const { t } = useI18n();
  return {
    group: t("compress.panel.save"),
    location: t("compress.panel.location"),
    original: t("compress.panel.original"),
    chooseFolder: t("compress.panel.custom"),
    noFolder: t("compress.panel.noFolder"),
    choose: t("compress.panel.chooseFolder"),
    change: t("compress.panel.changeFolder"),
    addSuffix: t("compress.panel.suffix"),
    required: t("compress.panel.required"),
    suffixRequired: t("compress.panel.suffixRequired"),
    suffixHint: (suffix) => t("compress.panel.suffixHint", { suffix }),
    keepNames: t("compress.panel.keepNames"),
    openFailed: t("toast.openFailed"),
  };
}

export type SaveField = keyof SaveSettings;

/** Tells why a run was refused for where it would save (the texts of the group's own hints). */
export function showSaveProblem(problem: SaveProblem | string, t: Translate): void {
  if (problem === "noFolder") toast.error(t("compress.panel.noFolder"));
  else if (problem === "suffixRequired") toast.error(t("compress.panel.suffixRequired"));
}

export function SavePanel({
  settings,
  onChange,
  disabled,
  texts,
  suffixPlaceholder,
  folderDialogTitle,
  suffixRequired = true,
  lead,
}: {
  settings: SaveSettings;
  onChange: (next: SaveSettings, field: SaveField) => void;
  disabled?: boolean;
  texts: SavePanelTexts;
  suffixPlaceholder: string;
  folderDialogTitle: string;
  suffixRequired?: boolean;
  lead?: ReactNode;
}) {
  const suffixId = useId();
  const required = suffixRequired && settings.location === "original";
  const shown = suffixRequired ? suffixInUse(settings) : settings.suffixOn;
  const suffix = shown ? cleanSuffixInput(settings.suffix) : "";
  const set = <K extends SaveField>(field: K, value: SaveSettings[K]) => {
    if (settings[field] === value) return;
    onChange({ ...settings, [field]: value }, field);
  };

  const chooseFolder = async () => {
    try {
      const dir = await pickFolder(folderDialogTitle);
      if (dir) set("folder", dir);
    } catch (error) {
      toast.error(texts.openFailed, { description: errorText(error) });
    }
  };

  let hint = <PanelHint>{texts.keepNames}</PanelHint>;
  if (required && !suffix) hint = <PanelHint tone="error">{texts.suffixRequired}</PanelHint>;
  else if (shown && suffix) hint = <PanelHint>{texts.suffixHint(suffix)}</PanelHint>;

  return (
    <InspectorSection title={texts.group}>
      {lead}
      <PanelRow label={texts.location}>
        <SegmentedControl<SaveLocation>
          options={[
            { value: "original", label: texts.original },
            { value: "custom", label: texts.chooseFolder },
          ]}
          value={settings.location}
          onChange={(value) => set("location", value)}
          disabled={disabled}
        />
      </PanelRow>
      {settings.location === "custom" ? (
        <div data-slot="save-folder" className="flex items-center gap-2 rounded-md border border-border bg-muted/60 py-1 pr-1 pl-2">
          <FolderOpen className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
          <span
            className={cn("min-w-0 flex-1 truncate text-[11px]", settings.folder ? "font-mono text-[10.5px]" : "text-muted-foreground")}
            title={settings.folder ?? undefined}
          >
            {settings.folder ?? texts.noFolder}
          </span>
          <Button variant="outline" size="xs" onClick={() => void chooseFolder()} disabled={disabled}>
            {settings.folder ? texts.change : texts.choose}
          </Button>
        </div>
      ) : null}
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={required ? undefined : `${suffixId}-switch`} className="text-[11px] font-medium">
          {texts.addSuffix}
        </label>
        {required ? (
          <Badge>{texts.required}</Badge>
        ) : (
          <Switch
            id={`${suffixId}-switch`}
            size="sm"
            checked={settings.suffixOn}
            onCheckedChange={(on) => set("suffixOn", on)}
            disabled={disabled}
            aria-label={texts.addSuffix}
          />
        )}
      </div>
      {shown ? (
        <Input
          id={suffixId}
          aria-label={texts.addSuffix}
          value={settings.suffix}
          placeholder={suffixPlaceholder}
          spellCheck={false}
          autoComplete="off"
          disabled={disabled}
          aria-invalid={required && !suffix ? true : undefined}
          className={cn("font-mono", required && !suffix && "border-destructive/70")}
          onChange={(event) => set("suffix", cleanSuffixInput(event.target.value))}
        />
      ) : null}
      {hint}
    </InspectorSection>
  );
}
