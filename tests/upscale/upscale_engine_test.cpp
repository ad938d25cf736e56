// The upscale engine on the stand-in models: tile plans, model values in and out, placement of
// tile centres (exact against the 4x nearest model), 2x through the Lanczos half, the alpha plane,
// the colour fill under transparent pixels, a wide-context model across tile edges, half-precision
// models, the size limits, the shape and value checks and cancelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/resample/resample.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "upscale/model_fixture.hpp"
#include "upscale/tile_convert.hpp"
#include "upscale/upscale_engine.hpp"

namespace morvane::upscale {
namespace {

using imaging::RgbaImage;

std::string plan_text(const std::vector<UpscaleTile>& tiles) {
    std::string text;
    const auto rect = [](const TileRect& r) {
        return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + "," + std::to_string(r.x1) + "," +
               std::to_string(r.y1) + ")";
    };
    for (const UpscaleTile& t : tiles) text += rect(t.core) + "/" + rect(t.padded) + " ";
    return text;
}

struct PlanCase {
    uint32_t width, height;
    std::vector<UpscaleTile> expected;
};

TEST(UpscaleTilePlan, MatchesTheListedPlans) {
    const PlanCase cases[] = {
        {600, 300,
         {{{0, 0, 256, 256}, {0, 0, 272, 272}},
          {{256, 0, 512, 256}, {240, 0, 528, 272}},
          {{512, 0, 600, 256}, {496, 0, 600, 272}},
          {{0, 256, 256, 300}, {0, 240, 272, 300}},
          {{256, 256, 512, 300}, {240, 240, 528, 300}},
          {{512, 256, 600, 300}, {496, 240, 600, 300}}}},
        {257, 10, {{{0, 0, 256, 10}, {0, 0, 257, 10}}, {{256, 0, 257, 10}, {240, 0, 257, 10}}}},
        {256, 256, {{{0, 0, 256, 256}, {0, 0, 256, 256}}}},
        {1, 1, {{{0, 0, 1, 1}, {0, 0, 1, 1}}}},
        {10, 257, {{{0, 0, 10, 256}, {0, 0, 10, 257}}, {{0, 256, 10, 257}, {0, 240, 10, 257}}}},
    };
    for (const PlanCase& c : cases) {
        const auto plan = plan_upscale_tiles(c.width, c.height, 256, 16);
        EXPECT_EQ(plan, c.expected) << c.width << "x" << c.height << ": " << plan_text(plan);
    }
    // The engine's own context: the same 256-pixel grid, 48 pixels around each core, clipped.
    const std::vector<UpscaleTile> engine = {{{0, 0, 256, 256}, {0, 0, 304, 300}},
                                             {{256, 0, 512, 256}, {208, 0, 560, 300}},
                                             {{512, 0, 600, 256}, {464, 0, 600, 300}},
                                             {{0, 256, 256, 300}, {0, 208, 304, 300}},
                                             {{256, 256, 512, 300}, {208, 208, 560, 300}},
                                             {{512, 256, 600, 300}, {464, 208, 600, 300}}};
    const auto plan = plan_upscale_tiles(600, 300, kUpscaleTileSize, kUpscaleTileOverlap);
    EXPECT_EQ(plan, engine) << plan_text(plan);
}

TEST(UpscaleTilePlan, CoresPartitionTheImage) {
    for (const auto& [w, h] : {std::pair{1000u, 700u}, {513u, 769u}, {2817u, 4u}}) {
        std::vector<int> covered(size_t(w) * h, 0);
        for (const UpscaleTile& t : plan_upscale_tiles(w, h, 256, 16)) {
            EXPECT_LE(t.padded.x0, t.core.x0);
            EXPECT_GE(t.padded.x1, t.core.x1);
            for (uint32_t y = t.core.y0; y < t.core.y1; ++y)
                for (uint32_t x = t.core.x0; x < t.core.x1; ++x) ++covered[size_t(y) * w + x];
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), ptrdiff_t(covered.size())) << w << "x" << h;
    }
    // Near the end of the 32-bit range the arithmetic must not wrap.
    const auto far = plan_upscale_tiles(UINT32_MAX, 1, 1u << 31, 16);
    ASSERT_EQ(far.size(), 2u);
    EXPECT_EQ(far[1].core, (TileRect{1u << 31, 0, UINT32_MAX, 1}));
    EXPECT_EQ(far[1].padded, (TileRect{(1u << 31) - 16, 0, UINT32_MAX, 1}));
}

TEST(UpscaleLimits, TwoXAndFourXStopAtOneHundredMegapixels) {
    struct Case {
        uint32_t w, h;
        UpscaleScale scale;
        std::string error;  // empty: allowed
    };
    const Case cases[] = {
        {5000, 5000, UpscaleScale::X2, ""},
        {5001, 5000, UpscaleScale::X2, "upscaled image (10002x10000) exceeds the 100 MP safety limit"},
        {2500, 2500, UpscaleScale::X4, ""},
        {2501, 2500, UpscaleScale::X4, "upscaled image (10004x10000) exceeds the 100 MP safety limit; try 2x instead"},
        {1u << 31, 1, UpscaleScale::X2, "upscaled width overflow"},
        {1, 1u << 30, UpscaleScale::X4, "upscaled height overflow"},
    };
    const auto session = testing::open_upscale_model("upscale_x4_nearest.onnx");
    for (const Case& c : cases) {
        // No pixels at all: the size rule comes first, so a refused size never looks at them, and
        // an allowed one gets as far as the buffer check.
        const RgbaImage empty{c.w, c.h, {}};
        auto result = upscale_rgba(session.session, empty, c.scale, nullptr, {});
        ASSERT_FALSE(result.has_value());
        auto size = upscaled_size(c.w, c.h, c.scale);
        if (c.error.empty()) {
            ASSERT_TRUE(size.has_value()) << size.error();
            EXPECT_EQ(uint64_t{size->width} * size->height, uint64_t{c.w} * c.h * upscale_factor(c.scale) *
                                                                upscale_factor(c.scale));
            EXPECT_TRUE(testing::starts_with(result.error(), "image buffer holds 0 bytes")) << result.error();
        } else {
            ASSERT_FALSE(size.has_value());
            EXPECT_EQ(size.error(), c.error);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(UpscaleTileValues, InputIsBytesOverTwoHundredFiftyFivePlanar) {
    // 2 x 1 rectangle at (1, 1) of a 3 x 2 work image.
    const std::vector<uint8_t> rgb = {0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                      0, 0, 0, 255, 1, 2, 128, 3, 4};
    std::vector<float> tensor(6, -1.0f);
    fill_tile_tensor(rgb, 3, TileRect{1, 1, 3, 2}, tensor);
    const float k = 0.003921569f;
    EXPECT_EQ(tensor, (std::vector<float>{255 * k, 128 * k, 1 * k, 3 * k, 2 * k, 4 * k}));
}

TEST(UpscaleTileValues, OutputIsClampedRoundedAndNotANumberIsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One plane each of R, G, B for 4 pixels.
    const std::vector<float> planes = {nan, -0.5f, 0.0f, 2.0f,  //
                                       1.0f, 0.5f, 0.001f, 0.998f,  //
                                       inf, -inf, 0.0019607f, 0.0019608f};
    std::vector<uint8_t> rgb(12);
    tile_tensor_to_rgb(planes, 4, 1, rgb);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 255, 255, 0, 128, 0, 0, 0, 0, 255, 254, 1}));
}

TEST(UpscaleTileValues, SimdConversionMatchesTheReferenceBitForBit) {
    // Every byte boundary from both sides, specials, and a length that is no multiple of any
    // vector width.
    std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::infinity(), -0.0f, 0.0f, 1.0f, 1.0000001f, 1e30f,
                                 -1e30f, std::numeric_limits<float>::denorm_min()};
    for (int k = 0; k <= 256; ++k) {
        const float edge = (float(k) - 0.5f) / 255.0f;
        values.insert(values.end(), {std::nextafter(edge, -1.0f), edge, std::nextafter(edge, 2.0f)});
    }
    uint32_t state = 7;
    while (values.size() % 3 != 0 || values.size() < 3003) {
        state = state * 1664525u + 1013904223u;
        values.push_back(float(int32_t(state >> 8) % 3000) / 2000.0f - 0.25f);
    }
    const size_t n = values.size() / 3;
    const float* r = values.data();
    for (size_t len : {n, n - 1, size_t(5), size_t(17), size_t(1)}) {
        std::vector<uint8_t> simd(4 * len), reference(4 * len);
        planes_to_rgb(r, r + n, r + 2 * n, len, simd.data());
        planes_to_rgb_scalar(r, r + n, r + 2 * n, len, reference.data());
        ASSERT_EQ(simd, reference) << "RGB, " << len << " pixels";
        planes_to_rgba(r, r + n, r + 2 * n, len, simd.data());
        planes_to_rgba_scalar(r, r + n, r + 2 * n, len, reference.data());
        ASSERT_EQ(simd, reference) << "RGBA, " << len << " pixels";
    }
}

TEST(UpscaleTileValues, ModelValuesOutsideTheRangeAreClampedEndToEnd) {
    const auto session = testing::open_upscale_model("upscale_x4_out_of_range.onnx");
    // The model gives (v - 0.2) x 2 (and NaN for 0, kept out here): bytes b -> 2b - 102 within 0..255.
    const std::vector<uint8_t> bytes = {30, 51, 100, 150, 177, 178, 179, 255};
    const std::vector<uint8_t> expected = {0, 0, 98, 198, 252, 254, 255, 255};
    std::vector<uint8_t> rgb;
    for (uint8_t b : bytes) rgb.insert(rgb.end(), {b, b, b});
    auto tile = run_upscale_tile(session.session, rgb, uint32_t(bytes.size()), TileRect{0, 0, uint32_t(bytes.size()), 1});
    ASSERT_TRUE(tile.has_value()) << tile.error();
    ASSERT_EQ(tile->size(), bytes.size() * 16 * 3);
    const size_t width = bytes.size() * 4;
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 4; ++x)
                ASSERT_EQ((*tile)[(y * width + i * 4 + x) * 3 + 1], expected[i]) << "byte " << int(bytes[i]);
    }
}

TEST(UpscaleTileValues, AModelAnsweringNotANumberFailsOnTheFirstTile) {
    // One black pixel is enough for the out-of-range stand-in (0 / 0); the NaN stand-in answers
    // nothing else. Either way the image fails instead of turning those values into black.
    RgbaImage one_black = testing::test_pattern(300, 20);
    for (size_t i = 0; i < one_black.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) one_black.pixels[i + c] = std::max<uint8_t>(one_black.pixels[i + c], 1);
    }
    for (int c = 0; c < 3; ++c) one_black.pixels[(7 * 300 + 150) * 4 + c] = 0;
    const std::pair<const char*, RgbaImage> cases[] = {{"upscale_x4_out_of_range.onnx", one_black},
                                                       {"upscale_x4_nan.onnx", testing::test_pattern(300, 20)}};
    for (const auto& [model, image] : cases) {
        const auto session = testing::open_upscale_model(model);
        for (const UpscaleScale scale : {UpscaleScale::X4, UpscaleScale::X2}) {
            std::vector<std::pair<uint64_t, uint64_t>> reports;
            auto result = upscale_rgba(session.session, image, scale, nullptr,
                                       [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
            ASSERT_FALSE(result.has_value()) << model;
            EXPECT_EQ(result.error(), "the model returned invalid values") << model;
            EXPECT_EQ(reports, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}})) << model;
        }
    }
}

TEST(UpscaleTileValues, AModelThatIsNotFourXFailsOnTheFirstTile) {
    const auto session = testing::open_upscale_model("upscale_x2_nearest.onnx");
    const RgbaImage image = testing::test_pattern(256, 256);
    int reports = 0;
    auto result = upscale_rgba(session.session, image, UpscaleScale::X4, nullptr, [&](uint64_t, uint64_t) { ++reports; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "unexpected model output shape [1, 3, 512, 512] (expected [1, 3, 1024, 1024])");
    EXPECT_EQ(reports, 1) << "only the (0, total) report";
}

class UpscaleEngineTest : public ::testing::Test {
protected:
    upscale::BuiltModelSession nearest_ = testing::open_upscale_model("upscale_x4_nearest.onnx");
};

TEST_F(UpscaleEngineTest, FourXPlacesEveryTileCentreExactly) {
    // 600 x 300: six tiles, including clipped ones; the nearest model makes the expected output
    // plain pixel repetition, so any misplaced core or margin shows.
    const RgbaImage source = testing::test_pattern(600, 300);
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    auto out = upscale_rgba(nearest_.session, source, UpscaleScale::X4, nullptr,
                            [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->width, 2400u);
    ASSERT_EQ(out->height, 1200u);
    for (uint32_t y = 0; y < out->height; ++y) {
        for (uint32_t x = 0; x < out->width; ++x) {
            const uint8_t* got = &out->pixels[(size_t(y) * out->width + x) * 4];
            const uint8_t* want = &source.pixels[(size_t(y / 4) * source.width + x / 4) * 4];
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 255)
                << "at " << x << "," << y;
        }
    }
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 6}, {1, 6}, {2, 6}, {3, 6},
                                                                 {4, 6}, {5, 6}, {6, 6}};
    EXPECT_EQ(reports, expected);
}

TEST_F(UpscaleEngineTest, TwoXIsTheLanczosHalfOfTheFourXImage) {
    const RgbaImage source = testing::test_pattern(600, 300);
    auto two = upscale_rgba(nearest_.session, source, UpscaleScale::X2, nullptr, {});
    ASSERT_TRUE(two.has_value()) << two.error();
    ASSERT_EQ(two->width, 1200u);
    ASSERT_EQ(two->height, 600u);

    // The whole image at 4x (pixel repetition), halved in one piece: the 64 pixels of 4x context
    // around each tile centre are more than the kernel reaches, so tiling changes nothing.
    std::vector<uint8_t> four(size_t(2400) * 1200 * 3);
    for (uint32_t y = 0; y < 1200; ++y)
        for (uint32_t x = 0; x < 2400; ++x)
            for (int c = 0; c < 3; ++c)
                four[(size_t(y) * 2400 + x) * 3 + c] = source.pixels[(size_t(y / 4) * 600 + x / 4) * 4 + c];
    auto half = imaging::resize_plane_u8(four, 2400, 1200, 3, 1200, 600, imaging::ResampleKernel::Lanczos3);
    ASSERT_TRUE(half.has_value()) << half.error();
    for (size_t i = 0; i < size_t(1200) * 600; ++i) {
        ASSERT_TRUE(two->pixels[4 * i] == (*half)[3 * i] && two->pixels[4 * i + 1] == (*half)[3 * i + 1] &&
                    two->pixels[4 * i + 2] == (*half)[3 * i + 2] && two->pixels[4 * i + 3] == 255)
            << "pixel " << i % 1200 << "," << i / 1200;
    }
}

TEST_F(UpscaleEngineTest, AlphaIsEnlargedOnlyWhenSomePixelIsNotOpaque) {
    RgbaImage source = testing::test_pattern(40, 30);
    for (size_t i = 0; i < source.pixels.size(); i += 4) source.pixels[i + 3] = 255;
    auto opaque = upscale_rgba(nearest_.session, source, UpscaleScale::X4, nullptr, {});
    ASSERT_TRUE(opaque.has_value()) << opaque.error();
    for (size_t i = 0; i < opaque->pixels.size(); i += 4) ASSERT_EQ(opaque->pixels[i + 3], 255);

    // One pixel of alpha 254, next to which Lanczos rings: the whole plane goes through the filter.
    source.pixels[(10 * 40 + 10) * 4 + 3] = 254;
    source.pixels[(20 * 40 + 30) * 4 + 3] = 0;
    auto soft = upscale_rgba(nearest_.session, source, UpscaleScale::X4, nullptr, {});
    ASSERT_TRUE(soft.has_value()) << soft.error();
    std::vector<uint8_t> alpha(40 * 30);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = source.pixels[4 * i + 3];
    auto plane = imaging::resize_plane_u8(alpha, 40, 30, 1, 160, 120, imaging::ResampleKernel::Lanczos3);
    ASSERT_TRUE(plane.has_value());
    for (size_t i = 0; i < plane->size(); ++i) ASSERT_EQ(soft->pixels[4 * i + 3], (*plane)[i]) << "pixel " << i;
    EXPECT_LT(soft->pixels[(size_t(82) * 160 + 122) * 4 + 3], 128) << "the transparent pixel stays transparent";
}

TEST_F(UpscaleEngineTest, AnAllTransparentImageKeepsItsColoursAndStaysTransparent) {
    RgbaImage source = testing::test_pattern(20, 12);
    for (size_t i = 0; i < source.pixels.size(); i += 4) source.pixels[i + 3] = 0;
    auto out = upscale_rgba(nearest_.session, source, UpscaleScale::X4, nullptr, {});
    ASSERT_TRUE(out.has_value()) << out.error();
    for (uint32_t y = 0; y < out->height; ++y) {
        for (uint32_t x = 0; x < out->width; ++x) {
            const uint8_t* got = &out->pixels[(size_t(y) * out->width + x) * 4];
            const uint8_t* want = &source.pixels[(size_t(y / 4) * source.width + x / 4) * 4];
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 0)
                << "at " << x << "," << y;
        }
    }
}

TEST_F(UpscaleEngineTest, CancelDuringTileThreeOfTenStopsBeforeTileFour) {
    const RgbaImage source = testing::test_pattern(1280, 512);  // 5 x 2 tiles
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    auto out = upscale_rgba(nearest_.session, source, UpscaleScale::X4, flag, [&](uint64_t done, uint64_t total) {
        reports.emplace_back(done, total);
        // The flag is read only between tiles, so setting it while tile 3 runs and setting it as
        // tile 3 is reported are the same to the engine: tile 3 finishes, tile 4 never starts.
        if (done == 3) flag->store(true);
    });
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Upscale cancelled");
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 10}, {1, 10}, {2, 10}, {3, 10}};
    EXPECT_EQ(reports, expected);

    const imaging::CancelFlag already = imaging::make_cancel_flag();
    already->store(true);
    reports.clear();
    out = upscale_rgba(nearest_.session, source, UpscaleScale::X2, already,
                       [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Upscale cancelled");
    EXPECT_EQ(reports, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 10}})) << "no tile ran";
}

TEST(UpscaleInput, OpaqueImagesJustDropAlpha) {
    const RgbaImage source = testing::test_pattern(5, 3);
    const imaging::RgbImage work = prepare_upscale_input(source, false);
    ASSERT_EQ(work.pixels.size(), 45u);
    for (size_t i = 0; i < 15; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(work.pixels[3 * i + c], source.pixels[4 * i + c]);
    EXPECT_FALSE(has_transparency(source));
    RgbaImage one = source;
    one.pixels[4 * 14 + 3] = 254;
    EXPECT_TRUE(has_transparency(one));
}

RgbaImage row_of(std::vector<std::array<uint8_t, 4>> pixels) {
    RgbaImage image{uint32_t(pixels.size()), 1, {}};
    for (const auto& p : pixels) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    return image;
}

std::vector<std::array<uint8_t, 3>> colours(const imaging::RgbImage& work) {
    std::vector<std::array<uint8_t, 3>> out;
    for (size_t i = 0; i < work.pixels.size(); i += 3) out.push_back({work.pixels[i], work.pixels[i + 1], work.pixels[i + 2]});
    return out;
}

TEST(UpscaleInput, EveryHiddenColourIsFilledFromTheVisiblePixels) {
    using C = std::array<uint8_t, 3>;
    // One visible pixel colours the whole picture, however far from it.
    RgbaImage lone{37, 23, {}};
    for (size_t i = 0; i < size_t(37) * 23; ++i) lone.pixels.insert(lone.pixels.end(), {1, 2, 3, 0});
    const size_t at = (5 * 37 + 30) * 4;
    lone.pixels[at] = 200, lone.pixels[at + 1] = 100, lone.pixels[at + 2] = 50, lone.pixels[at + 3] = 255;
    for (const auto& c : colours(prepare_upscale_input(lone, true))) ASSERT_EQ(c, (C{200, 100, 50}));

    // Between two visible ends (any alpha above 0 is visible) the hidden colours run from one to the
    // other without turning back; the ends keep theirs.
    std::vector<std::array<uint8_t, 4>> pixels(64, {9, 9, 9, 0});
    pixels.front() = {240, 0, 0, 255};
    pixels.back() = {0, 0, 240, 1};
    const auto row = colours(prepare_upscale_input(row_of(pixels), true));
    EXPECT_EQ(row.front(), (C{240, 0, 0}));
    EXPECT_EQ(row.back(), (C{0, 0, 240}));
    for (size_t x = 1; x < row.size(); ++x) {
        EXPECT_LE(row[x][0], row[x - 1][0]) << x;
        EXPECT_GE(row[x][2], row[x - 1][2]) << x;
        EXPECT_EQ(row[x][1], 0) << x;
    }
    EXPECT_GT(row[1][0], row[1][2]) << "a pixel takes most from the visible pixel nearest to it";
    EXPECT_LT(row[62][0], row[62][2]);

    // Scattered holes of every size in an odd-sized picture: visible colours stay exactly, hidden
    // ones become blends of visible colours, never their own stored ones.
    RgbaImage mixed{53, 41, {}};
    uint32_t state = 11;
    for (size_t i = 0; i < size_t(53) * 41; ++i) {
        state = state * 1664525u + 1013904223u;
        const bool shown = (state >> 28) < 3 && (i / 53) % 20 < 14;  // whole hidden bands too
        const uint8_t v = uint8_t(100 + (state >> 8) % 51);
        if (shown) mixed.pixels.insert(mixed.pixels.end(), {v, uint8_t(250 - v), 7, uint8_t(1 + (state >> 16) % 255)});
        else mixed.pixels.insert(mixed.pixels.end(), {0, 255, 255, 0});
    }
    const auto filled = colours(prepare_upscale_input(mixed, true));
    for (size_t i = 0; i < filled.size(); ++i) {
        const uint8_t* p = &mixed.pixels[4 * i];
        if (p[3] != 0) {
            ASSERT_EQ(filled[i], (C{p[0], p[1], p[2]})) << "visible pixel " << i;
        } else {
            ASSERT_TRUE(filled[i][0] >= 100 && filled[i][0] <= 150 && filled[i][1] >= 100 && filled[i][1] <= 150 &&
                        filled[i][2] == 7)
                << "hidden pixel " << i << ": " << int(filled[i][0]) << "," << int(filled[i][1]) << ","
                << int(filled[i][2]);
        }
    }
}

// The box stand-in averages 49 x 49 pixels before its 4x repetition: each output pixel depends on
// the 24 source pixels around it, as a real network's wide view does.
class UpscaleWideContextTest : public ::testing::Test {
protected:
    upscale::BuiltModelSession box_ = testing::open_upscale_model("upscale_x4_box49.onnx");
};

TEST_F(UpscaleWideContextTest, TilesMatchOneRunOverTheWholeImage) {
    const RgbaImage source = testing::test_pattern(600, 300);  // 3 x 2 tiles
    const imaging::RgbImage work = prepare_upscale_input(source, false);
    auto whole = run_upscale_tile(box_.session, work.pixels, 600, TileRect{0, 0, 600, 300});
    ASSERT_TRUE(whole.has_value()) << whole.error();
    const auto opaque = [](const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
        RgbaImage image{w, h, {}};
        for (size_t i = 0; i < rgb.size(); i += 3) image.pixels.insert(image.pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
        return image;
    };
    // Within one level: the model's sums may run in another order over another tile size.
    const testing::CompareLimits one_level{1, 0.0, 1};

    auto four = upscale_rgba(box_.session, source, UpscaleScale::X4, nullptr, {});
    ASSERT_TRUE(four.has_value()) << four.error();
    EXPECT_TRUE(testing::images_match(opaque(*whole, 2400, 1200), *four, one_level));

    auto half = imaging::resize_plane_u8(*whole, 2400, 1200, 3, 1200, 600, imaging::ResampleKernel::Lanczos3);
    ASSERT_TRUE(half.has_value()) << half.error();
    auto two = upscale_rgba(box_.session, source, UpscaleScale::X2, nullptr, {});
    ASSERT_TRUE(two.has_value()) << two.error();
    EXPECT_TRUE(testing::images_match(opaque(*half, 1200, 600), *two, one_level));
}

TEST_F(UpscaleWideContextTest, HiddenColoursDoNotReachTheVisibleEdge) {
    // The left half visible in one colour, the right half hidden with a stored green: filled from
    // the visible half, the model sees the same picture as the opaque one, so even the visible
    // pixels beside the edge keep their colour.
    RgbaImage half_hidden{300, 200, {}}, opaque{300, 200, {}};
    for (uint32_t y = 0; y < 200; ++y) {
        for (uint32_t x = 0; x < 300; ++x) {
            if (x < 150) half_hidden.pixels.insert(half_hidden.pixels.end(), {180, 60, 30, 255});
            else half_hidden.pixels.insert(half_hidden.pixels.end(), {0, 255, 0, 0});
            opaque.pixels.insert(opaque.pixels.end(), {180, 60, 30, 255});
        }
    }
    for (const UpscaleScale scale : {UpscaleScale::X4, UpscaleScale::X2}) {
        auto out = upscale_rgba(box_.session, half_hidden, scale, nullptr, {});
        auto reference = upscale_rgba(box_.session, opaque, scale, nullptr, {});
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_TRUE(reference.has_value()) << reference.error();
        const uint32_t s = upscale_factor(scale);
        for (uint32_t y = 0; y < out->height; ++y) {
            for (uint32_t x = 0; x < 150 * s; ++x) {
                const size_t i = (size_t(y) * out->width + x) * 4;
                ASSERT_TRUE(out->pixels[i] == reference->pixels[i] && out->pixels[i + 1] == reference->pixels[i + 1] &&
                            out->pixels[i + 2] == reference->pixels[i + 2])
                    << upscale_scale_name(scale) << " at " << x << "," << y << ": " << int(out->pixels[i]) << ","
                    << int(out->pixels[i + 1]) << "," << int(out->pixels[i + 2]);
            }
        }
    }
}

TEST(UpscaleHalfPrecision, TheFp16StandInGivesTheFp32Result) {
    // Narrowing b / 255 to float16 moves it by at most 0.07 of a level, which the rounding to bytes
    // takes back: both exports give the same bytes, 4x and 2x, with and without transparency.
    const auto full = testing::open_upscale_model("upscale_x4_nearest.onnx");
    const auto half = testing::open_upscale_model("upscale_x4_nearest_fp16.onnx");
    for (const bool alpha : {false, true}) {
        const RgbaImage source = testing::test_pattern(300, 20, alpha);
        for (const UpscaleScale scale : {UpscaleScale::X4, UpscaleScale::X2}) {
            auto expected = upscale_rgba(full.session, source, scale, nullptr, {});
            auto got = upscale_rgba(half.session, source, scale, nullptr, {});
            ASSERT_TRUE(expected.has_value()) << expected.error();
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_TRUE(testing::images_match(*expected, *got)) << upscale_scale_name(scale) << " alpha " << alpha;
        }
    }
}

}  // namespace
}  // namespace morvane::upscale
