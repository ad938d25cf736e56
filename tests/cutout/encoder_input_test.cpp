// The encoder's input planes: transparency over white, the stretch to 1024 x 1024 without padding,
// the exact normalisation, and the failure texts.
#include "cutout/encoder_input.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/resample/resample.hpp"

namespace morvane::cutout {
namespace {

using imaging::RgbaImage;

// All buffers here put three planes of kSide x kSide = 1,048,576 floats one after another, red,
// green, blue. The value of colour c at column x, row y sits at c * kPlane + y * kSide + x.
constexpr size_t kSide = kSamInputSide;
constexpr size_t kPlane = kSide * kSide;

// The normalisation as the encoder was trained with it, written out once more.
float normalised(int plane, uint8_t v) {
    constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
    constexpr float factor[3] = {4.366812f, 4.4642854f, 4.4444447f};
    return (static_cast<float>(v) * 0.003921569f - mean[plane]) * factor[plane];
}

// A busy picture: every channel changes from pixel to pixel, alpha as `alpha(x, y)` gives it.
template <typename Alpha>
RgbaImage busy(uint32_t w, uint32_t h, Alpha alpha) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    uint32_t state = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A linear congruential step from a fixed seed, so every run gets the same picture.
            // Unsigned overflow wraps by definition, and the casts below keep the low eight bits
            // of sums above 255. The high bits add 0 to 7 to red, 0 to 31 to green and 0 to 255 to
            // blue.
            state = state * 1664525u + 1013904223u;
            uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 3 + (state >> 29));
            p[1] = static_cast<uint8_t>(y * 5 + (state >> 27));
            p[2] = static_cast<uint8_t>(state >> 24);
            p[3] = alpha(x, y);
        }
    return image;
}

RgbaImage opaque_busy(uint32_t w, uint32_t h) {
    return busy(w, h, [](uint32_t, uint32_t) -> uint8_t { return 255; });
}

// Planes from 1024 x 1024 RGB bytes.
std::vector<float> planes_of_rgb(const std::vector<uint8_t>& rgb) {
    std::vector<float> planes(3 * kPlane);
    // Goes from interleaved to planar order: byte i * 3 + c of the picture lands at c * kPlane +
    // i. The input must hold at least 3 * kPlane bytes, since its length isn't checked here.
    for (size_t i = 0; i < kPlane; ++i)
        for (int c = 0; c < 3; ++c) planes[c * kPlane + i] = normalised(c, rgb[i * 3 + c]);
    return planes;
}

// The steps one by one with the imaging helpers: flatten onto white (or drop alpha), resize the RGB
// picture, normalise.
std::vector<float> step_by_step(const RgbaImage& image) {
    bool opaque = true;
    // A single alpha below 255 sends the whole picture down the flattening branch.
    for (size_t i = 3; i < image.pixels.size(); i += 4) opaque = opaque && image.pixels[i] == 255;
    std::vector<uint8_t> rgb;
    if (opaque) {
        // The end pointer is exclusive, so the copy takes bytes i to i + 2 and leaves the alpha
        // out.
        for (size_t i = 0; i < image.pixels.size(); i += 4) rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i + 3]);
    } else {
        rgb = imaging::flatten_onto_white(image).pixels;
    }
    // Resizing comes after flattening, so the interpolation works on three finished colour
    // channels and never sees alpha. A picture of exactly 1024 x 1024 skips it and keeps its
    // bytes.
    if (image.width != kSide || image.height != kSide) {
        auto resized = imaging::resize_plane_u8(rgb, image.width, image.height, 3, kSide, kSide,
                                                imaging::ResampleKernel::Bilinear);
        EXPECT_TRUE(resized.has_value()) << resized.error();
        // EXPECT_TRUE doesn't stop the function, so a failed resize is replaced by zeros of the
        // full length, which keeps the reads in planes_of_rgb within bounds.
        rgb = resized.value_or(std::vector<uint8_t>(kPlane * 3));
    }
    return planes_of_rgb(rgb);
}

void expect_planes_equal(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), 3 * kPlane);
    ASSERT_EQ(want.size(), 3 * kPlane);
    // Stops at the first difference instead of reporting up to three million. The message turns
    // the index back into a position: kPlane + 2 * 1024 + 5 reads as plane 1, row 2, column 5. The
    // assertion leaves only this helper, not the calling test.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "plane " << i / kPlane << " row " << i % kPlane / kSide << " column " << i % kSide;
}

TEST(SamEncoderInput, OpaqueSquareOfTheInputSideIsNormalisedAsItIs) {
    const RgbaImage image = opaque_busy(1024, 1024);
    auto planes = sam_encoder_input(image);
    ASSERT_TRUE(planes.has_value()) << planes.error();
    std::vector<float> want(3 * kPlane);
    // The expected values come straight from the RGBA bytes, without step_by_step, so this case
    // doesn't depend on that helper's branches.
    for (size_t i = 0; i < kPlane; ++i)
        for (int c = 0; c < 3; ++c) want[c * kPlane + i] = normalised(c, image.pixels[i * 4 + c]);
    expect_planes_equal(*planes, want);
}

TEST(SamEncoderInput, TransparentPixelsAreTakenOverWhite) {
    // Clear black, half-covered black and a slightly translucent pixel in an otherwise opaque picture.
    RgbaImage image = opaque_busy(1024, 1024);
    auto set = [&](size_t x, size_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &image.pixels[(y * kSide + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    set(0, 0, 0, 0, 0, 0);
    set(5, 9, 0, 0, 0, 128);
    set(1023, 1023, 10, 200, 30, 254);
    auto planes = sam_encoder_input(image);
    ASSERT_TRUE(planes.has_value()) << planes.error();
    const auto at = [&](int c, size_t x, size_t y) { return (*planes)[c * kPlane + y * kSide + x]; };
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(at(c, 0, 0), normalised(c, 255));
        EXPECT_EQ(at(c, 5, 9), normalised(c, 127));  // (0 x 128 + 255 x 127 + 127) / 255
    }
    // Only red is spelt out for this pixel; the full comparison below covers its green, (200 x 254
    // + 255 + 127) / 255 = 200, and its blue, 31.
    EXPECT_EQ(at(0, 1023, 1023), normalised(0, 11));  // (10 x 254 + 255 + 127) / 255
    expect_planes_equal(*planes, step_by_step(image));

    // Stretched, a clear picture is white whatever colour its clear pixels hold.
    const RgbaImage clear = busy(1500, 2100, [](uint32_t, uint32_t) -> uint8_t { return 0; });
    auto white = sam_encoder_input(clear);
    ASSERT_TRUE(white.has_value()) << white.error();
    // Flattening makes every channel 255, and resampling a constant picture has to give exactly
    // 255 again, with no rounding loss at the edges.
    for (size_t i = 0; i < white->size(); ++i) ASSERT_EQ((*white)[i], normalised(static_cast<int>(i / kPlane), 255)) << i;
}

TEST(SamEncoderInput, MatchesFlattenResizeNormaliseStepByStep) {
    struct Case {
        const char* what;
        RgbaImage image;
    };
    const Case cases[] = {
        {"opaque, shrunk", opaque_busy(1500, 900)},
        {"opaque, enlarged on one side", opaque_busy(700, 1300)},
        {"varied alpha, shrunk",
         busy(1500, 900, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 3); })},
        {"one pixel of alpha 254", [] {
             RgbaImage image = opaque_busy(2000, 1100);
             // Pixel (900, 400) alone, out of 2.2 million, makes the picture count as not opaque.
             // The remaining pixels must come through flattening with unchanged colours.
             image.pixels[(size_t{400} * 2000 + 900) * 4 + 3] = 254;
             return image;
         }()},
    };
    for (const Case& c : cases) {
        // Mismatches are reported from inside expect_planes_equal, so the trace is what names the
        // case.
        SCOPED_TRACE(c.what);
        auto planes = sam_encoder_input(c.image);
        ASSERT_TRUE(planes.has_value()) << planes.error();
        expect_planes_equal(*planes, step_by_step(c.image));
    }
}

TEST(SamEncoderInput, WideImageIsStretchedNotLetterboxed) {
    // 2000 x 500 in quadrants: red | blue over green | white.
    RgbaImage image{2000, 500, std::vector<uint8_t>(RgbaImage::byte_size(2000, 500))};
    for (size_t y = 0; y < 500; ++y)
        for (size_t x = 0; x < 2000; ++x) {
            uint8_t* p = &image.pixels[(y * 2000 + x) * 4];
            const bool right = x >= 1000, bottom = y >= 250;
            // Red is on in the top left (red) and the bottom right (white), the two quadrants
            // where both flags agree.
            p[0] = right == bottom ? 255 : 0;
            p[1] = bottom ? 255 : 0;
            p[2] = right ? 255 : 0;
            p[3] = 255;
        }
    auto planes = sam_encoder_input(image);
    ASSERT_TRUE(planes.has_value()) << planes.error();
    // Each output pixel takes the colour of its quadrant, judged by the nearer of 0 and 255 in
    // every plane; only the rows and columns next to the seams may blend.
    for (size_t y = 0; y < kSide; ++y)
        for (size_t x = 0; x < kSide; ++x) {
            // The seams at column 1000 of 2000 and row 250 of 500 both land on 512 when each axis
            // is stretched by itself. With the proportions kept, the 500 rows would fill only 256.
            const bool right = x >= 512, bottom = y >= 512;
            const bool want[3] = {right == bottom, bottom, right};
            for (int c = 0; c < 3; ++c) {
                const float v = (*planes)[c * kPlane + y * kSide + x];
                // Normalisation is linear, so the mean of the two end levels stands for byte value
                // 127.5.
                const float mid = (normalised(c, 0) + normalised(c, 255)) / 2;
                ASSERT_EQ(v > mid, want[c]) << "plane " << c << " at " << x << "," << y;
                // With half-pixel centres, output row 511 falls at 511.5 x 500 / 1024 = 249.76,
                // between source centres 249.5 and 250.5, and so mixes both colours. Row 510 falls
                // at 249.27 and doesn't.
                const bool seam = x == 511 || x == 512 || y == 511 || y == 512;
                if (!seam) {
                    ASSERT_EQ(v, normalised(c, want[c] ? 255 : 0)) << "plane " << c << " at " << x << "," << y;
                }
            }
        }
}

TEST(SamEncoderInput, FlatRedGivesTheRedGreenBlueLevels) {
    RgbaImage red{333, 201, std::vector<uint8_t>(RgbaImage::byte_size(333, 201))};
    for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
    auto planes = sam_encoder_input(red);
    ASSERT_TRUE(planes.has_value()) << planes.error();
    ASSERT_EQ(planes->size(), 3 * kPlane);
    // Literal levels, independent of normalised(): green is (0 - 0.456) x 4.4642854 = -2.0357.
    // They are rounded to four decimals, hence the tolerance.
    const float levels[3] = {2.2489f, -2.0357f, -1.8044f};
    for (size_t i = 0; i < planes->size(); ++i) ASSERT_NEAR((*planes)[i], levels[i / kPlane], 1e-4) << i;
}

TEST(SamEncoderInput, BufferThatDoesNotFitItsSizeIsRefused) {
    // The first buffer is one byte short of 10 x 10 x 4 = 400, and the last holds three bytes per
    // pixel instead of four. The empty picture has a matching length of zero but is refused all
    // the same.
    const RgbaImage cases[] = {
        {10, 10, std::vector<uint8_t>(399)},
        {0, 0, {}},
        {1024, 1024, std::vector<uint8_t>(1024 * 1024 * 3)},
    };
    for (const RgbaImage& image : cases) {
        auto planes = sam_encoder_input(image);
        ASSERT_FALSE(planes.has_value()) << image.width << "x" << image.height;
        // rfind with start position 0 can match only at the beginning, so this checks the prefix
        // and leaves the rest of the message open.
        EXPECT_EQ(planes.error().rfind("input buffer error: ", 0), 0u) << planes.error();
    }
}

}  // namespace
}  // namespace morvane::cutout
