// The rail's offer of an update: a green entry that opens the update dialog as it is, showing the
// download's progress or that a restart is due.
import { CircleArrowUp, RefreshCw } from "lucide-react";
import { RailTooltip } from "@/app/rail-tooltip";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { useUpdates } from "./update-provider";

export function RailUpdateEntry({ collapsed }: { collapsed: boolean }) {
  const { t } = useI18n();
  const { hasAvailableUpdate, updateInfo, status, percent, openUpdateDialog } = useUpdates();
  if (!hasAvailableUpdate || updateInfo === null) return null;
  const version = updateInfo.version;
  const rounded = Math.round(percent);
  const downloading = status === "downloading";
  const ready = status === "ready" || status === "installing";
  const label = downloading
    ? t("update.rail.downloadingLabel", { version, percent: rounded })
    : ready
      ? t("update.rail.readyLabel", { version })
      : t("update.rail.availableLabel", { version });
  const Icon = downloading ? RefreshCw : CircleArrowUp;
  return (
    <RailTooltip collapsed={collapsed} label={label}>
      <button
        type="button"
        data-slot="rail-update"
        data-status={status}
        onClick={() => openUpdateDialog()}
        aria-label={label}
        className={cn(
          "relative flex h-8 w-full items-center gap-2.5 rounded-md bg-success/10 text-[12px] font-medium text-success transition-colors no-drag hover:bg-success/15",
          collapsed ? "justify-center" : "px-2.5",
        )}
      >
        <Icon size={15} aria-hidden="true" className={cn("shrink-0", downloading && "animate-spin")} />
        {collapsed ? (
          <span aria-hidden="true" className="absolute top-1.5 right-1.5 size-1.5 rounded-full bg-success" />
        ) : (
          <>
            <span className="truncate">{downloading ? t("update.rail.downloading") : ready ? t("update.rail.ready") : t("update.rail.available")}</span>
            <span aria-hidden="true" className="ml-auto shrink-0 font-mono text-[10.5px]">
              {downloading ? `${rounded}%` : ready ? <span className="block size-1.5 rounded-full bg-success" /> : `v${version}`}
            </span>
          </>
        )}
      </button>
    </RailTooltip>
  );
}
