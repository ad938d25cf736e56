// The basic facts of one image file: its name and size from the host, its natural size as the web
// view decodes it.
import { fileMeta } from "./commands/files";
import { toAssetUrl } from "./asset-url";
import { fileExtension } from "@/lib/paths";

export interface ImageInfo {
  id: string;
  name: string;
  src: string;
  path: string;
  width: number;
  height: number;
  sizeBytes: number;
  kind: string;
}

function decodeSize(src: string, errorText: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = "async";
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error(errorText));
    img.src = src;
  });
}

export async function loadImageInfo(path: string, errorText = "Couldn't read the image"): Promise<ImageInfo> {
  const meta = await fileMeta(path);
  const src = toAssetUrl(path);
  const { width, height } = await decodeSize(src, errorText);
  return {
    id: crypto.randomUUID(),
    name: meta.name,
    src,
    path,
    width,
    height,
    sizeBytes: meta.sizeBytes,
    kind: fileExtension(meta.name) || "png",
  };
}
