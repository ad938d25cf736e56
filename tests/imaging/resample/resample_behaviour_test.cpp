// What the resampler promises its callers beyond the invariants: symmetric edges (no half-pixel
// drift), alpha edges without dark fringes, the copy shortcut, crop boxes, tiny images, and the
// refusal texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/resample/resample.hpp"
#include "resample_test_images.hpp"

namespace morvane::imaging {
namespace {

using testing::constant_plane;
using testing::kAllKernels;
using testing::kernel_name;
using testing::noise_plane;
using testing::Plane;
using testing::view_of;

// Left half black, right half white: an antisymmetric step, so out(i) + out(n - 1 - i) must be
// 255 everywhere. A drift of the sample grid, or weights that lean to one side, breaks it.
TEST(ResampleEdges, StepEdgeIsSymmetric) {
    Plane src{40, 3, 1, std::vector<uint8_t>(120)};
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 20; x < 40; ++x) src.bytes[y * 40 + x] = 255;
    }
    for (ResampleKernel kernel : kAllKernels) {
        for (uint32_t width : {9u, 15u, 27u, 33u, 41u, 100u}) {
            auto out = resample_pixels(view_of(src), width, 3, kernel);
            ASSERT_TRUE(out.has_value()) << out.error();
            for (uint32_t x = 0; x < width; ++x) {
                // Nearest has a tie where a sample centre falls exactly on the step (the middle
                // column of an odd width): it takes the pixel to the right.
                if (kernel == ResampleKernel::Nearest && width % 2 == 1 && x == width / 2) continue;
                // Rounding to bytes may split a half either way: allow 1.
                const int sum = (*out)[width + x] + (*out)[width + width - 1 - x];
                ASSERT_NEAR(sum, 255, 1) << kernel_name(kernel) << " to " << width << " wide, column " << x;
            }
            // The step itself stays where it was: dark on the left, light on the right.
            EXPECT_LT((*out)[width], 128) << kernel_name(kernel);
            EXPECT_GT((*out)[2 * width - 1], 127) << kernel_name(kernel);
        }
    }
}

// Opaque red beside transparent black. Weighting by alpha keeps the edge pure red however the
// kernel mixes the two halves; without it the black leaks in.
TEST(ResampleEdges, AlphaEdgeKeepsItsColour) {
    Plane src{16, 4, 4, {}};
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const bool red = x < 8;
            src.bytes.insert(src.bytes.end(), {uint8_t(red ? 255 : 0), 0, 0, uint8_t(red ? 255 : 0)});
        }
    }
    for (ResampleKernel kernel : kAllKernels) {
        for (uint32_t width : {5u, 7u, 11u, 37u}) {
            auto out = resample_pixels(view_of(src), width, 3, kernel);
            ASSERT_TRUE(out.has_value()) << out.error();
            int partial = 0;
            for (size_t p = 0; p < out->size() / 4; ++p) {
                const uint8_t* px = out->data() + 4 * p;
                if (px[3] == 0) {
                    EXPECT_EQ(px[0] | px[1] | px[2], 0) << "a transparent pixel is written as (0, 0, 0, 0)";
                } else {
                    EXPECT_EQ(px[0], 255) << kernel_name(kernel) << " to " << width << ", pixel " << p;
                    EXPECT_EQ(px[1] | px[2], 0);
                }
                partial += px[3] > 0 && px[3] < 255;
            }
            if (kernel != ResampleKernel::Nearest) {
                EXPECT_GT(partial, 0) << "the test needs pixels that mix the halves";
            }
        }
    }
    // The same resize without weighting darkens the edge: the test above can see the fault.
    ResizeOptions straight;
    straight.premultiply_alpha = false;
    auto out = resample_pixels(view_of(src), 7, 3, ResampleKernel::Bilinear, straight);
    ASSERT_TRUE(out.has_value()) << out.error();
    bool darkened = false;
    for (size_t p = 0; p < out->size() / 4; ++p) darkened |= (*out)[4 * p + 3] > 0 && (*out)[4 * p] < 250;
    EXPECT_TRUE(darkened);
}

TEST(ResampleCopy, SameSizeWithoutCropIsAPlainCopy) {
    const Plane src = noise_plane(13, 9, 4, 7);
    RgbaImage image{13, 9, src.bytes};
    // Mitchell blurs even at scale 1, so only the shortcut can return the bytes unchanged.
    for (ResampleKernel kernel : kAllKernels) {
        auto out = resize_rgba(image, 13, 9, kernel);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, image) << kernel_name(kernel);
    }
}

TEST(ResampleCrop, WholeImageCropFiltersToTheSamePixels) {
    // A crop disables the shortcut; interpolating kernels at scale 1 still give every pixel back.
    const Plane src = noise_plane(100, 50, 3, 11);
    ResizeOptions options;
    options.crop = CropBox{0, 0, 100, 50};
    for (ResampleKernel kernel : {ResampleKernel::Nearest, ResampleKernel::Bilinear, ResampleKernel::CatmullRom,
                                  ResampleKernel::Lanczos3}) {
        auto out = resample_pixels(view_of(src), 100, 50, kernel, options);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, src.bytes) << kernel_name(kernel);
    }
}

TEST(ResampleCrop, WholePixelBoxSelectsThatRegion) {
    const Plane src = noise_plane(30, 20, 4, 3);
    ResizeOptions options;
    options.crop = CropBox{5, 3, 10, 6};
    options.premultiply_alpha = false;
    auto out = resample_pixels(view_of(src), 10, 6, ResampleKernel::Lanczos3, options);
    ASSERT_TRUE(out.has_value()) << out.error();
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 10; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                ASSERT_EQ((*out)[(y * 10 + x) * 4 + c], src.at(x + 5, y + 3, c)) << x << "," << y;
            }
        }
    }
}

TEST(ResampleCrop, HalfPixelOffsetAveragesNeighbours) {
    // A box starting half a pixel in: bilinear samples midway between two source columns.
    const Plane src = noise_plane(30, 4, 1, 5);
    ResizeOptions options;
    options.crop = CropBox{4.5, 0, 12, 4};
    auto out = resample_pixels(view_of(src), 12, 4, ResampleKernel::Bilinear, options);
    ASSERT_TRUE(out.has_value()) << out.error();
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
            const double expected = (src.at(x + 4, y, 0) + src.at(x + 5, y, 0)) / 2.0;
            ASSERT_NEAR((*out)[y * 12 + x], expected, 0.51) << x << "," << y;
        }
    }
}

TEST(ResampleCrop, ReducedBoxShowsOnlyItsRegion) {
    // White inside a black frame 4 pixels wide. The box shrunk by 4 reaches 12 pixels around it
    // (Lanczos 3) and so stays on white, which it would not if the box were placed elsewhere.
    Plane src = constant_plane(64, 64, {0});
    for (uint32_t y = 4; y < 60; ++y) {
        for (uint32_t x = 4; x < 60; ++x) src.bytes[y * 64 + x] = 255;
    }
    ResizeOptions options;
    options.crop = CropBox{20, 20, 24, 24};
    for (ResampleKernel kernel : kAllKernels) {
        auto out = resample_pixels(view_of(src), 6, 6, kernel, options);
        ASSERT_TRUE(out.has_value()) << out.error();
        for (uint8_t v : *out) ASSERT_EQ(v, 255) << kernel_name(kernel);
    }
}

TEST(ResampleTiny, TwoByTwoReducedByOneAndAHalfIsOnePixel) {
    // round(2 / 1.5) = 1: the window of the single output covers both pixels evenly.
    const Plane src{2, 2, 1, {10, 60, 110, 200}};
    for (ResampleKernel kernel : kAllKernels) {
        auto out = resample_pixels(view_of(src), 1, 1, kernel);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->size(), 1u);
        if (kernel == ResampleKernel::Nearest) {
            EXPECT_EQ((*out)[0], 200) << "the pixel under the centre (1, 1)";
        } else {
            EXPECT_NEAR((*out)[0], 95.0, 0.5) << kernel_name(kernel);
        }
    }
}

TEST(ResampleTiny, OnePixelGrowsToAnyShape) {
    const Plane src{1, 1, 4, {9, 180, 77, 140}};
    for (ResampleKernel kernel : kAllKernels) {
        auto out = resample_pixels(view_of(src), 7, 5, kernel);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->size(), 7u * 5 * 4);
        for (size_t i = 0; i < out->size(); ++i) ASSERT_EQ((*out)[i], src.bytes[i % 4]) << kernel_name(kernel);
    }
}

TEST(ResampleTiny, SingleRowsAndColumns) {
    const Plane row = noise_plane(9, 1, 3, 21);
    const Plane column = noise_plane(1, 9, 3, 21);  // the same bytes standing up
    for (ResampleKernel kernel : kAllKernels) {
        for (auto [w, h] : {std::pair{4u, 1u}, {20u, 1u}, {20u, 3u}, {1u, 1u}}) {
            auto across = resample_pixels(view_of(row), w, h, kernel);
            auto down = resample_pixels(view_of(column), h, w, kernel);
            ASSERT_TRUE(across.has_value()) << across.error();
            ASSERT_TRUE(down.has_value()) << down.error();
            ASSERT_EQ(across->size(), size_t{w} * h * 3);
            // Both axes use the same tables, so the transposed input gives the transposed output.
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    for (uint32_t c = 0; c < 3; ++c) {
                        ASSERT_EQ((*across)[(y * w + x) * 3 + c], (*down)[(x * h + y) * 3 + c])
                            << kernel_name(kernel) << " " << w << "x" << h;
                    }
                }
            }
        }
    }
}

TEST(ResampleErrors, RefusalTexts) {
    const Plane src = noise_plane(4, 3, 4, 1);
    const auto view = view_of(src);
    auto refused = [&](uint32_t w, uint32_t h, std::optional<CropBox> crop) {
        ResizeOptions options;
        options.crop = crop;
        auto out = resample_pixels(view, w, h, ResampleKernel::Lanczos3, options);
        return out.has_value() ? std::string("accepted") : out.error();
    };
    EXPECT_EQ(refused(0, 5, {}), "target size 0x5 has a zero side");
    EXPECT_EQ(refused(7, 0, {}), "target size 7x0 has a zero side");
    EXPECT_EQ(refused(20000, 5001, {}), "target size 20000x5001 exceeds 100000000 pixels");
    EXPECT_EQ(refused(2, 2, CropBox{1, 1, 3.5, 1}), "crop box (1, 1, 3.5, 1) lies outside the 4x3 source");
    EXPECT_EQ(refused(2, 2, CropBox{-0.25, 0, 2, 2}), "crop box (-0.25, 0, 2, 2) lies outside the 4x3 source");
    EXPECT_EQ(refused(2, 2, CropBox{1, 1, 0, 1}), "crop box (1, 1, 0, 1) is empty");
    EXPECT_EQ(refused(2, 2, CropBox{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1}),
              "crop box (nan, 0, 1, 1) is not finite");
    // Rounding noise on the far edge is tolerated.
    EXPECT_EQ(refused(2, 2, CropBox{0.1, 0, 4 - 0.1 + 1e-9, 3}), "accepted");
}

TEST(ResampleErrors, WrapTexts) {
    const std::vector<uint8_t> bytes(24);
    EXPECT_TRUE(wrap_pixels(bytes, 3, 2, 4).has_value());
    EXPECT_EQ(wrap_pixels(bytes, 5, 2, 3).error(), "pixel buffer holds 24 bytes, 5x2 with 3 channels needs 30");
    EXPECT_EQ(wrap_pixels(bytes, 12, 1, 2).error(), "unsupported channel count 2 (1, 3 or 4)");
    EXPECT_EQ(wrap_pixels(bytes, 0, 2, 1).error(), "source size 0x2 has a zero side");
    EXPECT_EQ(wrap_pixels(bytes, 100000, 1001, 1).error(), "source size 100000x1001 exceeds 100000000 pixels");
    RgbaImage short_image{3, 3, std::vector<uint8_t>(35)};
    EXPECT_EQ(resize_rgba(short_image, 2, 2, ResampleKernel::Bilinear).error(),
              "pixel buffer holds 35 bytes, 3x3 with 4 channels needs 36");
}

}  // namespace
}  // namespace morvane::imaging
