// Mask previews as PNG data URLs, read back three ways: the Base64 text itself, the file's chunks
// with zlib (CRCs, the deflate stream and its Adler-32 checked against the expected rows), and the
// project's image loader.
#include "cutout/mask_png.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"

namespace morvane::cutout {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::string_view kPrefix = "data:image/png;base64,";

/// The payload of a data URL, after checking that it is standard Base64 with its padding.
Bytes decode_data_url(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kPrefix));
    // The prefix check does not stop the function, and substr throws when its start lies past the
    // end, so the start is capped at the text's length.
    const std::string text = url.substr(std::min(url.size(), kPrefix.size()));
    EXPECT_EQ(text.size() % 4, 0u);
    // The longer ending is tested first, because a text ending in two equals signs also ends in
    // one.
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    for (size_t i = 0; i + padding < text.size(); ++i) {
        const char c = text[i];
        const bool standard = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/';
        if (!standard) {
            ADD_FAILURE() << "not in the standard alphabet at " << i << ": " << c;
            return {};
        }
    }
    Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    EXPECT_GE(n, 0);
    // EVP_DecodeBlock counts three bytes for every four characters, padding included, so the
    // padding is taken off here: "TQ==" gives 3, and 3 - 2 leaves one byte, 'M'.
    out.resize(size_t(std::max(n, 0)) - padding);
    return out;
}

// PNG stores integers with the highest byte first: 00 00 01 2c reads as 1 * 256 + 44 = 300.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct PngParts {
    uint32_t width = 0, height = 0;
    uint8_t bit_depth = 0, colour_type = 0;
    Bytes rows;  ///< the inflated image data: a filter byte, then the row
};

/// Walks the chunks, checking every CRC and the chunk order, and inflates the IDAT data with zlib,
/// which checks the stream's Adler-32.
PngParts read_png(const Bytes& png) {
    PngParts parts;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return parts;
    }
    Bytes stream;
    std::vector<std::string> types;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the smallest takes
    // 12 bytes and the next one starts 12 + length further on.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png.data() + at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk runs past the file";
            return parts;
        }
        const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        const uint8_t* data = png.data() + at + 8;
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the count length + 4.
        EXPECT_EQ(crc32(0, png.data() + at + 4, length + 4), be32(data + length)) << type;
        if (type == "IHDR") {
            parts.width = be32(data);
            parts.height = be32(data + 4);
            parts.bit_depth = data[8];
            parts.colour_type = data[9];
        }
        // One compressed stream may be split over several IDAT chunks at any byte, so the pieces
        // are joined before inflating.
        if (type == "IDAT") stream.insert(stream.end(), data, data + length);
        types.push_back(type);
        at += 12 + length;
    }
    EXPECT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    parts.rows.resize(size_t(parts.height) * (1 + size_t(parts.width) * 4));
    uLongf size = uLongf(parts.rows.size());
    // size goes in as the room available and comes back as the bytes written. Too much data fails
    // the call itself; a complete but shorter stream shows only in the comparison after it.
    EXPECT_EQ(uncompress(parts.rows.data(), &size, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_EQ(size, parts.rows.size());
    return parts;
}

/// Unfiltered rows of the expected RGBA pixels.
Bytes expected_rows(const Bytes& mask, uint32_t w, uint32_t h) {
    Bytes rows;
    for (uint32_t y = 0; y < h; ++y) {
        // Filter type 0 stores the row as it is. The test compares filtered bytes, so a writer
        // choosing another filter would fail even with the right pixels.
        rows.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = mask[size_t(y) * w + x];
            const uint8_t white = v > 0 ? 255 : 0;
            rows.insert(rows.end(), {white, white, white, v});
        }
    }
    return rows;
}

struct MaskCase {
    const char* name;
    uint32_t width, height;
    Bytes (*make)(uint32_t w, uint32_t h);
};

Bytes filled(uint32_t w, uint32_t h, uint8_t v) { return Bytes(size_t(w) * h, v); }

/// Pseudo-random values, every one of 0..255 among them.
Bytes noise(uint32_t w, uint32_t h) {
    Bytes m(size_t(w) * h);
    uint32_t s = 12345;
    for (size_t i = 0; i < m.size(); ++i) {
        s = s * 1103515245u + 12345u;
        // The index fills the first 256 places, so a mask needs at least 256 pixels to hold every
        // value. Later ones take bits 16 to 23, since the low bits of such a generator repeat
        // quickly.
        m[i] = i < 256 ? uint8_t(i) : uint8_t(s >> 16);
    }
    return m;
}

/// Runs of 0 and 255 whose byte lengths leave every remainder after matches of 258 (the longest a
/// match can be), soft ramps between them and equal soft values in a row.
Bytes runs(uint32_t w, uint32_t h) {
    Bytes m(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t x = 0;
        // Row y starts with a run of 1 + y pixels. Row 0 has runs of 1, 8, 15 and 22 with the
        // values 0, 255, 40 + 15 = 55 and 0 again; the last run is cut at the row's end.
        for (uint32_t run = 1 + y; x < w; run += 7) {
            const uint8_t v = (run / 7) % 3 == 0 ? 0 : (run / 7) % 3 == 1 ? 255 : uint8_t(40 + run % 200);
            for (uint32_t k = 0; k < run && x < w; ++k) m[size_t(y) * w + x++] = v;
        }
    }
    return m;
}

// The 20000-pixel rows take 80001 bytes each, more than deflate's 32768-byte window, so no match
// can reach the same place in the row above.
const MaskCase kMasks[] = {
    {"one empty pixel", 1, 1, [](uint32_t w, uint32_t h) { return filled(w, h, 0); }},
    {"one soft pixel", 1, 1, [](uint32_t w, uint32_t h) { return filled(w, h, 77); }},
    {"all selected", 300, 7, [](uint32_t w, uint32_t h) { return filled(w, h, 255); }},
    {"nothing selected", 256, 256, [](uint32_t w, uint32_t h) { return filled(w, h, 0); }},
    {"one column", 1, 600, noise},
    {"noise", 67, 45, noise},
    {"runs", 1000, 90, runs},
    {"one long row", 20000, 2, runs},
};

TEST(MaskPngDataUrl, DecodesToWhiteWithTheMaskAsAlpha) {
    for (const MaskCase& c : kMasks) {
        SCOPED_TRACE(c.name);
        const Bytes mask = c.make(c.width, c.height);
        auto url = mask_png_data_url(mask, c.width, c.height);
        ASSERT_TRUE(url.has_value()) << url.error();
        const Bytes png = decode_data_url(*url);

        const PngParts parts = read_png(png);
        EXPECT_EQ(parts.width, c.width);
        EXPECT_EQ(parts.height, c.height);
        EXPECT_EQ(parts.bit_depth, 8);
        EXPECT_EQ(parts.colour_type, 6);  // RGBA
        EXPECT_TRUE(parts.rows == expected_rows(mask, c.width, c.height));

        auto loaded = imaging::load_image_rgba(png, false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        // The sizes are asserted, not just expected, because the loop below indexes the loaded
        // pixels by the mask's length.
        ASSERT_EQ(loaded->image.width, c.width);
        ASSERT_EQ(loaded->image.height, c.height);
        size_t wrong = 0;
        for (size_t i = 0; i < mask.size(); ++i) {
            const uint8_t* p = loaded->image.pixels.data() + i * 4;
            const uint8_t white = mask[i] > 0 ? 255 : 0;
            wrong += p[0] != white || p[1] != white || p[2] != white || p[3] != mask[i];
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(MaskPngDataUrl, RefusesSizesItCannotWrite) {
    const Bytes mask(6, 255);
    // bytes is how much of the six-byte mask is passed, so it must not exceed 6. The cases with
    // bad dimensions also have a length that does not fit them, yet expect the dimension message:
    // dimensions are judged before the length.
    struct Case {
        uint32_t width, height;
        size_t bytes;
        std::string message;
    } cases[] = {
        {0, 4, 6, "mask PNG header failed: invalid image dimensions (0x4)"},
        {3, 0, 6, "mask PNG header failed: invalid image dimensions (3x0)"},
        {3, 2, 5, "mask PNG write failed: the mask holds 5 bytes, expected 6"},
        {0x80000000u, 1, 6, "mask PNG header failed: PNG dimensions 2147483648x1 exceed the 2147483647px limit"},
    };
    for (const Case& c : cases) {
        auto url = mask_png_data_url(std::span(mask).first(c.bytes), c.width, c.height);
        ASSERT_FALSE(url.has_value()) << c.message;
        EXPECT_EQ(url.error(), c.message);
    }
}

}  // namespace
}  // namespace morvane::cutout
