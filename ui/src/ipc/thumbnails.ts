// Thumbnails of local images, asked of the host once per path, version and edge and kept for the
// life of the page, in step with the host's own cache of 600 thumbnail files.
import { invokeCommand } from "./bridge";
import { toAssetUrl } from "./asset-url";

export const THUMBNAIL_CACHE_LIMIT = 600;
export const DEFAULT_THUMBNAIL_EDGE = 360;

/** A first-in first-out map of pending or settled values: a hit does not refresh an entry. */
export class FifoPromiseCache<T> {
  private readonly entries = new Map<string, Promise<T>>();
  constructor(private readonly limit: number) {}

  get size(): number {
    return this.entries.size;
  }

  getOrCreate(key: string, create: () => Promise<T>): Promise<T> {
    const hit = this.entries.get(key);
    if (hit) return hit;
    if (this.entries.size >= this.limit) {
      const oldest = this.entries.keys().next().value;
      if (oldest !== undefined) this.entries.delete(oldest);
    }
    const pending = create();
    this.entries.set(key, pending);
    return pending;
  }
}

const cache = new FifoPromiseCache<string>(THUMBNAIL_CACHE_LIMIT);

/** A loadable URL for a thumbnail of the file; a failed request falls back to the image itself. */
export function requestThumbnail(path: string, version = "", maxEdge = DEFAULT_THUMBNAIL_EDGE): Promise<string> {
  return cache.getOrCreate(`${path}|${version}|${maxEdge}`, () =>
    invokeCommand<string>("get_thumbnail", { path, maxEdge }).then(
      (thumbPath) => toAssetUrl(thumbPath) + version,
      () => toAssetUrl(path) + version,
    ),
  );
}
