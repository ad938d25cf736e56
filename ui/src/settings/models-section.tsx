// Settings, Models: every catalog model grouped by tool (a bundle is one row), with its state,
// download, cancel, retry and delete, and the space the downloaded models take.
import { FolderOpen, LoaderCircle, Trash2 } from "lucide-react";
import { Button } from "@/components/button";
import { TOOL_BY_ID } from "@/app/tool-catalog";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { aggregateProgress, entryError, groupModelsByTool, modelBytes, type ModelGroupEntry } from "@/models/model-groups";
import { useModels, type ModelsValue } from "@/models/model-provider";
import { ProgressFill, StatusChip } from "@/models/model-row-parts";
import { SectionHeading } from "./settings-layout";

function ModelRow({ entry, models }: { entry: ModelGroupEntry; models: ModelsValue }) {
  const { t } = useI18n();
  const progress = aggregateProgress(entry.models, models.progressById);
  const downloading = progress.isDownloading;
  const error = downloading ? null : entryError(entry, models.errorById);
  const deleting = entry.models.some((m) => models.deletingById[m.id]);
  const ids = (list: typeof entry.models) => list.map((m) => m.id);

  let status;
  if (downloading) {
    status = (
      <StatusChip tone="busy" spinning>
        {progress.isVerifying ? t("models.verifying") : t("settings.models.downloading", { percent: Math.round(progress.percent) })}
      </StatusChip>
    );
  } else if (entry.allInstalled) {
    status = <StatusChip tone="done">{t("models.downloaded")}</StatusChip>;
  } else if (entry.partiallyInstalled) {
    status = <StatusChip tone="muted">{t("models.partial", { installed: entry.installedCount, total: entry.models.length })}</StatusChip>;
  } else {
    status = <StatusChip tone="muted">{t("settings.models.notDownloaded")}</StatusChip>;
  }

  let actions;
  if (downloading) {
    actions = (
      <Button size="xs" variant="outline" onClick={() => void models.cancelDownloads(ids(entry.models))}>
        {t("settings.models.cancel")}
      </Button>
    );
  } else if (entry.allInstalled) {
    actions = (
      <Button
        size="xs"
        variant="outline"
        disabled={!models.desktop || deleting}
        onClick={() => void models.deleteModels(ids(entry.installedModels), entry.name)}
      >
        {deleting ? <LoaderCircle className="size-3 animate-spin" aria-hidden="true" /> : null}
        {deleting ? t("settings.models.deleting") : t("settings.models.delete")}
      </Button>
    );
  } else {
    actions = (
      <>
        {entry.partiallyInstalled ? (
          <Button
            size="xs"
            variant="ghost"
            className="w-6 px-0 text-muted-foreground hover:text-destructive"
            aria-label={t("settings.models.delete")}
            title={t("settings.models.delete")}
            disabled={!models.desktop || deleting}
            onClick={() => void models.deleteModels(ids(entry.installedModels), entry.name)}
          >
            {deleting ? <LoaderCircle className="size-3 animate-spin" aria-hidden="true" /> : <Trash2 className="size-3.5" aria-hidden="true" />}
          </Button>
        ) : null}
        <Button
          size="xs"
          variant={error ? "outline" : "default"}
          disabled={!models.desktop || deleting}
          onClick={() => void models.downloadModels(ids(entry.missingModels), entry.name)}
        >
          {error ? t("settings.models.retry") : t("settings.models.download")}
        </Button>
      </>
    );
  }

  return (
    <li
      data-slot="model-row"
      data-entry={entry.key}
      className="relative overflow-hidden border-b border-border last:border-b-0"
    >
      <ProgressFill percent={progress.percent} active={downloading} />
      <div className="relative flex items-center justify-between gap-3 px-3.5 py-2.5">
        <div className="min-w-0">
          <div className="flex min-w-0 items-center gap-2">
            <span className="truncate text-[12.5px] font-medium">{entry.name}</span>
            {status}
          </div>
          <div className="mt-0.5 font-mono text-[10.5px] text-muted-foreground">
            {formatBytes(entry.totalSizeBytes)}
            {entry.models.length > 1 ? ` · ${t("models.files", { count: entry.models.length })}` : ""}
          </div>
          {error ? (
            <p role="alert" className="mt-1 text-[11px] leading-snug text-destructive">
              {error}
            </p>
          ) : null}
        </div>
        <div className="flex shrink-0 items-center gap-1">{actions}</div>
      </div>
    </li>
  );
}

export function ModelsSection() {
  const { t } = useI18n();
  const models = useModels();
  const tools = groupModelsByTool(models.models);
  const storedBytes = models.models.filter((m) => m.installed).reduce((sum, m) => sum + modelBytes(m), 0);

  return (
    // The heading and the footer stay put; the rows scroll between them.
    <div className="flex h-full min-h-0 flex-col gap-3">
      <SectionHeading title={t("settings.models")} hint={t("settings.models.hint")} />
      {!models.desktop ? (
        <div className="rounded-lg border border-border bg-muted px-3.5 py-2.5 text-[11.5px] text-muted-foreground">{t("models.desktopOnly")}</div>
      ) : null}
      <div data-slot="model-list" className="scrollbar-thin -mr-2 flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-2">
        {models.models.length === 0 ? (
          <p className="rounded-lg border border-dashed border-border px-3.5 py-6 text-center text-[12px] text-muted-foreground">
            {t("settings.models.empty")}
          </p>
        ) : (
          tools.map((tool) => {
            const record = TOOL_BY_ID.get(tool.toolId);
            const label = record ? t(record.labelKey) : tool.toolId;
            return (
              <section key={tool.toolId} data-slot="model-tool" data-tool={tool.toolId} aria-label={label} className="flex shrink-0 flex-col gap-1.5">
                <h4 className="px-0.5 text-[11px] font-medium text-muted-foreground">{label}</h4>
                <ul className="flex flex-col overflow-hidden rounded-lg border border-border bg-card">
                  {tool.entries.map((entry) => (
                    <ModelRow key={entry.key} entry={entry} models={models} />
                  ))}
                </ul>
              </section>
            );
          })
        )}
      </div>
      <div className="flex shrink-0 items-center justify-between gap-3 border-t border-border pt-3">
        <span className="text-[11.5px] text-muted-foreground" data-testid="models-stored">
          {storedBytes > 0 ? t("settings.models.stored", { size: formatBytes(storedBytes) }) : t("settings.models.noneStored")}
        </span>
        {models.desktop ? (
          <Button size="sm" variant="outline" onClick={() => void models.openModelsFolder()}>
            <FolderOpen className="size-3.5" aria-hidden="true" />
            {t("settings.models.openFolder")}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
