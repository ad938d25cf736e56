// Glyph images of laid-out text, straight from FreeType: the face is opened from the file and index
// that Pango's fontconfig pattern names, so colour glyphs, subpixel masks and bitmap strikes all
// arrive as plain images that each caller merges with its own formulas. Used under the font
// system's lock (the Pango fonts come from its font map).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

using PangoFont = struct _PangoFont;

namespace morvane::imaging::text {

enum class GlyphKind : uint8_t { Mask, Subpixel, Colour };

/// A rasterised glyph: a coverage byte per pixel, three subpixel bytes per pixel, or straight RGBA.
struct GlyphImage {
    int left = 0;  ///< placement: pixels right of the pen
    int top = 0;   ///< placement: pixels above the baseline
    int width = 0;
    int height = 0;
    GlyphKind kind = GlyphKind::Mask;
    std::vector<uint8_t> data;
};

/// The glyph images of one call at one pixel size: made on first use, dropped with the cache.
/// Bitmap strikes (colour emoji) are scaled to the pixel size.
class GlyphCache {
public:
    explicit GlyphCache(double pixel_size);
    ~GlyphCache();
    GlyphCache(GlyphCache&&) noexcept;
    GlyphCache& operator=(GlyphCache&&) noexcept;

    /// The image of `glyph` (a Pango glyph index) of `font`; null when the font's face cannot be
    /// opened or the glyph not drawn.
    const GlyphImage* get(PangoFont* font, uint32_t glyph);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::imaging::text
