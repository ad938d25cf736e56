// A turned JPEG is encoded from rows made out of the source as the encoder asks for them: the file
// must be byte for byte the one made by turning the whole picture and encoding that, with and
// without transparency to flatten.
#include <gtest/gtest.h>

#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "rotate/rotate_flip.hpp"
#include "rotate/rotate_image.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::rotate {
namespace {

TEST(RotateImageFile, JpegFromMadeRowsEqualsTheWholeTurnedPictureEncoded) {
    const morvane::testing::TempDir dir;
    for (const bool alpha : {false, true}) {
        const imaging::RgbaImage picture = morvane::testing::test_pattern(45, 19, alpha);
        auto png = imaging::encode_png(picture);
        ASSERT_TRUE(png) << png.error();
        const auto input = dir / (alpha ? "alpha.png" : "opaque.png");
        morvane::testing::write_file(input, *png);
        for (const uint16_t angle : {0, 90, 180, 270})
            for (const bool h : {false, true})
                for (const bool v : {false, true}) {
                    RotateRequest request;
                    request.input = input.string();
                    request.output = (dir / "out.jpg").string();
                    request.rotate = angle;
                    request.flip_h = h;
                    request.flip_v = v;
                    request.quality = 85;
                    request.background = "#3366cc";
                    request.overwrite = true;
                    auto result = rotate_image_file(request);
                    ASSERT_TRUE(result) << result.error();
                    auto turned = apply_rotate_flip(picture, angle, h, v);
                    ASSERT_TRUE(turned);
                    auto expected = imaging::encode_for_format(OutputFormat::Jpeg, *turned, 85,
                                                               imaging::RgbColor{0x33, 0x66, 0xCC}, {}, {});
                    ASSERT_TRUE(expected);
                    EXPECT_EQ(morvane::testing::read_file(result->output), expected->bytes)
                        << alpha << " " << angle << " " << h << v;
                    EXPECT_EQ(result->width, turned->width);
                    EXPECT_EQ(result->height, turned->height);
                    EXPECT_EQ(!result->warnings.empty(), alpha);
                }
    }
}

}  // namespace
}  // namespace morvane::rotate
