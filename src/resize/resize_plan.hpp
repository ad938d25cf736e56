// Resize planning: one mode, the source size and the no-enlargement switch become a ResizePlan
// (which part of the source, resampled to what size, on which canvas, at which offset). Pure
// arithmetic except the automatic crop, which asks subject detection where the subject is. No
// pixel is touched here, so a plan that would be too large is refused before any buffer exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "imaging/rgba_image.hpp"
#include "resize/records.hpp"
#include "subject/subject_detection.hpp"

namespace morvane::resize {

using subject::SubjectDetectContext;

/// A computed length as a pixel count: not finite or at most 1 gives 1; otherwise rounded half away
/// from zero and clamped to 1..4294967295.
uint32_t dim(double x) noexcept;

/// Width and height clamped to 0..source, left and top to 0..(source - size), then width and
/// height cut to what remains right of and below the corner. Not-a-number counts as 0.
CropRect clamp_crop_box(CropRect box, uint32_t source_width, uint32_t source_height) noexcept;

/// The plan that crops `rect` (which may reach outside the source) and delivers exactly
/// output_width x output_height; the part of `rect` outside the source becomes padding. Fails with
/// "crop rectangle is empty after intersecting with image bounds".
std::expected<ResizePlan, std::string> intersect_crop_rect(uint32_t source_width, uint32_t source_height,
                                                           const CropRect& rect, uint32_t output_width,
                                                           uint32_t output_height, bool transparent_pad,
                                                           bool not_enlarged);

/// The plan of `mode` for a source_width x source_height image. `image` is read only by "autoCrop"
/// without a `source_path`; with a path the detection goes through the detection cache. `context`
/// null: an automatic crop that needs detection fails with
/// "AutoCrop requires subject detection runtime context".
std::expected<ResizePlan, std::string> plan_resize(const imaging::RgbaImage* image,
                                                   const std::optional<std::filesystem::path>& source_path,
                                                   uint32_t source_width, uint32_t source_height,
                                                   const ResizeMode& mode, bool without_enlargement,
                                                   const SubjectDetectContext* context);

/// Whether a request of this mode runs the subject model on every image of its batch ("autoCrop"
/// naming the "birefnet" engine without a custom rectangle): such batches run on one worker.
bool mode_needs_model_worker(const ResizeMode& mode) noexcept;

}  // namespace morvane::resize
