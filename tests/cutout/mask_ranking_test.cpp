/*
 * Checks how candidate masks are ordered and the best one chosen from scores and clicked points,
 * and what mask size is predicted for an image. Candidates are squares in the grid's top-left
 * corner, so one side length fixes both the area and the points covered. A ranking has to be
 * copied into the masks before a level can pick from them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cutout/mask_jobs.hpp"
#include "cutout/sam_decoder.hpp"

namespace morvane::cutout {
namespace {

// Candidates that are squares of logit +1 on -1, each covering cells [0, side) both ways.
PromptMasks squares(std::vector<int> sides) {
    PromptMasks masks;
    // Grids lie one after another, 256 cells to a row, so a side may be at most 256; side 0 leaves
    // a candidate with no area.
    masks.logits.assign(sides.size() * kMaskCells, -1.0f);
    for (size_t k = 0; k < sides.size(); ++k) {
        for (int r = 0; r < sides[k]; ++r)
            for (int c = 0; c < sides[k]; ++c) masks.logits[k * kMaskCells + r * 256 + c] = 1.0f;
    }
    return masks;
}

TEST(RankSamMasks, OrderIsByAreaThenIndex) {
    // The areas are 1600, 100, 1600 and 0, so the two equal squares keep their index order.
    const PromptMasks masks = squares({40, 10, 40, 0});
    const std::vector<float> scores = {0.1f, 0.2f, 0.3f, 0.4f};
    const MaskRanking ranking = rank_sam_masks(masks, scores, 256, 256, std::vector<CutoutPoint>{{1, 1, 1}});
    EXPECT_EQ(ranking.order, (std::vector<size_t>{3, 1, 0, 2}));
    EXPECT_EQ(ranking.best, 3u) << "one point: the top score alone";
}

TEST(RankSamMasks, TwoPointsPenaliseWrongCandidates) {
    // 1024 x 1024 image: cell = floor(x / 4). Points at (10, 10) and (130, 10) are 120 px apart:
    // only the 48-cell square holds both.
    const PromptMasks masks = squares({8, 24, 48});
    const std::vector<float> scores = {0.5f, 0.8f, 0.7f};
    const std::vector<CutoutPoint> both = {{10, 10, 1}, {130, 10, 1}};
    // The points fall in columns 2 and 32. The 24-cell square misses the second and drops from 0.8
    // to 0.675, below the 0.7 of the largest.
    EXPECT_EQ(rank_sam_masks(masks, scores, 1024, 1024, both).best, 2u);
    // An exclude point inside the two larger squares: the smallest one wins despite its score.
    const std::vector<CutoutPoint> exclude = {{10, 10, 1}, {60, 60, 0}};
    // (60, 60) is cell (15, 15), so the larger squares fall to 0.675 and 0.625, both under 0.7.
    EXPECT_EQ(rank_sam_masks(masks, std::vector<float>{0.7f, 0.8f, 0.75f}, 1024, 1024, exclude).best, 0u);
    EXPECT_EQ(rank_sam_masks(masks, scores, 1024, 1024, exclude).best, 1u) << "0.8 - 0.125 still beats 0.5";
    // Equal values go to the earliest index; points outside the image use the border cells.
    const std::vector<float> tied = {0.5f, 0.5f, 0.5f};
    // These clamp to cells (0, 0) and (255, 255), which suit all three squares, so the tie stands.
    const std::vector<CutoutPoint> outside = {{-50, -50, 1}, {5000, 5000, 0}};
    EXPECT_EQ(rank_sam_masks(masks, tied, 1024, 1024, outside).best, 0u);
}

TEST(RankSamMasks, MissingScoresCountAsZero) {
    const PromptMasks masks = squares({8, 24, 48});
    EXPECT_EQ(rank_sam_masks(masks, std::vector<float>{0.1f, 0.2f}, 256, 256, std::vector<CutoutPoint>{{1, 1, 1}}).best, 1u);
    EXPECT_EQ(rank_sam_masks(masks, {}, 256, 256, std::vector<CutoutPoint>{{1, 1, 1}}).best, 0u);
}

TEST(PickMask, LevelsChooseByAreaOrBest) {
    PromptMasks masks = squares({24, 8, 48});
    const MaskRanking ranking = rank_sam_masks(masks, std::vector<float>{0.5f, 0.8f, 0.7f}, 256, 256, {});
    masks.order = ranking.order;
    masks.best = ranking.best;
    // Finding the index by pointer distance works only while pick_mask returns a view into
    // masks.logits, not a copy.
    const auto index_of = [&](std::span<const float> grid) { return (grid.data() - masks.logits.data()) / kMaskCells; };
    EXPECT_EQ(index_of(pick_mask(masks, MaskLevel::Auto)), 1);
    EXPECT_EQ(index_of(pick_mask(masks, MaskLevel::Small)), 1);
    EXPECT_EQ(index_of(pick_mask(masks, MaskLevel::Medium)), 0);
    EXPECT_EQ(index_of(pick_mask(masks, MaskLevel::Large)), 2);
}

TEST(PredictMaskSize, LongSideIsClampedAndNeverEnlarges) {
    struct Case {
        uint32_t w, h;
        std::optional<uint32_t> long_side;
        uint32_t want_w, want_h;
    };
    // The requested long side is held to 256..2048 and then to the image's own: 100 becomes 256,
    // and 3000 * 256 / 4000 = 192. A side that would shrink below one pixel stays 1.
    const Case cases[] = {
        {4000, 3000, 100, 256, 192},      {4000, 3000, 5000, 2048, 1536}, {4000, 3000, std::nullopt, 256, 192},
        {300, 200, 2048, 300, 200},       {1, 5000, std::nullopt, 1, 256}, {2000, 500, 1536, 1536, 384},
        {0, 0, std::nullopt, 1, 1},       {3, 1000, 256, 1, 256},
    };
    for (const Case& c : cases) {
        const MaskSize size = predict_mask_size(c.w, c.h, c.long_side);
        EXPECT_EQ(size.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.want_h) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace morvane::cutout
