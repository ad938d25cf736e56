// The decoder path on the stand-in decoder, whose candidate k at cell centre q is
// max(h_k - chebyshev(q, p), inner distance to the box + g_k), h = 48, 96, 192 and g = -16, 0, 16,
// in the encoder's 1024 x 1024 stretch of the image; scores (0.5, 0.8, 0.7).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cutout/prompt_key.hpp"
#include "cutout/sam_decoder.hpp"
#include "cutout_session_fixture.hpp"

namespace morvane::cutout {
namespace {

CutoutRegion points_region(std::vector<CutoutPoint> points, MaskLevel level = MaskLevel::Auto) {
    return CutoutRegion{"r", std::move(points), std::nullopt, level};
}

CutoutRegion empty_region() { return CutoutRegion{"e", {}, std::nullopt, MaskLevel::Auto}; }

// Positive cells of a grid as [first, last] column and row.
struct Extent {
    int c0 = 256, c1 = -1, r0 = 256, r1 = -1;
    bool operator==(const Extent&) const = default;
};
Extent positive_extent(const std::vector<float>& grid) {
    Extent e;
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            if (grid[r * 256 + c] > 0) e = {std::min(e.c0, c), std::max(e.c1, c), std::min(e.r0, r), std::max(e.r1, r)};
    return e;
}

std::ostream& operator<<(std::ostream& out, const Extent& e) {
    return out << "cols " << e.c0 << ".." << e.c1 << " rows " << e.r0 << ".." << e.r1;
}

class SamDecoder : public CutoutSessionTest {
protected:
    std::vector<float> logits(const std::string& id, std::vector<CutoutRegion> regions,
                              const std::filesystem::path& decoder = kDecoder) {
        auto got = manager.predict_logits(decoder, id, regions);
        EXPECT_TRUE(got) << (got ? "" : got.error());
        if (!got || !got->grid) return {};
        return *got->grid;
    }
};

TEST_F(SamDecoder, PointsMapWithSeparateScalesAndLevelsPickByArea) {
    const std::string id = load_flat(2000, 500);
    // (1000, 250) is (512, 512) in the encoder's square; the best candidate (h = 96) spans cells 104..151.
    EXPECT_EQ(positive_extent(logits(id, {points_region({{1000, 250, 1}})})), (Extent{104, 151, 104, 151}));
    EXPECT_EQ(positive_extent(logits(id, {points_region({{1000, 250, 1}}, MaskLevel::Small)})), (Extent{116, 139, 116, 139}));
    EXPECT_EQ(positive_extent(logits(id, {points_region({{1000, 250, 1}}, MaskLevel::Medium)})), (Extent{104, 151, 104, 151}));
    EXPECT_EQ(positive_extent(logits(id, {points_region({{1000, 250, 1}}, MaskLevel::Large)})), (Extent{80, 175, 80, 175}));
}

TEST_F(SamDecoder, TwoPointsSwitchToThePenalisedChoice) {
    const std::string id = load_flat(1024, 1024);
    // The second point, 120 px from the first, lies only inside the largest candidate.
    EXPECT_EQ(positive_extent(logits(id, {points_region({{500, 500, 1}, {620, 500, 1}})})), (Extent{77, 172, 77, 172}));
    // An exclude point first: the square centres on the first include point.
    EXPECT_EQ(positive_extent(logits(id, {points_region({{100, 100, 0}, {500, 500, 1}})})).c0, 101);
}

TEST_F(SamDecoder, BoxIsSentNormalisedAndKeyedAsGiven) {
    const std::string id = load_flat(1024, 1024);
    CutoutRegion boxed{"b", {}, CutoutBox{300, 200, 100, 50}, MaskLevel::Auto};
    // Candidate 1 (g = 0): centres strictly inside (100, 50)..(300, 200).
    EXPECT_EQ(positive_extent(logits(id, {boxed})), (Extent{25, 74, 13, 49}));
    bool cached = false;
    manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        cached = open->prompt_cache.find("B:300.0,200.0,100.0,50.0;") != nullptr;
    });
    EXPECT_TRUE(cached);
}

TEST_F(SamDecoder, RegionsMergeByMaximumAndEmptyRegionsNeedNoDecoder) {
    const std::string id = load_flat(1024, 1024);
    const std::vector<float> merged =
        logits(id, {points_region({{200, 200, 1}}), empty_region(),
                    points_region({{800, 800, 1}})});
    EXPECT_GT(merged[50 * 256 + 50], 0);
    EXPECT_GT(merged[200 * 256 + 200], 0);
    EXPECT_LT(merged[125 * 256 + 125], 0);

    auto none = manager.predict_logits("/nonexistent/decoder.onnx", id, std::vector<CutoutRegion>{empty_region()});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->grid);
    EXPECT_EQ(none->width, 1024u);
    EXPECT_EQ(manager.predict_logits("/nonexistent/decoder.onnx", "cutout-77", std::vector<CutoutRegion>{empty_region()}).error(),
              "cutout session not found or expired");
}

TEST_F(SamDecoder, CachedPromptsNeedNoDecoderRun) {
    const std::string id = load_flat(1024, 1024);
    const std::vector<float> first = logits(id, {points_region({{500, 500, 1}})});
    // With the decoder gone, the same prompt (a tenth of a pixel off, another level) still answers.
    manager.unload_model();
    const std::filesystem::path gone = dir / "gone.onnx";
    EXPECT_EQ(logits(id, {points_region({{500.04f, 500.0f, 1}})}, gone), first);
    EXPECT_FALSE(logits(id, {points_region({{500, 500, 1}}, MaskLevel::Large)}, gone).empty());
    auto fresh = manager.predict_logits(gone, id, std::vector<CutoutRegion>{points_region({{10, 10, 1}})});
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), "cannot load AI model " + gone.string() + ": No such file or directory");
}

TEST_F(SamDecoder, DecoderVariantsFailWithTheirTexts) {
    const std::string id = load_flat(1024, 1024);
    struct Case {
        const char* model;
        std::string error;  // empty: the call succeeds
    };
    const Case cases[] = {
        {"sam_decoder_squares_rank4.onnx", "unexpected pred_masks shape [1, 3, 256, 256] (expected 5D)"},
        {"sam_decoder_squares_128.onnx", "unexpected pred_masks dimensions [1, 1, 3, 128, 128]"},
        {"sam_decoder_squares_no_masks.onnx", "unexpected pred_masks dimensions [1, 0, 3, 256, 256]"},
        {"sam_decoder_squares_two_scores.onnx", ""},
        {"sam_decoder_squares_no_scores.onnx", ""},
    };
    // A new prompt each time: a cached one would not reach the decoder.
    float x = 100;
    for (const Case& c : cases) {
        manager.unload_model();
        x += 50;
        auto got = manager.predict_logits(kStandInModels / c.model, id, std::vector<CutoutRegion>{points_region({{x, 500, 1}})});
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.model << ": " << (got ? "" : got.error());
        } else {
            ASSERT_FALSE(got) << c.model;
            EXPECT_EQ(got.error(), c.error) << c.model;
        }
    }
    manager.unload_model();
    auto renamed = manager.predict_logits(kStandInModels / "sam_decoder_squares_points_renamed.onnx", id,
                                          std::vector<CutoutRegion>{points_region({{900, 900, 1}})});
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().starts_with("SAM decoder inference failed: ")) << renamed.error();
    EXPECT_NE(renamed.error().find("input_points"), std::string::npos) << renamed.error();
}

TEST_F(SamDecoder, ScoresTheOutputDoesNotHoldCountAsZero) {
    const std::string id = load_flat(1024, 1024);
    // Two scores (0.5, 0.8): candidate 1 still wins. No scores: all 0, the first candidate.
    auto two = manager.predict_logits(kStandInModels / "sam_decoder_squares_two_scores.onnx", id,
                                      std::vector<CutoutRegion>{points_region({{500, 500, 1}})});
    ASSERT_TRUE(two);
    EXPECT_EQ(positive_extent(*two->grid).c0, 101);
    manager.unload_model();
    manager.close_session(std::nullopt);
    const std::string again = load_flat(1024, 1024);
    auto none = manager.predict_logits(kStandInModels / "sam_decoder_squares_no_scores.onnx", again,
                                       std::vector<CutoutRegion>{points_region({{500, 500, 1}})});
    ASSERT_TRUE(none);
    EXPECT_EQ(positive_extent(*none->grid).c0, 113);
}

}  // namespace
}  // namespace morvane::cutout
