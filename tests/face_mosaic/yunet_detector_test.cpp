// The detector around its passes, with a recording pass runner: which passes a picture gets (the
// high-recall tiles), the picture they see (alpha flattened over white), the size filter, greedy
// suppression at the single-precision 0.32, area order and the face records.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "face_mosaic/face_fixture.hpp"
#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "imaging/colour_strings.hpp"

namespace morvane::face_mosaic {
namespace {

using testing::candidate;
using testing::PassCall;
using testing::RecordingPasses;

using Candidates = std::vector<FaceCandidate>;
using PassAnswer = std::expected<Candidates, std::string>;

/// Faces of a solid picture whose whole pass answers `found` (tiles answer nothing).
std::vector<DetectedFace> faces_from(uint32_t width, uint32_t height, Candidates found) {
    // Recognises the whole pass by its full width, since the top-left tile also has offset (0, 0).
    RecordingPasses passes([&](const PassCall& call, const imaging::RgbImage&) -> PassAnswer {
        if (call.offset_x == 0 && call.offset_y == 0 && call.width == width) return found;
        return Candidates{};
    });
    // The recorder is declared before the manager and so outlives it, which matters because the
    // manager holds a runner taken from it.
    FaceMosaicManager manager({.pass = passes.runner()});
    auto faces = detect_faces_in_image(manager, testing::solid(width, height, 90, 90, 90), false);
    // ASSERT macros return without a value and cannot be used in a function that returns one. A
    // failure is recorded here and the caller gets an empty list, so callers must check the size
    // before indexing.
    EXPECT_TRUE(faces.has_value()) << faces.error();
    return faces ? *faces : std::vector<DetectedFace>{};
}

// The expected passes are written as width, height, x offset, y offset. The name becomes part of
// the GoogleTest test name, so it must be unique and made of letters, digits and underscores.
struct TileCase {
    const char* name;
    uint32_t width, height;
    std::optional<bool> high_recall;
    std::vector<PassCall> passes;
};

class YunetTiles : public ::testing::TestWithParam<TileCase> {};

TEST_P(YunetTiles, PassesFollowTheSizeAndTheFlag) {
    const TileCase& c = GetParam();
    RecordingPasses passes;
    FaceMosaicManager manager({.pass = passes.runner()});
    auto faces = detect_faces_in_image(manager, testing::solid(c.width, c.height, 10, 20, 30), c.high_recall);
    ASSERT_TRUE(faces.has_value()) << faces.error();
    // Compares the full list, so an extra pass, a missing one or a changed order fails.
    EXPECT_EQ(passes.calls(), c.passes);
}

// Tiles are 70 % of each side, and the second one ends flush with the far edge: 1200 gives 840,
// starting at 360, so neighbours share 480 columns. Tiling starts when the longer side reaches
// 1200; 1199 x 1199 gets none. Both tile sides must also be large enough: these cases put the
// smallest accepted side somewhere from 64 to 70.
INSTANTIATE_TEST_SUITE_P(
    Sizes, YunetTiles,
    ::testing::Values(
        // Columns [0, 840) and [360, 1200), rows [0, 560) and [240, 800); top row first, left first.
        TileCase{"w1200_h800", 1200, 800, true,
                 {{1200, 800, 0, 0}, {840, 560, 0, 0}, {840, 560, 360, 0}, {840, 560, 0, 240}, {840, 560, 360, 240}}},
        TileCase{"absent_counts_as_on", 1200, 800, std::nullopt,
                 {{1200, 800, 0, 0}, {840, 560, 0, 0}, {840, 560, 360, 0}, {840, 560, 0, 240}, {840, 560, 360, 240}}},
        TileCase{"off", 1200, 800, false, {{1200, 800, 0, 0}}},
        TileCase{"w1199_h1199", 1199, 1199, true, {{1199, 1199, 0, 0}}},
        TileCase{"portrait_800x1200", 800, 1200, true,
                 {{800, 1200, 0, 0}, {560, 840, 0, 0}, {560, 840, 240, 0}, {560, 840, 0, 360}, {560, 840, 240, 360}}},
        // Rows [0, 70) and [30, 100): 70 high, enough for a tile.
        TileCase{"w2000_h100", 2000, 100, true,
                 {{2000, 100, 0, 0}, {1400, 70, 0, 0}, {1400, 70, 600, 0}, {1400, 70, 0, 30}, {1400, 70, 600, 30}}},
        // Rows [0, 63) and [27, 90): too low for a tile.
        TileCase{"w2000_h90", 2000, 90, true, {{2000, 90, 0, 0}}}),
    [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });

TEST(YunetDetector, TilesAreTheirPartOfThePictureAndFailuresAreDropped) {
    // Wide enough for tiles, and patterned, so that a tile cut from the wrong place shows up as
    // differing pixels.
    const imaging::RgbaImage image = testing::test_pattern(1300, 700);
    const imaging::RgbImage rgb = testing::drop_alpha(image);
    int wrong_pixels = 0;
    RecordingPasses passes([&](const PassCall& call, const imaging::RgbImage& seen) -> PassAnswer {
        for (uint32_t y = 0; y < seen.height; ++y) {
            for (uint32_t x = 0; x < seen.width; ++x) {
                const size_t at = (size_t(y) * seen.width + x) * 3;
                // Maps a pixel of the pass back to the picture by adding the offset, at three
                // bytes a pixel. With an offset of (390, 210), the first pixel comes from pixel
                // 210 x 1300 + 390 = 273390.
                const size_t from = ((size_t(y) + size_t(call.offset_y)) * rgb.width + x + size_t(call.offset_x)) * 3;
                if (seen.pixels[at] != rgb.pixels[from] || seen.pixels[at + 1] != rgb.pixels[from + 1] ||
                    seen.pixels[at + 2] != rgb.pixels[from + 2]) {
                    // Mismatches are counted and checked once at the end, because an expectation
                    // here could report hundreds of thousands of failures.
                    ++wrong_pixels;
                }
            }
        }
        if (call.offset_x == 0 && call.offset_y == 0 && call.width == 1300) {
            return Candidates{candidate(10, 10, 40, 40, 0.9)};
        }
        // Only the bottom-right tile has both offsets above zero, so exactly one tile fails.
        if (call.offset_x > 0 && call.offset_y > 0) return std::unexpected("tile failed");
        // Adding the offset sets the three boxes hundreds of pixels apart, so suppression merges
        // none and each answering tile contributes one face.
        return Candidates{candidate(call.offset_x + 300, call.offset_y + 300, 30, 30, 0.8)};
    });
    FaceMosaicManager manager({.pass = passes.runner()});
    auto faces = detect_faces_in_image(manager, image, true);
    ASSERT_TRUE(faces.has_value()) << faces.error();
    EXPECT_EQ(passes.count(), 5u);
    EXPECT_EQ(wrong_pixels, 0);
    // The whole pass and the three tiles that answered; the failed tile adds nothing.
    ASSERT_EQ(faces->size(), 4u);
    // Records are ordered by area: the whole pass's 40 x 40 box comes before the 30 x 30 boxes of
    // the tiles.
    EXPECT_EQ((*faces)[0].x, 10);
    for (size_t i = 1; i < faces->size(); ++i) EXPECT_EQ((*faces)[i].width, 30);
}

TEST(YunetDetector, AFailedWholePassIsTheAnswer) {
    RecordingPasses passes([](const PassCall&, const imaging::RgbImage&) -> PassAnswer {
        return std::unexpected("YuNet inference failed: boom");
    });
    FaceMosaicManager manager({.pass = passes.runner()});
    // The size and the flag would both allow tiles, so the count of 1 below shows that the failure
    // stopped them. Unlike a failed tile, a failed whole pass fails the detection.
    auto faces = detect_faces_in_image(manager, testing::solid(1500, 1500, 0, 0, 0), true);
    ASSERT_FALSE(faces.has_value());
    EXPECT_EQ(faces.error(), "YuNet inference failed: boom");
    EXPECT_EQ(passes.count(), 1u) << "no tiles after a failed whole pass";
}

TEST(YunetDetector, ZeroSidesAreRefusedBeforeAnyPass) {
    for (const auto& [width, height] : {std::pair{0u, 5u}, {5u, 0u}, {0u, 0u}}) {
        RecordingPasses passes;
        FaceMosaicManager manager({.pass = passes.runner()});
        // The pixel list is empty, as suits a zero area. The sides must be checked first, or a
        // pass would be handed a picture without pixels.
        auto faces = detect_faces_in_image(manager, imaging::RgbaImage{width, height, {}}, true);
        ASSERT_FALSE(faces.has_value()) << width << "x" << height;
        EXPECT_EQ(faces.error(), "image has zero dimensions");
        EXPECT_EQ(passes.count(), 0u);
    }
}

TEST(YunetDetector, TranslucentPicturesAreFlattenedOverWhiteOpaqueOnesKeepTheirColours) {
    struct Case {
        const char* name;
        imaging::RgbaImage image;
        imaging::RgbImage seen;
    };
    imaging::RgbaImage opaque = testing::test_pattern(7, 5);
    imaging::RgbaImage one_translucent = testing::test_pattern(7, 5);
    // Pixel 8 of a picture 7 wide is column 1 of row 1. It starts at byte 4 x 8 here and at 3 x 8
    // in the expected RGB picture.
    one_translucent.pixels[4 * 8 + 0] = 100;
    one_translucent.pixels[4 * 8 + 1] = 50;
    one_translucent.pixels[4 * 8 + 2] = 0;
    one_translucent.pixels[4 * 8 + 3] = 128;
    imaging::RgbImage one_translucent_seen = testing::rgb_of(testing::test_pattern(7, 5));
    // (c x 128 + 255 x 127 + 127) / 255 for c = 100, 50, 0.
    one_translucent_seen.pixels[3 * 8 + 0] = 177;
    one_translucent_seen.pixels[3 * 8 + 1] = 152;
    one_translucent_seen.pixels[3 * 8 + 2] = 127;
    const Case cases[] = {
        {"opaque", opaque, testing::rgb_of(opaque)},
        {"transparent black", testing::solid(6, 4, 0, 0, 0, 0),
         imaging::RgbImage{6, 4, std::vector<uint8_t>(6 * 4 * 3, 255)}},
        {"one translucent pixel", one_translucent, one_translucent_seen},
    };
    for (const Case& c : cases) {
        RecordingPasses passes;
        FaceMosaicManager manager({.pass = passes.runner()});
        ASSERT_TRUE(detect_faces_in_image(manager, c.image, false).has_value()) << c.name;
        // Fatal because the next line dereferences the optional.
        ASSERT_TRUE(passes.first_image().has_value()) << c.name;
        EXPECT_EQ(*passes.first_image(), c.seen) << c.name;
    }
}

TEST(YunetDetector, CandidatesBelowTheSizeLimitAreDropped) {
    struct Case {
        uint32_t width, height;
        double limit;
    };
    // max(0.4 % of the shorter side, 8): 12 on 4000 x 3000, 8 on 1000 x 800.
    for (const Case& c : {Case{4000, 3000, 12.0}, Case{1000, 800, 8.0}}) {
        // The nearest double under the limit. Narrowing sizes to single precision would round it
        // back up to the limit and wrongly keep the candidate.
        const double below = std::nextafter(c.limit, 0.0);
        // Falling short on either side is enough to be dropped, and a side equal to the limit
        // passes: the first and last candidates stay, the two middle ones go.
        const auto faces = faces_from(c.width, c.height,
                                      {candidate(0, 0, c.limit, c.limit, 0.9), candidate(100, 0, below, 50, 0.9),
                                       candidate(200, 0, 50, below, 0.9), candidate(300, 0, c.limit, 50, 0.9)});
        ASSERT_EQ(faces.size(), 2u) << c.width << "x" << c.height;
        EXPECT_EQ(faces[0].x, 300);  // the larger of the two kept
        EXPECT_EQ(faces[1].x, 0);
    }
}

TEST(YunetDetector, OverlapsAboveTheSinglePrecisionLimitMerge) {
    struct Case {
        double iou;
        bool merged;
    };
    // Two 100 x 100 boxes side by side; an overlap of w columns gives IoU = 100w / (20000 - 100w).
    // 0.32 itself lies above the single-precision 0.32 (0.3199999928...), so it merges.
    for (const Case& c : {Case{0.33, true}, Case{0.32, true}, Case{0.31999998, false}, Case{0.30, false}}) {
        // The IoU formula solved for w: w = 200 x IoU / (1 + IoU). For 0.32 that is 64 / 1.32 =
        // 48.48 columns, and 4848 / (20000 - 4848) gives 0.32 again.
        const double overlap = 200.0 * c.iou / (1.0 + c.iou);
        // The lower score comes first: suppression keeps the higher-scored box whatever the order.
        const auto faces =
            faces_from(400, 300, {candidate(100 - overlap, 0, 100, 100, 0.7), candidate(0, 0, 100, 100, 0.9)});
        ASSERT_EQ(faces.size(), c.merged ? 1u : 2u) << "IoU " << c.iou;
        // Holds in the unmerged cases too: the areas are equal, and ties in area keep score order,
        // so the 0.9 box is first.
        EXPECT_EQ(faces[0].confidence, 0.9);
    }
}

TEST(YunetDetector, SuppressionIsGreedyAndEqualScoresKeepTheirOrder) {
    // B overlaps A (IoU 0.6) and C overlaps B, not A: B goes, so C stays.
    const auto faces = faces_from(400, 300,
                                  {candidate(0, 0, 100, 100, 0.9), candidate(25, 0, 100, 100, 0.8),
                                   candidate(75, 0, 100, 100, 0.7)});
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].x, 0);
    EXPECT_EQ(faces[1].x, 75);

    // Equal scores: the first one found stays.
    const auto tied = faces_from(400, 300, {candidate(10, 0, 100, 100, 0.8), candidate(0, 0, 100, 100, 0.8)});
    ASSERT_EQ(tied.size(), 1u);
    EXPECT_EQ(tied[0].x, 10);

    // Boxes that only touch do not overlap.
    EXPECT_EQ(faces_from(400, 300, {candidate(0, 0, 100, 100, 0.9), candidate(100, 0, 100, 100, 0.8)}).size(), 2u);
}

TEST(YunetDetector, IdsFollowAreaOrderNotScore) {
    // The areas are 400, 7200, 1600 and 1600. The highest score sits on the smallest box and the
    // lowest on the largest, so sorting by score would give a different order.
    const auto faces = faces_from(1000, 800,
                                  {candidate(0, 0, 20, 20, 0.95), candidate(200, 0, 80, 90, 0.6),
                                   candidate(400, 0, 40, 40, 0.8), candidate(600, 0, 40, 40, 0.7)});
    ASSERT_EQ(faces.size(), 4u);
    const double expected_x[] = {200, 400, 600, 0};  // equal areas keep their score order
    for (size_t n = 0; n < faces.size(); ++n) {
        EXPECT_EQ(faces[n].id, "face-" + std::to_string(n));
        EXPECT_EQ(faces[n].x, expected_x[n]) << n;
    }
    EXPECT_EQ(faces[0].confidence, 0.6);
}

// Roll is read from landmarks 0 and 1, with the eye further left in the picture first. The
// candidate must already hold two landmarks; it is taken by value, so the caller's box is not
// altered.
FaceCandidate with_eyes(FaceCandidate c, FloatPoint left, FloatPoint right) {
    c.landmarks[0] = left;
    c.landmarks[1] = right;
    return c;
}

TEST(YunetFaceRecords, BoxesAreClampedIntoTheImage) {
    struct Case {
        const char* name;
        FaceCandidate in;
        double x, y, width, height;
    };
    // A 100 x 80 image. The width limit uses the unclamped corner; a side is at least 1.
    const Case cases[] = {
        {"inside", candidate(10, 20, 30, 40, 0.5), 10, 20, 30, 40},
        {"left of the image", candidate(-10, 0, 50, 20, 0.5), 0, 0, 50, 20},
        {"past the right edge", candidate(90, 70, 50, 50, 0.5), 90, 70, 10, 10},
        {"beyond the image", candidate(120, 90, 50, 50, 0.5), 100, 80, 1, 1},
    };
    // Width is limited to 100 - x using the original x: -10 allows 110, so the full 50 stays,
    // while 90 leaves 10. For x = 120 the limit is -20, raised to 1, and the corner is clamped to
    // 100, so a record can reach one pixel past the image.
    for (const Case& c : cases) {
        const auto faces = build_face_records(std::span(&c.in, 1), 100, 80);
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_EQ(faces[0].x, c.x) << c.name;
        EXPECT_EQ(faces[0].y, c.y) << c.name;
        EXPECT_EQ(faces[0].width, c.width) << c.name;
        EXPECT_EQ(faces[0].height, c.height) << c.name;
        EXPECT_EQ(faces[0].landmarks, c.in.landmarks) << c.name << ": landmarks are never clamped";
    }
}

TEST(YunetFaceRecords, ConfidenceIsClampedAndRollComesFromTheEyes) {
    struct Case {
        const char* name;
        FaceCandidate in;
        double confidence, roll;
    };
    const FaceCandidate box = candidate(0, 0, 50, 50, 0.5);
    FaceCandidate one_landmark = box;
    // With fewer than two landmarks there is no second eye to read, and the roll must fall back to
    // 0 without indexing past the end.
    one_landmark.landmarks.resize(1);
    // The eyes are 3 apart both ways, an angle of 45 degrees. Measured against the cut width of 5
    // the threshold would be 0.6 and that roll would be reported; against 50 it is 6, so the roll
    // is 0.
    FaceCandidate narrowed = with_eyes(candidate(95, 0, 50, 50, 0.5), {95, 0}, {98, 3});
    const Case cases[] = {
        {"level eyes", box, 0.5, 0.0},
        {"score above 1", candidate(0, 0, 50, 50, 1.25), 1.0, 0.0},
        {"score below 0", candidate(0, 0, 50, 50, -0.25), 0.0, 0.0},
        {"turned clockwise", with_eyes(box, {10, 10}, {30, 20}), 0.5, std::atan2(10.0, 20.0) * 57.29577951308232},
        {"turned anticlockwise", with_eyes(box, {10, 20}, {30, 10}), 0.5, -std::atan2(10.0, 20.0) * 57.29577951308232},
        {"steep, clamped to 45", with_eyes(box, {10, 0}, {20, 40}), 0.5, 45.0},
        {"steep, clamped to -45", with_eyes(box, {10, 40}, {20, 0}), 0.5, -45.0},
        // 12 % of 50 is 6: eyes exactly that far apart, or closer, give no roll.
        {"eyes 6 apart", with_eyes(box, {10, 10}, {16, 16}), 0.5, 0.0},
        {"eyes 5 apart", with_eyes(box, {10, 10}, {15, 20}), 0.5, 0.0},
        {"eyes swapped", with_eyes(box, {30, 10}, {10, 20}), 0.5, 0.0},
        {"one landmark", one_landmark, 0.5, 0.0},
        // The box is cut to 5 wide, but the rule uses its width of 50: 3 apart is too close.
        {"narrowed box", narrowed, 0.5, 0.0},
    };
    // With y growing downwards, a lower right eye gives a positive, clockwise roll: 20 across and
    // 10 down is 26.57 degrees. The eye distance is horizontal: (10, 10) and (15, 20) are over 11
    // apart in a straight line but count as 5. Swapped eyes give -20 and fail the same test.
    for (const Case& c : cases) {
        const auto faces = build_face_records(std::span(&c.in, 1), 100, 100);
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_EQ(faces[0].confidence, c.confidence) << c.name;
        // The angle goes through atan2 and a conversion to degrees, so a few last-bit differences
        // are accepted; confidence is compared exactly.
        EXPECT_DOUBLE_EQ(faces[0].roll_deg, c.roll) << c.name;
    }
}

TEST(YunetInputSizes, LargePicturesShrinkTo640SmallOnesStay) {
    struct Case {
        uint32_t width, height;
        YunetInputSize expected;
    };
    const Case cases[] = {
        {640, 480, {640, 480}},  {640, 640, {640, 640}},  {1280, 720, {640, 360}}, {720, 1280, {360, 640}},
        {3000, 2000, {640, 427}}, {641, 1, {640, 1}},    {1, 2000, {1, 640}},      {1, 1, {1, 1}},
    };
    // Both sides are scaled by 640 over the longer one, and never enlarged. 2000 x 640 / 3000 =
    // 426.67 rounds to 427, and 1 x 640 / 2000 = 0.32 is raised to 1, so that no side becomes
    // zero.
    for (const Case& c : cases) {
        EXPECT_EQ(yunet_input_size(c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace morvane::face_mosaic
