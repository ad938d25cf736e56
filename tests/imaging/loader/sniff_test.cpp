// Format recognition by content: the order of the rules and the HEIF brand window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imaging/source_format.hpp"

namespace morvane::imaging {
namespace {

using namespace std::string_view_literals;

// Builds small byte sequences and checks which format, if any, is recognised from them. Signatures
// are written out as literals, while HEIF inputs come from a builder that can make the declared
// box size disagree with the bytes present. That lets the table and the truncation test probe the
// limits of the brand scan separately: the fixed window, the declared size and the end of the
// data. The last test pins the format names and two numeric enum values.
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An ISO media "ftyp" box of the given size with a major brand and compatible brands.
std::vector<uint8_t> ftyp(const std::string& major, const std::vector<std::string>& compatible, uint32_t size = 0,
                          size_t padding_brands = 0) {
    // Padding goes in front of the brands under test and moves each of them four bytes further per
    // padding entry.
    std::vector<std::string> brands(padding_brands, "isom");
    brands.insert(brands.end(), compatible.begin(), compatible.end());
    // Size 0 means the true length: two brands give 16 + 8 = 24. Any other value is written as
    // given and does not change how many bytes follow.
    const uint32_t box = size ? size : uint32_t(16 + 4 * brands.size());
    std::vector<uint8_t> b = {uint8_t(box >> 24), uint8_t(box >> 16), uint8_t(box >> 8), uint8_t(box)};
    for (char c : std::string("ftyp") + major) b.push_back(uint8_t(c));
    // The minor version. With size, type and major brand at four bytes each, it puts the first
    // compatible brand at offset 16.
    b.insert(b.end(), {0, 0, 0, 0});
    for (const auto& brand : brands)
        for (char c : brand) b.push_back(uint8_t(c));
    return b;
}

struct SniffCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // nullopt means the bytes must not be recognised as any supported format.
    std::optional<SourceFormat> expected;
};

TEST(SniffImageFormat, TellsFormatsByMagicBytes) {
    // Inputs with embedded zero bytes use the sv suffix or an explicit length. A plain literal
    // would end at its first zero and test a shorter input.
    const std::vector<SniffCase> cases = {
        {"empty", {}, std::nullopt},
        {"two bytes FF D8", {0xFF, 0xD8}, std::nullopt},
        {"jpeg", {0xFF, 0xD8, 0xFF}, SourceFormat::Jpeg},
        {"jpeg FF D8 then not FF", {0xFF, 0xD8, 0x00, 0x00}, std::nullopt},
        {"png", bytes_of("\x89PNG\r\n\x1a\n"), SourceFormat::Png},
        {"png signature cut", bytes_of("\x89PNG\r\n\x1a"), std::nullopt},
        {"webp", bytes_of("RIFF\x10\0\0\0WEBPVP8 "sv), SourceFormat::Webp},
        {"riff avi", bytes_of("RIFF\x10\0\0\0AVI LIST"sv), std::nullopt},
        {"tiff II*", bytes_of(std::string("II\x2a\x00", 4)), SourceFormat::Tiff},
        {"bigtiff II+", bytes_of(std::string("II\x2b\x00", 4)), SourceFormat::Tiff},
        {"tiff MM*", bytes_of(std::string("MM\x00\x2a", 4)), SourceFormat::Tiff},
        {"bigtiff MM+", bytes_of(std::string("MM\x00\x2b", 4)), SourceFormat::Tiff},
        {"gif", bytes_of("GIF89a\x01\0\x01\0"sv), std::nullopt},
        {"bmp", bytes_of("BM\x3a\0\0\0\0\0\0\0"sv), std::nullopt},
        {"heic major", ftyp("heic", {}), SourceFormat::Heic},
        {"mif1 major", ftyp("mif1", {}), SourceFormat::Heic},
        {"hevs major", ftyp("hevs", {}), SourceFormat::Heic},
        {"avif major only", ftyp("avif", {"avif"}), std::nullopt},
        {"isom with heic compatible", ftyp("isom", {"mp41", "heic"}), SourceFormat::Heic},
        {"mp4", ftyp("isom", {"mp41", "avc1"}), std::nullopt},
        // Brands from offset 16: 27 padding brands put "heic" at 16 + 108 = 124, ending at 128.
        {"brand ending at 128", ftyp("isom", {"heic"}, 0, 27), SourceFormat::Heic},
        {"brand starting at 128", ftyp("isom", {"heic"}, 0, 28), std::nullopt},
        // The box size bounds the scan: a box of 20 bytes holds one compatible brand.
        {"brand within box size", ftyp("isom", {"heic", "heic"}, 20), SourceFormat::Heic},
        {"box below 20 bytes", ftyp("isom", {"heic"}, 19), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_image_format(c.bytes), c.expected) << c.name;
    }
}

TEST(SniffImageFormat, ShortDataLimitsTheBrandScan) {
    // The box claims 200 bytes but the data ends right after the major brand's minor version.
    auto b = ftyp("isom", {"heic"}, 200);
    // The data is 20 bytes long, so "heic" at offsets 16 to 19 is complete and counts, although
    // the box claims 200.
    EXPECT_EQ(sniff_image_format(b), SourceFormat::Heic);
    // One byte less leaves "hei". The scan has to stop at the end of the data here, since the
    // claimed size would let it go on.
    b.resize(19);
    EXPECT_EQ(sniff_image_format(b), std::nullopt);
}

TEST(SourceFormatName, WritesTheWireTexts) {
    EXPECT_EQ(source_format_name(SourceFormat::Jpeg), "jpeg");
    EXPECT_EQ(source_format_name(SourceFormat::Png), "png");
    EXPECT_EQ(source_format_name(SourceFormat::Webp), "webp");
    EXPECT_EQ(source_format_name(SourceFormat::Heic), "heic");
    EXPECT_EQ(source_format_name(SourceFormat::Tiff), "tiff");
    // These numbers are fixed apart from the names, so reordering the enumerators or inserting one
    // before them fails here.
    EXPECT_EQ(static_cast<int>(SourceFormat::Heic), 3);
    EXPECT_EQ(static_cast<int>(SourceFormat::Tiff), 4);
}

}  // namespace
}  // namespace morvane::imaging
