// encode_webp: lossy round trips, and the extended container rebuilt around the image chunks when
// a profile or EXIF block is given (VP8X flags, chunk order, pad bytes, RIFF size).
#include <gtest/gtest.h>

#include "container_walk.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/webp_container.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::counting_bytes;
using testing::le32;
using testing::riff_chunks;
using testing::types_of;

using Types = std::vector<std::string>;

// Ramps (as in the JPEG test) so lossy coding stays close; with_alpha adds an alpha ramp.
RgbaImage ramp_picture(uint32_t w, uint32_t h, bool with_alpha) {
    // Both sides must be at least 2, because the ramps divide by w - 1 and h - 1.
    RgbaImage img{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
            // Red runs from 20 in the first column to 220 in the last, green from 30 to 210 down
            // the rows and blue from 40 to 200 along the diagonal, so the casts to a byte never
            // wrap.
            p[0] = uint8_t(20 + 200 * x / (w - 1));
            p[1] = uint8_t(30 + 180 * y / (h - 1));
            p[2] = uint8_t(40 + 160 * (x + y) / (w + h - 2));
            // Alpha goes from 55 in the top row to 255 in the bottom one, so no pixel is fully
            // transparent and its colour still counts.
            p[3] = with_alpha ? uint8_t(55 + 200 * y / (h - 1)) : 255;
        }
    return img;
}

// Three bytes, lowest first, as VP8X stores its canvas sides.
uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

TEST(EncodeWebp, DecodesBackToThePicture) {
    for (const bool alpha : {false, true}) {
        const RgbaImage source = ramp_picture(80, 48, alpha);
        auto webp = encode_webp(source, 90);
        ASSERT_TRUE(webp) << webp.error();
        auto loaded = load_image_rgba(*webp, false);
        ASSERT_TRUE(loaded) << loaded.error();
        // Lossy VP8 with 4:2:0 chroma at quality 90 on smooth ramps.
        EXPECT_TRUE(testing::images_match(source, loaded->image, {.threshold = 6, .allowed_share = 0.02, .hard_limit = 20}))
            << "alpha " << alpha;
    }
}

TEST(EncodeWebp, WithoutMetadataTheEncoderOutputIsKept) {
    auto opaque = encode_webp(ramp_picture(16, 16, false), 80);
    ASSERT_TRUE(opaque);
    // The simple file format: one lossy image chunk and no VP8X. The trailing blank belongs to the
    // four-character code.
    EXPECT_EQ(types_of(riff_chunks(*opaque)), (Types{"VP8 "}));
}

TEST(EncodeWebp, ExtendedContainerLayout) {
    struct Case {
        const char* name;
        bool alpha;
        // A size of 0 gives an empty block, which stands for no metadata: its chunk and its flag
        // must both be absent.
        size_t icc_bytes, exif_bytes;
        Types types;
        uint8_t flags;
    };
    // The flags add up from 0x20 for the profile, 0x10 for alpha and 0x08 for EXIF, so all three
    // give 0x38. ICCP goes before the image data and EXIF after it.
    const Case cases[] = {
        {"profile only", false, 3000, 0, {"VP8X", "ICCP", "VP8 "}, 0x20},
        {"profile and transparency", true, 3000, 0, {"VP8X", "ICCP", "ALPH", "VP8 "}, 0x30},
        {"EXIF only", false, 0, 121, {"VP8X", "VP8 ", "EXIF"}, 0x08},
        {"odd-sized profile and EXIF with alpha", true, 333, 77, {"VP8X", "ICCP", "ALPH", "VP8 ", "EXIF"}, 0x38},
    };
    for (const Case& c : cases) {
        const Bytes icc = counting_bytes(c.icc_bytes, 1);
        const Bytes exif = counting_bytes(c.exif_bytes, 2);
        const RgbaImage source = ramp_picture(37, 21, c.alpha);
        auto webp = encode_webp(source, 75, icc, exif);
        ASSERT_TRUE(webp) << c.name << ": " << webp.error();
        const auto chunks = riff_chunks(*webp);  // checks the RIFF size and the pad bytes
        // Asserted, not just expected, since the checks below take chunk 0 to be VP8X. It also
        // catches a missing ICCP or EXIF chunk, which the loop further down would pass over.
        ASSERT_EQ(types_of(chunks), c.types) << c.name;
        const Bytes& vp8x = chunks[0].data;
        // Four bytes of flags and reserved bits, then three each for canvas width and height, both
        // stored less one.
        ASSERT_EQ(vp8x.size(), 10u);
        // Read as a 32-bit word, so the three reserved bytes after the flags have to be zero as
        // well.
        EXPECT_EQ(le32(vp8x.data()), c.flags) << c.name;
        EXPECT_EQ(le24(&vp8x[4]), 36u) << "canvas width - 1";
        EXPECT_EQ(le24(&vp8x[7]), 20u) << "canvas height - 1";
        // With the odd sizes 333, 121 and 77, equality also shows that the pad byte is not counted
        // in the chunk's length.
        for (const Chunk& chunk : chunks) {
            if (chunk.type == "ICCP") {
                EXPECT_EQ(chunk.data, icc) << c.name;
            }
            if (chunk.type == "EXIF") {
                EXPECT_EQ(chunk.data, exif) << c.name;
            }
        }
        auto loaded = load_image_rgba(*webp, false);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
        // Looser limits than in the round trip above, as quality is 75 here and not 90.
        EXPECT_TRUE(testing::images_match(source, loaded->image, {.threshold = 8, .allowed_share = 0.05, .hard_limit = 32}))
            << c.name;
    }
}

TEST(EncodeWebp, ExifSurvivesExtractionWithOrientationReset) {
    auto webp = encode_webp(ramp_picture(8, 8, false), 80, {}, testing::exif_block_with_orientation(6, true));
    ASSERT_TRUE(webp);
    // Orientation 6 goes in and the block with orientation 1 comes out, the rest of it unchanged.
    EXPECT_EQ(extract_exif_upright(*webp), testing::exif_block_with_orientation(1, true));
}

TEST(EncodeWebp, SizeLimitsAndRefusals) {
    // 16383 is the largest side WebP allows, 2^14 - 1; the picture below is one pixel wider.
    EXPECT_TRUE(check_output_dimensions(OutputFormat::Webp, 16383, 16383));
    auto one = encode_webp(ramp_picture(2, 2, true), 50);
    ASSERT_TRUE(one);
    // Built by hand because ramp_picture would divide by zero for a side of 1.
    RgbaImage pixel{1, 1, {1, 2, 3, 4}};
    EXPECT_TRUE(encode_webp(pixel, 50));

    RgbaImage too_wide{16384, 10, std::vector<uint8_t>(RgbaImage::byte_size(16384, 10))};
    auto webp = encode_webp(too_wide, 80);
    ASSERT_FALSE(webp);
    EXPECT_EQ(webp.error(), "WebP dimensions 16384x10 exceed the 16383px limit");
    EXPECT_TRUE(encode_png(too_wide)) << "the same image is fine as PNG";

    RgbaImage flat{0, 0, {}};
    EXPECT_EQ(encode_webp(flat, 80).error(), "invalid image dimensions (0x0)");

    // libwebp itself refuses a quality above 100; the tools clamp before calling.
    EXPECT_EQ(encode_webp(pixel, 101).error(), "WebP encode failed: VP8_ENC_ERROR_INVALID_CONFIGURATION");
}

// The container rebuild on hand-made RIFF files: what is kept, dropped and carried over.
Bytes riff(std::initializer_list<std::pair<std::string, Bytes>> chunks, bool pad = true) {
    // The form type belongs to the body, because the RIFF size counts it.
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const auto& [code, data] : chunks) {
        body.insert(body.end(), code.begin(), code.end());
        const uint32_t n = uint32_t(data.size());
        // The chunk size is little-endian and leaves out the pad byte.
        body.insert(body.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        body.insert(body.end(), data.begin(), data.end());
        // RIFF chunks start at even offsets, so odd data is followed by a zero byte. Passing pad =
        // false leaves it out, to build a file that ends right after its data.
        if ((n & 1) && pad) body.push_back(0);
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    // Counts everything after this field, pad bytes included. One VP8L chunk of 3 bytes gives 4 +
    // 8 + 3 = 15 without its pad and 16 with it.
    const uint32_t n = uint32_t(body.size());
    out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The old flags 0x2A lack the alpha bit, so 0x10 in the result must come from finding the ALPH
// chunk. The flag byte ends up as 0x02 + 0x10 + 0x20 = 0x32. The unknown XYZW chunk is carried
// over in its place after the image.
TEST(RebuildWebpContainer, DropsOldMetadataKeepsReservedBitsAndOrder) {
    // Old VP8X with reserved bits set in bytes 1..3, the animation bit and stale ICC/EXIF bits.
    const Bytes input = riff({{"VP8X", {0x2A | 0x02, 0x11, 0x22, 0x33, 9, 0, 0, 9, 0, 0}},
                              {"ICCP", {1, 2, 3}},
                              {"ALPH", {7, 7, 7}},
                              {"VP8 ", {5, 5, 5, 5}},
                              {"EXIF", {4}},
                              {"XYZW", {6, 6}}});
    const Bytes icc = {0xAA, 0xBB};
    // The empty EXIF argument means none: the old EXIF chunk is dropped, not kept as a fallback.
    auto out = encoders::rebuild_webp_container(input, 100, 50, icc, {});
    ASSERT_TRUE(out);
    const auto chunks = riff_chunks(*out);
    EXPECT_EQ(types_of(chunks), (Types{"VP8X", "ICCP", "ALPH", "VP8 ", "XYZW"}));
    // Old ICC (0x20) and EXIF (0x08) bits cleared, then alpha and ICC set; reserved bytes kept.
    EXPECT_EQ(le32(chunks[0].data.data()), 0x33221100u | 0x02 | 0x10 | 0x20);
    // The old canvas of 10 x 10 gives way to the 100 x 50 passed in, each side stored less one.
    EXPECT_EQ(le24(&chunks[0].data[4]), 99u);
    EXPECT_EQ(le24(&chunks[0].data[7]), 49u);
    EXPECT_EQ(chunks[1].data, icc);
    EXPECT_EQ(chunks[2].data, (Bytes{7, 7, 7}));
}

TEST(RebuildWebpContainer, LeavesUnreadableInputAlone) {
    const Bytes icc = {1};
    Bytes truncated = riff({{"VP8 ", {1, 2, 3, 4, 5, 6}}});
    // The chunk header still promises 6 bytes, but only 4 remain.
    truncated.resize(truncated.size() - 2);  // payload runs past the end
    struct Case {
        const char* name;
        Bytes input;
    };
    const Case cases[] = {
        {"shorter than 12 bytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}},
        {"not WEBP", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"payload past the end", truncated},
        {"only metadata chunks", riff({{"VP8X", Bytes(10)}, {"ICCP", {1}}, {"EXIF", {2}}})},
    };
    // Each input has to give an empty result, not a partly rebuilt file. The last one parses well
    // but has no image chunk to wrap.
    for (const Case& c : cases) EXPECT_FALSE(encoders::rebuild_webp_container(c.input, 1, 1, icc, {})) << c.name;

    // A last odd chunk whose pad byte is missing is still usable; the rebuilt file gets its pad.
    auto out = encoders::rebuild_webp_container(riff({{"VP8L", {1, 2, 3}}}, false), 1, 1, icc, {});
    ASSERT_TRUE(out);
    // The input had no VP8X, so one is created in front; riff_chunks also checks the pad after the
    // 3-byte VP8L and the 1-byte ICCP.
    EXPECT_EQ(types_of(riff_chunks(*out)), (Types{"VP8X", "ICCP", "VP8L"}));
}

}  // namespace
}  // namespace morvane::imaging
