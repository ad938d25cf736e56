// The matting pass on stand-in networks (tests/models/make_models.py) that answer the window's red
// over white, (plane 0 + 1) / 2: every alpha follows from the picture, so a test predicts the
// refined mask byte by byte. The mirrored stand-in turns the window by 180 degrees, which makes
// each alpha depend on the window it came from: that shows the padding and the tile blending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cutout/cutout_manager.hpp"
#include "cutout/vitmatte.hpp"
#include "imaging/helpers/geometry_helpers.hpp"
#include "inference/environment.hpp"

namespace morvane::cutout {
namespace {

namespace fs = std::filesystem;

// The path is only put together, not looked up, so a name without a file behind it passes through
// here and fails when the model is loaded; the "no model" case below relies on that.
fs::path model(const std::string& name) { return fs::path(MORVANE_TEST_MODELS_DIR) / name; }

// Runtime and model failures print their error and abort the test program: the function returns a
// Session by value, and gtest's ASSERT macros need a function returning void. A bad model set-up
// therefore ends the run instead of failing one test.
inference::Session open_model(const std::string& name) {
    auto env = inference::init_onnx_runtime();
    if (!env) {
        std::fprintf(stderr, "%s\n", env.error().c_str());
        std::abort();
    }
    auto built = create_cutout_onnx_session(**env, model(name));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        std::abort();
    }
    // The session is a member reached through built, so a plain return would not move it; the
    // explicit move hands it to the caller.
    return std::move(built->session);
}

// Opaque, red (x + 3y) mod 256 so that neighbouring rows and columns differ; green and blue fixed.
imaging::RgbaImage red_ramp(uint32_t width, uint32_t height) {
    imaging::RgbaImage image{width, height, std::vector<uint8_t>(imaging::RgbaImage::byte_size(width, height))};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = image.pixels.data() + (size_t{y} * width + x) * 4;
            // One column to the right adds 1 and one row down adds 3, so an offset by a single
            // pixel either way changes the byte. The sum wraps: (253, 1) gives 256 and so red 0,
            // which the not-a-number test needs.
            p[0] = static_cast<uint8_t>((x + 3 * y) % 256);
            p[1] = 40;
            p[2] = 220;
            p[3] = 255;
        }
    return image;
}

uint8_t red(const imaging::RgbaImage& image, uint32_t x, uint32_t y) {
    return image.pixels[(size_t{y} * image.width + x) * 4];
}

// The stand-in's answer for a byte over white: the window input's arithmetic, then (v + 1) / 2.
float over_white(uint8_t colour, uint8_t alpha) {
    const float a = static_cast<float>(alpha) / 255.0f;
    const float v = ((static_cast<float>(colour) * a + (1.0f - a) * 255.0f) / 255.0f) * 2.0f - 1.0f;
    return (v + 1.0f) * 0.5f;
}

// The expected bytes fit a stretch of 0.04..0.97 onto 0..255, rounded to nearest: 0.2 gives 0.16 /
// 0.93 * 255 = 43.87, so 44. Finite values beyond either end saturate, but infinity of either sign
// and not-a-number give 0, so plus infinity and 7.5 part ways.
TEST(ViTMatte, AlphaToByte) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float alpha;
        int expected;
    } cases[] = {
        {0.04f, 0},      {0.0f, 0},          {-3.0f, 0},  {nan, 0},      {inf, 0},   {-inf, 0},
        {0.0401f, 0},    {0.05f, 3},         {0.5f, 126}, {128.0f / 255.0f, 127},  {0.2f, 44},
        {0.9699f, 255},  {0.97f, 255},       {1.0f, 255}, {7.5f, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(alpha_to_byte(c.alpha), c.expected) << c.alpha;
}

TEST(ViTMatteWindow, InputIsTheWindowOverWhiteWithItsEdgeRepeatedIntoThePadding) {
    // Translucent and opaque pixels; the window (3, 2, 500 x 40) pads to 512 x 64.
    imaging::RgbaImage image = red_ramp(520, 50);
    // Alpha is the pixel's index times 7, mod 256. As 7 and 256 share no factor, any 256 pixels in
    // a row take each alpha once, fully clear and fully opaque included.
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = static_cast<uint8_t>(i / 4 * 7 % 256);
    std::vector<uint8_t> trimap(520 * 50, 128);
    // Takes picture coordinates, so callers add the window's origin (3, 2) themselves.
    const auto alpha_at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
        return over_white(p[0], p[3]);
    };

    const inference::Session plain = open_model("vitmatte_red.onnx");
    auto got = run_vitmatte_window(plain, image.pixels, trimap, 520, 3, 2, 500, 40);
    ASSERT_TRUE(got) << got.error();
    // The answer has the window's own size, with the padding to 512 x 64 cut off, so its rows are
    // 500 apart and not 512 or 520.
    ASSERT_EQ(got->size(), 500u * 40u);
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t c = 0; c < 500; ++c) ASSERT_FLOAT_EQ((*got)[r * 500 + c], alpha_at(3 + c, 2 + r)) << c << "," << r;

    // Turned by 180 degrees, window pixel (c, r) shows padded pixel (511 - c, 63 - r): the last
    // column and row, repeated, where that lies in the padding.
    const inference::Session mirrored = open_model("vitmatte_red_mirrored.onnx");
    got = run_vitmatte_window(mirrored, image.pixels, trimap, 520, 3, 2, 500, 40);
    ASSERT_TRUE(got) << got.error();
    for (uint32_t r = 0; r < 40; ++r)
        for (uint32_t c = 0; c < 500; ++c) {
            // Column c = 0 asks for padded column 511, clamped to 499, which is picture column
            // 502; c = 12 is the first to reach that column without padding, and c = 13 reads 501.
            // Likewise rows 0 to 23 come from the padding and show picture row 41. Padding filled
            // with anything but the repeated edge would fail there.
            const uint32_t sx = 3 + std::min(511 - c, 499u);
            const uint32_t sy = 2 + std::min(63 - r, 39u);
            ASSERT_FLOAT_EQ((*got)[r * 500 + c], alpha_at(sx, sy)) << c << "," << r;
        }
}

TEST(ViTMatteWindow, TrimapPlaneLevels) {
    const std::vector<uint8_t> trimap = {0, 128, 255, 200, 1, 127, 129, 64};
    const std::vector<uint8_t> rgba(trimap.size() * 4, 255);
    auto got = run_vitmatte_window(open_model("vitmatte_red_trimap_plane.onnx"), rgba, trimap, 8, 0, 0, 8, 1);
    ASSERT_TRUE(got) << got.error();
    const std::vector<float> expected = {0.0f, 0.5f, 1.0f, 200 / 255.0f, 1 / 255.0f, 127 / 255.0f, 129 / 255.0f,
                                         64 / 255.0f};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ((*got)[i], expected[i]) << int(trimap[i]);
}

TEST(ViTMatteWindow, NotANumberBecomesZeroAndHalfPrecisionIsWidened) {
    const imaging::RgbaImage image = red_ramp(300, 20);  // red 0 at (0, 0), (253, 1), ...
    const std::vector<uint8_t> trimap(300 * 20, 128);
    auto plain = run_vitmatte_window(open_model("vitmatte_red.onnx"), image.pixels, trimap, 300, 0, 0, 300, 20);
    auto nan = run_vitmatte_window(open_model("vitmatte_red_nan.onnx"), image.pixels, trimap, 300, 0, 0, 300, 20);
    auto half = run_vitmatte_window(open_model("vitmatte_red_fp16.onnx"), image.pixels, trimap, 300, 0, 0, 300, 20);
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(nan) << nan.error();
    ASSERT_TRUE(half) << half.error();
    size_t zeros = 0;
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            const size_t i = size_t{y} * 300 + x;
            if (red(image, x, y) == 0) {
                EXPECT_EQ((*nan)[i], 0.0f) << x << "," << y;
                ++zeros;
            } else {
                EXPECT_EQ((*nan)[i], (*plain)[i]) << x << "," << y;
            }
            // Half precision has 11 significant bits, so values from 0.5 to 1 lie 1/2048 = 0.00049
            // apart; the tolerance leaves room for that rounding.
            EXPECT_NEAR((*half)[i], (*plain)[i], 1e-3f) << x << "," << y;
        }
    // Shows that the zero branch was really taken. Red is 0 where x + 3y is 0 or 256, which is (0,
    // 0) and one pixel in each of the 20 rows, 21 in all.
    EXPECT_GT(zeros, 10u);
}

TEST(ViTMatteWindow, Refusals) {
    const imaging::RgbaImage image = red_ramp(600, 600);
    const std::vector<uint8_t> trimap(600 * 600, 128);
    const struct {
        const char* model;
        uint32_t x, y, width, height;
        // An empty text means the call must succeed. A text ending in a colon and a space is
        // compared as a prefix, because the details after it are not fixed here; other texts must
        // match whole. Shapes list height before width: 100 x 60 pads to 128 x 64 and reads [1, 1,
        // 64, 128].
        std::string expected;
    } cases[] = {
        {"vitmatte_red.onnx", 0, 0, 500, 500, ""},  // pads to 512 x 512
        {"vitmatte_red_half_size.onnx", 0, 0, 100, 60,
         "unexpected ViTMatte output shape [1, 1, 32, 64] (expected [1, 1, 64, 128])"},
        {"vitmatte_red_empty.onnx", 0, 0, 100, 60,
         "unexpected ViTMatte output shape [0, 1, 64, 128] (expected [1, 1, 64, 128])"},
        {"vitmatte_red_empty.onnx", 0, 0, 512, 512,
         "unexpected ViTMatte output shape [0, 1, 512, 512] (expected [1, 1, 512, 512])"},
        {"vitmatte_red.onnx", 595, 0, 10, 10, "ViTMatte window 10x10 at (595, 0) does not fit the image"},
        {"vitmatte_red.onnx", 0, 595, 10, 10, "ViTMatte window 10x10 at (0, 595) does not fit the image"},
        {"vitmatte_red.onnx", 0, 0, 0, 10, "ViTMatte window 0x10 at (0, 0) does not fit the image"},
        // A model whose input has another name.
        {"upscale_x4_nearest.onnx", 0, 0, 64, 64, "ViTMatte inference failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        auto got = run_vitmatte_window(open_model(c.model), image.pixels, trimap, 600, c.x, c.y, c.width, c.height);
        if (c.expected.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->size(), size_t{c.width} * c.height);
        } else if (c.expected.ends_with(": ")) {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().starts_with(c.expected)) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.expected);
        }
    }
    // The window must fit the trimap as well as the picture.
    const std::vector<uint8_t> short_trimap(600 * 10, 128);
    // The picture has room for this window, but the trimap holds 10 rows and the window needs 20,
    // so the refusal can only come from the trimap's length. The message is the same as for the
    // picture.
    auto got = run_vitmatte_window(open_model("vitmatte_red.onnx"), image.pixels, short_trimap, 600, 0, 0, 20, 20);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "ViTMatte window 20x20 at (0, 0) does not fit the image");
}

// ---- refine_with_vitmatte ---------------------------------------------------------------------

struct Rect {
    // Covers x up to but not including x + width, and the same for y; the case tables rely on this
    // order of members.
    uint32_t x, y, width, height;
};

// Trimap 0 around, 255 inside the `solid` rectangle and 128 on the `bands`; the mask a pattern
// unrelated to either, so that any byte written where it should not be shows.
struct Selection {
    std::vector<uint8_t> trimap;
    std::vector<uint8_t> mask;
};
Selection selection(uint32_t width, uint32_t height, Rect solid, const std::vector<Rect>& bands) {
    Selection s{std::vector<uint8_t>(size_t{width} * height, 0), std::vector<uint8_t>(size_t{width} * height)};
    // Nothing is clipped, so a rectangle must lie within the picture or the fill runs into the
    // next row or past the end.
    const auto paint = [&](Rect r, uint8_t v) {
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
            std::fill_n(s.trimap.begin() + static_cast<ptrdiff_t>(size_t{y} * width + r.x), r.width, v);
    };
    // The solid part goes first because bands may cross it: where they overlap, the later 128 wins
    // and the pixel counts as unknown.
    paint(solid, 255);
    for (const Rect& band : bands) paint(band, 128);
    // The bytes run through 0..250 in steps of 37 and repeat only after 251 pixels, so neighbours
    // differ and a shifted or overwritten mask shows up.
    for (size_t i = 0; i < s.mask.size(); ++i) s.mask[i] = static_cast<uint8_t>(i * 37 % 251);
    return s;
}

TEST(ViTMatteRefine, UnknownPixelsTakeTheRedInOneWindowAndInTiles) {
    const struct {
        const char* name;
        const char* model;
        uint32_t width, height;
        Rect solid;
        std::vector<Rect> bands;
    } cases[] = {
        // Region 36..174 x 0..200: one window away from the picture's corner.
        {"one window", "vitmatte_red.onnx", 300, 200, {110, 0, 190, 200}, {{100, 0, 10, 200}}},
        // Region 0..1500: two column tiles, one row.
        {"two tiles", "vitmatte_red.onnx", 1500, 120, {0, 0, 800, 120}, {{64, 10, 1372, 30}, {700, 60, 40, 40}}},
        // A ring just inside a 2000 x 2000 picture: 3 x 3 tiles, the middle one without an unknown
        // pixel (skipped), and tile rows starting at 0, 896 and 976.
        {"ring", "vitmatte_red.onnx", 2000, 2000, {80, 80, 1840, 1840},
         {{64, 64, 1872, 10}, {64, 1926, 1872, 10}, {64, 64, 10, 1872}, {1926, 64, 10, 1872}}},
        // Not-a-number where the red is 0 matters no more than an alpha of 0.
        {"one window, not-a-number", "vitmatte_red_nan.onnx", 300, 200, {110, 0, 190, 200}, {{0, 0, 300, 200}}},
        {"ring, not-a-number", "vitmatte_red_nan.onnx", 2000, 2000, {80, 80, 1840, 1840},
         {{64, 64, 1872, 10}, {64, 1926, 1872, 10}, {64, 64, 10, 1872}, {1926, 64, 10, 1872}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case keeps a session loaded for one model from carrying over to
        // the next.
        CutoutManager manager;
        const imaging::RgbaImage render = red_ramp(c.width, c.height);
        const Selection s = selection(c.width, c.height, c.solid, c.bands);
        auto got = refine_with_vitmatte(manager, model(c.model), render, s.trimap, s.mask);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->provider, "CPU");
        ASSERT_EQ(got->mask.size(), s.mask.size());
        size_t unknown = 0;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                const size_t i = size_t{y} * c.width + x;
                if (s.trimap[i] == 128) {
                    ++unknown;
                    ASSERT_EQ(got->mask[i], alpha_to_byte(red(render, x, y) / 255.0f)) << x << "," << y;
                } else {
                    // Outside the bands the old mask byte must survive, also inside the solid
                    // rectangle, where the trimap's 255 is not copied into the mask.
                    ASSERT_EQ(got->mask[i], s.mask[i]) << x << "," << y;
                }
            }
        // Guards against a case whose bands mark nothing, which would pass without testing the
        // network's answer.
        EXPECT_GT(unknown, 0u);
    }
}

// One row (or column) of unknown pixels through the mirrored stand-in: window k starting at s_k
// with length n_k answers red[s_k + min(P_k - 1 - c, n_k - 1)] at its pixel c (P_k the padded
// length), and overlapping windows are blended with ramps of (i + 0.5) / 128 over the 128 pixels
// next to an inner edge.
TEST(ViTMatteRefine, OverlappingTilesBlendWithFeatheredWeights) {
    const struct {
        uint32_t length;
        bool vertical;
        std::vector<uint32_t> starts;
    } cases[] = {
        {1024, false, {0}},      // exactly one window
        {1025, false, {0, 1}},   // two, overlapping in all but one pixel
        {1100, false, {0, 76}},
        {1100, true, {0, 76}},
        {2000, false, {0, 896, 976}},
        {2000, true, {0, 896, 976}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.vertical ? " tall" : " wide"));
        // The expectation below is built from the starts in the table, so they are first checked
        // against the tiling function. Tiles are 1024 long and advance by 896, and the last is
        // pulled back to end with the picture: for 2000 that is 2000 - 1024 = 976, and pixels 976
        // to 1023 lie in three tiles.
        ASSERT_EQ(imaging::matte_tile_starts(0, c.length), c.starts);
        const uint32_t width = c.vertical ? 1 : c.length;
        const uint32_t height = c.vertical ? c.length : 1;
        imaging::RgbaImage render = red_ramp(width, height);
        std::vector<float> along(c.length);
        for (uint32_t i = 0; i < c.length; ++i) {
            const uint8_t v = static_cast<uint8_t>(i % 256);
            // One side of the picture is 1, so pixel i starts at byte 4i whether the line runs
            // across or down. Overwriting the ramp's red gives both directions the same values,
            // and one expectation serves both.
            render.pixels[size_t{i} * 4] = v;
            along[i] = v / 255.0f;
        }
        const std::vector<uint8_t> trimap(c.length, 128);
        const std::vector<uint8_t> mask(c.length, 9);

        std::vector<float> sums(c.length, 0.0f);
        std::vector<float> weights(c.length, 0.0f);
        for (const uint32_t s : c.starts) {
            const uint32_t n = std::min(c.length - s, 1024u);
            // Rounds up to a multiple of 32. In these cases n is 1024 for each tile, so padded is
            // 1024 too and the mirrored position is simply 1023 - i.
            const uint32_t padded = (n + 31) / 32 * 32;
            for (uint32_t i = 0; i < n; ++i) {
                float w = 1.0f;
                // Only an edge with a neighbouring tile gets a ramp; at the picture's own border
                // the weight stays 1. The ramp climbs from 0.5 / 128 = 0.0039 to 127.5 / 128 =
                // 0.996, and where both ramps could apply the smaller counts.
                if (s > 0 && i < 128) w = (i + 0.5f) / 128;
                if (s + n < c.length && n - 1 - i < 128) w = std::min(w, (n - 1 - i + 0.5f) / 128);
                // The lowest ramp value, 0.0039, is above this floor, so it changes no weight
                // here.
                w = std::max(w, 0.0001f);
                // At length 1100, pixel 100 gets red 155 from tile 0 (position 923) with weight 1,
                // and red 51 from the tile at 76 (position 1075) with weight 24.5 / 128 = 0.191.
                // The blend is (155 + 51 * 0.191) / 1.191, about red 138.3.
                sums[s + i] += along[s + std::min(padded - 1 - i, n - 1)] * w;
                weights[s + i] += w;
            }
        }
        CutoutManager manager;
        auto got = refine_with_vitmatte(manager, model("vitmatte_red_mirrored.onnx"), render, trimap, mask);
        ASSERT_TRUE(got) << got.error();
        for (uint32_t i = 0; i < c.length; ++i)
            ASSERT_EQ(got->mask[i], alpha_to_byte(std::clamp(sums[i] / weights[i], 0.0f, 1.0f))) << i;
    }
}

TEST(ViTMatteRefine, WithoutUnknownPixelsTheMaskComesBackAsItIsWithTheSessionLoaded) {
    CutoutManager manager;
    const imaging::RgbaImage render = red_ramp(64, 48);
    const Selection s = selection(64, 48, {10, 10, 20, 20}, {});
    // This model's answer is refused for its shape whenever it is run, so success here shows that
    // the network was loaded but not run.
    auto got = refine_with_vitmatte(manager, model("vitmatte_red_half_size.onnx"), render, s.trimap, s.mask);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->mask, s.mask);
    EXPECT_EQ(got->provider, "CPU");
    // Stops the test on a null pointer, because the next check reads through it.
    ASSERT_NE(manager.matting_session().cached(), nullptr);
    EXPECT_EQ(manager.matting_session().cached()->model_path, model("vitmatte_red_half_size.onnx"));

    // An empty render has nothing to refine either.
    auto empty = refine_with_vitmatte(manager, model("vitmatte_red.onnx"), imaging::RgbaImage{}, {}, {});
    // Empty picture, trimap and mask count as matching sizes, so this is a success with an empty
    // mask and not a refusal.
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->mask.empty());
}

TEST(ViTMatteRefine, Refusals) {
    const imaging::RgbaImage small = red_ramp(300, 200);
    const Selection one = selection(300, 200, {110, 0, 190, 200}, {{100, 0, 10, 200}});
    const imaging::RgbaImage wide = red_ramp(1500, 120);
    const Selection tiles = selection(1500, 120, {0, 0, 800, 120}, {{64, 10, 1372, 30}});
    // One row short: 300 * 199 = 59700 entries, the count quoted in the message. Both short spans
    // only view the vectors in one, which has to stay alive and unchanged while the table is used.
    const std::span<const uint8_t> short_trimap = std::span(one.trimap).first(300 * 199);
    const std::span<const uint8_t> short_mask = std::span(one.mask).first(10);
    imaging::RgbaImage short_render = small;
    // Drops a single pixel, 4 of 240000 bytes, which must already be enough for a refusal.
    short_render.pixels.resize(short_render.pixels.size() - 4);
    const struct {
        const char* name;
        const char* model;
        const imaging::RgbaImage& render;
        std::span<const uint8_t> trimap;
        std::span<const uint8_t> mask;
        std::string expected;
    } cases[] = {
        {"half size", "vitmatte_red_half_size.onnx", small, one.trimap, one.mask,
         "unexpected ViTMatte output shape [1, 1, 112, 80] (expected [1, 1, 224, 160])"},
        {"half size, tiles", "vitmatte_red_half_size.onnx", wide, tiles.trimap, tiles.mask,
         "unexpected ViTMatte output shape [1, 1, 64, 512] (expected [1, 1, 128, 1024])"},
        {"no values", "vitmatte_red_empty.onnx", small, one.trimap, one.mask,
         "unexpected ViTMatte output shape [0, 1, 224, 160] (expected [1, 1, 224, 160])"},
        {"no model", "no-such-model.onnx", small, one.trimap, one.mask,
         "cannot load AI model " + model("no-such-model.onnx").string() + ": No such file or directory"},
        {"short trimap", "vitmatte_red.onnx", small, short_trimap, one.mask,
         "ViTMatte inputs do not fit the 300x200 render (image 240000 bytes, trimap 59700, mask 60000)"},
        {"short mask", "vitmatte_red.onnx", small, one.trimap, short_mask,
         "ViTMatte inputs do not fit the 300x200 render (image 240000 bytes, trimap 60000, mask 10)"},
        {"short render", "vitmatte_red.onnx", short_render, one.trimap, one.mask,
         "ViTMatte inputs do not fit the 300x200 render (image 239996 bytes, trimap 60000, mask 60000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CutoutManager manager;
        auto got = refine_with_vitmatte(manager, model(c.model), c.render, c.trimap, c.mask);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.expected);
    }
}

}  // namespace
}  // namespace morvane::cutout
