/*
 * Answers the cut-out screen's mask requests by turning decoder logits into bytes and those bytes
 * into a PNG data URL. A hover runs the decoder itself for one point on the session's embeddings
 * and cuts the best grid hard at 0. A prediction takes merged logits from the manager, scales them
 * to the preview size with a soft edge, then inverts and paints strokes. Both end in the same
 * result builder, and warming up is a hover whose answer is dropped.
 */
#include "cutout/mask_jobs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "cutout/brush_strokes.hpp"
#include "cutout/mask_png.hpp"
#include "cutout/mask_raster.hpp"
#include "cutout/sam_decoder.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/source_file.hpp"

namespace morvane::cutout {

namespace {

uint32_t rounded_side(float side, uint32_t limit) {
    // A thin image can round to nothing: 4000 x 5 at 256 gives a height of 0.32, which rounds to 0
    // and is raised to 1. The inner max keeps the upper bound from falling below the lower one,
    // which std::clamp requires.
    const uint32_t value = imaging::saturating_cast<uint32_t>(std::round(side));
    return std::clamp<uint32_t>(value, 1, std::max<uint32_t>(limit, 1));
}

std::expected<CutoutMaskResult, std::string> mask_result(const std::vector<uint8_t>& mask, uint32_t width,
                                                         uint32_t height, const imaging::Stopwatch& clock) {
    CutoutMaskResult result;
    // An all-zero mask is a success without a URL, so the PNG work is skipped and the selection
    // flag keeps its default.
    if (std::any_of(mask.begin(), mask.end(), [](uint8_t v) { return v != 0; })) {
        auto url = mask_png_data_url(mask, width, height);
        if (!url) return std::unexpected(std::move(url.error()));
        result.mask_data_url = std::move(*url);
        result.has_selection = true;
    }
    // Read after encoding, so the reported time includes building the PNG.
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace

MaskSize predict_mask_size(uint32_t image_width, uint32_t image_height, std::optional<uint32_t> mask_long_side) {
    const uint32_t long_side = std::clamp<uint32_t>(mask_long_side.value_or(256), 256, 2048);
    const float w = static_cast<float>(image_width == 0 ? 1 : image_width);
    const float h = static_cast<float>(image_height);
    // Width is already at least 1, so the divisor cannot be 0 even when the height is. For 4000 x
    // 3000 and no requested side, the scale is 256 / 4000 = 0.064 and the result 256 x 192; the
    // cap at 1 prevents enlarging.
    const float scale = std::min(1.0f, static_cast<float>(long_side) / std::max(w, h));
    return {rounded_side(w * scale, image_width == 0 ? 1 : image_width),
            rounded_side(h * scale, image_height == 0 ? 1 : image_height)};
}

// The session must already be installed with its embeddings: otherwise the hover returns before it
// reaches the decoder and nothing is warmed.
void warm_decoder_session(CutoutManager& manager, const std::filesystem::path& decoder_model, const std::string& session_id,
                          uint32_t width, uint32_t height) {
    (void)cutout_hover_job(manager, decoder_model,
                           {session_id, static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f});
}

std::expected<CutoutMaskResult, std::string> cutout_hover_job(CutoutManager& manager,
                                                              const std::filesystem::path& decoder_model,
                                                              const CutoutHoverRequest& request) {
    const imaging::Stopwatch clock;
    auto view = view_session(manager, request.session_id);
    if (!view) return std::unexpected(std::move(view.error()));
    // A session without embeddings gets the same error text as a missing one.
    if (!view->embeddings) return std::unexpected(std::string(kSessionNotFound));
    const std::array<CutoutPoint, 1> point = {CutoutPoint{request.x, request.y, 1}};
    std::vector<uint8_t> mask(kMaskCells);
    auto ran = manager.decoder_session().with_session(
        decoder_model, [&](const inference::CachedModelSession& slot) -> std::expected<void, std::string> {
            auto masks = run_sam_decoder(slot.session, *view->embeddings, view->width, view->height, point, std::nullopt);
            if (!masks) return std::unexpected(std::move(masks.error()));
            // The candidates are local to this callback, so the chosen grid is reduced to bytes
            // before it returns. A NaN logit fails the comparison and becomes 0.
            const std::span<const float> grid = masks->grid(masks->best);
            std::transform(grid.begin(), grid.end(), mask.begin(), [](float v) -> uint8_t { return v > 0.0f ? 255 : 0; });
            return {};
        });
    if (!ran) return std::unexpected(std::move(ran.error()));
    return mask_result(mask, 256, 256, clock);
}

std::expected<CutoutMaskResult, std::string> cutout_predict_job(CutoutManager& manager,
                                                                const std::filesystem::path& decoder_model,
                                                                const CutoutPredictRequest& request) {
    const imaging::Stopwatch clock;
    auto logits = manager.predict_logits(decoder_model, request.session_id, request.regions);
    if (!logits) return std::unexpected(std::move(logits.error()));
    const bool keeps = std::any_of(request.strokes.begin(), request.strokes.end(),
                                   [](const BrushStroke& s) { return s.mode == BrushMode::Keep; });
    // Without a grid the mask would start at all zeros, and only inversion or a Keep stroke counts
    // as able to fill it.
    if (!logits->grid && !request.invert && !keeps) {
        CutoutMaskResult nothing;
        nothing.elapsed_ms = clock.elapsed_ms();
        return nothing;
    }
    const uint32_t width = logits->width;
    const uint32_t height = logits->height;
    const MaskSize size = predict_mask_size(width, height, request.mask_long_side);
    std::vector<uint8_t> mask;
    if (logits->grid) {
        mask = logits_to_mask(*logits->grid, width, height, CutoutRect{0, 0, width, height}, size.width, size.height);
    } else {
        mask.assign(size_t{size.width} * size.height, 0);
    }
    // Inversion comes before the strokes, so that they edit the selection as shown; afterwards, a
    // kept area would be flipped to clear. Soft edges survive: 200 becomes 55.
    if (request.invert) {
        for (uint8_t& v : mask) v = static_cast<uint8_t>(255 - v);
    }
    apply_brush_strokes(request.strokes, width, height, size.width, size.height, 0.0f, 0.0f, mask, {});
    return mask_result(mask, size.width, size.height, clock);
}

}  // namespace morvane::cutout
