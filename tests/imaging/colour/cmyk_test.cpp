// CMYK samples to RGBA: the ink formula against exact arithmetic, the size checks, and the profile
// path with a CMYK profile built in the test whose mapping differs visibly from the formula.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "imaging/colour/cmyk.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;

// Exact value of 255 (1 - ink/255)(1 - k/255); it never lies on a half, so rounding is unambiguous.
uint8_t formula(int ink, int k) { return static_cast<uint8_t>(std::lround((255.0 - ink) * (255.0 - k) / 255.0)); }

// The index counts pixels, not bytes: index 2 reads bytes 8 to 11. Nothing is range-checked here,
// so callers make sure of the buffer size first.
std::array<uint8_t, 4> pixel_of(const RgbaImage& image, size_t index) {
    return {image.pixels[4 * index], image.pixels[4 * index + 1], image.pixels[4 * index + 2],
            image.pixels[4 * index + 3]};
}

TEST(CmykToRgba, NamedInks) {
    struct Case {
        std::array<uint8_t, 4> cmyk;
        std::array<uint8_t, 4> rgba;
    };
    // With K at 0 each colour channel is simply 255 minus its ink, so 128 gives 127. With K at 255
    // every channel falls to 0 whatever the inks are.
    const std::vector<Case> cases{
        {{0, 0, 0, 0}, {255, 255, 255, 255}},     {{0, 0, 0, 255}, {0, 0, 0, 255}},
        {{255, 0, 0, 0}, {0, 255, 255, 255}},     {{0, 255, 0, 0}, {255, 0, 255, 255}},
        {{0, 0, 255, 0}, {255, 255, 0, 255}},     {{255, 255, 255, 0}, {0, 0, 0, 255}},
        // 245 x 235 / 255 = 225.78: rounds up where truncation would give 225.
        {{10, 0, 0, 20}, {226, 235, 235, 255}},   {{128, 128, 128, 0}, {127, 127, 127, 255}},
    };
    Bytes samples;
    // The cases are laid end to end as one row, so pixel i of the result belongs to case i.
    for (const auto& c : cases) samples.insert(samples.end(), c.cmyk.begin(), c.cmyk.end());
    const auto image = cmyk_to_rgba(samples, uint32_t(cases.size()), 1, std::nullopt);
    ASSERT_TRUE(image) << image.error();
    // This has to be an ASSERT, because the loop below indexes the pixels without a check.
    ASSERT_EQ(image->pixels.size(), cases.size() * 4);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pixel_of(*image, i), cases[i].rgba) << "case " << i;
}

TEST(CmykToRgba, EveryInkAndBlackPairMatchesExactArithmetic) {
    // 256 x 256 pixels: C runs along x, K along y; M and Y take other values so channels cannot mix.
    const uint32_t w = 256, h = 256;
    Bytes samples(size_t{w} * h * 4);
    for (uint32_t k = 0; k < h; ++k)
        for (uint32_t c = 0; c < w; ++c) {
            uint8_t* p = &samples[(size_t{k} * w + c) * 4];
            p[0] = uint8_t(c);
            p[1] = uint8_t(255 - c);
            // The product wraps modulo 256, so c = 37 gives 259 - 256 = 3. As 7 is odd, a row
            // still runs through all 256 values, in another order than C and M.
            p[2] = uint8_t(c * 7);
            p[3] = uint8_t(k);
        }
    const auto image = cmyk_to_rgba(samples, w, h, std::nullopt);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    int wrong = 0;
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        const uint8_t* s = &samples[i * 4];
        const std::array<uint8_t, 4> expected{formula(s[0], s[3]), formula(s[1], s[3]), formula(s[2], s[3]), 255};
        // The counter goes up only on a mismatch, and only the first five are reported. A broken
        // formula therefore gives a short log while the total below stays exact.
        if (pixel_of(*image, i) != expected && ++wrong <= 5)
            ADD_FAILURE() << "C" << int(s[0]) << " M" << int(s[1]) << " Y" << int(s[2]) << " K" << int(s[3]);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(CmykToRgba, SizeChecks) {
    // 3 x 2 pixels of four samples need exactly 24 bytes; the cases below go around that number.
    const Bytes six_pixels(24, 0);
    {
        const auto image = cmyk_to_rgba(six_pixels, 3, 2, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixels.size(), 24u);
    }
    {
        // Bytes beyond the picture are ignored.
        Bytes longer = six_pixels;
        longer.resize(27, 0xFF);
        const auto image = cmyk_to_rgba(longer, 3, 2, std::nullopt);
        ASSERT_TRUE(image);
        // No ink at all is opaque white, so all 24 output bytes are 255. The three added 0xFF
        // bytes must neither lengthen the result nor darken it.
        EXPECT_EQ(image->pixels, Bytes(24, 255));
    }
    {
        // One byte short is already an error; the last pixel is not filled up with a guess.
        const std::span<const uint8_t> short_by_one(six_pixels.data(), 23);
        const auto image = cmyk_to_rgba(short_by_one, 3, 2, std::nullopt);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), "truncated CMYK image buffer");
    }
    {
        // A zero width needs zero bytes, so an empty buffer is long enough and the result is an
        // empty picture, not a failure.
        const auto image = cmyk_to_rgba({}, 0, 7, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->pixels.empty());
    }
}

TEST(CmykToRgba, SizesBeyondTwoToTheSixtySecondOverflow) {
    struct Case {
        uint32_t w, h;
        std::string error;
    };
    // At 2^31 x 2^31 pixels the byte count is 2^62 x 4 = 2^64, which wraps to 0 in 64 bits and
    // would make any buffer look long enough. One row less gives 2^64 - 2^33, which still fits, so
    // the buffer is then found too short instead.
    const std::vector<Case> cases{
        {0x80000000u, 0x80000000u, "image buffer size overflow"},  // exactly 2^62
        {0xFFFFFFFFu, 0xFFFFFFFFu, "image buffer size overflow"},
        {0x80000000u, 0x7FFFFFFFu, "truncated CMYK image buffer"},  // just below
        {0xFFFFFFFFu, 1, "truncated CMYK image buffer"},
    };
    for (const auto& c : cases) {
        // A profile is passed as well, so the size errors must also come back when one is present.
        const auto image = cmyk_to_rgba(Bytes(16, 0), c.w, c.h, Bytes(8, 0));
        ASSERT_FALSE(image) << c.w << "x" << c.h;
        EXPECT_EQ(image.error(), c.error) << c.w << "x" << c.h;
    }
}

// ---------------------------------------------------------------------------------------------
// Profile path

struct ProfileCloser {
    // An lcms profile handle is a plain void pointer, so unique_ptr can own it with this deleter,
    // which it does not call for null.
    void operator()(void* h) const { cmsCloseProfile(h); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformCloser {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};

// Saving takes two calls: with a null buffer lcms only reports the size, then it fills a buffer of
// that size. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
Bytes save(const Profile& profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile.get(), nullptr, &size));
    Bytes bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile.get(), bytes.data(), &size));
    return bytes;
}

// Each ink takes away the "wrong" primary: cyan removes blue, yellow removes red, magenta green.
// The profile path therefore gives (255, 255, 0) for pure cyan where the formula gives (0, 255, 255).
cmsInt32Number swapped_ink_sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    // The 16-bit grid inputs are scaled to 0..1. Pure cyan (1, 0, 0, 0) becomes rgb (1, 1, 0),
    // which the transform passed as cargo turns into Lab, the space the table must hold. Returning
    // 0 instead of 1 would stop the sampling.
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const double rgb[3] = {(1 - y) * (1 - k), (1 - m) * (1 - k), (1 - c) * (1 - k)};
    cmsCIELab lab{};
    cmsDoTransform(cargo, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

Bytes swapped_ink_cmyk_profile() {
    Profile srgb{cmsCreate_sRGBProfile()};
    Profile lab{cmsCreateLab4Profile(nullptr)};
    // The sampler receives this transform as its cargo, so it has to stay alive until the table
    // has been sampled.
    const std::unique_ptr<void, TransformCloser> to_lab{cmsCreateTransform(
        srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)};
    EXPECT_TRUE(to_lab);

    Profile cmyk{cmsCreateProfilePlaceholder(nullptr)};
    // Version 4 goes with the Lab encoding that cmsFloat2LabEncoded writes; version 2 profiles
    // encode Lab differently.
    cmsSetProfileVersion(cmyk.get(), 4.3);
    cmsSetDeviceClass(cmyk.get(), cmsSigOutputClass);
    cmsSetColorSpace(cmyk.get(), cmsSigCmykData);
    cmsSetPCS(cmyk.get(), cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points for each of four inks make 9^4 = 6561 nodes with three outputs each.
    // Colours between nodes are interpolated.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    EXPECT_TRUE(cmsStageSampleCLut16bit(clut, swapped_ink_sampler, to_lab.get(), 0));
    // A v4 AToB table is saved as curves, CLUT, curves; identity curves fill the outer places.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    EXPECT_TRUE(cmsWriteTag(cmyk.get(), cmsSigAToB0Tag, lut));
    // cmsWriteTag stores its own copy, and the inserted stages belong to the pipeline, so this one
    // call frees them all.
    cmsPipelineFree(lut);
    return save(cmyk);
}

Bytes rgb_profile() { return save(Profile{cmsCreate_sRGBProfile()}); }

// Six pixels for a 3 x 2 picture: bare paper, black, cyan, magenta, yellow and one mixed ink.
// Tests address them by position, with cyan at index 2.
const Bytes kInks{0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 60, 120, 180, 30};

TEST(CmykProfile, ConvertsThroughTheProfileWithOpaqueAlpha) {
    const Bytes profile = swapped_ink_cmyk_profile();
    const auto image = cmyk_to_rgba(kInks, 3, 2, profile);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->pixels.size(), 24u);
    // Only the five plain inks have a listed result. Cyan and yellow are the ones that differ from
    // the formula; magenta gives the same colour on both roads.
    const std::vector<std::array<int, 3>> expected{
        {255, 255, 255}, {0, 0, 0}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto p = pixel_of(*image, i);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], expected[i][c], 3) << "pixel " << i << " channel " << c;
    }
    for (size_t i = 3; i < image->pixels.size(); i += 4) EXPECT_EQ(image->pixels[i], 255);

    // Equal bytes from the helper show that cmyk_to_rgba really used the profile and did not fall
    // back.
    const auto direct = cmyk_profile_to_srgb_rgba(kInks, 3, 2, profile);
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, image->pixels);
}

TEST(CmykProfile, UnusableProfilesFallBackToTheFormula) {
    const auto plain = cmyk_to_rgba(kInks, 3, 2, std::nullopt);
    ASSERT_TRUE(plain);
    // Pins the formula's cyan, so the comparison with this picture further down cannot be met by
    // the profile's yellow.
    EXPECT_EQ(pixel_of(*plain, 2), (std::array<uint8_t, 4>{0, 255, 255, 255}));

    Profile placeholder{cmsCreateProfilePlaceholder(nullptr)};
    cmsSetDeviceClass(placeholder.get(), cmsSigOutputClass);
    cmsSetColorSpace(placeholder.get(), cmsSigCmykData);
    cmsSetPCS(placeholder.get(), cmsSigLabData);
    const std::vector<std::pair<std::string, Bytes>> profiles{
        {"empty", {}},
        {"junk", Bytes(200, 0x33)},
        {"rgb", rgb_profile()},
        {"cmyk without tables", save(placeholder)},
    };
    for (const auto& [name, bytes] : profiles) {
        // The helper reports failure, whereas cmyk_to_rgba must still succeed with exactly the
        // formula's pixels.
        EXPECT_FALSE(cmyk_profile_to_srgb_rgba(kInks, 3, 2, bytes)) << name;
        const auto image = cmyk_to_rgba(kInks, 3, 2, bytes);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(*image, *plain) << name;
    }
}

TEST(CmykProfile, ProfileHelperRefusesShortSamples) {
    // The profile is a working one, so the refusal can only come from the 23 bytes where 24 are
    // needed.
    EXPECT_FALSE(cmyk_profile_to_srgb_rgba(std::span(kInks).first(23), 3, 2, swapped_ink_cmyk_profile()));
}

}  // namespace
}  // namespace morvane::imaging
