// The plain records of the white product background tool: the composition settings shared by the
// batch request and the pipeline step, the two requests, and what the commands and events report.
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

namespace morvane::white_bg {

using imaging::ConversionWarning;
using imaging::ItemPhase;
using imaging::OutputFormat;
using imaging::SourceFormat;

/// Catalog id of the segmentation model used when a request names none.
inline constexpr std::string_view kDefaultCutoutModelId = "remove-bg-birefnet-lite-fp16";

enum class WhiteBgCanvasPreset : uint8_t { Square1200, Square800, Square2000, Portrait34, Original };

/// "flatLay" draws the soft directional shadow; every other text means none.
enum class WhiteBgShadowMode : uint8_t { FlatLay, None };

/// "#FFFFFF": the background when a request gives none.
inline std::string default_white_bg_color() { return "#FFFFFF"; }

/// The composition settings. Ranges are applied when composing, not when reading.
struct WhiteBgStepConfig {
    bool auto_cutout = true;
    WhiteBgCanvasPreset canvas_preset = WhiteBgCanvasPreset::Square1200;
    float content_ratio = 0.76f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    std::string background_color = default_white_bg_color();
    WhiteBgShadowMode shadow_mode = WhiteBgShadowMode::None;
    float light_azimuth = 315.0f;
    float light_elevation = 62.0f;
    float shadow_intensity = 0.58f;
    float shadow_softness = 0.48f;

    bool operator==(const WhiteBgStepConfig&) const = default;
};

/// One image to compose: the settings plus its files, format and cut-out model.
struct WhiteBgRequest : WhiteBgStepConfig {
    std::string input;
    std::string output;
    bool overwrite = false;
    OutputFormat format = OutputFormat::Jpeg;
    uint8_t quality = 92;
    std::optional<std::string> cutout_model_id;  ///< absent: kDefaultCutoutModelId

    const WhiteBgStepConfig& settings() const { return *this; }
    bool operator==(const WhiteBgRequest&) const = default;
};

struct WhiteBgPrepareRequest {
    std::string input;
    bool auto_cutout = true;
    std::optional<std::string> cutout_model_id;

    bool operator==(const WhiteBgPrepareRequest&) const = default;
};

/// What one request wrote; written to JSON in this member order.
struct WhiteBgResult {
    std::string input;
    std::string output;  ///< the path actually written
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat output_format = OutputFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    uint32_t width = 0;  ///< the canvas
    uint32_t height = 0;
    uint64_t elapsed_ms = 0;
    bool reused_cache = false;
    /// Only when two items of one batch wrote this file: "outputReplaced" when a later item's output
    /// replaced this one's, "replacedEarlierOutput" when this one replaced an earlier item's. None
    /// otherwise, and then the record is written without the member.
    std::optional<std::vector<ConversionWarning>> warnings{};

    bool operator==(const WhiteBgResult&) const = default;
};

using WhiteBgBatchItem = imaging::BatchItem<WhiteBgResult>;

/// Payload of "morvane://white-bg-progress".
struct WhiteBgProgress {
    uint64_t index = 0;
    std::string input;
    ItemPhase phase = ItemPhase::Running;
    std::optional<WhiteBgResult> outcome;  ///< with "done"
    std::optional<std::string> error;      ///< with "error"

    bool operator==(const WhiteBgProgress&) const = default;
};

/// The reply of white_bg_prepare.
struct WhiteBgPrepareResult {
    std::string input;
    SourceFormat source_format = SourceFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    uint32_t crop_width = 0;
    uint32_t crop_height = 0;
    std::string cutout_preview_path;
    uint64_t elapsed_ms = 0;
    bool cached = false;

    bool operator==(const WhiteBgPrepareResult&) const = default;
};

}  // namespace morvane::white_bg
