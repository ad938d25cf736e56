// The matte refinement: when the edge pass runs and which pixels it may touch, its ramps in flat
// and busy pictures, the whole pass against a plain reference over the band's window (box_blur for
// every mean) on a picture larger than one work tile, and the island removal's thresholds.
#include "cutout/matte_refine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "cutout/trimap.hpp"

namespace morvane::cutout {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes flat_image(uint32_t w, uint32_t h) {
    Bytes rgba(size_t(w) * h * 4, 90);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

/// Every pixel an edge: both neighbour pairs differ by 120 or more.
Bytes busy_image(uint32_t w, uint32_t h, uint8_t alpha = 255) {
    Bytes rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(((x + y) % 3) * 120);
            p[1] = uint8_t(((x * 7 + y * 3) % 5) * 50);
            p[2] = 40;
            p[3] = alpha;
        }
    return rgba;
}

struct Scene {
    uint32_t w, h;
    Bytes rgba, trimap, selection, matte;
    Scene(uint32_t width, uint32_t height, Bytes image, uint8_t band, uint8_t selected, uint8_t alpha)
        : w(width), h(height), rgba(std::move(image)), trimap(size_t(width) * height, band),
          selection(size_t(width) * height, selected), matte(size_t(width) * height, alpha) {}
    void refine() { guided_refine_matte(rgba, trimap, selection, matte, w, h); }
    uint8_t& at(uint32_t x, uint32_t y) { return matte[size_t(y) * w + x]; }
};

TEST(GuidedRefineMatte, RampDependsOnHowBusyThePictureIs) {
    // A constant matte has no covariance with the picture, so the filter keeps it and the ramp
    // alone decides: 0.10..0.91 with a 45 % smoothstep where flat, 0.03..0.97 straight where busy.
    struct Case {
        const char* name;
        Bytes (*image)(uint32_t, uint32_t);
        uint8_t before, after;
    } cases[] = {
        {"flat, 25", flat_image, 25, 0},        {"flat, 64", flat_image, 64, 37},
        {"flat, 128", flat_image, 128, 126},    {"flat, 200", flat_image, 200, 226},
        {"flat, 233", flat_image, 233, 255},    {"busy, 7", [](uint32_t w, uint32_t h) { return busy_image(w, h); }, 7, 0},
        {"busy, 64", [](uint32_t w, uint32_t h) { return busy_image(w, h); }, 64, 60},
        {"busy, 128", [](uint32_t w, uint32_t h) { return busy_image(w, h); }, 128, 128},
        {"busy, 200", [](uint32_t w, uint32_t h) { return busy_image(w, h); }, 200, 205},
        {"busy, 248", [](uint32_t w, uint32_t h) { return busy_image(w, h); }, 248, 255},
        // Colour is seen over white: a transparent busy picture is flat.
        {"transparent busy, 64", [](uint32_t w, uint32_t h) { return busy_image(w, h, 0); }, 64, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(40, 30, c.image(40, 30), 128, 255, c.before);
        s.refine();
        EXPECT_EQ(s.matte, Bytes(s.matte.size(), c.after));
    }
}

TEST(GuidedRefineMatte, EdgePassSkipped) {
    // On a flat picture the edge pass turns a matte of 20 (below the ramp) into 0.
    struct Case {
        const char* name;
        uint32_t w, h;
        uint8_t band;
        bool changes;
    } cases[] = {
        {"4 x 4 with a band", 4, 4, 128, true},
        {"no unknown pixel", 30, 20, 255, false},
        {"3 pixels wide", 3, 20, 128, false},
        {"3 pixels high", 20, 3, 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.w, c.h, flat_image(c.w, c.h), c.band, 0, 20);
        s.refine();
        EXPECT_EQ(s.matte, Bytes(s.matte.size(), c.changes ? 0 : 20));
    }
}

TEST(GuidedRefineMatte, EdgePassTouchesOnlyBandPixelsNearMixedOnes) {
    // A hard step from 0 to 255 has no mixed pixel: untouched, though the box means would blur it.
    Scene step(40, 30, flat_image(40, 30), 128, 255, 0);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 20; x < 40; ++x) step.at(x, y) = 255;
    const Bytes hard = step.matte;
    step.refine();
    EXPECT_EQ(step.matte, hard);

    // One mixed pixel on or beside the step: only its 5 x 5 square may change, out to its corners.
    struct Spot {
        uint32_t x, y;
        std::vector<std::array<uint32_t, 2>> changed;
    } spots[] = {{20, 15, {{21, 15}, {21, 17}, {19, 13}, {18, 17}}}, {17, 15, {{19, 15}}}};
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.x);
        step.matte = hard;
        step.at(spot.x, spot.y) = 128;
        const Bytes before = step.matte;
        step.refine();
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x) {
                if (std::abs(int(x) - int(spot.x)) <= 2 && std::abs(int(y) - int(spot.y)) <= 2) continue;
                ASSERT_EQ(step.at(x, y), before[y * 40 + x]) << x << "," << y;
            }
        for (const auto& [x, y] : spot.changed) EXPECT_NE(step.at(x, y), before[y * 40 + x]) << x << "," << y;
    }

    // Outside the unknown band nothing changes, however soft.
    Scene band(30, 20, flat_image(30, 20), 255, 0, 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 10; x < 20; ++x) band.trimap[y * 30 + x] = 128;
    band.refine();
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(band.at(x, y), x >= 10 && x < 20 ? 0 : 20) << x << "," << y;
}

/// The edge pass as defined, over whole planes of the window with box_blur for every mean.
void reference_edge_pass(const Bytes& rgba, const Bytes& trimap, Bytes& matte, uint32_t w, uint32_t h) {
    size_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (size_t i = 0; i < trimap.size(); ++i)
        if (trimap[i] == 128) {
            x0 = std::min(x0, i % w), x1 = std::max(x1, i % w), y0 = std::min(y0, i / w), y1 = std::max(y1, i / w);
        }
    if (x0 > x1) return;
    x0 = x0 >= 8 ? x0 - 8 : 0, y0 = y0 >= 8 ? y0 - 8 : 0;
    x1 = std::min<size_t>(x1 + 9, w), y1 = std::min<size_t>(y1 + 9, h);
    const size_t ww = x1 - x0, wh = y1 - y0, n = ww * wh;
    std::array<std::vector<float>, 4> guide;  // I_r, I_g, I_b, p
    for (auto& plane : guide) plane.resize(n);
    std::vector<uint8_t> mixed(n);
    for (size_t y = 0; y < wh; ++y)
        for (size_t x = 0; x < ww; ++x) {
            const size_t src = (y0 + y) * w + x0 + x, i = y * ww + x;
            const float alpha = rgba[src * 4 + 3] / 255.0f;
            for (int c = 0; c < 3; ++c) guide[c][i] = (rgba[src * 4 + c] * alpha + (1 - alpha) * 255) / 255.0f;
            guide[3][i] = matte[src] / 255.0f;
            mixed[i] = matte[src] != 0 && matte[src] != 255;
        }
    std::vector<float> edge(n);
    for (size_t y = 0; y < wh; ++y)
        for (size_t x = 0; x < ww; ++x) {
            const size_t l = x > 0 ? x - 1 : x, r = x + 1 < ww ? x + 1 : x, u = y > 0 ? y - 1 : y, d = y + 1 < wh ? y + 1 : y;
            float across = 0, along = 0;
            for (int c = 0; c < 3; ++c) {
                across = std::max(across, std::abs(guide[c][y * ww + r] - guide[c][y * ww + l]));
                along = std::max(along, std::abs(guide[c][d * ww + x] - guide[c][u * ww + x]));
            }
            edge[y * ww + x] = (across + along) * 0.5f > 0.055f ? 1.0f : 0.0f;
        }
    const auto density = box_blur(edge, uint32_t(ww), uint32_t(wh), 5);
    const auto mean = [&](const std::vector<float>& plane) { return box_blur(plane, uint32_t(ww), uint32_t(wh), 2); };
    const auto product = [&](int a, int b) {
        std::vector<float> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = guide[a][i] * guide[b][i];
        return mean(out);
    };
    const auto mr = mean(guide[0]), mg = mean(guide[1]), mb = mean(guide[2]), mp = mean(guide[3]);
    const auto rr = product(0, 0), rg = product(0, 1), rb = product(0, 2), gg = product(1, 1), gb = product(1, 2),
               bb = product(2, 2), rp = product(0, 3), gp = product(1, 3), bp = product(2, 3);
    std::array<std::vector<float>, 4> coeff;  // a_r, a_g, a_b, b
    for (auto& plane : coeff) plane.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float s00 = rr[i] - mr[i] * mr[i] + 0.015f, s01 = rg[i] - mr[i] * mg[i], s02 = rb[i] - mr[i] * mb[i],
                    s11 = gg[i] - mg[i] * mg[i] + 0.015f, s12 = gb[i] - mg[i] * mb[i],
                    s22 = bb[i] - mb[i] * mb[i] + 0.015f;
        const float c0 = rp[i] - mr[i] * mp[i], c1 = gp[i] - mg[i] * mp[i], c2 = bp[i] - mb[i] * mp[i];
        const float k00 = s11 * s22 - s12 * s12, k01 = s12 * s02 - s01 * s22, k02 = s01 * s12 - s11 * s02;
        const float k11 = s00 * s22 - s02 * s02, k12 = s01 * s02 - s00 * s12, k22 = s00 * s11 - s01 * s01;
        const float det = s00 * k00 + s01 * k01 + s02 * k02;
        if (det > 1e-12f) {
            coeff[0][i] = (k00 * c0 + k01 * c1 + k02 * c2) / det;
            coeff[1][i] = (k01 * c0 + k11 * c1 + k12 * c2) / det;
            coeff[2][i] = (k02 * c0 + k12 * c1 + k22 * c2) / det;
            coeff[3][i] = mp[i] - (coeff[0][i] * mr[i] + coeff[1][i] * mg[i] + coeff[2][i] * mb[i]);
        } else {
            coeff[0][i] = coeff[1][i] = coeff[2][i] = 0;
            coeff[3][i] = mp[i];
        }
    }
    const auto ma = mean(coeff[0]), mg2 = mean(coeff[1]), mb2 = mean(coeff[2]), mbias = mean(coeff[3]);
    for (size_t y = 0; y < wh; ++y)
        for (size_t x = 0; x < ww; ++x) {
            const size_t i = y * ww + x, dst = (y0 + y) * w + x0 + x;
            if (trimap[dst] != 128) continue;
            bool near = false;
            for (size_t v = y >= 2 ? y - 2 : 0; v < std::min(y + 3, wh); ++v)
                for (size_t u = x >= 2 ? x - 2 : 0; u < std::min(x + 3, ww); ++u) near = near || mixed[v * ww + u];
            if (!near) continue;
            const float q = std::clamp(ma[i] * guide[0][i] + mg2[i] * guide[1][i] + mb2[i] * guide[2][i] + mbias[i], 0.0f, 1.0f);
            const float v = 0.3f * guide[3][i] + 0.7f * q;
            const float s = 1 - std::clamp((density[i] - 0.16f) / 0.18f, 0.0f, 1.0f);
            const float lo = 0.03f + 0.07f * s, hi = 0.97f - 0.06f * s;
            float result = v <= lo ? 0.0f : v >= hi ? 1.0f : (v - lo) / (hi - lo);
            if (v > lo && v < hi && s > 0.01f) result = 0.45f * s * result * result * (3 - 2 * result) + (1 - 0.45f * s) * result;
            matte[dst] = uint8_t(std::clamp(int(result * 255 + 0.5f), 0, 255));
        }
}

TEST(GuidedRefineMatte, EdgePassMatchesAPlainReferenceAcrossTiles) {
    // A ring-shaped selection over a picture that is noisy on the left and smooth on the right, the
    // matte a soft ramp across the ring's edges; several work tiles wide and high.
    constexpr uint32_t w = 230, h = 170;
    Bytes rgba(size_t(w) * h * 4), mask(size_t(w) * h), matte(size_t(w) * h);
    uint32_t seed = 5;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 16);
            // Noise, then noise in every tenth column (an edge density between flat and busy), then smooth.
            const bool noisy = x < 70 || (x < 160 && x % 10 == 0);
            rgba[i * 4 + 0] = noisy ? noise : uint8_t(x);
            rgba[i * 4 + 1] = uint8_t(y + (noisy ? noise / 4 : 0));
            rgba[i * 4 + 2] = uint8_t((x + y) / 2);
            rgba[i * 4 + 3] = uint8_t(x < 20 ? 120 : 255);
            const float r = std::hypot(x - 115.0f, y - 85.0f);
            const float inside = std::min(r - 30.0f, 70.0f - r);  // distance into the ring
            mask[i] = inside >= 0 ? 255 : 0;
            matte[i] = uint8_t(std::clamp(0.5f + inside / 8.0f, 0.0f, 1.0f) * 255 + 0.5f);
        }
    const Bytes trimap = build_trimap(mask, w, h, rgba, 9);
    ASSERT_GT(std::count(trimap.begin(), trimap.end(), 128), 5000);
    // Every island touches the selection, so only the edge pass changes anything.
    Bytes ours = matte, expected = matte;
    guided_refine_matte(rgba, trimap, Bytes(size_t(w) * h, 255), ours, w, h);
    reference_edge_pass(rgba, trimap, expected, w, h);
    size_t changed = 0, wrong = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        changed += expected[i] != matte[i];
        wrong += ours[i] != expected[i];
    }
    EXPECT_GT(changed, 2000u);
    EXPECT_EQ(wrong, 0u);
}

TEST(GuidedRefineMatte, IslandsAwayFromTheSelectionNeedSizeAndStrength) {
    // 30,000 opaque selected pixels make the minimum island size 30.
    constexpr uint32_t w = 300, h = 130;
    Scene s(w, h, flat_image(w, h), 255, 0, 0);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 300; ++x) s.at(x, y) = 255, s.selection[y * w + x] = 255;
    const auto line = [&](uint32_t x, uint32_t y, uint32_t length, uint8_t alpha) {
        for (uint32_t k = 0; k < length; ++k) s.at(x + k, y) = alpha;
    };
    line(0, 110, 29, 255);    // 29 opaque: removed
    line(40, 110, 30, 255);   // 30 opaque: kept
    line(80, 110, 5, 255);    // small, but one of its pixels is selected: kept
    s.selection[110 * w + 82] = 200;
    line(100, 110, 20, 255);  // two of 20 meeting only at a corner: separate, both removed
    line(120, 111, 20, 255);
    line(150, 110, 20, 255);  // the same two sharing an edge: one island of 40, kept
    line(169, 111, 20, 255);
    line(200, 120, 100, 50);  // 100 weak pixels ...
    line(200, 121, 90, 60);   // ... and 90 more, with only 10 strong: removed
    line(290, 121, 10, 255);
    line(0, 125, 184, 50);   // 184 weak and 16 strong: kept
    line(184, 125, 16, 200);
    const Bytes before = s.matte;
    s.refine();
    const auto cleared = [&](uint32_t x, uint32_t y, uint32_t length) {
        for (uint32_t k = 0; k < length; ++k)
            if (s.at(x + k, y) != 0) return false;
        return true;
    };
    const auto kept = [&](uint32_t x, uint32_t y, uint32_t length) {
        for (uint32_t k = 0; k < length; ++k)
            if (s.at(x + k, y) != before[size_t(y) * w + x + k]) return false;
        return true;
    };
    EXPECT_TRUE(cleared(0, 110, 29));
    EXPECT_TRUE(kept(40, 110, 30));
    EXPECT_TRUE(kept(80, 110, 5));
    EXPECT_TRUE(cleared(100, 110, 20) && cleared(120, 111, 20));
    EXPECT_TRUE(kept(150, 110, 20) && kept(169, 111, 20));
    EXPECT_TRUE(cleared(200, 120, 100) && cleared(200, 121, 100));
    EXPECT_TRUE(kept(0, 125, 200));
    EXPECT_TRUE(kept(0, 0, 300 * 100));  // the selection itself
}

TEST(GuidedRefineMatte, NothingToMeasureIslandsBy) {
    // Without a pixel at 128 or more there is no minimum size: weak specks stay.
    Scene weak(20, 20, flat_image(20, 20), 255, 0, 0);
    weak.at(3, 3) = 100;
    weak.refine();
    EXPECT_EQ(weak.at(3, 3), 100);
    // Short buffers leave the matte as it was.
    Scene s(20, 20, flat_image(20, 20), 128, 0, 20);
    s.trimap.pop_back();
    s.refine();
    EXPECT_EQ(s.matte, Bytes(400, 20));
}

}  // namespace
}  // namespace morvane::cutout
