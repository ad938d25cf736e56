// The plain records of the split tool: one request per image with its grid or tile-size mode,
// its result, and the batch item that is also the payload of each progress event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::split {

using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::OutputFormat;
using imaging::SourceFormat;

inline constexpr uint8_t kDefaultSplitQuality = 92;
inline constexpr uint64_t kMaxTilesPerImage = 400;

/// `rows` x `cols` tiles of near-equal size.
struct SplitGrid {
    uint32_t rows = 0;
    uint32_t cols = 0;
    bool operator==(const SplitGrid&) const = default;
};

/// Tiles of a fixed size; an axis without a size is not cut.
struct SplitFixedSize {
    std::optional<uint32_t> tile_width;
    std::optional<uint32_t> tile_height;
    bool operator==(const SplitFixedSize&) const = default;
};

using SplitMode = std::variant<SplitGrid, SplitFixedSize>;

/// "original" follows the source: JPEG, PNG and WebP keep theirs, HEIC gives JPEG, TIFF PNG.
enum class SplitFormat : uint8_t { Original, Png, Jpeg, Webp };

/// Beside the source, in a new folder named after it, or in `outputDir`.
enum class SplitSaveMode : uint8_t { Original, Subfolder, Custom };

struct SplitRequest {
    std::string input;
    SplitMode mode = SplitGrid{};
    SplitFormat format = SplitFormat::Original;
    uint8_t quality = kDefaultSplitQuality;   ///< clamped to 10..100 when used
    std::optional<std::string> background;    ///< JPEG flattening colour; absent or blank: white
    SplitSaveMode save_mode = SplitSaveMode::Original;
    std::optional<std::string> output_dir;    ///< used by SplitSaveMode::Custom

    bool operator==(const SplitRequest&) const = default;
};

/// Written to JSON in this member order.
struct SplitResult {
    std::string input;
    std::string output_dir;            ///< the folder written into (lossy UTF-8)
    std::string first_output;          ///< empty when nothing was written
    std::vector<std::string> outputs;  ///< every tile, in tile order
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat format = OutputFormat::Jpeg;
    uint32_t source_width = 0;         ///< decoded, upright
    uint32_t source_height = 0;
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t tile_count = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;            ///< all tiles together
    std::optional<uint8_t> quality;    ///< the clamped quality; absent for PNG
    bool lossless = false;             ///< PNG only
    uint64_t elapsed_ms = 0;
    std::vector<ConversionWarning> warnings;  ///< multiPage, bitDepth, then one alphaFlattened

    bool operator==(const SplitResult&) const = default;
};

using SplitBatchItem = imaging::BatchItem<SplitResult>;

}  // namespace morvane::split
