// The image of a list entry or preview tile: local files are shown through a cached thumbnail, any
// other URL directly; a skeleton covers the box until the image has loaded.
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

type LoadState = "loading" | "loaded" | "failed";

export function ThumbnailImage({ src, defer = false, className, style, fallback }: ThumbnailImageProps) {
  // Only the first value of `defer` counts: a list switching layout draws before asking for images.
  const [ready, setReady] = useState(() => !defer);
  const [shown, setShown] = useState<string | null>(null);
  const [load, setLoad] = useState<LoadState>("loading");
  const [skeletonGone, setSkeletonGone] = useState(false);

  useEffect(() => {
    if (ready) return;
    const timer = window.setTimeout(() => setReady(true), DEFER_MS);
    return () => window.clearTimeout(timer);
  }, [ready]);

  useEffect(() => {
    if (!ready) return;
    setLoad("loading");
    setSkeletonGone(false);
    const asset = isDesktop() ? assetUrlToPath(src) : null;
    if (!asset) {
      setShown(src);
      return;
    }
    setShown(null);
    const controller = new AbortController();
    unlessAborted(controller.signal, requestThumbnail(asset.path, asset.version)).then(setShown, (error: unknown) => {
      if (!isAbortError(error)) setShown(src);
    });
    return () => controller.abort();
  }, [src, ready]);

  useEffect(() => {
    if (load !== "loaded") return;
    const timer = window.setTimeout(() => setSkeletonGone(true), FADE_MS);
    return () => window.clearTimeout(timer);
  }, [load]);

  return (
    <div data-slot="thumbnail-image" className={cn("relative overflow-hidden", className)} style={style}>
      {shown && load !== "failed" ? (
        <img
          key={shown}
          src={shown}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onLoad={() => setLoad("loaded")}
          onError={() => setLoad("failed")}
          className={cn(
            "absolute inset-0 size-full object-cover transition-opacity duration-200 motion-reduce:transition-none",
            load === "loaded" ? "opacity-100" : "opacity-0",
          )}
        />
      ) : null}
      {load === "failed" && fallback ? (
        <div data-slot="thumbnail-fallback" className="absolute inset-0 flex items-center justify-center bg-muted text-muted-foreground">
          {fallback}
        </div>
      ) : null}
      {!skeletonGone && load !== "failed" ? (
        <Skeleton
          className={cn(
            "absolute inset-0 rounded-none transition-opacity duration-200 motion-reduce:transition-none",
            load === "loaded" ? "opacity-0" : "opacity-100",
          )}
        />
      ) : null}
    </div>
  );
}
