// The automatic crop of the resize tool: from the source size, the detected subject and the
// user's settings, the crop rectangle in source pixels, the output size and five flags the resize
// tool reports as warnings. A pure computation: no file, no model, no state, no allocation.
// The settings' JSON forms are in app/tools/subject_records.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "subject/records.hpp"

namespace morvane::subject {

enum class AutoCropStrategy : uint8_t { FitSubject, SmartCover };
enum class MarginUnit : uint8_t { Percent, Px };
enum class AutoCropOverflow : uint8_t { ClampInside, PadCanvas };

/// An output of width x height pixels.
struct AutoCropFixedSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const AutoCropFixedSize&) const = default;
};
/// The aspect ratio ratio_w : ratio_h.
struct AutoCropFixedRatio {
    double ratio_w = 0.0;
    double ratio_h = 0.0;
    bool operator==(const AutoCropFixedRatio&) const = default;
};
/// The frame around the subject with its margin, no fixed size or ratio.
struct AutoCropFitContent {
    bool operator==(const AutoCropFitContent&) const = default;
};
using AutoCropSizeSpec = std::variant<AutoCropFixedSize, AutoCropFixedRatio, AutoCropFitContent>;

/// A rectangle in source pixels; as a custom crop it may reach outside the image.
struct SubjectRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const SubjectRect&) const = default;
};

/// The settings of the "autoCrop" resize mode; every member has its default. Ranges are checked by
/// compute_auto_crop_rect, not when reading.
struct AutoCropParams {
    AutoCropStrategy strategy = AutoCropStrategy::FitSubject;
    AutoCropSizeSpec size_spec = AutoCropFixedSize{1200, 1200};
    double margin_percent = 10.0;
    MarginUnit margin_unit = MarginUnit::Percent;
    uint32_t margin_px = 40;
    AutoCropOverflow overflow = AutoCropOverflow::ClampInside;
    bool transparent_pad = false;  ///< used by the resize planner, not here
    bool protect_faces = true;
    SubjectEngine engine = SubjectEngine::Auto;  ///< used by the resize planner, not here
    std::optional<SubjectRect> custom_rect;

    bool operator==(const AutoCropParams&) const = default;
};

/// The crop, the output size and the flags.
struct AutoCropPlan {
    double x = 0.0;  ///< crop rectangle in source pixels; outside the image only under
    double y = 0.0;  ///< "padCanvas" or with a custom rectangle
    double width = 0.0;
    double height = 0.0;
    double scale = 1.0;  ///< output size / crop size (1 except for a fixed size)
    uint32_t output_width = 0;
    uint32_t output_height = 0;
    bool not_enlarged = false;       ///< a fixed size was reduced to avoid enlarging
    bool canvas_padded = false;      ///< the crop reaches more than half a pixel past an edge
    bool margin_clamped = false;     ///< the crop with its margins did not fit and was reduced
    bool subject_near_edge = false;  ///< the crop was moved more than half a pixel to stay inside
    bool fallback_center = false;    ///< no subject, or the centred fallback one

    bool operator==(const AutoCropPlan&) const = default;
};

/// 1 for s <= 1 or not finite, 4294967295 from there up, else s rounded half away from zero.
uint32_t rounded_size(double s);

/// The crop plan of a width x height source. `subject` none (a custom rectangle, as a rule) uses
/// the centred fallback subject and sets fallback_center. Errors, checked in this order: "source
/// image has zero dimensions", "target dimensions must be greater than 0", "target aspect ratio
/// must be greater than 0", "invalid custom auto-crop rectangle". An output beyond the pixel limit
/// is the resize worker's to refuse.
std::expected<AutoCropPlan, std::string> compute_auto_crop_rect(uint32_t width, uint32_t height,
                                                                const SubjectDetection* subject,
                                                                const AutoCropParams& params,
                                                                bool without_enlargement);

}  // namespace morvane::subject
