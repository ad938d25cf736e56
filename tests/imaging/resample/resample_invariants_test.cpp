// Invariants that every kernel must keep at every reduction factor, shrinking and enlarging: sizes
// come out exactly as asked, a constant image stays exactly constant, and the mean barely moves.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <tuple>

#include "imaging/resample/resample.hpp"
#include "resample_test_images.hpp"

namespace morvane::imaging {
namespace {

using testing::constant_plane;
using testing::kernel_name;
using testing::Plane;
using testing::reduced_side;
using testing::smooth_plane;
using testing::view_of;

// Reduction factors: none, slight, middling, just under 2 (the tap count changes there), and
// two enlargements.
constexpr double kFactors[] = {1.0, 1.1, 1.5, 1.999, 2.5, 0.4};

class ResampleInvariants : public ::testing::TestWithParam<std::tuple<ResampleKernel, double>> {};

std::string case_name(const ::testing::TestParamInfo<std::tuple<ResampleKernel, double>>& info) {
    const auto [kernel, factor] = info.param;
    std::string f = std::to_string(factor);
    for (char& c : f) {
        if (c == '.') c = '_';
    }
    return std::string(kernel_name(kernel)) + "_by_" + f.substr(0, 5);
}

double mean(const std::vector<uint8_t>& bytes, uint32_t channels, uint32_t channel) {
    double sum = 0;
    for (size_t i = channel; i < bytes.size(); i += channels) sum += bytes[i];
    return sum / double(bytes.size() / channels);
}

TEST_P(ResampleInvariants, SizeIsExactlyTheTarget) {
    const auto [kernel, factor] = GetParam();
    const Plane src = smooth_plane(61, 47, 4);
    const uint32_t w = reduced_side(src.width, factor);
    const uint32_t h = reduced_side(src.height, factor);
    RgbaImage image{src.width, src.height, src.bytes};
    auto out = resize_rgba(image, w, h, kernel);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->height, h);
    EXPECT_EQ(out->pixels.size(), RgbaImage::byte_size(w, h));
}

TEST_P(ResampleInvariants, ConstantImageStaysExactlyConstant) {
    const auto [kernel, factor] = GetParam();
    // Odd sizes put windows across both edges; the pixels cover all three layouts, and alphas 97
    // and 1 exercise weighting by alpha and undoing it (1 leaves no precision to spare).
    const std::vector<std::vector<uint8_t>> pixels = {
        {201}, {13, 128, 250}, {37, 150, 201, 255}, {37, 150, 201, 97}, {37, 150, 201, 1}};
    for (const auto& pixel : pixels) {
        for (bool premultiply : {true, false}) {
            const Plane src = constant_plane(23, 17, pixel);
            const uint32_t w = reduced_side(src.width, factor);
            const uint32_t h = reduced_side(src.height, factor);
            ResizeOptions options;
            options.premultiply_alpha = premultiply;
            auto out = resample_pixels(view_of(src), w, h, kernel, options);
            ASSERT_TRUE(out.has_value()) << out.error();
            ASSERT_EQ(out->size(), size_t{w} * h * pixel.size());
            for (size_t i = 0; i < out->size(); ++i) {
                ASSERT_EQ((*out)[i], pixel[i % pixel.size()])
                    << pixel.size() << " channels, premultiply " << premultiply << ", value " << i;
            }
        }
    }
}

TEST_P(ResampleInvariants, MeanStaysWithinOneLevel) {
    const auto [kernel, factor] = GetParam();
    for (uint32_t channels : {1u, 3u, 4u}) {
        const Plane src = smooth_plane(97, 73, channels);
        const uint32_t w = reduced_side(src.width, factor);
        const uint32_t h = reduced_side(src.height, factor);
        ResizeOptions options;
        options.premultiply_alpha = false;  // the mean of weighted colour is not the mean of colour
        auto out = resample_pixels(view_of(src), w, h, kernel, options);
        ASSERT_TRUE(out.has_value()) << out.error();
        for (uint32_t c = 0; c < channels; ++c) {
            EXPECT_NEAR(mean(*out, channels, c), mean(src.bytes, channels, c), 1.0)
                << channels << " channels, channel " << c << ", " << w << "x" << h;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ResampleTable, ResampleInvariants,
                         ::testing::Combine(::testing::ValuesIn(testing::kAllKernels), ::testing::ValuesIn(kFactors)),
                         case_name);

}  // namespace
}  // namespace morvane::imaging
