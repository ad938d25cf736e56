// Local files reach the page through the host's asset protocol: a path becomes a URL the web view can
// load, and a URL made here turns back into its path (and version query) for the thumbnail cache.
import { hostDescription, isDesktop } from "./bridge";
import { isAbsolutePath, isThumbnailPath } from "@/lib/paths";

const DEFAULT_ASSET_ORIGIN = "asset://localhost";

export function toAssetUrl(path: string): string {
  const origin = hostDescription()?.assetOrigin ?? DEFAULT_ASSET_ORIGIN;
  return `${origin}/${encodeURIComponent(path)}`;
}

/** The two forms a host produces: asset://localhost/... and, on Windows, http(s)://asset.localhost/... */
function isAssetUrl(url: URL): boolean {
  if (url.protocol === "asset:") return url.host === "localhost";
  if (url.protocol === "http:" || url.protocol === "https:") return url.hostname === "asset.localhost";
  return false;
}

export function assetUrlToPath(src: string): { path: string; version: string } | null {
  if (!isDesktop() || !src) return null;
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return null;
  }
  if (!isAssetUrl(url)) return null;
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
  // The address carries the path after a slash of its own: //home/a.png, /C:\a.png, /\\nas\share.
  if (path.startsWith("//") || /^\/[A-Za-z]:[\\/]/.test(path) || path.startsWith("/\\\\")) path = path.slice(1);
  if (!isAbsolutePath(path) || isThumbnailPath(path)) return null;
  return { path, version: url.search };
}
