// Path handling for both Windows-style and POSIX-style paths, as the back end reports them: the
// interface never asks the host to join or split a path.
import { SUPPORTED_IMAGE_EXTENSIONS, extensionOf } from "./image-formats";

const DRIVE_WITH_SEPARATOR = /^[A-Za-z]:[\\/]/;
const BARE_DRIVE = /^[A-Za-z]:$/;
const UNC_SHARE = /^\\\\[^\\]+\\[^\\]+/;

const isSeparator = (c: string) => c === "/" || c === "\\";

function stripTrailingSeparators(path: string): string {
  let end = path.length;
  while (end > 0 && isSeparator(path[end - 1]!)) end--;
  return path.slice(0, end);
}

function isWindowsStyle(path: string): boolean {
  return path.includes("\\") || DRIVE_WITH_SEPARATOR.test(path);
}

export function isAbsolutePath(path: string): boolean {
  if (!path) return false;
  return path.startsWith("/") || DRIVE_WITH_SEPARATOR.test(path) || UNC_SHARE.test(path);
}

/** Files inside a thumbnails cache folder are never thumbnailed again. */
export function isThumbnailPath(path: string): boolean {
  const lower = path.toLowerCase();
  return lower.includes("/thumbnails/") || lower.includes("\\thumbnails\\");
}

export function pathSeparator(path: string): "\\" | "/" {
  return isWindowsStyle(path) ? "\\" : "/";
}

export function normalizeDir(dir: string): string {
  if (!dir) return dir;
  if (dir === "/" || (dir.length === 3 && DRIVE_WITH_SEPARATOR.test(dir))) return dir;
  if (BARE_DRIVE.test(dir)) return `${dir}\\`;
  const stripped = stripTrailingSeparators(dir);
  if (!stripped) return dir.startsWith("\\") ? "\\" : "/";
  if (BARE_DRIVE.test(stripped)) return stripped + pathSeparator(dir);
  return stripped;
}

export function basename(path: string): string {
  const stripped = stripTrailingSeparators(path);
  if (!stripped) return path;
  return stripped.slice(Math.max(stripped.lastIndexOf("/"), stripped.lastIndexOf("\\")) + 1);
}

export function dirname(path: string): string {
  const stripped = stripTrailingSeparators(path);
  // A path made only of separators is a root: its folder is itself.
  if (!stripped) return path ? path[0]! : "";
  const cut = Math.max(stripped.lastIndexOf("/"), stripped.lastIndexOf("\\"));
  if (cut < 0) return "";
  if (cut === 0) return stripped[0]!;
  const head = stripped.slice(0, cut);
  return BARE_DRIVE.test(head) ? head + stripped[cut] : head;
}

function trimSeparators(part: string): string {
  let start = 0;
  let end = part.length;
  while (start < end && isSeparator(part[start]!)) start++;
  while (end > start && isSeparator(part[end - 1]!)) end--;
  return part.slice(start, end);
}

export function joinPath(base: string, ...parts: string[]): string {
  const clean = parts.map(trimSeparators).filter((p) => p.length > 0);
  if (!base) return clean.join("/");
  if (clean.length === 0) return base;
  const dir = normalizeDir(base);
  const sep = pathSeparator(dir);
  const glue = isSeparator(dir[dir.length - 1]!) ? "" : sep;
  return dir + glue + clean.join(sep);
}

export function fileExtension(path: string): string {
  return extensionOf(path);
}

export function isSupportedImagePath(path: string): boolean {
  return (SUPPORTED_IMAGE_EXTENSIONS as readonly string[]).includes(fileExtension(path));
}

/** Splits a file name at its last dot; a leading dot (".profile") is not an extension. */
export function splitFileName(name: string): { base: string; ext: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { base: name, ext: "" };
  return { base: name.slice(0, dot), ext: name.slice(dot) };
}

/** Makes a typed suffix safe inside a file name on every platform. */
export function sanitizeFileNamePart(part: string): string {
  return part.replace(/[\\/:*?"<>|]/g, "").replace(/^\s+/, "");
}
