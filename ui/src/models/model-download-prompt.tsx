// "Download AI model": offers the models a tool needs (or an explicit list of models), downloads the
// missing ones one after another, and closes by itself once all of them are installed.
import { Cpu, Download, LoaderCircle } from "lucide-react";
import { useEffect, useMemo } from "react";
import { Button } from "@/components/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/dialog";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { aggregateProgress, entryError, groupModels, offeredModels, type ModelGroupEntry } from "./model-groups";
import { useModels, type ModelsValue } from "./model-provider";
import { ProgressFill, StatusChip } from "./model-row-parts";

export interface ModelDownloadPromptProps {
  open: boolean;
  toolId: string | null;
  modelIds: readonly string[] | null;
  onOpenChange: (open: boolean) => void;
}

function PromptRow({ entry, models }: { entry: ModelGroupEntry; models: ModelsValue }) {
  const { t } = useI18n();
  const progress = aggregateProgress(entry.models, models.progressById);
  const error = progress.isDownloading ? null : entryError(entry, models.errorById);
  return (
    <li data-slot="model-prompt-row" data-entry={entry.key} className="relative overflow-hidden rounded-lg border border-border bg-card">
      <ProgressFill percent={progress.percent} active={progress.isDownloading} />
      <div className="relative flex items-center justify-between gap-3 px-3 py-2.5">
        <div className="min-w-0">
          <div className="truncate text-[12.5px] font-medium">{entry.name}</div>
          {entry.models.length > 1 ? (
            <div className="mt-0.5 text-[11px] text-muted-foreground">{t("models.files", { count: entry.models.length })}</div>
          ) : null}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <span className="font-mono text-[11px] text-muted-foreground">{formatBytes(entry.totalSizeBytes)}</span>
          {entry.allInstalled ? <StatusChip tone="done">{t("models.downloaded")}</StatusChip> : null}
          {entry.partiallyInstalled && !progress.isDownloading ? (
            <StatusChip tone="muted">{t("models.partial", { installed: entry.installedCount, total: entry.models.length })}</StatusChip>
          ) : null}
        </div>
      </div>
      {error ? (
        <p role="alert" className="relative px-3 pb-2.5 -mt-1 text-[11px] leading-snug text-destructive">
          {error}
        </p>
      ) : null}
    </li>
  );
}

export function ModelDownloadPrompt({ open, toolId, modelIds, onOpenChange }: ModelDownloadPromptProps) {
  const { t } = useI18n();
  const models = useModels();
  const offered = useMemo(() => offeredModels(models.models, toolId, modelIds), [models.models, toolId, modelIds]);
  const entries = useMemo(() => groupModels(offered), [offered]);
  const missing = offered.filter((m) => !m.installed);
  const progress = aggregateProgress(offered, models.progressById);
  const hasTarget = toolId !== null || (modelIds !== null && modelIds.length > 0);
  const allInstalled = missing.length === 0;

  // Nothing left to offer (the download finished, or everything was already there): close.
  useEffect(() => {
    if (open && !models.loading && allInstalled) onOpenChange(false);
  }, [open, models.loading, allInstalled, onOpenChange]);

  const download = async () => {
    const name = entries.length === 1 ? entries[0]!.name : undefined;
    if (await models.downloadModels(missing.map((m) => m.id), name)) onOpenChange(false);
  };

  const missingBytes = missing.reduce((sum, m) => sum + m.sizeBytes, 0);

  return (
    <Dialog open={open && hasTarget} onOpenChange={onOpenChange}>
      <DialogContent data-slot="model-download-prompt" closeLabel={t("common.close")} className="max-w-[440px]">
        <DialogHeader className="flex-row items-start gap-3 pr-6">
          <div className="flex size-9 shrink-0 items-center justify-center rounded-lg border border-border bg-muted text-foreground">
            <Cpu size={17} aria-hidden="true" />
          </div>
          <div className="flex min-w-0 flex-col gap-1">
            <DialogTitle className="text-[14px]">{t("models.prompt.title")}</DialogTitle>
            <DialogDescription className="leading-relaxed">{t("models.prompt.body")}</DialogDescription>
          </div>
        </DialogHeader>
        <ul className="flex flex-col gap-2">
          {entries.map((entry) => (
            <PromptRow key={entry.key} entry={entry} models={models} />
          ))}
        </ul>
        <p className="text-[11px] leading-relaxed text-muted-foreground">
          {models.desktop ? t("models.prompt.manage") : t("models.desktopOnly")}
        </p>
        <div className="flex justify-end gap-2">
          {progress.isDownloading ? (
            <>
              <Button variant="outline" onClick={() => void models.cancelDownloads(offered.map((m) => m.id))}>
                {t("models.prompt.cancel")}
              </Button>
              <Button disabled className="min-w-[132px]">
                <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
                {progress.isVerifying ? t("models.verifying") : t("models.prompt.downloading", { percent: Math.round(progress.percent) })}
              </Button>
            </>
          ) : (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t("models.prompt.later")}
              </Button>
              <Button disabled={!models.desktop || allInstalled} onClick={() => void download()}>
                <Download className="size-3.5" aria-hidden="true" />
                {t("models.prompt.download", { size: formatBytes(missingBytes) })}
              </Button>
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
