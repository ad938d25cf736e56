// How picked, dropped and listed files become compress list items: name and size from the host, the
// pixel size as the web view decodes the file; a file of another type is listed as unsupported and
// never sent. (Files picked in a plain browser: see `itemsFromBrowserFiles`.)
import { errorText } from "@/ipc/bridge";
import { toAssetUrl } from "@/ipc/asset-url";
import { fileMeta, listImages } from "@/ipc/commands/files";
import type { JsonObject } from "@/ipc/commands/call";
import { loadImageInfo } from "@/ipc/image-info";
import { basename, dirname } from "@/lib/paths";
import type { ImageSource } from "@/tools/batch/use-image-list";
import { compressFormatOf, type CompressItem } from "./compress-logic";

export interface SourceTexts {
  unsupported: string;
  readImage: string;
}

function newItem(path: string): CompressItem {
  return {
    id: crypto.randomUUID(),
    path,
    name: basename(path),
    directory: dirname(path),
    sizeBytes: 0,
    width: 0,
    height: 0,
    src: toAssetUrl(path),
    format: compressFormatOf(path),
    pages: 1,
    bitDepth: 8,
    hasAlpha: false,
    status: "pending",
  };
}

async function readPath(path: string, texts: SourceTexts): Promise<CompressItem> {
  const item = newItem(path);
  if (!item.format) {
    const meta = await fileMeta(path).catch(() => null);
    return { ...item, name: meta?.name ?? item.name, sizeBytes: meta?.sizeBytes ?? 0, status: "error", error: texts.unsupported };
  }
  try {
    const info = await loadImageInfo(path, texts.readImage);
    return { ...item, name: info.name, sizeBytes: info.sizeBytes, width: info.width, height: info.height };
  } catch (error) {
    // The web view may fail to decode a file the compressor reads fine: it is listed without its
    // pixel size. Only a file the host cannot describe at all stays out of the run.
    try {
      const meta = await fileMeta(path);
      return { ...item, name: meta.name, sizeBytes: meta.sizeBytes };
    } catch (metaError) {
      return { ...item, format: null, status: "error", error: errorText(metaError) || errorText(error) };
    }
  }
}

const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

/** An item from a `list_images` entry, which carries the name, size and pixel size already. */
export function compressItemFromListing(entry: JsonObject & { path: string }, texts: SourceTexts): CompressItem {
  const item = newItem(entry.path);
  const listed: CompressItem = {
    ...item,
    name: typeof entry.name === "string" && entry.name ? entry.name : item.name,
    sizeBytes: number(entry.sizeBytes),
    width: number(entry.width),
    height: number(entry.height),
  };
  return listed.format ? listed : { ...listed, status: "error", error: texts.unsupported };
}

/** Chosen files through `file_meta` and decoding; a folder through `list_images`. */
export function compressSource(texts: () => SourceTexts): ImageSource<CompressItem> {
  return {
    readPaths: (paths) => Promise.all(paths.map((path) => readPath(path, texts()))),
    async readFolder(dir) {
      const entries = await listImages(dir);
      return entries
        .filter((entry): entry is JsonObject & { path: string } => typeof entry.path === "string" && entry.path.length > 0)
        .map((entry) => compressItemFromListing(entry, texts()));
    },
  };
}
