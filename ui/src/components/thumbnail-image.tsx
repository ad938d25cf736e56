// The image of a list entry or preview tile: local files are shown through a cached thumbnail, any
// other URL directly; a skeleton covers the box until the first image has loaded. When the source
// changes (a result replaces its original, a rerun rewrites it) the loaded picture stays until the
// next one has loaded over it, so a tile never blanks while a batch goes on.
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { isAbortError, unlessAborted } from "@/ipc/abortable";
import { assetUrlToPath } from "@/ipc/asset-url";
import { isDesktop } from "@/ipc/bridge";
import { requestThumbnail } from "@/ipc/thumbnails";
import { cn } from "@/lib/cn";
import { Skeleton } from "./skeleton";

const DEFER_MS = 220;
const FADE_MS = 200;

export interface ThumbnailImageProps {
  src: string;
  defer?: boolean;
  className?: string;
  style?: CSSProperties;
  fallback?: ReactNode;
}

const IMAGE_CLASS = "absolute inset-0 size-full object-cover";
const FADE_CLASS = "transition-opacity duration-200 motion-reduce:transition-none";

export function ThumbnailImage({ src, defer = false, className, style, fallback }: ThumbnailImageProps) {
  // Only the first value of `defer` counts: a list switching layout draws before asking for images.
  const [ready, setReady] = useState(() => !defer);
  /** The address that shows `src`: its thumbnail, or `src` itself; null while it is asked for. */
  const [wanted, setWanted] = useState<string | null>(null);
  /** The last address that finished loading; it stays on screen until `wanted` has loaded. */
  const [loaded, setLoaded] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  /** Only the tile's first picture fades in; a later one replaces its predecessor at once. */
  const [first, setFirst] = useState<string | null>(null);
  const [skeletonGone, setSkeletonGone] = useState(false);

  useEffect(() => {
    if (ready) return;
    const timer = window.setTimeout(() => setReady(true), DEFER_MS);
    return () => window.clearTimeout(timer);
  }, [ready]);

  useEffect(() => {
    if (!ready) return;
    const asset = isDesktop() ? assetUrlToPath(src) : null;
    if (!asset) {
      setWanted(src);
      return;
    }
    setWanted(null);
    const controller = new AbortController();
    unlessAborted(controller.signal, requestThumbnail(asset.path, asset.version)).then(setWanted, (error: unknown) => {
      if (!isAbortError(error)) setWanted(src);
    });
    return () => controller.abort();
  }, [src, ready]);

  const anyLoaded = loaded !== null;
  useEffect(() => {
    if (!anyLoaded) return;
    const timer = window.setTimeout(() => setSkeletonGone(true), FADE_MS);
    return () => window.clearTimeout(timer);
  }, [anyLoaded]);

  const wantedFailed = wanted !== null && failed === wanted;
  // A picture that failed to load is not replaced by the older one: that would show a stale file.
  const previous = loaded !== null && loaded !== wanted && !wantedFailed ? loaded : null;

  return (
    <div data-slot="thumbnail-image" className={cn("relative overflow-hidden", className)} style={style}>
      {previous ? <img key={previous} src={previous} alt="" draggable={false} className={cn(IMAGE_CLASS, "opacity-100")} /> : null}
      {wanted && !wantedFailed ? (
        <img
          key={wanted}
          src={wanted}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onLoad={() => {
            setLoaded(wanted);
            setFirst((current) => current ?? wanted);
          }}
          onError={() => setFailed(wanted)}
          className={cn(IMAGE_CLASS, (first === null || first === wanted) && FADE_CLASS, loaded === wanted ? "opacity-100" : "opacity-0")}
        />
      ) : null}
      {wantedFailed && fallback ? (
        <div data-slot="thumbnail-fallback" className="absolute inset-0 flex items-center justify-center bg-muted text-muted-foreground">
          {fallback}
        </div>
      ) : null}
      {!skeletonGone && !wantedFailed ? (
        <Skeleton
          className={cn(
            "absolute inset-0 rounded-none transition-opacity duration-200 motion-reduce:transition-none",
            anyLoaded ? "opacity-0" : "opacity-100",
          )}
        />
      ) : null}
    </div>
  );
}
