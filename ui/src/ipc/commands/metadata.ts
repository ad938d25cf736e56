// Bindings of the metadata and file tools: EXIF inspection and cleaning, batch rename.
import { call, desktopOnly, type JsonObject } from "./call";

const EXIF = desktopOnly("EXIF cleaner runs in the desktop app only");
const RENAME = desktopOnly("Batch rename runs in the desktop app only");
const no = () => false;

export const exifInspectImage = (path: string) => call<JsonObject>("exif_inspect_image", { path }, EXIF);
export const exifInspectImages = (paths: string[]) => call<JsonObject[]>("exif_inspect_images", { paths }, EXIF);
export const cancelExifInspect = () => call<boolean>("cancel_exif_inspect", {}, no);
export const exifCleanImages = (requests: JsonObject[]) => call<JsonObject[]>("exif_clean_images", { requests }, EXIF);
export const cancelExifClean = () => call<boolean>("cancel_exif_clean", {}, no);

export const renameScanPaths = (paths: string[], recursive = false) =>
  call<JsonObject[]>("rename_scan_paths", { paths, recursive }, () => []);
export const renameListDirEntries = (dirs: string[]) =>
  call<Record<string, string[]>>("rename_list_dir_entries", { dirs }, () => ({}));
export const renameExecute = (request: JsonObject) => call<JsonObject>("rename_execute", { request }, RENAME);
export const renameUndo = () => call<JsonObject>("rename_undo", {}, RENAME);
