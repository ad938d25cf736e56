// The centre of the EXIF screen: the selected image's report with its facts and risk badges, the
// metadata by group, every raw tag and a search over all of them; after a clean, the cleaned file's
// report with what the clean did. It sends no command: the screen gives it the item and the copies.
import { useEffect, useRef, useState, type RefObject } from "react";
import { Check, ChevronDown, ChevronRight, Copy, MapPin, Search, TriangleAlert, X } from "lucide-react";
import { Button } from "@/components/button";
import { ScrollArea } from "@/components/scroll-area";
import { ThumbnailImage } from "@/components/thumbnail-image";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { useI18n } from "@/i18n/i18n-provider";
import { formatLabel } from "@/lib/image-formats";
import { cn } from "@/lib/cn";
import {
  cleanedBanner, cleanedWarnings, coordinatesText, formatByteSize, searchReport, shownReport,
  type ExifInspectReport, type ExifItem, type GroupId, type MetadataItem, type RiskFlag,
} from "./exif-logic";

const COPIED_MARK_MS = 1400;

export interface ReportViewProps {
  item: ExifItem | null;
  viewMode: "original" | "cleaned";
  onViewMode: (mode: "original" | "cleaned") => void;
  searchRef: RefObject<HTMLInputElement | null>;
  onCopyText: (text: string, label: string) => void;
  onCopyJson: (report: ExifInspectReport) => void;
}

export function RiskBadge({ flag, small = false }: { flag: RiskFlag; small?: boolean }) {
  const { t } = useI18n();
  const danger = flag === "gps" || flag === "aiParams";
  return (
    <span
      data-risk={flag}
      className={cn(
        "inline-flex items-center gap-1 rounded-full border font-medium",
        small ? "px-1.5 py-px text-[10px]" : "px-2 py-0.5 text-[11px]",
        danger ? "border-destructive/30 bg-destructive/10 text-destructive" : "border-amber-500/30 bg-amber-500/10 text-amber-700 dark:text-amber-400",
      )}
    >
      {flag === "gps" ? <MapPin className="size-3" aria-hidden="true" /> : null}
      {t(`exif.risk.${flag}` as MessageKey)}
    </span>
  );
}

export function ExifReportView({ item, viewMode, onViewMode, searchRef, onCopyText, onCopyJson }: ReportViewProps) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const [folded, setFolded] = useState<Record<string, boolean>>({ xmpIptc: true, raw: true });
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  if (!item) return <Centered>{t("exif.report.select")}</Centered>;
  if (item.status === "inspecting" && !item.report) return <Centered>{t("exif.report.inspecting")}</Centered>;
  if (item.status === "error" && !item.report) {
    return (
      <Centered>
        <span className="font-medium text-foreground">{item.name}</span>
        <span className="text-destructive">{item.error ?? t("exif.report.failed")}</span>
      </Centered>
    );
  }

  const { report, cleaned, canClean } = shownReport(item, viewMode);
  const label = (row: MetadataItem) => {
    const key = `exif.label.${row.key}` as MessageKey;
    const text = t(key);
    return text === key ? row.rawName : text;
  };
  const searching = query.trim() !== "";
  const result = report ? searchReport(report, query, label) : null;
  const thumb = cleaned && item.outputSrc ? item.outputSrc : item.src;
  const width = report?.width || item.width;
  const height = report?.height || item.height;
  const copy = (key: string, text: string, what: string) => {
    onCopyText(text, what);
    setCopied(key);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPIED_MARK_MS);
  };
  const toggle = (id: string) => setFolded((f) => ({ ...f, [id]: !f[id] }));

  return (
    <div data-slot="exif-report" className="flex min-h-0 flex-1 flex-col">
      <header className="flex shrink-0 gap-3 border-b border-border px-4 py-3">
        <div className="size-16 shrink-0 overflow-hidden rounded-md border border-border bg-muted">
          {thumb ? <ThumbnailImage src={thumb} className="size-full object-cover" /> : null}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h3 className="truncate text-[13px] font-semibold" title={item.path}>
            {item.name}
          </h3>
          <div className="flex flex-wrap items-center gap-x-2 gap-y-0.5 text-[11.5px] text-muted-foreground">
            <span className="font-medium text-foreground">{formatLabel(report?.format ?? item.format)}</span>
            {report?.isAnimated ? <span className="rounded bg-secondary px-1 text-[10px] font-semibold">{t("exif.report.anim")}</span> : null}
            {width > 0 ? <span>{`${width} × ${height}`}</span> : null}
            <span>{formatByteSize(report?.sizeBytes ?? item.sizeBytes)}</span>
            {report && report.metadataBytes > 0 ? <span>{t("exif.report.metadata", { size: formatByteSize(report.metadataBytes) })}</span> : null}
            {report?.cameraSummary ? <span className="truncate">{report.cameraSummary}</span> : null}
          </div>
          {report ? (
            <div className="flex flex-wrap items-center gap-1.5">
              {report.riskFlags.length > 0 ? (
                report.riskFlags.map((flag) => <RiskBadge key={flag} flag={flag} />)
              ) : (
                <span className="text-[11.5px] text-emerald-600 dark:text-emerald-400">{t("exif.report.noRisk")}</span>
              )}
              {report.hasIccProfile ? (
                <span className="rounded-full bg-secondary px-2 py-0.5 text-[11px] text-muted-foreground">
                  {t("exif.report.icc", { name: report.iccProfileName ?? t("exif.report.iccEmbedded") })}
                </span>
              ) : null}
            </div>
          ) : null}
        </div>
      </header>

      <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-border px-4 py-2">
        {canClean ? (
          <div role="group" className="inline-flex rounded-md border border-border p-0.5">
            {(["original", "cleaned"] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                aria-pressed={viewMode === mode}
                onClick={() => onViewMode(mode)}
                className={cn(
                  "rounded-sm px-2 py-0.5 text-[11.5px] font-medium",
                  viewMode === mode ? "bg-secondary text-foreground" : "text-muted-foreground hover:text-foreground",
                )}
              >
                {t(mode === "original" ? "exif.report.original" : "exif.report.cleaned")}
              </button>
            ))}
          </div>
        ) : null}
        <label className="relative flex min-w-[180px] flex-1 items-center">
          <Search className="pointer-events-none absolute left-2 size-3.5 text-muted-foreground" aria-hidden="true" />
          <input
            ref={searchRef}
            type="search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder={t("exif.report.search")}
            aria-label={t("exif.report.search")}
            className="h-7 w-full rounded-md border border-input bg-background pr-7 pl-7 text-[12px] outline-none focus-visible:ring-2 focus-visible:ring-ring/40"
          />
          {query ? (
            <button
              type="button"
              aria-label={t("exif.report.clearSearch")}
              title={t("exif.report.clearSearch")}
              onClick={() => setQuery("")}
              className="absolute right-1.5 text-muted-foreground hover:text-foreground"
            >
              <X className="size-3.5" aria-hidden="true" />
            </button>
          ) : null}
        </label>
        <Button size="sm" variant="outline" disabled={!report} onClick={() => report && onCopyJson(report)}>
          <Copy className="size-3.5" aria-hidden="true" />
          {t("exif.report.copyJson")}
        </Button>
      </div>

      {cleaned && item.outcome ? (
        <div data-slot="cleaned-banner" className="flex shrink-0 flex-wrap items-center gap-2 border-b border-border bg-emerald-500/10 px-4 py-1.5 text-[11.5px] text-emerald-700 dark:text-emerald-400">
          <Check className="size-3.5" aria-hidden="true" />
          <span className="font-medium">{t(cleanedBanner(item.outcome))}</span>
          <span>{`${formatByteSize(item.outcome.bytesIn)} → ${formatByteSize(item.outcome.bytesOut)}`}</span>
          {item.outcome.metadataRemovedBytes > 0 ? <span>{`(-${formatByteSize(item.outcome.metadataRemovedBytes)})`}</span> : null}
          {cleanedWarnings(item.outcome).map((key) => (
            <span key={key} data-slot="cleaned-warning" className="flex items-center gap-1 text-warning">
              <TriangleAlert className="size-3.5" aria-hidden="true" />
              {t(key)}
            </span>
          ))}
        </div>
      ) : null}

      <ScrollArea className="min-h-0 flex-1">
        <div className="flex flex-col gap-3 p-4">
          {cleaned && item.cleanedReportLoading ? (
            <p className="text-[12px] text-muted-foreground">{t("exif.report.inspecting")}</p>
          ) : !report || !result ? (
            <p className="text-[12px] text-muted-foreground">{t("exif.report.none")}</p>
          ) : result.nothing ? (
            <p className="text-[12px] text-muted-foreground">{t("exif.report.noMatch", { query })}</p>
          ) : (
            <>
              {result.groups.map(({ id, rows }) => (
                <Group
                  key={id}
                  title={t(`exif.group.${id}` as MessageKey)}
                  count={rows.length}
                  open={searching || !folded[id]}
                  onToggle={() => toggle(id)}
                  action={
                    id === "gps" && report.gps ? (
                      <Button size="sm" variant="ghost" className="h-6 px-2 text-[11px]" onClick={() => copy("gps", coordinatesText(report.gps!), t("exif.report.copyCoordinates"))}>
                        {copied === "gps" ? <Check className="size-3" aria-hidden="true" /> : <Copy className="size-3" aria-hidden="true" />}
                        {t("exif.report.copyCoordinates")}
                      </Button>
                    ) : null
                  }
                >
                  {rows.map((row) => (
                    <Row key={`${id}:${row.key}`} row={row} label={label(row)} copied={copied === `${id}:${row.key}`} onCopy={() => copy(`${id}:${row.key}`, row.value, label(row))} copyText={t("exif.report.copy")} />
                  ))}
                </Group>
              ))}
              {result.rawTags.length > 0 ? (
                <Group title={t("exif.report.rawTags")} count={result.rawTags.length} open={searching || !folded.raw} onToggle={() => toggle("raw")}>
                  <div className="font-mono text-[11px]">
                    {result.rawTags.map((tag, i) => (
                      <div key={i} data-slot="raw-tag" className="grid grid-cols-[64px_56px_minmax(120px,200px)_1fr] gap-2 border-b border-border/50 px-3 py-1 last:border-0">
                        <span className="text-muted-foreground">{tag.ifd}</span>
                        <span className="text-muted-foreground">{tag.tagId}</span>
                        <span className="truncate" title={tag.name}>{tag.name}</span>
                        <span className="break-all whitespace-pre-wrap">{tag.value}</span>
                      </div>
                    ))}
                  </div>
                </Group>
              ) : null}
            </>
          )}
        </div>
      </ScrollArea>
    </div>
  );
}

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex flex-1 flex-col items-center justify-center gap-1 p-8 text-center text-[12.5px] text-muted-foreground">{children}</div>;
}

function Group({ title, count, open, onToggle, action, children }: {
  title: string; count: number; open: boolean; onToggle: () => void; action?: React.ReactNode; children: React.ReactNode;
}) {
  return (
    <section data-slot="exif-group" className="overflow-hidden rounded-lg border border-border bg-card">
      <div className="flex items-center gap-2 pr-2">
        <button type="button" aria-expanded={open} onClick={onToggle} className="flex flex-1 items-center gap-1.5 px-3 py-2 text-left text-[12px] font-semibold">
          {open ? <ChevronDown className="size-3.5" aria-hidden="true" /> : <ChevronRight className="size-3.5" aria-hidden="true" />}
          {title}
          <span className="rounded-full bg-secondary px-1.5 text-[10.5px] font-medium text-muted-foreground">{count}</span>
        </button>
        {action}
      </div>
      {open ? <div className="border-t border-border">{children}</div> : null}
    </section>
  );
}

function Row({ row, label, copied, onCopy, copyText }: { row: MetadataItem; label: string; copied: boolean; onCopy: () => void; copyText: string }) {
  return (
    <div data-slot="exif-row" className="grid grid-cols-[160px_1fr] gap-3 border-b border-border/50 px-3 py-1.5 text-[12px] last:border-0">
      <span className="text-muted-foreground" title={row.rawName}>{label}</span>
      {row.multiline ? (
        <div className="flex min-w-0 flex-col gap-1">
          <pre className={cn("max-h-48 overflow-auto rounded bg-muted p-2 font-mono text-[11px] whitespace-pre-wrap", row.sensitive && "text-destructive")}>{row.value}</pre>
          <Button size="sm" variant="ghost" className="h-6 self-start px-2 text-[11px]" onClick={onCopy}>
            {copied ? <Check className="size-3" aria-hidden="true" /> : <Copy className="size-3" aria-hidden="true" />}
            {copyText}
          </Button>
        </div>
      ) : (
        <span className={cn("min-w-0 break-words", row.sensitive && "font-medium text-destructive")}>{row.value}</span>
      )}
    </div>
  );
}

export type { GroupId };
