// The update dialog: every step of the flow, from the check to the restart, with the release notes
// of the offered version and the download's progress.
import { ArrowRight, CircleAlert, CircleCheck, ExternalLink, LoaderCircle } from "lucide-react";
import type { MouseEvent } from "react";
import { openPage, SITE_BASE_URL, siteHost } from "@/app/external-pages";
import { Button } from "@/components/button";
import { Dialog, DialogContent, DialogTitle } from "@/components/dialog";
import { Progress } from "@/components/progress";
import { useI18n } from "@/i18n/i18n-provider";
import type { AppInfo } from "@/ipc/commands/files";
import { formatBytes } from "@/lib/format";
import { formatReleaseDate, releaseNoteLines } from "./release-notes";
import { useUpdates, type UpdatesValue } from "./update-provider";

const FALLBACK_VERSION = "0.1.0";

const Spinner = ({ size = 14 }: { size?: number }) => <LoaderCircle size={size} aria-hidden="true" className="shrink-0 animate-spin" />;

/** The size line of the progress card: sizes and percentage, the size alone, or the percentage. */
export function progressText(downloadedBytes: number, totalBytes: number | null, percent: number): string {
  if (totalBytes !== null && totalBytes > 0) return `${formatBytes(downloadedBytes)} / ${formatBytes(totalBytes)} (${Math.round(percent)}%)`;
  if (downloadedBytes > 0) return formatBytes(downloadedBytes);
  return `${Math.round(percent)}%`;
}

function ReleaseNotes({ rawBody }: { rawBody: string | null }) {
  const { locale, t } = useI18n();
  const lines = releaseNoteLines(rawBody, locale);
  return (
    <section className="flex flex-col gap-1.5">
      <h3 className="text-[11.5px] font-semibold">{t("update.whatsNew")}</h3>
      <div data-slot="update-notes" className="max-h-[188px] overflow-y-auto rounded-lg border border-border bg-card px-3.5 py-2.5 text-[12px] leading-relaxed">
        {lines.length === 0 ? (
          <p className="text-muted-foreground">{t("update.defaultNotes")}</p>
        ) : (
          lines.map((line, index) =>
            line.kind === "bullet" ? (
              <div key={index} data-kind="bullet" className="flex gap-2">
                <span aria-hidden="true" className="text-muted-foreground">
                  •
                </span>
                <span>{line.text}</span>
              </div>
            ) : (
              <p key={index} data-kind="paragraph">
                {line.text}
              </p>
            ),
          )
        )}
      </div>
    </section>
  );
}

function DownloadCard({ updates }: { updates: UpdatesValue }) {
  const { t } = useI18n();
  const { downloadedBytes, totalBytes, percent } = updates;
  const totalKnown = totalBytes !== null && totalBytes > 0;
  return (
    <div data-slot="update-progress" className="flex flex-col gap-2 rounded-lg border border-border bg-card px-3.5 py-3 text-[12px]">
      <div className="flex items-center justify-between gap-3">
        <span className="font-medium">{t("update.downloading")}</span>
        <span data-testid="update-progress-text" className="font-mono text-[11px] text-muted-foreground">
          {progressText(downloadedBytes, totalBytes, percent)}
        </span>
      </div>
      {!totalKnown && downloadedBytes > 0 ? (
        <div data-slot="update-progress-pulse" className="h-1 w-full animate-pulse rounded-full bg-primary/60" />
      ) : (
        <Progress value={totalKnown ? percent : null} aria-label={t("update.downloading")} />
      )}
    </div>
  );
}

function ReadyCard({ updates, version }: { updates: UpdatesValue; version: string | null }) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-2">
      <div data-slot="update-ready" className="flex items-center gap-2 rounded-lg border border-success/30 bg-success/10 px-3.5 py-3 text-[12px] font-medium text-success">
        {updates.status === "installing" ? <Spinner /> : <CircleCheck size={14} aria-hidden="true" className="shrink-0" />}
        <span>{updates.status === "installing" ? t("update.installing") : t("update.readyToInstall", { version: version ?? "" })}</span>
      </div>
      <p className="text-[11.5px] text-muted-foreground">{t("update.preserved")}</p>
    </div>
  );
}

function ErrorCard({ text }: { text: string | null }) {
  const { t } = useI18n();
  const openSite = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openPage(SITE_BASE_URL, t("toast.pageFailed"));
  };
  return (
    <div data-slot="update-error" role="alert" className="flex flex-col gap-1.5 rounded-lg border border-destructive/30 bg-destructive/10 px-3.5 py-3 text-[12px]">
      <div className="flex items-center gap-2 font-medium text-destructive">
        <CircleAlert size={14} aria-hidden="true" className="shrink-0" />
        {t("update.failed")}
      </div>
      {text ? <p className="font-mono text-[11px] break-words text-muted-foreground">{text}</p> : null}
      <a href={SITE_BASE_URL} onClick={openSite} className="inline-flex items-center gap-1 self-start text-[11.5px] font-medium hover:underline">
        {siteHost()}
        <ExternalLink size={11} aria-hidden="true" />
      </a>
    </div>
  );
}

function Body({ updates, running, offered }: { updates: UpdatesValue; running: string; offered: string | null }) {
  const { t } = useI18n();
  const { status } = updates;
  if (!updates.desktop) return <p className="text-[12px] text-muted-foreground">{t("update.desktopOnly")}</p>;
  if (status === "checking") {
    return (
      <div className="flex items-center gap-2 py-3 text-[12px] text-muted-foreground">
        <Spinner />
        {t("update.checking")}
      </div>
    );
  }
  if (status === "upToDate") {
    return (
      <div className="flex flex-col items-center gap-1.5 py-3 text-center">
        <CircleCheck size={26} aria-hidden="true" className="text-success" />
        <div className="text-[13px] font-medium">{t("update.upToDate")}</div>
        <div className="text-[12px] text-muted-foreground">{t("update.latest", { version: running })}</div>
      </div>
    );
  }
  return (
    <>
      {offered !== null ? <ReleaseNotes rawBody={updates.updateInfo?.rawBody ?? null} /> : null}
      {status === "downloading" ? <DownloadCard updates={updates} /> : null}
      {status === "ready" || status === "installing" ? <ReadyCard updates={updates} version={offered} /> : null}
      {status === "error" ? <ErrorCard text={updates.error} /> : null}
    </>
  );
}

function Footer({ updates }: { updates: UpdatesValue }) {
  const { t } = useI18n();
  const { status } = updates;
  const close = () => updates.setDialogOpen(false);
  if (!updates.desktop || status === "checking" || status === "upToDate") {
    return <Button onClick={close}>{t("update.close")}</Button>;
  }
  if (status === "available") {
    return (
      <>
        <Button variant="outline" onClick={close}>
          {t("update.later")}
        </Button>
        <Button onClick={() => void updates.downloadUpdate()}>{t("update.download")}</Button>
      </>
    );
  }
  if (status === "downloading") {
    return (
      <>
        <Button variant="outline" onClick={close}>
          {t("update.downloadBackground")}
        </Button>
        <Button disabled>
          <Spinner size={13} />
          {t("update.downloadingPercent", { percent: Math.round(updates.percent) })}
        </Button>
      </>
    );
  }
  if (status === "ready" || status === "installing") {
    const installing = status === "installing";
    return (
      <>
        <Button variant="outline" onClick={close} disabled={installing}>
          {t("update.restartLater")}
        </Button>
        <Button onClick={() => void updates.installAndRestart()} disabled={installing}>
          {installing ? <Spinner size={13} /> : null}
          {installing ? t("update.restarting") : t("update.restart")}
        </Button>
      </>
    );
  }
  return (
    <>
      <Button variant="outline" onClick={close}>
        {t("update.close")}
      </Button>
      <Button onClick={() => void updates.retry()}>{t("update.retry")}</Button>
    </>
  );
}

export function UpdateDialog({ appInfo }: { appInfo: AppInfo | null }) {
  const { locale, t } = useI18n();
  const updates = useUpdates();
  const { status, updateInfo } = updates;
  const running = updateInfo?.currentVersion ?? appInfo?.version ?? FALLBACK_VERSION;
  const offered = updateInfo?.version ?? null;
  const installing = status === "installing";
  const title =
    status === "ready" || installing
      ? t("update.title.ready")
      : offered !== null && (status === "available" || status === "downloading" || status === "error")
        ? t("update.title.available")
        : t("update.title.default");
  const date = offered !== null ? formatReleaseDate(updateInfo?.date ?? null, locale) : null;

  // While installing nothing closes the dialog: the restart follows.
  const onOpenChange = (open: boolean) => {
    if (!open && installing) return;
    updates.setDialogOpen(open);
  };

  return (
    <Dialog open={updates.dialogOpen} onOpenChange={onOpenChange}>
      <DialogContent closeLabel={t("update.close")} showCloseButton={!installing} className="max-w-[440px]" aria-describedby={undefined}>
        <div className="flex items-center gap-3 pr-6">
          <img src="/logo.svg" alt="" className="size-11 rounded-[11px]" draggable={false} />
          <div className="min-w-0">
            <DialogTitle className="text-[14px]">{title}</DialogTitle>
            {offered !== null ? (
              <div data-testid="update-versions" className="mt-1 flex flex-wrap items-center gap-1.5 font-mono text-[11px] text-muted-foreground">
                <span>v{running}</span>
                <ArrowRight size={11} aria-label="→" />
                <span className="rounded-sm bg-success/15 px-1.5 py-px font-medium text-success">v{offered}</span>
                {date !== null ? <span>· {date}</span> : null}
              </div>
            ) : (
              <div data-testid="update-versions" className="mt-1 font-mono text-[11px] text-muted-foreground">
                {t("about.version", { version: running })}
              </div>
            )}
          </div>
        </div>
        <div className="flex flex-col gap-3">
          <Body updates={updates} running={running} offered={offered} />
        </div>
        <div data-slot="update-footer" className="flex justify-end gap-2">
          <Footer updates={updates} />
        </div>
      </DialogContent>
    </Dialog>
  );
}
