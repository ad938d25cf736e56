// The pixel work around a resize plan: the manual mode's turn and mirrors, crop and resample,
// placing the picture on the plan's canvas, and the two roads that use them: one image file to
// one output file, and one picture in memory for a pipeline step.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/rgba_image.hpp"
#include "resize/records.hpp"
#include "resize/resize_plan.hpp"

namespace morvane::resize {

/// Output pictures larger than this are refused from the plan, before any buffer is made.
inline constexpr uint64_t kMaxOutputPixels = 100'000'000;

/// Rotates clockwise by `rotate` modulo 360 (0, 90, 180, 270), then mirrors left-right, then
/// top-bottom. Any other angle: "unsupported rotation angle: <reduced angle>".
std::expected<imaging::RgbaImage, std::string> apply_manual_orientation(imaging::RgbaImage image, uint16_t rotate,
                                                                        bool flip_h, bool flip_v);

/// The plan's crop of `image` resampled to the plan's scaled size with `filter`, colour weighted by
/// alpha. Without a crop at the image's own size the image comes back as it is (moved, not
/// copied); so does a whole-pixel crop at its own size with an interpolating filter (every filter
/// but Mitchell), cut out without filtering, which is what the filter would give. `threads` 0: the
/// resampler's own choice. Messages: "cannot prepare source buffer: <cause>", "resize failed:
/// <cause>", "resized buffer size mismatch".
std::expected<imaging::RgbaImage, std::string> resample_for_plan(imaging::RgbaImage image, const ResizePlan& plan,
                                                                 ResizeFilter filter, uint32_t threads = 0);

/// The picture placed on the plan's canvas. Canvas = picture size: the picture unchanged. With
/// transparency allowed and the plan's transparent_pad: a transparent canvas, pixels copied. Else
/// an opaque canvas of `background`, the picture blended over it.
imaging::RgbaImage compose_on_canvas(imaging::RgbaImage picture, const ResizePlan& plan, bool allow_transparency,
                                     imaging::RgbColor background);

/// Knobs of the batch road, not part of a request.
struct ResizeFileOptions {
    /// Threads of each resample call; 0 lets the resampler choose (batches share the processors).
    uint32_t resample_threads = 0;
};

/// Resizes one image file as `request` says and writes the output; `context` null: an automatic
/// crop that needs detection fails. The plan is made from the file's header before the decode, so
/// an oversized output is refused before any picture exists, and a JPEG that is shrunk is decoded
/// at the strongest DCT reduction that still leaves the resampler twice the output's detail.
std::expected<ResizeResult, std::string> resize_image_file(const ResizeRequest& request,
                                                           const SubjectDetectContext* context,
                                                           const ResizeFileOptions& options = {});

struct ResizeStepOutput {
    imaging::RgbaImage image;
    std::vector<ResizeWarning> warnings;  ///< the plan's
};

/// The pipeline's resize step: the picture turned (manual mode), planned without a path (an
/// automatic crop detects on the picture itself), checked against the pixel limit, resampled and
/// composed with transparency allowed.
std::expected<ResizeStepOutput, std::string> resize_apply_step(imaging::RgbaImage image, const ResizeMode& mode,
                                                               bool without_enlargement, ResizeFilter filter,
                                                               imaging::RgbColor background,
                                                               const SubjectDetectContext* context);

}  // namespace morvane::resize
