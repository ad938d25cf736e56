// The plain records of the upscaling tool: one request, the result of a written file, the batch
// item of the command's reply and the progress payload of "morvane://upscale-progress".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/item_phase.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::upscale {

using imaging::OutputFormat;
using imaging::SourceFormat;
using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::ItemPhase;
using imaging::item_phase_name;

/// "2x" or "4x": the factor by which each side grows.
enum class UpscaleScale : uint8_t { X2, X4 };

constexpr std::string_view upscale_scale_name(UpscaleScale scale) { return scale == UpscaleScale::X2 ? "2x" : "4x"; }
constexpr uint32_t upscale_factor(UpscaleScale scale) { return scale == UpscaleScale::X2 ? 2 : 4; }

/// Catalog id of the upscaling model a request without `modelId` uses.
inline constexpr std::string_view kDefaultUpscaleModelId = "upscale-nomos-webphoto-realplksr-fp16";
/// Quality of a request without `quality` (the request reader's default).
inline constexpr uint8_t kDefaultUpscaleQuality = 92;

/// One image to upscale. `input`, `output`, `scale` and `format` are required by the reader.
struct UpscaleRequest {
    std::string input;                        ///< source path as given
    std::string output;                       ///< requested output path
    UpscaleScale scale = UpscaleScale::X4;
    OutputFormat format = OutputFormat::Png;
    uint8_t quality = kDefaultUpscaleQuality;  ///< clamped to 10..100 for JPEG and WebP
    std::optional<std::string> background;    ///< JPEG flattening colour; absent: white
    bool overwrite = false;
    std::optional<std::string> model_id;      ///< absent: kDefaultUpscaleModelId

    bool operator==(const UpscaleRequest&) const = default;
};

/// What one request wrote. Written to JSON in this member order.
struct UpscaleResult {
    std::string input;                        ///< the request's input, unchanged
    std::string output;                       ///< the path actually written
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat format = OutputFormat::Png;
    UpscaleScale scale = UpscaleScale::X4;
    uint64_t bytes_in = 0;                    ///< size of the source file read
    uint64_t bytes_out = 0;                   ///< size of the encoded output
    uint32_t source_width = 0;                ///< decoded, upright
    uint32_t source_height = 0;
    uint32_t width = 0;                       ///< of the output
    uint32_t height = 0;
    std::optional<uint8_t> quality;           ///< the clamped quality for JPEG and WebP; none for PNG
    bool lossless = false;                    ///< true for PNG
    uint64_t elapsed_ms = 0;                  ///< item start (before the overwrite guard) to file written
    std::string provider;                     ///< the session's provider label, "CPU"
    std::vector<ConversionWarning> warnings;  ///< multiPage, bitDepth, alphaFlattened as they arose

    bool operator==(const UpscaleResult&) const = default;
};

/// One per request, in request order; the command's reply is the list.
using UpscaleBatchItem = imaging::BatchItem<UpscaleResult>;

/// Payload of "morvane://upscale-progress". "running": tiles done so far of the item's total;
/// "done": 1 of 1 at 100 with the outcome; "error" and "cancelled": 0 of 0 at 0.
struct UpscaleProgress {
    uint64_t index = 0;
    std::string input;
    ItemPhase phase = ItemPhase::Running;
    uint64_t tile_current = 0;
    uint64_t tile_total = 0;
    double percent = 0.0;
    std::optional<UpscaleResult> outcome;  ///< with "done"
    std::optional<std::string> error;      ///< with "error"

    bool operator==(const UpscaleProgress&) const = default;
};

}  // namespace morvane::upscale
