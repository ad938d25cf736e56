// Bindings of the application's file, window-theme and information commands.
import { HostUnavailableError } from "../bridge";
import { call, quietly, type JsonObject } from "./call";

export interface AppInfo {
  name: string;
  version: string;
  os: string;
  arch: string;
  frameworkVersion?: string;
}

export interface FileMeta {
  name: string;
  sizeBytes: number;
  modifiedMs: number | null;
}

export type ThemeChoice = "system" | "dark" | "light";

const noHost = (cmd: string) => () => {
  throw new HostUnavailableError(`${cmd} needs the desktop app`);
};

/** The application's name, version and platform; null outside the host or when the call fails. */
export const appInfo = (): Promise<AppInfo | null> =>
  quietly(call<AppInfo | null>("app_info", {}, () => null), "app_info failed", null);

export const setWindowTheme = (theme: ThemeChoice): Promise<void> =>
  quietly(call<void>("set_window_theme", { theme }, () => undefined), "set_window_theme failed", undefined);

export const openExternalUrl = (url: string): Promise<void> =>
  call<void>("open_external_url", { url }, () => {
    window.open(url, "_blank", "noopener,noreferrer");
  });

export const revealInFinder = (path: string) => call<void>("reveal_in_finder", { path }, noHost("reveal_in_finder"));
export const copyImage = (path: string) => call<void>("copy_image", { path }, noHost("copy_image"));
export const fileMeta = (path: string) => call<FileMeta>("file_meta", { path }, noHost("file_meta"));
export const listImages = (dir: string) => call<JsonObject[]>("list_images", { dir }, () => []);
export const listConvertibleImages = (dir: string) => call<JsonObject[]>("list_convertible_images", { dir }, () => []);

export interface ProbedImage {
  path: string;
  name: string;
  sizeBytes: number;
  width: number;
  height: number;
  format: string | null;
  pages: number;
  bitDepth: number;
  hasAlpha: boolean;
  error: string | null;
}

export const probeImages = (paths: string[]) => call<ProbedImage[]>("probe_images", { paths }, () => []);

/** The path of a thumbnail file (or of the image itself when it is small); see ../thumbnails.ts. */
export const getThumbnail = (path: string, maxEdge = 360) =>
  call<string>("get_thumbnail", { path, maxEdge }, noHost("get_thumbnail"));
