// Built-in sticker table, custom sticker loading and the sticker drawing pass.
#include "face_mosaic/mosaic_stickers.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "face_mosaic/embedded_stickers.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace morvane::face_mosaic {

namespace {

// Pi / 180: a roll of 90 degrees becomes about 1.5708 radians, the unit std::cos and std::sin
// take.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// White space alone (Unicode White_Space): no line of the text has anything left once trimmed.
bool is_blank(std::string_view text) {
    std::string_view rest = text;
    return !imaging::next_trimmed_line(rest).has_value();
}

// Gives null for both an unset and a blank text, so callers can chain fallbacks with a plain
// pointer test. The result points into the optional itself and lives no longer than the style or
// region holding it. The text comes back untrimmed, which keeps it usable as an exact map key.
const std::string* present(const std::optional<std::string>& text) {
    return text && !is_blank(*text) ? &*text : nullptr;
}

std::vector<BuiltinSticker> decode_builtin_stickers() {
    const std::span<const EmbeddedStickerPng> files = embedded_sticker_pngs();
    std::vector<BuiltinSticker> table;
    // Walking the ids on the outside gives the table the order of kBuiltinStickerIds, however the
    // embedded files are ordered.
    for (const std::string_view id : kBuiltinStickerIds) {
        for (const EmbeddedStickerPng& file : files) {
            if (file.id != id) continue;
            auto loaded = imaging::load_image_rgba(file.bytes, false);
            if (loaded) table.push_back({id, std::move(loaded->image)});
            // The first file with this id settles it, even when its decoding failed.
            break;
        }
    }
    return table;
}

// Premultiplied texel (x, y) of the picture; outside it (0, 0, 0, 0).
Premultiplied texel(const imaging::RgbaImage& picture, int64_t x, int64_t y) {
    // The test runs on signed coordinates, before the casts below: the bilinear fetch does ask for
    // -1 and for width or height, and -1 cast to size_t would become a huge index.
    if (x < 0 || y < 0 || x >= int64_t{picture.width} || y >= int64_t{picture.height}) return {0, 0, 0, 0};
    return premultiply(&picture.pixels[(size_t(y) * picture.width + size_t(x)) * 4]);
}

void draw_sticker(MosaicCanvas& canvas, const imaging::RgbaImage& picture, const ExpandedBox& box, double theta) {
    // An empty picture would make the scale below divide by zero.
    if (picture.width == 0 || picture.height == 0) return;
    const double sw = picture.width;
    const double sh = picture.height;
    const double cos_t = std::cos(theta);
    const double sin_t = std::sin(theta);
    const double cx = box.left + box.width / 2;
    const double cy = box.top + box.height / 2;
    // Cover the whole box: the larger scale wins and the picture overflows along the other axis.
    const double k = std::max(box.width / sw, box.height / sh);
    const double dw = k * sw;
    const double dh = k * sh;
    const double hw = dw / 2;
    const double hh = dh / 2;
    // Half extents of the turned picture, plus two pixels for the bilinear fringe.
    const double ex = std::abs(sin_t) * hh + std::abs(cos_t) * hw + 2;
    // At a quarter turn the roles swap: ex becomes hh + 2 and ey becomes hw + 2.
    const double ey = hh * std::abs(cos_t) + std::abs(sin_t) * hw + 2;
    const PixelBounds bounds = clip_to_image(cx - ex, cy - ey, cx + ex, cy + ey, canvas.width(), canvas.height());

    canvas.for_each_run(bounds, [&](uint32_t py, uint32_t x_begin, uint32_t x_end, float* out) {
        const double qy = py + 0.5 - cy;
        // `out` advances in the loop header so that it stays in step with px when a pixel is
        // skipped by `continue`.
        for (uint32_t px = x_begin; px < x_end; ++px, out += 4) {
            const double qx = px + 0.5 - cx;
            // Turn the pixel back by theta into the picture's own frame.
            const double u = qx * cos_t + qy * sin_t;
            // With y pointing down, a positive theta turns the picture clockwise: at 90 degrees
            // the pixel 10 below the centre gets u = 10, v = 0, the picture's right-hand side.
            const double v = -qx * sin_t + qy * cos_t;
            // The final -0.5 puts whole numbers on texel centres. For sw = 256 the middle, u = 0,
            // gives 127.5, halfway between texels 127 and 128, and the left edge, u = -hw, gives
            // -0.5.
            const double sx = (u + hw) / dw * sw - 0.5;
            const double sy = (v + hh) / dh * sh - 0.5;
            // Written as "inside" so that a not-a-number position is skipped too.
            if (!(sx >= -0.5 && sx <= sw - 0.5 && sy >= -0.5 && sy <= sh - 0.5)) continue;
            // Floor, not truncation: sx = -0.3 must give texel -1 with fraction 0.7, whereas a
            // cast alone would give texel 0 with fraction -0.3 and a negative weight.
            const double fix = std::floor(sx);
            const double fiy = std::floor(sy);
            const float fx = float(sx - fix);
            const float fy = float(sy - fiy);
            const auto ix = int64_t(fix);
            const auto iy = int64_t(fiy);
            const Premultiplied t00 = texel(picture, ix, iy);
            const Premultiplied t10 = texel(picture, ix + 1, iy);
            const Premultiplied t01 = texel(picture, ix, iy + 1);
            const Premultiplied t11 = texel(picture, ix + 1, iy + 1);
            // The four weights sum to 1; fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and
            // 0.125.
            const float w00 = (1.0f - fx) * (1.0f - fy);
            const float w10 = fx * (1.0f - fy);
            const float w01 = (1.0f - fx) * fy;
            const float w11 = fx * fy;
            Premultiplied sample;
            // Mixing premultiplied values keeps the colour of transparent texels out of the
            // result, and the empty texels beyond the border soften the picture's edge.
            for (int c = 0; c < 4; ++c) sample[c] = w00 * t00[c] + w10 * t10[c] + w01 * t01[c] + w11 * t11[c];
            const float coverage = sample[3] / 255.0f;
            if (!(double(coverage) > 0.0001)) continue;
            // Alpha follows the same formula as colour: a sample alpha of 127.5 over an opaque 255
            // gives 127.5 + 0.5 * 255 = 255.
            for (int c = 0; c < 4; ++c) out[c] = sample[c] + (1.0f - coverage) * out[c];
        }
    });
}

}  // namespace

std::span<const BuiltinSticker> builtin_sticker_table() {
    // A function-local static: initialised once, other first callers wait for it.
    static const std::vector<BuiltinSticker> table = decode_builtin_stickers();
    // The vector is not changed after its initialisation, so spans and picture pointers taken from
    // it stay valid while the static lives.
    return table;
}

const imaging::RgbaImage* find_builtin_sticker(std::string_view id) {
    for (const BuiltinSticker& sticker : builtin_sticker_table()) {
        if (sticker.id == id) return &sticker.image;
    }
    return nullptr;
}

std::expected<CustomStickerMap, std::string> load_custom_stickers(const MosaicGlobalStyle& style,
                                                                  std::span<const MosaicRegion> regions) {
    // Pointers into the style and regions, not copies; their order decides which failure is
    // reported when several paths are bad.
    std::vector<const std::string*> paths;
    if (const std::string* path = present(style.custom_sticker_path)) paths.push_back(path);
    for (const MosaicRegion& region : regions) {
        if (const std::string* path = present(region.custom_sticker_path)) paths.push_back(path);
    }
    CustomStickerMap map;
    for (const std::string* path : paths) {
        // A path shared by several regions is read once. Paths are compared as text, so two
        // spellings of one file are loaded separately.
        if (map.contains(*path)) continue;
        auto file = imaging::open_user_file(*path);
        if (!file) return std::unexpected("cannot read custom sticker " + *path + ": " + file.error());
        auto bytes = imaging::read_opened_file(*file);
        if (!bytes) return std::unexpected("cannot read custom sticker " + *path + ": " + bytes.error());
        auto loaded = imaging::load_image_rgba(*bytes, false);
        // The loader's text alone does not say which of the request's pictures it was.
        if (!loaded) return std::unexpected("cannot decode custom sticker " + *path + ": " + loaded.error());
        map.emplace(*path, std::move(loaded->image));
    }
    return map;
}

const imaging::RgbaImage* sticker_picture(const MosaicGlobalStyle& style, const MosaicRegion& region,
                                          const CustomStickerMap& custom_stickers) {
    const std::string* custom = present(region.custom_sticker_path);
    if (!custom) custom = present(style.custom_sticker_path);
    if (custom) {
        // The pointer refers to the map's own element, so the map must outlive its use. When the
        // region's path is not in the map, the search goes on to the sticker ids and does not try
        // the style's path.
        if (const auto found = custom_stickers.find(*custom); found != custom_stickers.end()) return &found->second;
    }
    const std::string* own_id = present(region.sticker_id);
    // The style's id needs no blank test: an id that matches nothing ends at the fallback below.
    const std::string_view id = own_id ? std::string_view(*own_id) : std::string_view(style.sticker_id);
    if (const imaging::RgbaImage* picture = find_builtin_sticker(id)) return picture;
    return find_builtin_sticker(kFallbackStickerId);
}

void draw_stickers(MosaicCanvas& canvas, std::span<const StickerCover> covers, const MosaicGlobalStyle& style,
                   const CustomStickerMap& custom_stickers) {
    // List order is stacking order: where two stickers overlap, the later one is composited over
    // the earlier.
    for (const StickerCover& cover : covers) {
        const imaging::RgbaImage* picture = sticker_picture(style, *cover.region, custom_stickers);
        if (!picture) continue;
        // A zero angle makes the rotation the identity, so the picture stays upright.
        const double theta = style.follow_face_roll ? cover.region->roll_deg * kRadiansPerDegree : 0.0;
        draw_sticker(canvas, *picture, cover.box, theta);
    }
}

}  // namespace morvane::face_mosaic
