/*
 * Rasterises shapes, text and turned pictures into straight-alpha RGBA buffers by walking a
 * clipped pixel rectangle, working out a coverage for a pixel and mixing the colour in. Shapes and
 * text end in blend_over, while the turned image draw has its own source-over because its samples
 * are already premultiplied. clipped_range keeps pixel_at inside the buffer for shapes and turned
 * images; text tests its glyph pixels itself. The quarter turns write new buffers instead of
 * drawing. The one shared state is the font system, locked for the length of a text call.
 */
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/primitives.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

#include "imaging/helpers/text_helpers.hpp"
#include "imaging/text/font_system.hpp"
#include "imaging/text/glyph_images.hpp"

namespace morvane::mockup {

namespace {

uint8_t to_byte(float v) {
    const float r = std::round(v);
    // Written as a negated comparison so that NaN becomes 0 along with negative values, before the
    // cast to a byte.
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? uint8_t(255) : uint8_t(r);
}

// Eases a linear fade so that it starts and ends with no slope: 0.25 gives 0.156, 0.5 stays 0.5.
// Expects t within 0..1, which the callers clamp first.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

/// Pixels floor(first) .. ceil(last_edge) - 1 clipped to 0 .. side - 1; empty when none remain
/// (NaN bounds included).
struct PixelRange {
    uint32_t begin = 0;
    uint32_t end = 0;
};
PixelRange clipped_range(float first, float last_edge, uint32_t side) {
    // Double holds a 32-bit side exactly, so the clipping below compares without rounding.
    const double lo = std::floor(double(first)), hi = std::ceil(double(last_edge));
    // A NaN bound fails this comparison and gives the empty range; infinite bounds pass and are
    // cut to the image.
    if (!(lo < hi)) return {};
    const double b = std::max(lo, 0.0), e = std::min(hi, double(side));
    if (!(b < e)) return {};
    // Both casts are in range because 0 <= b < e <= side. Bounds -1.2 and 3.1 on a side of 10
    // become -2 and 4, then pixels 0 to 3.
    return {uint32_t(b), uint32_t(e)};
}

uint8_t* pixel_at(imaging::RgbaImage& image, uint32_t i, uint32_t j) {
    // The row is widened to size_t before multiplying, so large images do not wrap at 32 bits.
    // There is no bounds check: i and j must already be clipped.
    return image.pixels.data() + (size_t(j) * image.width + i) * 4;
}

int32_t saturate_i32(double v) {
    // NaN goes to the lowest value here, where a plain cast would be undefined.
    if (!(v > double(INT32_MIN))) return INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

// The release function is a template argument, so the smart pointers need no function pointer
// stored beside the object.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
// Contexts and layouts are both GObjects, so one void* release serves the two pointer types.
void unref_object(void* p) { g_object_unref(p); }
using ContextPtr = std::unique_ptr<PangoContext, Deleter<void, unref_object>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<void, unref_object>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using AttrList = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;
using LayoutIter = std::unique_ptr<PangoLayoutIter, Deleter<PangoLayoutIter, pango_layout_iter_free>>;

// Builds the layout for draw_text_line, which must hold the font system's lock meanwhile, since
// the context comes from the shared font map.
LayoutPtr text_line_layout(PangoContext* context, const std::string& text, float size) {
    LayoutPtr layout(pango_layout_new(context));
    PangoLayout* l = layout.get();
    FontDescription description(pango_font_description_new());
    pango_font_description_set_family(description.get(), "sans-serif");
    // An absolute size is in device units rather than points, so the result does not depend on a
    // resolution setting; 20 pixels are passed as 20 x PANGO_SCALE.
    pango_font_description_set_absolute_size(description.get(), double(size) * PANGO_SCALE);
    pango_layout_set_font_description(l, description.get());
    // The fixed 2-pixel gap wins below size 8: size 6 gives 8 rather than 7.5, while size 20 gives
    // 25.
    const float line_height = std::max(1.25f * size, size + 2.0f);
    AttrList attrs(pango_attr_list_new());
    pango_attr_list_insert(attrs.get(), pango_attr_line_height_new_absolute(int(std::lround(line_height * PANGO_SCALE))));
    pango_layout_set_attributes(l, attrs.get());
    // A width of -1 turns wrapping off, so long text runs past the limit and draw_text_line cuts
    // it by column.
    pango_layout_set_width(l, -1);
    pango_layout_set_height(l, -1);
    // Pango takes the length as an int, hence the limit before the narrowing cast.
    pango_layout_set_text(l, text.data(), int(std::min<size_t>(text.size(), INT32_MAX)));
    return layout;
}

}  // namespace

void blend_over(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, float a) {
    a = std::min(a, 1.0f);
    // NaN passes through std::min above and is caught here by the negated comparison.
    if (!(a > 0.001f)) return;
    // k is the share of the old pixel that still shows and o the resulting alpha. Over an opaque
    // pixel, a = 0.5 gives k = 0.5 and o = 1, so 200 over 100 becomes 150. The sums are divided by
    // o because the stored colour is not premultiplied.
    const float k = (float(px[3]) / 255.0f) * (1.0f - a);
    const float o = a + k;
    if (o <= 0.000001f) return;
    px[0] = to_byte((float(px[0]) * k + float(r) * a) / o);
    px[1] = to_byte((float(px[1]) * k + float(g) * a) / o);
    px[2] = to_byte((float(px[2]) * k + float(b) * a) / o);
    // Alpha is written last; k had to be taken from the old value.
    px[3] = to_byte(o * 255.0f);
}

void fill_rounded_rect(imaging::RgbaImage& image, float x, float y, float width, float height, float radius,
                       uint32_t colour) {
    // The margin of 1.5 covers the fade, which reaches 0.75 pixels beyond the outline.
    const PixelRange rows = clipped_range(y - 1.5f, y + height + 1.5f, image.height);
    const PixelRange cols = clipped_range(x - 1.5f, x + width + 1.5f, image.width);
    if (rows.begin >= rows.end || cols.begin >= cols.end) return;
    const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
    const float hx = width / 2.0f, hy = height / 2.0f;
    const float rr = std::max(std::min({radius, hx, hy}), 0.0f);
    const float centre_x = x + hx, centre_y = y + hy;
    for (uint32_t j = rows.begin; j < rows.end; ++j) {
        // Distance past an inner rectangle shrunk by rr on both axes, measured at the pixel
        // centre. With hy = 50 and rr = 10, a pixel 45 from the centre gives 5, which lies in the
        // corner band.
        const float qy = std::fabs(float(j) + 0.5f - centre_y) + rr - hy;
        for (uint32_t i = cols.begin; i < cols.end; ++i) {
            const float qx = std::fabs(float(i) + 0.5f - centre_x) + rr - hx;
            const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
            // Signed distance to the outline, negative inside. Where both q values are positive
            // the corner arc decides through the Euclidean length; elsewhere the nearer straight
            // edge does.
            const float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - rr;
            // Maps distance -0.75 to 0 and +0.75 to 1, so a pixel centre right on the outline gets
            // half coverage.
            const float t = std::clamp((d + 0.75f) / 1.5f, 0.0f, 1.0f);
            blend_over(pixel_at(image, i, j), r, g, b, 1.0f - smooth(t));
        }
    }
}

// Follows the same steps as fill_rounded_rect with a plain radial distance. An empty range needs
// no early return, as the loops then do not run.
void fill_circle(imaging::RgbaImage& image, float cx, float cy, float radius, uint32_t colour) {
    const PixelRange rows = clipped_range(cy - radius - 1.5f, cy + radius + 1.5f, image.height);
    const PixelRange cols = clipped_range(cx - radius - 1.5f, cx + radius + 1.5f, image.width);
    const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
    const float alpha = float(colour >> 24) / 255.0f;
    for (uint32_t j = rows.begin; j < rows.end; ++j) {
        const float dy = float(j) + 0.5f - cy;
        for (uint32_t i = cols.begin; i < cols.end; ++i) {
            const float dx = float(i) + 0.5f - cx;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float t = std::clamp((d - radius + 0.75f) / 1.5f, 0.0f, 1.0f);
            const float coverage = 1.0f - smooth(t);
            if (coverage > 0.001f) blend_over(pixel_at(image, i, j), r, g, b, coverage * alpha);
        }
    }
}

void draw_text_line(imaging::RgbaImage& image, std::string_view text, float cx, float cy, float max_width,
                    float font_size, uint32_t colour) {
    // The negated comparisons also turn away NaN sizes.
    if (!(font_size >= 6.0f) || !(max_width >= 12.0f)) return;
    const std::string_view trimmed = imaging::trim_white_space(text);
    if (trimmed.empty()) return;
    const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);

    imaging::text::FontSystem& system = imaging::text::shared_font_system();
    // Held until return. The context, layout and glyph cache are declared later, inside the try
    // block, so they are destroyed while the lock is still held.
    std::lock_guard lock(system.mutex);
    try {
        // Pango wants valid UTF-8 without NULs.
        gchar* valid = g_utf8_make_valid(trimmed.data(), gssize(trimmed.size()));
        const std::string clean(valid);
        g_free(valid);

        ContextPtr context(pango_font_map_create_context(system.font_map));
        LayoutPtr layout = text_line_layout(context.get(), clean, font_size);
        imaging::text::GlyphCache glyphs(font_size);

        float widest = 0;
        {
            // A first pass over the lines finds the widest one, because the starting column
            // depends on it before a glyph can be placed.
            LayoutIter iter(pango_layout_get_iter(layout.get()));
            do {
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
                widest = std::max(widest, float(logical.width) / float(PANGO_SCALE));
            } while (pango_layout_iter_next_line(iter.get()));
        }
        // The limits widen outward to whole columns, and saturation keeps a huge or infinite value
        // convertible.
        const int64_t left = saturate_i32(std::floor(double(cx - max_width / 2.0f)));
        const int64_t right = saturate_i32(std::ceil(double(cx + max_width / 2.0f)));
        // With cx = 100 and max_width = 80, a text 50 wide starts at 75, while one 120 wide starts
        // at 60 and is cut on the right.
        const float start_x = cx - std::min(widest, max_width) / 2.0f;
        const float top = cy - 0.55f * font_size;
        // Columns that are drawn: within the limits and inside the image.
        const int64_t first_col = std::max<int64_t>(left, 0);
        // Inclusive, so an image of width 0 gives -1 and no column passes.
        const int64_t last_col = std::min<int64_t>(right, int64_t(image.width) - 1);

        LayoutIter iter(pango_layout_get_iter(layout.get()));
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
            const int baseline = pango_layout_iter_get_baseline(iter.get());
            // The pen stays in Pango's integer units and is rounded to pixels only where a glyph
            // is placed, so rounding errors do not add up along the line.
            int pen = logical.x;
            for (GSList* run = line ? line->runs : nullptr; run; run = run->next) {
                auto* item = static_cast<PangoGlyphItem*>(run->data);
                PangoFont* font = item->item->analysis.font;
                const PangoGlyphString* string = item->glyphs;
                for (int n = 0; n < string->num_glyphs; ++n) {
                    const PangoGlyphInfo& info = string->glyphs[n];
                    const int at = pen + info.geometry.x_offset;
                    // Advances before the skips below, so glyphs that draw nothing, such as
                    // spaces, still take their width.
                    pen += info.geometry.width;
                    if (!font || info.glyph == PANGO_GLYPH_EMPTY || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)) continue;
                    const imaging::text::GlyphImage* glyph = glyphs.get(font, info.glyph);
                    if (!glyph || glyph->width <= 0 || glyph->height <= 0) continue;
                    const int64_t ox = std::lround(double(start_x) + double(at) / PANGO_SCALE);
                    const int64_t oy =
                        std::lround(double(top) + double(baseline + info.geometry.y_offset) / PANGO_SCALE);
                    // The glyph's top offset counts upward from the baseline while image rows
                    // count downward, hence the subtraction.
                    const int64_t x0 = ox + glyph->left, y0 = oy - glyph->top;
                    for (int gr = 0; gr < glyph->height; ++gr) {
                        const int64_t y = y0 + gr;
                        if (y < 0 || y >= int64_t(image.height)) continue;
                        for (int gc = 0; gc < glyph->width; ++gc) {
                            const int64_t x = x0 + gc;
                            if (x < first_col || x > last_col) continue;
                            const size_t src = size_t(gr) * size_t(glyph->width) + size_t(gc);
                            unsigned coverage = 0;
                            // Reduces the three glyph formats to one coverage value, so the text
                            // takes the caller's colour.
                            switch (glyph->kind) {
                                case imaging::text::GlyphKind::Mask:
                                    coverage = glyph->data[src];
                                    break;
                                case imaging::text::GlyphKind::Subpixel: {
                                    const uint8_t* s = &glyph->data[src * 3];
                                    // One pixel has three coverages side by side; their mean
                                    // replaces subpixel colouring, for example 255, 128, 0 gives
                                    // 127.
                                    coverage = (unsigned(s[0]) + s[1] + s[2]) / 3;
                                    break;
                                }
                                case imaging::text::GlyphKind::Colour:
                                    coverage = glyph->data[src * 4 + 3];
                                    break;
                            }
                            if (coverage == 0) continue;
                            blend_over(pixel_at(image, uint32_t(x), uint32_t(y)), r, g, b, float(coverage) / 255.0f);
                        }
                    }
                }
            }
        } while (pango_layout_iter_next_line(iter.get()));
    } catch (const std::bad_alloc&) {
        // A line that cannot be laid out is left undrawn: drawing never fails.
    }
}

void draw_image_rotated(imaging::RgbaImage& image, const imaging::RgbaImage& source, float cx, float cy,
                        float degrees) {
    if (source.width == 0 || source.height == 0) return;
    const float theta = degrees * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    const float hw = float(source.width) / 2.0f, hh = float(source.height) / 2.0f;
    // Half extents of the turned picture's bounding box plus 2 pixels for the bilinear edge. A 100
    // x 200 source turned by 90 degrees reaches about 102 sideways and 52 vertically.
    const float ex = std::fabs(c) * hw + std::fabs(s) * hh + 2.0f;
    const float ey = std::fabs(c) * hh + std::fabs(s) * hw + 2.0f;
    const PixelRange rows = clipped_range(cy - ey, cy + ey, image.height);
    const PixelRange cols = clipped_range(cx - ex, cx + ex, image.width);
    const float sw = float(source.width), sh = float(source.height);
    const int64_t src_w = source.width, src_h = source.height;
    for (uint32_t j = rows.begin; j < rows.end; ++j) {
        const float dy = float(j) + 0.5f - cy;
        for (uint32_t i = cols.begin; i < cols.end; ++i) {
            const float dx = float(i) + 0.5f - cx;
            // Walks the target and turns its pixel centres back into source coordinates, so the
            // result has no holes. The final 0.5 moves from pixel centres to sample indices:
            // without a turn, a centre on source pixel 3 gives u = 3.
            const float u = c * dx + s * dy + hw - 0.5f;
            const float v = c * dy - s * dx + hh - 0.5f;
            // Up to one pixel outside, a border pixel may still contribute. Beyond that nothing
            // does, and NaN is dropped before the integer conversion.
            if (!(u >= -1.0f && u <= sw && v >= -1.0f && v <= sh)) continue;
            const float fu = std::floor(u), fv = std::floor(v);
            const float ax = u - fu, ay = v - fv;
            const int64_t x0 = int64_t(fu), y0 = int64_t(fv);
            float cover = 0, acc[3] = {0, 0, 0};
            const auto take = [&](int64_t x, int64_t y, float weight) {
                if (x < 0 || y < 0 || x >= src_w || y >= src_h) return;
                const uint8_t* p = source.pixels.data() + (size_t(y) * size_t(src_w) + size_t(x)) * 4;
                // Weighting colour by alpha keeps the hidden colour of transparent pixels out of
                // the edge.
                const float wa = weight * float(p[3]) / 255.0f;
                cover += wa;
                for (int ch = 0; ch < 3; ++ch) acc[ch] += wa * float(p[ch]);
            };
            // The four weights add up to 1; ax = 0.25 and ay = 0.5 give 0.375, 0.125, 0.375 and
            // 0.125.
            take(x0, y0, (1.0f - ax) * (1.0f - ay));
            take(x0 + 1, y0, ax * (1.0f - ay));
            take(x0, y0 + 1, (1.0f - ax) * ay);
            take(x0 + 1, y0 + 1, ax * ay);
            if (!(cover > 0.001f)) continue;
            uint8_t* px = pixel_at(image, i, j);
            const float k = (float(px[3]) / 255.0f) * (1.0f - cover);
            const float o = cover + k;
            if (o <= 0.000001f) continue;
            // acc already contains the alpha, so it is not multiplied by cover again as blend_over
            // would do.
            for (int ch = 0; ch < 3; ++ch) px[ch] = to_byte((float(px[ch]) * k + acc[ch]) / o);
            px[3] = to_byte(o * 255.0f);
        }
    }
}

std::vector<uint8_t> rotate_plane_ccw(std::span<const uint8_t> plane, uint32_t width, uint32_t height) {
    const size_t w = width, h = height;
    std::vector<uint8_t> out(w * h);
    // A plane that is too short gives zeros of the turned size rather than a read past its end.
    if (plane.size() < w * h) return out;
    // Source row j becomes column j of the new plane, read bottom to top.
    for (size_t j = 0; j < h; ++j) {
        const uint8_t* row = plane.data() + j * w;
        // For a plane 3 wide and 2 high, source pixel (0, 0) lands at index 2 * 2 + 0 = 4, the
        // start of the last row.
        for (size_t i = 0; i < w; ++i) out[(w - 1 - i) * h + j] = row[i];
    }
    return out;
}

FrameAssets rotate_frame_assets(const FrameAssets& assets) {
    const uint32_t w = assets.frame.width, h = assets.frame.height;
    FrameAssets out;
    out.frame.width = h;
    out.frame.height = w;
    out.frame.pixels.resize(assets.frame.pixels.size());
    // With too few frame bytes the copy is skipped and the pixels stay zero, though the sides are
    // still swapped.
    if (assets.frame.pixels.size() >= imaging::RgbaImage::byte_size(w, h)) {
        const uint8_t* src = assets.frame.pixels.data();
        uint8_t* dst = out.frame.pixels.data();
        for (size_t j = 0; j < h; ++j)
            for (size_t i = 0; i < w; ++i)
                std::copy_n(src + (j * w + i) * 4, 4, dst + ((size_t(w) - 1 - i) * h + j) * 4);
    }
    out.mask = rotate_plane_ccw(assets.mask, w, h);
    out.silhouette = rotate_plane_ccw(assets.silhouette, w, h);
    const ScreenRect& sr = assets.screen;
    // Added in 64 bits so that x + width cannot wrap.
    const uint64_t right_edge = std::min<uint64_t>(uint64_t{sr.x} + sr.width, UINT32_MAX);
    // The distance from the screen's right edge to the frame's becomes the new y, or 0 when the
    // screen reaches past the frame. In a frame 400 wide, a screen at (20, 30) of 360 x 700
    // becomes (30, 20) of 700 x 360.
    out.screen = {sr.y, right_edge >= w ? 0 : uint32_t(w - right_edge), sr.height, sr.width};
    const ScreenSafeInsets& in = assets.safe_insets;
    out.safe_insets = {in.right, in.bottom, in.left, in.top};
    return out;
}

}  // namespace morvane::mockup
