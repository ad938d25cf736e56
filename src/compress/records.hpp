// The plain records of the compression tool: one request, its result, the batch item, and the two
// encoder results (target-size search, lossy PNG) that the pipeline's output encoder shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/batch_target.hpp"
#include "imaging/compress_format.hpp"
#include "imaging/tool_quality.hpp"

namespace morvane::compress {

using imaging::CompressFormat;

/// Request default quality (the `compress_image` / `compress_images` request reader's default).
inline constexpr uint8_t kDefaultCompressQuality = 82;

/// JPEG, WebP and lossy-PNG qualities are used within 10..100, whatever the request says.
using imaging::clamp_tool_quality;
using imaging::kMaxToolQuality;
using imaging::kMinToolQuality;

/// One image to compress. Defaults are those of the request reader; `input`, `output` and
/// `format` are required there.
struct CompressRequest {
    std::string input;                        ///< source path as given
    std::string output;                       ///< requested output path
    CompressFormat format = CompressFormat::Jpeg;
    uint8_t quality = kDefaultCompressQuality;  ///< 0..255 accepted; clamped to 10..100 when used
    std::optional<uint64_t> target_bytes;     ///< present (even 0): search the quality for this budget
    bool keep_metadata = false;               ///< copy the source's EXIF block into the output
    bool overwrite = false;                   ///< handed to output placement

    bool operator==(const CompressRequest&) const = default;
};

/// What one compression wrote. Written to JSON in this member order.
struct CompressResult {
    std::string input;                        ///< the request's input, as given
    std::string output;                       ///< the path actually written (lossy UTF-8)
    CompressFormat format = CompressFormat::Jpeg;  ///< the requested format
    uint64_t bytes_in = 0;                    ///< size of the source file
    uint64_t bytes_out = 0;                   ///< size of the bytes written
    uint32_t width = 0;                       ///< upright pixel size of the result
    uint32_t height = 0;
    std::optional<uint8_t> quality;           ///< absent when the source bytes were kept
    std::optional<uint16_t> palette_size;     ///< lossy PNG (and GIF) only
    bool lossless = false;                    ///< true only when the source bytes were kept
    uint64_t elapsed_ms = 0;                  ///< whole milliseconds of the call
    std::vector<std::string> warnings;        ///< plain texts, in the order they arose

    bool operator==(const CompressResult&) const = default;
};

/// The record of one batch item, also the payload of "morvane://compress-progress".
using CompressBatchItem = imaging::BatchItem<CompressResult>;

/// The result of a target-size search: the bytes, the quality they were made with, and for lossy
/// PNG the palette size of that very encode.
struct TargetedEncode {
    std::vector<uint8_t> bytes;
    uint8_t quality = 0;
    std::optional<uint16_t> palette_size;

    bool operator==(const TargetedEncode&) const = default;
};

/// An indexed PNG file and the number of its palette entries (1..256).
struct LossyPng {
    std::vector<uint8_t> bytes;
    uint16_t palette_size = 0;

    bool operator==(const LossyPng&) const = default;
};

/// Warning texts of the compression results (plain texts, like every compression warning).
namespace compress_warnings {
/// The re-encode was not smaller than a source in the same format, so the source was copied.
inline constexpr std::string_view kKeptOriginalBytes =
    "compressed output was not smaller than the source; kept original bytes";
/// Follows kKeptOriginalBytes when the request asked for no metadata and the copied source carries
/// some of its own (EXIF with any GPS position, XMP, IPTC, an ICC profile): the user must not
/// believe it was removed.
inline constexpr std::string_view kMetadataKept =
    "kept original bytes still carry the source's metadata (EXIF, GPS, ICC profile) although keepMetadata is off";
/// A rebuilt GIF was not smaller than its source, which was written instead.
inline constexpr std::string_view kGifKeptOriginal = "output was not smaller; original GIF preserved";
/// The source holds `pages` (2 or more) pages or animation frames and the output only the first:
/// the condition of the conversion's "multiPage" warning, as compression's plain text.
inline std::string pages_dropped(uint32_t pages) {
    return "source has " + std::to_string(pages) +
           " pages or frames; only the first was compressed, the rest were dropped";
}
/// Two items of one batch wrote the same file and the later one's output replaced this item's.
inline std::string output_replaced_by_later(const imaging::BatchReplacement& replacement) {
    return "output " + imaging::replaced_by_later_text(replacement);
}
/// This item's output replaced the one an earlier item of the batch had written there.
inline std::string output_replaced_earlier(const imaging::BatchReplacement& replacement) {
    return "output " + imaging::replaced_earlier_text(replacement);
}
}  // namespace compress_warnings

}  // namespace morvane::compress
