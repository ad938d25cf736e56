// The plain records of the sticker outline tool: the style settings with their two nested records,
// the four requests, and what the commands and the progress event report.
#pragma once

#include <array>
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

namespace morvane::outline {

using imaging::ConversionWarning;
using imaging::ItemPhase;
using imaging::OutputFormat;
using imaging::SourceFormat;

/// Catalog id of the segmentation model used when a request names none.
inline constexpr std::string_view kDefaultOutlineModelId = "remove-bg-birefnet-lite-fp16";

enum class OutlineStyle : uint8_t { Solid, Double, Dashed, Glow };
enum class OutlineCanvasMode : uint8_t { AutoPad, KeepOriginal };
enum class OutlineBackgroundMode : uint8_t { Transparent, Solid };

struct OutlineShadowConfig {
    bool enabled = true;
    float angle_deg = 135.0f;
    float distance_ratio = 0.014f;
    float blur_ratio = 0.024f;
    float opacity = 0.28f;
    std::string color = "#000000";

    bool operator==(const OutlineShadowConfig&) const = default;
};

struct OutlineOffsetConfig {
    bool enabled = false;
    float offset_x_ratio = 0.022f;
    float offset_y_ratio = 0.022f;
    std::string color = "#FF4D4F";

    bool operator==(const OutlineOffsetConfig&) const = default;
};

inline OutlineShadowConfig default_outline_shadow() { return {}; }
inline OutlineOffsetConfig default_outline_offset() { return {}; }

/// Ratios are fractions of the subject's reference size (featherRatio: of the band width); ranges
/// are applied when drawing, not when reading.
struct OutlineConfig {
    bool auto_cutout = true;
    bool denoise = true;
    float smoothness = 0.35f;
    OutlineStyle style = OutlineStyle::Solid;
    float width_ratio = 0.032f;
    std::string color = "#FFFFFF";
    float gap_ratio = 0.0f;
    float feather_ratio = 0.0f;
    float outer_width_ratio = 0.018f;
    std::string outer_color = "#111111";
    float dash_base_width_ratio = 0.022f;
    std::string dash_base_color = "#FFFFFF";
    float dash_offset_ratio = 0.01f;
    float dash_stroke_ratio = 0.007f;
    float dash_length_ratio = 0.028f;
    float dash_gap_ratio = 0.018f;
    std::string dash_color = "#18181B";
    float glow_radius_ratio = 0.06f;
    float glow_intensity = 0.85f;
    bool glow_core_edge = true;
    OutlineShadowConfig shadow = default_outline_shadow();
    OutlineOffsetConfig offset = default_outline_offset();
    OutlineCanvasMode canvas_mode = OutlineCanvasMode::AutoPad;
    float extra_padding_ratio = 0.02f;
    OutlineBackgroundMode background_mode = OutlineBackgroundMode::Transparent;
    std::string background_color = "#FFFFFF";

    bool operator==(const OutlineConfig&) const = default;
};

inline OutlineConfig default_outline_config() { return {}; }

struct OutlinePrepareRequest {
    std::string input;
    bool auto_cutout = true;
    bool denoise = true;
    float smoothness = 0.35f;
    std::optional<std::string> model_id;

    bool operator==(const OutlinePrepareRequest&) const = default;
};

struct OutlineContourRequest {
    std::string input;
    bool auto_cutout = true;
    bool denoise = true;
    float smoothness = 0.35f;
    float contour_offset_ratio = 0.0f;

    bool operator==(const OutlineContourRequest&) const = default;
};

struct OutlineCopyRequest {
    std::string input;
    OutlineConfig config = default_outline_config();
    std::optional<std::string> model_id;

    bool operator==(const OutlineCopyRequest&) const = default;
};

struct OutlineExportRequest {
    std::string input;
    std::string output;
    bool overwrite = false;
    OutlineConfig config = default_outline_config();
    OutputFormat format = OutputFormat::Png;
    uint8_t quality = 92;
    std::optional<std::string> model_id;

    bool operator==(const OutlineExportRequest&) const = default;
};

struct OutlineBox {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const OutlineBox&) const = default;
};

/// The reply of outline_prepare.
struct OutlinePrepareResult {
    std::string input;
    SourceFormat source_format = SourceFormat::Png;
    uint64_t bytes_in = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    bool has_source_alpha = false;
    uint32_t ref_dim = 1;
    OutlineBox bbox;
    uint32_t pad_px = 0;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
    uint32_t preview_width = 0;
    uint32_t preview_height = 0;
    float max_distance_px = 1.0f;
    std::string fg_preview_path;
    std::string sdf_preview_path;
    uint64_t elapsed_ms = 0;
    bool cached = false;

    bool operator==(const OutlinePrepareResult&) const = default;
};

/// A point as fractions of the work canvas; a loop closes implicitly.
using OutlinePoint = std::array<float, 2>;
using OutlineLoop = std::vector<OutlinePoint>;

struct OutlineContourResult {
    std::vector<OutlineLoop> loops;

    bool operator==(const OutlineContourResult&) const = default;
};

/// What one exported image wrote; written in this member order.
struct OutlineItemResult {
    std::string input;
    std::string output;
    SourceFormat source_format = SourceFormat::Png;
    OutputFormat output_format = OutputFormat::Png;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t elapsed_ms = 0;
    bool reused_cache = false;
    /// Only when two items of one batch wrote this file: "outputReplaced" when a later item's output
    /// replaced this one's, "replacedEarlierOutput" when this one replaced an earlier item's. None
    /// otherwise, and then the record is written without the member.
    std::optional<std::vector<ConversionWarning>> warnings{};

    bool operator==(const OutlineItemResult&) const = default;
};

using OutlineBatchItem = imaging::BatchItem<OutlineItemResult>;

/// Payload of "morvane://outline-progress".
struct OutlineProgress {
    uint64_t index = 0;
    std::string input;
    ItemPhase phase = ItemPhase::Running;
    std::optional<OutlineItemResult> outcome;
    std::optional<std::string> error;

    bool operator==(const OutlineProgress&) const = default;
};

}  // namespace morvane::outline
