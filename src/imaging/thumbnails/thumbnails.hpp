// Previews for the file lists: an image file becomes a small upright JPEG or PNG in the thumbnail
// cache folder, named by a digest of the file's identity so it is made once and found again.
//
// Shared rules:
//  - The cache folder is "thumbnails" under the application cache directory (thumbnail_cache_dir);
//    the caller resolves the application cache directory and passes the folder in.
//  - Cache files are <key>.jpg (opaque) and <key>.png (with transparency). They are written to
//    ".<key>.<nanoseconds>.tmp" first and renamed into place, so a reader never sees half a file
//    and any number of threads or processes may ask for the same preview at once.
//  - Failures are message texts; nothing here keeps state beyond the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

inline constexpr uint32_t kDefaultThumbnailEdge = 360;
inline constexpr uint32_t kMinThumbnailEdge = 64;
inline constexpr uint32_t kMaxThumbnailEdge = 1024;
/// Files the start-up pruning leaves in the cache folder.
inline constexpr size_t kThumbnailCacheLimit = 600;
inline constexpr uint8_t kThumbnailJpegQuality = 82;
inline constexpr std::string_view kThumbnailDirName = "thumbnails";

/// `app_cache_dir` / "thumbnails".
std::filesystem::path thumbnail_cache_dir(const std::filesystem::path& app_cache_dir);

/// clamp(requested, 64, 1024).
uint32_t clamp_thumbnail_edge(uint32_t requested);

/// A file's identity as the cache key sees it: its length and last modification time.
struct ThumbnailSourceStamp {
    uint64_t length = 0;
    int64_t mtime_seconds = 0;       ///< since 1970-01-01 00:00 UTC; negative before
    uint32_t mtime_nanoseconds = 0;  ///< 0..999,999,999
};

/// 24 lowercase hex digits: the first 12 bytes of SHA-256 over the path's text (ill-formed UTF-8
/// replaced by U+FFFD, otherwise exactly as given), "|", the length (8 bytes little-endian), the
/// modification time in nanoseconds since 1970 (16 bytes little-endian, 0 before 1970) and the
/// edge (4 bytes little-endian). Fails only when the digest cannot be computed.
std::expected<std::string, std::string> thumbnail_cache_key(const std::filesystem::path& source,
                                                            const ThumbnailSourceStamp& stamp, uint32_t edge);

/// The path of the preview of `source` with the longer side at most clamp(requested_edge): the
/// source itself for GIF files (by extension) and for JPEG, PNG and WebP files that are upright
/// (orientation 1) and small enough; otherwise a cache file, made on a miss from the loaded
/// picture (sRGB, upright), shrunk with the bilinear filter, PNG when any alpha is below 255, else
/// JPEG quality 82 on white. A JPEG is decoded at a reduced DCT scale when that still leaves at
/// least twice the preview's sides. A hit costs one stat and one or two existence checks.
/// Messages: kPathHasNul for a path holding a NUL (checked first), "cannot stat <path>: <cause>",
/// "not a file: <path>", thumbnail_cache_key's, the loader's texts,
/// "cannot read <path>: <cause>", "thumbnail has zero dimensions", resize_thumbnail's texts,
/// "cannot create thumbnail cache dir: <cause>", the encoders' texts, and
/// "cannot write thumbnail cache: <cause>" when the temporary file cannot be written or moved
/// into place (the temporary file is then removed).
std::expected<std::filesystem::path, std::string> get_or_create_thumbnail(const std::filesystem::path& source,
                                                                          const std::filesystem::path& cache_dir,
                                                                          uint32_t requested_edge = kDefaultThumbnailEdge);

/// Bilinear resample to width x height with colour weighted by alpha; the same size is a copy.
/// Messages: "cannot wrap thumbnail source: <cause>", "cannot resize thumbnail: <cause>",
/// "cannot build thumbnail RGBA buffer".
std::expected<RgbaImage, std::string> resize_thumbnail(const RgbaImage& image, uint32_t width, uint32_t height);

/// Keeps at most `limit` regular files (links followed) directly in `dir`: the oldest by
/// modification time are deleted first, equal times in listing order. Every regular file counts;
/// subfolders are never touched. Unreadable entries, a missing folder and failed deletions are
/// passed over silently; it never creates the folder.
void prune_thumbnail_cache(const std::filesystem::path& dir, size_t limit = kThumbnailCacheLimit);

}  // namespace morvane::imaging
