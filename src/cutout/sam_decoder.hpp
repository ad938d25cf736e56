// The prompt decoder: turns a region's points and box into candidate mask logits over the session's
// kept image embeddings, ranks the candidates, and merges the regions of a request into one grid.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cutout/image_session.hpp"
#include "cutout/records.hpp"
#include "inference/session.hpp"

namespace morvane::cutout {

/// Sorted by (area, index), area the logits above 0; `best` the top score with fewer than two
/// points, else the top of score - 0.25 x (points the candidate gets wrong) / points. Ties go to
/// the earliest index. `scores` may be shorter than the candidates (missing scores count as 0).
struct MaskRanking {
    std::vector<size_t> order;
    size_t best = 0;
};
MaskRanking rank_sam_masks(const PromptMasks& candidates, std::span<const float> scores, uint32_t image_width,
                           uint32_t image_height, std::span<const CutoutPoint> points);

/// One decoder run. Points and box are mapped into the encoder's 1024 x 1024 stretch of the image
/// and clamped to it; the embeddings are wrapped, not copied. The caller holds the decoder slot.
std::expected<PromptMasks, std::string> run_sam_decoder(const inference::Session& decoder,
                                                        const SamEmbeddings& embeddings, uint32_t image_width,
                                                        uint32_t image_height, std::span<const CutoutPoint> points,
                                                        const std::optional<CutoutBox>& box);

/// The candidate a mask level picks: auto the best, small the smallest area, medium the middle of
/// the order, large the largest.
std::span<const float> pick_mask(const PromptMasks& masks, MaskLevel level);

}  // namespace morvane::cutout
