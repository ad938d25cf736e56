#include "imaging/request_background.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/text_helpers.hpp"

namespace morvane::imaging {

std::expected<RgbColor, std::string> request_background(const std::optional<std::string>& text) {
    // Blank: no line of the text is left with anything in it once trimmed.
    if (!text) return kWhite;
    std::string_view cursor = *text;
    if (!next_trimmed_line(cursor).has_value()) return kWhite;
    return parse_hex_color(*text);
}

namespace {

// Pixels ANDed together two to a 64-bit word in four independent chains, tested once per run of
// 256 pixels. `stop` is looked at between runs so the other parts end soon after one finds a pixel.
bool translucent_in(const uint8_t* p, size_t pixels, const std::atomic<bool>& stop) {
    constexpr size_t kRun = 256;
    size_t start = 0;
    for (; start + kRun <= pixels; start += kRun) {
        uint64_t all[4] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
        for (size_t i = 0; i < kRun; i += 8) {
            for (size_t k = 0; k < 4; ++k) {
                uint64_t word;
                std::memcpy(&word, p + (start + i + 2 * k) * 4, 8);
                all[k] &= word;
            }
        }
        const uint64_t both = all[0] & all[1] & all[2] & all[3];
        uint8_t bytes[8];
        std::memcpy(bytes, &both, 8);  // memory order whatever the endianness: alpha is bytes 3 and 7
        if (bytes[3] != 255 || bytes[7] != 255) return true;
        if (stop.load(std::memory_order_relaxed)) return false;
    }
    for (size_t i = start; i < pixels; ++i)
        if (p[i * 4 + 3] != 255) return true;
    return false;
}

}  // namespace

// A photo is usually opaque, so the whole buffer is read: in parts on a few threads, since one
// thread alone does not use up the memory bandwidth.
bool has_translucent_pixel(std::span<const uint8_t> rgba) {
    std::atomic<bool> found{false};
    run_over_pixels(rgba.size() / 4 * 4, [&](size_t from, size_t to) {
        if (translucent_in(rgba.data() + from, (to - from) / 4, found)) found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

std::string hex_color_text(RgbColor color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color.r, color.g, color.b);
    return text;
}

}  // namespace morvane::imaging
