// Resize planning: the shared case table (also run by the web interface's port), the rectangle
// helpers, and a seeded property over random modes and sources.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "app/tools/resize_records.hpp"
#include "json/writer.hpp"
#include "resize/resize_plan.hpp"

namespace morvane::resize {
namespace {

using nlohmann::json;

// Checks the planner by calculation alone, with no picture involved. Cases read from a JSON file
// go through the program's own mode reader into plan_resize, and each field of the plan is
// compared with the wanted one. Direct tests pin the rounding and crop clamping helpers to exact
// values. The last test then draws thousands of random modes and sources and checks only the
// bounds a plan must keep.
json load_cases() {
    std::ifstream in(MORVANE_RESIZE_PLAN_CASES);
    return json::parse(in);
}

std::string warning_text(ResizeWarningCode code) {
    // The Tag argument does nothing but select the overload of json_table for this enum, so the
    // text is the one the program itself writes.
    return std::string(json_table(morvane::json::Tag<ResizeWarningCode>{}).text_of(code));
}

TEST(PlanResize, EveryCaseOfTheSharedTable) {
    // The array is copied on purpose: the parsed document is a temporary that ends with this
    // statement, so a reference into it would dangle.
    const json cases = load_cases()["cases"];
    // Without a lower limit a table that lost its cases would pass, because the loop would have
    // nothing to check.
    ASSERT_GT(cases.size(), 40u);
    for (const json& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        auto mode = morvane::json::read_value<ResizeMode>(c["mode"]);
        ASSERT_TRUE(mode) << mode.error();
        const bool we = c.value("withoutEnlargement", false);
        auto plan = plan_resize(nullptr, std::nullopt, c["source"][0], c["source"][1], *mode, we, nullptr);
        if (c.contains("error")) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), c["error"].get<std::string>());
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        const json& want = c["plan"];
        if (want["crop"].is_null()) {
            EXPECT_FALSE(plan->crop);
        } else {
            ASSERT_TRUE(plan->crop);
            // Crop sides are fractional and get a small tolerance. The canvas, scaled size and
            // offsets are whole numbers and must match exactly.
            EXPECT_NEAR(plan->crop->left, want["crop"][0].get<double>(), 1e-9);
            EXPECT_NEAR(plan->crop->top, want["crop"][1].get<double>(), 1e-9);
            EXPECT_NEAR(plan->crop->width, want["crop"][2].get<double>(), 1e-9);
            EXPECT_NEAR(plan->crop->height, want["crop"][3].get<double>(), 1e-9);
        }
        EXPECT_EQ(json::array({plan->canvas_width, plan->canvas_height}), want["canvas"]);
        EXPECT_EQ(json::array({plan->scaled_width, plan->scaled_height}), want["scaled"]);
        EXPECT_EQ(json::array({plan->offset_x, plan->offset_y}), want["offset"]);
        EXPECT_EQ(plan->transparent_pad, want["transparentPad"].get<bool>());
        EXPECT_EQ(plan->not_enlarged, want["notEnlarged"].get<bool>());
        json warnings = json::array();
        for (const auto& w : plan->warnings) {
            // The table lists warning codes only, so a detail would go unnoticed if it were not
            // ruled out here.
            EXPECT_FALSE(w.detail);
            warnings.push_back(warning_text(w.code));
        }
        EXPECT_EQ(warnings, want["warnings"]);
    }
}

TEST(PlanResize, DimRoundsHalfAwayAndClamps) {
    EXPECT_EQ(dim(std::nan("")), 1u);
    EXPECT_EQ(dim(-5), 1u);
    EXPECT_EQ(dim(1), 1u);
    EXPECT_EQ(dim(1.5), 2u);
    EXPECT_EQ(dim(2.4999), 2u);
    // A finite value that is too large stops at the 32-bit maximum, while infinity is treated like
    // not-a-number and gives 1.
    EXPECT_EQ(dim(1e300), 4294967295u);
    EXPECT_EQ(dim(INFINITY), 1u);
}

TEST(PlanResize, ClampCropBoxKeepsTheBoxInsideTheSource) {
    struct Case {
        CropRect in;
        CropRect out;
    };
    const Case cases[] = {
        {{-10, -10, 50, 50}, {0, 0, 50, 50}},     // moved in, size kept
        {{90, 95, 50, 50}, {50, 50, 50, 50}},     // moved back from the far edges
        {{0, 0, 500, 20}, {0, 0, 100, 20}},       // wider than the source: cut
        {{NAN, 5, NAN, 10}, {0, 5, 0, 10}},       // not-a-number counts as 0
        {{20.5, 30.25, 10.5, 4}, {20.5, 30.25, 10.5, 4}},
    };
    for (const Case& c : cases) {
        const CropRect got = clamp_crop_box(c.in, 100, 100);
        EXPECT_EQ(got, c.out);
    }
}

TEST(PlanResize, AnAutomaticCropWithACustomRectanglePlansWithoutAContext) {
    AutoCropParams params;
    // The rectangle takes the place of a detected subject, so the null arguments below are enough
    // for an automatic crop.
    params.custom_rect = subject::SubjectRect{100, 50, 400, 300};
    params.size_spec = subject::AutoCropFitContent{};
    auto plan = plan_resize(nullptr, std::nullopt, 1000, 800, ResizeMode(params), false, nullptr);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_TRUE(plan->crop);
    EXPECT_GE(plan->crop->left, 0);
    EXPECT_LE(plan->crop->left + plan->crop->width, 1000);
    // A custom rectangle counts as the centred fallback subject.
    ASSERT_FALSE(plan->warnings.empty());
    EXPECT_EQ(plan->warnings[0].code, ResizeWarningCode::FallbackCenter);
}

// Whatever the mode and source: the picture lies on the canvas, no side is 0, and the crop lies in
// the source.
TEST(PlanResize, RandomPlansKeepThePictureOnTheCanvas) {
    // The fixed seed repeats the same cases on each run with the same standard library.
    // Distributions may differ between libraries, so a case number only has meaning within one.
    std::mt19937_64 random(20261219);
    auto side = [&] { return static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(1, 5000)(random)); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    int planned = 0;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t sw = side(), sh = side();
        ResizeMode mode;
        switch (pick(4)) {
            case 0: mode = ResizeScale{real(0.5, 1001)}; break;
            case 1: mode = ResizeEdgeLength{static_cast<ResizeEdge>(pick(4)), side()}; break;
            case 2:
                // Values inside braces are evaluated left to right, so the draws keep their order.
                // As plain function arguments they could be drawn in another order.
                mode = ResizeFixed{side(), side(), static_cast<ResizeFit>(pick(4)), static_cast<ResizeAnchor>(pick(9)),
                                   pick(2) == 1};
                break;
            default: {
                ResizeManual m;
                // The rectangle may start up to two source widths outside on either side, so it
                // can hang over an edge or miss the picture altogether.
                m.left = real(-2.0 * sw, 2.0 * sw);
                m.top = real(-2.0 * sh, 2.0 * sh);
                m.width = real(0.5, 3.0 * sw);
                m.height = real(0.5, 3.0 * sh);
                if (pick(2)) m.output_width = side();
                if (pick(2)) m.output_height = side();
                m.transparent_pad = pick(2) == 1;
                mode = m;
            }
        }
        auto plan = plan_resize(nullptr, std::nullopt, sw, sh, mode, pick(2) == 1, nullptr);
        // A refused mode is a valid answer and has no plan to check.
        if (!plan) continue;
        ++planned;
        SCOPED_TRACE(::testing::Message() << "case " << i << " source " << sw << "x" << sh);
        ASSERT_GE(plan->scaled_width, 1u);
        ASSERT_GE(plan->scaled_height, 1u);
        // Widening to 64 bits keeps the sum from wrapping around and passing by accident.
        ASSERT_LE(uint64_t{plan->offset_x} + plan->scaled_width, plan->canvas_width);
        ASSERT_LE(uint64_t{plan->offset_y} + plan->scaled_height, plan->canvas_height);
        if (plan->crop) {
            ASSERT_GE(plan->crop->left, 0);
            ASSERT_GE(plan->crop->top, 0);
            ASSERT_GT(plan->crop->width, 0);
            ASSERT_GT(plan->crop->height, 0);
            // The crop is computed in floating point, so left plus width may exceed the side by a
            // rounding error.
            ASSERT_LE(plan->crop->left + plan->crop->width, sw + 1e-6);
            ASSERT_LE(plan->crop->top + plan->crop->height, sh + 1e-6);
        }
    }
    // Guards the skip above: if more than a few plans were refused by mistake, the checks would
    // lose their worth. At least 10001 of the 20000 cases have to get a plan.
    EXPECT_GT(planned, 10000);
}

}  // namespace
}  // namespace morvane::resize
