// The cut-out composition: the integer composite alpha, the erosion and push-pull building blocks,
// the decontamination's edge cases, a green fringe taken out, and the compact implementation
// (level 0 of the fields derived per pixel, bit-plane erosion, rings read from alpha, threads)
// against the arithmetic written out directly, bit for bit.
#include "cutout/compose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "support/fixtures.hpp"

namespace morvane::cutout {
namespace {

using imaging::RgbaImage;

// ---- The direct form: full-resolution fields and maps, every step as written ----

std::vector<uint8_t> direct_erode_once(const std::vector<uint8_t>& map, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(map.size(), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = int(x) + dx, ny = int(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= int(w) || ny >= int(h)) continue;
                    if (map[size_t(ny) * w + nx] == 0) all = false;
                }
            out[size_t(y) * w + x] = all ? 1 : 0;
        }
    return out;
}

std::vector<uint8_t> direct_erode_twice(const std::vector<uint8_t>& map, uint32_t w, uint32_t h) {
    if (w < 3 || h < 3) return map;
    return direct_erode_once(direct_erode_once(map, w, h), w, h);
}

struct DirectLevel {
    std::vector<ColourCell> cells;
    uint32_t w, h;
};

std::vector<ColourCell> direct_push_pull(std::vector<ColourCell> cells, uint32_t w, uint32_t h) {
    std::vector<DirectLevel> levels{{std::move(cells), w, h}};
    while (levels.size() < 7 && !(levels.back().w < 3 && levels.back().h < 3)) {
        const DirectLevel& fine = levels.back();
        DirectLevel coarse{{}, (fine.w + 1) / 2, (fine.h + 1) / 2};
        coarse.cells.resize(size_t(coarse.w) * coarse.h);
        for (uint32_t y = 0; y < coarse.h; ++y)
            for (uint32_t x = 0; x < coarse.w; ++x) {
                const uint32_t xs[2] = {2 * x, std::min(2 * x + 1, fine.w - 1)};
                const uint32_t ys[2] = {2 * y, std::min(2 * y + 1, fine.h - 1)};
                float r = 0, g = 0, b = 0, wsum = 0;
                for (uint32_t yy : ys)
                    for (uint32_t xx : xs) {
                        const ColourCell& c = fine.cells[size_t(yy) * fine.w + xx];
                        r += c.r, g += c.g, b += c.b, wsum += c.weight;
                    }
                if (wsum > 0.000001f) coarse.cells[size_t(y) * coarse.w + x] = {r / wsum, g / wsum, b / wsum, 1};
            }
        levels.push_back(std::move(coarse));
    }
    for (size_t k = levels.size() - 1; k > 0; --k) {
        const DirectLevel& coarse = levels[k];
        DirectLevel& fine = levels[k - 1];
        for (uint32_t y = 0; y < fine.h; ++y)
            for (uint32_t x = 0; x < fine.w; ++x) {
                ColourCell& cell = fine.cells[size_t(y) * fine.w + x];
                if (cell.weight > 0.5f) continue;
                const float u = std::clamp((float(x) + 0.5f) * 0.5f - 0.5f, 0.0f, float(coarse.w - 1));
                const float v = std::clamp((float(y) + 0.5f) * 0.5f - 0.5f, 0.0f, float(coarse.h - 1));
                const uint32_t x0 = uint32_t(std::floor(u)), y0 = uint32_t(std::floor(v));
                const uint32_t x1 = std::min(x0 + 1, coarse.w - 1), y1 = std::min(y0 + 1, coarse.h - 1);
                const float fx = u - float(x0), fy = v - float(y0);
                const struct {
                    uint32_t x, y;
                    float weight;
                } taps[4] = {{x0, y0, (1 - fx) * (1 - fy)}, {x1, y0, fx * (1 - fy)}, {x0, y1, (1 - fx) * fy}, {x1, y1, fx * fy}};
                float r = 0, g = 0, b = 0, wsum = 0;
                for (const auto& tap : taps) {
                    const ColourCell& c = coarse.cells[size_t(tap.y) * coarse.w + tap.x];
                    if (!(c.weight > 0.5f)) continue;
                    r += tap.weight * c.r, g += tap.weight * c.g, b += tap.weight * c.b, wsum += tap.weight;
                }
                if (wsum > 0.000001f) cell = {r / wsum, g / wsum, b / wsum, 1};
            }
    }
    return std::move(levels[0].cells);
}

struct Chroma {
    float v[3];
};
Chroma chroma(const float c[3]) {
    const float mean = (c[0] + c[1] + c[2]) / 3.0f;
    return {{c[0] - mean, c[1] - mean, c[2] - mean}};
}

// C minus D x min(p, 1) x k when |D|^2 >= 144 and p > 0.
void direct_spill(float c[3], const float f[3], const float b[3], float k) {
    const Chroma cf = chroma(f), cb = chroma(b), cc = chroma(c);
    const float d[3] = {cb.v[0] - cf.v[0], cb.v[1] - cf.v[1], cb.v[2] - cf.v[2]};
    const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(d2 >= 144.0f)) return;
    const float p = ((cc.v[0] - cf.v[0]) * d[0] + (cc.v[1] - cf.v[1]) * d[1] + (cc.v[2] - cf.v[2]) * d[2]) / d2;
    if (!(p > 0.0f)) return;
    for (int i = 0; i < 3; ++i) c[i] = c[i] - d[i] * std::min(p, 1.0f) * k;
}

RgbaImage direct_compose(const RgbaImage& image, std::span<const uint8_t> mask, bool decontaminate) {
    const uint32_t w = image.width, h = image.height;
    const size_t n = size_t(w) * h;
    RgbaImage out{w, h, std::vector<uint8_t>(n * 4, 0)};
    std::vector<uint32_t> s(n);
    std::vector<uint8_t> alpha(n);
    for (size_t i = 0; i < n; ++i) {
        s[i] = uint32_t(image.pixels[i * 4 + 3]) * (i < mask.size() ? mask[i] : 0);
        alpha[i] = uint8_t((s[i] + 127) / 255);
        if (s[i] > 127) {
            std::copy_n(&image.pixels[i * 4], 3, &out.pixels[i * 4]);
            out.pixels[i * 4 + 3] = alpha[i];
        }
    }
    if (!decontaminate) return out;

    const auto any = [](const std::vector<uint8_t>& m) { return std::ranges::any_of(m, [](uint8_t v) { return v != 0; }); };
    std::vector<uint8_t> fg_seeds(n), bg_seeds(n), fallback(n);
    for (size_t i = 0; i < n; ++i) {
        fg_seeds[i] = s[i] > 63622;
        bg_seeds[i] = s[i] <= 1402;
        fallback[i] = alpha[i] >= 220;
    }
    std::vector<uint8_t> fg_set = direct_erode_twice(direct_erode_twice(fg_seeds, w, h), w, h);
    if (!any(fg_set)) fg_set = direct_erode_twice(fg_seeds, w, h);
    if (!any(fg_set)) fg_set = fg_seeds;
    if (!any(fg_set)) fg_set = fallback;
    std::vector<uint8_t> bg_set = direct_erode_twice(bg_seeds, w, h);
    if (!any(bg_set)) bg_set = bg_seeds;

    const auto field = [&](const std::vector<uint8_t>& set) {
        std::vector<ColourCell> cells(n);
        for (size_t i = 0; i < n; ++i)
            if (set[i])
                cells[i] = {float(image.pixels[i * 4]), float(image.pixels[i * 4 + 1]), float(image.pixels[i * 4 + 2]), 1};
        return direct_push_pull(std::move(cells), w, h);
    };
    const std::vector<ColourCell> fgf = field(fg_set), bgf = field(bg_set);

    std::vector<uint8_t> ring(n);
    for (size_t i = 0; i < n; ++i) ring[i] = alpha[i] == 255 ? 255 : 0;
    for (uint8_t pass = 1; pass <= 2; ++pass) {
        const uint8_t look_for = pass == 1 ? 0 : 1;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                if (ring[size_t(y) * w + x] != 255) continue;
                bool touches = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = int(x) + dx, ny = int(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= int(w) || ny >= int(h)) continue;
                        if (ring[size_t(ny) * w + nx] == look_for) touches = true;
                    }
                if (touches) ring[size_t(y) * w + x] = pass;
            }
    }

    for (size_t i = 0; i < n; ++i) {
        const uint8_t a = alpha[i];
        if (a == 0) continue;
        float c[3] = {float(image.pixels[i * 4]), float(image.pixels[i * 4 + 1]), float(image.pixels[i * 4 + 2])};
        const float f[3] = {fgf[i].r, fgf[i].g, fgf[i].b}, b[3] = {bgf[i].r, bgf[i].g, bgf[i].b};
        const bool f_known = fgf[i].weight >= 0.5f, b_known = bgf[i].weight >= 0.5f;
        if (a == 255) {
            if ((ring[i] == 1 || ring[i] == 2) && f_known && b_known) direct_spill(c, f, b, ring[i] == 1 ? 0.55f : 0.25f);
        } else if (f_known) {
            const float al = float(a) / 255.0f;
            if (bgf[i].weight > 0.5f)
                for (int k = 0; k < 3; ++k) c[k] = std::clamp((c[k] - (1.0f - al) * b[k]) / std::max(al, 0.18f), 0.0f, 255.0f);
            const float t = std::clamp((al - 0.18f) / 0.55f, 0.0f, 1.0f);
            const float v = 0.55f * std::pow(1.0f - al, 1.35f);
            const float m = std::clamp(std::isnan(v) ? 1.0f - t : std::max(1.0f - t, v), 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k) c[k] = m * f[k] + (1.0f - m) * c[k];
            if (b_known) direct_spill(c, f, b, std::min(0.9f, 0.35f + 0.55f * std::sqrt(1.0f - al)));
        }
        for (int k = 0; k < 3; ++k) out.pixels[i * 4 + k] = uint8_t(std::round(std::clamp(c[k], 0.0f, 255.0f)));
    }
    return out;
}

// ---- Pictures and masks ----

struct Random {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
    uint32_t below(uint32_t n) { return next() % n; }
};

RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        image.pixels[i * 4] = r, image.pixels[i * 4 + 1] = g, image.pixels[i * 4 + 2] = b, image.pixels[i * 4 + 3] = a;
    }
    return image;
}

// Colours that drift across the picture with noise on top, some alpha below 255.
RgbaImage busy(uint32_t w, uint32_t h, uint32_t seed) {
    Random rnd{seed};
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / std::max(w, 1u) / 2 + rnd.below(100));
            p[1] = uint8_t(y * 255 / std::max(h, 1u) / 2 + rnd.below(100));
            p[2] = uint8_t(rnd.below(256));
            p[3] = rnd.below(10) == 0 ? uint8_t(rnd.below(256)) : 255;
        }
    return image;
}

// 255 inside an ellipse, falling to 0 over `soft` pixels, with `noise` added or taken at random.
std::vector<uint8_t> soft_ellipse(uint32_t w, uint32_t h, double soft, uint32_t noise, uint32_t seed) {
    Random rnd{seed};
    std::vector<uint8_t> mask(size_t(w) * h);
    const double cx = w / 2.0, cy = h / 2.0, rx = std::max(w * 0.35, 0.5), ry = std::max(h * 0.35, 0.5);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            const double outside = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);  // in pixels
            double v = std::clamp(0.5 - outside / soft, 0.0, 1.0) * 255.0;
            if (noise) v += double(rnd.below(2 * noise + 1)) - double(noise);
            mask[size_t(y) * w + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    return mask;
}

RgbaImage photo(const std::string& name, uint32_t w, uint32_t h) {
    auto loaded = imaging::load_image_rgba(testing::read_file(testing::fixture_path(name)), false);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return {};
    if (loaded->image.width == w && loaded->image.height == h) return std::move(loaded->image);
    auto sized = imaging::resize_rgba(loaded->image, w, h, imaging::ResampleKernel::Lanczos3);
    EXPECT_TRUE(sized.has_value());
    return sized ? std::move(*sized) : RgbaImage{};
}

const uint8_t* pixel(const RgbaImage& image, uint32_t x, uint32_t y) { return &image.pixels[(size_t(y) * image.width + x) * 4]; }

// ---- Composite alpha ----

TEST(ComposeCutout, CompositeAlphaRoundsTheProductOfImageAlphaAndMask) {
    struct Case {
        uint8_t image_alpha, mask;
        uint8_t alpha;  // expected; 0 also means transparent black
    };
    const Case cases[] = {
        {255, 255, 255}, {127, 1, 0}, {128, 1, 1}, {255, 0, 0}, {0, 255, 0},
        {200, 128, 100},  // 25600 + 127 = 25727, / 255 = 100
        {255, 128, 128}, {254, 254, 253},
    };
    for (bool decontaminate : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.image_alpha) + " x " + std::to_string(c.mask) +
                         (decontaminate ? " decontaminated" : ""));
            // One pixel: no background and foreground apart, so decontamination has nothing to estimate.
            const RgbaImage image = solid(1, 1, 10, 120, 230, c.image_alpha);
            const std::vector<uint8_t> mask{c.mask};
            const RgbaImage out = compose_cutout(image, mask, decontaminate);
            ASSERT_EQ(out.pixels.size(), 4u);
            const std::vector<uint8_t> expected =
                c.alpha ? std::vector<uint8_t>{10, 120, 230, c.alpha} : std::vector<uint8_t>{0, 0, 0, 0};
            EXPECT_EQ(out.pixels, expected);
        }
    }
}

TEST(ComposeCutout, MaskBytesBeyondTheSpanCountAsZero) {
    const RgbaImage image = busy(7, 5, 3);
    std::vector<uint8_t> mask(20, 255);  // 35 pixels, 20 mask bytes
    for (bool decontaminate : {false, true}) {
        const RgbaImage out = compose_cutout(image, mask, decontaminate);
        EXPECT_EQ(out, direct_compose(image, mask, decontaminate));
        for (size_t i = 20; i < 35; ++i) EXPECT_EQ(out.pixels[i * 4 + 3], 0) << i;
    }
    const RgbaImage none = compose_cutout(image, {}, true);
    EXPECT_EQ(none, (RgbaImage{7, 5, std::vector<uint8_t>(140, 0)}));
}

TEST(ComposeCutout, PixelBufferOfTheWrongLengthGivesATransparentImage) {
    RgbaImage image = solid(4, 4, 50, 60, 70);
    image.pixels.resize(40);  // 10 of 16 pixels
    const std::vector<uint8_t> mask(16, 255);
    for (bool decontaminate : {false, true})
        EXPECT_EQ(compose_cutout(image, mask, decontaminate), (RgbaImage{4, 4, std::vector<uint8_t>(64, 0)}));
    EXPECT_EQ(compose_cutout(RgbaImage{}, mask, true), RgbaImage{});
}

// ---- Erosion ----

TEST(ErodeBinaryTwice, ErodesTwoPixelsAndKeepsSmallMapsAsTheyAre) {
    const auto map_of = [](uint32_t w, uint32_t h, std::initializer_list<std::pair<uint32_t, uint32_t>> zeros,
                           uint8_t value = 1) {
        std::vector<uint8_t> m(size_t(w) * h, value);
        for (auto [x, y] : zeros) m[size_t(y) * w + x] = 0;
        return m;
    };
    struct Case {
        const char* what;
        uint32_t w, h;
        std::vector<uint8_t> map, expected;
    };
    std::vector<uint8_t> hole7 = map_of(7, 7, {});
    for (uint32_t y = 1; y <= 5; ++y)
        for (uint32_t x = 1; x <= 5; ++x) hole7[size_t(y) * 7 + x] = 0;
    const Case cases[] = {
        // Neighbours outside the map do not count: a full map stays full.
        {"full 4x3", 4, 3, map_of(4, 3, {}, 9), map_of(4, 3, {})},
        // A hole at the centre of 7 x 7 grows to 5 x 5.
        {"hole", 7, 7, map_of(7, 7, {{3, 3}}, 200), hole7},
        // A hole in a corner takes everything within two pixels.
        {"corner", 4, 4, map_of(4, 4, {{0, 0}}), map_of(4, 4, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}})},
        {"narrow", 2, 5, map_of(2, 5, {{0, 2}}, 7), map_of(2, 5, {{0, 2}}, 7)},
        {"low", 6, 2, map_of(6, 2, {{3, 0}}, 7), map_of(6, 2, {{3, 0}}, 7)},
        {"empty", 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(erode_binary_twice(c.map, c.w, c.h), c.expected);
    }
    // A map shorter than its size: the missing last row is 0 and erodes the two rows above it.
    const std::vector<uint8_t> short_map(12, 1);  // 4 x 4 wants 16
    std::vector<uint8_t> top_row_only(16, 0);
    std::fill_n(top_row_only.begin(), 4, 1);
    EXPECT_EQ(erode_binary_twice(short_map, 4, 4), top_row_only);
}

TEST(ErodeBinaryTwice, MatchesTheDirectFormOnRandomMaps) {
    struct Case {
        uint32_t w, h;
        uint32_t holes_per_1000;
    };
    // The large ones split into row bands on several threads; in the wide, low ones every row of a
    // band is within reach of the next band.
    const Case cases[] = {{3, 3, 100}, {5, 17, 30}, {64, 48, 5}, {701, 601, 2}, {1200, 400, 1}, {20000, 9, 1}, {70000, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Random rnd{c.w * 31 + c.h};
        std::vector<uint8_t> map(size_t(c.w) * c.h);
        for (uint8_t& v : map) v = rnd.below(1000) < c.holes_per_1000 ? 0 : uint8_t(1 + rnd.below(255));
        std::vector<uint8_t> binary(map.size());
        for (size_t i = 0; i < map.size(); ++i) binary[i] = map[i] != 0;
        const std::vector<uint8_t> eroded = erode_binary_twice(map, c.w, c.h);
        EXPECT_EQ(eroded, direct_erode_twice(binary, c.w, c.h));
        EXPECT_TRUE(std::ranges::any_of(eroded, [](uint8_t v) { return v != 0; }));
    }
}

// ---- Push-pull ----

TEST(PushPullFill, FillsFromCoarserLevelsAsFarAsTheyReach) {
    const ColourCell unknown{};
    struct Case {
        const char* what;
        uint32_t w, h;
        std::vector<ColourCell> cells, expected;
    };
    const Case cases[] = {
        // Level 1 is 2 x 1: {100, unknown}. Pixel 3 samples only the unknown coarse cell.
        {"row of 4", 4, 1, {{100, 20, 4, 1}, unknown, unknown, unknown},
         {{100, 20, 4, 1}, {100, 20, 4, 1}, {100, 20, 4, 1}, unknown}},
        // Two known cells: level 1 is {(10+30)/2, unknown}; x = 2 samples 1/4 of cell 0 only.
        {"row of 4, two known", 4, 1, {{10, 0, 0, 1}, {30, 0, 0, 1}, unknown, unknown},
         {{10, 0, 0, 1}, {30, 0, 0, 1}, {20, 0, 0, 1}, unknown}},
        // Level 1 of a 3 x 1 row is {cells 0 and 1, cell 2 twice} = {unknown, 40}. Pixel 0 samples
        // at 0: the known coarse cell has bilinear weight 0, so nothing contributes.
        {"row of 3", 3, 1, {unknown, unknown, {40, 40, 40, 1}}, {unknown, {40, 40, 40, 1}, {40, 40, 40, 1}}},
        // Narrow but tall: a coarser level still exists (1 x 2).
        {"column of 1 x 4", 1, 4, {{8, 8, 8, 1}, unknown, unknown, unknown}, {{8, 8, 8, 1}, {8, 8, 8, 1}, {8, 8, 8, 1}, unknown}},
        // No coarser level for 2 x 2: the unknown cells stay unknown.
        {"2 x 2", 2, 2, {{1, 2, 3, 1}, unknown, unknown, unknown}, {{1, 2, 3, 1}, unknown, unknown, unknown}},
        // Weights above 0.5 count as known and are kept as they are.
        {"weights", 4, 1, {{60, 0, 0, 0.75f}, {0, 0, 0, 0.25f}, unknown, unknown},
         {{60, 0, 0, 0.75f}, {60, 0, 0, 1}, {60, 0, 0, 1}, unknown}},
        {"wrong length", 3, 3, {{1, 1, 1, 1}, unknown}, {{1, 1, 1, 1}, unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(push_pull_fill(c.cells, c.w, c.h), c.expected);
    }
}

TEST(PushPullFill, MatchesTheDirectFormOnRandomFields) {
    struct Case {
        uint32_t w, h;
        uint32_t known_per_10000;
    };
    // Up to the six-level cap (300 x 200 and 256 x 1 reach it), long thin fields, sparse and dense.
    const Case cases[] = {{1, 1, 5000}, {2, 9, 3000}, {17, 3, 1000}, {300, 200, 20}, {256, 1, 40},
                         {1000, 2, 10},  {97, 61, 4000}, {640, 480, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Random rnd{c.w + 7 * c.h};
        std::vector<ColourCell> cells(size_t(c.w) * c.h);
        for (ColourCell& cell : cells)
            if (rnd.below(10000) < c.known_per_10000)
                cell = {float(rnd.below(256)), float(rnd.below(256)), float(rnd.below(256)), 1};
        EXPECT_EQ(push_pull_fill(cells, c.w, c.h), direct_push_pull(cells, c.w, c.h));
    }
}

// ---- Decontamination: when nothing may change ----

// A picture whose edge is clearly semi-transparent and whose opaque part has a ring: any change at
// all would show.
struct Scene {
    RgbaImage image;
    std::vector<uint8_t> mask;
};

Scene disc_scene(uint32_t side, uint8_t max_mask, uint8_t min_mask) {
    Scene s{busy(side, side, 11), soft_ellipse(side, side, 6.0, 0, 1)};
    for (size_t i = 0; i < s.mask.size(); ++i) {
        s.image.pixels[i * 4 + 3] = 255;
        s.mask[i] = uint8_t(min_mask + (max_mask - min_mask) * s.mask[i] / 255);
    }
    return s;
}

TEST(ComposeCutout, DecontaminationChangesNothingWithoutAForegroundEstimate) {
    struct Case {
        const char* what;
        Scene scene;
    };
    Scene tiny{solid(2, 2, 0, 0, 0), {255, 128, 0, 255}};
    for (size_t i = 0; i < 4; ++i) tiny.image.pixels[i * 4] = uint8_t(40 + 60 * i);
    const Case cases[] = {
        // Nothing of alpha 220 or more: no foreground field at all.
        {"alpha below 220", disc_scene(40, 219, 0)},
        // 2 x 2: the seeds are known, the other cells stay unknown (no coarser level), so the
        // semi-transparent pixel has no foreground and the opaque ones no background.
        {"2 x 2", std::move(tiny)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compose_cutout(c.scene.image, c.scene.mask, true), compose_cutout(c.scene.image, c.scene.mask, false));
        EXPECT_EQ(compose_cutout(c.scene.image, c.scene.mask, true), direct_compose(c.scene.image, c.scene.mask, true));
    }
}

TEST(ComposeCutout, Alpha220IsTheForegroundWhenNoPixelReaches250) {
    // Inside 240 (S = 255 x 240: alpha 240), outside 0: no seed, the 220 fallback gives the foreground.
    const Scene scene = disc_scene(40, 240, 0);
    const RgbaImage plain = compose_cutout(scene.image, scene.mask, false);
    const RgbaImage out = compose_cutout(scene.image, scene.mask, true);
    EXPECT_EQ(out, direct_compose(scene.image, scene.mask, true));
    EXPECT_NE(out, plain);
    // The most transparent edge pixels are pulled most of the way toward the field.
    size_t changed = 0;
    for (size_t i = 0; i < scene.mask.size(); ++i)
        if (out.pixels[i * 4 + 3] > 0 && out.pixels[i * 4 + 3] < 100)
            changed += !std::equal(&out.pixels[i * 4], &out.pixels[i * 4 + 3], &plain.pixels[i * 4]);
    EXPECT_GT(changed, 20u);
}

TEST(ComposeCutout, WithoutBackgroundOnlyThePullTowardTheForegroundRuns) {
    // Mask never below 40 (alpha 40): no background seed. Foreground red, edge pixels blue.
    const uint32_t side = 24;
    Scene scene{solid(side, side, 0, 0, 200), soft_ellipse(side, side, 3.0, 0, 2)};
    for (size_t i = 0; i < scene.mask.size(); ++i) {
        scene.mask[i] = uint8_t(40 + 215 * scene.mask[i] / 255);
        if (scene.mask[i] == 255) scene.image.pixels[i * 4] = 200, scene.image.pixels[i * 4 + 2] = 0;
    }
    const RgbaImage out = compose_cutout(scene.image, scene.mask, true);
    EXPECT_EQ(out, direct_compose(scene.image, scene.mask, true));
    size_t edge = 0;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint8_t* in = pixel(scene.image, x, y);
            const uint8_t* px = pixel(out, x, y);
            const uint8_t a = px[3];
            if (a == 255) {
                // Opaque pixels never change without a background, ring or not.
                EXPECT_TRUE(std::equal(px, px + 3, in)) << x << "," << y;
                continue;
            }
            // Far from the interior the foreground field is still pure red (every member is).
            const float al = float(a) / 255.0f;
            const float t = std::clamp((al - 0.18f) / 0.55f, 0.0f, 1.0f);
            const float m = std::clamp(std::max(1.0f - t, 0.55f * std::pow(1.0f - al, 1.35f)), 0.0f, 1.0f);
            const float f[3] = {200, 0, 0};
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(px[c], uint8_t(std::round(m * f[c] + (1.0f - m) * float(in[c])))) << x << "," << y << " c" << c;
            ++edge;
        }
    EXPECT_GT(edge, 50u);
}

TEST(ComposeCutout, SpillRemovalNeedsTwelveUnitsOfChromaBetweenTheFields) {
    // Opaque disc over an opaque-looking background (mask 0 outside): only ring pixels may change.
    struct Case {
        uint8_t bg[3];
        bool spill;
    };
    // Foreground grey 128: chroma 0. Background (b, 128, 128): chroma (2/3, -1/3, -1/3) x (b - 128),
    // |D|^2 = (b - 128)^2 x 2/3, which reaches 144 at b - 128 = 14.7.
    const Case cases[] = {{{140, 128, 128}, false}, {{142, 128, 128}, false}, {{143, 128, 128}, true}, {{200, 128, 128}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bg[0]));
        const uint32_t side = 30;
        Scene scene{solid(side, side, c.bg[0], c.bg[1], c.bg[2]), soft_ellipse(side, side, 0.5, 0, 3)};
        for (size_t i = 0; i < scene.mask.size(); ++i) {
            scene.mask[i] = scene.mask[i] >= 128 ? 255 : 0;
            // The first opaque pixels lean toward the background, as a spilled edge does.
            uint8_t* p = &scene.image.pixels[i * 4];
            if (scene.mask[i]) p[0] = p[1] = p[2] = 128;
        }
        for (uint32_t y = 1; y + 1 < side; ++y)
            for (uint32_t x = 1; x + 1 < side; ++x) {
                const size_t i = size_t(y) * side + x;
                bool edge = false;
                for (const ptrdiff_t d : {ptrdiff_t{-1}, ptrdiff_t{1}, -ptrdiff_t{side}, ptrdiff_t{side}})
                    edge |= !scene.mask[size_t(ptrdiff_t(i) + d)];
                if (scene.mask[i] && edge) scene.image.pixels[i * 4] = 135;
            }
        const RgbaImage plain = compose_cutout(scene.image, scene.mask, false);
        const RgbaImage out = compose_cutout(scene.image, scene.mask, true);
        EXPECT_EQ(out, direct_compose(scene.image, scene.mask, true));
        EXPECT_EQ(out != plain, c.spill);
        if (c.spill) {
            size_t reduced = 0;
            for (size_t i = 0; i < scene.mask.size(); ++i) reduced += out.pixels[i * 4] < plain.pixels[i * 4];
            EXPECT_GT(reduced, 10u);
        }
    }
}

TEST(ComposeCutout, NarrowImagesSkipErosion) {
    // 2 x 8: rows 0-1 red seeds, rows 2-5 blue seeds, rows 6-7 semi-transparent green, no
    // background (mask >= 128). Eroding would keep only the red rows; unchanged seeds make the
    // foreground of row 6 the blue of rows 4-5 (level-1 cell 2).
    RgbaImage image = solid(2, 8, 0, 0, 200);
    std::vector<uint8_t> mask(16, 255);
    for (size_t i = 0; i < 4; ++i) image.pixels[i * 4] = 200, image.pixels[i * 4 + 2] = 0;
    for (size_t i = 12; i < 16; ++i) {
        image.pixels[i * 4] = 0, image.pixels[i * 4 + 1] = 200, image.pixels[i * 4 + 2] = 0;
        mask[i] = 128;
    }
    const RgbaImage out = compose_cutout(image, mask, true);
    EXPECT_EQ(out, direct_compose(image, mask, true));
    const float al = 128.0f / 255.0f;
    const float t = std::clamp((al - 0.18f) / 0.55f, 0.0f, 1.0f);
    const float m = std::max(1.0f - t, 0.55f * std::pow(1.0f - al, 1.35f));
    const uint8_t* row6 = pixel(out, 0, 6);
    EXPECT_EQ(row6[0], 0);
    EXPECT_EQ(row6[1], uint8_t(std::round((1.0f - m) * 200.0f)));
    EXPECT_EQ(row6[2], uint8_t(std::round(m * 200.0f)));
    EXPECT_EQ(row6[3], 128);
}

// ---- Decontamination: what it is for ----

TEST(ComposeCutout, DecontaminationTakesAGreenFringeOut) {
    // A brown subject filmed on green: the soft edge mixes the two in proportion to the mask, and
    // the first two opaque rings carry a fifth of green spill.
    const uint32_t side = 48;
    const float fg[3] = {180, 90, 60}, green[3] = {40, 200, 50};
    const std::vector<uint8_t> mask = soft_ellipse(side, side, 5.0, 0, 4);
    RgbaImage image = solid(side, side, 0, 0, 0);
    const auto greenness = [](const uint8_t* p) { return float(p[1]) - (float(p[0]) + float(p[2])) / 2.0f; };
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const size_t i = size_t(y) * side + x;
            float share = mask[i] / 255.0f;
            if (mask[i] == 255) {
                bool near_edge = false;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        near_edge |= mask[size_t(int(y) + dy) * side + size_t(int(x) + dx)] < 255;
                if (near_edge) share = 0.8f;
            }
            for (int c = 0; c < 3; ++c) image.pixels[i * 4 + c] = uint8_t(std::lround(share * fg[c] + (1 - share) * green[c]));
        }
    const RgbaImage plain = compose_cutout(image, mask, false);
    const RgbaImage out = compose_cutout(image, mask, true);
    EXPECT_EQ(out, direct_compose(image, mask, true));
    const float subject = greenness(std::array<uint8_t, 3>{180, 90, 60}.data());  // -30
    float worst_before = -1e9f, worst_after = -1e9f;
    size_t edge = 0, spilled = 0, mostly_cleared = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const uint8_t a = out.pixels[i * 4 + 3];
        const float before = greenness(&plain.pixels[i * 4]) - subject;
        const float after = greenness(&out.pixels[i * 4]) - subject;
        if (a > 0 && a < 255) {
            // Un-mixed from the green: the subject's own colour.
            ++edge;
            worst_before = std::max(worst_before, before);
            worst_after = std::max(worst_after, after);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.pixels[i * 4 + c], fg[c], 3.0) << i << " c" << c;
        } else if (a == 255 && image.pixels[i * 4] != 180) {
            // The spilled rings lose 55 % (first ring) or 25 % (second ring) of their green excess.
            ++spilled;
            EXPECT_LT(after, 0.8f * before) << i;
            mostly_cleared += after < 0.5f * before;
        }
    }
    EXPECT_GT(edge, 100u);
    EXPECT_GT(worst_before, 100.0f);  // the plain edge is nearly background green
    EXPECT_LT(worst_after, 5.0f);
    EXPECT_GT(spilled, 100u);
    EXPECT_GT(mostly_cleared, 40u);
}

TEST(ComposeCutout, InteriorOpaquePixelsKeepTheirExactColour) {
    const RgbaImage image = photo("chelsea.png", 451, 300);
    ASSERT_EQ(image.width, 451u);
    const std::vector<uint8_t> mask = soft_ellipse(451, 300, 8.0, 0, 5);
    const RgbaImage out = compose_cutout(image, mask, true);
    size_t interior = 0;
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 451; ++x) {
            bool deep = true;  // opaque, and no non-opaque pixel within two pixels
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = int(x) + dx, ny = int(y) + dy;
                    if (nx >= 0 && ny >= 0 && nx < 451 && ny < 300 && pixel(out, nx, ny)[3] != 255) deep = false;
                }
            if (!deep) continue;
            ++interior;
            ASSERT_TRUE(std::equal(pixel(out, x, y), pixel(out, x, y) + 4, pixel(image, x, y))) << x << "," << y;
        }
    EXPECT_GT(interior, 30000u);
    EXPECT_NE(out, compose_cutout(image, mask, false));
}

// ---- The compact form against the direct one ----

TEST(ComposeCutout, MatchesTheDirectFormBitForBit) {
    struct Case {
        const char* what;
        RgbaImage image;
        std::vector<uint8_t> mask;
    };
    std::vector<Case> cases;
    // Sizes from the degenerate to several row bands per pass; soft and hard edges, noisy masks
    // whose seeds do not survive erosion, masks without background or without seeds.
    const struct {
        uint32_t w, h;
        double soft;
        uint32_t noise;
    } randoms[] = {{1, 1, 1, 0},   {3, 1, 2, 0},    {1, 9, 2, 0},    {3, 3, 1, 20},   {4, 7, 2, 0},      {9, 5, 3, 60},
                   {31, 17, 4, 0}, {64, 64, 6, 30}, {100, 37, 2, 0}, {257, 129, 9, 8}, {640, 480, 12, 4}, {515, 777, 3, 0}};
    uint32_t seed = 1;
    for (const auto& r : randoms) {
        cases.push_back({"random", busy(r.w, r.h, seed), soft_ellipse(r.w, r.h, r.soft, r.noise, seed + 100)});
        ++seed;
    }
    {
        // Speckled: seeds everywhere, none survives four erosions; then two.
        Random rnd{9};
        std::vector<uint8_t> speckle(60 * 40);
        for (uint8_t& v : speckle) v = rnd.below(3) == 0 ? 255 : uint8_t(rnd.below(200));
        cases.push_back({"speckled", busy(60, 40, 77), speckle});
        std::vector<uint8_t> lines(60 * 40, 30);
        for (uint32_t y = 10; y < 40; y += 12)
            for (uint32_t x = 0; x < 60; ++x) lines[y * 60 + x] = lines[(y + 1) * 60 + x] = lines[(y + 2) * 60 + x] = 255;
        cases.push_back({"seeds survive two erosions only", busy(60, 40, 78), lines});
        std::vector<uint8_t> high(60 * 40);
        for (size_t i = 0; i < high.size(); ++i) high[i] = uint8_t(230 + i % 20);
        cases.push_back({"no background, alpha 220..249", busy(60, 40, 79), high});
    }
    cases.push_back({"cat", photo("chelsea.png", 451, 300), soft_ellipse(451, 300, 10.0, 0, 6)});
    cases.push_back({"cat, noisy edge", photo("chelsea.png", 902, 600), soft_ellipse(902, 600, 25.0, 40, 7)});
    cases.push_back({"coffee", photo("coffee.png", 600, 400), soft_ellipse(600, 400, 3.0, 0, 8)});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.image.width) + "x" + std::to_string(c.image.height));
        const RgbaImage expected = direct_compose(c.image, c.mask, true);
        const RgbaImage out = compose_cutout(c.image, c.mask, true);
        ASSERT_EQ(out.pixels.size(), expected.pixels.size());
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < out.pixels.size(); ++i)
            if (out.pixels[i] != expected.pixels[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 << " channel " << first % 4 << ": "
                                 << int(out.pixels[first]) << " vs " << int(expected.pixels[first]);
        EXPECT_EQ(compose_cutout(c.image, c.mask, false), direct_compose(c.image, c.mask, false));
    }
}

}  // namespace
}  // namespace morvane::cutout
