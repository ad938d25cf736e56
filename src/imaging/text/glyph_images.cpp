/*
 * Turns a Pango font and glyph index into a plain pixel image, doing the work once per pair. A
 * request first looks in the image table; on a miss it finds or opens the font's FreeType face,
 * loads the glyph with the flags taken from the font's pattern, copies the bitmap out and, for a
 * fixed strike, scales it. Faces and images sit in two tables that live as long as the cache, and
 * failures are stored there too.
 */
#include "imaging/text/glyph_images.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "imaging/resample/resample.hpp"

namespace morvane::imaging::text {

namespace {

// Lets unique_ptr own a FreeType handle. The parameter must be a function returning void, while
// FreeType's own release calls return an error code, hence the two wrappers below that drop it.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
void free_library(FT_LibraryRec_* lib) { FT_Done_FreeType(lib); }
void free_face(FT_FaceRec_* face) { FT_Done_Face(face); }
using Library = std::unique_ptr<FT_LibraryRec_, Deleter<FT_LibraryRec_, free_library>>;
using Face = std::unique_ptr<FT_FaceRec_, Deleter<FT_FaceRec_, free_face>>;

/// One FreeType face per Pango font of this call, sized as the font's pattern says.
struct FaceEntry {
    Face face;
    double bitmap_scale = 1;  ///< a fixed strike (colour emoji) is scaled to the pixel size
    FT_Int32 load_flags = FT_LOAD_DEFAULT;
    FT_Render_Mode render_mode = FT_RENDER_MODE_NORMAL;
    bool embolden = false;
};

}  // namespace

// Lives on the heap behind GlyphCache, so moving a cache leaves the tables in place and images
// already handed out keep their addresses.
struct GlyphCache::Impl {
    explicit Impl(double pixel_size) : pixel_size_(pixel_size) {}

    // The returned pointer stays valid until the cache is destroyed or assigned over: map nodes do
    // not move when others are added, and nothing is erased.
    const GlyphImage* get(PangoFont* font, PangoGlyph glyph) {
        const auto key = std::make_pair(font, glyph);
        if (auto it = images_.find(key); it != images_.end()) return it->second ? &*it->second : nullptr;
        // The slot is made before the attempt, so a glyph that fails leaves an empty entry and
        // later calls return null without trying again.
        auto& slot = images_[key];
        if (FaceEntry* entry = face_for(font)) slot = rasterise(*entry, glyph);
        return slot ? &*slot : nullptr;
    }

private:
    // Opens the font's face on first use. Each early return leaves the slot empty, which marks
    // this font as failed for the rest of the cache's life.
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
        // Stays 0, the first face in the file, when the pattern names no index.
        int index = 0;
        FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
        // Every font of a layout is at its one pixel size; the pattern of a bitmap-only face names
        // its strike instead, with a fix-up matrix the layout has already applied.
        const double pixel_size = pixel_size_;
        FT_Face raw = nullptr;
        if (FT_New_Face(library_.get(), reinterpret_cast<const char*>(file), index, &raw) != 0) return nullptr;
        FaceEntry entry;
        // Owned from here on, so the returns below also close the face.
        entry.face.reset(raw);
        // Colour bitmap fonts (CBDT, sbix) are drawn from their strikes even where FreeType calls
        // them scalable; outline fonts are rendered at the size.
        const bool strikes = raw->num_fixed_sizes > 0 && (!FT_IS_SCALABLE(raw) || FT_HAS_COLOR(raw));
        if (!strikes && FT_IS_SCALABLE(raw)) {
            // Sizes are in 26.6 fixed point, and at 72 dpi one point is one pixel: 16 px is passed
            // as 1024. The zero width means the same as the height.
            if (FT_Set_Char_Size(raw, 0, FT_F26Dot6(std::lround(pixel_size * 64)), 72, 72) != 0) return nullptr;
        } else if (strikes) {
            // The strike nearest above the size (else the largest), scaled to it when drawn.
            int best = 0;
            // With strikes of 20, 32 and 64 and a size of 24, 32 replaces 20 because it is large
            // enough, and 64 loses to it for being larger; the scale is then 24 / 32 = 0.75. At
            // size 100 none is large enough, so 64 wins and is scaled up by 1.5625.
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
        // These starting values stand for any property the pattern lacks.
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
        // Switched-off antialiasing wins over any subpixel order. Only the horizontal orders give
        // subpixel masks; vertical, none and unknown give plain coverage.
        entry.render_mode = !antialias                               ? FT_RENDER_MODE_MONO
                            : (rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR) ? FT_RENDER_MODE_LCD
                                                                           : FT_RENDER_MODE_NORMAL;
        FcMatrix* matrix = nullptr;
        if (!strikes && FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix) {
            // FreeType takes 16.16 fixed point, so a slant of 0.2 becomes 13107. It copies the
            // matrix and applies it to each glyph loaded from this face afterwards.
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
        // Must come before rendering, which replaces the outline with a bitmap. Glyphs that arrive
        // as bitmaps are not emboldened.
        if (entry.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, entry.render_mode) != 0)
            return std::nullopt;
        // This bitmap belongs to the face and is overwritten by the next glyph load, so the pixels
        // are copied out below.
        const FT_Bitmap& bm = slot->bitmap;
        GlyphImage image;
        image.left = slot->bitmap_left;
        image.top = slot->bitmap_top;
        image.height = int(bm.rows);
        const int pitch = bm.pitch;
        // Start of row r counted from the top. A negative pitch means the bottom row is stored
        // first: with 3 rows and a pitch of -4, row 0 starts at byte 8.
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
                    // Mono rows hold eight pixels a byte, leftmost in the highest bit: column 10
                    // is byte 1 shifted right by 5. Set bits become 255, so both modes yield
                    // coverage bytes.
                    for (unsigned c = 0; c < bm.width; ++c)
                        image.data[size_t(r) * bm.width + c] =
                            bm.pixel_mode == FT_PIXEL_MODE_GRAY ? src[c] : ((src[c / 8] >> (7 - c % 8)) & 1 ? 255 : 0);
                }
                break;
            case FT_PIXEL_MODE_LCD:
                image.kind = GlyphKind::Subpixel;
                // FreeType counts subpixels here, so a bitmap width of 30 is 10 pixels. Copying
                // row by row leaves out the padding the pitch may include.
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
                        // Divides the alpha back out, rounding to nearest: 64 at alpha 128 gives
                        // (16320 + 64) / 128 = 128. Zero alpha gives 0 instead of dividing by
                        // zero, and a colour above its alpha is capped at 255.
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
        // A glyph with no pixels, such as a space, is a success with an empty image, not a
        // failure. It must skip scaling, which raises each side to at least 1.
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
            // The pixels were moved into rgba, so they are handed back; the image then keeps its
            // strike size and placement, which still agree with each other.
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
        // Reached only after a successful resize, so data, size and placement change together. At
        // scale 0.75 a top of 28 becomes 21.
        image.left = int(std::lround(image.left * scale));
        image.top = int(std::lround(image.top * scale));
        image.width = int(w);
        image.height = int(h);
    }

    double pixel_size_;
    // Declared before the faces so that it is destroyed after them: closing a face needs its
    // library still alive.
    Library library_;
    // Keyed by address with no reference taken, so a font must stay alive while the cache is in
    // use; another font at a reused address would get the old face and images.
    std::map<PangoFont*, std::optional<FaceEntry>> faces_;
    std::map<std::pair<PangoFont*, PangoGlyph>, std::optional<GlyphImage>> images_;
};

GlyphCache::GlyphCache(double pixel_size) : impl_(std::make_unique<Impl>(pixel_size)) {}
// The destructor and moves are defined here, where Impl is complete, as unique_ptr needs to delete
// it.
GlyphCache::~GlyphCache() = default;
GlyphCache::GlyphCache(GlyphCache&&) noexcept = default;
GlyphCache& GlyphCache::operator=(GlyphCache&&) noexcept = default;

// Not to be called on a moved-from cache, whose impl_ is null.
const GlyphImage* GlyphCache::get(PangoFont* font, uint32_t glyph) { return impl_->get(font, PangoGlyph(glyph)); }

}  // namespace morvane::imaging::text
