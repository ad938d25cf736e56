// Settings, Models: the place of the model manager, which lands with the model downloads.
import { Boxes } from "lucide-react";
import { useI18n } from "@/i18n/i18n-provider";
import { SectionHeading } from "./settings-layout";

export function ModelsSection() {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t("settings.models")} hint={t("settings.models.hint")} />
      <div className="flex flex-col items-center rounded-lg border border-dashed border-border bg-muted/40 px-6 py-9 text-center">
        <div className="flex size-10 items-center justify-center rounded-xl border border-border bg-background text-muted-foreground">
          <Boxes size={18} aria-hidden="true" />
        </div>
        <div className="mt-3 text-[12.5px] font-medium">{t("settings.models.soonTitle")}</div>
        <p className="mt-1 max-w-[300px] text-[11.5px] leading-relaxed text-muted-foreground">{t("settings.models.soonBody")}</p>
      </div>
    </div>
  );
}
