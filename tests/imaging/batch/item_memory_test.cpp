// Item estimates for the memory gate: the header's pixels times the larger of the tool's and the
// decode's working set, the source bytes and fixed bytes on top, in 64 bits; unsized items (no
// header, or one the loader refuses) get the small estimate.
#include "imaging/batch/item_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

// Checks the memory estimate of one batch item, first from headers built by hand, then from real
// files. The helper fills in the stored sides and orientation before it calls set_upright_size,
// and the table test passes the result on with a fixed ItemWork. The file test instead hands over
// by_alpha, which picks the work from the probed header, and expects the same figure from a path
// as from the bytes in memory.
ImageHeader header(SourceFormat format, uint32_t width, uint32_t height, uint16_t orientation = 1) {
    ImageHeader h;
    h.format = format;
    h.stored_width = width;
    h.stored_height = height;
    h.orientation = orientation;
    set_upright_size(h);
    return h;
}

// ItemWork holds bytes per pixel, then fixed bytes. In the first row 1000 x 500 is 500,000 pixels,
// times 11 is 5,500,000, plus the 1,234 source bytes makes 5,501,234. Where the tool asks only 4
// per pixel the decode's figure wins: 8 for JPEG, 10 for HEIC. 10,000 x 10,000 is still sized, and
// one more column falls back to the unsized estimate, with the source bytes still added. Sums and
// products past 64 bits stop at UINT64_MAX.
TEST(ItemMemory, HeaderPixelsTimesTheLargerWorkingSetPlusSourceAndFixedBytes) {
    constexpr uint64_t source = 1234;
    const struct {
        const char* name;
        ImageHeader header;
        ItemWork work;
        uint64_t bytes;
    } cases[] = {
        {"the tool's work above the decode", header(SourceFormat::Png, 1000, 500), {11, 0}, source + 500'000 * 11},
        {"the decode's peak above the tool's work", header(SourceFormat::Jpeg, 1000, 500), {4, 0}, source + 500'000 * 8},
        {"HEIC decodes beside libheif's own planes", header(SourceFormat::Heic, 1000, 500), {4, 0},
         source + 500'000 * 10},
        {"fixed bytes on top", header(SourceFormat::Webp, 1000, 500), {15, 5'000'000},
         source + 500'000 * 15 + 5'000'000},
        {"turned sides count the same", header(SourceFormat::Jpeg, 500, 1000, 6), {11, 0}, source + 500'000 * 11},
        {"the largest picture the loader takes, in 64 bits", header(SourceFormat::Png, 10'000, 10'000), {32, 0},
         source + 3'200'000'000},
        {"a zero side is unsized", header(SourceFormat::Png, 0, 500), {11, 0}, source + kUnsizedItemBytes},
        {"more pixels than the loader takes is unsized", header(SourceFormat::Png, 10'001, 10'000), {11, 0},
         source + kUnsizedItemBytes},
        {"huge sides do not wrap", header(SourceFormat::Png, UINT32_MAX, UINT32_MAX), {11, 0},
         source + kUnsizedItemBytes},
        {"saturates at the fixed bytes", header(SourceFormat::Png, 1000, 500), {11, UINT64_MAX}, UINT64_MAX},
        {"saturates at the product", header(SourceFormat::Png, 1000, 500), {UINT64_MAX, 0}, UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item_memory_bytes(c.header, source, c.work), c.bytes);
    }
}

// The tool's working set sees the probed header (here: more for a picture with alpha).
ItemWork by_alpha(const ImageHeader& h) { return ItemWork{h.has_alpha ? 32u : 11u, 0}; }

TEST(ItemMemory, FromAFileOrItsBytesThroughTheHeaderProbe) {
    testing::TempDir dir;
    // The alpha picture has 64 x 48 = 3,072 pixels at 32 bytes, 98,304 on top of its file size;
    // the opaque one counts 11 per pixel, 33,792.
    const testing::Bytes png = testing::make_png(testing::test_pattern(64, 48, true));
    const testing::Bytes jpeg = testing::make_jpeg(testing::test_pattern(64, 48));
    const testing::Bytes garbage(1000, 'x');
    testing::write_file(dir / "alpha.png", png);
    testing::write_file(dir / "opaque.jpg", jpeg);
    testing::write_file(dir / "garbage.png", garbage);
    const struct {
        // Also the name of the file written above, so the path and the bytes of a row hold the
        // same content.
        const char* name;
        testing::Bytes bytes;
        uint64_t expected;
    } cases[] = {
        {"alpha.png", png, png.size() + 64 * 48 * 32},
        {"opaque.jpg", jpeg, jpeg.size() + 64 * 48 * 11},
        {"garbage.png", garbage, garbage.size() + kUnsizedItemBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item_memory_bytes(dir / c.name, by_alpha), c.expected);
        EXPECT_EQ(item_memory_bytes(std::span<const uint8_t>(c.bytes), by_alpha), c.expected);
    }
    // With no file to measure, the estimate is the bare constant, unlike garbage.png, whose 1,000
    // bytes are added to it.
    EXPECT_EQ(item_memory_bytes(dir / "missing.png", by_alpha), kUnsizedItemBytes);
    // A folder must not add a size of its own either.
    EXPECT_EQ(item_memory_bytes(dir.path(), by_alpha), kUnsizedItemBytes) << "a folder";
}

}  // namespace
}  // namespace morvane::imaging
