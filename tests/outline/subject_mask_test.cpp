// The mask and field of a prepared image: padding and the canvas limit planned before anything
// is allocated, denoise, smoothing, the distance values, the contour grid and preview sizes, the
// blur and bilinear helpers, and the memory gate's admission.
#include "outline/subject_mask.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "outline_test_images.hpp"

namespace morvane::outline {
namespace {

using namespace morvane::outline::testing;

TEST(OutlineWorkCanvas, PaddingFollowsTheSubjectAndTheLimitIsCheckedFirst) {
    struct Case {
        uint32_t sw, sh;
        OutlineBox box;
        uint32_t pad;
    };
    for (const Case c : {Case{10, 10, {0, 0, 10, 10}, 16}, Case{400, 300, {0, 0, 400, 300}, 112},
                         Case{6000, 5000, {10, 10, 5000, 4000}, 1200}, Case{100, 100, {0, 0, 1, 1}, 16}}) {
        auto canvas = plan_work_canvas(c.sw, c.sh, c.box);
        ASSERT_TRUE(canvas) << canvas.error();
        EXPECT_EQ(canvas->pad_px, c.pad);
        EXPECT_EQ(canvas->work_width, c.sw + 2 * c.pad);
        EXPECT_EQ(canvas->work_height, c.sh + 2 * c.pad);
    }
    // 100 MP inputs: a square one fits, a long strip does not (no plane is allocated to find out).
    auto square = plan_work_canvas(10'000, 10'000, {0, 0, 10'000, 10'000});
    ASSERT_TRUE(square) << square.error();
    EXPECT_EQ(square->work_width, 12'400u);
    auto strip = plan_work_canvas(100'000, 1'000, {0, 0, 100'000, 1'000});
    ASSERT_FALSE(strip);
    EXPECT_EQ(strip.error(), "padded work canvas 102400x3400 exceeds safe memory limit");
    // Sides near 2^32 still multiply in 64 bits.
    EXPECT_FALSE(plan_work_canvas(4'000'000'000u, 1, {0, 0, 4'000'000'000u, 1}));
}

TEST(OutlineMask, DenoiseDropsSpecksBelowTheThresholdAndKeepsSecondSubjects) {
    // A 100,000-pixel subject: threshold round(150) = 150 pixels.
    const uint32_t w = 520, h = 260;
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    const auto set_rect = [&](uint32_t x0, uint32_t y0, uint32_t rw, uint32_t rh) {
        for (uint32_t y = y0; y < y0 + rh; ++y)
            for (uint32_t x = x0; x < x0 + rw; ++x) mask[size_t(y) * w + x] = 1;
    };
    set_rect(0, 0, 500, 200);     // 100,000
    set_rect(505, 0, 5, 3);       // 15: gone
    set_rect(300, 210, 20, 10);   // 200: kept
    set_rect(0, 250, 149, 1);     // 149: gone
    set_rect(200, 255, 150, 1);   // 150: kept
    remove_specks(mask, w, h);
    const auto count = [&](uint32_t x0, uint32_t y0, uint32_t rw, uint32_t rh) {
        size_t n = 0;
        for (uint32_t y = y0; y < y0 + rh; ++y)
            for (uint32_t x = x0; x < x0 + rw; ++x) n += mask[size_t(y) * w + x];
        return n;
    };
    EXPECT_EQ(count(0, 0, 500, 200), 100'000u);
    EXPECT_EQ(count(505, 0, 5, 3), 0u);
    EXPECT_EQ(count(300, 210, 20, 10), 200u);
    EXPECT_EQ(count(0, 250, 149, 1), 0u);
    EXPECT_EQ(count(200, 255, 150, 1), 150u);

    // A largest component under 16 pixels leaves nothing.
    std::vector<uint8_t> tiny(100, 0);
    tiny[5] = tiny[6] = tiny[7] = 1;
    remove_specks(tiny, 10, 10);
    EXPECT_EQ(std::count(tiny.begin(), tiny.end(), 1), 0);
}

TEST(OutlineMask, DenoiseMatchesAPixelByPixelFloodFillOnTangledShapes) {
    // Random masks near the percolation density give combs, spirals and runs that join only far
    // below where they start: each component's size must be the one a plain fill finds.
    const auto reference = [](std::vector<uint8_t> mask, size_t w, size_t h) {
        std::vector<int> label(mask.size(), -1);
        std::vector<size_t> sizes, stack;
        for (size_t start = 0; start < mask.size(); ++start) {
            if (!mask[start] || label[start] >= 0) continue;
            const int id = int(sizes.size());
            size_t count = 0;
            label[start] = id;
            stack.push_back(start);
            while (!stack.empty()) {
                const size_t i = stack.back();
                stack.pop_back();
                ++count;
                const size_t x = i % w, y = i / w;
                for (const auto& [ok, j] : {std::pair{x > 0, i - 1}, std::pair{x + 1 < w, i + 1},
                                           std::pair{y > 0, i - w}, std::pair{y + 1 < h, i + w}})
                    if (ok && mask[j] && label[j] < 0) {
                        label[j] = id;
                        stack.push_back(j);
                    }
            }
            sizes.push_back(count);
        }
        size_t largest = 0;
        for (size_t n : sizes) largest = std::max(largest, n);
        const size_t threshold = std::max<size_t>(16, size_t(std::llround(double(largest) * 0.0015)));
        for (size_t i = 0; i < mask.size(); ++i)
            if (label[i] >= 0 && sizes[size_t(label[i])] < threshold) mask[i] = 0;
        return mask;
    };
    uint32_t state = 12345;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (const double density : {0.45, 0.55, 0.6, 0.7}) {
        const uint32_t w = 301, h = 199;
        std::vector<uint8_t> mask(size_t(w) * h);
        for (uint8_t& m : mask) m = (next() >> 8) % 1000 < uint32_t(density * 1000) ? uint8_t(1 + next() % 200) : 0;
        const std::vector<uint8_t> expected = reference(mask, w, h);
        remove_specks(mask, w, h);
        ASSERT_EQ(mask, expected) << "density " << density;
    }
}

TEST(OutlineMask, SmoothnessAboveTheStepBlursTheSoftMask) {
    // A 100-pixel square: r = clamp(round(100 x 0.008 x s), 1, 12).
    imaging::RgbaImage square = clear_image(120, 120);
    fill_rect(square, 10, 10, 100, 100, {10, 20, 30, 255});
    const auto fractional = [](const PreparedOutline& p) {
        size_t count = 0;
        for (size_t i = 0; i < p.soft_mask->size(); ++i) count += (*p.soft_mask)[i] > 0 && (*p.soft_mask)[i] < 1;
        return count;
    };
    EXPECT_EQ(fractional(prepared_from(square, 0.005f)), 0u);
    EXPECT_GT(fractional(prepared_from(square, 0.0051f)), 0u);
}

TEST(OutlineMask, FieldPreviewAndGridOfA400By300Subject) {
    imaging::RgbaImage image = clear_image(400, 300);
    fill_rect(image, 0, 0, 400, 300, {90, 90, 90, 255});
    // Opaque: no meaningful alpha, the outline follows the image border.
    const PreparedOutline p = prepared_from(image);
    EXPECT_FALSE(p.has_source_alpha);
    EXPECT_EQ(p.bbox, (OutlineBox{0, 0, 400, 300}));
    EXPECT_EQ(p.ref_dim, 400u);
    EXPECT_EQ(p.pad_px, 112u);
    EXPECT_EQ(p.work_width, 624u);
    EXPECT_EQ(p.work_height, 524u);
    EXPECT_EQ(p.preview_width, 624u);
    EXPECT_EQ(p.preview_height, 524u);
    EXPECT_EQ(p.grid_width, 512u);
    EXPECT_EQ(p.grid_height, 430u);
    EXPECT_EQ(p.max_distance_px, 112.0f);
    const auto field = [&](uint32_t x, uint32_t y) { return (*p.distance_field)[size_t(y) * p.work_width + x]; };
    EXPECT_EQ(field(112, 112), 0.0f);
    EXPECT_EQ(field(111, 200), 0.5f) << "a background pixel touching the subject";
    EXPECT_FLOAT_EQ(field(100, 200), 11.5f);
    EXPECT_NEAR(field(0, 0), std::sqrt(2.0f * 112 * 112) - 0.5f, 1e-3f);
    // The work image holds the subject at (padPx, padPx) on transparent black.
    EXPECT_EQ(pixel_at(*p.work_image, 112, 112), (std::array<uint8_t, 4>{90, 90, 90, 255}));
    EXPECT_EQ(pixel_at(*p.work_image, 111, 112), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(OutlineMask, FullyTransparentPictureGivesTheWholeBoxAndAnEmptyField) {
    const PreparedOutline p = prepared_from(clear_image(50, 40));
    EXPECT_TRUE(p.has_source_alpha);
    EXPECT_EQ(p.bbox, (OutlineBox{0, 0, 50, 40}));
    EXPECT_EQ(p.ref_dim, 50u);
    for (float d : *p.distance_field) ASSERT_EQ(d, p.max_distance_px);
}

TEST(OutlineMask, SourceAlphaNeedsSixteenPixelsAndTwoPerMille) {
    imaging::RgbaImage image = clear_image(100, 100);
    fill_rect(image, 0, 0, 100, 100, {1, 2, 3, 255});
    fill_rect(image, 0, 0, 15, 1, {1, 2, 3, 244});
    EXPECT_FALSE(has_meaningful_alpha(image));  // 15 pixels
    fill_rect(image, 0, 0, 19, 1, {1, 2, 3, 244});
    EXPECT_FALSE(has_meaningful_alpha(image));  // 19 < 20 = 0.2 %
    fill_rect(image, 0, 0, 20, 1, {1, 2, 3, 244});
    EXPECT_TRUE(has_meaningful_alpha(image));
}

TEST(OutlineMask, AutomaticCutoutWithoutAModelIsRefused) {
    SubjectMaskInputs inputs;
    inputs.auto_cutout = true;
    auto made = outline_subject_mask_from_pixels(disc(20, 20, 5), inputs);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "BiRefNet_lite model is required for automatic subject cutout");
    auto oversize = outline_subject_mask_from_pixels(imaging::RgbaImage{100'001, 1000, {}}, inputs);
    EXPECT_EQ(oversize.error(), "image dimensions 100001x1000 exceed the 100 MP limit");
}

TEST(OutlineMask, TheMemoryGateAdmitsTheMaskWork) {
    // A budget already taken: the work waits at the gate, and a cancel ends the wait with nothing made.
    imaging::MemoryGate gate(1000);
    imaging::MemoryPermit held = gate.admit(10, {});
    SubjectMaskInputs inputs;
    inputs.auto_cutout = false;
    inputs.gate = &gate;
    inputs.cancel = imaging::make_cancel_flag();
    std::thread cancel([&] {
        while (gate.state().waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inputs.cancel->store(true);
    });
    auto made = outline_subject_mask_from_pixels(disc(40, 40, 10), inputs);
    cancel.join();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "cancelled");
    held.release();
    // Alone at the gate, work above the budget still runs; 24 bytes per work pixel are asked for.
    inputs.cancel = {};
    made = outline_subject_mask_from_pixels(disc(40, 40, 10), inputs);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(gate.state().admitted, 0u);
    EXPECT_EQ(gate.state().peak_admitted, 1u);
}

TEST(OutlineHelpers, BoxBlurMatchesTheClampedWindowAverage) {
    // The wide case spreads rows and column bands over threads.
    for (const auto& [w, h] : {std::pair{7u, 5u}, std::pair{700u, 40u}}) {
        std::vector<float> values(w * h);
        for (size_t i = 0; i < values.size(); ++i) values[i] = float((i * 37) % 11);
        for (uint32_t r : {0u, 1u, 2u, 9u}) {
            const auto blurred = box_blur(values, w, h, r);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    double sum = 0;
                    for (int j = -int(r); j <= int(r); ++j)
                        for (int i = -int(r); i <= int(r); ++i) {
                            const int sx = std::clamp(int(x) + i, 0, int(w) - 1), sy = std::clamp(int(y) + j, 0, int(h) - 1);
                            sum += values[size_t(sy) * w + sx];
                        }
                    const double n = double(2 * r + 1) * double(2 * r + 1);
                    ASSERT_NEAR(blurred[size_t(y) * w + x], sum / n, 1e-4) << w << " r " << r << " " << x << "," << y;
                }
        }
    }
}

// The mask work keeps one float plane and a byte soft mask; both must give the floats of the
// two-plane blur bit for bit, or every sticker and preview would change.
TEST(OutlineHelpers, InPlaceBlurAndByteSoftMaskGiveTheFloatBlurExactly) {
    uint32_t state = 99;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // Narrow and short sizes clamp whole windows; the wide one spreads columns over threads and
    // its ring wraps many times; radius 12 is the smoothing's largest.
    const struct {
        uint32_t w, h;
    } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {37, 23}, {900, 61}};
    for (const auto& [w, h] : sizes) {
        std::vector<uint8_t> mask(size_t(w) * h);
        for (uint8_t& m : mask) m = (next() >> 9) % 3 == 0;
        std::vector<float> values(mask.begin(), mask.end());
        for (float& v : values) v = v * float((next() >> 8) % 7) / 3.0f;
        for (const uint32_t r : {1u, 2u, 5u, 12u}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " r " + std::to_string(r));
            const FloatPlane expected = box_blur(values, w, h, r);
            std::vector<float> plane = values;
            box_blur_in_place(plane, w, h, r);
            ASSERT_EQ(0, std::memcmp(plane.data(), expected.data(), plane.size() * sizeof(float)));
        }
        const std::vector<float> binary(mask.begin(), mask.end());
        const FloatPlane expected = box_blur(binary, w, h, 1);
        const SoftMask soft = blurred_soft_mask(mask, w, h);
        ASSERT_EQ(soft.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const float got = soft[i];
            ASSERT_EQ(0, std::memcmp(&got, &expected[i], sizeof(float))) << "pixel " << i << " of " << w << "x" << h;
        }
        imaging::UninitVector<uint8_t> hard(mask.begin(), mask.end());
        const SoftMask unsmoothed = hard_soft_mask(std::move(hard));
        for (size_t i = 0; i < binary.size(); ++i) ASSERT_EQ(unsmoothed[i], binary[i]);
        const std::vector<float> resampled = resample_soft_mask_bilinear(soft, w, h, 5, 4);
        ASSERT_EQ(resampled, resample_field_bilinear(expected, w, h, 5, 4));
    }
}

TEST(OutlineHelpers, BilinearResamplingIsPixelCentred) {
    const std::vector<float> ramp = {0, 1, 2, 3};  // 4 x 1
    EXPECT_EQ(resample_field_bilinear(ramp, 4, 1, 2, 1), (std::vector<float>{0.5f, 2.5f}));
    EXPECT_EQ(resample_field_bilinear(ramp, 4, 1, 8, 1),
              (std::vector<float>{0, 0.25f, 0.75f, 1.25f, 1.75f, 2.25f, 2.75f, 3}));
    EXPECT_EQ(resample_field_bilinear(ramp, 4, 1, 4, 1), ramp);
    EXPECT_EQ(resample_field_bilinear({}, 0, 0, 3, 2), std::vector<float>(6, 0.0f));
}

}  // namespace
}  // namespace morvane::outline
