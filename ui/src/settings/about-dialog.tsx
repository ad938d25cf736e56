// The About box an application menu opens: the About content in a small modal of its own.
import { Dialog, DialogContent, DialogTitle } from "@/components/dialog";
import { useI18n } from "@/i18n/i18n-provider";
import type { AppInfo } from "@/ipc/commands/files";
import { AboutContent } from "./about-content";

export function AboutDialog({ open, onOpenChange, appInfo }: { open: boolean; onOpenChange: (open: boolean) => void; appInfo: AppInfo | null }) {
  const { t } = useI18n();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent closeLabel={t("common.close")} className="max-w-[404px]" aria-describedby={undefined}>
        <DialogTitle className="sr-only">{t("settings.about")}</DialogTitle>
        <AboutContent appInfo={appInfo} compact onClose={() => onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  );
}
