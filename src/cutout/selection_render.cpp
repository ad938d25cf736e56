/*
 * Renders the selection of an open image session as a picture and an 8-bit mask at one size, for a
 * preview or an export. Geometry comes first: it fixes the crop and output size, and with them the
 * cache keys. A cached mask ends the work early; otherwise logits become a mask, inversion and
 * brush strokes change it, and matting may refine its edges. The order of these steps matters,
 * since each reads the mask the previous one left. The finished mask is stored in the session
 * under the key computed at the start.
 */
#include "cutout/selection_render.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cutout/brush_strokes.hpp"
#include "cutout/mask_raster.hpp"
#include "cutout/matte_refine.hpp"
#include "cutout/render_key.hpp"
#include "cutout/trimap.hpp"
#include "cutout/vitmatte.hpp"
#include "imaging/helpers/pixel_helpers.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/resample/resample.hpp"

namespace morvane::cutout {

namespace {

// The edge band's limits in source pixels, and the share of the selection's shorter side it takes
// between them.
struct EdgeBand {
    float maximum;
    float minimum;
    float fraction;
};

EdgeBand edge_band(EdgeWidth width) {
    switch (width) {
        case EdgeWidth::Narrow: return {12.0f, 3.0f, 0.008f};
        case EdgeWidth::Standard: return {22.0f, 5.0f, 0.015f};
        case EdgeWidth::Wide: return {44.0f, 10.0f, 0.032f};
    }
    // A value outside the enum gets the standard band.
    return {22.0f, 5.0f, 0.015f};
}

// round(side x scale), half away from zero, within [1, max(side, 1)].
uint32_t scaled_side(uint32_t side, float scale) {
    const uint32_t value = imaging::saturating_cast<uint32_t>(std::round(static_cast<float>(side) * scale));
    return std::clamp<uint32_t>(value, 1, std::max<uint32_t>(side, 1));
}

// Saturates instead of overflowing, so callers clamp the result to the render afterwards.
uint32_t rounded(float value) { return imaging::saturating_cast<uint32_t>(std::round(value)); }

bool all_zero(const std::vector<uint8_t>& mask) {
    return std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0; });
}

bool has_mode(std::span<const BrushStroke> strokes, BrushMode mode) {
    return std::any_of(strokes.begin(), strokes.end(), [mode](const BrushStroke& s) { return s.mode == mode; });
}

// Takes the cheapest way that fits: the shared source itself when nothing changes, a plain copy
// when only cropped, and resampling otherwise. Returning the same pointer in the first case is
// relied on by the caller, which compares it with the source.
std::expected<std::shared_ptr<const imaging::RgbaImage>, std::string> render_image(
    const std::shared_ptr<const imaging::RgbaImage>& image, const RenderGeometry& g) {
    const bool whole = g.x0 == 0 && g.y0 == 0 && g.crop_width == image->width && g.crop_height == image->height;
    if (whole && g.render_width == image->width && g.render_height == image->height) return image;
    const CutoutRect crop{g.x0, g.y0, g.crop_width, g.crop_height};
    if (g.render_width == g.crop_width && g.render_height == g.crop_height) {
        return std::make_shared<const imaging::RgbaImage>(crop_rgba(*image, crop));
    }
    auto view = imaging::wrap_rgba(*image);
    if (!view) return std::unexpected("cutout render buffer error: " + view.error());
    imaging::ResizeOptions options;
    // Colour is weighted by alpha while filtering, so hidden colours of transparent pixels do not
    // bleed into the edges.
    options.premultiply_alpha = true;
    options.crop = imaging::CropBox{double(g.x0), double(g.y0), double(g.crop_width), double(g.crop_height)};
    auto pixels = imaging::resample_pixels(*view, g.render_width, g.render_height, imaging::ResampleKernel::Bilinear,
                                           options);
    if (!pixels) return std::unexpected("cutout render resize failed: " + pixels.error());
    if (pixels->size() < imaging::RgbaImage::byte_size(g.render_width, g.render_height)) {
        return std::unexpected(std::string("cutout render buffer mismatch"));
    }
    return std::make_shared<const imaging::RgbaImage>(
        imaging::RgbaImage{g.render_width, g.render_height, std::move(*pixels)});
}

}  // namespace

// Limits the view to the image, pads it by 64 pixels for edge context, and finds where the view
// lies in the render. For a view at (1000, 500) of 800 x 600 in a 4000 x 3000 image the crop
// starts at (936, 436) and measures 928 x 728; at the default scale of 1 the view sits at (64, 64)
// inside it.
RenderGeometry render_geometry(uint32_t image_width, uint32_t image_height, const std::optional<CutoutRect>& view,
                               std::optional<float> render_scale) {
    const uint32_t W = image_width;
    const uint32_t H = image_height;
    const uint32_t W1 = std::max<uint32_t>(W, 1);
    const uint32_t H1 = std::max<uint32_t>(H, 1);
    uint32_t x = 0, y = 0, width = W1, height = H1;
    if (view) {
        x = std::min(view->x, W1 - 1);
        y = std::min(view->y, H1 - 1);
        // An empty view side becomes one pixel, and a view past the edge is cut; x is below W1
        // here, so the subtraction cannot wrap.
        width = view->width ? std::min(view->width, W1 - x) : 1;
        height = view->height ? std::min(view->height, H1 - y) : 1;
    }
    // A view that covers the whole image is handled like no view: no padding, and no view
    // rectangles set.
    const bool full = x == 0 && y == 0 && width == W && height == H;
    const auto scale_for = [&](uint32_t crop_w, uint32_t crop_h) {
        float s = 0;
        // A finite scale from the request wins, limited to 0..1. Without one the longer side is
        // fitted into 1440 and never enlarged: 4000 pixels give 0.36, and 1000 pixels give 1.
        if (render_scale && std::isfinite(*render_scale)) s = *render_scale;
        else s = std::min(1440.0f / static_cast<float>(std::max<uint32_t>(std::max(crop_w, crop_h), 1)), 1.0f);
        return std::clamp(s, 0.0f, 1.0f);
    };
    RenderGeometry g;
    if (full) {
        const float s = scale_for(width, height);
        g.crop_width = width;
        g.crop_height = height;
        g.render_width = scaled_side(width, s);
        g.render_height = scaled_side(height, s);
        return g;
    }
    uint32_t x0 = x > 64 ? x - 64 : 0;
    uint32_t y0 = y > 64 ? y - 64 : 0;
    // Summed in 64 bits, so a large x plus width plus padding cannot wrap before it is cut to the
    // image.
    const uint64_t right = std::min<uint64_t>(uint64_t{x} + width + 64, W);
    const uint64_t bottom = std::min<uint64_t>(uint64_t{y} + height + 64, H);
    const uint32_t padded_width = static_cast<uint32_t>(std::max<int64_t>(int64_t(right) - x0, 1));
    const uint32_t padded_height = static_cast<uint32_t>(std::max<int64_t>(int64_t(bottom) - y0, 1));
    x0 = std::min(x0, W1 - 1);
    y0 = std::min(y0, H1 - 1);
    g.x0 = x0;
    g.y0 = y0;
    g.crop_width = std::min(padded_width, W1 - x0);
    g.crop_height = std::min(padded_height, H1 - y0);
    const float s = scale_for(g.crop_width, g.crop_height);
    g.render_width = scaled_side(g.crop_width, s);
    g.render_height = scaled_side(g.crop_height, s);
    // Uses the ratio of the rounded render size rather than `s`, so the view lines up with the
    // pixels really rendered. At half size the example above renders at 464 x 364, with the view
    // at (32, 32) and 400 x 300 in size.
    const float sx = static_cast<float>(g.render_width) / static_cast<float>(padded_width);
    const float sy = static_cast<float>(g.render_height) / static_cast<float>(padded_height);
    const uint32_t rect_x = std::min(rounded(static_cast<float>(x - x0) * sx), g.render_width - 1);
    const uint32_t rect_y = std::min(rounded(static_cast<float>(y - y0) * sy), g.render_height - 1);
    uint32_t rect_w = std::min(rounded(static_cast<float>(width) * sx), std::max<uint32_t>(g.render_width - rect_x, 1));
    uint32_t rect_h = std::min(rounded(static_cast<float>(height) * sy), std::max<uint32_t>(g.render_height - rect_y, 1));
    // A tiny view can round to nothing at a small scale, but the rectangle must keep at least one
    // pixel.
    if (rect_w == 0) rect_w = 1;
    if (rect_h == 0) rect_h = 1;
    g.view = CutoutRect{x, y, width, height};
    g.view_in_render = CutoutRect{rect_x, rect_y, rect_w, rect_h};
    return g;
}

// Finds the bounding box of the cells above 0 and converts its sides to image pixels. In a 4000 x
// 3000 image columns 64 to 127 span 1000 pixels and rows 0 to 127 span 1500, so the result is
// 1000. A short grid or one with no selected cell gives none.
std::optional<float> logit_bbox_short_side(uint32_t image_width, uint32_t image_height, std::span<const float> logits) {
    if (logits.size() < kMaskCells) return std::nullopt;
    // The bounds start inverted, so c1 is still -1 when no cell was selected.
    int c0 = 256, c1 = -1, r0 = 256, r1 = -1;
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            if (!(logits[size_t(r) * 256 + size_t(c)] > 0.0f)) continue;
            c0 = std::min(c0, c);
            c1 = std::max(c1, c);
            r0 = std::min(r0, r);
            r1 = std::max(r1, r);
        }
    }
    if (c1 < 0) return std::nullopt;
    const float w = static_cast<float>(std::max<uint32_t>(image_width, 1));
    const float h = static_cast<float>(std::max<uint32_t>(image_height, 1));
    return std::min(w * static_cast<float>(c1 - c0 + 1) / 256.0f, h * static_cast<float>(r1 - r0 + 1) / 256.0f);
}

// The result has the size of the clipped rectangle, which can be smaller than the one asked for. A
// zero-sized mask gives an empty result.
std::vector<uint8_t> crop_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height, const CutoutRect& rect) {
    const uint32_t x = std::min(rect.x, width > 0 ? width - 1 : 0);
    const uint32_t y = std::min(rect.y, height > 0 ? height - 1 : 0);
    const uint32_t w = std::min(rect.width, width - std::min(x, width));
    const uint32_t h = std::min(rect.height, height - std::min(y, height));
    std::vector<uint8_t> out(size_t{w} * h);
    for (uint32_t row = 0; row < h; ++row) {
        const size_t from = (size_t{y} + row) * width + x;
        if (from + w > mask.size()) break;  // a short mask leaves zeros
        std::copy_n(mask.begin() + static_cast<ptrdiff_t>(from), w, out.begin() + static_cast<ptrdiff_t>(size_t{row} * w));
    }
    return out;
}

imaging::RgbaImage crop_rgba(const imaging::RgbaImage& image, const CutoutRect& rect) {
    const uint32_t x = std::min(rect.x, image.width > 0 ? image.width - 1 : 0);
    const uint32_t y = std::min(rect.y, image.height > 0 ? image.height - 1 : 0);
    const uint32_t w = std::min(rect.width, image.width - std::min(x, image.width));
    const uint32_t h = std::min(rect.height, image.height - std::min(y, image.height));
    imaging::RgbaImage out{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h))};
    for (uint32_t row = 0; row < h; ++row) {
        const size_t from = ((size_t{y} + row) * image.width + x) * 4;
        // If the pixel buffer is short, the remaining rows stay transparent black.
        if (from + size_t{w} * 4 > image.pixels.size()) break;
        std::copy_n(image.pixels.begin() + static_cast<ptrdiff_t>(from), size_t{w} * 4,
                    out.pixels.begin() + static_cast<ptrdiff_t>(size_t{row} * w * 4));
    }
    return out;
}

// Fails when the session is missing, superseded or unusable, or when a model step fails. An empty
// selection is no failure: it returns the picture and geometry with no mask.
std::expected<RenderedSelection, std::string> render_cutout_selection(CutoutManager& manager,
                                                                      const std::filesystem::path& decoder_model,
                                                                      const std::filesystem::path& matting_model,
                                                                      const SelectionInputs& in) {
    const std::string selection = selection_json(in.regions, in.invert, in.strokes, in.refine_edges, in.edge_width);
    RenderGeometry g;
    std::string key;
    std::shared_ptr<const std::vector<uint8_t>> cached;
    std::optional<std::vector<uint8_t>> cached_crop;
    std::shared_ptr<const imaging::RgbaImage> image;
    std::shared_ptr<const imaging::RgbaImage> known_render;
    std::string render_key;
    uint32_t W = 0, H = 0;
    bool found = false;
    // Image, geometry, keys and cache entries are read in one callback, so they all belong to the
    // same session state.
    const bool usable = manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        if (!open || open->id != in.session_id || !open->image) return;
        found = true;
        image = open->image;
        W = image->width;
        H = image->height;
        g = render_geometry(W, H, in.view, in.render_scale);
        key = render_cache_key(selection, g.x0, g.y0, g.crop_width, g.crop_height, g.render_width, g.render_height);
        render_key = render_cache_key("", g.x0, g.y0, g.crop_width, g.crop_height, g.render_width, g.render_height);
        if (open->last_render_image && open->last_render_image->first == render_key) {
            known_render = open->last_render_image->second;
        }
        const auto lookup = [&](const std::string& wanted) -> std::shared_ptr<const std::vector<uint8_t>> {
            for (const auto& [entry_key, mask] : open->render_cache) {
                if (entry_key == wanted) return mask;
            }
            return nullptr;
        };
        cached = lookup(key);
        // A detail at crop size can be cut out of a full-resolution render of the whole image (an export's).
        if (!cached && g.view && g.render_width == g.crop_width && g.render_height == g.crop_height) {
            if (auto whole = lookup(render_cache_key(selection, 0, 0, W, H, W, H))) {
                cached_crop = crop_mask(*whole, W, H, CutoutRect{g.x0, g.y0, g.crop_width, g.crop_height});
            }
        }
    });
    if (!usable) return std::unexpected(std::string(kImageSessionPoisoned));
    if (!found) return std::unexpected(std::string(kSessionNotFound));

    RenderedSelection result;
    result.geometry = g;
    if (known_render) {
        result.image = std::move(known_render);
    } else {
        auto rendered = render_image(image, g);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        result.image = std::move(*rendered);
        // The untouched source is already held by the session, so only a cropped or resized
        // picture is worth remembering. The id is checked again inside, as another image may have
        // been opened meanwhile.
        if (result.image != image) {
            manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
                if (open && open->id == in.session_id) open->last_render_image.emplace(render_key, result.image);
            });
        }
    }
    const uint32_t rw = g.render_width;
    const uint32_t rh = g.render_height;

    if (cached || cached_crop) {
        // A cached mask is shared and const, so it is copied, while the cut-out detail is this
        // call's own and can be moved.
        std::vector<uint8_t> mask = cached_crop ? std::move(*cached_crop) : *cached;
        if (!mask.empty() && !all_zero(mask)) result.mask = std::move(mask);
        // Worked out from the request, with the same condition that leads to matting further down.
        // The provider is not kept with the mask, so it stays unset on this path.
        result.used_matting = in.refine_edges || has_mode(in.strokes, BrushMode::Edge);
        return result;
    }

    auto logits = manager.predict_logits(decoder_model, in.session_id, in.regions);
    if (!logits) return std::unexpected(std::move(logits.error()));
    // With no invert, no grid and no keep stroke there is no selection to start from. This return
    // comes before the mask is built, and nothing is cached for it.
    if (!in.invert && !logits->grid && !has_mode(in.strokes, BrushMode::Keep)) return result;
    const auto superseded = [&] {
        // Tested before and after the mask is prepared, so an outdated request stops before the
        // costly matting. Callers that do not set `check_supersede` run to the end.
        return in.check_supersede && manager.refine_generation().load() != in.generation;
    };
    if (superseded()) return std::unexpected(std::string(kRefineSuperseded));

    const EdgeBand table = edge_band(in.edge_width);
    const float scale = static_cast<float>(std::max<uint32_t>(rw, 1)) / static_cast<float>(std::max<uint32_t>(g.crop_width, 1));
    std::optional<float> selection_size;
    if (logits->grid) selection_size = logit_bbox_short_side(W, H, *logits->grid);
    // Measured on the whole image's logits, so zooming in does not change the band's width in
    // source pixels. Without a measurable selection the crop's shorter side stands in.
    const float size = selection_size.value_or(static_cast<float>(std::min(g.crop_width, g.crop_height)));
    // With the standard width a 1000 pixel selection gives 15, a 200 pixel one is raised from 3 to
    // 5, and a 2000 pixel one is cut from 30 to 22. The scale then turns this into render pixels,
    // 7.5 for the first at half size.
    const float band = std::min(table.maximum, std::max(table.minimum, table.fraction * size)) * scale;

    std::vector<uint8_t> mask = logits->grid ? logits_to_mask(*logits->grid, W, H,
                                                              CutoutRect{g.x0, g.y0, g.crop_width, g.crop_height}, rw, rh)
                                             : std::vector<uint8_t>(size_t{rw} * rh, 0);
    logits.value().grid.reset();
    // Runs before the strokes, so keep and erase act on the selection as the user sees it after
    // inverting.
    if (in.invert) {
        for (uint8_t& v : mask) v = static_cast<uint8_t>(255 - v);
    }
    const float origin_x = static_cast<float>(g.x0);
    const float origin_y = static_cast<float>(g.y0);
    std::optional<std::vector<uint8_t>> trimap;
    if (in.refine_edges) {
        trimap = build_trimap(mask, rw, rh, result.image->pixels, band);
        const size_t n = std::min(mask.size(), trimap->size());
        for (size_t i = 0; i < n; ++i) {
            const uint8_t t = (*trimap)[i];
            // Where the trimap is certain the mask takes its 0 or 255; in the unknown band the
            // soft values stay.
            if (t == 0 || t == 255) mask[i] = t;
        }
    } else if (has_mode(in.strokes, BrushMode::Edge)) {
        // Without edge refinement there is no automatic band, so the edge strokes supply the
        // pixels the matting network has to decide.
        trimap = imaging::binarize_mask(mask);
    }
    if (trimap) {
        // Strokes go into both the mask and the trimap before matting, so that the network starts
        // from the user's corrections.
        apply_brush_strokes(in.strokes, g.crop_width, g.crop_height, rw, rh, origin_x, origin_y, mask, *trimap);
        if (superseded()) return std::unexpected(std::string(kRefineSuperseded));
        auto matte = refine_with_vitmatte(manager, matting_model, *result.image, *trimap, mask);
        if (!matte) return std::unexpected(std::move(matte.error()));
        // Still needs the mask from before matting beside the new matte, so the mask is replaced
        // only afterwards.
        guided_refine_matte(result.image->pixels, *trimap, mask, matte->mask, rw, rh);
        trimap.reset();
        mask = std::move(matte->mask);
        result.used_matting = true;
        result.matte_provider = std::move(matte->provider);
    } else {
        apply_brush_strokes(in.strokes, g.crop_width, g.crop_height, rw, rh, origin_x, origin_y, mask, {});
    }

    // An all-zero mask is stored too, so repeating a request that selects nothing also skips the
    // models. The copy goes to the cache, and the local mask moves into the result.
    auto stored = std::make_shared<const std::vector<uint8_t>>(mask);
    const bool kept = manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        // If the session was closed or replaced meanwhile the render is still returned, just not
        // cached.
        if (open && open->id == in.session_id) open->remember_render(key, std::move(stored));
    });
    if (!kept) return std::unexpected(std::string(kImageSessionPoisoned));
    if (!mask.empty() && !all_zero(mask)) result.mask = std::move(mask);
    return result;
}

}  // namespace morvane::cutout
