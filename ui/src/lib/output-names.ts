// Names of the files a batch writes, placed beside the source or in the chosen folder, so that a
// rerun, a suffix and a format change land where the user expects.
import { dirname, joinPath, normalizeDir, sanitizeFileNamePart, splitFileName } from "./paths";
import { extensionForFormat } from "./image-formats";

export type SaveMode = "original" | "folder";

/** The part of a list item that naming needs: its path, file name and detected format. */
export interface NamedItem {
  path: string;
  name: string;
  format?: string | null;
}

function targetFolder(item: NamedItem, saveMode: SaveMode, outputDir: string | null | undefined): string {
  return saveMode === "original" ? dirname(item.path) : (outputDir ?? "");
}

function landsInOwnFolder(item: NamedItem, saveMode: SaveMode, outputDir: string | null | undefined): boolean {
  if (saveMode === "original") return true;
  if (!outputDir) return false;
  return normalizeDir(outputDir).toLowerCase() === normalizeDir(dirname(item.path)).toLowerCase();
}

export function compressOutputPath(
  item: NamedItem,
  saveMode: SaveMode,
  outputDir: string | null | undefined,
  suffixOn: boolean,
  suffix: string,
): string {
  const { base, ext } = splitFileName(item.name);
  const tail = suffixOn ? sanitizeFileNamePart(suffix) : "";
  return joinPath(targetFolder(item, saveMode, outputDir), base + tail + ext);
}

export function convertOutputPath(
  item: NamedItem,
  targetFormat: string,
  saveMode: SaveMode,
  outputDir: string | null | undefined,
  suffix: string,
): string {
  const { base } = splitFileName(item.name);
  let tail = sanitizeFileNamePart(suffix);
  // Same folder, same format and no suffix would name the source itself.
  if (!tail && landsInOwnFolder(item, saveMode, outputDir) && item.format === targetFormat) tail = "-converted";
  return joinPath(targetFolder(item, saveMode, outputDir), base + tail + extensionForFormat(targetFormat));
}

export function watermarkOutputPath(
  item: NamedItem,
  targetFormat: string,
  saveMode: SaveMode,
  outputDir: string | null | undefined,
  suffix: string,
  automaticSuffix = "-watermarked",
): string {
  const { base, ext } = splitFileName(item.name);
  const extension = item.format === targetFormat && ext ? ext.toLowerCase() : extensionForFormat(targetFormat);
  const tail = sanitizeFileNamePart(suffix);
  let name = base + tail + extension;
  if (!tail && landsInOwnFolder(item, saveMode, outputDir) && name.toLowerCase() === item.name.toLowerCase()) {
    name = base + automaticSuffix + extension;
  }
  return joinPath(targetFolder(item, saveMode, outputDir), name);
}

/** The result fields a batch run leaves on a list item. */
export interface ResultFields {
  status: string;
  format?: string | null;
  bytesOut?: number | null;
  outputSrc?: string | null;
  outputFormat?: string | null;
  elapsedMs?: number | null;
  warnings?: unknown;
  error?: string | null;
  outputPath?: string | null;
}

function withoutResults<T extends ResultFields>(item: T, keepOutputPath: boolean, keepFormatFields: boolean): T {
  const next: T = { ...item, status: "pending" };
  delete next.bytesOut;
  delete next.outputSrc;
  delete next.elapsedMs;
  delete next.error;
  if (!keepFormatFields) {
    delete next.outputFormat;
    delete next.warnings;
  }
  if (!keepOutputPath) delete next.outputPath;
  return next;
}

/**
 * A pending item keeps an output path from an earlier run (after a quality change or a cancel);
 * when the naming changes that path must go too, or the next run would overwrite the old file
 * instead of writing where the user now asked.
 */
function withoutOutputPath<T extends ResultFields>(item: T): T {
  if (item.outputPath === undefined) return item;
  const next: T = { ...item };
  delete next.outputPath;
  return next;
}

/**
 * Sends every processed item back to "pending"; items without a format are left alone. Without the
 * keep flag every item with a format forgets its output path, pending ones included.
 */
export function resetItemResults<T extends ResultFields>(items: readonly T[], keepOutputPath: boolean): T[] {
  return items.map((item) => {
    if (!item.format) return item;
    if (item.status !== "pending") return withoutResults(item, keepOutputPath, false);
    return keepOutputPath ? item : withoutOutputPath(item);
  });
}

/** The compression screen's reset: no format test, and the output format and warnings stay. */
export function resetCompressItemResults<T extends ResultFields>(items: readonly T[], keepOutputPath: boolean): T[] {
  return items.map((item) => {
    if (item.status !== "pending") return withoutResults(item, keepOutputPath, true);
    return keepOutputPath ? item : withoutOutputPath(item);
  });
}
