// The plain records of the crop-and-resize tool: the five resize modes, the request of one image,
// the plan that turns a mode into crop, scale and canvas, the result and the snap targets of the
// crop frame. JSON forms live in the command layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/geometry_helpers.hpp"
#include "imaging/source_format.hpp"
#include "subject/auto_crop.hpp"

namespace morvane::resize {

using imaging::OutputFormat;
using imaging::PixelRect;
using imaging::SourceFormat;
using subject::AutoCropParams;

enum class ResizeEdge : uint8_t { Width, Height, Long, Short };
enum class ResizeFit : uint8_t { Cover, Contain, Inside, Stretch };
enum class ResizeAnchor : uint8_t { TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom, BottomRight };
enum class ResizeFilter : uint8_t { Lanczos3, CatmullRom, Mitchell, Nearest };

struct ResizeScale {
    double percent = 100;
    bool operator==(const ResizeScale&) const = default;
};

struct ResizeEdgeLength {
    ResizeEdge edge = ResizeEdge::Long;
    uint32_t pixels = 0;
    bool operator==(const ResizeEdgeLength&) const = default;
};

struct ResizeFixed {
    uint32_t width = 0;
    uint32_t height = 0;
    ResizeFit fit = ResizeFit::Cover;
    ResizeAnchor anchor = ResizeAnchor::Center;
    bool transparent_pad = false;
    bool operator==(const ResizeFixed&) const = default;
};

/// A rectangle in source pixels of the image as turned by rotate and the flips.
struct ResizeManual {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    std::optional<uint32_t> output_width;
    std::optional<uint32_t> output_height;
    uint16_t rotate = 0;  ///< clockwise degrees; 0, 90, 180, 270 after reduction modulo 360
    bool flip_h = false;
    bool flip_v = false;
    bool transparent_pad = false;
    bool operator==(const ResizeManual&) const = default;
};

/// "scale", "edge", "fixed", "manual", "autoCrop", in that order.
using ResizeMode = std::variant<ResizeScale, ResizeEdgeLength, ResizeFixed, ResizeManual, AutoCropParams>;

inline constexpr uint8_t kDefaultResizeQuality = 90;

struct ResizeRequest {
    std::string input;
    std::string output;
    ResizeMode mode;
    bool without_enlargement = false;
    ResizeFilter filter = ResizeFilter::Lanczos3;
    OutputFormat format = OutputFormat::Jpeg;
    uint8_t quality = kDefaultResizeQuality;  ///< 0..255 accepted; clamped to 10..100 when used
    std::optional<std::string> background;    ///< padding and flattening colour; absent or blank: white
    bool overwrite = false;
    bool operator==(const ResizeRequest&) const = default;
};

enum class ResizeWarningCode : uint8_t {
    AlphaFlattened,
    MultiPage,
    BitDepth,
    NotEnlarged,
    FallbackCenter,
    SubjectNearEdge,
    MarginClamped,
    CanvasPadded,
    OutputReplaced,         ///< a later item of the batch replaced this item's output
    ReplacedEarlierOutput,  ///< this item's output replaced an earlier item's
};

struct ResizeWarning {
    ResizeWarningCode code = ResizeWarningCode::NotEnlarged;
    std::optional<std::string> detail;
    bool operator==(const ResizeWarning&) const = default;
};

/// Part of the source in source pixels; may be fractional.
struct CropRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const CropRect&) const = default;
};

/// What to take from the source, how large to resample it and where it sits on the canvas.
/// Always offset_x + scaled_width <= canvas_width and offset_y + scaled_height <= canvas_height.
struct ResizePlan {
    std::optional<CropRect> crop;  ///< none: the whole source
    uint32_t canvas_width = 1;
    uint32_t canvas_height = 1;
    uint32_t scaled_width = 1;
    uint32_t scaled_height = 1;
    uint32_t offset_x = 0;
    uint32_t offset_y = 0;
    bool transparent_pad = false;
    bool not_enlarged = false;
    std::vector<ResizeWarning> warnings;
    bool operator==(const ResizePlan&) const = default;
};

struct ResizeResult {
    std::string input;
    std::string output;
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat format = OutputFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t source_width = 0;  ///< loaded, EXIF-upright, before the manual turn
    uint32_t source_height = 0;
    uint32_t width = 0;  ///< the plan's canvas
    uint32_t height = 0;
    std::optional<uint8_t> quality;  ///< the clamped quality for JPEG and WebP
    bool lossless = false;           ///< PNG only
    uint64_t elapsed_ms = 0;
    std::vector<ResizeWarning> warnings;
    bool operator==(const ResizeResult&) const = default;
};

using ResizeBatchItem = imaging::BatchItem<ResizeResult>;

struct CropSnapTargets {
    uint32_t width = 0;
    uint32_t height = 0;
    bool has_transparency = false;
    std::optional<PixelRect> content_bounds;
    std::vector<PixelRect> regions;  ///< largest first, at most 48
    bool operator==(const CropSnapTargets&) const = default;
};

}  // namespace morvane::resize
