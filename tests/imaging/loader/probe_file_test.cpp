// The file probe: the same facts as the bytes probe, its own messages, and small reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// Writes images in several formats to a temporary directory, probes them by path, and compares
// each result with a probe of the same bytes in memory. The later tests cover what the file route
// adds: error texts for a path that cannot be opened, recognised, parsed or read, and a bound on
// how much of a large file is read. The bound is measured by taking a process-wide read counter
// just before and just after one probe, so nothing else that reads may be placed between the two.
TEST(ProbeImageFile, AgreesWithTheBytesProbe) {
    TempDir dir;
    const RgbaImage img = test_pattern(31, 17, true);
    PngFixture png_exif;
    png_exif.exif = exif_block_with_orientation(6);
    WebpFixture webp_exif;
    webp_exif.exif = exif_block_with_orientation(8, true);
    TiffPage page = tiff_page_from(img, TiffPage::Kind::Rgba, 16);
    page.orientation = 5;
    PngFixture grey_alpha_png;
    grey_alpha_png.color_type = 4;
    JpegFixture grey_jpeg;
    grey_jpeg.grey = true;
    AnimatedWebpFixture animation;
    animation.frames = {{img, 50}, {test_pattern(31, 17), 70}, {img, 90}};
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"a.jpg", make_jpeg_with_orientation(img, 6)},
        {"b.png", make_png(img, png_exif)},
        {"c.webp", make_webp(img, webp_exif)},
        {"d.tif", make_tiff({page, page, page})},
        {"rocket.jpg", read_file(fixture_path("rocket.jpg"))},
        {"multipage_rgb.tif", read_file(fixture_path("multipage_rgb.tif"))},
        {"e.webp", make_animated_webp(animation)},
        {"f.png", make_png(img, grey_alpha_png)},
        {"g.jpg", make_jpeg(img, grey_jpeg)},
    };
    // The ASSERT lines leave the test at the first failed probe, so the dereferences after the
    // loop are reached once each file here has been probed successfully.
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_file(dir / name, bytes);
        auto from_file = probe_image_file(dir / name);
        auto from_bytes = probe_image_bytes(bytes);
        ASSERT_TRUE(from_file.has_value()) << from_file.error();
        ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error();
        EXPECT_EQ(*from_file, *from_bytes);
    }
    EXPECT_TRUE(probe_image_file(dir / "f.png")->greyscale);
    EXPECT_TRUE(probe_image_file(dir / "g.jpg")->greyscale);
    EXPECT_FALSE(probe_image_file(dir / "a.jpg")->greyscale);
    auto tiff = probe_image_file(dir / "d.tif");
    EXPECT_EQ(tiff->pages, 3u);
    EXPECT_EQ(tiff->bit_depth, 16);
    EXPECT_EQ(tiff->orientation, 5);
    // The stored picture is 31 wide and 17 high. Orientation 5 swaps the sides, and the header
    // gives the size after turning, hence 17.
    EXPECT_EQ(tiff->width, 17u);
    // An animation counts its frames, also when they lie beyond the first read of the file.
    auto animated = probe_image_file(dir / "e.webp");
    EXPECT_EQ(animated->pages, 3u);
    EXPECT_EQ(probe_image_file(dir / "c.webp")->pages, 1u);
    auto webp = probe_image_file(dir / "c.webp");
    EXPECT_EQ(webp->orientation, 8);
    EXPECT_EQ(webp->width, 17u);
    EXPECT_EQ(webp->height, 31u);
}

TEST(ProbeImageFile, MessagesNameThePathAsGiven) {
    TempDir dir;
    write_file(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    // The first three bytes are enough to pass as JPEG, but the APP0 segment stops halfway through
    // its two-byte length. The failure therefore comes from header parsing, not from format
    // recognition.
    write_file(dir / "cut.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    const std::string missing = (dir / "missing.png").string();
    EXPECT_EQ(probe_image_file(missing).error(), "cannot open " + missing + ": No such file or directory");
    const std::string notes = (dir / "notes.txt").string();
    EXPECT_EQ(probe_image_file(notes).error(), "cannot decode image " + notes + ": unknown or unsupported image format");
    // rfind with position 0 is a starts-with test. It leaves the rest of the message open.
    EXPECT_EQ(probe_image_file(dir / "cut.jpg").error().rfind("cannot decode image header: ", 0), 0u);
    // On Linux a directory can be opened for reading, and the read is what fails, so the text says
    // "cannot read" where the missing file gives "cannot open".
    const std::string folder = dir.path().string();
    EXPECT_EQ(probe_image_file(folder).error().rfind("cannot read " + folder + ": ", 0), 0u)
        << probe_image_file(folder).error();
}

// Bytes this process has read through read-like system calls (Linux /proc accounting).
uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // Each line is a name with its colon and a number, such as "rchar: 4096", so two
    // whitespace-separated extractions consume one line.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(ProbeImageFile, ReadsOnlyTheHeaderOfALargeFile) {
    // Each file gets 32 MB of trailing data (sparse, so it costs no disk). The probe must read a
    // few 8 KiB buffers, never the whole file.
    TempDir dir;
    const RgbaImage img = test_pattern(64, 64);
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"big.jpg", make_jpeg(img)},
        {"big.png", make_png(img)},
        {"big.webp", make_webp(img)},
        {"big.tif", make_tiff({tiff_page_from(img, TiffPage::Kind::Rgb)})},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        write_file(path, bytes);
        // Extends the file to 33,554,432 bytes. The added tail reads as zeros, and the image at
        // the start stays as written.
        ASSERT_EQ(truncate(path.c_str(), 32 << 20), 0);
        const uint64_t before = bytes_read_so_far();
        auto header = probe_image_file(path);
        // The difference also includes the small reads of /proc made by the counter itself, which
        // the limit leaves ample room for.
        const uint64_t read = bytes_read_so_far() - before;
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(header->width, 64u);
        // 256 KiB is 1/128 of the file, so a probe that loads it whole fails clearly while changes
        // in buffering still pass.
        EXPECT_LT(read, 256u * 1024) << "bytes read: " << read;
    }
}

}  // namespace
}  // namespace morvane::imaging
