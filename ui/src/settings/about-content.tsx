// What the application says about itself: version, web site, platform and its privacy promise.
import { Globe, RefreshCw, ShieldCheck } from "lucide-react";
import type { MouseEvent } from "react";
import { openPage, SITE_BASE_URL, siteHost } from "@/app/external-pages";
import { Button } from "@/components/button";
import { useI18n } from "@/i18n/i18n-provider";
import type { AppInfo } from "@/ipc/commands/files";
import { usePlatform, type Platform } from "@/lib/platform";
import { platformFromOs } from "@/lib/platform";
import { useUpdates } from "@/update/update-provider";

const FALLBACK_VERSION = "0.1.0";

/** The platform row: the host's own answer, else the platform the page detected. */
export function aboutPlatform(appInfo: AppInfo | null, detected: Platform): { platform: Platform; arch: string } {
  const platform = appInfo?.os ? platformFromOs(appInfo.os) : detected;
  const arch = appInfo?.arch ?? (platform === "macos" ? "arm64" : "x86_64");
  return { platform, arch };
}

/** `onClose` closes the dialog that holds the content, before the update dialog opens over it. */
export function AboutContent({ appInfo, compact = false, onClose }: { appInfo: AppInfo | null; compact?: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const { openUpdateDialog } = useUpdates();
  const detected = usePlatform();
  const version = appInfo?.version ?? FALLBACK_VERSION;
  const { platform, arch } = aboutPlatform(appInfo, detected);
  const platformText = t(`about.platform.${platform}`, { arch });
  const year = new Date().getFullYear();

  const openSite = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openPage(SITE_BASE_URL, t("toast.pageFailed"));
  };

  const checkForUpdates = () => {
    onClose();
    openUpdateDialog({ checkIfIdle: true });
  };

  return (
    <div data-slot="about-content" className="flex flex-col gap-4">
      <div className="flex items-center gap-3.5">
        <img src="/logo.svg" alt="" className={compact ? "size-12 rounded-[13px]" : "size-14 rounded-[15px] shadow-sm"} draggable={false} />
        <div className="min-w-0">
          <div className="text-[16px] font-semibold tracking-tight">Morvane</div>
          <div className="mt-0.5 font-mono text-[11px] text-muted-foreground">{t("about.version", { version })}</div>
          <p className="mt-1 text-[12px] text-muted-foreground">{t("about.tagline")}</p>
        </div>
        <Button variant="outline" size="sm" className="mr-8 ml-auto self-start" onClick={checkForUpdates}>
          <RefreshCw size={12} aria-hidden="true" />
          {t("about.checkUpdates")}
        </Button>
      </div>
      <dl className="flex flex-col rounded-lg border border-border bg-card text-[12px]">
        <div className="flex items-center justify-between gap-4 border-b border-border px-3.5 py-2.5">
          <dt className="text-muted-foreground">{t("about.website")}</dt>
          <dd>
            <a href={SITE_BASE_URL} onClick={openSite} className="inline-flex items-center gap-1.5 font-medium hover:underline">
              <Globe size={12} aria-hidden="true" className="text-muted-foreground" />
              {siteHost()}
            </a>
          </dd>
        </div>
        <div className="flex items-center justify-between gap-4 px-3.5 py-2.5">
          <dt className="text-muted-foreground">{t("about.platform")}</dt>
          <dd className="font-mono text-[11.5px]" data-testid="about-platform">
            {platformText}
          </dd>
        </div>
      </dl>
      <div className="flex items-start gap-2.5 rounded-lg bg-muted px-3.5 py-3 text-[11.5px] leading-relaxed text-muted-foreground">
        <ShieldCheck size={14} aria-hidden="true" className="mt-px shrink-0 text-success" />
        <span>{t("about.privacy")}</span>
      </div>
      <div className="font-mono text-[10.5px] text-muted-foreground/80">{t("about.footer", { year, name: "Morvane" })}</div>
    </div>
  );
}
