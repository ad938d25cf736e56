// One YuNet pass on the stand-in model, whose every box is the cell it scored: the picture placed
// unscaled or shrunk to 640, the three grids decoded in stride order and mapped back through the
// scale and the offset, boxes clamped to the picture; and the texts of a session that cannot be
// made or run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "face_mosaic/embedded_yunet_model.hpp"
#include "face_mosaic/face_fixture.hpp"
#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/yunet_detector.hpp"

namespace morvane::face_mosaic {
namespace {

using Candidates = std::vector<FaceCandidate>;

// sigmoid(6): the stand-in's score of a white cell.
constexpr double kWhiteCellScore = 0.9975273768433653;

/// A black picture with a white square.
imaging::RgbImage square_on_black(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t side) {
    // The fixture helpers paint RGBA, while run_yunet takes RGB, so the alpha is dropped last.
    // Where a test expects exact cells, the square's corner and side must be multiples of 32 after
    // shrinking; then its edges lie on cell borders of all three strides and no cell is half
    // white.
    imaging::RgbaImage image = testing::solid(width, height, 0, 0, 0);
    testing::fill_rect(image, x, y, side, side, 255);
    return testing::drop_alpha(image);
}

// An EXPECT is used because gtest's ASSERT macros cannot leave a function that returns a value. A
// failed run is recorded here and yields an empty list. The error text is read only in the failing
// branch, where the result does hold an error.
Candidates run(FaceMosaicManager& manager, const imaging::RgbImage& image, double ox = 0, double oy = 0) {
    auto found = manager.run_yunet(image, ox, oy);
    EXPECT_TRUE(found.has_value()) << found.error();
    return found ? *found : Candidates{};
}

// Gives the first exact match, or nullptr when there is none. The pointer refers into `found`, so
// the list must outlive it and stay unmodified.
const FaceCandidate* find_box(const Candidates& found, double x, double y, double width, double height) {
    for (const FaceCandidate& c : found) {
        // Exact comparison of doubles works because the expected edges are whole numbers and the
        // scales used here, 1 and 0.5, lose no bits.
        if (c.x == x && c.y == y && c.width == width && c.height == height) return &c;
    }
    return nullptr;
}

class YunetPass : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so no session carries over from one case to
    // the next.
    FaceMosaicManager manager_{{.model = testing::bright_cells_model()}};
};

// Indexes 0 to 15 are the stride-8 cells, 16 to 19 the stride-16 cells and 20 the stride-32 cell,
// which makes 21.
TEST_F(YunetPass, APictureThatFitsIsNotScaledAndCellsComeInStrideOrder) {
    // The 32 x 32 square is 16 cells of stride 8, 4 of stride 16 and 1 of stride 32.
    const Candidates found = run(manager_, square_on_black(640, 480, 320, 160, 32));
    ASSERT_EQ(found.size(), 21u);
    EXPECT_EQ(found[0].x, 320);
    EXPECT_EQ(found[0].y, 160);
    EXPECT_EQ(found[0].width, 8);
    // The second cell lies one column to the right, 320 + 8 = 328. A column-major walk would give
    // x 320 again, with y 168.
    EXPECT_EQ(found[1].x, 328) << "row-major inside a grid";
    EXPECT_EQ(found[16].width, 16);
    const FaceCandidate& last = found[20];
    EXPECT_EQ(last.x, 320);
    EXPECT_EQ(last.y, 160);
    EXPECT_EQ(last.width, 32);
    EXPECT_EQ(last.height, 32);
    EXPECT_NEAR(last.score, kWhiteCellScore, 1e-5);
    // The stand-in's landmarks sit at fixed fractions of the cell, left eye first.
    ASSERT_EQ(last.landmarks.size(), 5u);
    // 320 + 0.3 * 32 = 329.6 has no exact binary form, so landmarks are compared with a tolerance,
    // unlike the box edges.
    EXPECT_NEAR(last.landmarks[0].x, 320 + 0.3 * 32, 1e-3);
    EXPECT_NEAR(last.landmarks[0].y, 160 + 0.4 * 32, 1e-3);
    EXPECT_NEAR(last.landmarks[4].x, 320 + 0.65 * 32, 1e-3);
    EXPECT_NEAR(last.landmarks[4].y, 160 + 0.75 * 32, 1e-3);
}

TEST_F(YunetPass, ALargerPictureIsShrunkTo640AndMappedBack) {
    // 1280 x 720 becomes 640 x 360: the 64-pixel square is one stride-32 cell, reported at full size.
    const Candidates found = run(manager_, square_on_black(1280, 720, 640, 320, 64));
    // At scale 0.5 the square's corner (640, 320) falls on (320, 160), which is column 10, row 5
    // of the stride-32 grid. Dividing by the scale gives back 640, 320 and a side of 32 / 0.5 =
    // 64.
    const FaceCandidate* cell = find_box(found, 640, 320, 64, 64);
    ASSERT_NE(cell, nullptr) << found.size() << " candidates, none the stride-32 cell";
    // The landmark is mapped back like the box: 10.3 * 32 / 0.5 = 659.2.
    EXPECT_NEAR(cell->landmarks[0].x, (10 + 0.3) * 32 / 0.5, 1e-3);
    EXPECT_NEAR(cell->landmarks[0].y, (5 + 0.4) * 32 / 0.5, 1e-3);
    for (const FaceCandidate& c : found) {
        // Cells of the finer strides must map back into the square too, whose far edges are 640 +
        // 64 = 704 and 320 + 64 = 384.
        EXPECT_TRUE(c.x >= 640 && c.y >= 320 && c.x + c.width <= 704 && c.y + c.height <= 384)
            << "a candidate outside the square at " << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
}

TEST_F(YunetPass, TheOffsetMovesBoxesAndLandmarks) {
    const imaging::RgbImage image = square_on_black(640, 480, 320, 160, 32);
    const Candidates plain = run(manager_, image);
    // The half pixel shows that the offset is not rounded: a box at 320 must come out at 1320.5.
    // Equality can be exact only if the offset is added after the scale has been undone.
    const Candidates moved = run(manager_, image, 1000.5, 2000);
    // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(moved.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(moved[i].x, plain[i].x + 1000.5);
        EXPECT_EQ(moved[i].y, plain[i].y + 2000);
        // An offset is a shift, so sizes stay as they were.
        EXPECT_EQ(moved[i].width, plain[i].width);
        for (size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(moved[i].landmarks[k].x, plain[i].landmarks[k].x + 1000.5);
            EXPECT_EQ(moved[i].landmarks[k].y, plain[i].landmarks[k].y + 2000);
        }
    }
}

TEST_F(YunetPass, BoxesAreClampedToThePicture) {
    // A white 50 x 50 picture: the stride-32 cell at column 1 is bright enough, and 18 of its 32
    // columns are inside.
    const Candidates found = run(manager_, testing::drop_alpha(testing::solid(50, 50, 255, 255, 255)));
    // Column 1 spans 32 to 64 and is cut at 50, leaving a width of 18. The next check is the same
    // cut for row 1.
    EXPECT_NE(find_box(found, 32, 0, 18, 32), nullptr);
    EXPECT_NE(find_box(found, 0, 32, 32, 18), nullptr);
    for (const FaceCandidate& c : found) {
        EXPECT_LE(c.x + c.width, 50);
        EXPECT_LE(c.y + c.height, 50);
        // Landmarks need their own clamp: in column 1 the last one would sit at 32 + 0.65 * 32 =
        // 52.8, outside the picture although the box has been cut.
        for (const FloatPoint& p : c.landmarks) EXPECT_TRUE(p.x <= 50 && p.y <= 50);
    }
}

TEST(YunetPassFailures, SessionAndRunTextsNameTheStep) {
    struct Case {
        const char* name;
        YunetModelSource model;
        std::string expected;  ///< the whole text, or its start when `prefix_only`
        bool prefix_only;
    };
    // A model source returns a span, which owns nothing, so the bytes need static storage to
    // outlive the call. That also lets the lambda below use them without a capture.
    static const testing::Bytes garbage{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'};
    const Case cases[] = {
        {"no model built in",
         [] {
             return std::expected<std::span<const uint8_t>, std::string>(
                 std::unexpect, "no model was built in (set MORVANE_YUNET_MODEL)");
         },
         "cannot load embedded YuNet ONNX model: no model was built in (set MORVANE_YUNET_MODEL)", false},
        {"bytes that are no model",
         [] { return std::expected<std::span<const uint8_t>, std::string>(std::span(garbage)); },
         "cannot load embedded YuNet ONNX model: ", true},
        {"a model without the detector's outputs",
         testing::model_file_source(testing::model_path("upscale_x4_nearest.onnx")),
         "YuNet missing output tensor cls_8", false},
        {"a model with another input size",
         testing::model_file_source(testing::model_path("segmentation_channel_sum.onnx")), "YuNet inference failed: ",
         true},
    };
    for (const Case& c : cases) {
        // A new manager for each row, so that a session or failure kept by one cannot decide the
        // next.
        FaceMosaicManager manager({.model = c.model});
        auto found = manager.run_yunet(square_on_black(64, 64, 0, 0, 32), 0, 0);
        ASSERT_FALSE(found.has_value()) << c.name;
        // The tail comes from the inference runtime and is not pinned down, but the length check
        // insists that some detail follows the prefix.
        if (c.prefix_only) {
            EXPECT_TRUE(found.error().starts_with(c.expected) && found.error().size() > c.expected.size())
                << c.name << ": " << found.error();
        } else {
            EXPECT_EQ(found.error(), c.expected) << c.name;
        }
    }
}

TEST(YunetPassFailures, AFailedCreationLeavesTheSlotEmptyForTheNextRun) {
    std::atomic<int> asked{0};
    // Declared before the manager, as is the counter, because the source lambda holds both by
    // reference and they must outlive it.
    const YunetModelSource real = testing::bright_cells_model();
    FaceMosaicManager manager({.model = [&]() -> std::expected<std::span<const uint8_t>, std::string> {
        if (asked++ == 0) return std::unexpected("not yet");
        return real();
    }});
    const imaging::RgbImage image = square_on_black(64, 64, 0, 0, 32);
    auto first = manager.run_yunet(image, 0, 0);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "cannot load embedded YuNet ONNX model: not yet");
    auto second = manager.run_yunet(image, 0, 0);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->empty());
    ASSERT_TRUE(manager.run_yunet(image, 0, 0).has_value());
    // One refused request and one successful one make 2. The third run must not add to the count.
    EXPECT_EQ(asked.load(), 2) << "the session is made once and then reused";
}

TEST(YunetPassFailures, WorkThatThrowsPoisonsTheSessionSlot) {
    FaceMosaicManager manager({.model = []() -> std::expected<std::span<const uint8_t>, std::string> {
        // Throwing differs from returning an error: the error in the test above leaves the slot
        // usable, the exception closes it.
        throw std::runtime_error("model source failed");
    }});
    const imaging::RgbImage image = square_on_black(64, 64, 0, 0, 32);
    // The first attempt shows that the exception becomes an error value and does not escape; the
    // second that the slot stays refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = manager.run_yunet(image, 0, 0);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), "YuNet session lock poisoned") << "attempt " << attempt;
    }
}

TEST(YunetEmbeddedModel, IsTheFileTheBuildNamed) {
    auto embedded = embedded_yunet_model();
    // The file on disk decides which answer is right. Without it the embedded model must report
    // its absence, and that is checked before the skip.
    if (!std::filesystem::is_regular_file(testing::real_yunet_model())) {
        ASSERT_FALSE(embedded.has_value());
        EXPECT_EQ(embedded.error(), "no model was built in (set MORVANE_YUNET_MODEL)");
        GTEST_SKIP() << "built without the YuNet model";
    }
    ASSERT_TRUE(embedded.has_value()) << embedded.error();
    const testing::Bytes& file = testing::model_bytes(testing::real_yunet_model());
    // The four-iterator form of std::equal compares lengths as well, so a truncated copy fails
    // too.
    EXPECT_TRUE(std::equal(embedded->begin(), embedded->end(), file.begin(), file.end()));
}

}  // namespace
}  // namespace morvane::face_mosaic
