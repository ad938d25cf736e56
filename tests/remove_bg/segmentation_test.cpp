// The segmentation road on the stand-in model (logit = sum of the normalised channels, so white
// is foreground and black background): model input values, the sigmoid, the mask fitted back to
// the image, the cut-out composition table, transparent sources, a half-precision export and
// wrong or broken models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/resample/resample.hpp"
#include "remove_bg/segmentation.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "upscale/model_fixture.hpp"

namespace morvane::remove_bg {
namespace {

using imaging::RgbaImage;

// The session is moved out of the build result, so the caller owns it and decides how long it
// lives.
inference::Session open_segmentation(const std::string& name) {
    auto built = build_remove_bg_session(testing::inference_env(), testing::model_path(name));
    EXPECT_TRUE(built.has_value()) << built.error();
    return std::move(built->session);
}

// The full size is reserved up front, so the loop fills the buffer without growing it. Working in
// size_t keeps the byte count out of 32-bit arithmetic.
RgbaImage filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    RgbaImage image{w, h, {}};
    image.pixels.reserve(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

TEST(RemoveBgCompose, FollowsTheAlphaTimesMaskTable) {
    // With d = alpha x mask, the new alpha is (d + 127) / 255 in whole numbers, so d must reach
    // 128 before anything stays visible. Where the result is 0 the colour is cleared too;
    // elsewhere it is kept unchanged and not multiplied by the alpha.
    struct Case {
        uint8_t alpha, mask;
        std::array<uint8_t, 4> expected;
    };
    const Case cases[] = {
        {255, 0, {0, 0, 0, 0}},          // background
        {255, 1, {10, 20, 30, 1}},       // d = 255: alpha 1
        {255, 255, {10, 20, 30, 255}},   // foreground: unchanged
        {0, 255, {0, 0, 0, 0}},          // transparent stays transparent whatever the mask says
        {1, 127, {0, 0, 0, 0}},          // d = 127 < 128
        {1, 128, {10, 20, 30, 1}},       // d = 128: (128 + 127) / 255 = 1
        {128, 128, {10, 20, 30, 64}},    // d = 16384: 16511 / 255 = 64
        {200, 100, {10, 20, 30, 78}},    // d = 20000: 20127 / 255 = 78
    };
    // All cases form one row of pixels, one per case, so index i means the same case in the
    // picture, in the mask and in the table.
    RgbaImage image{uint32_t(std::size(cases)), 1, {}};
    std::vector<uint8_t> mask;
    for (const Case& c : cases) {
        // None of the colour channels is 0, so a cleared pixel can be told from one that kept its
        // colour.
        image.pixels.insert(image.pixels.end(), {10, 20, 30, c.alpha});
        mask.push_back(c.mask);
    }
    const RgbaImage out = compose_cutout(image, mask);
    ASSERT_EQ(out.width, image.width);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::array<uint8_t, 4> got = {out.pixels[4 * i], out.pixels[4 * i + 1], out.pixels[4 * i + 2],
                                            out.pixels[4 * i + 3]};
        EXPECT_EQ(got, cases[i].expected) << "alpha " << int(cases[i].alpha) << " mask " << int(cases[i].mask);
    }
}

TEST(RemoveBgSigmoid, RoundsTheScaledSigmoidHalfUp) {
    const float inf = std::numeric_limits<float>::infinity();
    // The byte is sigmoid x 255 + 0.5 with the fraction cut off: a logit of 0 gives 127.5 + 0.5 =
    // 128. The infinities land on 0 and 255, and not-a-number becomes 0, so this step cannot
    // reveal a broken model; the model run has to do that.
    const std::vector<float> logits = {0.0f, -100.0f, 100.0f, -inf, inf, std::nanf(""), 1.0986123f, -5.958f, 7.3175f};
    // ln 3 gives 0.75 (191.25 + 0.5); the stand-in's black and white logits give 1 and 255.
    EXPECT_EQ(sigmoid_to_alpha(logits), (std::vector<uint8_t>{128, 0, 255, 0, 255, 0, 191, 1, 255}));
}

TEST(RemoveBgInput, IsImageNetNormalisedPlanarRgb) {
    std::vector<uint8_t> rgb(size_t(kModelSide) * kModelSide * 3, 0);
    rgb[0] = 255, rgb[1] = 128, rgb[2] = 7;  // pixel 0
    // The last pixel is checked along with the first, so a wrong plane length or a loop that stops
    // early shows up.
    const size_t last = size_t(kModelSide) * kModelSide - 1;
    rgb[3 * last] = 1, rgb[3 * last + 1] = 2, rgb[3 * last + 2] = 3;
    std::vector<float> tensor(3 * size_t(kModelSide) * kModelSide);
    // The input holds the three channels of a pixel side by side, the tensor holds three whole
    // planes. Red of pixel i lands at i, green at plane + i and blue at 2 x plane + i.
    fill_remove_bg_tensor(rgb, tensor);
    const size_t plane = size_t(kModelSide) * kModelSide;
    const float k = 0.003921569f;
    // The comparisons below are exact, so this helper must do its steps in the same order as the
    // code under test: scale, subtract the mean, multiply by the reciprocal. Dividing by the
    // deviation instead could change the last bit.
    const auto norm = [&](uint8_t b, float mean, float deviation) { return (float(b) * k - mean) * (1.0f / deviation); };
    EXPECT_EQ(tensor[0], norm(255, 0.485f, 0.229f));
    EXPECT_EQ(tensor[plane], norm(128, 0.456f, 0.224f));
    EXPECT_EQ(tensor[2 * plane], norm(7, 0.406f, 0.225f));
    EXPECT_EQ(tensor[last], norm(1, 0.485f, 0.229f));
    EXPECT_EQ(tensor[plane + last], norm(2, 0.456f, 0.224f));
    EXPECT_EQ(tensor[2 * plane + last], norm(3, 0.406f, 0.225f));
    // Index 1 is the red of pixel 1, which is 0. In an interleaved tensor the green of pixel 0
    // would stand here.
    EXPECT_EQ(tensor[1], norm(0, 0.485f, 0.229f));
}

TEST(RemoveBgInput, TransparentImagesAreFlattenedOntoWhiteAndSqueezed) {
    // Black at alpha 128 lets 255 - 128 = 127 parts of the white through, hence the 127 expected
    // below.
    RgbaImage image = filled(2000, 500, {0, 0, 0, 128});
    auto rgb = prepare_remove_bg_rgb(image);
    ASSERT_TRUE(rgb.has_value()) << rgb.error();
    ASSERT_EQ(rgb->size(), size_t(kModelSide) * kModelSide * 3);
    EXPECT_EQ((*rgb)[0], 127) << "black at alpha 128 over white";

    // Opaque: the colours as they are, squeezed with the bilinear filter.
    const RgbaImage pattern = testing::test_pattern(2000, 500);
    std::vector<uint8_t> plain;
    // The pattern is opaque, so dropping the fourth byte of each pixel is all that flattening
    // should amount to.
    for (size_t i = 0; i < pattern.pixels.size(); i += 4) plain.insert(plain.end(), {pattern.pixels[i], pattern.pixels[i + 1], pattern.pixels[i + 2]});
    // The proportions are not kept: the width shrinks from 2000 to 1024 while the height grows
    // from 500 to 1024. The mask has to be stretched back the opposite way.
    auto expected = imaging::resize_plane_u8(plain, 2000, 500, 3, 1024, 1024, imaging::ResampleKernel::Bilinear);
    ASSERT_TRUE(expected.has_value());
    auto got = prepare_remove_bg_rgb(pattern);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *expected);
}

TEST(RemoveBgMask, IsStretchedBackBilinearlyOrLeftAlone) {
    std::vector<uint8_t> mask(size_t(kModelSide) * kModelSide);
    // The values repeat every 251 steps, which does not divide 1024, so neighbouring rows differ
    // and a shift by a whole row would be noticed.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 7 % 251);
    auto same = resize_mask_to_source(mask, 1024, 1024);
    ASSERT_TRUE(same.has_value());
    // At the model's own size the mask must come back byte for byte.
    EXPECT_EQ(*same, mask);
    auto wide = resize_mask_to_source(mask, 2000, 500);
    ASSERT_TRUE(wide.has_value());
    auto expected = imaging::resize_plane_u8(mask, 1024, 1024, 1, 2000, 500, imaging::ResampleKernel::Bilinear);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*wide, *expected);

    // Ten bytes would fit the 5 x 2 target exactly and are still refused, because the length is
    // checked against the model's square and not against the picture.
    auto short_mask = resize_mask_to_source(std::vector<uint8_t>(10), 5, 2);
    ASSERT_FALSE(short_mask.has_value());
    EXPECT_TRUE(testing::starts_with(short_mask.error(), "alpha mask buffer error: ")) << short_mask.error();
}

TEST(RemoveBgCompose, InPlaceGivesTheSamePixels) {
    RgbaImage image = testing::test_pattern(37, 23, true);
    std::vector<uint8_t> mask(37 * 23);
    // The cast keeps the value modulo 256. As 29 is odd and there are 851 entries, every mask
    // value from 0 to 255 occurs.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 29);
    // This has to run before the in-place version, which overwrites the picture that both start
    // from.
    const RgbaImage fresh = compose_cutout(image, mask);
    compose_cutout_in_place(image, mask);
    EXPECT_EQ(image, fresh);
}

class RemoveBgModelTest : public ::testing::Test {
protected:
    inference::Session session_ = open_segmentation("segmentation_channel_sum.onnx");
};

TEST_F(RemoveBgModelTest, AFullSizeImageIsNeitherSqueezedNorStretched) {
    // A checkerboard of single white and black pixels: any resize on either side would blend them.
    RgbaImage board{1024, 1024, std::vector<uint8_t>(size_t(1024) * 1024 * 4, 255)};
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = (y & 1); x < 1024; x += 2)
            for (int c = 0; c < 3; ++c) board.pixels[(size_t(y) * 1024 + x) * 4 + c] = 0;
    // On this path a black pixel gets a mask of 1 and not 0, so its own black colour survives with
    // alpha 1 and both can be checked.
    auto out = run_remove_bg_model(session_, board);
    ASSERT_TRUE(out.has_value()) << out.error();
    for (uint32_t y = 0; y < 1024; ++y) {
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint8_t* p = &out->pixels[(size_t(y) * 1024 + x) * 4];
            // The loop above started each row at x = y & 1 and went on in steps of two, so the
            // black pixels are those where x + y is even.
            const bool black = ((x + y) & 1) == 0;
            // ASSERT stops at the first wrong pixel; EXPECT could print a failure for each of
            // about a million.
            ASSERT_EQ(p[3], black ? 1 : 255) << x << "," << y;
            ASSERT_EQ(p[0], black ? 0 : 255);
        }
    }
}

TEST_F(RemoveBgModelTest, HandingTheImageOverGivesTheSameCutOut) {
    const RgbaImage image = testing::test_pattern(300, 200, true);
    auto kept = run_remove_bg_model(session_, image);
    // A temporary copy is handed over, so the function may use up its buffer while the original
    // stays valid for the caller.
    auto handed = run_remove_bg_model(session_, RgbaImage(image));
    ASSERT_TRUE(kept.has_value()) << kept.error();
    ASSERT_TRUE(handed.has_value()) << handed.error();
    EXPECT_EQ(*handed, *kept);
}

TEST_F(RemoveBgModelTest, AnyImageSizeComesBackAtItsOwnSize) {
    // White left half, black right half, at 2000 x 500.
    RgbaImage image = filled(2000, 500, {255, 255, 255, 255});
    for (uint32_t y = 0; y < 500; ++y)
        for (uint32_t x = 1000; x < 2000; ++x)
            for (int c = 0; c < 3; ++c) image.pixels[(size_t(y) * 2000 + x) * 4 + c] = 0;
    auto out = run_remove_bg_model(session_, image);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->width, 2000u);
    EXPECT_EQ(out->height, 500u);
    // The samples are the first pixel, one at the far right edge and one in the last row. The last
    // of them sits at column 900, 100 columns from the border at 1000; a model column covers about
    // two source columns, so blending does not reach it.
    EXPECT_EQ(out->pixels[3], 255);
    EXPECT_EQ(out->pixels[(size_t(250) * 2000 + 1999) * 4 + 3], 1);
    EXPECT_EQ(out->pixels[(size_t(499) * 2000 + 900) * 4 + 3], 255);
}

TEST_F(RemoveBgModelTest, ATransparentSourceIsFlattenedForTheModelAndKeepsItsAlpha) {
    // Left third invisible, middle third black at half alpha, right third opaque black.
    RgbaImage image = filled(1024, 1024, {0, 0, 0, 255});
    for (uint32_t y = 0; y < 1024; ++y) {
        // Columns 0 to 340 get alpha 0 and columns 341 to 681 get 128; the rest keep the 255 they
        // were filled with. The colour is black throughout, so only the alpha decides what the
        // model sees.
        for (uint32_t x = 0; x < 682; ++x) image.pixels[(size_t(y) * 1024 + x) * 4 + 3] = x < 341 ? 0 : 128;
    }
    auto out = run_remove_bg_model(session_, image);
    ASSERT_TRUE(out.has_value()) << out.error();
    // The pointer leads into the pixels of out, so it can be used only while out lives and is left
    // unchanged.
    const auto at = [&](uint32_t x) { return &out->pixels[(size_t(500) * 1024 + x) * 4]; };
    EXPECT_EQ(std::vector<uint8_t>(at(100), at(100) + 4), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "alpha 0 stays (0, 0, 0, 0) although the model saw white there";
    // The model saw grey 127 (black at alpha 128 over white), logit about 0.65: mask about 168,
    // so alpha about 128 x 168 / 255 = 84. Without flattening it would see black: alpha 1.
    EXPECT_NEAR(at(500)[3], 84, 1);
    // Opaque black gives a mask of 1, and (255 x 1 + 127) / 255 = 1.
    EXPECT_EQ(at(900)[3], 1);
}

TEST(RemoveBgModel, AModelAnsweringNotANumberFails) {
    // Read as background everywhere, its answer would be an empty cut-out passed off as a result.
    const inference::Session broken = open_segmentation("segmentation_nan.onnx");
    auto out = run_remove_bg_model(broken, filled(64, 64, {255, 255, 255, 255}));
    ASSERT_FALSE(out.has_value());
    // The white input would count as foreground on the working model, so the error comes from the
    // model's answer and not from the picture.
    EXPECT_EQ(out.error(), "the model returned invalid values");
}

TEST(RemoveBgModel, TheFp16StandInGivesTheFp32CutOutWithinOneLevel) {
    // Its input and logits pass through float16: the logits move by a few thousandths at most, the
    // sigmoid's bytes by one level where they sit on a rounding edge.
    const inference::Session full = open_segmentation("segmentation_channel_sum.onnx");
    // Both models are given the same picture and return the same kind of result, so the change of
    // precision stays inside the session and callers need not know of it.
    const inference::Session half = open_segmentation("segmentation_channel_sum_fp16.onnx");
    const RgbaImage image = testing::test_pattern(300, 200);
    auto expected = run_remove_bg_model(full, image);
    auto got = run_remove_bg_model(half, image);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(testing::images_match(*expected, *got, {1, 0.0, 1}));
}

TEST(RemoveBgModel, WrongOutputShapeAndBadInputAreReported) {
    const inference::Session half = open_segmentation("segmentation_half_size.onnx");
    auto out = run_remove_bg_model(half, filled(64, 64, {255, 255, 255, 255}));
    ASSERT_FALSE(out.has_value());
    // The text names both shapes: this model answers at 512 x 512, half the side that the mask
    // step expects.
    EXPECT_EQ(out.error(), "unexpected model output shape [1, 1, 512, 512] (expected [1, 1, 1024, 1024])");

    // The same half-size model is used on purpose: the error now speaks of the input, so the
    // picture is checked before the output shape is looked at.
    const RgbaImage empty{0, 0, {}};
    out = run_remove_bg_model(half, empty);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(testing::starts_with(out.error(), "input buffer error: ")) << out.error();
    // A 4 x 4 picture needs 4 x 4 x 4 = 64 bytes and this one holds 10, so its size fields alone
    // do not make it acceptable.
    const RgbaImage short_buffer{4, 4, std::vector<uint8_t>(10)};
    out = run_remove_bg_model(half, short_buffer);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(testing::starts_with(out.error(), "input buffer error: ")) << out.error();
}

}  // namespace
}  // namespace morvane::remove_bg
