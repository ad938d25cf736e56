// From an input file to a fresh prepared image without previews: the subject mask (from the
// segmentation model or the image's own alpha), cleaned and smoothed on a padded work canvas, its
// outside distance field, the soft mask, the small contour grid and the preview size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "outline/outline_manager.hpp"
#include "remove_bg/remove_bg_manager.hpp"

namespace morvane::outline {

/// Work pixels a canvas may have: its planes are the tool's largest allocation.
inline constexpr uint64_t kMaxWorkPixels = 200'000'000;
/// The mask work's peak per work pixel once the canvas exists: the work image (4), the work mask
/// (1), the distance field (4) and the column distances its transform keeps between its passes
/// (2). Earlier, the smoothing holds the image, the mask and one float plane (9), and the copy onto
/// the canvas the source picture and mask beside the canvas's image and mask (5 per source pixel
/// and 5 per work pixel, less, as a canvas is larger than its source).
inline constexpr uint64_t kMaskBytesPerWorkPixel = 11;
inline constexpr const char* kOutlineCancelled = "cancelled";

/// The padded work canvas of a source and its subject box.
struct WorkCanvas {
    uint32_t ref_dim = 1;
    uint32_t pad_px = 16;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
};

/// refDim, padPx and the canvas in 64-bit arithmetic, before anything is allocated. Failure:
/// "padded work canvas WxH exceeds safe memory limit" above kMaxWorkPixels.
std::expected<WorkCanvas, std::string> plan_work_canvas(uint32_t source_width, uint32_t source_height,
                                                        const OutlineBox& bbox);

/// The work pixels of the largest canvas a source of this size can have (a subject box as large as
/// the picture gives the widest padding), at most kMaxWorkPixels: what an estimate made before the
/// decode must allow for.
uint64_t largest_work_pixels(uint32_t source_width, uint32_t source_height);

/// What a mask run is given besides the file.
struct SubjectMaskInputs {
    std::filesystem::path input;
    bool auto_cutout = true;
    bool denoise = true;
    float smoothness = 0.35f;
    std::optional<std::filesystem::path> model;  ///< needed with auto_cutout
    remove_bg::RemoveBgManager* remove_bg = nullptr;
    /// The gate that admits the mask work (null: the process gate); a set flag ends a wait there.
    imaging::MemoryGate* gate = nullptr;
    imaging::CancelFlag cancel;
    /// The caller already holds an admission that covers the mask work: none is asked for here
    /// (a holder must not ask for a second one).
    bool admitted = false;
};

/// A prepared image with no preview paths, or the first failure in this order: the read error, the
/// loader's, the 100 MP limit, the missing model, the model's own, the work-canvas limit.
std::expected<PreparedOutline, std::string> outline_subject_mask(const SubjectMaskInputs& inputs);

/// The same from pixels already decoded (the key and bytesIn are the caller's).
std::expected<PreparedOutline, std::string> outline_subject_mask_from_pixels(imaging::RgbaImage image,
                                                                             const SubjectMaskInputs& inputs);

/// The outside distance of every pixel to the set pixels of `mask`, in pixels: 0 on them, the
/// Euclidean distance less 0.5 elsewhere (a pixel touching the mask holds 0.5), `max_distance`
/// everywhere when nothing is set.
FloatPlane outside_distance_field(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                          float max_distance);

/// Separable running-sum box blur of radius r with clamped edges; r = 0 (or an empty size) copies.
FloatPlane box_blur(std::span<const float> values, uint32_t width, uint32_t height, uint32_t radius);
/// The same into `result`, with `rows` as the pass between: both are resized and reused, so a
/// chain of blurs allocates its planes once. `values` must not alias either.
void box_blur(std::span<const float> values, uint32_t width, uint32_t height, uint32_t radius, FloatPlane& rows,
              FloatPlane& result);
/// The same blur over `plane` itself (width x height values), the same floats as box_blur: the
/// column pass keeps the last radius + 1 rows it replaced, so no second plane is needed.
void box_blur_in_place(std::span<float> plane, uint32_t width, uint32_t height, uint32_t radius);

/// box_blur(mask as 0.0 / 1.0, radius 1) as levels: each pixel's value follows from how many set
/// pixels its three row windows hold, and the sums of such values are exact in double precision.
SoftMask blurred_soft_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height);
/// The mask itself as the soft mask (0.0 / 1.0), its bytes taken over; set bytes must be 1.
SoftMask hard_soft_mask(imaging::UninitVector<uint8_t> mask);

/// Pixel-centred bilinear resampling of a float plane, in single precision.
std::vector<float> resample_field_bilinear(std::span<const float> values, uint32_t source_width,
                                           uint32_t source_height, uint32_t target_width, uint32_t target_height);
/// The same of a soft mask's values.
std::vector<float> resample_soft_mask_bilinear(const SoftMask& values, uint32_t source_width, uint32_t source_height,
                                           uint32_t target_width, uint32_t target_height);

/// Clears every 4-connected component of set pixels smaller than max(16, round(largest x 0.0015)).
void remove_specks(std::span<uint8_t> mask, uint32_t width, uint32_t height);

/// Whether the pixels carry meaningful transparency: at least 16 and 0.2 % of them below alpha 245.
bool has_meaningful_alpha(const imaging::RgbaImage& image);

}  // namespace morvane::outline
