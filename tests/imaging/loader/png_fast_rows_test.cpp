// The fast PNG path must decode exactly what libpng decodes, and hand every file it is not sure
// of back to libpng: row filters against a plain reference, whole files against libpng's own rows.
#include "imaging/codecs/png_fast_rows.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "imaging/codecs/png_codec.hpp"
#include "loader_test_util.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging::codecs {
namespace {

using namespace morvane::testing;
using imaging::test::png_chunk;
using imaging::test::png_with_ihdr;

uint8_t reference_paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

std::vector<uint8_t> reference_unfilter(uint8_t filter, std::vector<uint8_t> row, const std::vector<uint8_t>& up,
                                        unsigned bpp) {
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        const int add = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? reference_paeth(a, b, c) : 0;
        row[i] = uint8_t(row[i] + add);
    }
    return row;
}

TEST(PngFastRows, EveryFilterMatchesThePlainRuleOnRandomAndTiedBytes) {
    uint32_t state = 7;
    const auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (const unsigned bpp : {3u, 4u})
        for (const size_t pixels : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(301)})
            for (uint8_t filter = 0; filter <= 4; ++filter)
                for (int pattern = 0; pattern < 3; ++pattern) {
                    // Random bytes; few distinct values (ties between a, b and c); extremes (wrap-around).
                    std::vector<uint8_t> row(pixels * bpp), up(pixels * bpp);
                    for (size_t i = 0; i < row.size(); ++i) {
                        const uint32_t r = next() >> 16, u = next() >> 16;
                        row[i] = pattern == 0 ? uint8_t(r) : pattern == 1 ? uint8_t(r % 3 * 7) : uint8_t(r & 1 ? 255 : 0);
                        up[i] = pattern == 0 ? uint8_t(u) : pattern == 1 ? uint8_t(u % 3 * 7) : uint8_t(u & 1 ? 255 : 1);
                    }
                    const auto expected = reference_unfilter(filter, row, up, bpp);
                    ASSERT_TRUE(png_unfilter_row(filter, row.data(), up.data(), row.size(), bpp));
                    ASSERT_EQ(row, expected) << "bpp " << bpp << " pixels " << pixels << " filter " << int(filter)
                                             << " pattern " << pattern;
                }
    std::vector<uint8_t> row(8), up(8);
    EXPECT_FALSE(png_unfilter_row(5, row.data(), up.data(), row.size(), 4));
}

// libpng's rows with the loader's transforms, for comparison.
struct LibpngRead {
    const std::vector<uint8_t>* bytes;
    size_t at = 8;
};
std::optional<RgbaImage> libpng_rgba(const std::vector<uint8_t>& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngRead state{&bytes};
    std::optional<RgbaImage> result;
    RgbaImage image;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_sig_bytes(png, 8);
        png_set_read_fn(png, &state, [](png_structp p, png_bytep out, png_size_t n) {
            auto* s = static_cast<LibpngRead*>(png_get_io_ptr(p));
            if (s->at + n > s->bytes->size()) png_error(p, "end");
            std::memcpy(out, s->bytes->data() + s->at, n);
            s->at += n;
        });
        png_read_info(png, info);
        image.width = png_get_image_width(png, info);
        image.height = png_get_image_height(png, info);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        image.pixels.resize(RgbaImage::byte_size(image.width, image.height));
        for (uint32_t y = 0; y < image.height; ++y) rows.push_back(image.pixels.data() + size_t(y) * image.width * 4);
        png_read_image(png, rows.data());
        result = std::move(image);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

RgbaImage noisy_picture(uint32_t w, uint32_t h) {
    RgbaImage image = test_pattern(w, h);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint8_t(image.pixels[i] + (i * 2654435761u >> 27) + (i % 7 == 0 ? 128 : 0));
    return image;
}

TEST(PngFastRows, FilesOfEveryFilterAndSizeDecodeAsLibpngDecodesThem) {
    for (const int colour : {2, 6})
        for (const int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                                  PNG_ALL_FILTERS})
            for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{3u, 5u}, std::pair{17u, 9u}, std::pair{255u, 31u}}) {
                PngFixture options;
                options.color_type = colour;
                options.filters = filters;
                const Bytes file = make_png(noisy_picture(w, h), options);
                const auto expected = libpng_rgba(file);
                ASSERT_TRUE(expected);
                const auto fast = png_decode_common_rgba(file);
                ASSERT_TRUE(fast) << "colour " << colour << " filters " << filters << " " << w << "x" << h;
                ASSERT_EQ(*fast, *expected) << "colour " << colour << " filters " << filters << " " << w << "x" << h;
                const auto decoded = png_decode_rgba(file);
                ASSERT_TRUE(decoded) << decoded.error();
                EXPECT_EQ(*decoded, *expected);
            }
}

// A hand-made RGBA file: `raw` is the filtered rows (filter byte first), its zlib stream split into
// IDAT chunks of `piece` bytes.
Bytes handmade_png(uint32_t w, uint32_t h, const std::vector<uint8_t>& raw, size_t piece) {
    std::vector<uint8_t> out = png_with_ihdr(w, h);
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> stream(size);
    compress2(stream.data(), &size, raw.data(), uLong(raw.size()), 6);
    stream.resize(size);
    for (size_t at = 0; at < stream.size(); at += piece)
        png_chunk(out, "IDAT", std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(at),
                                                     stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + piece))));
    png_chunk(out, "IEND", {});
    return out;
}

TEST(PngFastRows, ImageDataSplitOverManySmallChunksIsJoined) {
    const uint32_t w = 9, h = 4;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(uint8_t(y % 5));
        for (uint32_t i = 0; i < w * 4; ++i) raw.push_back(uint8_t(i * 31 + y * 7));
    }
    for (const size_t piece : {size_t(1), size_t(3), size_t(1000)}) {
        const Bytes file = handmade_png(w, h, raw, piece);
        const auto fast = png_decode_common_rgba(file);
        ASSERT_TRUE(fast) << piece;
        EXPECT_EQ(*fast, *libpng_rgba(file)) << piece;
    }
}

TEST(PngFastRows, AnythingUncommonOrDamagedIsLeftToLibpng) {
    const RgbaImage picture = noisy_picture(20, 6);
    std::vector<uint8_t> rows;  // valid RGBA rows, no filter
    for (uint32_t y = 0; y < 6; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), picture.pixels.begin() + std::ptrdiff_t(y * 80), picture.pixels.begin() + std::ptrdiff_t(y * 80 + 80));
    }
    std::vector<uint8_t> bad_filter = rows;
    bad_filter[81 * 3] = 5;
    std::vector<uint8_t> extra = rows;
    extra.insert(extra.end(), 40, 0);
    std::vector<uint8_t> short_rows(rows.begin(), rows.end() - 10);
    Bytes bad_crc = make_png(picture);
    bad_crc[bad_crc.size() - 20] ^= 0xFF;
    Bytes cut = make_png(picture);
    cut.resize(cut.size() - 30);

    struct Case {
        const char* name;
        Bytes file;
        bool decodes;  // libpng's verdict, which the loader keeps
        bool fast = false;  // the fast path takes it
    };
    const Case cases[] = {
        {"tRNS", make_png(picture, {.color_type = 2, .trns = true}), true},
        {"16-bit", make_png(picture, {.bit_depth = 16}), true},
        {"palette", make_png(picture, {.color_type = 3}), true},
        {"grey", make_png(picture, {.color_type = 0}), true},
        {"interlaced", make_png(picture, {.interlaced = true}), true},
        {"bad IDAT CRC", bad_crc, false},
        {"cut in IDAT", cut, false},
        {"filter byte 5", handmade_png(20, 6, bad_filter, 1000), false},
        // Once every row is read the picture is complete: the fast path stops there as libpng does.
        {"data beyond the last row", handmade_png(20, 6, extra, 1000), true, true},
        {"rows missing", handmade_png(20, 6, short_rows, 1000), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(png_decode_common_rgba(c.file).has_value(), c.fast) << c.name;
        const auto decoded = png_decode_rgba(c.file);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name << ": " << (decoded ? "" : decoded.error());
    }
    // Extra data after the rows is libpng's benign case: the rows are still the picture.
    const auto extra_decoded = png_decode_rgba(handmade_png(20, 6, extra, 1000));
    ASSERT_TRUE(extra_decoded);
    EXPECT_EQ(extra_decoded->pixels, picture.pixels);
}


// Pseudo-random RGBA rows (filter byte 0) in which the 64 bytes from `run_at` in every row repeat
// the bytes `distance` back, so that deflate codes them as one match reaching that far.
std::vector<uint8_t> rows_reaching_back(uint32_t w, uint32_t h, size_t distance, size_t run_at, uint32_t seed) {
    const size_t row = size_t(w) * 4 + 1;
    std::vector<uint8_t> raw(row * h);
    for (size_t i = 0; i < raw.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const size_t x = i % row;
        raw[i] = x == 0 ? 0 : i >= distance && x >= run_at && x < run_at + 64 ? raw[i - distance] : uint8_t(seed >> 16);
    }
    return raw;
}

// Deflated with a 32 KiB window, then the zlib header rewritten to declare a window of
// 2^window_bits bytes (8 to 15), so the data may reach further back than the header allows. The
// filtered strategy leaves the short matches that random bytes offer by chance as literals.
std::vector<uint8_t> zlib_declaring_window(const std::vector<uint8_t>& raw, int window_bits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_FILTERED);
    std::vector<uint8_t> stream(deflateBound(&z, uLong(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    deflate(&z, Z_FINISH);
    stream.resize(z.total_out);
    deflateEnd(&z);
    stream[0] = uint8_t((window_bits - 8) << 4 | 8);
    const unsigned flags = stream[1] & 0xE0u;
    stream[1] = uint8_t(flags | (31 - (unsigned(stream[0]) * 256 + flags) % 31) % 31);
    return stream;
}

// An 8-bit PNG of the colour type (6 RGBA, 4 grey+alpha) holding `stream` in IDAT chunks of the
// given sizes, the last chunk taking the rest.
Bytes png_holding(uint32_t w, uint32_t h, uint8_t colour, const std::vector<uint8_t>& stream,
                  const std::vector<size_t>& chunk_sizes = {}) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    imaging::test::put_be32(ihdr, w);
    imaging::test::put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, colour, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    size_t at = 0;
    for (const size_t size : chunk_sizes) {
        const size_t take = std::min(size, stream.size() - at);
        png_chunk(out, "IDAT", std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + take)));
        at += take;
    }
    png_chunk(out, "IDAT", std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(at), stream.end()));
    png_chunk(out, "IEND", {});
    return out;
}

// A match may reach only as far back as the zlib header's window allows, counted from where
// libpng's inflate call started (a row, or a piece of image data), so whether a stream decodes
// depends on the window and on the places the calls start: the fast path must agree everywhere.
TEST(PngFastRows, StreamsReachingPastTheirDeclaredWindowAreJudgedAsLibpngJudgesThem) {
    struct Shape {
        uint32_t w, h;
        size_t run_at;               // where in each row the far match starts
        std::vector<size_t> chunks;  // IDAT sizes but the last
    };
    const Shape shapes[] = {
        {50, 40, 100, {}},             // rows of 201 bytes, one chunk of one piece
        {300, 30, 100, {}},            // rows of 1201 bytes, one chunk of several pieces
        {300, 30, 700, {}},
        {300, 30, 700, {5000, 5000}},  // pieces cut short by the chunks
        {300, 30, 700, {3, 9000, 1}},
    };
    int refused = 0, decoded_small_window = 0;
    for (const int window_bits : {8, 9, 12, 15})
        for (const size_t distance : {size_t(200), size_t(600), size_t(3000)})
            for (const Shape& shape : shapes) {
                const auto raw = rows_reaching_back(shape.w, shape.h, distance, shape.run_at, uint32_t(distance));
                const Bytes file = png_holding(shape.w, shape.h, 6, zlib_declaring_window(raw, window_bits), shape.chunks);
                const std::string name = "window 2^" + std::to_string(window_bits) + ", " + std::to_string(distance) +
                                         " back at " + std::to_string(shape.run_at) + ", " + std::to_string(shape.w) +
                                         " wide, " + std::to_string(shape.chunks.size() + 1) + " chunks";
                const auto expected = libpng_rgba(file);
                const auto fast = png_decode_common_rgba(file);
                ASSERT_EQ(fast.has_value(), expected.has_value()) << name;
                if (expected) {
                    EXPECT_EQ(*fast, *expected) << name;
                }
                const auto decoded = png_decode_rgba(file);
                ASSERT_EQ(decoded.has_value(), expected.has_value()) << name;
                if (!expected) {
                    EXPECT_EQ(decoded.error(), "IDAT: invalid distance too far back") << name;
                    ++refused;
                } else if (size_t(1) << window_bits < distance) {
                    ++decoded_small_window;
                }
            }
    // The table reaches both verdicts where the window is too small.
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded_small_window, 0);
    // A 256-byte window with data reaching 600 bytes back, rows shorter than that.
    const Bytes too_far = png_holding(50, 40, 6, zlib_declaring_window(rows_reaching_back(50, 40, 600, 100, 1), 8));
    EXPECT_FALSE(png_decode_common_rgba(too_far));
    const auto decoded = png_decode_rgba(too_far);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "IDAT: invalid distance too far back");
}


// Image data of kPngPipelineBytes or more is inflated on a thread of its own, into a ring of row
// bands that wraps several times here (a band is about 128 KiB); the rows, and the verdicts on
// files that fail in the first band, in a middle one or in the last row, are those of one thread.
TEST(PngFastRows, LargeImagesDecodeAsLibpngDecodesThem) {
    const uint32_t w = 640, h = 600;
    for (const int colour : {2, 6}) {
        ASSERT_GE((size_t(w) * (colour == 6 ? 4 : 3) + 1) * h, kPngPipelineBytes);
        for (const int filters : {PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
            PngFixture options;
            options.color_type = colour;
            options.filters = filters;
            const Bytes file = make_png(noisy_picture(w, h), options);
            const auto expected = libpng_rgba(file);
            ASSERT_TRUE(expected);
            const auto fast = png_decode_common_rgba(file);
            ASSERT_TRUE(fast) << "colour " << colour << " filters " << filters;
            EXPECT_EQ(*fast, *expected) << "colour " << colour << " filters " << filters;
        }
    }

    const RgbaImage picture = noisy_picture(w, h);
    const size_t row = size_t(w) * 4 + 1;
    std::vector<uint8_t> rows;  // valid RGBA rows, no filter
    for (uint32_t y = 0; y < h; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), picture.pixels.begin() + std::ptrdiff_t(y * w * 4),
                    picture.pixels.begin() + std::ptrdiff_t((y + 1) * w * 4));
    }
    const auto with_filter_byte = [&](uint32_t y, uint8_t filter) {
        std::vector<uint8_t> raw = rows;
        raw[y * row] = filter;
        return raw;
    };
    const auto first_rows = [&](size_t bytes) { return std::vector<uint8_t>(rows.begin(), rows.begin() + std::ptrdiff_t(bytes)); };
    std::vector<uint8_t> extra = rows;
    extra.insert(extra.end(), 5000, 0);

    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
        bool decodes;
    };
    const Case cases[] = {
        {"all rows", rows, true},
        {"data beyond the last row", extra, true},
        {"filter byte 5 in the first row", with_filter_byte(0, 5), false},
        {"filter byte 5 in a middle row", with_filter_byte(h / 2, 5), false},
        {"filter byte 5 in the last row", with_filter_byte(h - 1, 5), false},
        {"image data ending in a middle row", first_rows(row * (h / 2) + 100), false},
        {"image data ending in the last row", first_rows(rows.size() - 1), false},
    };
    for (const Case& c : cases)
        for (const size_t piece : {size_t(1000), size_t(1) << 20}) {
            const Bytes file = handmade_png(w, h, c.raw, piece);
            const auto fast = png_decode_common_rgba(file);
            ASSERT_EQ(fast.has_value(), c.decodes) << c.name << ", chunks of " << piece;
            if (fast) {
                EXPECT_EQ(fast->pixels, picture.pixels) << c.name << ", chunks of " << piece;
            }
            const auto decoded = png_decode_rgba(file);
            EXPECT_EQ(decoded.has_value(), c.decodes) << c.name << ", chunks of " << piece;
        }

    // A stream whose far matches the declared window forbids fails as it does on one thread.
    const Bytes too_far = png_holding(w, h, 6, zlib_declaring_window(rows_reaching_back(w, h, 600, 100, 1), 8));
    EXPECT_FALSE(png_decode_common_rgba(too_far));
    const auto refused = png_decode_rgba(too_far);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "IDAT: invalid distance too far back");
}

// The picture's rows unfiltered in the colour type: 6 RGBA, or 4 grey+alpha (the red channel as
// grey), which only libpng decodes; and what the loader makes of them.
std::vector<uint8_t> plain_rows(const RgbaImage& picture, uint8_t colour) {
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.pixels.data() + (size_t(y) * picture.width + x) * 4;
            if (colour == 6) raw.insert(raw.end(), p, p + 4);
            else raw.insert(raw.end(), {p[0], p[3]});
        }
    }
    return raw;
}
RgbaImage as_decoded(RgbaImage picture, uint8_t colour) {
    if (colour == 4)
        for (size_t i = 0; i < picture.pixels.size(); i += 4) picture.pixels[i + 1] = picture.pixels[i + 2] = picture.pixels[i];
    return picture;
}

// A zlib stream in three parts: the rows, flushed so that they end on a byte of their own; then
// `zeros_mib` MiB of zeros (one flushed MiB, repeated: each copy stands alone, so the stream stays
// valid and small); then, when `ends`, the final block and the checksum of everything.
struct RowsAndZeros {
    std::vector<uint8_t> rows, zeros, end;
};
RowsAndZeros rows_then_zeros(const std::vector<uint8_t>& raw, size_t zeros_mib, bool ends) {
    z_stream z{};
    deflateInit(&z, 9);
    const auto run = [&](const uint8_t* in, size_t size, int flush) {
        std::vector<uint8_t> out(deflateBound(&z, uLong(size)) + 64);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = uInt(size);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const std::vector<uint8_t> mib(size_t(1) << 20, 0);
    RowsAndZeros parts;
    parts.rows = run(raw.data(), raw.size(), Z_FULL_FLUSH);
    const std::vector<uint8_t> one = run(mib.data(), mib.size(), Z_FULL_FLUSH);
    for (size_t i = 0; i < zeros_mib; ++i) parts.zeros.insert(parts.zeros.end(), one.begin(), one.end());
    if (ends) {
        parts.end = run(nullptr, 0, Z_FINISH);
        const z_off64_t zeros = z_off64_t(zeros_mib) << 20;
        const uLong check = adler32_combine64(adler32(1L, raw.data(), uInt(raw.size())), uLong(zeros % 65521) << 16 | 1, zeros);
        for (int i = 0; i < 4; ++i) parts.end[parts.end.size() - 4 + size_t(i)] = uint8_t(check >> (24 - 8 * i));
    }
    deflateEnd(&z);
    return parts;
}

std::vector<uint8_t> joined(std::initializer_list<const std::vector<uint8_t>*> parts) {
    std::vector<uint8_t> out;
    for (const auto* part : parts) out.insert(out.end(), part->begin(), part->end());
    return out;
}

// The offset of the CRC of the n-th IDAT chunk.
size_t idat_crc_at(const Bytes& png, int n) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0 && n-- == 0) return at + 8 + length;
        at += length + 12;
    }
    throw std::runtime_error("no such IDAT chunk");
}

// Every row read is the whole picture: whatever the image data holds after the last row (a few
// kilobytes can inflate to gigabytes of zeros) is never inflated, by either reader, and faults
// there no longer matter. The chunk the rows end in is still checked as libpng checks it.
TEST(PngFastRows, ImageDataAfterTheLastRowIsNotInflated) {
    const RgbaImage picture = test_pattern(40, 24, true);
    for (const uint8_t colour : {uint8_t(6), uint8_t(4)}) {
        const std::vector<uint8_t> raw = plain_rows(picture, colour);
        const RowsAndZeros ending = rows_then_zeros(raw, 64, true);
        const RowsAndZeros endless = rows_then_zeros(raw, 16, false);
        const std::vector<uint8_t> whole = joined({&ending.rows, &ending.zeros, &ending.end});
        const std::vector<uint8_t> trailing = joined({&ending.zeros, &ending.end});

        Bytes bad_crc_after = png_holding(40, 24, colour, joined({&ending.rows, &trailing}), {ending.rows.size()});
        bad_crc_after[idat_crc_at(bad_crc_after, 1)] ^= 0x01;
        Bytes bad_crc_where_rows_end = png_holding(40, 24, colour, whole);
        bad_crc_where_rows_end[idat_crc_at(bad_crc_where_rows_end, 0)] ^= 0x01;
        Bytes cut = png_holding(40, 24, colour, whole);
        cut.resize(cut.size() - 12 - 4 - trailing.size() / 2);

        struct Case {
            const char* name;
            Bytes file;
            const char* error;  // nullptr: decodes to the picture
            bool fast;          // the fast path takes it (RGBA only)
        };
        const Case cases[] = {
            {"64 MiB of zeros after the rows, then the end", png_holding(40, 24, colour, whole), nullptr, true},
            {"zeros after the rows, in chunks of their own, and no end",
             png_holding(40, 24, colour, joined({&endless.rows, &endless.zeros}), {endless.rows.size(), 5000, 5000}),
             nullptr, true},
            {"a bad CRC on a chunk after the rows", bad_crc_after, nullptr, false},
            {"a bad CRC on the chunk the rows end in", bad_crc_where_rows_end, "IDAT: CRC error", false},
            {"the file cut in the chunk the rows end in", cut, "unexpected end of file", false},
        };
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (colour == 6 ? " (RGBA)" : " (grey+alpha)");
            EXPECT_EQ(png_decode_common_rgba(c.file).has_value(), c.fast && colour == 6) << name;
            const auto decoded = png_decode_rgba(c.file);
            if (c.error)
                EXPECT_EQ(decoded ? std::string("decoded") : decoded.error(), c.error) << name;
            else if (!decoded)
                ADD_FAILURE() << name << ": " << decoded.error();
            else
                EXPECT_EQ(*decoded, as_decoded(picture, colour)) << name;
        }
    }
}

}  // namespace
}  // namespace morvane::imaging::codecs
