// The block walker on crafted bytes (every check and its exact text, in the walker's order) and
// the probe on real files.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_parser.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Crafted GIF pieces.
Bytes screen(uint16_t w, uint16_t h, int gct_bits = -1, const char* sig = "GIF89a") {
    // Copies exactly six characters, without the terminator of the string.
    Bytes b(sig, sig + 6);
    b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)});
    // The high bit says that a global table follows, and the low three bits give its size as
    // 2^(bits + 1) colours. With -1 there is no table and the piece is 13 bytes long.
    b.push_back(gct_bits < 0 ? 0 : uint8_t(0x80 | gct_bits));
    b.insert(b.end(), {0, 0});
    // Three bytes per colour: bits 0 gives 3 << 1 = 6 bytes and bits 7 gives 3 << 8 = 768.
    if (gct_bits >= 0) b.insert(b.end(), size_t(3) << (gct_bits + 1), 0);
    return b;
}
Bytes gce(uint16_t delay, uint8_t packed = 0, uint8_t size = 4) {
    Bytes b{0x21, 0xF9, size};
    // The delay is stored low byte first. In the packed byte, bit 0 marks transparency and the
    // disposal method starts at bit 2.
    const uint8_t data[4] = {packed, uint8_t(delay), uint8_t(delay >> 8), 0};
    // A size below 4 cuts the fields short and a larger one is padded with zeros, so the length
    // byte always matches the data and the block can still be walked.
    for (int i = 0; i < size; ++i) b.push_back(i < 4 ? data[i] : 0);
    b.push_back(0);
    return b;
}
Bytes image(uint16_t left = 0, uint16_t top = 0, uint16_t w = 1, uint16_t h = 1, int local_bits = -1) {
    Bytes b{0x2C, uint8_t(left), uint8_t(left >> 8), uint8_t(top), uint8_t(top >> 8), uint8_t(w), uint8_t(w >> 8),
            uint8_t(h), uint8_t(h >> 8), uint8_t(local_bits < 0 ? 0 : 0x80 | local_bits)};
    if (local_bits >= 0) b.insert(b.end(), size_t(3) << (local_bits + 1), 0);
    // The image data is the same whatever the width and height. That is enough here, as the walker
    // follows the sub-blocks and does not compare the data with the frame's area.
    b.insert(b.end(), {0x02, 0x02, 0x44, 0x01, 0x00});
    return b;
}
Bytes loop_ext(uint16_t count, const char* app = "NETSCAPE2.0") {
    Bytes b{0x21, 0xFF, 0x0B};
    // Reads exactly 11 characters, the length announced just before, so the name passed in must
    // have at least that many.
    for (int i = 0; i < 11; ++i) b.push_back(uint8_t(app[i]));
    b.insert(b.end(), {0x03, 0x01, uint8_t(count), uint8_t(count >> 8), 0x00});
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes kTrailer{0x3B};

// The count must not exceed the number of bytes given; the tests use this to cut a valid piece
// short.
Bytes prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)); }

TEST(GifBlockParser, RefusesWithTheFirstFailedCheck) {
    // Two files on either side of the frame limit: this one has 2001 frames and is refused, and
    // long_ok below has 2000 and must pass.
    Bytes many = screen(4, 4);
    for (int i = 0; i < 2001; ++i) {
        const Bytes f = image();
        many.insert(many.end(), f.begin(), f.end());
    }
    Bytes long_ok = screen(4, 4);
    for (int i = 0; i < 2000; ++i) {
        const Bytes f = image();
        long_ok.insert(long_ok.end(), f.begin(), f.end());
    }
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // The offsets follow from the pieces: the header takes 13 bytes, so a stray byte after it is
    // at 13, and behind a table of two colours at 13 + 6 = 19. The short global table needs 13 +
    // 768 = 781 bytes and gets 100. The last two cases have a 1x1 screen, so the limits must cover
    // the frame's reach too: 8000 + 500 = 8500 is too wide, and 8000x8000 stays within 8192 but
    // has 64 million pixels.
    const Case cases[] = {
        {"13 bytes", prefix(screen(1, 1), 13), "invalid GIF: file is too short"},
        {"GIF88a", cat({screen(1, 1, -1, "GIF88a"), image(), kTrailer}), "invalid GIF header (expected GIF87a or GIF89a)"},
        {"zero width", cat({screen(0, 5), image(), kTrailer}), "invalid GIF dimensions (0x5)"},
        {"8193 wide first", cat({screen(8193, 1), image(), kTrailer}), "GIF dimensions 8193x1 exceed the 8192px safety limit"},
        {"4001 x 4000", cat({screen(4001, 4000), image(), kTrailer}),
         "GIF frame pixel count (4001x4000) exceeds the 16 MP safety limit"},
        {"short global table", prefix(screen(2, 2, 7), 100),
         "truncated GIF global color table"},
        {"control without size", cat({screen(2, 2), Bytes{0x21, 0xF9}}), "truncated GIF graphic control extension"},
        {"control block short", cat({screen(2, 2), Bytes{0x21, 0xF9, 0x04, 0x00}}), "truncated GIF graphic control block"},
        {"application without size", cat({screen(2, 2), Bytes{0x21, 0xFF}}), "truncated GIF application extension"},
        {"application header short", cat({screen(2, 2), Bytes{0x21, 0xFF, 0x0B, 'N', 'E'}}),
         "truncated GIF application header"},
        {"application sub-block missing",
         cat({screen(2, 2), Bytes{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}}),
         "truncated GIF application sub-block"},
        {"descriptor short", cat({screen(2, 2), Bytes{0x2C, 0, 0, 0, 0, 1}}), "truncated GIF image descriptor"},
        {"local table short", cat({screen(2, 2), Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 0, 0}}),
         "truncated GIF local color table"},
        {"no code size", cat({screen(2, 2), Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}}), "truncated GIF image data"},
        {"image data ends", cat({screen(2, 2), Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2}}),
         "unexpected EOF while reading GIF sub-blocks"},
        {"sub-block overruns", cat({screen(2, 2), Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 5, 1, 2}}),
         "truncated GIF data sub-block"},
        {"comment never ends", cat({screen(2, 2), Bytes{0x21, 0xFE, 3, 'a', 'b', 'c'}}),
         "unexpected EOF while reading GIF sub-blocks"},
        {"garbage before a frame", cat({screen(2, 2), Bytes{0x99}}), "unexpected GIF block introducer 0x99 at offset 13"},
        {"garbage after the table", cat({screen(2, 2, 0), Bytes{0x0a}}), "unexpected GIF block introducer 0x0A at offset 19"},
        {"no frame", cat({screen(2, 2), kTrailer}), "GIF contains no image frames"},
        {"2001 frames", cat({many, kTrailer}), "GIF exceeds the 2000-frame safety limit"},
        // Frames reaching past a tiny screen: 20 of them took gifsicle 1.4 GB from a 460-byte file.
        {"frame beyond 8192", cat({screen(1, 1), image(8000, 0, 500, 1), kTrailer}),
         "GIF dimensions 8500x1 exceed the 8192px safety limit"},
        {"frame over 16 MP", cat({screen(1, 1), image(0, 0, 8000, 8000), kTrailer}),
         "GIF frame pixel count (8000x8000) exceeds the 16 MP safety limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse_gif_blocks(c.bytes);
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error(), c.error);
    }
    EXPECT_TRUE(parse_gif_blocks(cat({long_ok, kTrailer})).has_value());
    EXPECT_TRUE(parse_gif_blocks(cat({screen(8192, 1953), image(), kTrailer})).has_value());
    EXPECT_TRUE(parse_gif_blocks(cat({screen(1, 1), image(8191, 0, 1, 1), kTrailer})).has_value());
}

TEST(GifBlockParser, RefusesMoreThan200MegabytesBeforeReadingAByte) {
    const size_t n = kMaxGifFileBytes + 1;
    // The pages are reserved without access, so reading even one byte would crash the test. A
    // returned error therefore proves that the size is checked first, and no 200 MB of memory is
    // used.
    void* at = ::mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    auto info = parse_gif_blocks(std::span<const uint8_t>(static_cast<const uint8_t*>(at), n));
    ::munmap(at, n);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), "GIF file size (209715201 bytes) exceeds the 200 MB safety limit");
}

TEST(GifBlockParser, CollectsDelaysLoopTransparencyAndColours) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<uint16_t> delays;
        // The sum of the delays times 10, so 3 and 7 make 100 ms. A delay of 0 or a frame without
        // a control block counts as 10, and two such frames make 200 ms.
        uint64_t total_ms;
        // Frames per second to two decimals: one frame of 60 ms gives 16.67 and one of 90 ms gives
        // 11.11.
        double fps;
        bool has_loop;
        uint16_t loop;
        bool transparency;
        // The largest table found: 2^(3 + 1) = 16 global colours against 2^(6 + 1) = 128 local
        // ones gives 128. With no table at all the count is 2.
        uint16_t colors;
    };
    // Some faults are tolerated here. A control block of size 3 loses both its delay of 50 and its
    // transparency bit, and garbage after a frame ends the walk without an error, while the same
    // kind of byte before the first frame is refused in the test above.
    const Case cases[] = {
        {"no control and delay 0 count 10", cat({screen(3, 2), image(), gce(0), image(), kTrailer}), {10, 10}, 200, 10, false, 0,
         false, 2},
        {"3 and 7 cs", cat({screen(3, 2), gce(3), image(), gce(7), image(), kTrailer}), {3, 7}, 100, 20, false, 0, false, 2},
        {"loop forever", cat({screen(3, 2), loop_ext(0), image(), kTrailer}), {10}, 100, 10, true, 0, false, 2},
        {"last loop wins, ANIMEXTS too",
         cat({screen(3, 2), loop_ext(4), loop_ext(7, "ANIMEXTS1.0"), image(), kTrailer}), {10}, 100, 10, true, 7, false, 2},
        {"other application", cat({screen(3, 2), loop_ext(5, "XMP DataXMP"), image(), kTrailer}), {10}, 100, 10, false, 0,
         false, 2},
        {"control of size 3 sets nothing", cat({screen(3, 2), gce(50, 1, 3), image(), kTrailer}), {10}, 100, 10, false, 0,
         false, 2},
        {"transparency of a control before an image", cat({screen(3, 2), gce(4, 1), image(), kTrailer}), {4}, 40, 25, false,
         0, true, 2},
        {"global and larger local table", cat({screen(3, 2, 3), image(0, 0, 1, 1, 6), kTrailer}), {10}, 100, 10, false, 0,
         false, 128},
        {"garbage after the last frame", cat({screen(3, 2), gce(6), image(), Bytes{0x42, 0x42}}), {6}, 60, 16.67, false, 0,
         false, 2},
        {"stray zeros", cat({screen(3, 2), Bytes{0, 0}, gce(9), image(), kTrailer}), {9}, 90, 11.11, false, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse_gif_blocks(c.bytes);
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->delays, c.delays);
        EXPECT_EQ(info->frame_count, c.delays.size());
        EXPECT_EQ(info->total_ms, c.total_ms);
        EXPECT_DOUBLE_EQ(info->avg_fps, c.fps);
        EXPECT_EQ(info->has_loop, c.has_loop);
        // Without a loop block the 0 in the table is only a filler, so the count is compared just
        // where one was found.
        if (c.has_loop) {
            EXPECT_EQ(info->loop_count, c.loop);
        }
        EXPECT_EQ(info->has_transparency, c.transparency);
        EXPECT_EQ(info->colors, c.colors);
        EXPECT_EQ(info->size, c.bytes.size());
        EXPECT_EQ(info->width, 3u);
        EXPECT_EQ(info->height, 2u);
    }
}

// Frames that may be taken alone: each covers the screen, and transparent ones start clear.
TEST(GifBlockParser, TellsWhetherEveryFrameStandsAlone) {
    // The disposal method sits two bits up in the packed byte, so restoring to background is 2 <<
    // 2 = 8, and together with transparency the byte is 9.
    const uint8_t transparent = 1, restore_background = 2 << 2, restore_previous = 3 << 2;
    // An opaque frame that fills the screen hides whatever was there, so its disposal does not
    // matter. A transparent one stands alone only if the frame before it was cleared away.
    const std::pair<const char*, Bytes> alone[] = {
        {"whole opaque frames", cat({screen(3, 2), image(0, 0, 3, 2), gce(5, restore_previous), image(0, 0, 3, 2), kTrailer})},
        {"whole transparent frames that all restore to background",
         cat({screen(3, 2), gce(5, transparent | restore_background), image(0, 0, 3, 2), gce(5, restore_background),
              image(0, 0, 3, 2), kTrailer})},
    };
    // The first two cases leave part of the earlier picture visible around the frame. In the
    // third, the first frame has no control block and so stays in place, showing through the
    // transparent pixels of the second.
    const std::pair<const char*, Bytes> leaning[] = {
        {"a smaller frame", cat({screen(3, 2), image(0, 0, 3, 2), image(1, 0, 2, 2), kTrailer})},
        {"a frame moved off the origin", cat({screen(3, 2), image(0, 0, 3, 2), image(0, 1, 3, 2), kTrailer})},
        {"a transparent frame over one that stays",
         cat({screen(3, 2), image(0, 0, 3, 2), gce(5, transparent | restore_background), image(0, 0, 3, 2), kTrailer})},
    };
    for (const auto& [name, bytes] : alone) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(parse_gif_blocks(bytes).value().self_contained_frames);
    }
    for (const auto& [name, bytes] : leaning) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_gif_blocks(bytes).value().self_contained_frames);
    }
}

TEST(GifProbe, ReportsTheFactsOfARealAnimation) {
    const fs::path path = morvane::testing::fixture_path("no_time_for_that_tiny.gif");
    auto probe = probe_gif_file(path);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->path, path.string());
    EXPECT_EQ(probe->name, "no_time_for_that_tiny.gif");
    EXPECT_EQ(probe->size_bytes, fs::file_size(path));
    EXPECT_EQ(probe->width, 14u);
    EXPECT_EQ(probe->height, 25u);
    EXPECT_EQ(probe->frame_count, 24u);
    EXPECT_EQ(probe->frame_delays_cs, std::vector<uint16_t>(24, 7));
    // 24 frames of 7 hundredths make 168, or 1680 ms, and 24 / 1.68 s rounds to the 14.29 below.
    EXPECT_EQ(probe->total_duration_ms, 1680u);
    EXPECT_DOUBLE_EQ(probe->avg_fps, 14.29);
    EXPECT_EQ(probe->loop_count, std::optional<uint16_t>(0));
    EXPECT_TRUE(probe->has_transparency);
    EXPECT_EQ(probe->color_count, 256);
}

TEST(GifProbe, FailsWithStatReadSizeAndWalkerTexts) {
    morvane::testing::TempDir dir;
    // The file starts with a valid signature, so the size is what gets it refused. The stream is
    // closed by its own block before the file is stretched.
    const fs::path huge = dir / "huge.gif";
    { std::ofstream(huge) << "GIF89a"; }
    fs::resize_file(huge, kMaxGifFileBytes + 1);  // sparse: nothing is written
    // A folder passes the stat but cannot be read as a file, which reaches the second of the two
    // system errors.
    fs::create_directory(dir / "folder.gif");
    // These are 14 bytes, one more than the length refused as too short, so the walker gets as far
    // as the signature.
    testing::write_file(dir / "text.gif", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'});
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing.gif", "cannot stat " + (dir / "missing.gif").string() + ": No such file or directory"},
        {huge, "GIF file size (209715201 bytes) exceeds the 200 MB safety limit"},
        {dir / "folder.gif", "cannot read " + (dir / "folder.gif").string() + ": Is a directory"},
        {dir / "text.gif", "invalid GIF header (expected GIF87a or GIF89a)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto probe = probe_gif_file(c.path);
        ASSERT_FALSE(probe.has_value());
        EXPECT_EQ(probe.error(), c.error);
    }
}

}  // namespace
}  // namespace morvane::gif
