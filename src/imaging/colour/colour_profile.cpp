// ICC profile extraction per container, the sRGB and wide-gamut tests, and the lcms transforms of
// the colour step. Every lcms handle is created and closed within one call (default context), so
// concurrent loads share nothing but the immutable sRGB reference numbers.
#include "imaging/colour/colour_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "imaging/codecs/png_codec.hpp"
#include "imaging/codecs/tiff_codec.hpp"
#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::imaging {

namespace {

// ---------------------------------------------------------------------------------------------
// Extraction

uint16_t read_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t read_le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool has_tag_at(std::span<const uint8_t> bytes, size_t offset, std::string_view tag) {
    return bytes.size() >= offset + tag.size() && std::memcmp(bytes.data() + offset, tag.data(), tag.size()) == 0;
}

struct IccChunk {
    uint8_t sequence;
    std::span<const uint8_t> data;
};

// The profile may be split over several APP2 segments, each tagged "ICC_PROFILE\0", its 1-based
// sequence number and the chunk count. Only segments before the scan are looked at.
std::optional<std::vector<uint8_t>> extract_jpeg_icc(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;

    constexpr std::string_view kIccTag{"ICC_PROFILE\0", 12};
    constexpr size_t kIccHeader = kIccTag.size() + 2;  // tag, sequence number, chunk count

    std::vector<IccChunk> chunks;
    uint8_t count = 0;
    const size_t size = bytes.size();
    size_t pos = 2;
    // Every step advances pos by at least one byte, so the walk ends.
    while (size - pos >= 4 && bytes[pos] == 0xFF) {
        while (pos < size && bytes[pos] == 0xFF) ++pos;  // fill bytes before the marker
        if (pos >= size) break;
        const uint8_t marker = bytes[pos++];
        if (marker == 0xD9 || marker == 0xDA) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // stand-alone markers

        if (size - pos < 2) break;
        const size_t length = read_be16(bytes.data() + pos);  // counts itself, not the marker
        if (length < 2 || length > size - pos) break;

        if (marker == 0xE2) {
            const std::span<const uint8_t> payload = bytes.subspan(pos + 2, length - 2);
            if (payload.size() >= kIccHeader + 1 && has_tag_at(payload, 0, kIccTag)) {
                const uint8_t sequence = payload[kIccTag.size()];
                const uint8_t chunk_count = payload[kIccTag.size() + 1];
                if (sequence >= 1 && sequence <= chunk_count) {
                    chunks.push_back({sequence, payload.subspan(kIccHeader)});
                    count = chunk_count;
                }
            }
        }
        pos += length;
    }

    // Stable: among repeated numbers the first in file order survives the dedupe.
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const IccChunk& a, const IccChunk& b) { return a.sequence < b.sequence; });
    chunks.erase(std::unique(chunks.begin(), chunks.end(),
                             [](const IccChunk& a, const IccChunk& b) { return a.sequence == b.sequence; }),
                 chunks.end());
    if (chunks.empty() || chunks.size() != count) return std::nullopt;

    std::vector<uint8_t> profile;
    for (const IccChunk& chunk : chunks) profile.insert(profile.end(), chunk.data.begin(), chunk.data.end());
    if (profile.empty()) return std::nullopt;
    return profile;
}

std::optional<std::vector<uint8_t>> extract_webp_icc(std::span<const uint8_t> bytes) {
    if (bytes.size() < 20 || !has_tag_at(bytes, 0, "RIFF") || !has_tag_at(bytes, 8, "WEBP")) return std::nullopt;
    const size_t size = bytes.size();
    size_t pos = 12;
    while (pos <= size && size - pos >= 8) {
        const uint32_t chunk_size = read_le32(bytes.data() + pos + 4);
        if (chunk_size > size - pos - 8) return std::nullopt;
        if (has_tag_at(bytes, pos, "ICCP")) {
            if (chunk_size == 0) return std::nullopt;
            const auto payload = bytes.subspan(pos + 8, chunk_size);
            return std::vector<uint8_t>(payload.begin(), payload.end());
        }
        // The pad byte after an odd payload may lie past the end; the loop test catches that.
        pos += 8 + size_t{chunk_size} + (chunk_size & 1u);
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> extract_png_icc(std::span<const uint8_t> bytes) {
    auto header = codecs::png_read_header(bytes);
    if (!header || !header->icc || header->icc->empty()) return std::nullopt;
    return std::move(header->icc);
}

std::optional<std::vector<uint8_t>> extract_tiff_icc(std::span<const uint8_t> bytes) {
    auto icc = codecs::tiff_read_icc(bytes);
    if (!icc || icc->empty()) return std::nullopt;
    return icc;
}

// ---------------------------------------------------------------------------------------------
// Colorants

using Colorants = std::array<double, 9>;  // red XYZ, green XYZ, blue XYZ (D50)

std::optional<Colorants> read_colorants(cmsHPROFILE handle) {
    static constexpr std::array<cmsTagSignature, 3> kTags{cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                          cmsSigBlueColorantTag};
    Colorants out{};
    for (size_t i = 0; i < kTags.size(); ++i) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, kTags[i]));
        if (xyz == nullptr) return std::nullopt;
        out[3 * i] = xyz->X;
        out[3 * i + 1] = xyz->Y;
        out[3 * i + 2] = xyz->Z;
    }
    return out;
}

// Signed volume of the tetrahedron spanned by the origin and the three colorants; nothing for a
// singular matrix.
std::optional<float> colorant_volume(const Colorants& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
    return static_cast<float>(det / 6.0);
}

struct SrgbReference {
    std::optional<Colorants> colorants;
    float volume = 0.0f;
};

// Read once from lcms's own sRGB profile; afterwards only these plain numbers are shared.
const SrgbReference& srgb_reference() {
    static const SrgbReference reference = [] {
        SrgbReference ref;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb == nullptr) return ref;
        ref.colorants = read_colorants(srgb);
        cmsCloseProfile(srgb);
        if (ref.colorants) ref.volume = colorant_volume(*ref.colorants).value_or(0.0f);
        return ref;
    }();
    return reference;
}

// ---------------------------------------------------------------------------------------------
// Transforms

struct TransformCloser {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformHandle = std::unique_ptr<void, TransformCloser>;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

// A fresh transform to a fresh sRGB profile per call: lcms handles stay on the calling thread.
TransformHandle transform_to_srgb(const IccProfile& source, cmsUInt32Number in_format, cmsUInt32Number flags) {
    ProfileHandle srgb{cmsCreate_sRGBProfile()};
    if (!srgb) return nullptr;
    return TransformHandle{
        cmsCreateTransform(source.handle(), in_format, srgb.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL, flags)};
}

// cmsDoTransform counts pixels in 32 bits; feed it bounded runs.
void run_transform(const TransformHandle& transform, const uint8_t* in, uint8_t* out, uint64_t pixels) {
    constexpr uint64_t kRun = uint64_t{1} << 24;
    while (pixels > 0) {
        const uint64_t n = std::min(pixels, kRun);
        cmsDoTransform(transform.get(), in, out, static_cast<cmsUInt32Number>(n));
        in += n * 4;
        out += n * 4;
        pixels -= n;
    }
}

// In place and in parts on every processor: a transform without its one-pixel cache keeps no state
// between calls, so the parts share it, and each pixel is read before it is written. The transform
// costs tens of nanoseconds a pixel (a third of a second for a 12 MP photo on one thread), so it is
// bound by arithmetic, not by memory.
void convert_to_srgb(RgbaImage& image, const IccProfile& source) {
    const uint64_t size = RgbaImage::byte_size(image.width, image.height);
    if (size == 0 || image.pixels.size() != size) return;
    const TransformHandle transform =
        transform_to_srgb(source, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (!transform) return;
    constexpr size_t kMinPart = size_t{1} << 18;  // pixels
    const size_t pixels = size / 4;
    uint8_t* data = image.pixels.data();
    run_in_parts(pixels, pixels >= 4 * kMinPart ? compute_threads() : 1, kMinPart, [&](size_t begin, size_t end) {
        run_transform(transform, data + begin * 4, data + begin * 4, end - begin);
    });
}

}  // namespace

// -------------------------------------------------------------------------------------------------

ProfileColourSpace IccProfile::colour_space() const {
    switch (cmsGetColorSpace(handle())) {
        case cmsSigRgbData: return ProfileColourSpace::Rgb;
        case cmsSigCmykData: return ProfileColourSpace::Cmyk;
        case cmsSigGrayData: return ProfileColourSpace::Grey;
        default: return ProfileColourSpace::Other;
    }
}

std::optional<std::vector<uint8_t>> extract_icc_profile(std::span<const uint8_t> bytes, SourceFormat format) {
    switch (format) {
        case SourceFormat::Jpeg: return extract_jpeg_icc(bytes);
        case SourceFormat::Png: return extract_png_icc(bytes);
        case SourceFormat::Webp: return extract_webp_icc(bytes);
        case SourceFormat::Tiff: return extract_tiff_icc(bytes);
        case SourceFormat::Heic: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<IccProfile> parse_icc_profile(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
    cmsHPROFILE handle = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (handle == nullptr) return std::nullopt;
    return IccProfile{handle};
}

bool is_srgb_profile(const IccProfile& profile) {
    if (!profile.is_rgb()) return false;
    const auto& reference = srgb_reference().colorants;
    const auto colorants = read_colorants(profile.handle());
    if (!reference || !colorants) return false;
    double worst = 0.0;
    for (size_t i = 0; i < colorants->size(); ++i) worst = std::max(worst, std::abs((*colorants)[i] - (*reference)[i]));
    return worst <= 0.015;
}

bool is_wide_gamut_profile(const IccProfile& profile) {
    if (!profile.is_rgb() || is_srgb_profile(profile)) return false;
    const auto colorants = read_colorants(profile.handle());
    if (!colorants) return true;
    const auto volume = colorant_volume(*colorants);
    if (!volume) return true;
    const float reference = srgb_reference().volume;
    if (!(reference > 0.0f)) return true;
    return *volume > 1.03f * reference;
}

ColourStep colour_step_for(const std::optional<std::vector<uint8_t>>& profile, bool keep_wide_gamut) {
    if (!profile) return ColourStep::untouched;
    const auto parsed = parse_icc_profile(*profile);
    if (!parsed || !parsed->is_rgb()) return ColourStep::untouched;
    if (keep_wide_gamut && is_wide_gamut_profile(*parsed)) return ColourStep::untouched_profile_kept;
    if (is_srgb_profile(*parsed)) return ColourStep::untouched;
    return ColourStep::converted;
}

ColourStepResult apply_colour_profile(RgbaImage image, std::optional<std::vector<uint8_t>> profile,
                                      bool keep_wide_gamut) {
    if (!profile) return {std::move(image), std::nullopt};
    const auto parsed = parse_icc_profile(*profile);
    if (!parsed || !parsed->is_rgb()) return {std::move(image), std::nullopt};
    if (keep_wide_gamut && is_wide_gamut_profile(*parsed)) return {std::move(image), std::move(profile)};
    if (is_srgb_profile(*parsed)) return {std::move(image), std::nullopt};
    convert_to_srgb(image, *parsed);
    return {std::move(image), std::nullopt};
}

std::optional<std::vector<uint8_t>> cmyk_profile_to_srgb_rgba(std::span<const uint8_t> cmyk_samples, uint32_t width,
                                                              uint32_t height, std::span<const uint8_t> profile) {
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > (uint64_t{1} << 62) - 1 || cmyk_samples.size() / 4 < pixels) return std::nullopt;
    const auto parsed = parse_icc_profile(profile);
    if (!parsed || !parsed->is_cmyk()) return std::nullopt;
    const TransformHandle transform = transform_to_srgb(*parsed, TYPE_CMYK_8, 0);
    if (!transform) return std::nullopt;
    std::vector<uint8_t> rgba(pixels * 4, 255);
    run_transform(transform, cmyk_samples.data(), rgba.data(), pixels);
    // The transform writes colour only; opaque regardless of what it left in the fourth byte.
    for (uint64_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

}  // namespace morvane::imaging
