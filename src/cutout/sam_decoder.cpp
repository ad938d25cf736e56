/*
 * Runs the mask decoder on point and box prompts and reduces its candidates to one 256 x 256 logit
 * grid per request. A request first collects cached candidates from the open image session, then
 * decodes the regions that missed, stores those results, and merges one candidate of each region
 * by maximum. Candidates are ranked once, right after decoding, and cached with their ranking, so
 * choosing another mask level is only an index lookup. Session state is touched in two short
 * callbacks with the decoding between them, which is why the session id is checked both times.
 */
#include "cutout/sam_decoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "cutout/cutout_manager.hpp"
#include "cutout/prompt_key.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "inference/tensor.hpp"

namespace morvane::cutout {

namespace {

constexpr float kSamSide = 1024.0f;

std::string shape_list(std::span<const int64_t> shape) { return inference::format_shape(shape); }

// Maps an image position to its index in the row-by-row 256 x 256 grid. In a 4000 pixel wide image
// x = 2000 falls in column 128, and x = 4000 would give 256, so it is clamped to 255. The
// saturating cast comes before the clamp because converting an out-of-range float straight to an
// integer is undefined.
size_t logit_cell(float x, float y, uint32_t width, uint32_t height) {
    const float w = static_cast<float>(width == 0 ? 1 : width);
    const float h = static_cast<float>(height == 0 ? 1 : height);
    const int64_t column = std::clamp<int64_t>(imaging::saturating_cast<int64_t>(std::floor(x * 256.0f / w)), 0, 255);
    const int64_t row = std::clamp<int64_t>(imaging::saturating_cast<int64_t>(std::floor(y * 256.0f / h)), 0, 255);
    return static_cast<size_t>(row * 256 + column);
}

}  // namespace

MaskRanking rank_sam_masks(const PromptMasks& candidates, std::span<const float> scores, uint32_t image_width,
                           uint32_t image_height, std::span<const CutoutPoint> points) {
    const size_t n = candidates.count();
    const auto score = [&](size_t i) { return i < scores.size() ? scores[i] : 0.0f; };
    std::vector<size_t> area(n);
    for (size_t i = 0; i < n; ++i) {
        const std::span<const float> grid = candidates.grid(i);
        area[i] = static_cast<size_t>(std::count_if(grid.begin(), grid.end(), [](float v) { return v > 0.0f; }));
    }
    MaskRanking ranking;
    ranking.order.resize(n);
    std::iota(ranking.order.begin(), ranking.order.end(), size_t{0});
    // Only indices are sorted, the grids stay where they are; areas of 500, 90 and 2000 give the
    // order 1, 0, 2. The stable sort keeps equal areas in index order.
    std::stable_sort(ranking.order.begin(), ranking.order.end(), [&](size_t a, size_t b) { return area[a] < area[b]; });

    float top = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < n; ++i) {
        float value = score(i);
        // A single point cannot tell the candidates apart well enough to overrule the decoder's
        // score, so the penalty starts at two. With four points, a 0.9 candidate that gets two
        // wrong drops to 0.775 and loses to a 0.8 candidate that gets none wrong.
        if (points.size() >= 2) {
            const std::span<const float> grid = candidates.grid(i);
            size_t wrong = 0;
            for (const CutoutPoint& p : points) {
                const float logit = grid[logit_cell(p.x, p.y, image_width, image_height)];
                // A logit of exactly 0 counts as outside, the same test as for the area. The
                // negated comparison also counts a NaN logit as a miss for an including point.
                wrong += p.label == 0 ? logit > 0.0f : !(logit > 0.0f);
            }
            value = score(i) - 0.25f * static_cast<float>(wrong) / static_cast<float>(points.size());
        }
        // The first candidate is taken whatever its score, so `best` is a real choice even if no
        // score compares greater than minus infinity.
        if (i == 0 || value > top) {
            top = value;
            ranking.best = i;
        }
    }
    return ranking;
}

std::expected<PromptMasks, std::string> run_sam_decoder(const inference::Session& decoder,
                                                        const SamEmbeddings& embeddings, uint32_t image_width,
                                                        uint32_t image_height, std::span<const CutoutPoint> points,
                                                        const std::optional<CutoutBox>& box) {
    // A region without prompts is an error here; predict_logits filters such regions out
    // beforehand.
    if (points.empty() && !box) return std::unexpected("region has neither points nor bounding box");
    // The axes are scaled separately, without keeping the aspect ratio: in a 4000 x 2000 image sx
    // is 0.256 and sy 0.512, so the centre (2000, 1000) lands on (512, 512). A zero side is
    // treated as 1 to avoid dividing by zero.
    const float sx = kSamSide / static_cast<float>(image_width == 0 ? 1 : image_width);
    const float sy = kSamSide / static_cast<float>(image_height == 0 ? 1 : image_height);
    const auto clamp_side = [](float v) { return std::clamp(v, 0.0f, kSamSide); };

    std::vector<float> coords;
    std::vector<int64_t> labels;
    coords.reserve(points.size() * 2);
    labels.reserve(points.size());
    for (const CutoutPoint& p : points) {
        coords.push_back(clamp_side(p.x * sx));
        coords.push_back(clamp_side(p.y * sy));
        // The decoder gets only 0 or 1, so a label such as 7 or -1 is sent as 1.
        labels.push_back(p.label != 0 ? 1 : 0);
    }
    std::array<float, 4> corners{};
    // Corners may arrive in any order, and are sorted here: (300, 200, 100, 50) becomes (100, 50,
    // 300, 200) before scaling.
    if (box) {
        // fmin and fmax take the other corner's value when one is not a number.
        corners = {clamp_side(std::fmin(box->x1, box->x2) * sx), clamp_side(std::fmin(box->y1, box->y2) * sy),
                   clamp_side(std::fmax(box->x1, box->x2) * sx), clamp_side(std::fmax(box->y1, box->y2) * sy)};
    }
    const int64_t n = static_cast<int64_t>(points.size());
    const std::array<int64_t, 4> points_shape = {1, 1, n, 2};
    const std::array<int64_t, 3> labels_shape = {1, 1, n};
    // Without a box the tensor has the shape 1 x 0 x 4 and no values; the input itself is still
    // passed, since the run names all six inputs each time. A region with only a box likewise
    // gives n = 0 in the point shapes.
    const std::array<int64_t, 3> boxes_shape = {1, box ? 1 : 0, 4};

    auto points_tensor = inference::create_input_float_tensor(coords, points_shape);
    if (!points_tensor) return std::unexpected("failed creating input_points tensor: " + points_tensor.error());
    auto labels_tensor = inference::create_input_int64_tensor(labels, labels_shape);
    if (!labels_tensor) return std::unexpected("failed creating input_labels tensor: " + labels_tensor.error());
    auto boxes_tensor = inference::create_input_float_tensor(
        box ? std::span<const float>(corners) : std::span<const float>(), boxes_shape);
    if (!boxes_tensor) return std::unexpected("failed creating input_boxes tensor: " + boxes_tensor.error());
    // These own the tensors whose raw pointers go into `inputs`, so they have to stay in scope
    // until the run is over.
    std::array<inference::UniqueValue, 3> embedding_tensors;
    for (size_t i = 0; i < embeddings.size(); ++i) {
        auto made = inference::create_input_float_tensor(embeddings[i].values, embeddings[i].dims);
        if (!made) {
            return std::unexpected("failed creating image_embeddings." + std::to_string(i) + " tensor: " + made.error());
        }
        embedding_tensors[i] = std::move(*made);
    }
    const std::array<inference::TensorInput, 6> inputs = {{
        {"input_points", points_tensor->get()},
        {"input_labels", labels_tensor->get()},
        {"input_boxes", boxes_tensor->get()},
        {"image_embeddings.0", embedding_tensors[0].get()},
        {"image_embeddings.1", embedding_tensors[1].get()},
        {"image_embeddings.2", embedding_tensors[2].get()},
    }};
    const std::vector<std::string>& output_names = decoder.output_names();
    // Outputs are taken by position, the scores first and the masks second; further outputs are
    // not requested.
    if (output_names.size() < 2) {
        return std::unexpected("SAM decoder inference failed: the decoder gives " +
                               std::to_string(output_names.size()) + " outputs, expected 2");
    }
    auto outputs = decoder.run(inputs, std::span(output_names).first(2));
    if (!outputs) return std::unexpected("SAM decoder inference failed: " + outputs.error());

    auto scores = inference::read_float32_tensor(*(*outputs)[0].value);
    if (!scores) return std::unexpected("failed extracting iou_scores: " + scores.error());
    auto masks = inference::read_float32_tensor(*(*outputs)[1].value);
    if (!masks) return std::unexpected("failed extracting pred_masks: " + masks.error());

    const std::vector<int64_t>& shape = masks->shape;
    if (shape.size() != 5) return std::unexpected("unexpected pred_masks shape " + shape_list(shape) + " (expected 5D)");
    // Every dimension counts: a zero anywhere leaves no values behind the candidates.
    const int64_t count = shape[2];
    // The count is tested for at least 1 before it is cast to unsigned, as a negative count would
    // turn into a huge one. The size test then guarantees that the copy below stays within the
    // output's values.
    if (shape[3] != 256 || shape[4] != 256 || count < 1 ||
        masks->values.size() < static_cast<uint64_t>(count) * kMaskCells) {
        return std::unexpected("unexpected pred_masks dimensions " + shape_list(shape));
    }
    PromptMasks result;
    // Copied, because the decoder's outputs are released when this function returns, while the
    // result may live on in the prompt cache.
    result.logits.assign(masks->values.begin(), masks->values.begin() + static_cast<ptrdiff_t>(count * kMaskCells));
    // Scores beyond what the output holds count as 0.
    const std::span<const float> score_values =
        scores->shape.empty() ? std::span<const float>()
                              : scores->values.first(std::min<size_t>(
                                    scores->values.size(), static_cast<size_t>(std::max<int64_t>(scores->shape.back(), 0))));
    MaskRanking ranking = rank_sam_masks(result, score_values, image_width, image_height, points);
    result.order = std::move(ranking.order);
    result.best = ranking.best;
    return result;
}

// Medium takes position size / 2: the second of three, and the larger of two. With one candidate
// every level gives the same mask, and with an empty order `best` is used.
std::span<const float> pick_mask(const PromptMasks& masks, MaskLevel level) {
    size_t index = masks.best;
    if (!masks.order.empty()) {
        switch (level) {
            case MaskLevel::Auto: break;
            case MaskLevel::Small: index = masks.order.front(); break;
            case MaskLevel::Medium: index = masks.order[masks.order.size() / 2]; break;
            case MaskLevel::Large: index = masks.order.back(); break;
        }
    }
    return masks.grid(index);
}

// Hits and misses are sorted out in one pass over the session, and the decoder runs only if
// something missed. The result always carries the image size once the session is found; the grid
// is set only if at least one region has a prompt.
std::expected<LogitPrediction, std::string> CutoutManager::predict_logits(const std::filesystem::path& decoder_model,
                                                                          std::string_view session_id,
                                                                          std::span<const CutoutRegion> regions) {
    struct Missed {
        // Points into the caller's regions, so it is valid only during this call.
        const CutoutRegion* region;
        std::string key;
    };
    std::vector<const CutoutRegion*> kept;
    for (const CutoutRegion& region : regions) {
        // Regions without points or box are skipped, as the decoder would refuse them and fail the
        // whole request.
        if (!region.points.empty() || region.bbox) kept.push_back(&region);
    }
    LogitPrediction prediction;
    std::vector<std::shared_ptr<const PromptMasks>> hits;
    std::vector<MaskLevel> hit_levels;
    std::vector<Missed> missed;
    std::shared_ptr<const SamEmbeddings> embeddings;
    bool found = false;
    const bool usable = with_image_session([&](std::optional<CutoutImageSession>& open) {
        if (!open || open->id != session_id) return;
        found = true;
        prediction.width = open->image ? open->image->width : 0;
        prediction.height = open->image ? open->image->height : 0;
        for (const CutoutRegion* region : kept) {
            std::string key = prompt_key(*region);
            if (auto hit = open->prompt_cache.find(key)) {
                // The shared pointer keeps the candidates alive after the callback, even if the
                // cache drops the entry meanwhile.
                hits.push_back(std::move(hit));
                hit_levels.push_back(region->mask_level);
            } else {
                missed.push_back({region, std::move(key)});
            }
        }
        embeddings = open->embeddings;
    });
    if (!usable) return std::unexpected(std::string(kImageSessionPoisoned));
    if (!found) return std::unexpected(std::string(kSessionNotFound));
    // Comes after the session checks, so an unknown session is an error even when there is nothing
    // to decode.
    if (kept.empty()) return prediction;

    std::vector<std::shared_ptr<const PromptMasks>> decoded;
    if (!missed.empty()) {
        // Only misses need the embeddings; a request answered wholly from the cache works without
        // them.
        if (!embeddings) return std::unexpected(std::string(kSessionNotFound));
        auto ran = decoder_session().with_session(
            decoder_model, [&](const inference::CachedModelSession& slot) -> std::expected<void, std::string> {
                for (const Missed& m : missed) {
                    auto masks = run_sam_decoder(slot.session, *embeddings, prediction.width, prediction.height,
                                                 m.region->points, m.region->bbox);
                    // One failed region ends the request before any of its new results are cached.
                    // On success `decoded` has one entry per miss, in the same order, which the
                    // index pairing below relies on.
                    if (!masks) return std::unexpected(std::move(masks.error()));
                    decoded.push_back(std::make_shared<const PromptMasks>(std::move(*masks)));
                }
                return {};
            });
        if (!ran) return std::unexpected(std::move(ran.error()));
        // Cached only while the session that asked is still the open one.
        with_image_session([&](std::optional<CutoutImageSession>& open) {
            if (!open || open->id != session_id) return;
            for (size_t i = 0; i < missed.size(); ++i) open->prompt_cache.insert(missed[i].key, decoded[i]);
        });
    }
    // Starting from minus infinity, the maximum acts as a union: a cell at -2.0 in one region and
    // 1.5 in another becomes 1.5 and is selected.
    std::vector<float> merged(kMaskCells, -std::numeric_limits<float>::infinity());
    const auto merge = [&](std::span<const float> grid) {
        for (size_t i = 0; i < kMaskCells; ++i) merged[i] = std::max(merged[i], grid[i]);
    };
    for (size_t i = 0; i < hits.size(); ++i) merge(pick_mask(*hits[i], hit_levels[i]));
    for (size_t i = 0; i < decoded.size(); ++i) merge(pick_mask(*decoded[i], missed[i].region->mask_level));
    prediction.grid = std::move(merged);
    return prediction;
}

}  // namespace morvane::cutout
