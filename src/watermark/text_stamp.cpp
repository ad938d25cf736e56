// Pango lays the text out and picks the fonts; the glyph images come from FreeType directly, opened
// from the file and face index Pango's fontconfig pattern names, so colour glyphs, subpixel masks
// and bitmap strikes all arrive as plain images that the stamp merges with its own formulas.
#include "watermark/text_stamp.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "imaging/resample/resample.hpp"
#include "watermark/font_system.hpp"
#include "watermark/trim.hpp"

namespace morvane::watermark {

TextMetrics text_stamp_metrics(double size, float k) {
    const float px = std::clamp(float(size * k), 4.0f, 4096.0f);
    return {px, std::max(1.25f * px, px + 2.0f)};
}

std::string text_stamp_family(const std::optional<std::string>& family) {
    if (family) {
        const std::string_view name = trim_white_space(*family);
        if (!name.empty() && name.front() != '.') return std::string(name);
    }
    return "sans-serif";
}

namespace {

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

void free_library(FT_LibraryRec_* lib) { FT_Done_FreeType(lib); }
void free_face(FT_FaceRec_* face) { FT_Done_Face(face); }
using Library = std::unique_ptr<FT_LibraryRec_, Deleter<FT_LibraryRec_, free_library>>;
using Face = std::unique_ptr<FT_FaceRec_, Deleter<FT_FaceRec_, free_face>>;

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

/// One FreeType face per Pango font of this call, sized as the font's pattern says.
struct FaceEntry {
    Face face;
    double bitmap_scale = 1;  ///< a fixed strike (colour emoji) is scaled to the pixel size
    FT_Int32 load_flags = FT_LOAD_DEFAULT;
    FT_Render_Mode render_mode = FT_RENDER_MODE_NORMAL;
    bool embolden = false;
};

/// The glyph images of one call: made on first use, dropped at the end of the call.
class GlyphCache {
public:
    explicit GlyphCache(double pixel_size) : pixel_size_(pixel_size) {}

    const GlyphImage* get(PangoFont* font, PangoGlyph glyph) {
        const auto key = std::make_pair(font, glyph);
        if (auto it = images_.find(key); it != images_.end()) return it->second ? &*it->second : nullptr;
        auto& slot = images_[key];
        if (FaceEntry* entry = face_for(font)) slot = rasterise(*entry, glyph);
        return slot ? &*slot : nullptr;
    }

private:
    FaceEntry* face_for(PangoFont* font) {
        if (auto it = faces_.find(font); it != faces_.end()) return it->second ? &*it->second : nullptr;
        auto& slot = faces_[font];
        if (!library_) {
            FT_Library lib = nullptr;
            if (FT_Init_FreeType(&lib) != 0) return nullptr;
            library_.reset(lib);
        }
        if (!PANGO_IS_FC_FONT(font)) return nullptr;
        FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
        FcChar8* file = nullptr;
        if (!pattern || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return nullptr;
        int index = 0;
        FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
        // Every font of a layout is at its one pixel size; the pattern of a bitmap-only face names
        // its strike instead, with a fix-up matrix the layout has already applied.
        const double pixel_size = pixel_size_;
        FT_Face raw = nullptr;
        if (FT_New_Face(library_.get(), reinterpret_cast<const char*>(file), index, &raw) != 0) return nullptr;
        FaceEntry entry;
        entry.face.reset(raw);
        // Colour bitmap fonts (CBDT, sbix) are drawn from their strikes even where FreeType calls
        // them scalable; outline fonts are rendered at the size.
        const bool strikes = raw->num_fixed_sizes > 0 && (!FT_IS_SCALABLE(raw) || FT_HAS_COLOR(raw));
        if (!strikes && FT_IS_SCALABLE(raw)) {
            if (FT_Set_Char_Size(raw, 0, FT_F26Dot6(std::lround(pixel_size * 64)), 72, 72) != 0) return nullptr;
        } else if (strikes) {
            // The strike nearest above the size (else the largest), scaled to it when drawn.
            int best = 0;
            for (int i = 1; i < raw->num_fixed_sizes; ++i) {
                const double have = raw->available_sizes[best].y_ppem / 64.0;
                const double cand = raw->available_sizes[i].y_ppem / 64.0;
                const bool cand_ok = cand >= pixel_size, have_ok = have >= pixel_size;
                if ((cand_ok && (!have_ok || cand < have)) || (!cand_ok && !have_ok && cand > have)) best = i;
            }
            if (FT_Select_Size(raw, best) != 0) return nullptr;
            const double strike = raw->available_sizes[best].y_ppem / 64.0;
            if (strike > 0) entry.bitmap_scale = pixel_size / strike;
        } else {
            return nullptr;
        }
        entry.load_flags = FT_LOAD_COLOR;
        FcBool hinting = FcTrue, antialias = FcTrue, autohint = FcFalse, embolden = FcFalse;
        FcPatternGetBool(pattern, FC_HINTING, 0, &hinting);
        FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &antialias);
        FcPatternGetBool(pattern, FC_AUTOHINT, 0, &autohint);
        FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
        if (!hinting) entry.load_flags |= FT_LOAD_NO_HINTING;
        if (autohint) entry.load_flags |= FT_LOAD_FORCE_AUTOHINT;
        entry.embolden = embolden;
        int rgba = FC_RGBA_UNKNOWN;
        FcPatternGetInteger(pattern, FC_RGBA, 0, &rgba);
        entry.render_mode = !antialias                               ? FT_RENDER_MODE_MONO
                            : (rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR) ? FT_RENDER_MODE_LCD
                                                                           : FT_RENDER_MODE_NORMAL;
        FcMatrix* matrix = nullptr;
        if (!strikes && FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
            FT_Matrix m{FT_Fixed(matrix->xx * 65536), FT_Fixed(matrix->xy * 65536), FT_Fixed(matrix->yx * 65536),
                        FT_Fixed(matrix->yy * 65536)};
            FT_Set_Transform(raw, &m, nullptr);
        }
        slot = std::move(entry);
        return &*slot;
    }

    static std::optional<GlyphImage> rasterise(FaceEntry& entry, PangoGlyph glyph) {
        FT_Face face = entry.face.get();
        if (FT_Load_Glyph(face, glyph, entry.load_flags) != 0) return std::nullopt;
        FT_GlyphSlot slot = face->glyph;
        if (entry.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, entry.render_mode) != 0)
            return std::nullopt;
        const FT_Bitmap& bm = slot->bitmap;
        GlyphImage image;
        image.left = slot->bitmap_left;
        image.top = slot->bitmap_top;
        image.height = int(bm.rows);
        const int pitch = bm.pitch;
        auto row_of = [&](unsigned r) {
            return pitch >= 0 ? bm.buffer + size_t(r) * size_t(pitch)
                              : bm.buffer + size_t(bm.rows - 1 - r) * size_t(-pitch);
        };
        switch (bm.pixel_mode) {
            case FT_PIXEL_MODE_GRAY:
            case FT_PIXEL_MODE_MONO:
                image.width = int(bm.width);
                image.data.resize(size_t(bm.width) * bm.rows);
                for (unsigned r = 0; r < bm.rows; ++r) {
                    const unsigned char* src = row_of(r);
                    for (unsigned c = 0; c < bm.width; ++c)
                        image.data[size_t(r) * bm.width + c] =
                            bm.pixel_mode == FT_PIXEL_MODE_GRAY ? src[c] : ((src[c / 8] >> (7 - c % 8)) & 1 ? 255 : 0);
                }
                break;
            case FT_PIXEL_MODE_LCD:
                image.kind = GlyphKind::Subpixel;
                image.width = int(bm.width / 3);
                image.data.resize(size_t(image.width) * 3 * bm.rows);
                for (unsigned r = 0; r < bm.rows; ++r)
                    std::memcpy(image.data.data() + size_t(r) * image.width * 3, row_of(r), size_t(image.width) * 3);
                break;
            case FT_PIXEL_MODE_BGRA:
                // FreeType gives premultiplied BGRA; the merge wants straight RGBA.
                image.kind = GlyphKind::Colour;
                image.width = int(bm.width);
                image.data.resize(size_t(bm.width) * 4 * bm.rows);
                for (unsigned r = 0; r < bm.rows; ++r) {
                    const unsigned char* src = row_of(r);
                    uint8_t* dst = image.data.data() + size_t(r) * bm.width * 4;
                    for (unsigned c = 0; c < bm.width; ++c) {
                        const unsigned b = src[c * 4], g = src[c * 4 + 1], rr = src[c * 4 + 2], a = src[c * 4 + 3];
                        auto straight = [a](unsigned v) {
                            return a == 0 ? uint8_t(0) : uint8_t(std::min((v * 255 + a / 2) / a, 255u));
                        };
                        dst[c * 4] = straight(rr);
                        dst[c * 4 + 1] = straight(g);
                        dst[c * 4 + 2] = straight(b);
                        dst[c * 4 + 3] = uint8_t(a);
                    }
                }
                break;
            default:
                return std::nullopt;
        }
        if (image.width <= 0 || image.height <= 0) return image;
        if (entry.bitmap_scale != 1) scale_image(image, entry.bitmap_scale);
        return image;
    }

    // A fixed strike brought to the requested pixel size, placement included.
    static void scale_image(GlyphImage& image, double scale) {
        const uint32_t w = uint32_t(std::max(1L, std::lround(image.width * scale)));
        const uint32_t h = uint32_t(std::max(1L, std::lround(image.height * scale)));
        const uint32_t channels = image.kind == GlyphKind::Colour ? 4 : image.kind == GlyphKind::Subpixel ? 3 : 1;
        imaging::ResizeOptions options;
        options.threads = 1;
        if (channels == 4) {
            imaging::RgbaImage rgba{uint32_t(image.width), uint32_t(image.height), std::move(image.data)};
            auto r = imaging::resize_rgba(rgba, w, h, imaging::ResampleKernel::Lanczos3, options);
            if (!r) {
                image.data = std::move(rgba.pixels);
                return;
            }
            image.data = std::move(r->pixels);
        } else {
            auto r = imaging::resize_plane_u8(image.data, uint32_t(image.width), uint32_t(image.height), channels, w,
                                              h, imaging::ResampleKernel::Lanczos3, options);
            if (!r) return;
            image.data = std::move(*r);
        }
        image.left = int(std::lround(image.left * scale));
        image.top = int(std::lround(image.top * scale));
        image.width = int(w);
        image.height = int(h);
    }

    double pixel_size_;
    Library library_;
    std::map<PangoFont*, std::optional<FaceEntry>> faces_;
    std::map<std::pair<PangoFont*, PangoGlyph>, std::optional<GlyphImage>> images_;
};

/// A laid-out glyph: its pen position in whole pixels and its font.
struct PlacedGlyph {
    PangoFont* font;
    PangoGlyph glyph;
    int x;
    int y;
};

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
    pango_font_description_set_absolute_size(description.get(), double(metrics.pixel_size) * PANGO_SCALE);
    pango_layout_set_font_description(static_cast<PangoLayout*>(layout.get()), description.get());
    AttrList attrs(pango_attr_list_new());
    pango_attr_list_insert(attrs.get(),
                           pango_attr_line_height_new_absolute(int(std::lround(metrics.line_height * PANGO_SCALE))));
    auto* l = static_cast<PangoLayout*>(layout.get());
    pango_layout_set_attributes(l, attrs.get());
    pango_layout_set_width(l, -1);
    pango_layout_set_height(l, -1);
    pango_layout_set_text(l, text.data(), int(std::min<size_t>(text.size(), INT32_MAX)));
    return layout;
}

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
        int pen = logical.x;
        for (GSList* run = line ? line->runs : nullptr; run; run = run->next) {
            auto* item = static_cast<PangoGlyphItem*>(run->data);
            PangoFont* font = item->item->analysis.font;
            const PangoGlyphString* glyphs = item->glyphs;
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& info = glyphs->glyphs[i];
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

unsigned d(unsigned v) { return (v + 127) / 255; }
uint8_t cap(unsigned v) { return uint8_t(std::min(v, 255u)); }

void merge_mask(uint8_t* px, unsigned m, imaging::RgbColor colour) {
    const unsigned rgb[3] = {colour.r, colour.g, colour.b};
    for (int c = 0; c < 3; ++c) px[c] = cap(d(m * rgb[c]) + d(px[c] * (255 - m)));
    px[3] = cap(m + d(px[3] * (255 - m)));
}

void merge_colour(uint8_t* px, const uint8_t* s) {
    const unsigned a = s[3];
    for (int c = 0; c < 3; ++c) px[c] = cap(d(s[c] * a) + d(px[c] * (255 - a)));
    px[3] = cap(a + d(px[3] * (255 - a)));
}

}  // namespace

std::expected<WatermarkStamp, std::string> render_text_stamp(std::string_view text,
                                                            const std::optional<std::string>& family,
                                                            imaging::RgbColor colour, double size, float k) {
    FontSystem& system = shared_font_system();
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
            const double area = ink.width > 0 && ink.height > 0 ? (ink.width + 4.0) * (ink.height + 4.0)
                                                                : double(logical.width) * logical.height;
            if (area > double(kMaxTextStampPixels)) {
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
        for (int attempt = 0;; ++attempt) {
            laid = lay_out(ctx, clean, face_family, metrics);
            cache.emplace(metrics.pixel_size);
            left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
            for (const PlacedGlyph& g : laid->glyphs) {
                const GlyphImage* image = cache->get(g.font, g.glyph);
                if (!image || image->width <= 0 || image->height <= 0) continue;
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
        const int64_t width = inked ? right - left + 4 : std::max<int64_t>(1, int64_t(std::ceil(laid->widest)));
        const int64_t height = inked ? bottom - top + 4 : std::max<int64_t>(1, int64_t(std::ceil(laid->tallest)));
        const int64_t shift_x = inked ? 2 - left : 0, shift_y = inked ? 2 - top : 0;
        if (width > INT32_MAX || height > INT32_MAX || uint64_t(width) * uint64_t(height) > 4 * kMaxTextStampPixels)
            return std::unexpected(std::string(kTextStampAllocationFailed));

        WatermarkStamp stamp{{uint32_t(width), uint32_t(height), {}}, 0, 0};
        stamp.pixmap.pixels.assign(size_t(width) * size_t(height) * 4, 0);
        uint8_t* canvas = stamp.pixmap.pixels.data();
        for (const PlacedGlyph& g : laid->glyphs) {
            const GlyphImage* image = cache->get(g.font, g.glyph);
            if (!image || image->width <= 0 || image->height <= 0) continue;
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
        stamp.logical_width = std::max(double(width) / scale, 1.0);
        stamp.logical_height = std::max(double(height) / scale, 1.0);
        return stamp;
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kTextStampAllocationFailed));
    }
}

}  // namespace morvane::watermark
