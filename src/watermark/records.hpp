// The plain records of the watermark tool: the watermark settings, one image's request and result,
// the batch item, and the font families the text stamps can use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::watermark {

using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::OutputFormat;
using imaging::SourceFormat;

enum class WatermarkKind : uint8_t { Text, Image };
enum class WatermarkSizeMode : uint8_t { Px, Percent };
enum class WatermarkPosition : uint8_t { Fixed, Tile };
/// Row by row from the top left: index / 3 is the row, index % 3 the column.
enum class WatermarkAnchor : uint8_t { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };

inline constexpr uint8_t kDefaultWatermarkQuality = 90;

/// Everything that describes the mark, kept as given; ranges are checked by
/// validate_watermark_config, not when reading.
struct WatermarkConfig {
    WatermarkKind kind = WatermarkKind::Text;
    std::string text;
    std::optional<std::string> font_family;
    std::optional<std::string> color;       ///< none: white
    std::optional<std::string> image_path;  ///< surrounding white space is ignored
    double size = 48;                       ///< px, or percent of the image's shorter side
    WatermarkSizeMode size_mode = WatermarkSizeMode::Px;
    double rotation = 0;                    ///< degrees, clockwise on screen
    double opacity = 40;                    ///< percent
    WatermarkPosition position = WatermarkPosition::Fixed;
    WatermarkAnchor anchor = WatermarkAnchor::Center;
    double margin = 24;
    double gap_x = 32;
    double gap_y = 32;

    bool operator==(const WatermarkConfig&) const = default;
};

struct WatermarkRequest {
    std::string input;
    std::string output;
    WatermarkConfig watermark;
    OutputFormat format = OutputFormat::Jpeg;
    uint8_t quality = kDefaultWatermarkQuality;  ///< clamped to 10..100 when used
    std::optional<std::string> background;       ///< JPEG flattening colour; none: white
    bool overwrite = false;

    bool operator==(const WatermarkRequest&) const = default;
};

struct WatermarkResult {
    std::string input;                   ///< the request's text
    std::string output;                  ///< the path written
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat format = OutputFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<uint8_t> quality;      ///< the clamped quality for JPEG and WebP; none for PNG
    bool lossless = false;               ///< true for PNG only
    uint64_t elapsed_ms = 0;
    std::vector<ConversionWarning> warnings;  ///< multiPage, bitDepth, alphaFlattened as they arose

    bool operator==(const WatermarkResult&) const = default;
};

/// The record of one batch item, also the payload of "morvane://watermark-progress".
using WatermarkBatchItem = imaging::BatchItem<WatermarkResult>;

/// One font family of the font picker.
struct FontInfo {
    std::string family;                       ///< the value for WatermarkConfig::font_family
    std::string display_name;                 ///< a localised name when the face has one
    bool is_user_font = false;
    std::optional<std::string> preview_path;  ///< user fonts in ttf, otf, woff or woff2 only

    bool operator==(const FontInfo&) const = default;
};

}  // namespace morvane::watermark
