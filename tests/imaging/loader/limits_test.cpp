// The size rule and the decoders' memory caps, on byte-crafted headers: nothing here allocates a
// large picture.
#include <gtest/gtest.h>

#include "imaging/image_loader.hpp"
#include "loader_test_util.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;
using test::patch_jpeg_size;
using test::png_chunk;
using test::png_with_ihdr;

ImageHeader header(uint32_t w, uint32_t h, uint16_t orientation) {
    ImageHeader hd;
    hd.stored_width = w, hd.stored_height = h, hd.orientation = orientation;
    set_upright_size(hd);
    return hd;
}

TEST(CheckImageSize, HundredMillionPixelsIsTheLimit) {
    struct Case {
        uint32_t w, h;
        uint16_t orientation;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {10000, 10000, 1, nullptr},
        {100000000, 1, 1, nullptr},
        {10000, 10001, 1, "image is too large to process (10000x10001)"},
        {10000, 10001, 6, "image is too large to process (10001x10000)"},  // the upright size
        {10000, 10001, 3, "image is too large to process (10000x10001)"},
        {65535, 65535, 8, "image is too large to process (65535x65535)"},
        {4294967295u, 4294967295u, 1, "image is too large to process (4294967295x4294967295)"},  // 64-bit product
        {0, 10, 1, "invalid image dimensions (0x10)"},
        {10, 0, 6, "invalid image dimensions (10x0)"},  // the stored sides
    };
    for (const auto& c : cases) {
        auto r = check_image_size(header(c.w, c.h, c.orientation));
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.w << "x" << c.h;
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.has_value()) << c.w << "x" << c.h << ": " << r.error();
        }
    }
}

TEST(LoadImageRgba, RefusesTooLargeHeadersBeforeDecoding) {
    // A real JPEG whose frame header is rewritten: the probe believes it, the load refuses it.
    Bytes jpeg = make_jpeg(test_pattern(16, 16));
    ASSERT_TRUE(patch_jpeg_size(jpeg, 10000, 10001));
    auto r = load_image_rgba(jpeg, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "image is too large to process (10000x10001)");

    Bytes turned = make_jpeg_with_orientation(test_pattern(16, 16), 6);
    ASSERT_TRUE(patch_jpeg_size(turned, 10000, 10001));
    auto header = probe_image_bytes(turned);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->width, 10001u);
    EXPECT_EQ(header->height, 10000u);
    EXPECT_EQ(load_image_rgba(turned, false).error(), "image is too large to process (10001x10000)");

    // PNG: the same rule from IHDR alone.
    Bytes png = png_with_ihdr(20000, 5001);
    png_chunk(png, "IDAT", {});
    EXPECT_EQ(load_image_rgba(png, false).error(), "image is too large to process (20000x5001)");
}

TEST(LoadImageRgba, ProgressiveJpegOverTheMemoryCapIsRefusedAtDecode) {
    // 10000 x 10000 passes the size rule, but a progressive file keeps every coefficient
    // (2 bytes x 3 components a pixel) besides the 400 MB of RGBA: more than 512 MiB.
    Bytes jpeg = make_jpeg(test_pattern(16, 16), {90, false, true, {}});
    ASSERT_TRUE(patch_jpeg_size(jpeg, 10000, 10000));
    ASSERT_TRUE(probe_image_bytes(jpeg).has_value());
    auto r = load_image_rgba(jpeg, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("cannot decode JPEG: decoding needs ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("above the limit of 536870912 bytes"), std::string::npos) << r.error();
}

TEST(ProbeImageBytes, PngHeaderChunksAreCappedAt64MiB) {
    // An iCCP chunk that claims 80 MB: refused by the header reader without reading or allocating it.
    Bytes png = png_with_ihdr(8, 8);
    png_chunk(png, "iCCP", {'x', 0, 0}, 80u * 1024 * 1024);
    auto r = probe_image_bytes(png);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("cannot decode PNG header: ", 0), 0u) << r.error();
}

TEST(DecodeGifFrame, HugeLogicalScreenIsRefused) {
    // GIF89a, screen 65535 x 65535, no colour table, one 1x1 image: the canvas would be 17 GB.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0};
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 0, 0, 0, 255, 255, 255, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    auto r = decode_gif_frame(gif);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("cannot decode GIF frame: decoding needs ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace morvane::imaging
