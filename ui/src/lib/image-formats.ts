// The file types the interface accepts, their format names and labels, and the format and preset
// lists that several tool screens share, so every screen names a format the same way.

export const SUPPORTED_IMAGE_EXTENSIONS = [
  "png", "jpg", "jpeg", "webp", "tif", "tiff", "bmp", "gif", "heic", "heif", "avif",
] as const;

export const CONVERTIBLE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "heic", "heif", "tif", "tiff"] as const;

export type SourceFormat = "jpeg" | "png" | "webp" | "heic" | "tiff";
export type OutputFormat = "jpeg" | "png" | "webp";

const SOURCE_FORMAT_BY_EXTENSION: Readonly<Record<string, SourceFormat>> = {
  jpg: "jpeg", jpeg: "jpeg", png: "png", webp: "webp", heic: "heic", heif: "heic", tif: "tiff", tiff: "tiff",
};

/** Lower-cased text after the last dot of the last path segment, or "". */
export function extensionOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function sourceFormatFromPath(path: string): SourceFormat | null {
  return SOURCE_FORMAT_BY_EXTENSION[extensionOf(path)] ?? null;
}

const FORMAT_LABELS: Readonly<Record<string, string>> = {
  jpeg: "JPEG", png: "PNG", webp: "WebP", heic: "HEIC", tiff: "TIFF",
};

export function formatLabel(format: string | null | undefined): string {
  return (format && FORMAT_LABELS[format]) || "—";
}

/** Extension (with its dot) of a file written in an output format; anything unknown is WebP. */
export function extensionForFormat(format: string): string {
  if (format === "jpeg") return ".jpg";
  if (format === "png") return ".png";
  return ".webp";
}

export const CONVERT_OUTPUT_FORMATS: readonly OutputFormat[] = ["jpeg", "png", "webp"];
export const DEFAULT_CONVERT_FORMAT: OutputFormat = "jpeg";
export const DEFAULT_FLATTEN_BACKGROUND = "#FFFFFF";
export const BACKGROUND_SWATCHES = ["#FFFFFF", "#000000", "#F5F5F5"] as const;

export type CompressFormat = "jpeg" | "png" | "webp" | "gif";
export const COMPRESS_INPUT_FORMATS: Readonly<Record<string, CompressFormat>> = {
  jpg: "jpeg", jpeg: "jpeg", png: "png", webp: "webp", gif: "gif",
};

export type CompressPresetId = "light" | "standard" | "strong" | "extreme";
export const COMPRESS_PRESETS: readonly { id: CompressPresetId; quality: number }[] = [
  { id: "light", quality: 90 },
  { id: "standard", quality: 80 },
  { id: "strong", quality: 65 },
  { id: "extreme", quality: 45 },
];

/** The preset whose quality this is, or null for a custom quality. */
export function compressPresetForQuality(quality: number): CompressPresetId | null {
  return COMPRESS_PRESETS.find((p) => p.quality === quality)?.id ?? null;
}
