// Damaged TIFFs, built byte by byte: tiles or strips that the file does not hold, or whose data
// does not decode, are refused with a clear text before the picture is allocated, as damaged JPEGs
// are; whole files still load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// Stands for where a piece really sits, or its real length, in `offsets` and `counts`.
constexpr uint32_t kReal = UINT32_MAX;

// One little-endian image of 8-bit samples, contiguous, in tiles of `side` x `side` or strips of
// `side` rows. `pieces` is each tile's or strip's stored data, written after the directory.
// `offsets` and `counts`, when given, are written in place of where that data sits and how long it
// is (kReal keeps the real value), and may be shorter than the number of tiles the sides need.
struct HandTiff {
    uint32_t width = 0, height = 0;
    bool tiled = true;
    uint32_t side = 16;
    uint16_t compression = 1;   // 1 none, 8 deflate
    uint16_t photometric = 2;   // 2 RGB, 5 CMYK
    uint16_t samples = 3;
    std::vector<Bytes> pieces;
    std::optional<std::vector<uint32_t>> offsets, counts;
};

Bytes build(const HandTiff& t) {
    struct Entry {
        uint16_t tag, type;
        std::vector<uint32_t> values;
    };
    const uint16_t offsets_tag = t.tiled ? 324 : 273, counts_tag = t.tiled ? 325 : 279;
    std::vector<Entry> entries = {
        {256, 4, {t.width}}, {257, 4, {t.height}}, {258, 3, std::vector<uint32_t>(t.samples, 8)},
        {259, 3, {t.compression}}, {262, 3, {t.photometric}}, {277, 3, {t.samples}}, {284, 3, {1}},
        {offsets_tag, 4, t.offsets.value_or(std::vector<uint32_t>(t.pieces.size(), kReal))},
        {counts_tag, 4, t.counts.value_or(std::vector<uint32_t>(t.pieces.size(), kReal))},
    };
    if (t.tiled) entries.push_back({322, 4, {t.side}}), entries.push_back({323, 4, {t.side}});
    else entries.push_back({278, 4, {t.side}});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

    // Header, directory, the values too long for their entry, then the pieces.
    const auto size_of = [](const Entry& e) { return e.values.size() * (e.type == 3 ? 2 : 4); };
    const size_t values_at = 8 + 2 + entries.size() * 12 + 4;
    size_t at = values_at;
    for (const Entry& e : entries) at += size_of(e) > 4 ? size_of(e) : 0;
    for (Entry& e : entries)
        if (e.tag == offsets_tag || e.tag == counts_tag)
            for (size_t i = 0, piece_at = at; i < e.values.size() && i < t.pieces.size(); piece_at += t.pieces[i++].size())
                if (e.values[i] == kReal) e.values[i] = uint32_t(e.tag == offsets_tag ? piece_at : t.pieces[i].size());

    Bytes out = {'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, uint32_t(entries.size()));
    Bytes values;
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, uint32_t(e.values.size()));
        Bytes data;
        for (const uint32_t v : e.values) e.type == 3 ? put16(data, v) : put32(data, v);
        if (data.size() <= 4) {
            data.resize(4, 0);
            out.insert(out.end(), data.begin(), data.end());
        } else {
            put32(out, uint32_t(values_at + values.size()));
            values.insert(values.end(), data.begin(), data.end());
        }
    }
    put32(out, 0);
    out.insert(out.end(), values.begin(), values.end());
    for (const Bytes& piece : t.pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes deflated(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// The samples of the picture's tile or strip `index`, as stored: RGB from RGBA, zeros past the
// picture's edges (a tile always holds side x side pixels).
Bytes piece_of(const RgbaImage& picture, const HandTiff& t, uint32_t index) {
    const uint32_t across = t.tiled ? (picture.width + t.side - 1) / t.side : 1;
    const uint32_t x0 = t.tiled ? index % across * t.side : 0, y0 = index / across * t.side;
    const uint32_t w = t.tiled ? t.side : picture.width;
    const uint32_t h = t.tiled ? t.side : std::min(t.side, picture.height - y0);
    Bytes raw;
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                raw.push_back(x < picture.width && y < picture.height ? picture.pixels[(size_t(y) * picture.width + x) * 4 + c] : 0);
    return t.compression == 8 ? deflated(raw) : raw;
}

HandTiff whole(const RgbaImage& picture, bool tiled, uint16_t compression) {
    HandTiff t;
    t.width = picture.width, t.height = picture.height, t.tiled = tiled, t.compression = compression;
    const uint32_t count = tiled ? ((picture.width + 15) / 16) * ((picture.height + 15) / 16) : (picture.height + 15) / 16;
    for (uint32_t i = 0; i < count; ++i) t.pieces.push_back(piece_of(picture, t, i));
    return t;
}

TEST(DamagedTiff, WholeTiledAndStrippedFilesLoad) {
    const RgbaImage picture = test_pattern(40, 35);
    for (const bool tiled : {true, false})
        for (const uint16_t compression : {uint16_t(1), uint16_t(8)}) {
            auto loaded = load_image_rgba(build(whole(picture, tiled, compression)), false);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded->image, picture) << (tiled ? "tiles" : "strips") << ", compression " << compression;
        }
}

TEST(DamagedTiff, TilesAndStripsTheFileDoesNotHoldAreRefusedBeforeDecoding) {
    const RgbaImage picture = test_pattern(40, 35);

    // A few hundred bytes that claim 10000 x 10000 pixels in 1600 tiles and hold one; libtiff pads
    // the short offset and count arrays with zeros.
    HandTiff one_tile;
    one_tile.width = one_tile.height = 10000, one_tile.side = 256, one_tile.compression = 8;
    one_tile.pieces = {deflated(Bytes(256 * 256 * 3, 0))};

    // Every tile listed, all but the first far past the end of the file.
    HandTiff far = one_tile;
    far.offsets = std::vector<uint32_t>(1600, 1u << 30);
    far.counts = std::vector<uint32_t>(1600, 1000);
    (*far.offsets)[0] = (*far.counts)[0] = kReal;

    HandTiff cut = whole(picture, false, 8);  // the last strip runs one byte past the end
    cut.counts = {kReal, kReal, uint32_t(cut.pieces[2].size() + 1)};

    HandTiff empty_tile = whole(picture, true, 1);
    empty_tile.counts = std::vector<uint32_t>(9, kReal);
    (*empty_tile.counts)[3] = 0;

    HandTiff cmyk;
    cmyk.width = 40, cmyk.height = 35, cmyk.tiled = false, cmyk.photometric = 5, cmyk.samples = 4;
    for (uint32_t i = 0; i < 3; ++i) cmyk.pieces.push_back(Bytes(size_t(40) * std::min(16u, 35 - i * 16) * 4, 0));
    cmyk.offsets = {kReal, kReal, 1u << 30};

    const struct {
        const char* name;
        HandTiff tiff;
        const char* error;
    } cases[] = {
        {"one tile of 1600", one_tile, "cannot decode TIFF: corrupt TIFF data: tile 2 of 1600 is missing"},
        {"tiles far past the end", far, "cannot decode TIFF: corrupt TIFF data: tile 2 of 1600 lies beyond the end of the file"},
        {"a strip cut short", cut, "cannot decode TIFF: corrupt TIFF data: strip 3 of 3 lies beyond the end of the file"},
        {"an empty tile", empty_tile, "cannot decode TIFF: corrupt TIFF data: tile 4 of 9 is missing"},
        {"a CMYK strip past the end", cmyk,
         "cannot decode CMYK TIFF: corrupt TIFF data: strip 3 of 3 lies beyond the end of the file"},
    };
    for (const auto& c : cases) {
        const Bytes file = build(c.tiff);
        auto loaded = load_image_rgba(file, false);
        EXPECT_EQ(loaded ? std::string("decoded") : loaded.error(), c.error) << c.name << " (" << file.size() << " bytes)";
    }
}

// libtiff would leave the tile empty and go on; the decode stops there instead.
TEST(DamagedTiff, ATileWhoseDataDoesNotDecodeIsRefused) {
    const RgbaImage picture = test_pattern(40, 35);
    HandTiff t = whole(picture, true, 8);
    t.pieces[4] = Bytes(t.pieces[4].size(), 0x55);  // not a zlib stream
    auto loaded = load_image_rgba(build(t), false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "cannot decode TIFF: Decoding error at scanline 16");  // libtiff's text
}

}  // namespace
}  // namespace morvane::imaging
