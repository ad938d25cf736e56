// png_write_rgba in strips (threads other than 1): files libpng decodes to the input's pixels for
// every colour type, sizes down to one row or column and more threads than rows; the joined zlib
// stream inflates with its checksum; the chunks around the image data are libpng's; bad input is
// refused rather than read past.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "container_walk.hpp"
#include "imaging/encoders/png_writer.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using encoders::PngWriteInput;
using encoders::png_write_rgba;
using testing::Bytes;
using testing::png_chunks;
using testing::types_of;

// --- Pictures ------------------------------------------------------------------------------------

uint32_t next(uint32_t& seed) { return seed = seed * 1664525u + 1013904223u; }

/// Every byte random, alpha too: no filter helps, every row's choice is a near tie.
RgbaImage random_picture(uint32_t w, uint32_t h, uint32_t seed = 7) {
    RgbaImage out{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint8_t& b : out.pixels) b = uint8_t(next(seed) >> 24);
    return out;
}

/// Smooth ramps, a hard edge, mild noise and, with alpha, a soft-edged opaque disc on a clear
/// ground, as a cut-out has: Sub, Up, Average and Paeth each win some rows.
RgbaImage photo_like(uint32_t w, uint32_t h, bool with_alpha = false, uint32_t seed = 11) {
    RgbaImage out{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 3.0 + 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int noise = int(next(seed) >> 29) - 4;
            uint8_t* p = &out.pixels[(size_t{y} * w + x) * 4];
            const int edge = x > w / 3 ? 60 : 0;
            p[0] = uint8_t(std::clamp(int(x * 200 / w) + edge + noise, 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 180 / h) + 30 + noise, 0, 255));
            p[2] = uint8_t(std::clamp(int((x + y) * 120 / (w + h)) + 90 - edge + noise, 0, 255));
            const double d = std::hypot(x - cx, y - cy);
            p[3] = with_alpha ? uint8_t(std::clamp((r - d) * 40.0, 0.0, 255.0)) : 255;
        }
    return out;
}

/// Red copied into green and blue.
RgbaImage neutral(RgbaImage image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i];
    return image;
}

// --- Reading back --------------------------------------------------------------------------------

struct Decoded {
    uint32_t width = 0, height = 0;
    int colour_type = -1;
    Bytes samples;  ///< the file's rows as stored, no transforms
    std::string error;
};

struct MemoryReader {
    const Bytes* data;
    size_t at = 8;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (r->data->size() - r->at < length) png_error(png, "read past the end");
    std::memcpy(out, r->data->data() + r->at, length);
    r->at += length;
}

void on_error(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

// Locals are trivially destructible across the setjmp; the rows live in `out`.
bool decode_steps(png_structp png, png_infop info, Decoded& out, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.colour_type = png_get_color_type(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    out.samples.assign(stride * out.height, 0);
    rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.samples.data() + y * stride;
    png_read_image(png, rows.data());
    png_read_end(png, info);  // the rest of the image data and its Adler-32
    return true;
}

/// libpng's own reading, which checks every CRC and the deflate stream's checksum.
Decoded decode_with_libpng(const Bytes& file) {
    Decoded out;
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        out.error = "no PNG signature";
        return out;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out.error, on_error, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file};
    png_set_read_fn(png, &reader, read_from_memory);
    png_set_sig_bytes(png, 8);
    std::vector<png_bytep> rows;
    if (!decode_steps(png, info, out, rows) && out.error.empty()) out.error = "failed";
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

/// The samples a file of the input's colour type stores for its pixels.
Bytes expected_samples(const PngWriteInput& in) {
    Bytes out;
    for (size_t i = 0; i < size_t{in.width} * in.height * 4; i += 4) {
        const uint8_t* p = &in.rgba[i];
        if (in.grey) out.push_back(p[0]);
        else out.insert(out.end(), p, p + 3);
        if (!in.drop_alpha) out.push_back(p[3]);
    }
    return out;
}

Bytes idat_stream(const Bytes& png) {
    Bytes stream;
    for (const auto& chunk : png_chunks(png))
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    return stream;
}

// --- Round trips ---------------------------------------------------------------------------------

TEST(PngStrips, RoundTripsDecodeToTheInputPixels) {
    const Bytes icc = testing::counting_bytes(300, 5);
    const auto iccp = encoders::iccp_payload(icc);
    ASSERT_TRUE(iccp);
    const Bytes exif = testing::exif_block_with_orientation(1);
    struct Case {
        const char* name;
        RgbaImage image;
        uint32_t threads;
        bool drop_alpha = false;
        bool grey = false;
        bool metadata = false;
        int level = 1;
    };
    const Case cases[] = {
        {"photo-like, odd sides", photo_like(301, 203), 7},
        {"photo-like with a soft alpha edge", photo_like(256, 190, true), 5},
        {"random RGBA", random_picture(97, 61), 4},
        {"one row, more threads than rows", photo_like(513, 1, true), 8},
        {"one column", photo_like(1, 300, true), 16},
        {"one pixel", random_picture(1, 1), 3},
        {"five rows on fifteen threads", photo_like(130, 5), 15},
        {"a strip a row", random_picture(9, 40), 40},
        {"RGB from drop_alpha", photo_like(257, 129, true), 3, true},
        {"random RGB", random_picture(31, 77), 6, true},
        {"grey", neutral(photo_like(123, 88)), 4, true, true},
        {"grey and alpha", neutral(photo_like(123, 88, true)), 4, false, true},
        {"with iCCP and eXIf", photo_like(64, 48, true), 2, false, false, true},
        {"level 0 (stored)", photo_like(70, 90), 3, false, false, false, 0},
        {"level 6", photo_like(70, 90), 3, false, false, false, 6},
        {"level 9", random_picture(70, 90), 3, false, false, false, 9},
        {"zlib's default level", photo_like(70, 90), 3, false, false, false, Z_DEFAULT_COMPRESSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngWriteInput in;
        in.rgba = c.image.pixels;
        in.width = c.image.width;
        in.height = c.image.height;
        in.drop_alpha = c.drop_alpha;
        in.grey = c.grey;
        in.compression_level = c.level;
        in.threads = c.threads;
        if (c.metadata) {
            in.iccp = *iccp;
            in.exif = exif;
        }
        const auto png = png_write_rgba(in);
        ASSERT_TRUE(png) << png.error().message;

        const Decoded decoded = decode_with_libpng(*png);
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.width, c.image.width);
        EXPECT_EQ(decoded.height, c.image.height);
        const int colour_type = c.grey ? (c.drop_alpha ? 0 : 4) : (c.drop_alpha ? 2 : 6);
        EXPECT_EQ(decoded.colour_type, colour_type);
        EXPECT_TRUE(decoded.samples == expected_samples(in)) << "the samples differ";

        // The project's loader, on the RGBA it hands every tool.
        RgbaImage expected = c.image;
        if (c.drop_alpha)
            for (size_t i = 3; i < expected.pixels.size(); i += 4) expected.pixels[i] = 255;
        auto loaded = load_image_rgba(*png, false);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_TRUE(testing::images_match(expected, loaded->image));

        // One zlib stream for all strips: header of the level as zlib writes it, the Adler-32 of
        // every filtered row at the end, one filter byte (0..4) a row.
        const Bytes stream = idat_stream(*png);
        ASSERT_GE(stream.size(), 6u);
        Bytes reference(compressBound(1));
        uLongf reference_length = reference.size();
        ASSERT_EQ(compress2(reference.data(), &reference_length, reinterpret_cast<const Bytef*>("x"), 1, c.level), Z_OK);
        EXPECT_EQ(stream[0], reference[0]);
        EXPECT_EQ(stream[1], reference[1]) << "FLEVEL and FCHECK";
        const uint32_t channels = (c.grey ? 1 : 3) + (c.drop_alpha ? 0 : 1);
        const size_t row_bytes = 1 + size_t{c.image.width} * channels;
        Bytes rows(row_bytes * c.image.height + 1);
        uLongf length = rows.size();
        ASSERT_EQ(uncompress(rows.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
        ASSERT_EQ(length, row_bytes * c.image.height);
        for (size_t y = 0; y < c.image.height; ++y) EXPECT_LE(rows[y * row_bytes], 4) << "row " << y;

        const auto types = types_of(png_chunks(*png));
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        if (c.metadata) {
            const auto chunks = png_chunks(*png);
            ASSERT_GE(chunks.size(), 4u);
            EXPECT_EQ(chunks[1].type, "iCCP");
            EXPECT_EQ(chunks[1].data, *iccp);
            EXPECT_EQ(chunks[2].type, "eXIf");
            EXPECT_EQ(chunks[2].data, exif);
        }
    }
}

// The strips use the row filters well: the file stays close to libpng's, and a smooth picture is
// far smaller filtered than it would be with every row unfiltered.
TEST(PngStrips, FilteredAsWellAsLibpngNearly) {
    const RgbaImage image = photo_like(640, 480, true);
    PngWriteInput in;
    in.rgba = image.pixels;
    in.width = image.width;
    in.height = image.height;
    in.compression_level = 1;
    const auto single = png_write_rgba(in);
    in.threads = 8;
    const auto strips = png_write_rgba(in);
    ASSERT_TRUE(single && strips);
    EXPECT_LT(double(strips->size()), 1.1 * double(single->size()));

    Bytes unfiltered;
    for (uint32_t y = 0; y < image.height; ++y) {
        unfiltered.push_back(0);
        const auto row = image.pixels.begin() + long(size_t{y} * image.width * 4);
        unfiltered.insert(unfiltered.end(), row, row + long(image.width) * 4);
    }
    Bytes deflated(compressBound(uLong(unfiltered.size())));
    uLongf length = deflated.size();
    ASSERT_EQ(compress2(deflated.data(), &length, unfiltered.data(), uLong(unfiltered.size()), 1), Z_OK);
    EXPECT_LT(double(strips->size()), 0.8 * double(length));
}

// 0 lets the writer choose: a picture too small for several strips takes libpng's path, byte for
// byte; a large one is split whenever there is more than one processor.
TEST(PngStrips, ZeroThreadsChoosesFromThePictureSize) {
    const RgbaImage small = photo_like(100, 60);
    PngWriteInput in;
    in.rgba = small.pixels;
    in.width = small.width;
    in.height = small.height;
    in.compression_level = 1;
    const auto single = png_write_rgba(in);
    in.threads = 0;
    const auto chosen = png_write_rgba(in);
    ASSERT_TRUE(single && chosen);
    EXPECT_EQ(*chosen, *single);

    const RgbaImage large = photo_like(1440, 960, true);
    in.rgba = large.pixels;
    in.width = large.width;
    in.height = large.height;
    const auto split = png_write_rgba(in);
    ASSERT_TRUE(split) << split.error().message;
    const Decoded decoded = decode_with_libpng(*split);
    ASSERT_EQ(decoded.error, "");
    EXPECT_TRUE(decoded.samples == large.pixels);
    in.threads = 1;
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_NE(*split, *png_write_rgba(in)) << "not split";
    }
}

TEST(PngStrips, Refusals) {
    const RgbaImage image = photo_like(8, 8);
    struct Case {
        const char* name;
        uint32_t width, height;
        size_t buffer_bytes;
        int level;
        encoders::PngWriteStep step;
    };
    const Case cases[] = {
        {"zero width", 0, 8, 256, 1, encoders::PngWriteStep::Image},
        {"zero height", 8, 0, 256, 1, encoders::PngWriteStep::Image},
        {"buffer one byte short", 8, 8, 255, 1, encoders::PngWriteStep::Image},
        {"sides whose product wraps in 32 bits", 65536, 65536, 256, 1, encoders::PngWriteStep::Image},
        {"level 10", 8, 8, 256, 10, encoders::PngWriteStep::Image},
        {"level -2", 8, 8, 256, -2, encoders::PngWriteStep::Image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngWriteInput in;
        in.rgba = std::span(image.pixels).first(c.buffer_bytes);
        in.width = c.width;
        in.height = c.height;
        in.compression_level = c.level;
        in.threads = 4;
        const auto png = png_write_rgba(in);
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error().step, c.step);
        EXPECT_FALSE(png.error().message.empty());
    }
}

// Patches laid over the rows while encoding: the file equals the encoding of the patched copy, on
// libpng's path and in strips (where a patched row is also the next row's prior), for every
// colour type; a patch reaching outside the picture is refused.
TEST(PngStrips, PatchesEncodeAsThePatchedPicture) {
    const RgbaImage base = photo_like(97, 83, true);
    const RgbaImage first = random_picture(30, 20, 3);
    const RgbaImage second = random_picture(12, 50, 5);
    const encoders::PngPatch patches[] = {
        {5, 10, 30, 20, first.pixels},
        {20, 25, 12, 50, second.pixels},  // over part of the first, and across a strip border
        {85, 82, 12, 1, std::span(second.pixels).first(48)},
    };
    RgbaImage patched = base;
    for (const encoders::PngPatch& p : patches)
        for (uint32_t y = 0; y < p.height; ++y)
            std::memcpy(&patched.pixels[(size_t{p.y + y} * base.width + p.x) * 4], p.rgba.data() + size_t{y} * p.width * 4,
                        size_t{p.width} * 4);
    for (uint32_t threads : {1u, 3u, 7u}) {
        for (bool drop_alpha : {false, true}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, drop alpha " << drop_alpha);
            PngWriteInput with;
            with.rgba = base.pixels;
            with.width = base.width;
            with.height = base.height;
            with.drop_alpha = drop_alpha;
            with.threads = threads;
            with.compression_level = 1;
            with.patches = patches;
            PngWriteInput plain = with;
            plain.rgba = patched.pixels;
            plain.patches = {};
            const auto got = png_write_rgba(with);
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *png_write_rgba(plain));
        }
    }
    const encoders::PngPatch outside[] = {{90, 0, 8, 1, std::span(second.pixels).first(32)}};
    PngWriteInput bad;
    bad.rgba = base.pixels;
    bad.width = base.width;
    bad.height = base.height;
    bad.patches = outside;
    EXPECT_FALSE(png_write_rgba(bad));
}

}  // namespace
}  // namespace morvane::imaging
