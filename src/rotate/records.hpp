// The plain records of the rotate tool: one request per file, its result, and the batch item that
// is also the payload of each progress event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::rotate {

using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::OutputFormat;
using imaging::SourceFormat;

inline constexpr uint8_t kDefaultRotateQuality = 92;

struct RotateRequest {
    std::string input;
    std::string output;        ///< the input itself to replace the source (with `overwrite`)
    uint16_t rotate = 0;       ///< clockwise degrees, any value; taken modulo 360
    bool flip_h = false;
    bool flip_v = false;
    OutputFormat format = OutputFormat::Jpeg;
    uint8_t quality = kDefaultRotateQuality;  ///< clamped to 10..100 when used
    std::optional<std::string> background;    ///< JPEG flattening colour; absent or blank: white
    bool overwrite = false;

    bool operator==(const RotateRequest&) const = default;
};

/// Written to JSON in this member order.
struct RotateResult {
    std::string input;
    std::string output;          ///< the path written (lossy UTF-8)
    bool overwritten = false;    ///< the source file itself was replaced
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat format = OutputFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t source_width = 0;   ///< decoded, upright
    uint32_t source_height = 0;
    uint32_t width = 0;          ///< after the turn
    uint32_t height = 0;
    std::optional<uint8_t> quality;  ///< the clamped quality; absent for PNG
    bool lossless = false;           ///< PNG only
    uint64_t elapsed_ms = 0;
    std::vector<ConversionWarning> warnings;  ///< multiPage, bitDepth, alphaFlattened

    bool operator==(const RotateResult&) const = default;
};

using RotateBatchItem = imaging::BatchItem<RotateResult>;

}  // namespace morvane::rotate
