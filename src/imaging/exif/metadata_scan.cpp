// Three header walks over bytes in memory, each in the shape of the EXIF locator's: lengths checked
// in 64 bits against what remains, at least one byte of progress per step, a fixed step cap.
#include "imaging/exif/metadata_scan.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "imaging/exif/endian.hpp"

namespace morvane::imaging::exif {
namespace {

constexpr uint32_t kMaxJpegMarkers = 65536;
constexpr uint32_t kMaxPngChunks = 1u << 20;  // many small IDAT chunks may come before late text
constexpr uint32_t kMaxWebpChunks = 1u << 20;  // an animation has one chunk per frame

// Signatures with their terminating NUL where the format has one.
constexpr std::string_view kExifSignature{"Exif\0", 5};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
constexpr std::string_view kIccSignature{"ICC_PROFILE\0", 12};
constexpr std::string_view kPngXmpKeyword{"XML:com.adobe.xmp\0", 18};
constexpr std::string_view kRawProfilePrefix = "Raw profile type ";

bool starts_with(std::span<const uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool code_is(const uint8_t* code, const char (&name)[5]) { return std::memcmp(code, name, 4) == 0; }

void scan_jpeg(std::span<const uint8_t> bytes, MetadataKinds& kinds) {
    const uint64_t size = bytes.size();
    uint64_t pos = 2;
    for (uint32_t step = 0; step < kMaxJpegMarkers && pos < size && size - pos >= 4; ++step) {
        if (bytes[pos] != 0xFF) return;
        while (pos < size && bytes[pos] == 0xFF) ++pos;  // fill bytes before the marker code
        if (pos >= size) return;
        const uint8_t marker = bytes[pos++];
        if (marker == 0xDA || marker == 0xD9) return;  // scan data or end: no more headers
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length field
        if (size - pos < 2) return;
        const uint16_t length = load_be16(&bytes[pos]);
        if (length < 2 || length > size - pos) return;
        const auto payload = bytes.subspan(pos + 2, length - 2u);
        if (marker == 0xE1) {
            if (starts_with(payload, kExifSignature)) kinds.exif = true;
            if (starts_with(payload, kXmpSignature) || starts_with(payload, kExtendedXmpSignature)) kinds.xmp = true;
        } else if (marker == 0xE2 && starts_with(payload, kIccSignature)) {
            kinds.icc = true;
        } else if (marker == 0xED && starts_with(payload, kPhotoshopSignature)) {
            kinds.iptc = true;
        }
        pos += length;
    }
}

// The keyword of a PNG text chunk names what its text holds.
void scan_png_text(std::span<const uint8_t> data, bool itxt, MetadataKinds& kinds) {
    if (itxt && starts_with(data, kPngXmpKeyword)) {
        kinds.xmp = true;
        return;
    }
    if (!starts_with(data, kRawProfilePrefix)) return;
    const auto rest = data.subspan(kRawProfilePrefix.size());
    const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
    const std::string_view kind(reinterpret_cast<const char*>(rest.data()), size_t(nul - rest.begin()));
    if (kind == "exif" || kind == "APP1") kinds.exif = true;
    if (kind == "iptc") kinds.iptc = true;
    if (kind == "xmp") kinds.xmp = true;
}

void scan_png(std::span<const uint8_t> bytes, MetadataKinds& kinds) {
    const uint64_t size = bytes.size();
    uint64_t pos = 8;
    for (uint32_t step = 0; step < kMaxPngChunks && size - pos >= 12; ++step) {
        const uint32_t length = load_be32(&bytes[pos]);
        const uint8_t* type = &bytes[pos + 4];
        if (length > size - pos - 12) return;
        const auto data = bytes.subspan(pos + 8, length);
        if (code_is(type, "eXIf")) kinds.exif = true;
        else if (code_is(type, "iCCP")) kinds.icc = true;
        else if (code_is(type, "iTXt")) scan_png_text(data, true, kinds);
        else if (code_is(type, "tEXt") || code_is(type, "zTXt")) scan_png_text(data, false, kinds);
        else if (code_is(type, "IEND")) return;
        pos += 12 + uint64_t{length};
    }
}

void scan_webp(std::span<const uint8_t> bytes, MetadataKinds& kinds) {
    // Whatever follows the RIFF form is not its chunks.
    const uint64_t size = std::min<uint64_t>(bytes.size(), 8 + uint64_t{load_le32(&bytes[4])});
    uint64_t pos = 12;
    for (uint32_t step = 0; step < kMaxWebpChunks && pos <= size && size - pos >= 8; ++step) {
        const uint8_t* code = &bytes[pos];
        const uint32_t length = load_le32(code + 4);
        if (length > size - pos - 8) return;
        if (code_is(code, "EXIF")) kinds.exif = true;
        else if (code_is(code, "XMP ")) kinds.xmp = true;
        else if (code_is(code, "ICCP")) kinds.icc = true;
        pos += 8 + uint64_t{length} + (length & 1);  // odd payloads carry one pad byte
    }
}

}  // namespace

MetadataKinds find_metadata_kinds(std::span<const uint8_t> bytes) {
    MetadataKinds kinds;
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        scan_jpeg(bytes, kinds);
    } else if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) {
        scan_png(bytes, kinds);
    } else if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
               std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        scan_webp(bytes, kinds);
    }
    return kinds;
}

}  // namespace morvane::imaging::exif
