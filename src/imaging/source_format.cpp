// Recognising an image file by its first bytes: one set of rules for the loader and the listings.
#include "imaging/source_format.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane::imaging {

// Compares a file's leading bytes with known signatures in a fixed order and keeps no state
// between calls. sniff_image_content gives the wider answer, which includes GIF and BMP;
// sniff_image_format passes that answer through loader_format, which turns those two into nullopt.
// A nullopt from sniff_image_format can therefore mean either unrecognised bytes or a recognised
// kind with no SourceFormat, and only sniff_image_content tells them apart.
std::string_view source_format_name(SourceFormat format) {
    switch (format) {
        case SourceFormat::Jpeg: return "jpeg";
        case SourceFormat::Png: return "png";
        case SourceFormat::Webp: return "webp";
        case SourceFormat::Heic: return "heic";
        case SourceFormat::Tiff: return "tiff";
    }
    return "jpeg";
}

namespace {

constexpr std::array<const char*, 10> kHeifBrands = {"mif1", "msf1", "heic", "heix", "heim",
                                                      "heis", "hevc", "hevx", "hevm", "hevs"};

// Reads four bytes at p with no length check, so the caller must have made sure they exist.
bool is_heif_brand(const uint8_t* p) {
    return std::any_of(kHeifBrands.begin(), kHeifBrands.end(),
                       [p](const char* brand) { return std::memcmp(p, brand, 4) == 0; });
}

// The size test comes first so that memcmp never reads past the end of a short input.
bool starts_with(std::span<const uint8_t> b, size_t at, std::string_view text) {
    return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

}  // namespace

std::optional<ImageContent> sniff_image_content(std::span<const uint8_t> b) {
    if (b.size() < 2) return std::nullopt;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageContent::Jpeg;
    if (starts_with(b, 0, "\x89PNG\r\n\x1a\n")) return ImageContent::Png;
    if (b.size() >= 12 && starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return ImageContent::Webp;
    // The explicit length 4 keeps the zero bytes: built from the bare literal, "MM\x00\x2a" would
    // shrink to "MM" and match far too much.
    if (b.size() >= 4 && (starts_with(b, 0, std::string_view("II\x2a\x00", 4)) ||
                          starts_with(b, 0, std::string_view("II\x2b\x00", 4)) ||
                          starts_with(b, 0, std::string_view("MM\x00\x2a", 4)) ||
                          starts_with(b, 0, std::string_view("MM\x00\x2b", 4))))
        return ImageContent::Tiff;
    if (b.size() >= 12 && starts_with(b, 4, "ftyp")) {
        if (is_heif_brand(b.data() + 8)) return ImageContent::Heic;
        // Big-endian box length: 00 00 00 18 gives 24, so the loop below tests offsets 16 and 20
        // and stops.
        const uint64_t box_size = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
        const uint64_t limit = std::min<uint64_t>(box_size, b.size());
        // Compatible brands follow the major brand and minor version; only those ending within the
        // first 128 bytes are looked at.
        const uint64_t end = std::min<uint64_t>(limit, 128);
        for (uint64_t at = 16; at + 4 <= end; at += 4)
            if (is_heif_brand(b.data() + at)) return ImageContent::Heic;
        // Stops here so that a box length whose first bytes happen to spell "BM" is not taken for
        // a bitmap.
        return std::nullopt;
    }
    if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a")) return ImageContent::Gif;
    // Two bytes are the weakest evidence, so this test runs last.
    if (starts_with(b, 0, "BM")) return ImageContent::Bmp;
    return std::nullopt;
}

std::optional<SourceFormat> loader_format(ImageContent content) {
    switch (content) {
        case ImageContent::Jpeg: return SourceFormat::Jpeg;
        case ImageContent::Png: return SourceFormat::Png;
        case ImageContent::Webp: return SourceFormat::Webp;
        case ImageContent::Heic: return SourceFormat::Heic;
        case ImageContent::Tiff: return SourceFormat::Tiff;
        case ImageContent::Gif:
        case ImageContent::Bmp: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<SourceFormat> sniff_image_format(std::span<const uint8_t> b) {
    const auto content = sniff_image_content(b);
    return content ? loader_format(*content) : std::nullopt;
}

}  // namespace morvane::imaging
