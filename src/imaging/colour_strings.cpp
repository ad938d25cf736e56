// Hex colour parsing and alpha flattening. White space is the Unicode White_Space set, decoded from
// UTF-8 at the two ends only; hex digits are ASCII, so any other character refuses the text.
#include "imaging/colour_strings.hpp"

#include <algorithm>
#include <optional>

namespace morvane::imaging {
namespace {

bool is_white_space(char32_t c) {
    // Unicode White_Space property (stable since Unicode 6.3).
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte length of a white-space character at the start of `s`; 0 when there is none. Every white
// space character is at most three UTF-8 bytes.
size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
    if ((b(0) & 0xE0) == 0xC0 && s.size() >= 2 && (b(1) & 0xC0) == 0x80)
        return is_white_space(char32_t((b(0) & 0x1F) << 6 | (b(1) & 0x3F))) ? 2 : 0;
    if ((b(0) & 0xF0) == 0xE0 && s.size() >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
        return is_white_space(char32_t((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F))) ? 3 : 0;
    return 0;
}

// Byte length of a white-space character at the end of `s`; 0 when there is none.
size_t trailing_space(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        const auto lead = static_cast<uint8_t>(tail[0]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the character starts further back
        return leading_space(tail) == n ? n : 0;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (const size_t n = leading_space(s)) s.remove_prefix(n);
    while (const size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::expected<RgbColor, std::string> parse_hex_color(std::string_view text) {
    std::string_view s = trim(text);
    if (!s.empty() && s.front() == '#') s.remove_prefix(1);
    uint8_t d[6] = {};
    if (s.size() != 3 && s.size() != 6) return std::unexpected("invalid background color: " + std::string(text));
    for (size_t i = 0; i < s.size(); ++i) {
        const auto v = hex_digit(s[i]);
        if (!v) return std::unexpected("invalid background color: " + std::string(text));
        d[i] = *v;
    }
    if (s.size() == 3) return RgbColor{uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17)};
    return RgbColor{uint8_t(d[0] << 4 | d[1]), uint8_t(d[2] << 4 | d[3]), uint8_t(d[4] << 4 | d[5])};
}

void flatten_rgba_pixels(const uint8_t* rgba, uint8_t* rgb, uint64_t pixels, RgbColor background) {
    const uint32_t bg[3] = {background.r, background.g, background.b};
    const uint8_t* src = rgba;
    uint8_t* dst = rgb;
    for (uint64_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
        const uint32_t a = src[3];
        const uint32_t inv = 255 - a;
        dst[0] = uint8_t((src[0] * a + bg[0] * inv + 127) / 255);
        dst[1] = uint8_t((src[1] * a + bg[1] * inv + 127) / 255);
        dst[2] = uint8_t((src[2] * a + bg[2] * inv + 127) / 255);
    }
}

RgbImage flatten_rgba_to_rgb(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, RgbColor background) {
    const uint64_t pixel_count = uint64_t{width} * height;
    RgbImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(pixel_count * 3))};
    const uint64_t present = std::min<uint64_t>(pixel_count, rgba.size() / 4);
    flatten_rgba_pixels(rgba.data(), out.pixels.data(), present, background);
    uint8_t* dst = out.pixels.data() + present * 3;
    for (uint64_t i = present; i < pixel_count; ++i, dst += 3) {
        dst[0] = background.r;
        dst[1] = background.g;
        dst[2] = background.b;
    }
    return out;
}

RgbImage flatten_onto_color(const RgbaImage& image, RgbColor background) {
    return flatten_rgba_to_rgb(image.width, image.height, image.pixels, background);
}

RgbImage flatten_onto_white(const RgbaImage& image) { return flatten_onto_color(image, kWhite); }

}  // namespace morvane::imaging
