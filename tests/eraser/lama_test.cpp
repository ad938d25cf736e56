// One context window through the inpainting network: the mask and plane helpers, the square the
// network sees, how the inputs are named, and run_lama on the stand-in networks (fill colour, the
// band the blend reaches, both output ranges, dark windows, broken outputs, alpha, model changes).
#include "eraser/lama.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "eraser/stroke_mask.hpp"
#include "eraser_fixture.hpp"

namespace morvane::eraser {
namespace {

using imaging::PixelRect;
using namespace std::chrono_literals;

TEST(DilateMask, GrowsEverySetPixelToASquare) {
    struct Case {
        std::vector<uint8_t> in;
        uint32_t w, h, r;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 4, 1,
         {0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}},
        {{1, 0, 0, 0, 0}, 5, 1, 2, {255, 255, 255, 0, 0}},
        {{0, 0, 0, 0, 7}, 1, 5, 3, {0, 255, 255, 255, 255}},
        {{0, 3, 0}, 3, 1, 0, {0, 255, 0}},
        {{0, 0, 0, 0}, 2, 2, 5, {0, 0, 0, 0}},
        {{1, 0, 0, 0}, 2, 2, 100, {255, 255, 255, 255}},
        {{4, 5}, 0, 2, 1, {4, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(dilate_mask(c.in, c.w, c.h, c.r), c.expected) << c.w << "x" << c.h << " r" << c.r;
}

TEST(BoxBlurClamped, RunningMeanWithBordersRepeated) {
    const std::vector<float> row = box_blur_clamped(std::vector<float>{0, 0, 3, 0, 0}, 5, 1, 1);
    const std::vector<float> expected = {0, 1, 1, 1, 0};
    for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(row[i], expected[i], 1e-6) << i;
    // The border sample repeats: a 1 at the edge counts twice in the first window of radius 1.
    const std::vector<float> edge = box_blur_clamped(std::vector<float>{3, 0, 0}, 3, 1, 1);
    EXPECT_NEAR(edge[0], 2.0f, 1e-6);
    EXPECT_NEAR(edge[1], 1.0f, 1e-6);
    EXPECT_NEAR(edge[2], 0.0f, 1e-6);
    // Columns too, and a constant stays constant whatever the radius.
    const std::vector<float> column = box_blur_clamped(std::vector<float>{0, 0, 3, 0, 0}, 1, 5, 1);
    for (size_t i = 0; i < column.size(); ++i) EXPECT_NEAR(column[i], expected[i], 1e-6) << i;
    for (float v : box_blur_clamped(std::vector<float>(12, 0.25f), 4, 3, 7)) EXPECT_NEAR(v, 0.25f, 1e-6);
}

TEST(MirrorToSquare, CentresTheWindowAndMirrorsWithoutRepeatingTheBorder) {
    // 300 x 200: rows 50..249 hold the window; row 0 repeats window row 50, row 49 row 1, row 250
    // row 198 and row 299 row 149. Each pixel holds its row number (mod 256) in channel 0.
    std::vector<uint8_t> window(300 * 200 * 3);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            window[(y * 300 + x) * 3] = uint8_t(y);
            window[(y * 300 + x) * 3 + 1] = uint8_t(x);
        }
    const std::vector<uint8_t> square = mirror_to_square(window, 300, 200, 3);
    ASSERT_EQ(square.size(), 300u * 300u * 3u);
    const auto row_of = [&](uint32_t y) { return square[y * 300 * 3]; };
    for (auto [square_row, window_row] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 50}, {49, 1}, {50, 0}, {51, 1}, {249, 199}, {250, 198}, {299, 149}}) {
        EXPECT_EQ(row_of(square_row), window_row) << square_row;
    }
    EXPECT_EQ(square[(10 * 300 + 7) * 3 + 1], 7u);

    // A window one pixel high: every row copies it.
    const std::vector<uint8_t> line = {10, 20, 30, 40};
    const std::vector<uint8_t> tall = mirror_to_square(line, 4, 1, 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(tall[y * 4 + x], line[x]);
    // Narrower than high: columns mirror (1 -> 3 -> 0 ... for a width of 2 the pattern is a, b, a, b).
    const std::vector<uint8_t> pair = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(mirror_to_square(pair, 2, 4, 1), (std::vector<uint8_t>{2, 1, 2, 1, 4, 3, 4, 3, 6, 5, 6, 5, 8, 7, 8, 7}));
}

TEST(ChooseLamaInputs, NamesThenPositionsWithoutBindingAnInputTwice) {
    struct Case {
        std::vector<std::string> names;
        std::string image, mask;
    };
    const std::vector<Case> cases = {
        {{"image", "mask"}, "image", "mask"},
        {{"MASK", "Image"}, "Image", "MASK"},
        {{"x", "y"}, "x", "y"},
        {{"mask", "other"}, "other", "mask"},
        {{"other", "image"}, "image", "other"},
        {{"a", "b", "c"}, "a", "b"},
        {{"only"}, "only", "mask"},
        {{"mask"}, "image", "mask"},
        {{}, "image", "mask"},
    };
    for (const Case& c : cases) {
        const LamaInputs chosen = choose_lama_inputs(c.names);
        EXPECT_EQ(chosen.image, c.image) << ::testing::PrintToString(c.names);
        EXPECT_EQ(chosen.mask, c.mask) << ::testing::PrintToString(c.names);
    }
}

// A grey 512 x 512 picture with a disc painted in the middle.
struct Painted {
    imaging::RgbaImage image = flat_image(512, 512, 200, 150, 100);
    std::vector<uint8_t> mask = paint_eraser_strokes(std::vector{dot(256, 256, 20)}, 512, 512);
};

// Chebyshev distance to the nearest hole pixel, brute force over the hole's box.
uint32_t distance_to_hole(const std::vector<uint8_t>& mask, uint32_t w, uint32_t x, uint32_t y) {
    uint32_t best = UINT32_MAX;
    for (uint32_t j = 200; j < 312; ++j)
        for (uint32_t i = 200; i < 312; ++i)
            if (mask[j * w + i]) best = std::min(best, std::max<uint32_t>(i > x ? i - x : x - i, j > y ? j - y : y - j));
    return best;
}

TEST(RunLama, FillsTheHoleAndLeavesPixelsBeyondTheBlendBand) {
    for (const char* model : {"lama_fill.onnx", "lama_fill_255.onnx", "lama_fill_case_names.onnx", "lama_fill_xy.onnx",
                              "lama_fill_mask_other.onnx"}) {
        SCOPED_TRACE(model);
        EraserManager manager;
        Painted p;
        auto ran = run_lama(manager, kStandInModels / model, p.image, p.mask, PixelRect{0, 0, 512, 512});
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(*ran, "CPU");
        // d = 4 and b = 5 for a 512 window: the blend fades out 14 pixels beyond the hole.
        for (uint32_t y = 0; y < 512; y += 3) {
            for (uint32_t x = 0; x < 512; x += 3) {
                const uint8_t* px = &p.image.pixels[(y * 512 + x) * 4];
                if (p.mask[y * 512 + x]) {
                    EXPECT_EQ(px[0], 64);
                    EXPECT_EQ(px[1], 128);
                    EXPECT_EQ(px[2], 191);
                } else if (distance_to_hole(p.mask, 512, x, y) > 14) {
                    ASSERT_EQ(px[0], 200) << x << "," << y;
                    ASSERT_EQ(px[1], 150);
                    ASSERT_EQ(px[2], 100);
                }
                ASSERT_EQ(px[3], 255);
            }
        }
    }
}

TEST(RunLama, BrokenOutputsFailAndLeaveTheImageAlone) {
    struct Case {
        const char* model;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"lama_fill_nan.onnx", "LaMa output contains non-finite values"},
        {"lama_fill_half_size.onnx", "unexpected LaMa output shape: [1, 3, 256, 256]"},
        {"lama_fill_empty.onnx", "unexpected LaMa output length 0 (expected 786432)"},
    };
    for (const Case& c : cases) {
        EraserManager manager;
        Painted p;
        const imaging::RgbaImage before = p.image;
        auto ran = run_lama(manager, kStandInModels / c.model, p.image, p.mask, PixelRect{0, 0, 512, 512});
        EXPECT_EQ(ran ? std::string("(ran)") : ran.error(), c.error) << c.model;
        EXPECT_EQ(p.image, before) << c.model;
    }
    EraserManager manager;
    Painted p;
    const std::filesystem::path missing = kStandInModels / "no_such_model.onnx";
    auto ran = run_lama(manager, missing, p.image, p.mask, PixelRect{0, 0, 512, 512});
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("cannot load AI model " + missing.string() + ": ")) << ran.error();
}

TEST(RunLama, AnAnswerBelowZeroReadsAsBlack) {
    EraserManager manager;
    Painted p;
    ASSERT_TRUE(run_lama(manager, kStandInModels / "lama_fill_negative.onnx", p.image, p.mask, PixelRect{0, 0, 512, 512}));
    const uint8_t* centre = &p.image.pixels[(256 * 512 + 256) * 4];
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
}

// A network answering 0..255 on a window whose known pixels are all 0 or 1 gives at most 1: read
// as 0..1 it would come back 255 around the hole.
TEST(RunLama, ADarkWindowAnsweredIn0To255StaysDark) {
    EraserManager manager;
    imaging::RgbaImage image = flat_image(512, 512, 1, 0, 1);
    for (size_t i = 0; i < image.pixels.size(); i += 8) image.pixels[i + 1] = 1;
    const imaging::RgbaImage before = image;
    const std::vector<uint8_t> mask = paint_eraser_strokes(std::vector{dot(256, 256, 20)}, 512, 512);
    ASSERT_TRUE(run_lama(manager, kStandInModels / "lama_keep_255.onnx", image, mask, PixelRect{0, 0, 512, 512}));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        ASSERT_LE(std::abs(int(image.pixels[i]) - int(before.pixels[i])), 2) << "byte " << i;
    }
    // A bright window answered in 0..255 is not multiplied again either.
    imaging::RgbaImage bright = flat_image(512, 512, 200, 150, 100);
    ASSERT_TRUE(run_lama(manager, kStandInModels / "lama_keep_255.onnx", bright, mask, PixelRect{0, 0, 512, 512}));
    EXPECT_EQ(bright.pixels[0], 200);
    EXPECT_EQ(bright.pixels[(256 * 512 + 256) * 4], 0);
}

TEST(RunLama, WindowsOfAnyShapeAreFilledInPlace) {
    struct Case {
        uint32_t w, h;
        PixelRect window;
        float x, y, r;
    };
    const std::vector<Case> cases = {
        {300, 200, {0, 0, 300, 200}, 150, 100, 12},
        {600, 1, {0, 0, 600, 1}, 300, 0.5f, 3},
        {1, 1, {0, 0, 1, 1}, 0.5f, 0.5f, 1},
        {900, 700, {100, 150, 700, 512}, 450, 400, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        EraserManager manager;
        imaging::RgbaImage image = flat_image(c.w, c.h, 200, 150, 100);
        const std::vector<uint8_t> mask = paint_eraser_strokes(std::vector{dot(c.x, c.y, c.r)}, c.w, c.h);
        ASSERT_TRUE(run_lama(manager, kLamaFill, image, mask, c.window));
        const size_t centre = (size_t(c.y) * c.w + size_t(c.x)) * 4;
        EXPECT_NEAR(image.pixels[centre], 64, 2);
        EXPECT_NEAR(image.pixels[centre + 1], 128, 2);
        EXPECT_NEAR(image.pixels[centre + 2], 191, 2);
        // Outside the window nothing changes.
        if (c.window.x > 0) {
            EXPECT_EQ(image.pixels[(size_t(c.y) * c.w + c.window.x - 1) * 4], 200);
        }
    }
}

TEST(RunLama, AlphaNeverChangesAndTranslucentColourIsFlattenedForTheNetwork) {
    EraserManager manager;
    imaging::RgbaImage image = flat_image(512, 512, 0, 0, 0, 128);
    const std::vector<uint8_t> mask = paint_eraser_strokes(std::vector{dot(256, 256, 20)}, 512, 512);
    ASSERT_TRUE(run_lama(manager, kLamaFill, image, mask, PixelRect{0, 0, 512, 512}));
    for (size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 128);
    const uint8_t* hole = &image.pixels[(256 * 512 + 256) * 4];
    EXPECT_EQ(hole[0], 64);
    EXPECT_EQ(hole[2], 191);
    // A translucent pixel far from the hole keeps its colour.
    EXPECT_EQ(image.pixels[0], 0);
    // Just outside the hole the network's answer is the window over white: (0 x 128 + 255 x 127 + 127) / 255 = 127.
    const uint8_t* band = &image.pixels[(256 * 512 + 256 + 20 + 10) * 4];
    EXPECT_GT(band[0], 0);
    EXPECT_LE(band[0], 127);
}

TEST(RunLama, TheSessionIsRebuiltOnlyWhenTheModelFileChanges) {
    testing::TempDir dir;
    const std::filesystem::path model = dir / "lama.onnx";
    std::filesystem::copy_file(kLamaFill, model);
    auto builds = std::make_shared<std::atomic<int>>(0);
    EraserManager manager({}, [builds](const OrtEnv& env, const std::filesystem::path& path) {
        ++*builds;
        return create_eraser_onnx_session(env, path);
    });
    Painted p;
    ASSERT_TRUE(run_lama(manager, model, p.image, p.mask, PixelRect{0, 0, 512, 512}));
    ASSERT_TRUE(run_lama(manager, model, p.image, p.mask, PixelRect{0, 0, 512, 512}));
    EXPECT_EQ(*builds, 1);
    std::filesystem::last_write_time(model, std::filesystem::last_write_time(model) + 10s);
    ASSERT_TRUE(run_lama(manager, model, p.image, p.mask, PixelRect{0, 0, 512, 512}));
    EXPECT_EQ(*builds, 2);
    // A broken replacement fails and keeps the session; the next good file rebuilds.
    std::filesystem::remove(model);
    std::filesystem::copy_file(kStandInModels / "lama_fill_nan.onnx", model);
    auto failed = run_lama(manager, model, p.image, p.mask, PixelRect{0, 0, 512, 512});
    EXPECT_EQ(failed ? std::string() : failed.error(), "LaMa output contains non-finite values");
    EXPECT_EQ(*builds, 3);
}

}  // namespace
}  // namespace morvane::eraser
