// The settings window: section navigation on the left, the chosen section on the right.
import { Info, Palette, Boxes, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/dialog";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import type { AppInfo } from "@/ipc/commands/files";
import { cn } from "@/lib/cn";
import { useModels } from "@/models/model-provider";
import { AboutContent } from "./about-content";
import { AppearanceSection } from "./appearance-section";
import { useDeviceFramesCache } from "./device-frames-card";
import { ModelsSection } from "./models-section";

export type SettingsSection = "appearance" | "models" | "about";

const SECTIONS: readonly { id: SettingsSection; labelKey: MessageKey; icon: LucideIcon }[] = [
  { id: "appearance", labelKey: "settings.appearance", icon: Palette },
  { id: "models", labelKey: "settings.models", icon: Boxes },
  { id: "about", labelKey: "settings.about", icon: Info },
];

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialSection?: SettingsSection;
  appInfo: AppInfo | null;
}

export function SettingsDialog({ open, onOpenChange, initialSection = "appearance", appInfo }: SettingsDialogProps) {
  const { t } = useI18n();
  const [section, setSection] = useState<SettingsSection>(initialSection);

  const { refreshAll: refreshModels } = useModels();
  const frames = useDeviceFramesCache(open);

  // Every opening starts at the section it was asked for.
  useEffect(() => {
    if (open) setSection(initialSection);
  }, [open, initialSection]);

  // And shows the models as they are on disk now.
  useEffect(() => {
    if (open) void refreshModels();
  }, [open, refreshModels]);

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        closeLabel={t("common.close")}
        className="max-w-[640px] gap-0 p-0"
        // The panel itself takes the focus, so no control looks selected when it opens.
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          (event.currentTarget as HTMLElement | null)?.focus();
        }}
      >
        <div className="flex h-[380px]">
          <aside className="flex w-[172px] shrink-0 flex-col gap-3 border-r border-border bg-sidebar px-3 py-4">
            <DialogTitle className="px-2 text-[13px]">{t("settings.title")}</DialogTitle>
            <DialogDescription className="sr-only">{t("settings.appearance.hint")}</DialogDescription>
            <nav aria-label={t("settings.sections")} className="flex flex-col gap-0.5">
              {SECTIONS.map(({ id, labelKey, icon: Icon }) => (
                <button
                  key={id}
                  type="button"
                  aria-current={section === id ? "page" : undefined}
                  onClick={() => setSection(id)}
                  className={cn(
                    "flex h-8 items-center gap-2 rounded-md px-2 text-left text-[12px] transition-colors",
                    section === id ? "bg-accent font-medium text-foreground" : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
                  )}
                >
                  <Icon size={14} aria-hidden="true" />
                  {t(labelKey)}
                </button>
              ))}
            </nav>
          </aside>
          <div className="scrollbar-thin min-w-0 flex-1 overflow-y-auto px-6 py-5" data-slot="settings-section" data-section={section}>
            {section === "appearance" ? <AppearanceSection frames={frames} /> : null}
            {section === "models" ? <ModelsSection /> : null}
            {section === "about" ? <AboutContent appInfo={appInfo} onClose={() => onOpenChange(false)} /> : null}
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
