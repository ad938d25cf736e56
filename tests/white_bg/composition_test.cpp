// The composition's numbers: placement and its clamps, the working grid, the three shadow layers
// and their kernels, the full-cover darkening, the composites and the encoder's quality clamp, and
// the row-by-row stretching of the shadow against the plain bilinear formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "white_bg/composition.hpp"

namespace morvane::white_bg {
namespace {

using imaging::RgbaImage;
using imaging::RgbColor;

// Pixels are four interleaved bytes, R, G, B, A, so pixel i starts at byte i * 4. Widening w to
// size_t before multiplying keeps the count out of 32-bit arithmetic.
RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        image.pixels[i * 4] = r;
        image.pixels[i * 4 + 1] = g;
        image.pixels[i * 4 + 2] = b;
        image.pixels[i * 4 + 3] = a;
    }
    return image;
}

// The expected rectangles pin three rules: the cut-out keeps its aspect inside a box of ratio
// times the canvas, the box is centred, and the offsets then shift it by a share of the canvas
// side.
TEST(WhiteBgPlacement, RectanglesAndClamps) {
    struct Case {
        const char* name;
        CanvasSize canvas;
        uint32_t cw, ch;
        float ratio, ox, oy;
        PlaceRect want;
    };
    // Worked for the defaults: the box is 0.76 * 1200 = 912, 600x300 grows by min(912/600,
    // 912/300) = 1.52 to 912x456, and centring gives (1200 - 912) / 2 = 144 and (1200 - 456) / 2 =
    // 372. Ratio 1.5 acts as 0.95 (1140 wide) and 0 as 0.2 (240 wide). Offset 2 acts as 0.5, so x
    // is 144 + 600 = 744. A negative origin is kept: 500 - 0.5 * 1600 = -300. A zero-sized cut-out
    // becomes 1x1, centred at (800 - 1) / 2 = 399.5.
    const Case cases[] = {
        {"defaults", {1200, 1200}, 600, 300, 0.76f, 0, 0, {144, 372, 912, 456}},
        {"ratio above the range", {1200, 1200}, 600, 300, 1.5f, 0, 0, {30, 315, 1140, 570}},
        {"ratio below the range", {1200, 1200}, 600, 300, 0.0f, 0, 0, {480, 540, 240, 120}},
        {"offset beyond the edge", {1200, 1200}, 600, 300, 0.76f, 2.0f, 0, {744, 372, 912, 456}},
        {"offset up and left", {1200, 1600}, 100, 100, 0.5f, -0.25f, -0.5f, {0, -300, 600, 600}},
        {"zero-sized cut-out", {800, 800}, 0, 0, 0.76f, 0, 0, {399.5f, 399.5f, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(place_rect(c.canvas, c.cw, c.ch, c.ratio, c.ox, c.oy), c.want) << c.name;
    }
}

// The fixed presets ignore the source size, here 5x5. Original takes it over and raises a zero
// side to 1, so a canvas side of 0 does not come out.
TEST(WhiteBgPlacement, CanvasPresets) {
    EXPECT_EQ(canvas_size(WhiteBgCanvasPreset::Square1200, 5, 5), (CanvasSize{1200, 1200}));
    EXPECT_EQ(canvas_size(WhiteBgCanvasPreset::Square800, 5, 5), (CanvasSize{800, 800}));
    EXPECT_EQ(canvas_size(WhiteBgCanvasPreset::Square2000, 5, 5), (CanvasSize{2000, 2000}));
    EXPECT_EQ(canvas_size(WhiteBgCanvasPreset::Portrait34, 5, 5), (CanvasSize{1200, 1600}));
    EXPECT_EQ(canvas_size(WhiteBgCanvasPreset::Original, 640, 427), (CanvasSize{640, 427}));
    EXPECT_EQ(canvas_size(WhiteBgCanvasPreset::Original, 0, 7), (CanvasSize{1, 7}));
}

TEST(WhiteBgPlacement, SubjectCopiedAtItsRoundedOriginAndClipped) {
    // offsetX 2 acts as 0.5: the subject is centred on the right edge and its right half is dropped.
    const RgbaImage cutout = solid(10, 10, 200, 10, 10, 255);
    const CanvasSize canvas{40, 20};
    // The box is 20x10, so the 10x10 cut-out fits at scale 1 and the alpha values stay a plain 0
    // or 255. x is (40 - 10) / 2 + 0.5 * 40 = 35 and y is (20 - 10) / 2 = 5.
    const PlaceRect rect = place_rect(canvas, 10, 10, 0.5f, 2.0f, 0);
    ASSERT_EQ(rect, (PlaceRect{35, 5, 10, 10}));
    auto placed = place_subject_on_canvas(cutout, canvas, rect);
    ASSERT_TRUE(placed) << placed.error();
    const auto alpha = [&](uint32_t x, uint32_t y) { return placed->pixels[(size_t(y) * 40 + x) * 4 + 3]; };
    // The subject would fill columns 35 to 44 and rows 5 to 14, with columns 40 and up cut away.
    // The probes sit on both sides of the left and bottom edges and just above the top one, so a
    // shift by one pixel fails.
    EXPECT_EQ(alpha(34, 10), 0);
    EXPECT_EQ(alpha(35, 10), 255);
    EXPECT_EQ(alpha(39, 14), 255);
    EXPECT_EQ(alpha(39, 15), 0);
    EXPECT_EQ(alpha(35, 4), 0);
}

// The longer side is brought down to 512 and the other follows: 1200 * 512 / 1600 = 384, and 4000
// * 512 / 6000 = 341.3 gives 341. A canvas within 512 keeps its own size, but neither side goes
// below 32, so 20x10 becomes a square grid and loses the canvas's aspect.
TEST(WhiteBgShadow, WorkingGrids) {
    EXPECT_EQ(shadow_grid_size({1200, 1200}), (CanvasSize{512, 512}));
    EXPECT_EQ(shadow_grid_size({1200, 1600}), (CanvasSize{384, 512}));
    EXPECT_EQ(shadow_grid_size({6000, 4000}), (CanvasSize{512, 341}));
    EXPECT_EQ(shadow_grid_size({20, 10}), (CanvasSize{32, 32}));
    EXPECT_EQ(shadow_grid_size({200, 100}), (CanvasSize{200, 100}));
}

TEST(WhiteBgShadow, KernelsOfTheDefaultLayers) {
    // Defaults on a 512-cell grid: sigmas of about 3.24, 11.87 and 28.06 cells.
    const float b = 0.55f + 1.05f * 0.48f;
    // A sigma is a layer's blur share times the softness factor times the grid's longer side. With
    // softness 0.48 the factor is 1.054, so the first is 0.006 * 1.054 * 512 = 3.24.
    const float sigmas[3] = {0.006f * b * 512, 0.022f * b * 512, 0.052f * b * 512};
    EXPECT_NEAR(sigmas[0], 3.24f, 0.01f);
    EXPECT_NEAR(sigmas[1], 11.87f, 0.01f);
    EXPECT_NEAR(sigmas[2], 28.06f, 0.01f);
    // The kernel reaches three sigmas, rounded up, to both sides of its centre: 3 * 3.24 = 9.7
    // gives radius 10 and 2 * 10 + 1 = 21 taps; 3 * 28.06 = 84.2 gives 85 and 171.
    const size_t taps[3] = {21, 73, 171};
    for (int i = 0; i < 3; ++i) {
        const std::vector<float> kernel = gaussian_kernel(sigmas[i]);
        ASSERT_EQ(kernel.size(), taps[i]);
        float sum = 0;
        for (float t : kernel) sum += t;
        // The taps must sum to 1, or the blur itself would lighten or darken the layer and its
        // weight would no longer be the darkening under full cover.
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        EXPECT_FLOAT_EQ(kernel.front(), kernel.back());
        EXPECT_GT(kernel[taps[i] / 2], kernel[taps[i] / 2 - 1]);
    }
    // The two ends of the range: 0.29 gives the single tap that leaves its input unchanged, 0.3
    // already gives radius 1, and a huge sigma stops at radius 96, which is 2 * 96 + 1 = 193 taps.
    EXPECT_EQ(gaussian_kernel(0.29f), std::vector<float>{1.0f});
    EXPECT_EQ(gaussian_kernel(0.3f).size(), 3u);
    EXPECT_EQ(gaussian_kernel(500.0f).size(), 193u);
}

// A cut-out covering far more than any blur reaches: each layer darkens by its full weight.
TEST(WhiteBgShadow, FullCoverAtIntensityOne) {
    const RgbaImage cutout = solid(100, 100, 0, 0, 0, 255);
    const CanvasSize canvas{256, 256};
    // The subject is three canvases wide, so the whole 256-cell grid is covered. The widest layer
    // has a sigma of 0.052 * 1.054 * 256 = 14, a radius of 43 and a shift of under 7 cells, so
    // from the centre no tap gets to the grid's edge, 128 cells away, where reads turn to 0.
    const PlaceRect rect{-256, -256, 768, 768};
    const ShadowMap map = render_flat_lay_shadow(cutout, canvas, rect, {315, 62, 1.0f, 0.48f});
    // The layers multiply what light is left: weights 0.28, 0.22 and 0.14 leave 0.72 * 0.78 * 0.86
    // = 0.483, and the map holds the darkening, 1 - 0.483 = 0.517.
    EXPECT_NEAR(map.at(128, 128), 1.0f - 0.72f * 0.78f * 0.86f, 1e-4f);
    EXPECT_NEAR(map.at(128, 128), 0.517f, 0.001f);
}

// The shadow falls away from the light: azimuth 315 shifts it right and up.
TEST(WhiteBgShadow, DirectionElevationAndAzimuthClamps) {
    const RgbaImage cutout = solid(20, 20, 0, 0, 0, 255);
    const CanvasSize canvas{200, 200};
    const PlaceRect rect{90, 90, 20, 20};
    const ShadowMap map = render_flat_lay_shadow(cutout, canvas, rect, {315, 62, 1.0f, 0.0f});
    // The two points swap x and y, and the square subject is symmetric under that swap. Without a
    // shift both would hold the same value, so the inequality measures the direction alone.
    EXPECT_GT(map.at(120, 80), map.at(80, 120));
    EXPECT_GT(map.at(100, 100), 0.3f);

    // The grid is copied out because the map is a local that ends with the call; a view of its
    // cells would outlive it.
    const auto grid_of = [&](ShadowLight light) {
        const ShadowMap m = render_flat_lay_shadow(cutout, canvas, rect, light);
        return std::vector<float>(m.grid().begin(), m.grid().end());
    };
    // Elevation is held to 15..85 degrees, which keeps the tangent in the shadow length away from
    // 0 and from its pole at 90. The third check proves that the two limits still give different
    // shadows, so the equalities can't pass through elevation being ignored.
    EXPECT_EQ(grid_of({315, 90, 0.7f, 0.5f}), grid_of({315, 85, 0.7f, 0.5f}));
    EXPECT_EQ(grid_of({315, 0, 0.7f, 0.5f}), grid_of({315, 15, 0.7f, 0.5f}));
    EXPECT_NE(grid_of({315, 15, 0.7f, 0.5f}), grid_of({315, 85, 0.7f, 0.5f}));
    // Two full turns point the same way, but the sine and cosine of the larger angle round
    // differently in float, hence a tolerance here where the clamps above compare exactly.
    const std::vector<float> turned = grid_of({720, 40, 0.7f, 0.5f}), straight = grid_of({0, 40, 0.7f, 0.5f});
    ASSERT_EQ(turned.size(), straight.size());
    for (size_t i = 0; i < turned.size(); ++i) ASSERT_NEAR(turned[i], straight[i], 1e-4f) << i;
    // An intensity this low yields an empty map, not a grid of tiny values, so code that reads a
    // map has to allow for one without cells.
    EXPECT_TRUE(render_flat_lay_shadow(cutout, canvas, rect, {315, 62, 0.001f, 0.5f}).empty());
}

/// The flat-lay shadow's grid straight from its formulas, every cell and every tap in grid.
std::vector<float> reference_shadow(const RgbaImage& cutout, CanvasSize canvas, const PlaceRect& rect,
                                    const ShadowLight& light) {
    const CanvasSize work = shadow_grid_size(canvas);
    const uint32_t gw = work.width, gh = work.height;
    // The rectangle is turned into shares of the canvas, which hold on the grid as well even where
    // the grid has another aspect, as with 20x10 on 32x32.
    const float qx = rect.x / float(canvas.width), qy = rect.y / float(canvas.height);
    const float qw = rect.w / float(canvas.width), qh = rect.h / float(canvas.height);
    // A subject smaller than half a cell would round to a mask of size 0; the floor of 1 keeps a
    // cell to sample and keeps mw - 1 below from wrapping around.
    const uint32_t mw = std::max<uint32_t>(uint32_t(std::round(qw * float(gw))), 1);
    const uint32_t mh = std::max<uint32_t>(uint32_t(std::round(qh * float(gh))), 1);
    std::vector<uint8_t> alpha(size_t(cutout.width) * cutout.height);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = cutout.pixels[i * 4 + 3];
    imaging::ResizeOptions options;
    options.premultiply_alpha = false;
    auto mask = imaging::resize_plane_u8(alpha, cutout.width, cutout.height, 1, mw, mh,
                                         imaging::ResampleKernel::Bilinear, options);
    EXPECT_TRUE(mask);
    // Reads past the mask repeat its border cell, unlike the grid reads in cell() further down,
    // which give 0. With zeros here the subject's outline would fade before any blur.
    const auto a = [&](int64_t x, int64_t y) {
        x = std::clamp<int64_t>(x, 0, mw - 1), y = std::clamp<int64_t>(y, 0, mh - 1);
        return float((*mask)[size_t(y) * mw + size_t(x)]) / 255.0f;
    };
    std::vector<float> m(size_t(gw) * gh, 0.0f);
    for (uint32_t r = 0; r < gh; ++r)
        for (uint32_t c = 0; c < gw; ++c) {
            // Maps the cell's centre to a share of the canvas, then of the subject. With 512
            // columns, qx 0.12 and qw 0.76, column 60 gives 0.1182 - 0.12, below 0 and outside,
            // and column 61 gives 0.1201 - 0.12, just inside. The floor under the divisor guards
            // against a zero-sized rectangle.
            const float u = ((float(c) + 0.5f) / float(gw) - qx) / std::max(qw, 0.0001f);
            const float v = ((float(r) + 0.5f) / float(gh) - qy) / std::max(qh, 0.0001f);
            if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) continue;
            // Mask values sit at cell centres, hence the half. At u = 0, fx is -0.5 and x0 is -1,
            // which a() brings back to column 0.
            const float fx = u * float(mw) - 0.5f, fy = v * float(mh) - 0.5f;
            const int64_t x0 = int64_t(std::floor(fx)), y0 = int64_t(std::floor(fy));
            const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
            m[size_t(r) * gw + c] = ((1.0f - tx) * a(x0, y0) + tx * a(x0 + 1, y0)) * (1.0f - ty) +
                                    ((1.0f - tx) * a(x0, y0 + 1) + tx * a(x0 + 1, y0 + 1)) * ty;
        }
    const auto cell = [&](const std::vector<float>& g, int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < gw && y < gh ? g[size_t(y) * gw + size_t(x)] : 0.0f;
    };
    const float d = float(std::max(gw, gh));
    // The length is the cotangent of the elevation: 0.53 at 62 degrees. At 15 it would be 3.73, so
    // the cap of 2.6 takes over; it sets in at about 21 degrees.
    const float len = std::min(1.0f / std::tan(std::clamp(light.elevation, 15.0f, 85.0f) * 0.017453292f), 2.6f);
    const float a_factor = 0.45f + 0.85f * len, b_factor = 0.55f + 1.05f * std::clamp(light.softness, 0.0f, 1.0f);
    // The unit vector points away from the light, with y growing downwards. Azimuth 315 gives
    // (0.71, -0.71), right and up; 90 gives (-1, 0), left.
    const float dxu = -std::sin(light.azimuth * 0.017453292f), dyu = -std::cos(light.azimuth * 0.017453292f);
    // Offset, blur and weight of the layers. Offset and blur are shares of the grid's longer side;
    // from first to last the layers lie further out, get softer and weigh less.
    const float layers[3][3] = {{0.005f * a_factor, 0.006f * b_factor, 0.28f},
                                {0.014f * a_factor, 0.022f * b_factor, 0.22f},
                                {0.028f * a_factor, 0.052f * b_factor, 0.14f}};
    std::vector<float> lit(m.size(), 1.0f);
    for (const auto& [offset, blur, weight] : layers) {
        const float dx = dxu * offset * d, dy = dyu * offset * d;
        std::vector<float> s(m.size(), 0.0f), h(m.size(), 0.0f), b(m.size(), 0.0f);
        for (uint32_t r = 0; r < gh; ++r)
            for (uint32_t c = 0; c < gw; ++c) {
                // The shift works backwards: a cell asks which point of the coverage lands on it.
                // A shift of 2.5 cells makes column 10 read 7.5, half of column 7 and half of
                // column 8.
                const float sx = float(c) - dx, sy = float(r) - dy;
                // Below -1 or from gw on, both neighbours lie off the grid and the result is 0.
                // Between -1 and 0 the right neighbour is column 0, so that strip must still be
                // computed.
                if (sx < -1.0f || sx >= float(gw) || sy < -1.0f || sy >= float(gh)) continue;
                const int64_t x0 = int64_t(std::floor(sx)), y0 = int64_t(std::floor(sy));
                const float tx = sx - std::floor(sx), ty = sy - std::floor(sy);
                s[size_t(r) * gw + c] = ((1.0f - tx) * cell(m, x0, y0) + tx * cell(m, x0 + 1, y0)) * (1.0f - ty) +
                                        ((1.0f - tx) * cell(m, x0, y0 + 1) + tx * cell(m, x0 + 1, y0 + 1)) * ty;
            }
        // The sigma has a floor of one cell. On a 32-cell grid with softness 0 the first layer
        // would get 0.006 * 0.55 * 32 = 0.11, which is no blur at all; the floor gives it 7 taps.
        const std::vector<float> kernel = gaussian_kernel(std::max(blur * d, 1.0f));
        const int64_t radius = int64_t(kernel.size() - 1) / 2;
        // One pass of the separable blur along (kx, ky); taps off the grid read 0, adding nothing.
        const auto blur_pass = [&](const std::vector<float>& in, std::vector<float>& out, int64_t kx, int64_t ky) {
            for (uint32_t r = 0; r < gh; ++r)
                for (uint32_t c = 0; c < gw; ++c) {
                    float sum = 0.0f;
                    for (int64_t k = 0; k < int64_t(kernel.size()); ++k)
                        sum += kernel[k] * cell(in, c + kx * (k - radius), r + ky * (k - radius));
                    out[size_t(r) * gw + c] = sum;
                }
        };
        // The order is part of the result: float sums round differently when rows and columns are
        // swapped, and the grid is compared for exact equality.
        blur_pass(s, h, 1, 0);
        blur_pass(h, b, 0, 1);
        // The layers multiply into the light that is left, so overlapping layers can't add up past
        // black.
        for (size_t i = 0; i < lit.size(); ++i)
            lit[i] = lit[i] * (1.0f - std::clamp(b[i] * weight * std::clamp(light.intensity, 0.0f, 1.0f), 0.0f, 0.85f));
    }
    for (float& v : lit) v = std::clamp(1.0f - v, 0.0f, 1.0f);
    return lit;
}

// The renderer confines its work to where the shadow can be; wherever the subject sits, even
// pushed past the canvas's sides, its grid is the formulas' to the bit.
TEST(WhiteBgShadow, GridEqualsTheFormulasWhereverTheSubjectSits) {
    struct Case {
        const char* name;
        CanvasSize canvas;
        float ratio, ox, oy;
        ShadowLight light;
    };
    const Case cases[] = {
        {"centred, default light", {300, 200}, 0.76f, 0, 0, {}},
        {"clipped by the right side", {1200, 800}, 0.95f, 0.4f, 0, {90, 40, 0.9f, 0.7f}},
        {"clipped at the top left, long soft shadow", {300, 300}, 0.6f, -0.5f, -0.5f, {135, 15, 1.0f, 1.0f}},
        {"shadow thrown off the bottom", {400, 600}, 0.5f, 0, 0.45f, {0, 20, 0.6f, 0.2f}},
        {"mostly off the canvas", {500, 300}, 0.2f, 0.5f, 0.5f, {250, 62, 1.0f, 0.5f}},
        {"tiny canvas, larger grid", {20, 10}, 0.76f, 0.1f, 0, {315, 62, 0.58f, 0.0f}},
    };
    // An ellipse with a soft rim and a clear hole: the coverage has zeros inside its box too.
    RgbaImage cutout{90, 60, std::vector<uint8_t>(RgbaImage::byte_size(90, 60))};
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 90; ++x) {
            // e is the squared distance from the centre in units of the half axes, 1 on the rim.
            // Alpha is full up to e = 0.75, falls to 0 at 1, and is 0 again inside 0.05, the hole.
            const float u = (float(x) + 0.5f) / 45 - 1, v = (float(y) + 0.5f) / 30 - 1, e = u * u + v * v;
            cutout.pixels[(size_t(y) * 90 + x) * 4 + 3] = e > 1 || e < 0.05f ? 0 : uint8_t(std::min(1.0f, 4 * (1 - e)) * 255);
        }
    for (const Case& c : cases) {
        const PlaceRect rect = place_rect(c.canvas, 90, 60, c.ratio, c.ox, c.oy);
        const ShadowMap map = render_flat_lay_shadow(cutout, c.canvas, rect, c.light);
        const std::vector<float> want = reference_shadow(cutout, c.canvas, rect, c.light);
        // Must stop the test: the loop below indexes the map by the reference's size, and an empty
        // map would be read out of bounds.
        ASSERT_EQ(map.grid().size(), want.size()) << c.name;
        size_t differing = 0, shaded = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            // Exact inequality, counted over the grid, so a broken case reports one number instead
            // of thousands of failures. The count of shaded cells keeps two all-zero grids from
            // passing as a match.
            differing += map.grid()[i] != want[i];
            shaded += want[i] > 0.01f;
        }
        EXPECT_EQ(differing, 0u) << c.name;
        EXPECT_GT(shaded, 0u) << c.name;
    }
}

// The canvas values are the bilinear formula over the grid, row by row, also when the grid is
// larger than the canvas.
TEST(WhiteBgShadow, CanvasRowsFollowTheBilinearFormula) {
    const RgbaImage cutout = solid(8, 4, 0, 0, 0, 255);
    // The first canvas is larger than its grid, which is stretched; the second is smaller than its
    // 32x32 grid, which is shrunk.
    for (const CanvasSize canvas : {CanvasSize{1100, 700}, CanvasSize{20, 10}}) {
        const ShadowMap map = render_flat_lay_shadow(cutout, canvas, place_rect(canvas, 8, 4, 0.6f, 0, 0), {});
        ASSERT_FALSE(map.empty());
        const uint32_t gw = map.grid_width(), gh = map.grid_height();
        const auto sh = [&](int64_t x, int64_t y) {
            x = std::clamp<int64_t>(x, 0, gw - 1);
            y = std::clamp<int64_t>(y, 0, gh - 1);
            return map.grid()[size_t(y) * gw + size_t(x)];
        };
        for (uint32_t y = 0; y < canvas.height; y += 3) {
            std::vector<float> row(canvas.width);
            map.canvas_row(y, row);
            for (uint32_t x = 0; x < canvas.width; x += 7) {
                // Pixel centres map to cell centres. On the 20-wide canvas, pixel 0 lands at 0.5 *
                // 32 / 20 - 0.5 = 0.3, a mix of 0.7 of cell 0 and 0.3 of cell 1. On the 1100-wide
                // one it lands at -0.27, and clamping makes both neighbours cell 0.
                const float sx = (float(x) + 0.5f) * float(gw) / float(canvas.width) - 0.5f;
                const float sy = (float(y) + 0.5f) * float(gh) / float(canvas.height) - 0.5f;
                const int64_t x0 = int64_t(std::floor(sx)), y0 = int64_t(std::floor(sy));
                const float tx = sx - std::floor(sx), ty = sy - std::floor(sy);
                const float want = ((1 - tx) * sh(x0, y0) + tx * sh(x0 + 1, y0)) * (1 - ty) +
                                   ((1 - tx) * sh(x0, y0 + 1) + tx * sh(x0 + 1, y0 + 1)) * ty;
                ASSERT_FLOAT_EQ(row[x], want) << canvas.width << " " << x << "," << y;
            }
        }
    }
}

TEST(WhiteBgComposite, BackgroundSubjectAndHalfAlpha) {
    RgbaImage canvas = solid(3, 1, 0, 0, 0, 0);
    const uint8_t red[4] = {255, 0, 0, 255}, half[4] = {0, 0, 0, 128};
    std::copy(red, red + 4, canvas.pixels.begin() + 4);
    std::copy(half, half + 4, canvas.pixels.begin() + 8);
    const imaging::RgbImage out = composite_over_background(canvas, RgbColor{250, 249, 246});
    // The third pixel covers 128/255 = 0.502, so 0.498 of the background shows through the black:
    // 250 gives 124.5, stored as 125, 249 gives 124.0 and 246 gives 122.5, stored as 123.
    EXPECT_EQ(std::vector<uint8_t>(out.pixels.begin(), out.pixels.end()),
              (std::vector<uint8_t>{250, 249, 246, 255, 0, 0, 125, 124, 123}));

    // With a shadow of 0.5 everywhere: the background halves, the opaque subject keeps its colour,
    // the half-transparent pixel mixes half with the darkened background.
    const ShadowMap shadow({3, 1}, 3, 1, std::vector<float>(3, 0.5f));
    // The background drops to 254 * 0.5 = 127 before the subject goes on top, and the half-covered
    // pixel then keeps 127 * 0.498 = 63.
    const imaging::RgbImage shaded = composite_with_shadow(canvas, shadow, RgbColor{254, 254, 254});
    EXPECT_EQ(std::vector<uint8_t>(shaded.pixels.begin(), shaded.pixels.end()),
              (std::vector<uint8_t>{127, 127, 127, 255, 0, 0, 63, 63, 63}));
    // A black background stays black under a shadow.
    const imaging::RgbImage black = composite_with_shadow(canvas, shadow, RgbColor{0, 0, 0});
    EXPECT_EQ(std::vector<uint8_t>(black.pixels.begin(), black.pixels.end()),
              (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 0, 0}));
}

TEST(WhiteBgComposite, NegligibleShadowEqualsNone) {
    const RgbaImage cutout = solid(30, 20, 20, 120, 220, 255);
    WhiteBgStepConfig plain;
    plain.canvas_preset = WhiteBgCanvasPreset::Square800;
    WhiteBgStepConfig faint = plain;
    faint.shadow_mode = WhiteBgShadowMode::FlatLay;
    faint.shadow_intensity = 0.001f;
    auto a = compose_white_bg(cutout, {800, 800}, plain, RgbColor{255, 255, 255});
    auto b = compose_white_bg(cutout, {800, 800}, faint, RgbColor{255, 255, 255});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The same settings with a visible intensity must change the picture; otherwise the equality
    // above would also hold if the shadow mode had no effect.
    faint.shadow_intensity = 0.5f;
    auto c = compose_white_bg(cutout, {800, 800}, faint, RgbColor{255, 255, 255});
    ASSERT_TRUE(c);
    EXPECT_NE(*a, *c);
}

TEST(WhiteBgComposite, EncodingClampsQualityAndWritesOpaquePng) {
    imaging::RgbImage image{64, 48, std::vector<uint8_t>(64 * 48 * 3)};
    // A varied pattern, because on a flat picture neighbouring quality levels could encode to the
    // same bytes and hide the difference between 10 and 11.
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 37 % 251);
    // A failed encoding returns an empty vector, and two of those would compare equal; the
    // expectation inside reports the failure first.
    const auto bytes = [&](OutputFormat f, uint8_t q) {
        auto encoded = encode_white_bg_output(image, f, q);
        EXPECT_TRUE(encoded) << encoded.error();
        return encoded ? *encoded : std::vector<uint8_t>{};
    };
    EXPECT_EQ(bytes(OutputFormat::Jpeg, 5), bytes(OutputFormat::Jpeg, 10));
    EXPECT_NE(bytes(OutputFormat::Jpeg, 11), bytes(OutputFormat::Jpeg, 10));
    EXPECT_EQ(bytes(OutputFormat::Jpeg, 255), bytes(OutputFormat::Jpeg, 100));
    EXPECT_EQ(bytes(OutputFormat::Webp, 255), bytes(OutputFormat::Webp, 100));
    // Quality 5 is passed for PNG as well, and the header must show a PNG without an alpha
    // channel.
    const std::vector<uint8_t> png = bytes(OutputFormat::Png, 5);
    auto header = imaging::probe_image_bytes(png);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->format, imaging::SourceFormat::Png);
    EXPECT_FALSE(header->has_alpha);
}

TEST(WhiteBgComposite, ComposeRunsTheCancelPointAfterTheShadow) {
    WhiteBgStepConfig settings;
    settings.canvas_preset = WhiteBgCanvasPreset::Square800;
    settings.shadow_mode = WhiteBgShadowMode::FlatLay;
    int calls = 0;
    auto stopped = compose_white_bg(solid(4, 4, 0, 0, 0, 255), {800, 800}, settings, RgbColor{255, 255, 255},
                                    [&]() -> std::expected<void, std::string> {
                                        ++calls;
                                        return std::unexpected(std::string("stop"));
                                    });
    // The cancel point runs once, and its error comes back word for word in place of a picture.
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "stop");
}

}  // namespace
}  // namespace morvane::white_bg
