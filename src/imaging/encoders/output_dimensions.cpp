// check_output_dimensions: the encoders' size rules, available before a tool decodes or resizes.
#include <string>

#include "imaging/encoders/encoders.hpp"

namespace morvane::imaging {
namespace {

std::string sides(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// Both sides are printed even when just one is over: 600 by 20 against a limit of 500 gives "WebP
// dimensions 600x20 exceed the 500px limit" for format "WebP".
std::string limit_text(const char* format, uint32_t width, uint32_t height, uint32_t limit) {
    return std::string(format) + " dimensions " + sides(width, height) + " exceed the " + std::to_string(limit) +
           "px limit";
}

}  // namespace

std::expected<void, std::string> check_output_dimensions(OutputFormat format, uint32_t width, uint32_t height) {
    // Tested before the switch so that a zero side fails for PNG too, which has no test of its own
    // below.
    if (width == 0 || height == 0) return std::unexpected("invalid image dimensions (" + sides(width, height) + ")");
    switch (format) {
        case OutputFormat::Jpeg:
            // Each side is compared alone, not the area, and a side equal to the limit passes.
            if (width > kJpegMaxSide || height > kJpegMaxSide)
                return std::unexpected(limit_text("JPEG", width, height, kJpegMaxSide));
            break;
        case OutputFormat::Webp:
            if (width > kWebpMaxSide || height > kWebpMaxSide)
                return std::unexpected(limit_text("WebP", width, height, kWebpMaxSide));
            break;
        // Any nonzero sides pass here; those above 2^31 - 1 are refused later, when the PNG writer
        // checks its header.
        case OutputFormat::Png:
            break;
    }
    return {};
}

}  // namespace morvane::imaging
