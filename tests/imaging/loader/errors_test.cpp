// Corrupt and foreign inputs: each failure names its step, exactly as the callers show it.
#include <gtest/gtest.h>

#include "imaging/image_loader.hpp"
#include "loader_test_util.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

struct ErrorCase {
    const char* name;
    Bytes bytes;
    const char* probe_prefix;   // probe_image_bytes' message starts with this
    const char* load_prefix;    // load_image_rgba's message starts with this (nullptr: same as probe)
};

TEST(LoaderErrors, EveryStepNamesItsFailure) {
    const RgbaImage img = test_pattern(24, 16);
    Bytes jpeg_cut = make_jpeg(img);
    jpeg_cut.resize(jpeg_cut.size() * 2 / 3);          // header intact, scan data cut short
    Bytes png_cut = make_png(img);
    png_cut.resize(png_cut.size() - 30);               // IDAT cut short
    Bytes png_bad_idat = make_png(img);
    png_bad_idat[png_bad_idat.size() - 20] ^= 0xFF;    // CRC of the last IDAT no longer matches
    Bytes webp_bad = make_webp(img);
    for (size_t i = 30; i < webp_bad.size(); ++i) webp_bad[i] = 0x5A;
    Bytes tiff_junk = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};  // IFD offset far past the end

    const std::vector<ErrorCase> cases = {
        {"empty", {}, "cannot decode image: unknown or unsupported image format", nullptr},
        {"two bytes FF D8", {0xFF, 0xD8}, "cannot decode image: unknown or unsupported image format", nullptr},
        {"gif", make_gif(img), "cannot decode image: unknown or unsupported image format", nullptr},
        {"truncated.jpg", read_file(fixture_path("truncated.jpg")), "cannot decode JPEG header: ", nullptr},
        {"jpeg cut in scan", jpeg_cut, "", "cannot decode JPEG: Premature end of JPEG file"},
        {"png cut in IDAT", png_cut, "", "cannot decode PNG: "},
        {"png bad IDAT crc", png_bad_idat, "", "cannot decode PNG: "},
        {"png signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "cannot decode PNG header: ", nullptr},
        {"webp garbage", webp_bad, "", "cannot decode WebP: "},
        {"webp header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "cannot decode WebP header: ", nullptr},
        {"tiff junk", tiff_junk, "cannot decode TIFF header: ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = probe_image_bytes(c.bytes);
        if (*c.probe_prefix) {
            ASSERT_FALSE(probe.has_value());
            EXPECT_TRUE(starts_with(probe.error(), c.probe_prefix)) << probe.error();
        } else {
            EXPECT_TRUE(probe.has_value()) << probe.error();
        }
        auto load = load_image_rgba(c.bytes, false);
        ASSERT_FALSE(load.has_value());
        const char* expected = c.load_prefix ? c.load_prefix : c.probe_prefix;
        EXPECT_TRUE(starts_with(load.error(), expected)) << load.error();
    }
}

TEST(LoaderErrors, TruncationAtEveryLengthNeverSucceedsWrongly) {
    // Every prefix of a small file either fails with a message or decodes at the full size.
    const RgbaImage img = test_pattern(9, 7, true);
    for (const Bytes& file : {make_jpeg(img), make_png(img), make_webp(img, {true, true, {}, {}}),
                              make_tiff({tiff_page_from(img, TiffPage::Kind::Rgba)})}) {
        for (size_t n = 0; n < file.size(); ++n) {
            const Bytes cut(file.begin(), file.begin() + n);
            auto r = load_image_rgba(cut, false);
            if (r) {
                EXPECT_EQ(r->image.width, 9u);
                EXPECT_EQ(r->image.pixels.size(), 9u * 7 * 4);
            }
        }
    }
}

}  // namespace
}  // namespace morvane::imaging
