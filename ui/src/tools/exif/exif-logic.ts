// The EXIF screen's state without React: the inspection records as the back end writes them, how
// an inspection element updates the list, the list filters, the report search, sizes and the
// banner over a cleaned report.
import type { SourceFormat } from "@/lib/image-formats";
import { sourceFormatFromPath } from "@/lib/image-formats";

export type RiskFlag = "gps" | "device" | "thumbnail" | "datetime" | "software" | "aiParams";
export const RISK_FLAGS: readonly RiskFlag[] = ["gps", "device", "thumbnail", "datetime", "software", "aiParams"];

export interface MetadataItem {
  key: string;
  rawName: string;
  value: string;
  sensitive?: boolean;
  multiline?: boolean;
}

export interface RawTag {
  ifd: string;
  tagId: string;
  name: string;
  value: string;
}

export interface GpsInfo {
  latitude: number;
  longitude: number;
  formatted: string;
  altitudeMeters?: number | null;
  timestampUtc?: string;
}

export type GroupId = "gps" | "camera" | "datetimeSoftware" | "fileColor" | "xmpIptc" | "aiParams";
/** The order in which the report view shows the groups. */
export const GROUP_ORDER: readonly GroupId[] = ["gps", "camera", "datetimeSoftware", "aiParams", "fileColor", "xmpIptc"];

export interface ExifInspectReport {
  path: string;
  format: SourceFormat;
  width: number;
  height: number;
  orientation: number;
  sizeBytes: number;
  metadataBytes: number;
  hasIccProfile: boolean;
  iccProfileName?: string;
  iccBytes: number;
  hasEmbeddedThumbnail: boolean;
  embeddedThumbnailBytes: number;
  isAnimated: boolean;
  riskFlags: RiskFlag[];
  hasRemovableAll: boolean;
  hasGps: boolean;
  gps?: GpsInfo;
  cameraSummary?: string;
  groups: Record<GroupId, MetadataItem[]>;
  rawTags: RawTag[];
}

export interface ExifInspectBatchItem {
  index: number;
  total: number;
  path: string;
  report?: ExifInspectReport;
  error?: string;
  cancelled: boolean;
}

export type ExifSkipReason = "alreadyClean" | "noGpsFound" | "heicWriteUnsupportedOnWindows";

/** What the cleaning run reports of an item. */
export interface ExifCleanResult {
  input: string;
  output: string;
  overwritten?: boolean;
  skipped?: boolean;
  skipReason?: ExifSkipReason;
  sourceFormat?: SourceFormat;
  outputFormat?: SourceFormat;
  bytesIn: number;
  bytesOut: number;
  metadataRemovedBytes: number;
  lossless: boolean;
  iccPreserved?: boolean;
  orientationPreserved?: boolean;
  elapsedMs?: number;
  warnings?: string[];
}

export type ExifStatus = "inspecting" | "ready" | "cleaning" | "done" | "skipped" | "error";

export interface ExifItem {
  id: string;
  path: string;
  name: string;
  directory: string;
  sizeBytes: number;
  width: number;
  height: number;
  src: string;
  format: SourceFormat | null;
  status: ExifStatus;
  report?: ExifInspectReport;
  outcome?: ExifCleanResult;
  cleanedReport?: ExifInspectReport;
  cleanedReportLoading?: boolean;
  outputPath?: string;
  outputSrc?: string;
  error?: string;
}

export type ListFilter = "all" | "gps" | "metadata" | "clean";
export const LIST_FILTERS: readonly ListFilter[] = ["all", "gps", "metadata", "clean"];

/** "—" for nothing; bytes below 1 KB; KB and MB with one decimal below 10. */
export function formatByteSize(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "—";
  if (n < 1024) return `${n} B`;
  const unit = (value: number, name: string) => `${value < 10 ? value.toFixed(1) : Math.round(value)} ${name}`;
  const k = n / 1024;
  if (k < 1024) return unit(k, "KB");
  return unit(k / 1024, "MB");
}

/** Everything before the last separator, trailing ones ignored; "/" for a path right under root. */
export function folderOfPath(path: string): string {
  let p = path;
  while (p.length > 1 && (p.endsWith("/") || p.endsWith("\\"))) p = p.slice(0, -1);
  const at = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  if (at < 0) return "";
  if (at === 0) return p[0]!;
  if (at === 2 && /^[A-Za-z]:/.test(p)) return p.slice(0, 3);
  return p.slice(0, at);
}

export function nameOfPath(path: string): string {
  let p = path;
  while (p.length > 1 && (p.endsWith("/") || p.endsWith("\\"))) p = p.slice(0, -1);
  return p.slice(Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\")) + 1);
}

export function newExifItem(path: string, src: string, id: string): ExifItem {
  return {
    id,
    path,
    name: nameOfPath(path),
    directory: folderOfPath(path),
    sizeBytes: 0,
    width: 0,
    height: 0,
    src,
    format: sourceFormatFromPath(path),
    status: "inspecting",
  };
}

/** One reply element or progress event applied to the item of its path. */
export function applyInspectElement(items: readonly ExifItem[], element: ExifInspectBatchItem, failureText: string): ExifItem[] {
  return items.map((item) => {
    if (item.path !== element.path) return item;
    if (element.cancelled) return item.report ? { ...item, status: "ready" } : item;
    const report = element.report;
    if (report) {
      return {
        ...item,
        format: report.format,
        width: report.width || item.width,
        height: report.height || item.height,
        sizeBytes: report.sizeBytes || item.sizeBytes,
        report,
        status: "ready",
        error: undefined,
      };
    }
    return { ...item, status: "error", error: element.error ?? failureText };
  });
}

export function matchesFilter(item: ExifItem, filter: ListFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "gps":
      return item.report?.hasGps === true;
    case "metadata":
      return item.report?.hasRemovableAll === true;
    case "clean":
      return item.status === "done" || (item.report !== undefined && !item.report.hasRemovableAll);
  }
}

export function filterCounts(items: readonly ExifItem[]): Record<ListFilter, number> {
  const counts = { all: 0, gps: 0, metadata: 0, clean: 0 };
  for (const item of items) for (const f of LIST_FILTERS) if (matchesFilter(item, f)) counts[f] += 1;
  return counts;
}

/** The list row's status text, or null when it shows none. */
export function rowStatus(item: ExifItem, t: (key: "exif.status.inspecting" | "exif.status.cleaning" | "exif.status.cleaned" | "exif.status.skipped" | "exif.status.failed" | "exif.status.clean") => string): string | null {
  switch (item.status) {
    case "inspecting":
      return t("exif.status.inspecting");
    case "cleaning":
      return t("exif.status.cleaning");
    case "done": {
      const removed = item.outcome?.metadataRemovedBytes ?? 0;
      return removed > 0 ? `-${formatByteSize(removed)}` : t("exif.status.cleaned");
    }
    case "skipped":
      return t("exif.status.skipped");
    case "error":
      return t("exif.status.failed");
    default:
      if (item.report && !item.report.hasRemovableAll) return t("exif.status.clean");
      if (item.report && item.report.metadataBytes > 0) return formatByteSize(item.report.metadataBytes);
      return null;
  }
}

/** The flags a row shows: the cleaned report's once it is loaded for a done item. */
export function rowFlags(item: ExifItem): { shown: RiskFlag[]; more: number } {
  const report = item.status === "done" && item.cleanedReport ? item.cleanedReport : item.report;
  const flags = report?.riskFlags ?? [];
  return { shown: flags.slice(0, 3), more: Math.max(0, flags.length - 3) };
}

export type CleanedBanner = "exif.banner.lossless" | "exif.banner.baked" | "exif.banner.converted" | "exif.banner.reencoded";

/** The banner says what the clean did: lossless, or which kind of re-encode. */
export function cleanedBanner(outcome: ExifCleanResult): CleanedBanner {
  if (outcome.lossless) return "exif.banner.lossless";
  const warnings = outcome.warnings ?? [];
  if (warnings.includes("orientationBaked")) return "exif.banner.baked";
  if (warnings.includes("heicConvertedToJpeg")) return "exif.banner.converted";
  return "exif.banner.reencoded";
}

/** The warnings the cleaned banner adds to what the clean did. */
export function cleanedWarnings(outcome: ExifCleanResult): "exif.banner.rawProfileDropped"[] {
  return (outcome.warnings ?? []).includes("rawProfileDropped") ? ["exif.banner.rawProfileDropped"] : [];
}

export interface SearchResult {
  groups: { id: GroupId; rows: MetadataItem[] }[];
  rawTags: RawTag[];
  /** A search text was given and nothing matched it. */
  nothing: boolean;
}

/** Rows and raw tags whose label, raw name or value (tags: name, id, IFD or value) hold the query. */
export function searchReport(report: ExifInspectReport, query: string, label: (row: MetadataItem) => string): SearchResult {
  const q = query.trim().toLowerCase();
  const has = (text: string) => text.toLowerCase().includes(q);
  const groups = GROUP_ORDER.map((id) => ({
    id,
    rows: (report.groups[id] ?? []).filter((row) => !q || has(label(row)) || has(row.rawName) || has(row.value)),
  })).filter((g) => g.rows.length > 0);
  const rawTags = report.rawTags.filter((tag) => !q || has(tag.name) || has(tag.tagId) || has(tag.ifd) || has(tag.value));
  return { groups, rawTags, nothing: q !== "" && groups.length === 0 && rawTags.length === 0 };
}

/** Latitude and longitude with six decimals, as the coordinates button copies them. */
export function coordinatesText(gps: GpsInfo): string {
  return `${gps.latitude.toFixed(6)}, ${gps.longitude.toFixed(6)}`;
}

/** The report shown: the cleaned one in the cleaned view of a finished item, else the source's. */
export function shownReport(item: ExifItem, mode: "original" | "cleaned"): { report?: ExifInspectReport; cleaned: boolean; canClean: boolean } {
  const canClean = item.status === "done" && item.outcome !== undefined;
  if (canClean && mode === "cleaned") return { report: item.cleanedReport, cleaned: true, canClean };
  return { report: item.report, cleaned: false, canClean };
}
