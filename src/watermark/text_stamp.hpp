// The text of a text watermark as a small premultiplied pixmap: laid out by Pango on the shared
// font system (shaping, bidirectional text, font fallback), glyph images from FreeType, merged with
// integer formulas into a pixmap that holds the inked glyphs plus a 2-pixel transparent border.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/colour_strings.hpp"
#include "watermark/stamp_compositor.hpp"

namespace morvane::watermark {

inline constexpr std::string_view kTextStampAllocationFailed = "cannot allocate watermark text stamp";

/// A stamp larger than this many pixels is laid out at a smaller pixel size and drawn scaled up
/// instead, keeping its logical size: a long line at a large size would otherwise need gigabytes.
inline constexpr uint64_t kMaxTextStampPixels = 64ull << 20;

struct WatermarkStamp {
    Pixmap pixmap;          ///< both sides at least 1
    double logical_width;   ///< in target pixels: the pixmap's size over the supersampling factor
    double logical_height;
};

/// What a layout would use: the pixel size px = size x k clamped to 4..4096 and the line height
/// max(1.25 px, px + 2).
struct TextMetrics {
    float pixel_size;
    float line_height;
};
TextMetrics text_stamp_metrics(double size, float k);

/// The family asked of the font system: the trimmed name, or "sans-serif" when none is given,
/// the name is blank, or it begins with "." (hidden system faces).
std::string text_stamp_family(const std::optional<std::string>& family);

/// Lays out `text` (line breaks honoured, never wrapped) at size x k pixels in `family` (fallback
/// fonts fill what it lacks) and draws it in `colour`; colour glyphs (emoji) keep their own colours.
/// Holds the font system's lock throughout. Fails only with kTextStampAllocationFailed.
std::expected<WatermarkStamp, std::string> render_text_stamp(std::string_view text,
                                                            const std::optional<std::string>& family,
                                                            imaging::RgbColor colour, double size, float k);

}  // namespace morvane::watermark
