// Pango lays the text out and picks the fonts; the glyph images come from FreeType directly (the
// shared glyph cache), so colour glyphs, subpixel masks and bitmap strikes all arrive as plain
// images that the stamp merges with its own formulas.
#include "watermark/text_stamp.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "imaging/text/font_system.hpp"
#include "imaging/text/glyph_images.hpp"
#include "watermark/trim.hpp"

namespace morvane::watermark {

// The clamp comes after scaling by k, so the limits hold for stamp pixels, not target pixels. The
// two line height rules cross at 8 px: size 24 with k 2 gives 48 px and a 60 px line, while size 4
// with k 1 gives a 6 px line because 4 + 2 beats 5.
TextMetrics text_stamp_metrics(double size, float k) {
    const float px = std::clamp(float(size * k), 4.0f, 4096.0f);
    return {px, std::max(1.25f * px, px + 2.0f)};
}

std::string text_stamp_family(const std::optional<std::string>& family) {
    if (family) {
        const std::string_view name = trim_white_space(*family);
        // The emptiness test has to come first, as front() on an empty view is undefined. The view
        // points into `family`, so the result is a copy.
        if (!name.empty() && name.front() != '.') return std::string(name);
    }
    return "sans-serif";
}

namespace {

// The freeing function is part of the type, so the deleter holds no state and each handle is as
// small as a raw pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
void unref_object(void* p) { g_object_unref(p); }
template <class T>
using GObjectPtr = std::unique_ptr<T, Deleter<void, unref_object>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using AttrList = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;
using LayoutIter = std::unique_ptr<PangoLayoutIter, Deleter<PangoLayoutIter, pango_layout_iter_free>>;

using imaging::text::GlyphCache;
using imaging::text::GlyphImage;
using imaging::text::GlyphKind;

/// A laid-out glyph: its pen position in whole pixels and its font.
struct PlacedGlyph {
    // Borrowed: the layout's items hold the reference, so this pointer is good only while the
    // PangoLayout it came from lives.
    PangoFont* font;
    PangoGlyph glyph;
    int x;
    int y;
};

// The layout is kept beside the glyphs because their font pointers depend on it. `widest` and
// `tallest` are in pixels and set the stamp's size when no glyph leaves any ink.
struct LaidOut {
    GObjectPtr<PangoLayout> layout;
    std::vector<PlacedGlyph> glyphs;
    double widest = 0;
    double tallest = 0;
};

GObjectPtr<PangoLayout> make_layout(PangoContext* context, std::string_view text, const std::string& family,
                                    TextMetrics metrics) {
    GObjectPtr<PangoLayout> layout(pango_layout_new(context));
    FontDescription description(pango_font_description_new());
    pango_font_description_set_family(description.get(), family.c_str());
    // An absolute size is in device units, not points, so the font map's resolution does not alter
    // the pixel size.
    pango_font_description_set_absolute_size(description.get(), double(metrics.pixel_size) * PANGO_SCALE);
    pango_layout_set_font_description(static_cast<PangoLayout*>(layout.get()), description.get());
    AttrList attrs(pango_attr_list_new());
    // The list takes ownership of the inserted attribute, and the layout takes its own reference
    // to the list, so releasing `attrs` on return is right.
    pango_attr_list_insert(attrs.get(),
                           pango_attr_line_height_new_absolute(int(std::lround(metrics.line_height * PANGO_SCALE))));
    auto* l = static_cast<PangoLayout*>(layout.get());
    pango_layout_set_attributes(l, attrs.get());
    // A width of -1 turns wrapping off, so only line breaks in the text itself start a new line.
    pango_layout_set_width(l, -1);
    pango_layout_set_height(l, -1);
    pango_layout_set_text(l, text.data(), int(std::min<size_t>(text.size(), INT32_MAX)));
    return layout;
}

// Walks the lines, then the runs of each line, then the glyphs of each run, turning Pango's
// relative advances into absolute pen positions measured from the layout's top left corner.
LaidOut lay_out(PangoContext* context, std::string_view text, const std::string& family, TextMetrics metrics) {
    LaidOut out;
    out.layout = make_layout(context, text, family, metrics);
    out.tallest = metrics.line_height;
    LayoutIter iter(pango_layout_get_iter(static_cast<PangoLayout*>(out.layout.get())));
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
        out.widest = std::max(out.widest, double(logical.width) / PANGO_SCALE);
        out.tallest = std::max(out.tallest, double(logical.height) / PANGO_SCALE);
        const int baseline = pango_layout_iter_get_baseline(iter.get());
        // The pen stays in Pango units (1024 to the pixel) and only the stored copy is rounded, so
        // rounding errors do not add up along a line. A pen at 1536 is 1.5 px and is stored as 2.
        int pen = logical.x;
        for (GSList* run = line ? line->runs : nullptr; run; run = run->next) {
            auto* item = static_cast<PangoGlyphItem*>(run->data);
            PangoFont* font = item->item->analysis.font;
            const PangoGlyphString* glyphs = item->glyphs;
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& info = glyphs->glyphs[i];
                // Empty glyphs and those flagged as unknown have no image to fetch. They are not
                // stored, but the pen still moves past them so that the rest of the line keeps its
                // place.
                const bool drawable = info.glyph != PANGO_GLYPH_EMPTY && !(info.glyph & PANGO_GLYPH_UNKNOWN_FLAG);
                if (drawable && font)
                    out.glyphs.push_back({font, info.glyph,
                                          int(std::lround(double(pen + info.geometry.x_offset) / PANGO_SCALE)),
                                          int(std::lround(double(baseline + info.geometry.y_offset) / PANGO_SCALE))});
                pen += info.geometry.width;
            }
        }
    } while (pango_layout_iter_next_line(iter.get()));
    return out;
}

// Division by 255 to the nearest integer: d(128 x 200) is 25727 / 255 = 100.
unsigned d(unsigned v) { return (v + 127) / 255; }
uint8_t cap(unsigned v) { return uint8_t(std::min(v, 255u)); }

// Source-over with `m` as the source alpha, onto a premultiplied pixel. White at m = 128 on an
// empty pixel gives 128 in all four channels; the same again gives 128 + d(128 x 127) = 192.
void merge_mask(uint8_t* px, unsigned m, imaging::RgbColor colour) {
    const unsigned rgb[3] = {colour.r, colour.g, colour.b};
    for (int c = 0; c < 3; ++c) px[c] = cap(d(m * rgb[c]) + d(px[c] * (255 - m)));
    px[3] = cap(m + d(px[3] * (255 - m)));
}

// The source colour is multiplied by its own alpha here, so `s` has to be straight RGBA, whereas
// `px` is premultiplied.
void merge_colour(uint8_t* px, const uint8_t* s) {
    const unsigned a = s[3];
    for (int c = 0; c < 3; ++c) px[c] = cap(d(s[c] * a) + d(px[c] * (255 - a)));
    px[3] = cap(a + d(px[3] * (255 - a)));
}

}  // namespace

std::expected<WatermarkStamp, std::string> render_text_stamp(std::string_view text,
                                                            const std::optional<std::string>& family,
                                                            imaging::RgbColor colour, double size, float k) {
    imaging::text::FontSystem& system = imaging::text::shared_font_system();
    // Held until return, because the context, the layouts and the glyph cache below all work on
    // the shared font system.
    std::lock_guard lock(system.mutex);
    try {
        // Pango wants valid UTF-8 without NULs.
        gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
        std::string clean(valid);
        g_free(valid);

        const std::string face_family = text_stamp_family(family);
        GObjectPtr<PangoContext> context(pango_font_map_create_context(system.font_map));
        auto* ctx = static_cast<PangoContext*>(context.get());
        TextMetrics metrics = text_stamp_metrics(size, k);
        double scale = k;  // stamp pixels per target pixel

        // An oversized stamp is laid out smaller; the glyph images are only made at that size.
        {
            auto probe = make_layout(ctx, clean, face_family, metrics);
            PangoRectangle ink, logical;
            pango_layout_get_pixel_extents(static_cast<PangoLayout*>(probe.get()), &ink, &logical);
            // The 4 is the transparent border, two pixels on each side. Text without ink, such as
            // one made of format characters, is measured by its logical box instead.
            const double area = ink.width > 0 && ink.height > 0 ? (ink.width + 4.0) * (ink.height + 4.0)
                                                                : double(logical.width) * logical.height;
            if (area > double(kMaxTextStampPixels)) {
                // Area grows with the square of the font size, hence the root; 0.97 leaves room
                // for rounding and hinting. An area four times the limit gives 0.485, which brings
                // it to about 0.94 of the limit. `scale` shrinks by the same factor so that the
                // logical size at the end stays what was asked for.
                const double shrink = std::sqrt(double(kMaxTextStampPixels) / area) * 0.97;
                metrics.pixel_size = std::max(1.0f, float(metrics.pixel_size * shrink));
                metrics.line_height = std::max(1.0f, float(metrics.line_height * shrink));
                scale = k * shrink;
            }
        }

        // The glyph images can ink more than the layout's extents said: measure them, and lay out
        // smaller again while the stamp would still be too large.
        std::optional<LaidOut> laid;
        std::optional<GlyphCache> cache;
        int64_t left = 0, top = 0, right = 0, bottom = 0;
        // At most four layouts are made. The loop leaves `laid`, `cache` and the bounds describing
        // the same pixel size, which the drawing below relies on.
        for (int attempt = 0;; ++attempt) {
            laid = lay_out(ctx, clean, face_family, metrics);
            cache.emplace(metrics.pixel_size);
            // Reversed bounds stand for no ink yet; left < right holds only once a glyph image has
            // been counted.
            left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
            for (const PlacedGlyph& g : laid->glyphs) {
                const GlyphImage* image = cache->get(g.font, g.glyph);
                if (!image || image->width <= 0 || image->height <= 0) continue;
                // An image's `top` counts upwards from the baseline while y grows downwards, so it
                // is subtracted.
                const int64_t l = int64_t(g.x) + image->left, t = int64_t(g.y) - image->top;
                left = std::min(left, l);
                top = std::min(top, t);
                right = std::max(right, l + image->width);
                bottom = std::max(bottom, t + image->height);
            }
            const double area = left < right && top < bottom
                                    ? double(right - left + 4) * double(bottom - top + 4)
                                    : std::ceil(laid->widest) * std::ceil(laid->tallest);
            if (area <= double(kMaxTextStampPixels) || attempt == 3 || metrics.pixel_size <= 1.0f) break;
            const double shrink = std::sqrt(double(kMaxTextStampPixels) / area) * 0.97;
            metrics.pixel_size = std::max(1.0f, float(metrics.pixel_size * shrink));
            metrics.line_height = std::max(1.0f, float(metrics.line_height * shrink));
            scale *= shrink;
        }
        const bool inked = left < right && top < bottom;
        // With ink from 3 to 43 the width is 44 and the shift is -1, so the ink starts at column 2
        // and two empty columns remain on the right. Without ink the stamp is a transparent box of
        // the layout's size, at least one pixel a side.
        const int64_t width = inked ? right - left + 4 : std::max<int64_t>(1, int64_t(std::ceil(laid->widest)));
        const int64_t height = inked ? bottom - top + 4 : std::max<int64_t>(1, int64_t(std::ceil(laid->tallest)));
        const int64_t shift_x = inked ? 2 - left : 0, shift_y = inked ? 2 - top : 0;
        // The loop may stop while still above the limit, so up to four times the limit is accepted
        // here and more is refused. Both sides are checked first, which keeps the product within
        // 64 bits.
        if (width > INT32_MAX || height > INT32_MAX || uint64_t(width) * uint64_t(height) > 4 * kMaxTextStampPixels)
            return std::unexpected(std::string(kTextStampAllocationFailed));

        WatermarkStamp stamp{{uint32_t(width), uint32_t(height), {}}, 0, 0};
        // Zeroed pixels are transparent black, the state the merge formulas have to start from.
        stamp.pixmap.pixels.assign(size_t(width) * size_t(height) * 4, 0);
        uint8_t* canvas = stamp.pixmap.pixels.data();
        for (const PlacedGlyph& g : laid->glyphs) {
            const GlyphImage* image = cache->get(g.font, g.glyph);
            if (!image || image->width <= 0 || image->height <= 0) continue;
            // The same position as in the measuring loop, moved by the shift. Glyphs are merged in
            // layout order, so a later one lies over an earlier one where they overlap.
            const int64_t x0 = int64_t(g.x) + image->left + shift_x, y0 = int64_t(g.y) - image->top + shift_y;
            for (int r = 0; r < image->height; ++r) {
                const int64_t y = y0 + r;
                if (y < 0 || y >= height) continue;
                for (int c = 0; c < image->width; ++c) {
                    const int64_t x = x0 + c;
                    if (x < 0 || x >= width) continue;
                    uint8_t* px = canvas + (size_t(y) * size_t(width) + size_t(x)) * 4;
                    const size_t at = size_t(r) * size_t(image->width) + size_t(c);
                    switch (image->kind) {
                        case GlyphKind::Mask:
                            if (const unsigned m = image->data[at]) merge_mask(px, m, colour);
                            break;
                        // Three coverage bytes per pixel are averaged into one mask value, as the
                        // stamp may be turned or scaled later: 90, 120 and 150 give 120. A sum
                        // below 3 averages to 0 and would change nothing.
                        case GlyphKind::Subpixel: {
                            const uint8_t* s = &image->data[at * 3];
                            const unsigned sum = unsigned(s[0]) + s[1] + s[2];
                            if (sum >= 3) merge_mask(px, sum / 3, colour);
                            break;
                        }
                        case GlyphKind::Colour:
                            if (image->data[at * 4 + 3] != 0) merge_colour(px, &image->data[at * 4]);
                            break;
                    }
                }
            }
        }
        // Back to target pixels, border included: 88 stamp pixels at scale 2 are drawn 44 wide.
        stamp.logical_width = std::max(double(width) / scale, 1.0);
        stamp.logical_height = std::max(double(height) / scale, 1.0);
        return stamp;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kTextStampAllocationFailed));
    }
}

}  // namespace morvane::watermark
