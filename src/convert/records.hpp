// The plain records of the conversion tool and of the two probing jobs beside it: one conversion
// request and its result with coded warnings, and the per-file facts of the folder listing and
// of the path probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::convert {

using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::conversion_warning_code_name;
using imaging::OutputFormat;
using imaging::SourceFormat;

/// Request default quality (the `convert_image` / `convert_images` request reader's default).
inline constexpr uint8_t kDefaultConvertQuality = 90;

/// One image to convert. Defaults are those of the request reader; `input`, `output` and `format`
/// are required there.
struct ConvertRequest {
    std::string input;                       ///< source path as given
    std::string output;                      ///< requested output path
    OutputFormat format = OutputFormat::Jpeg;
    uint8_t quality = kDefaultConvertQuality;  ///< 0..255 accepted; clamped to 10..100 when used
    std::optional<std::string> background;   ///< JPEG flattening colour; absent or blank: white
    bool overwrite = false;                  ///< handed to output placement

    bool operator==(const ConvertRequest&) const = default;
};

/// What one conversion wrote. Written to JSON in this member order.
struct ConvertResult {
    std::string input;                   ///< the request's input, as given
    std::string output;                  ///< the path actually written (lossy UTF-8)
    SourceFormat source_format = SourceFormat::Jpeg;  ///< of the decoded source
    OutputFormat format = OutputFormat::Jpeg;         ///< the requested format
    uint64_t bytes_in = 0;               ///< bytes read
    uint64_t bytes_out = 0;              ///< bytes written
    uint32_t width = 0;                  ///< decoded, upright
    uint32_t height = 0;
    std::optional<uint8_t> quality;      ///< the clamped quality for JPEG and WebP; absent for PNG
    bool lossless = false;               ///< true for PNG only
    uint32_t pages = 1;                  ///< the source's page count
    uint8_t bit_depth = 8;               ///< the source's bits per channel
    uint64_t elapsed_ms = 0;             ///< whole milliseconds of the call
    std::vector<ConversionWarning> warnings;  ///< multiPage, bitDepth, alphaFlattened, in that order

    bool operator==(const ConvertResult&) const = default;
};

/// The record of one batch item, also the payload of "morvane://convert-progress".
using ConvertBatchItem = imaging::BatchItem<ConvertResult>;

/// One image file of a folder listing.
struct ConvertibleImage {
    std::string path;         ///< folder joined with the file name (lossy UTF-8)
    std::string name;         ///< the file name (lossy UTF-8)
    uint64_t size_bytes = 0;  ///< as recorded in the folder listing
    uint32_t width = 0;       ///< upright; 0 when the header cannot be read
    uint32_t height = 0;
    SourceFormat format = SourceFormat::Jpeg;  ///< from the header, else from the extension
    uint32_t pages = 1;
    uint8_t bit_depth = 8;
    bool has_alpha = false;

    bool operator==(const ConvertibleImage&) const = default;
};

/// The probe of one requested path; on failure the sizes are 0 and `error` says why.
struct ProbedImage {
    std::string path;         ///< as given
    std::string name;         ///< the file name (lossy UTF-8), or the whole path when it has none
    uint64_t size_bytes = 0;
    uint32_t width = 0;       ///< upright
    uint32_t height = 0;
    std::optional<SourceFormat> format;  ///< none when neither header nor extension tells
    uint32_t pages = 0;
    uint8_t bit_depth = 0;
    bool has_alpha = false;
    std::optional<std::string> error;

    bool operator==(const ProbedImage&) const = default;
};

}  // namespace morvane::convert
