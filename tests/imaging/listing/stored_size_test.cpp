// Sizes told by content for the listings: the GIF and BMP header records, crafted a few bytes at a
// time, and a file whose name says another format.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imaging/stored_size.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// Little-endian, low byte first: 300 is written as 0x2C 0x01. Bits above the sixteenth are
// dropped.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// The same byte order over four bytes: 640 becomes 0x80 0x02 0x00 0x00.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// "BM", the file header and the first fields of a DIB header of `dib_size` bytes, cut to `length`.
Bytes bmp_head(uint32_t dib_size, int32_t width, int32_t height, size_t length = 64) {
    // Built at the full 64 bytes so that the writes below stay in bounds whatever length is asked
    // for; the cut comes last.
    Bytes b(64, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The DIB header begins at byte 14, after the file header, and opens with its own size.
    put32(b, 14, dib_size);
    // The 12-byte core header holds 16-bit sides at 18 and 20; the longer headers hold 32-bit
    // sides at 18 and 22.
    if (dib_size == 12) {
        put16(b, 18, uint32_t(width));
        put16(b, 20, uint32_t(height));
    } else {
        put32(b, 18, uint32_t(width));
        // The cast keeps the two's complement bits, so -9 is stored as 0xF7 0xFF 0xFF 0xFF and
        // reads back as a negative height.
        put32(b, 22, uint32_t(height));
    }
    b.resize(length);
    return b;
}

// The signature must have at least six characters. The result is ten bytes, ending with the
// height.
Bytes gif_head(const char* signature, uint32_t width, uint32_t height) {
    Bytes b(signature, signature + 6);
    b.resize(10);
    put16(b, 6, width);
    put16(b, 8, height);
    return b;
}

struct HeaderCase {
    const char* name;
    Bytes head;
    // Nothing here means that the reader must refuse the header.
    std::optional<StoredSize> expected;
};

TEST(StoredSize, GifAndBmpHeaders) {
    // A zero side is refused like a bad signature. The nine-byte case loses only the high byte of
    // the height, which is zero anyway, so the refusal rests on length alone.
    const std::vector<HeaderCase> gif = {
        {"GIF89a", gif_head("GIF89a", 300, 2), StoredSize{300, 2}},
        {"GIF87a", gif_head("GIF87a", 1, 65535), StoredSize{1, 65535}},
        {"zero height", gif_head("GIF89a", 5, 0), std::nullopt},
        {"other version", gif_head("GIF90a", 5, 5), std::nullopt},
        {"nine bytes", [] { Bytes b = gif_head("GIF89a", 5, 5); b.pop_back(); return b; }(), std::nullopt},
    };
    for (const HeaderCase& c : gif) EXPECT_EQ(gif_screen_size(c.head), c.expected) << c.name;

    // A negative height marks rows stored top down and is reported as positive, -9 as 9; INT32_MIN
    // has no positive counterpart in 32 bits. A negative width is refused. The cut at 25 bytes
    // leaves the width whole but takes the last byte of the height, which spans 22 to 25.
    const std::vector<HeaderCase> bmp = {
        {"info header", bmp_head(40, 640, 480), StoredSize{640, 480}},
        {"top down", bmp_head(40, 7, -9), StoredSize{7, 9}},
        {"v5 header", bmp_head(124, 3, 2), StoredSize{3, 2}},
        {"OS/2 core header", bmp_head(12, 65535, 2), StoredSize{65535, 2}},
        {"core header, zero width", bmp_head(12, 0, 2), std::nullopt},
        {"negative width", bmp_head(40, -4, 4), std::nullopt},
        {"zero height", bmp_head(40, 4, 0), std::nullopt},
        {"height with no positive form", bmp_head(40, 4, INT32_MIN), std::nullopt},
        {"unknown header size", bmp_head(41, 4, 4), std::nullopt},
        {"cut inside the sizes", bmp_head(40, 4, 4, 25), std::nullopt},
        {"not BM", [] { Bytes b = bmp_head(40, 4, 4); b[1] = 'A'; return b; }(), std::nullopt},
    };
    for (const HeaderCase& c : bmp) EXPECT_EQ(bmp_stored_size(c.head), c.expected) << c.name;
}

// Most names here carry the wrong extension, so a reader that trusted the name would fail. The
// turned JPEG keeps its stored 8 x 3, without swapping sides for its orientation.
TEST(StoredSize, FilesAreToldByContentNotByName) {
    TempDir dir;
    struct FileCase {
        const char* name;
        Bytes bytes;
        std::optional<StoredSize> any_name;  // probe_stored_size
        std::optional<StoredSize> as_gif;    // probe_gif_file_size
    };
    Bytes bmp = bmp_head(40, 6, -5, 54);
    // 54 header bytes plus 5 * 20 zero bytes make a file of 154 bytes.
    bmp.resize(54 + 5 * 20, 0);
    const std::vector<FileCase> cases = {
        {"gif.jpg", make_gif(test_pattern(11, 7), 2), StoredSize{11, 7}, StoredSize{11, 7}},
        {"bmp.png", bmp, StoredSize{6, 5}, std::nullopt},
        {"png.webp", make_png(test_pattern(9, 4)), StoredSize{9, 4}, std::nullopt},
        {"turned.png", make_jpeg_with_orientation(test_pattern(8, 3), 6), StoredSize{8, 3}, std::nullopt},
        {"text.jpg", Bytes{'h', 'i'}, std::nullopt, std::nullopt},
        {"empty.jpg", Bytes{}, std::nullopt, std::nullopt},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.bytes);
        EXPECT_EQ(probe_stored_size(dir / c.name), c.any_name);
        // The GIF probe answers for GIF content only, even where the general probe finds a size.
        EXPECT_EQ(probe_gif_file_size(dir / c.name), c.as_gif);
    }
    // A missing file and a folder both give no size instead of an error of their own.
    EXPECT_EQ(probe_stored_size(dir / "missing.png"), std::nullopt);
    EXPECT_EQ(probe_stored_size(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace morvane::imaging
