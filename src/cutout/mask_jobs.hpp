// The two quick feedback paths of the cut-out screen: what one click under the pointer would select,
// and the current selection (regions merged, optionally inverted, brush strokes applied) at the
// screen's preview size. Both answer a mask as a PNG data URL.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "cutout/cutout_manager.hpp"
#include "cutout/records.hpp"

namespace morvane::cutout {

/// The preview long side: `mask_long_side` clamped to 256..2048 (256 when none), never above the
/// image's own long side; each side at least 1 and at most the image's.
struct MaskSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
MaskSize predict_mask_size(uint32_t image_width, uint32_t image_height, std::optional<uint32_t> mask_long_side);

/// Builds the decoder's session and runs it once on the image just loaded (a click at its centre,
/// thrown away), so the first real click costs neither the model load nor the first run's set-up.
/// Failures are left for that click to report.
void warm_decoder_session(CutoutManager& manager, const std::filesystem::path& decoder_model, const std::string& session_id,
                          uint32_t width, uint32_t height);

/// One decoder run for a single positive point, the best candidate thresholded at 0, always 256 x 256.
std::expected<CutoutMaskResult, std::string> cutout_hover_job(CutoutManager& manager,
                                                              const std::filesystem::path& decoder_model,
                                                              const CutoutHoverRequest& request);

std::expected<CutoutMaskResult, std::string> cutout_predict_job(CutoutManager& manager,
                                                                const std::filesystem::path& decoder_model,
                                                                const CutoutPredictRequest& request);

}  // namespace morvane::cutout
