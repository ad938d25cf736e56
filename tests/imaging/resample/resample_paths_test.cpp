// The SIMD steps must give the reference steps' bytes exactly, whatever the thread count; and
// the banded, strip-wise driver must give what a plain two-pass loop over the same weight
// tables gives. Sources are noise, so that any shifted tap or swapped lane changes the result.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include <hwy/targets.h>

#include "imaging/resample/axis_weights.hpp"
#include "imaging/resample/resample_driver.hpp"
#include "imaging/resample/row_passes.hpp"
#include "resample_test_images.hpp"

namespace morvane::imaging {
namespace {

using resample::AxisWeights;
using resample::RowFormat;
using testing::kernel_name;
using testing::noise_plane;
using testing::Plane;
using testing::view_of;

// One row of the table. The name becomes part of the test's name, so it must be unique and use
// only letters, digits and underscores. The tests combine premultiply with channels == 4, so the
// flag changes nothing for grey or RGB rows.
struct PathCase {
    const char* name;
    uint32_t width, height, channels;
    uint32_t target_width, target_height;
    ResampleKernel kernel;
    bool premultiply;
    // Left, top, width and height in source pixels, fractions allowed. An empty value means the
    // whole source.
    std::optional<CropBox> crop;
};

// Target widths leave SIMD remainders; the last cases need several column strips (a tall window)
// and a copied axis.
const PathCase kCases[] = {
    {"rgba_shrink_3_7", 111, 74, 4, 30, 20, ResampleKernel::Lanczos3, true, {}},
    {"rgba_enlarge_2_3", 29, 23, 4, 67, 53, ResampleKernel::Mitchell, true, {}},
    {"rgba_straight_crop", 64, 48, 4, 50, 21, ResampleKernel::Bilinear, false, CropBox{3.25, 7.5, 40.4, 30.1}},
    {"rgba_nearest", 57, 33, 4, 20, 70, ResampleKernel::Nearest, true, {}},
    {"rgb_shrink_x_enlarge_y", 90, 20, 3, 33, 47, ResampleKernel::CatmullRom, false, {}},
    {"grey_lanczos", 77, 41, 1, 131, 17, ResampleKernel::Lanczos3, false, {}},
    {"grey_crop_mitchell", 80, 60, 1, 13, 29, ResampleKernel::Mitchell, false, CropBox{10.5, 0.75, 51, 58.25}},
    {"rgba_tall_window_strips", 200, 700, 4, 200, 2, ResampleKernel::Lanczos3, true, {}},
    {"rgba_copied_columns", 40, 30, 4, 40, 13, ResampleKernel::Lanczos3, true, {}},
};

// Holds no state. Each test builds its own noise from a fixed seed, so a failure repeats with the
// same bytes.
class ResamplePaths : public ::testing::TestWithParam<PathCase> {};

// Separable convolution written out plainly: expand every row, filter every row horizontally, then
// every column vertically, summing taps in order (the order the steps promise).
std::vector<uint8_t> plain_two_pass(const Plane& src, const PathCase& c) {
    // Cropping acts through the weight tables alone. They are built against the full source side,
    // and their start values index whole source rows and columns, so both passes below can work on
    // the uncropped source.
    const CropBox box = c.crop.value_or(CropBox{0, 0, double(src.width), double(src.height)});
    const AxisWeights cx = *resample::build_axis_weights(src.width, c.target_width, box.left, box.width, c.kernel);
    const AxisWeights ry = *resample::build_axis_weights(src.height, c.target_height, box.top, box.height, c.kernel);
    const RowFormat format{c.channels, c.premultiply && c.channels == 4};
    const uint32_t lanes = format.lanes();
    // Zero-filled, so if the format has more lanes than channels, the spare lane stays 0 through
    // both passes.
    std::vector<float> expanded(size_t{src.width} * src.height * lanes);
    for (size_t p = 0; p < size_t{src.width} * src.height; ++p) {
        const uint8_t* in = src.bytes.data() + p * c.channels;
        float* out = expanded.data() + p * lanes;
        for (uint32_t ch = 0; ch < c.channels; ++ch) out[ch] = in[ch];
        // Overwrites the plain copy above. Colour becomes colour times alpha, and alpha is scaled
        // by 255 so that all four lanes share the range 0 to 65025. Colour 200 with alpha 97 gives
        // 19400 and 24735, and 19400 / 24735 * 255 gives 200 back. These products are whole
        // numbers below 2^24, so float holds them exactly.
        if (format.premultiplied) {
            for (int ch = 0; ch < 3; ++ch) out[ch] = float(in[ch]) * float(in[3]);
            out[3] = float(in[3]) * 255.0f;
        }
    }
    std::vector<float> across(size_t{src.height} * c.target_width * lanes);
    for (uint32_t y = 0; y < src.height; ++y) {
        for (uint32_t x = 0; x < c.target_width; ++x) {
            for (uint32_t l = 0; l < lanes; ++l) {
                // Float addition rounds after each step, so adding the same products in another
                // order, or in partial sums, can change the last bits. Keep one running sum from
                // tap 0 upwards.
                float acc = 0;
                for (uint32_t k = 0; k < cx.taps; ++k) {
                    // Every output has the same number of taps, so the weights of output x begin
                    // at x * taps. Tap k reads source column start[x] + k with no clamping, which
                    // relies on each window lying inside the source.
                    acc = acc + cx.weights[size_t{x} * cx.taps + k] *
                                    expanded[(size_t{y} * src.width + cx.start[x] + k) * lanes + l];
                }
                across[(size_t{y} * c.target_width + x) * lanes + l] = acc;
            }
        }
    }
    // Packed by channels rather than lanes, to match the byte layout that the driver returns.
    std::vector<uint8_t> out(size_t{c.target_width} * c.target_height * c.channels);
    for (uint32_t y = 0; y < c.target_height; ++y) {
        for (uint32_t x = 0; x < c.target_width; ++x) {
            // All four floats start at zero, so the lanes a narrower format does not fill have a
            // defined value when the pixel is written.
            float v[4] = {};
            for (uint32_t l = 0; l < lanes; ++l) {
                float acc = 0;
                for (uint32_t k = 0; k < ry.taps; ++k) {
                    // start is widened before the multiplication so that the row offset is
                    // computed in size_t rather than in 32 bits.
                    acc = acc + ry.weights[size_t{y} * ry.taps + k] *
                                    across[((size_t{ry.start[y]} + k) * c.target_width + x) * lanes + l];
                }
                v[l] = acc;
            }
            // Conversion to bytes uses the library's own scalar writer. Comparisons with this loop
            // therefore test the windows, the indexing and the order of passes, not the rounding
            // or the undoing of alpha.
            resample::write_pixel_scalar(v, format, out.data() + (size_t{y} * c.target_width + x) * c.channels);
        }
    }
    return out;
}

// Runs the real driver with the given steps. A failed resize is recorded here with EXPECT, since
// ASSERT cannot be used in a function that returns a value. The empty result then lets the caller
// carry on, and the test still fails even if both sides come back empty.
std::vector<uint8_t> run(const Plane& src, const PathCase& c, const resample::RowPasses& passes, uint32_t threads) {
    ResizeOptions options;
    options.premultiply_alpha = c.premultiply;
    options.crop = c.crop;
    options.threads = threads;
    auto out = resample::resample_with(view_of(src), c.target_width, c.target_height, c.kernel, options, passes);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or(std::vector<uint8_t>{});
}

// Where the first differing byte is, for a readable failure.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                             uint32_t channels) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            // With width 30 and 4 channels, byte 250 is in pixel 62, which is reported as (2, 2),
            // channel 2.
            const size_t p = i / channels;
            return "pixel (" + std::to_string(p % width) + ", " + std::to_string(p / width) + ") channel " +
                   std::to_string(i % channels) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
        }
    }
    return "none";
}

// Both runs use one thread and the same driver, so a difference can only come from the row steps.
TEST_P(ResamplePaths, SimdEqualsScalarBitForBit) {
    const PathCase& c = GetParam();
    const Plane src = noise_plane(c.width, c.height, c.channels, 1234);
    const RowFormat format{c.channels, c.premultiply && c.channels == 4};
    const auto reference = run(src, c, resample::scalar_row_passes(), 1);
    const auto simd = run(src, c, resample::best_row_passes(format), 1);
    EXPECT_EQ(reference, simd) << first_difference(reference, simd, c.target_width, c.channels);
}

// Scalar steps are used here so that a difference points to the driver. Together with the SIMD
// comparison above, this ties the SIMD output to the plain loop as well.
TEST_P(ResamplePaths, DriverEqualsPlainTwoPassLoop) {
    const PathCase& c = GetParam();
    const Plane src = noise_plane(c.width, c.height, c.channels, 99);
    const auto plain = plain_two_pass(src, c);
    const auto driven = run(src, c, resample::scalar_row_passes(), 1);
    EXPECT_EQ(plain, driven) << first_difference(plain, driven, c.target_width, c.channels);
}

// The counts include more threads than there are output rows: rgba_tall_window_strips is only 2
// rows high, yet it must give the same bytes with 3 and 8 threads.
TEST_P(ResamplePaths, ThreadCountDoesNotChangeBytes) {
    const PathCase& c = GetParam();
    const Plane src = noise_plane(c.width, c.height, c.channels, 7);
    const RowFormat format{c.channels, c.premultiply && c.channels == 4};
    const auto one = run(src, c, resample::best_row_passes(format), 1);
    for (uint32_t threads : {2u, 3u, 8u}) {
        const auto many = run(src, c, resample::best_row_passes(format), threads);
        EXPECT_EQ(one, many) << threads << " threads: " << first_difference(one, many, c.target_width, c.channels);
    }
}

// The processor picks one SIMD target; every other target compiled in is checked too, by
// making Highway believe the processor supports only that one.
TEST_P(ResamplePaths, EveryCompiledTargetEqualsScalar) {
    const PathCase& c = GetParam();
    const Plane src = noise_plane(c.width, c.height, c.channels, 4321);
    const RowFormat format{c.channels, c.premultiply && c.channels == 4};
    const auto reference = run(src, c, resample::scalar_row_passes(), 1);
    // Highway lists only targets that are both compiled in and supported by this processor, so
    // each one can be run here.
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // The override is global to the process. The steps must be both chosen and run while it is
        // set, and passing 0 afterwards restores normal detection, so that later tests are not
        // tied to one target.
        hwy::SetSupportedTargetsForTest(target);
        const auto simd = run(src, c, resample::best_row_passes(format), 1);
        hwy::SetSupportedTargetsForTest(0);
        EXPECT_EQ(reference, simd) << hwy::TargetName(target) << ": "
                                   << first_difference(reference, simd, c.target_width, c.channels);
    }
}

INSTANTIATE_TEST_SUITE_P(ResampleLayouts, ResamplePaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Bytes hide a last-bit difference in the sums (a fused multiply-add, a reordered sum) almost
// always; the float rows of the horizontal pass show it.
TEST(ResampleSteps, HorizontalPassFloatsAreBitEqual) {
    std::mt19937 rng(5);
    for (uint32_t lanes : {1u, 4u}) {
        for (auto [in, out, kernel] : {std::tuple{301u, 97u, ResampleKernel::Lanczos3},
                                       {53u, 130u, ResampleKernel::Mitchell}, {64u, 63u, ResampleKernel::CatmullRom}}) {
            const auto table = resample::build_axis_weights(in, out, 0, in, kernel);
            ASSERT_TRUE(table.has_value());
            std::vector<float> group(size_t{in} * resample::kGroupRows * lanes);
            // The whole part spans 0 to 65025, the range of alpha-weighted lanes. The added
            // thousandths make the sums inexact, so a change in rounding or order can show.
            for (float& v : group) v = float(rng() % 65026) + float(rng() % 1000) / 1000.0f;
            const size_t row = size_t{out} * lanes;
            // The two buffers start with different values, so a float that neither step writes
            // fails the comparison instead of matching by chance.
            std::vector<float> reference(row * resample::kGroupRows), simd(row * resample::kGroupRows, -1.0f);
            float* ref_rows[resample::kGroupRows];
            float* simd_rows[resample::kGroupRows];
            for (uint32_t j = 0; j < resample::kGroupRows; ++j) {
                // The row pointers cut one contiguous block into rows, which lets a single memcmp
                // cover the whole group.
                ref_rows[j] = reference.data() + j * row;
                simd_rows[j] = simd.data() + j * row;
            }
            resample::convolve_horizontal_scalar(group.data(), 0, *table, lanes, 0, out, ref_rows);
            for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
                hwy::SetSupportedTargetsForTest(target);
                resample::convolve_horizontal_simd(group.data(), 0, *table, lanes, 0, out, simd_rows);
                // Restored before the assertion, because a failing ASSERT returns at once and
                // would leave the override in place.
                hwy::SetSupportedTargetsForTest(0);
                // Compares bits rather than values: == would accept 0.0 against -0.0.
                ASSERT_EQ(0, std::memcmp(reference.data(), simd.data(), reference.size() * sizeof(float)))
                    << kernel_name(kernel) << ", " << lanes << " lanes, " << hwy::TargetName(target);
            }
        }
    }
}

TEST(ResampleSteps, ExpandMatchesReference) {
    for (uint32_t channels : {1u, 3u, 4u}) {
        for (bool premultiply : {false, true}) {
            const RowFormat format{channels, premultiply && channels == 4};
            // A width of 37 is not a multiple of any usual vector length, so the SIMD step must
            // also handle a remainder.
            const Plane src = noise_plane(37, resample::kGroupRows, channels, 17);
            const uint8_t* rows[resample::kGroupRows];
            for (uint32_t j = 0; j < resample::kGroupRows; ++j) rows[j] = src.bytes.data() + j * 37 * channels;
            // Counts lanes, not channels, so any lane without a channel of its own must match the
            // reference too.
            const size_t floats = 37 * resample::kGroupRows * format.lanes();
            std::vector<float> reference(floats), simd(floats, -1.0f);
            resample::expand_rows_scalar(rows, 37, format, reference.data());
            resample::best_row_passes(format).expand(rows, 37, format, simd.data());
            ASSERT_EQ(0, std::memcmp(reference.data(), simd.data(), floats * sizeof(float))) << channels << " channels";
        }
    }
}

TEST(ResampleWeights, TablesAreNormalisedAndInsideTheSource) {
    for (ResampleKernel kernel : testing::kAllKernels) {
        // The one-pixel sides are the tightest cases. For 1 to 5, a window may have at most one
        // tap, so all five outputs must read pixel 0 with a weight of about 1.
        for (auto [in, out] : {std::pair{100u, 7u}, {7u, 100u}, {1u, 5u}, {5u, 1u}, {64u, 64u}}) {
            const auto t = resample::build_axis_weights(in, out, 0, in, kernel);
            ASSERT_TRUE(t.has_value()) << t.error();
            ASSERT_LE(t->taps, in);
            for (uint32_t i = 0; i < out; ++i) {
                // This bound is what lets the passes read a full window at every output, including
                // those at the edges, without checking each index.
                ASSERT_LE(t->start[i] + t->taps, in) << kernel_name(kernel);
                double sum = 0;
                // Summed in double so that the check adds almost no rounding of its own to that of
                // the float weights.
                for (uint32_t k = 0; k < t->taps; ++k) sum += t->weights[size_t{i} * t->taps + k];
                ASSERT_NEAR(sum, 1.0, 1e-6) << kernel_name(kernel) << " " << in << "->" << out << " output " << i;
            }
        }
    }
    // Interpolating kernels on an unscaled axis are single taps of weight exactly 1 (the kernel's
    // zeros at whole-pixel distances are dropped), so the pass gives the pixels back unchanged.
    for (ResampleKernel kernel : {ResampleKernel::Nearest, ResampleKernel::Bilinear, ResampleKernel::CatmullRom,
                                  ResampleKernel::Lanczos3}) {
        const auto t = resample::build_axis_weights(64, 64, 0, 64, kernel);
        ASSERT_EQ(t->taps, 1u) << kernel_name(kernel);
        for (uint32_t i = 0; i < 64; ++i) {
            ASSERT_EQ(t->start[i], i);
            // With one tap per output, weight i belongs to output i. The comparison is exact
            // because even a slightly smaller weight would alter the float rows.
            ASSERT_EQ(t->weights[i], 1.0f);
        }
    }
    // Mitchell is not interpolating: with its usual parameters it weighs the centre pixel 8/9 and
    // each neighbour 1/18. An axis of unchanged size must therefore still be filtered with this
    // kernel, not copied.
    EXPECT_GT(resample::build_axis_weights(64, 64, 0, 64, ResampleKernel::Mitchell)->taps, 1u);
}

}  // namespace
}  // namespace morvane::imaging
