// compute_auto_crop_rect: one table of framings (margins, aspects, cover windows, faces, edges,
// custom rectangles, output sizes), its four refusals in their checking order, and a seeded random
// sweep of the invariants of "clampInside" and "smartCover".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "subject/auto_crop.hpp"

namespace morvane::subject {
namespace {

// Boxes are x, y, width, height in source pixels. The default source is a real detection, so a
// plan's fallback_center stays false unless a case passes FallbackCenter or gives no subject.
SubjectDetection detected(DetectionRect box, std::vector<DetectionRect> faces = {},
                          SubjectSource source = SubjectSource::Birefnet) {
    SubjectDetection d;
    d.subject = box;
    d.faces = std::move(faces);
    d.source = source;
    return d;
}

// Sets the target and the strategy only. Margin, overflow and face protection keep the struct's
// defaults, which the table relies on: a 10 % margin, clamping inside the image, faces protected.
AutoCropParams params(AutoCropSizeSpec spec, AutoCropStrategy strategy = AutoCropStrategy::FitSubject) {
    AutoCropParams p;
    p.size_spec = spec;
    p.strategy = strategy;
    return p;
}

// One row of the table. An empty subject is handed over as a null pointer, and the name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct CropCase {
    std::string name;
    uint32_t width;
    uint32_t height;
    std::optional<SubjectDetection> subject;
    AutoCropParams params;
    bool without_enlargement;
    AutoCropPlan expected;
};

// googletest finds this overload by argument lookup and prints the row's name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class AutoCropTable : public ::testing::TestWithParam<CropCase> {};

TEST_P(AutoCropTable, FramesAsSpecified) {
    const CropCase& c = GetParam();
    // The pointer refers into the parameter itself, which outlives the call, so nothing is copied.
    auto plan = compute_auto_crop_rect(c.width, c.height, c.subject ? &*c.subject : nullptr, c.params,
                                       c.without_enlargement);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const AutoCropPlan& e = c.expected;
    // The crop stays in fractional source pixels, as in y = 656.25 for the 16:9 cover, and is
    // compared with a small tolerance. Only the output sides are whole numbers, compared exactly.
    EXPECT_NEAR(plan->x, e.x, 1e-9);
    EXPECT_NEAR(plan->y, e.y, 1e-9);
    EXPECT_NEAR(plan->width, e.width, 1e-9);
    EXPECT_NEAR(plan->height, e.height, 1e-9);
    EXPECT_NEAR(plan->scale, e.scale, 1e-12);
    EXPECT_EQ(plan->output_width, e.output_width);
    EXPECT_EQ(plan->output_height, e.output_height);
    // Every flag is compared in every row, so a flag raised without cause fails just as a missing
    // one does.
    EXPECT_EQ(plan->not_enlarged, e.not_enlarged);
    EXPECT_EQ(plan->canvas_padded, e.canvas_padded);
    EXPECT_EQ(plan->margin_clamped, e.margin_clamped);
    EXPECT_EQ(plan->subject_near_edge, e.subject_near_edge);
    EXPECT_EQ(plan->fallback_center, e.fallback_center);
}

// Leaves all five flags at their defaults, so a row names only the flags it expects to be raised.
// The scale is output pixels per crop pixel: 600 to 1200 gives 2.0.
AutoCropPlan plan_of(double x, double y, double w, double h, uint32_t ow, uint32_t oh, double scale = 1.0) {
    AutoCropPlan p;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.output_width = ow;
    p.output_height = oh;
    p.scale = scale;
    return p;
}

// Takes the plan by value and returns the changed copy, which lets a row set flags inside a single
// expression.
template <class F>
AutoCropPlan with(AutoCropPlan p, F change) {
    change(p);
    return p;
}

// The same for parameters; working on a copy keeps the shared constants below unchanged from row
// to row.
template <class F>
AutoCropParams tuned(AutoCropParams p, F change) {
    change(p);
    return p;
}

// Without an aspect the margin is a share of the subject's longer side, the same on all four
// sides: 10 % of a 100 x 50 box is 10, giving 120 x 70.
const AutoCropParams kFitContent = params(AutoCropFitContent{});
// With an aspect the margin sets how much of the crop the subject fills, 1 - 2 * 0.10 = 0.8: a 200
// x 100 box needs 200 / 0.8 = 250, centred on the box.
const AutoCropParams kSquare = params(AutoCropFixedRatio{1, 1});

// Face near the top of a 1000 x 2000 portrait, subject low: face box (435, 65, 130, 155).
const SubjectDetection kPortrait = detected({0, 1000, 1000, 1000}, {{450, 100, 100, 100}});

INSTANTIATE_TEST_SUITE_P(
    Framings, AutoCropTable,
    ::testing::Values(
        CropCase{"FitContentPercent", 1000, 1000, detected({400, 400, 100, 50}), kFitContent, false,
                 plan_of(390, 390, 120, 70, 120, 70)},
        CropCase{"FitContentPixels", 1000, 1000, detected({400, 400, 100, 50}),
                 tuned(kFitContent, [](auto& p) { p.margin_unit = MarginUnit::Px; p.margin_px = 40; }), false,
                 plan_of(360, 360, 180, 130, 180, 130)},
        CropCase{"SquareRatioTenPercent", 1000, 1000, detected({400, 450, 200, 100}), kSquare, false,
                 plan_of(375, 375, 250, 250, 250, 250)},
        // 80 % counts as 45 %, and the subject then fills the floor of 10 % of the crop.
        CropCase{"MarginAboveRangeFloorsTheFill", 1000, 1000, detected({490, 495, 20, 10}),
                 tuned(kSquare, [](auto& p) { p.margin_percent = 80; }), false,
                 plan_of(400, 400, 200, 200, 200, 200)},
        CropCase{"NonFiniteMarginIsTenPercent", 1000, 1000, detected({400, 400, 100, 50}),
                 tuned(kFitContent, [](auto& p) { p.margin_percent = std::nan(""); }), false,
                 plan_of(390, 390, 120, 70, 120, 70)},
        CropCase{"SmartCoverSixteenNine", 3000, 3000, detected({1000, 1000, 1000, 1000}),
                 params(AutoCropFixedRatio{16, 9}, AutoCropStrategy::SmartCover), false,
                 plan_of(0, 656.25, 3000, 1687.5, 3000, 1688)},
        // The window is pulled towards the face box and then moved so the face box stays inside.
        CropCase{"SmartCoverKeepsTheFaceInFrame", 1000, 2000, kPortrait,
                 params(AutoCropFixedRatio{1, 1}, AutoCropStrategy::SmartCover), false,
                 plan_of(0, 65, 1000, 1000, 1000, 1000)},
        CropCase{"SmartCoverWithoutFaceProtection", 1000, 2000, kPortrait,
                 tuned(params(AutoCropFixedRatio{1, 1}, AutoCropStrategy::SmartCover),
                       [](auto& p) { p.protect_faces = false; }),
                 false, plan_of(0, 1000, 1000, 1000, 1000, 1000)},
        // Fitting the subject and the face box (15 % each side, 35 % above, 20 % below).
        CropCase{"FitContentUnitesTheFaces", 1000, 1000, detected({400, 400, 100, 100}, {{600, 600, 100, 100}}),
                 tuned(kFitContent, [](auto& p) { p.margin_percent = 0; }), false,
                 plan_of(400, 400, 315, 320, 315, 320)},
        // Faces without a usable size are passed over.
        CropCase{"UnusableFacesAreSkipped", 1000, 1000,
                 detected({400, 400, 100, 50}, {{600, 600, 0, 100}, {600, 600, std::nan(""), 10}}), kFitContent, false,
                 plan_of(390, 390, 120, 70, 120, 70)},
        CropCase{"FixedSizeNotEnlarged", 1000, 1000, detected({200, 200, 600, 600}),
                 tuned(params(AutoCropFixedSize{1200, 1200}), [](auto& p) { p.margin_percent = 0; }), true,
                 with(plan_of(200, 200, 600, 600, 600, 600), [](auto& p) { p.not_enlarged = true; })},
        CropCase{"FixedSizeEnlarged", 1000, 1000, detected({200, 200, 600, 600}),
                 tuned(params(AutoCropFixedSize{1200, 1200}), [](auto& p) { p.margin_percent = 0; }), false,
                 plan_of(200, 200, 600, 600, 1200, 1200, 2.0)},
        CropCase{"LeftEdgeClampInside", 1000, 1000, detected({0, 400, 100, 100}), kFitContent, false,
                 with(plan_of(0, 390, 120, 120, 120, 120), [](auto& p) { p.subject_near_edge = true; })},
        CropCase{"LeftEdgePadCanvas", 1000, 1000, detected({0, 400, 100, 100}),
                 tuned(kFitContent, [](auto& p) { p.overflow = AutoCropOverflow::PadCanvas; }), false,
                 with(plan_of(-10, 390, 120, 120, 120, 120), [](auto& p) { p.canvas_padded = true; })},
        // Half a pixel past the edge is not yet padding.
        CropCase{"PadCanvasWithinHalfAPixel", 1000, 1000, detected({0.4, 400, 100, 100}),
                 tuned(kFitContent, [](auto& p) {
                     // A zero pixel margin makes the crop equal to the subject box, so its
                     // fractional x of 0.4 comes through unrounded and no padding is reported.
                     p.overflow = AutoCropOverflow::PadCanvas;
                     p.margin_unit = MarginUnit::Px;
                     p.margin_px = 0;
                 }),
                 false, plan_of(0.4, 400, 100, 100, 100, 100)},
        CropCase{"TooLargeWithAspectShrinks", 1000, 500, detected({100, 100, 800, 300}), kSquare, false,
                 with(plan_of(250, 0, 500, 500, 500, 500), [](auto& p) { p.margin_clamped = true; })},
        CropCase{"TooLargeWithoutAspectIntersects", 1000, 500, detected({0, 0, 1000, 500}),
                 tuned(kFitContent, [](auto& p) { p.margin_percent = 45; }), false,
                 with(plan_of(0, 0, 1000, 500, 1000, 500), [](auto& p) { p.margin_clamped = true; })},
        // A subject beyond the image is first clamped into it.
        CropCase{"SubjectOutsideIsClamped", 100, 100, detected({150, -50, 80, 500}),
                 tuned(kFitContent, [](auto& p) { p.margin_unit = MarginUnit::Px; p.margin_px = 0; }), false,
                 plan_of(99, 0, 1, 100, 1, 100)},
        CropCase{"FallbackSubjectSetsTheFlag", 1000, 1000,
                 detected({150, 150, 700, 700}, {}, SubjectSource::FallbackCenter),
                 tuned(kFitContent, [](auto& p) { p.margin_percent = 0; }), false,
                 with(plan_of(150, 150, 700, 700, 700, 700), [](auto& p) { p.fallback_center = true; })},
        CropCase{"CustomRectangleOutside", 1000, 1000, std::nullopt,
                 tuned(kFitContent, [](auto& p) { p.custom_rect = SubjectRect{-20, -20, 300, 300}; }), false,
                 with(plan_of(-20, -20, 300, 300, 300, 300), [](auto& p) {
                     // A custom rectangle is used as given: it keeps its -20 corner under the
                     // default clamping overflow, and the part outside is reported as padding. The
                     // fallback flag is raised because no subject was passed.
                     p.canvas_padded = true;
                     p.fallback_center = true;
                 })},
        CropCase{"CustomRectangleFixedSize", 1000, 1000, std::nullopt,
                 tuned(params(AutoCropFixedSize{1200, 600}), [](auto& p) { p.custom_rect = SubjectRect{0, 0, 400, 300}; }),
                 true, with(plan_of(0, 0, 400, 300, 400, 200, 1.0), [](auto& p) {
                     // Enlarging is off and 400 x 300 is smaller than the 1200 x 600 target. The
                     // target is reduced by 400 / 1200 to 400 x 200, keeping its 2:1 shape, while
                     // the crop stays the whole rectangle.
                     p.not_enlarged = true;
                     p.fallback_center = true;
                 })}),
    [](const ::testing::TestParamInfo<CropCase>& info) { return info.param.name; });

TEST(AutoCrop, RefusalsInCheckingOrder) {
    // A width of half a pixel is finite and positive but still refused.
    const SubjectRect bad_rect{0, 0, 0.5, 10};
    struct Refusal {
        uint32_t width;
        AutoCropSizeSpec spec;
        std::optional<SubjectRect> rect;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rows carrying several faults fix the order: image size, then target, then custom rectangle.
    // The first row has all three and must report the image; the bad rectangle shows through only
    // when the target is valid. NaN and infinity are refused like zero and negative values.
    const std::vector<Refusal> refusals = {
        {0, AutoCropFixedSize{0, 0}, bad_rect, "source image has zero dimensions"},
        {10, AutoCropFixedSize{0, 5}, bad_rect, "target dimensions must be greater than 0"},
        {10, AutoCropFixedSize{5, 0}, std::nullopt, "target dimensions must be greater than 0"},
        {10, AutoCropFixedRatio{1, 0}, bad_rect, "target aspect ratio must be greater than 0"},
        {10, AutoCropFixedRatio{-1, 1}, std::nullopt, "target aspect ratio must be greater than 0"},
        {10, AutoCropFixedRatio{inf, 1}, std::nullopt, "target aspect ratio must be greater than 0"},
        {10, AutoCropFixedRatio{1, std::nan("")}, std::nullopt, "target aspect ratio must be greater than 0"},
        {10, AutoCropFitContent{}, bad_rect, "invalid custom auto-crop rectangle"},
        {10, AutoCropFitContent{}, SubjectRect{std::nan(""), 0, 5, 5}, "invalid custom auto-crop rectangle"},
        {10, AutoCropFitContent{}, SubjectRect{0, 0, 5, inf}, "invalid custom auto-crop rectangle"},
    };
    for (const Refusal& r : refusals) {
        AutoCropParams p = params(r.spec);
        p.custom_rect = r.rect;
        // The null subject is no fault in itself; none of the four refusals concerns it.
        auto plan = compute_auto_crop_rect(r.width, 10, nullptr, p, false);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error(), r.text);
    }
}

// Halves round up, so 2.5 gives 3 and not the even 2. Limits must apply before the conversion,
// because casting NaN or an out-of-range double to an integer is undefined in C++. NaN and small
// values become 1, huge ones the largest u32.
TEST(AutoCrop, RoundedSizeSaturates) {
    EXPECT_EQ(rounded_size(std::nan("")), 1u);
    EXPECT_EQ(rounded_size(-5), 1u);
    EXPECT_EQ(rounded_size(1.4), 1u);
    EXPECT_EQ(rounded_size(2.5), 3u);
    EXPECT_EQ(rounded_size(1687.5), 1688u);
    EXPECT_EQ(rounded_size(1e300), 4294967295u);
}

// Whatever the subject, faces, margins and target: under "clampInside" and under "smartCover" the
// crop lies inside the image, its sides are positive and finite, and the output is at least 1 x 1.
TEST(AutoCrop, ClampedAndCoverCropsStayInside) {
    // The fixed seed repeats the same draws on each run with the same standard library. Adding or
    // removing a draw below shifts all later rounds.
    std::mt19937_64 random(20261219);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    // Gives 0 to n - 1; n must not be 0.
    auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    for (int round = 0; round < 20000; ++round) {
        // About half of the images have a side of at most 40 pixels, where margins and faces
        // easily exceed the image.
        const uint32_t w = 1 + pick(pick(2) ? 40 : 6000);
        const uint32_t h = 1 + pick(pick(2) ? 40 : 6000);
        // Boxes may start outside the image or reach far past it. Braces evaluate the draws from
        // left to right, which keeps them repeatable; plain function arguments would not promise
        // that order.
        SubjectDetection s = detected({uniform(-0.5 * w, 1.5 * w), uniform(-0.5 * h, 1.5 * h), uniform(0, 1.5 * w),
                                       uniform(0, 1.5 * h)});
        // Zero to three faces, some with a negative side, so the skipping of unusable ones is
        // exercised too.
        for (uint32_t f = pick(4); f > 0; --f) {
            s.faces.push_back({uniform(-100, w + 100.0), uniform(-100, h + 100.0), uniform(-5, w), uniform(-5, h)});
        }
        AutoCropParams p;
        p.strategy = pick(2) ? AutoCropStrategy::SmartCover : AutoCropStrategy::FitSubject;
        // Padding is drawn for smartCover only: fitSubject with padding may rightly leave the
        // image, as the -10 row of the table shows.
        p.overflow = p.strategy == AutoCropStrategy::SmartCover && pick(2) ? AutoCropOverflow::PadCanvas
                                                                          : AutoCropOverflow::ClampInside;
        switch (pick(3)) {
            // Adding 1 avoids a zero side, which would be refused instead of framed; the ratios
            // start at 0.01 for the same reason.
            case 0: p.size_spec = AutoCropFixedSize{1 + pick(30000), 1 + pick(30000)}; break;
            case 1: p.size_spec = AutoCropFixedRatio{uniform(0.01, 99), uniform(0.01, 99)}; break;
            default: p.size_spec = AutoCropFitContent{};
        }
        // Reaches below 0 and beyond the usable 45 %, so the limiting of the margin is covered as
        // well.
        p.margin_percent = uniform(-20, 100);
        p.margin_unit = pick(2) ? MarginUnit::Px : MarginUnit::Percent;
        p.margin_px = pick(5000);
        p.protect_faces = pick(2) != 0;
        // smartCover without an aspect frames like fitSubject, so only its clamped form is checked.
        if (p.strategy == AutoCropStrategy::SmartCover && std::holds_alternative<AutoCropFitContent>(p.size_spec)) {
            p.overflow = AutoCropOverflow::ClampInside;
        }

        auto plan = compute_auto_crop_rect(w, h, &s, p, pick(2) != 0);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        SCOPED_TRACE("round " + std::to_string(round) + " image " + std::to_string(w) + "x" + std::to_string(h));
        EXPECT_TRUE(std::isfinite(plan->x) && std::isfinite(plan->y));
        EXPECT_TRUE(std::isfinite(plan->width) && plan->width > 0);
        EXPECT_TRUE(std::isfinite(plan->height) && plan->height > 0);
        EXPECT_GE(plan->x, 0.0);
        EXPECT_GE(plan->y, 0.0);
        // The sum of start and size may carry a rounding error, hence the small allowance; the
        // start itself must not fall below 0 at all.
        EXPECT_LE(plan->x + plan->width, w + 1e-6);
        EXPECT_LE(plan->y + plan->height, h + 1e-6);
        EXPECT_GE(plan->output_width, 1u);
        EXPECT_GE(plan->output_height, 1u);
        // Holds even for rounds that ask for padding, since a cover window is cut from within the
        // image and leaves nothing to pad.
        EXPECT_FALSE(plan->canvas_padded);
        // The checks above do not stop the test by themselves, so this ends the sweep at the first
        // bad round instead of repeating one fault thousands of times.
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace morvane::subject
