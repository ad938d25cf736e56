// HEIC through libheif: header facts, decode, and the rule that a picture is turned only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <libheif/heif.h>

#include "heif_test_file.hpp"
#include "imaging/heic.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// HEVC is lossy here: compare the quarters of the pattern, which differ by 100+ levels.
const CompareLimits kHevc{24, 0.08, 120};

Bytes heic_or_fail(const RgbaImage& img, const HeicFixture& options) {
    auto file = make_heic(img, options);
    if (!file) ADD_FAILURE() << "libheif on this machine has no HEVC encoder (x265)";
    return file.value_or(Bytes{});
}

TEST(HeicLoading, ProbesAndDecodesThePrimaryImage) {
    const RgbaImage img = test_pattern(64, 48);
    const Bytes file = heic_or_fail(img, {});
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->format, SourceFormat::Heic);
    EXPECT_EQ(header->width, 64u);
    EXPECT_EQ(header->height, 48u);
    EXPECT_EQ(header->pages, 1u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_TRUE(header->has_alpha);  // always, whatever the file holds
    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(img, loaded->image, kHevc));
    for (size_t i = 3; i < loaded->image.pixels.size(); i += 4) ASSERT_EQ(loaded->image.pixels[i], 255);
}

TEST(HeicLoading, CountsTopLevelImages) {
    HeicFixture options;
    options.images = 3;
    auto header = probe_image_bytes(heic_or_fail(test_pattern(16, 16), options));
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->pages, 3u);
}

TEST(HeicLoading, KeepsAlpha) {
    const RgbaImage img = test_pattern(32, 32, true);
    HeicFixture options;
    options.alpha = true;
    auto loaded = load_image_rgba(heic_or_fail(img, options), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(img, loaded->image, kHevc));
}

TEST(HeicLoading, ExifOrientationAppliesWhenHeifHasNoTransform) {
    const RgbaImage img = test_pattern(64, 32);
    HeicFixture options;
    options.exif_orientation = 6;
    const Bytes file = heic_or_fail(img, options);
    EXPECT_FALSE(heif_primary_has_transform(file));
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->orientation, 6);
    EXPECT_EQ(header->width, 32u);
    EXPECT_EQ(header->height, 64u);
    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(apply_exif_orientation(img, 6), loaded->image, kHevc));
}

TEST(HeicLoading, HeifTransformWinsOverExifSoNothingTurnsTwice) {
    // The file stores the picture with irot/imir meaning "orientation 6" and also carries EXIF
    // orientation 6, as phones write it. libheif applies the transform; EXIF must then be ignored.
    const RgbaImage img = test_pattern(64, 32);
    for (bool with_exif : {false, true}) {
        SCOPED_TRACE(with_exif ? "with EXIF 6" : "without EXIF");
        HeicFixture options;
        options.heif_orientation = 6;
        if (with_exif) options.exif_orientation = 6;
        const Bytes file = heic_or_fail(img, options);
        EXPECT_TRUE(heif_primary_has_transform(file));
        auto header = probe_image_bytes(file);
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(header->orientation, 1);
        EXPECT_EQ(header->width, 32u);
        EXPECT_EQ(header->height, 64u);
        auto loaded = load_image_rgba(file, false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(images_match(apply_exif_orientation(img, 6), loaded->image, kHevc));
    }
}

TEST(HeicLoading, CorruptDataFailsWithAMessage) {
    Bytes file = heic_or_fail(test_pattern(32, 32), {});
    ASSERT_GT(file.size(), 200u);
    file.resize(file.size() * 2 / 3);  // the coded picture cut short
    auto loaded = load_image_rgba(file, false);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().rfind("cannot decode HEIC/HEIF", 0), 0u) << loaded.error();
}

TEST(HeicLoading, MissingDecoderMessageNamesThePlugIn) {
    EXPECT_EQ(heic_decoder_missing_message("no decoder"),
              "cannot decode HEIC/HEIF: please install the HEVC decoder plug-in of libheif (libde265) (no decoder)");
}

// ---- the coded size against the header, before anything is decoded ----
//
// Files assembled item by item around real x265 streams, so a header and the parameter set the
// decoder will obey can be made to disagree.

using test::aux_alpha;
using test::clap;
using test::grid_data;
using test::heif_file;
using test::hevc_stream_of;
using test::HevcStream;
using test::hvcc;
using test::hvcc_nals;
using test::ispe;
using test::length_prefixed;
using test::sps_nal;
using test::TestItem;
using test::TestRef;

// The test pattern with its colour channels turned `turn` places, so grid tiles tell apart.
RgbaImage turned_pattern(uint32_t w, uint32_t h, int turn) {
    RgbaImage img = test_pattern(w, h);
    for (size_t i = 0; i < img.pixels.size(); i += 4)
        std::rotate(img.pixels.begin() + long(i), img.pixels.begin() + long(i) + turn % 3, img.pixels.begin() + long(i) + 3);
    return img;
}

HevcStream stream_or_fail(const RgbaImage& img) {
    auto stream = hevc_stream_of(heic_or_fail(img, {}));
    if (!stream) ADD_FAILURE() << "no hvcC or mdat in the encoded file";
    return stream.value_or(HevcStream{});
}

// A real 64x64 stream and a real 128x128 one, encoded once for the whole suite.
const HevcStream& small_stream() {
    static const HevcStream s = stream_or_fail(test_pattern(64, 64));
    return s;
}
const HevcStream& large_stream() {
    static const HevcStream s = stream_or_fail(test_pattern(128, 128));
    return s;
}

// hvcC holding the small stream's VPS and PPS around another SPS.
Bytes hvcc_with_sps(const Bytes& sps) {
    std::vector<Bytes> nals;
    for (const Bytes& n : hvcc_nals(small_stream().hvcc_box)) nals.push_back(((n[0] >> 1) & 0x3F) == 33 ? sps : n);
    return hvcc(nals);
}

TestItem hevc_item(uint32_t id, const HevcStream& s, std::vector<Bytes> more, bool hidden = false) {
    TestItem item;
    item.id = id;
    item.hidden = hidden;
    item.properties = {s.hvcc_box};
    item.properties.insert(item.properties.end(), more.begin(), more.end());
    item.data = s.data;
    return item;
}

TestItem grid_item(uint32_t id, uint8_t rows, uint8_t columns, uint16_t w, uint16_t h, std::vector<Bytes> properties) {
    TestItem item;
    item.id = id;
    item.type = "grid";
    item.properties = std::move(properties);
    item.data = grid_data(rows, columns, w, h);
    item.in_idat = true;
    return item;
}

TEST(HeicCodedSize, RefusesAParameterSetThatCodesMoreThanTheHeaderSays) {
    // The fuzzer's find: ispe says 64x64, the SPS 28009x28005. libheif probes the header and
    // libde265 would allocate gigabytes for the SPS; the load must stop before decoding.
    TestItem item = hevc_item(1, small_stream(), {ispe(64, 64)});
    item.properties[0] = hvcc_with_sps(sps_nal({.width = 28009, .height = 28005}));
    const Bytes file = heif_file(1, {item});
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->width, 64u);
    EXPECT_EQ(header->height, 64u);
    auto loaded = load_image_rgba(file, false);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "cannot decode HEIC/HEIF: coded size 28009x28005 disagrees with the header");
}

TEST(HeicCodedSize, RefusesEveryItemTheDecodeWouldTouch) {
    // Each case is refused before libheif decodes anything.
    const HevcStream& small = small_stream();
    const HevcStream& large = large_stream();
    auto sps_of = [](const HevcStream& s) {
        for (const Bytes& n : hvcc_nals(s.hvcc_box))
            if (((n[0] >> 1) & 0x3F) == 33) return n;
        return Bytes{};
    };
    TestItem in_band = hevc_item(1, small, {ispe(64, 64)});
    in_band.data = length_prefixed(hvcc_nals(large.hvcc_box));
    in_band.data.insert(in_band.data.end(), large.data.begin(), large.data.end());
    TestItem truncated = hevc_item(1, small, {ispe(64, 64)});
    const Bytes real_sps = sps_of(small);
    truncated.properties[0] = hvcc_with_sps(Bytes(real_sps.begin(), real_sps.begin() + 8));
    TestItem huge_but_agreeing = hevc_item(1, small, {ispe(12000, 10000), clap(64, 64)});
    huge_but_agreeing.properties[0] = hvcc_with_sps(sps_nal({.width = 12000, .height = 10000}));
    TestItem repeated = hevc_item(1, small, {ispe(64, 64)});
    repeated.extent_copies = 32;  // libheif's own cap on extents per item
    // libheif reads idat up to its box size, header included: grid data named 8 bytes into an
    // 8-byte idat is mdat's box header, whose "md" and "at" give a 28004x24948 canvas.
    TestItem past_idat = grid_item(1, 1, 1, 64, 64, {ispe(64, 64)});
    past_idat.offset_shift = 8;
    TestItem overlay;  // version 0, 16-bit fields, background, a 10001x10000 canvas, one offset
    overlay.type = "iovl";
    overlay.properties = {ispe(64, 64)};
    overlay.data = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x27, 0x11, 0x27, 0x10, 0, 0, 0, 0};
    overlay.in_idat = true;

    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    const std::string disagrees_128 = "cannot decode HEIC/HEIF: coded size 128x128 disagrees with the header";
    const std::vector<Case> cases = {
        {"a real 128x128 stream under ispe 64x64", heif_file(1, {hevc_item(1, large, {ispe(64, 64)})}), disagrees_128},
        {"a header larger than its stream", heif_file(1, {hevc_item(1, small, {ispe(128, 128)})}),
         "cannot decode HEIC/HEIF: coded size 64x64 disagrees with the header"},
        {"a grid tile", heif_file(1, {grid_item(1, 1, 1, 64, 64, {ispe(64, 64)}), hevc_item(2, large, {ispe(64, 64)}, true)},
                                  {{"dimg", 1, {2}}}),
         disagrees_128},
        {"an alpha plane",
         heif_file(1, {hevc_item(1, small, {ispe(64, 64)}), hevc_item(2, large, {ispe(64, 64), aux_alpha()}, true)},
                   {{"auxl", 2, {1}}}),
         disagrees_128},
        {"a parameter set carried in the item data", heif_file(1, {in_band}), disagrees_128},
        {"a coded size over the pixel limit that agrees with its ispe", heif_file(1, {huge_but_agreeing}),
         "image is too large to process (12000x10000)"},
        {"a grid canvas over the pixel limit",
         heif_file(1, {grid_item(1, 1, 1, 10001, 10000, {ispe(64, 64)}), hevc_item(2, small, {ispe(64, 64)}, true)},
                   {{"dimg", 1, {2}}}),
         "image is too large to process (10001x10000)"},
        {"a grid canvas read past the end of idat",
         heif_file(1, {past_idat, hevc_item(2, small, {ispe(64, 64)}, true)}, {{"dimg", 1, {2}}}),
         "image is too large to process (28004x24948)"},
        {"an overlay canvas over the pixel limit",
         heif_file(1, {overlay, hevc_item(2, small, {ispe(64, 64)}, true)}, {{"dimg", 1, {2}}}),
         "image is too large to process (10001x10000)"},
        {"a parameter set cut before its sizes", heif_file(1, {truncated}),
         "cannot decode HEIC/HEIF: unreadable HEVC parameter set"},
        {"item data named 32 times over", heif_file(1, {repeated}),
         "cannot decode HEIC/HEIF: item data is larger than the file"},
        // libheif takes one of the two; which one's header would the check hold the stream to?
        {"two items claiming one id", heif_file(1, {hevc_item(1, small, {ispe(64, 64)}), hevc_item(1, large, {ispe(128, 128)})}),
         "cannot decode HEIC/HEIF: unreadable item table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_image_rgba(c.file, false);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.error);
    }
}

// The same file with its iloc declaring a 1-byte extent index, a size libheif reads as no field at
// all: the layout is unchanged and the decoder still finds every item's data.
Bytes with_one_byte_iloc_index(Bytes file) {
    const char type[] = "iloc";
    const auto at = std::search(file.begin(), file.end(), type, type + 4);
    EXPECT_NE(at, file.end());
    at[9] = 0x01;  // after the type, version and flags, and offset/length sizes: base and index sizes
    return file;
}

// The same file with its version 1 iloc declaring 4-byte extent indices: libheif reads indices in
// version 2 only, so it finds every item's data where it was.
Bytes with_version_1_iloc_index(Bytes file) {
    Bytes out = with_one_byte_iloc_index(std::move(file));
    const char type[] = "iloc";
    std::search(out.begin(), out.end(), type, type + 4)[9] = 0x04;
    return out;
}

// A second meta box after the mdat, followed by a box so that it is not the file's last: libheif
// decodes from the last meta it reads, whatever the first one says.
Bytes with_second_meta(Bytes file, const Bytes& other) {
    const std::optional<Bytes> meta = test::find_box(other, "meta");
    EXPECT_TRUE(meta.has_value());
    if (meta) file.insert(file.end(), meta->begin(), meta->end());
    const Bytes free_box = test::box("free", {});
    file.insert(file.end(), free_box.begin(), free_box.end());
    return file;
}

TEST(HeicCanvas, IsHeldToItsHeaderBeforeDecoding) {
    const HevcStream& small = small_stream();
    const HevcStream& large = large_stream();
    TestItem overlay;  // version 0, 16-bit fields, background, a 128x96 canvas, one offset
    overlay.type = "iovl";
    overlay.properties = {ispe(64, 64)};
    overlay.data = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0, 96, 0, 0, 0, 0};
    overlay.in_idat = true;
    TestItem in_band = hevc_item(1, small, {ispe(64, 64)});  // hvcC agrees, the data's own SPS does not
    in_band.data = length_prefixed(hvcc_nals(large.hvcc_box));
    in_band.data.insert(in_band.data.end(), large.data.begin(), large.data.end());
    TestItem huge_overlay = overlay;  // a 10001x10000 canvas, made a grid's tile
    huge_overlay.id = 2;
    huge_overlay.data[10] = 0x27, huge_overlay.data[11] = 0x11, huge_overlay.data[12] = 0x27, huge_overlay.data[13] = 0x10;
    const Bytes tile_under_8448 =
        heif_file(1, {grid_item(1, 1, 1, 8448, 5376, {ispe(33, 21)}), hevc_item(2, small, {ispe(64, 64)}, true)},
                  {{"dimg", 1, {2}}});

    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a grid canvas within the pixel limit but far larger than its ispe", tile_under_8448,
         "cannot decode HEIC/HEIF: canvas size 8448x5376 disagrees with the header"},
        {"an overlay canvas larger than its ispe", heif_file(1, {overlay, hevc_item(2, small, {ispe(64, 64)}, true)}, {{"dimg", 1, {2}}}),
         "cannot decode HEIC/HEIF: canvas size 128x96 disagrees with the header"},
        {"a grid canvas named through an iloc with a 1-byte index", with_one_byte_iloc_index(tile_under_8448),
         "cannot decode HEIC/HEIF: canvas size 8448x5376 disagrees with the header"},
        // The decode of the grid's tile allocates the whole overlay canvas before cropping it.
        {"an overlay tile over the pixel limit named through an iloc with a 1-byte index",
         with_one_byte_iloc_index(heif_file(1,
                                            {grid_item(1, 1, 1, 64, 64, {ispe(64, 64)}), huge_overlay,
                                             hevc_item(3, small, {ispe(64, 64)}, true)},
                                            {{"dimg", 1, {2}}, {"dimg", 2, {3}}})),
         "image is too large to process (10001x10000)"},
        {"a grid canvas named through a version 1 iloc that declares extent indices",
         with_version_1_iloc_index(tile_under_8448),
         "cannot decode HEIC/HEIF: canvas size 8448x5376 disagrees with the header"},
        {"a plain file followed by a second meta box naming an oversized grid",
         with_second_meta(heif_file(1, {hevc_item(1, small, {ispe(64, 64)})}), tile_under_8448),
         "cannot decode HEIC/HEIF: unreadable item table"},
        {"a parameter set in item data named through an iloc with a 1-byte index",
         with_one_byte_iloc_index(heif_file(1, {in_band})),
         "cannot decode HEIC/HEIF: coded size 128x128 disagrees with the header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_image_rgba(c.file, false);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.error);
    }
}

TEST(HeicCanvas, AQuarterTurnedHeaderStillLoads) {
    // Some writers of a turned grid put irot before ispe and give the ispe in the turned order, the
    // canvas in the stored one; libheif then reports the ispe as it stands.
    std::vector<TestItem> items = {grid_item(1, 1, 2, 120, 64, {test::box("irot", {3}), ispe(64, 120)})};
    for (int t = 0; t < 2; ++t) items.push_back(hevc_item(uint32_t(2 + t), small_stream(), {ispe(64, 64)}, true));
    auto loaded = load_image_rgba(heif_file(1, items, {{"dimg", 1, {2, 3}}}), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->image.width, 64u);
    EXPECT_EQ(loaded->image.height, 120u);
}

TEST(HeicCodedSize, PaddedStreamsOfRealEncodesStillLoad) {
    // x265 pads each side to a multiple of 8 and to at least 64; libheif writes the padded ispe and
    // then the real one. Odd sides, one-pixel pictures and an alpha plane all come out whole.
    struct Case {
        uint32_t w, h;
        bool alpha;
    };
    for (const Case c : {Case{1, 1, false}, Case{3, 5, false}, Case{17, 9, false}, Case{101, 75, false},
                         Case{200, 130, false}, Case{33, 21, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.alpha ? " with alpha" : ""));
        const RgbaImage img = test_pattern(c.w, c.h, c.alpha);
        HeicFixture options;
        options.alpha = c.alpha;
        auto loaded = load_image_rgba(heic_or_fail(img, options), false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->image.width, c.w);
        EXPECT_EQ(loaded->image.height, c.h);
    }
}

TEST(HeicCodedSize, GridOfRealTilesLoads) {
    // Three differently coloured 64x64 tiles (the fourth repeats the first), each with its own hvcC
    // and ispe, under a grid whose ispe is the whole 120x100 picture (the last column and row
    // cropped), as phones store their photos.
    std::vector<TestItem> items = {grid_item(1, 2, 2, 120, 100, {ispe(120, 100)})};
    for (int t = 0; t < 4; ++t) items.push_back(hevc_item(uint32_t(2 + t), stream_or_fail(turned_pattern(64, 64, t)), {ispe(64, 64)}, true));
    const Bytes file = heif_file(1, items, {{"dimg", 1, {2, 3, 4, 5}}});
    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->image.width, 120u);
    ASSERT_EQ(loaded->image.height, 100u);
    for (uint32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE("tile " + std::to_string(t));
        const RgbaImage expected = turned_pattern(64, 64, int(t));
        const uint32_t x0 = (t % 2) * 64, y0 = (t / 2) * 64;
        const uint32_t w = std::min(64u, 120 - x0), h = std::min(64u, 100 - y0);
        RgbaImage got{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))}, want = got;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    got.pixels[(size_t(y) * w + x) * 4 + ch] = loaded->image.pixels[(size_t(y0 + y) * 120 + x0 + x) * 4 + ch];
                    want.pixels[(size_t(y) * w + x) * 4 + ch] = expected.pixels[(size_t(y) * 64 + x) * 4 + ch];
                }
        EXPECT_TRUE(images_match(want, got, kHevc));
    }
}

// An AVIF file from libheif's AV1 encoder; nothing when this libheif has none.
std::optional<Bytes> make_avif(const RgbaImage& image) {
    if (!heif_have_encoder_for_format(heif_compression_AV1)) return std::nullopt;
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* raw_encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_AV1, &raw_encoder).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
    heif_image* raw_image = nullptr;
    heif_image_create(int(image.width), int(image.height), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &raw_image);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> img(raw_image, heif_image_release);
    heif_image_add_plane(img.get(), heif_channel_interleaved, int(image.width), int(image.height), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img.get(), heif_channel_interleaved, &stride);
    for (uint32_t y = 0; y < image.height; ++y)
        std::copy_n(&image.pixels[size_t(y) * image.width * 4], image.width * 4, plane + size_t(y) * size_t(stride));
    if (heif_context_encode_image(ctx.get(), img.get(), encoder.get(), nullptr, nullptr).code != heif_error_Ok)
        return std::nullopt;
    Bytes out;
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                           auto* o = static_cast<Bytes*>(user);
                           o->insert(o->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok) return std::nullopt;
    return out;
}

// The OBUs of AV1 item data (each with a size field, no extension byte) with its sequence header
// swapped for another.
Bytes with_sequence_header(const Bytes& obus, const Bytes& sequence_header) {
    Bytes out;
    for (size_t at = 0; at < obus.size();) {
        size_t size = 0, field = 0;
        for (uint8_t b = 0x80; b & 0x80; ++field) {
            b = obus.at(at + 1 + field);
            size |= size_t(b & 0x7F) << (7 * field);
        }
        const size_t end = at + 1 + field + size;
        const bool is_sequence_header = ((obus[at] >> 3) & 15) == 1;
        if (is_sequence_header) out.insert(out.end(), sequence_header.begin(), sequence_header.end());
        else out.insert(out.end(), obus.begin() + long(at), obus.begin() + long(end));
        at = end;
    }
    return out;
}

TEST(HeicCodedSize, AnAvifSequenceHeaderIsHeldToItsHeaderToo) {
    // The loader takes AVIF (brand mif1) through libheif, whose AV1 decoder allocates the frame the
    // sequence header gives: ispe 64x64 over 28009x28005 took 2.4 GB before this check. The lie
    // here is kept small so that, should the check go, the test fails without that allocation.
    auto avif = make_avif(test_pattern(64, 64, true));
    if (!avif) GTEST_SKIP() << "libheif on this machine has no AV1 encoder";
    auto real = load_image_rgba(*avif, false);
    ASSERT_TRUE(real.has_value()) << real.error();
    EXPECT_EQ(real->image.width, 64u);

    const auto config = test::find_box(*avif, "av1C");
    const auto mdat = test::find_box(*avif, "mdat");
    ASSERT_TRUE(config && mdat);
    const Bytes data(mdat->begin() + 8, mdat->end());  // one image: all of mdat is its data
    auto item = [&](Bytes av1c, Bytes obus) {
        TestItem i;
        i.type = "av01";
        i.properties = {std::move(av1c), ispe(64, 64)};
        i.data = std::move(obus);
        return i;
    };
    const Bytes lying = test::av1_sequence_header({.width = 1024, .height = 768});
    Bytes config_with_lie = Bytes(config->begin() + 8, config->begin() + 12);
    config_with_lie.insert(config_with_lie.end(), lying.begin(), lying.end());

    struct Case {
        const char* name;
        Bytes file;
    };
    for (const Case& c : {Case{"in the item data", heif_file(1, {item(*config, with_sequence_header(data, lying))})},
                          Case{"in av1C", heif_file(1, {item(test::box("av1C", config_with_lie), data)})}}) {
        SCOPED_TRACE(c.name);
        auto loaded = load_image_rgba(c.file, false);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "cannot decode HEIC/HEIF: coded size 1024x768 disagrees with the header");
    }
    // The same item rebuilt with its own sequence header loads: the refusals come from the lie alone.
    auto rebuilt = load_image_rgba(heif_file(1, {item(*config, data)}), false);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
}

TEST(HeicDerivedImage, RefusesOneMadeOfSomethingThatIsNotAnImage) {
    // libheif decodes an overlay's or identity item's parts without checking they are images and
    // stops the whole process on an assertion when one is not; the loader must refuse the file.
    TestItem exif;
    exif.id = 3;
    exif.type = "Exif";
    exif.data = {0, 0, 0, 0};
    auto derived = [](const char* type) {
        TestItem item;
        item.type = type;
        item.properties = {ispe(64, 64)};
        if (std::string(type) == "iovl") {  // version 0, 16-bit fields, background, 64x64 canvas, one offset
            item.data = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 0, 0, 0};
            item.in_idat = true;
        }
        return item;
    };
    const TestItem tile = hevc_item(2, small_stream(), {ispe(64, 64)}, true);
    for (const char* type : {"iden", "iovl"}) {
        for (uint32_t part : {3u, 9u}) {  // the Exif item; an id no item has
            SCOPED_TRACE(std::string(type) + (part == 3 ? " of an Exif item" : " of a missing item"));
            auto loaded = load_image_rgba(heif_file(1, {derived(type), tile, exif}, {{"dimg", 1, {part}}}), false);
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), "cannot decode HEIC/HEIF: a derived image names an item that is not an image");
        }
        {
            // libheif reads a reference's fields past a box header that claims none of them.
            SCOPED_TRACE(std::string(type) + " of an Exif item, in a reference box of size 8");
            Bytes file = heif_file(1, {derived(type), tile, exif}, {{"dimg", 1, {3}}});
            const auto at = std::search(file.begin(), file.end(), std::begin("dimg"), std::end("dimg") - 1);
            ASSERT_NE(at, file.end());
            std::fill(at - 4, at, 0), *(at - 1) = 8;
            auto loaded = load_image_rgba(file, false);
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), "cannot decode HEIC/HEIF: a derived image names an item that is not an image");
        }
        SCOPED_TRACE(std::string(type) + " of the HEVC tile");
        auto loaded = load_image_rgba(heif_file(1, {derived(type), tile, exif}, {{"dimg", 1, {2}}}), false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->image.width, 64u);
    }
}

}  // namespace
}  // namespace morvane::imaging
