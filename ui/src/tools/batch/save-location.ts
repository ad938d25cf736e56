// Where a batch writes and under which name: next to each source ("original", where a suffix is
// required so no source is hit) or in a chosen folder ("custom", suffix optional).
//
// API:
//   SaveSettings, SAVE_DEFAULTS(suffix)         the four settings every batch screen shows in "Save"
//   suffixInUse(settings)                       whether the suffix field counts (original, or switched on)
//   activeSuffix(settings)                      the cleaned suffix that goes into names, or ""
//   outputFolderFor(item, settings)             the item's target folder, or null (no folder chosen)
//   saveProblem(settings)                       "noFolder" | "suffixRequired" | null (a run is refused)
//   batchOutputPath(item, settings, { extension, automaticSuffix })
//       folder + base name + suffix + extension; when that would keep the source's own folder and
//       extension without a suffix, `automaticSuffix` is used so the source is never the target.
//   cleanSuffixInput(text)                      what the suffix field keeps of a typed text
import { joinPath, normalizeDir, sanitizeFileNamePart, splitFileName } from "@/lib/paths";

export type SaveLocation = "original" | "custom";

export interface SaveSettings {
  location: SaveLocation;
  /** The chosen folder of "custom"; kept when switching back to "original". */
  folder: string | null;
  suffixOn: boolean;
  suffix: string;
}

export function saveDefaults(suffix: string): SaveSettings {
  return { location: "original", folder: null, suffixOn: false, suffix };
}

/** The part of a list item that naming needs. */
export interface NamedSource {
  name: string;
  directory: string;
}

export function suffixInUse(settings: SaveSettings): boolean {
  return settings.location === "original" || settings.suffixOn;
}

export function activeSuffix(settings: SaveSettings): string {
  return suffixInUse(settings) ? sanitizeFileNamePart(settings.suffix) : "";
}

export function outputFolderFor(item: NamedSource, settings: SaveSettings): string | null {
  if (settings.location === "original") return item.directory;
  return settings.folder ? settings.folder : null;
}

export type SaveProblem = "noFolder" | "suffixRequired";

export function saveProblem(settings: SaveSettings): SaveProblem | null {
  if (settings.location === "custom" && !settings.folder) return "noFolder";
  if (settings.location === "original" && !sanitizeFileNamePart(settings.suffix)) return "suffixRequired";
  return null;
}

export function sameFolder(a: string, b: string): boolean {
  return normalizeDir(a).toLowerCase() === normalizeDir(b).toLowerCase();
}

/** The extension of a file name as an output would carry it: lower case, ".jpeg" read as ".jpg". */
export function comparableExtension(name: string): string {
  const ext = splitFileName(name).ext.toLowerCase();
  return ext === ".jpeg" ? ".jpg" : ext;
}

export function batchOutputPath(
  item: NamedSource,
  settings: SaveSettings,
  naming: { extension: string; automaticSuffix: string },
): string | null {
  const folder = outputFolderFor(item, settings);
  if (!folder) return null;
  const { base } = splitFileName(item.name);
  let suffix = activeSuffix(settings);
  if (!suffix && sameFolder(folder, item.directory) && naming.extension.toLowerCase() === comparableExtension(item.name)) {
    suffix = naming.automaticSuffix;
  }
  return joinPath(folder, base + suffix + naming.extension);
}

export function cleanSuffixInput(text: string): string {
  return sanitizeFileNamePart(text);
}
