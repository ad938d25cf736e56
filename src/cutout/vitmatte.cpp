// Tiles are blended through accumulators that hold one band of 1024 rows of the region rather
// than the whole region: rows above the next tile row's start get no further contribution, so they
// are finished and the band moves down. Every pixel sums the same terms in the same order as it
// would over region-sized planes, at a fraction of the memory for a full-size export.
#include "cutout/vitmatte.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "imaging/helpers/geometry_helpers.hpp"
#include "imaging/helpers/uninit_vector.hpp"
#include "inference/tensor.hpp"

namespace morvane::cutout {

namespace {

// A region with both sides at most this long is matted in one window; a longer one is cut into
// tiles of this side. matte_tile_starts is given just the region's ends, so its spacing has to
// suit the value here.
constexpr uint32_t kTile = 1024;
constexpr uint32_t kMargin = 64;
constexpr uint32_t kFeather = 128;
constexpr uint8_t kUnknown = 128;
// Near a corner where two ramps meet, the product of the feather weights can fall to (0.5 / 128)
// squared, about 0.000015. The floor raises that to 0.0001, so wherever a tile ran the weight sum
// is above 0 and can be divided by.
constexpr float kWeightFloor = 0.0001f;

// A colour byte over white for every alpha byte, scaled to [-1, 1], with the single-precision
// arithmetic of the formula: three lookups a pixel instead of four divisions.
using ColourTable = std::array<std::array<float, 256>, 256>;

// Built on the first call and shared by all later ones; initialisation of a function-local static
// is thread-safe. The table takes 256 KiB and is indexed by alpha first, so one row serves all
// three channels of a pixel.
const ColourTable& colour_table() {
    static const ColourTable table = [] {
        ColourTable t{};
        for (int alpha = 0; alpha < 256; ++alpha) {
            const float a = static_cast<float>(alpha) / 255.0f;
            // Alpha 0 gives 1 (white) whatever the colour byte, while at alpha 255 the bytes 0 and
            // 255 give -1 and 1.
            for (int c = 0; c < 256; ++c)
                t[alpha][c] = ((static_cast<float>(c) * a + (1.0f - a) * 255.0f) / 255.0f) * 2.0f - 1.0f;
        }
        return t;
    }();
    return table;
}

const std::array<float, 256>& trimap_levels() {
    static const std::array<float, 256> levels = [] {
        std::array<float, 256> l{};
        for (int v = 0; v < 256; ++v) l[v] = static_cast<float>(v) / 255.0f;
        l[0] = 0.0f;
        // 128 / 255 would be about 0.50196; the unknown level is set to exactly one half instead.
        l[kUnknown] = 0.5f;
        return l;
    }();
    return levels;
}

// Rounds up to a multiple of 32: 1000 becomes 1024, 1024 stays and 1025 becomes 1056. Widening
// before the addition keeps a side near the 32-bit limit from wrapping.
constexpr size_t padded(uint32_t side) { return (size_t{side} + 31) / 32 * 32; }

// Stops at the first unknown byte. The window is not checked against the trimap, so the caller
// must pass one that lies inside it.
bool has_unknown(std::span<const uint8_t> trimap, uint32_t image_width, uint32_t x, uint32_t y, uint32_t width,
                 uint32_t height) {
    for (uint32_t r = 0; r < height; ++r) {
        if (std::memchr(trimap.data() + (size_t{y} + r) * image_width + x, kUnknown, width) != nullptr) return true;
    }
    return false;
}

// The four planes of the padded window, row by row: the padding repeats the window's last column
// and, below it, its last row.
void fill_window_input(std::span<const uint8_t> rgba, std::span<const uint8_t> trimap, uint32_t image_width,
                       uint32_t x, uint32_t y, uint32_t width, uint32_t height, size_t padded_width,
                       size_t padded_height, float* out) {
    const ColourTable& colour = colour_table();
    const std::array<float, 256>& levels = trimap_levels();
    const size_t plane = padded_width * padded_height;
    // The planes lie one after another: red, green, blue, then the trimap, matching the
    // channel-first shape that run_window gives the tensor.
    float* const planes[4] = {out, out + plane, out + 2 * plane, out + 3 * plane};
    for (size_t i = 0; i < height; ++i) {
        const size_t first = (size_t{y} + i) * image_width + x;
        const uint8_t* px = rgba.data() + first * 4;
        const uint8_t* tp = trimap.data() + first;
        float* r = planes[0] + i * padded_width;
        float* g = planes[1] + i * padded_width;
        float* b = planes[2] + i * padded_width;
        float* t = planes[3] + i * padded_width;
        for (size_t j = 0; j < width; ++j, px += 4) {
            const std::array<float, 256>& over_white = colour[px[3]];
            r[j] = over_white[px[0]];
            g[j] = over_white[px[1]];
            b[j] = over_white[px[2]];
            t[j] = levels[tp[j]];
        }
        // Reads the last real column, so the width must be at least 1; run_window turns away empty
        // windows before calling.
        for (float* row : {r, g, b, t}) std::fill(row + width, row + padded_width, row[width - 1]);
    }
    // Runs after the rows have been widened, because it copies whole padded rows: the bottom right
    // corner is filled from the last row's own padding.
    for (float* p : planes) {
        const float* last = p + (size_t{height} - 1) * padded_width;
        for (size_t i = height; i < padded_height; ++i) std::memcpy(p + i * padded_width, last, padded_width * sizeof(float));
    }
}

// run_vitmatte_window into the caller's buffers, which tiles reuse from window to window.
std::expected<void, std::string> run_window(const inference::Session& session, std::span<const uint8_t> rgba,
                                            std::span<const uint8_t> trimap, uint32_t image_width, uint32_t x,
                                            uint32_t y, uint32_t width, uint32_t height,
                                            imaging::UninitVector<float>& input, std::vector<float>& alphas) {
    const uint64_t rows = uint64_t{y} + height;
    // The zero test on image_width comes first because the later terms divide by it. Comparing
    // whole rows by division, with 64-bit sums for the window's ends, avoids products and
    // additions that could overflow; an incomplete last row does not count.
    if (image_width == 0 || width == 0 || height == 0 || uint64_t{x} + width > image_width || rgba.size() / 4 / image_width < rows ||
        trimap.size() / image_width < rows) {
        return std::unexpected("ViTMatte window " + std::to_string(width) + "x" + std::to_string(height) + " at (" +
                               std::to_string(x) + ", " + std::to_string(y) + ") does not fit the image");
    }
    const size_t padded_width = padded(width);
    const size_t padded_height = padded(height);
    const size_t plane = padded_width * padded_height;
    try {
        // The buffer keeps its storage between tiles, so a later window that is no larger needs no
        // new allocation. Old values may remain in it, which is harmless because fill_window_input
        // writes all four planes in full.
        input.resize(4 * plane);
    } catch (const std::bad_alloc&) {
        return std::unexpected("failed creating ViTMatte input tensor: out of memory for a " + std::to_string(width) +
                               "x" + std::to_string(height) + " window");
    }
    fill_window_input(rgba, trimap, image_width, x, y, width, height, padded_width, padded_height, input.data());

    const std::array<int64_t, 4> shape = {1, 4, static_cast<int64_t>(padded_height), static_cast<int64_t>(padded_width)};
    auto tensor = inference::create_float_tensor(std::span<float>(input.data(), input.size()), shape);
    if (!tensor) return std::unexpected("failed creating ViTMatte input tensor: " + tensor.error());
    const std::vector<std::string>& output_names = session.output_names();
    // Taking the first name from an empty list would be undefined behaviour, so a model without
    // outputs is answered before the run.
    if (output_names.empty()) return std::unexpected("ViTMatte inference failed: the model has no outputs");
    const std::array<inference::TensorInput, 1> inputs = {{{"pixel_values", tensor->get()}}};
    auto outputs = session.run(inputs, std::span(output_names).first(1));
    if (!outputs) return std::unexpected("ViTMatte inference failed: " + outputs.error());
    auto view = inference::read_float_tensor(*outputs->front().value);
    if (!view) return std::unexpected("failed extracting ViTMatte alphas: " + view.error());

    // Dimensions 3 and 4 alone do not say there are values behind them: [0, 1, H, W] holds none.
    const std::vector<int64_t>& got = view->shape;
    // The padded size has to match exactly, since the copy below steps through the values by
    // padded_width. The first two dimensions are left to the value count: at least one full plane
    // must be there, and the first is what gets read.
    if (got.size() != 4 || got[2] != static_cast<int64_t>(padded_height) ||
        got[3] != static_cast<int64_t>(padded_width) || view->values.size() < plane) {
        return std::unexpected("unexpected ViTMatte output shape " + inference::format_shape(got) +
                               " (expected [1, 1, " + std::to_string(padded_height) + ", " +
                               std::to_string(padded_width) + "])");
    }
    try {
        alphas.resize(size_t{width} * height);
    } catch (const std::bad_alloc&) {
        return std::unexpected("failed extracting ViTMatte alphas: out of memory");
    }
    const float* values = view->values.data();
    // Cuts the padding off again: the top left width x height values are packed into rows of the
    // window's own width.
    for (size_t r = 0; r < height; ++r) {
        const float* from = values + r * padded_width;
        float* to = alphas.data() + r * width;
        for (size_t c = 0; c < width; ++c) {
            const float v = from[c];
            // Finiteness is tested first because clamp would pass a NaN through. Infinities of
            // either sign become 0 as well, not the nearer bound.
            to[c] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        }
    }
    return {};
}

// Feather weights along one side of a window of `length` starting at `start` inside [low, high):
// a ramp over the 128 pixels next to an edge that another window overlaps, 1 elsewhere.
void feather(std::vector<float>& weights, uint32_t start, uint32_t length, uint32_t low, uint32_t high) {
    weights.assign(length, 1.0f);
    // An edge on the region's own border has no neighbour to blend with and keeps full weight;
    // just the inner edges get a ramp.
    const bool ramp_in = start > low;
    const bool ramp_out = uint64_t{start} + length < high;
    for (uint32_t i = 0; i < length; ++i) {
        float w = 1.0f;
        // The ramp runs from 0.5 / 128 at the edge to 127.5 / 128. Where two windows overlap by
        // exactly 128 pixels, the rising and falling weights add up to 1 at each pixel; for other
        // overlaps the division by the weight sum evens them out.
        if (ramp_in && i < kFeather) w = (static_cast<float>(i) + 0.5f) / kFeather;
        const uint32_t from_end = length - 1 - i;
        // In a window shorter than 256 the two ramps can meet, and the smaller weight wins.
        if (ramp_out && from_end < kFeather) w = std::min(w, (static_cast<float>(from_end) + 0.5f) / kFeather);
        weights[i] = std::clamp(w, 0.0f, 1.0f);
    }
}

// Half-open pixel bounds in the render: x1 and y1 are one past the last column and row.
struct Region {
    uint32_t x0, y0, x1, y1;
    uint32_t width() const { return x1 - x0; }
    uint32_t height() const { return y1 - y0; }
};

// The box around every unknown pixel, grown by the margin and cut to the picture; none without
// an unknown pixel.
std::optional<Region> unknown_region(std::span<const uint8_t> trimap, uint32_t width, uint32_t height) {
    uint32_t min_x = width, max_x = 0, min_y = height, max_y = 0;
    bool any = false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = trimap.data() + size_t{y} * width;
        const void* hit = std::memchr(row, kUnknown, width);
        if (hit == nullptr) continue;
        const uint32_t first = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - row);
        // The backward scan needs no lower bound, as memchr has already found an unknown byte in
        // this row and the scan stops there at the latest.
        uint32_t last = width - 1;
        while (row[last] != kUnknown) --last;
        min_x = std::min(min_x, first);
        max_x = std::max(max_x, last);
        if (!any) min_y = y;
        max_y = y;
        any = true;
    }
    if (!any) return std::nullopt;
    // Unknown columns 100 to 150 in a wide image give [36, 215). Starts nearer than the margin
    // become 0 rather than wrapping below it, and the ends are added in 64 bits before being cut
    // to the image.
    return Region{min_x > kMargin ? min_x - kMargin : 0, min_y > kMargin ? min_y - kMargin : 0,
                  static_cast<uint32_t>(std::min<uint64_t>(uint64_t{max_x} + kMargin + 1, width)),
                  static_cast<uint32_t>(std::min<uint64_t>(uint64_t{max_y} + kMargin + 1, height))};
}

// Runs the network once over the whole region, with no blending. If that fails the mask is still
// untouched.
std::expected<void, std::string> matte_single_window(const inference::Session& session,
                                                     const imaging::RgbaImage& render,
                                                     std::span<const uint8_t> trimap, const Region& region,
                                                     std::span<uint8_t> mask) {
    imaging::UninitVector<float> input;
    std::vector<float> alphas;
    auto ran = run_window(session, render.pixels, trimap, render.width, region.x0, region.y0, region.width(),
                          region.height(), input, alphas);
    if (!ran) return ran;
    const uint32_t w = region.width();
    for (uint32_t r = 0; r < region.height(); ++r) {
        const size_t first = (size_t{region.y0} + r) * render.width + region.x0;
        const uint8_t* t = trimap.data() + first;
        uint8_t* m = mask.data() + first;
        const float* a = alphas.data() + size_t{r} * w;
        for (uint32_t c = 0; c < w; ++c) {
            // Known foreground and background keep the byte the caller put in the mask; the
            // network's alpha counts just in the unknown band.
            if (t[c] == kUnknown) m[c] = alpha_to_byte(a[c]);
        }
    }
    return {};
}

// Works down the tile rows: finish the rows above the next start, slide the band, then add the
// weighted alphas of that row's tiles. The starts must ascend and begin at the region's edge, and
// neighbouring ones must lie no more than a tile apart.
std::expected<void, std::string> matte_tiles(const inference::Session& session, const imaging::RgbaImage& render,
                                             std::span<const uint8_t> trimap, const Region& region,
                                             std::span<uint8_t> mask) {
    const std::vector<uint32_t> xs = imaging::matte_tile_starts(region.x0, region.x1);
    const std::vector<uint32_t> ys = imaging::matte_tile_starts(region.y0, region.y1);
    const size_t band_width = region.width();
    const size_t band_rows = std::min(kTile, region.height());
    std::vector<float> alpha_sum(band_width * band_rows, 0.0f);
    std::vector<float> weight_sum(band_width * band_rows, 0.0f);
    // Image row held in the first row of both accumulators; finish_rows and the slide below rely
    // on it.
    uint32_t band_top = region.y0;

    // Rows [band_top, end) have all their contributions.
    const auto finish_rows = [&](uint32_t end) {
        for (uint32_t y = band_top; y < end; ++y) {
            const size_t first = size_t{y} * render.width + region.x0;
            const uint8_t* t = trimap.data() + first;
            uint8_t* m = mask.data() + first;
            const size_t band_row = size_t{y - band_top} * band_width;
            const float* sums = alpha_sum.data() + band_row;
            const float* weights = weight_sum.data() + band_row;
            for (size_t c = 0; c < band_width; ++c) {
                // A zero weight sum means that no tile ran over this pixel, so the mask byte
                // stays. The clamp catches a quotient that rounding has pushed just past 1.
                if (t[c] == kUnknown && weights[c] > 0.0f) m[c] = alpha_to_byte(std::clamp(sums[c] / weights[c], 0.0f, 1.0f));
            }
        }
    };

    imaging::UninitVector<float> input;
    std::vector<float> alphas;
    std::vector<float> row_weights;
    std::vector<float> column_weights;
    for (const uint32_t ty : ys) {
        if (ty > band_top) {
            finish_rows(ty);
            // If the band starts at 0 and the next tile at 896, rows 0 to 895 are finished, the
            // last 128 rows of a 1024-row band move to the front and the 896 rows behind them are
            // cleared for new sums.
            const size_t dropped = (ty - band_top) * band_width;
            for (std::vector<float>* plane : {&alpha_sum, &weight_sum}) {
                std::copy(plane->begin() + static_cast<ptrdiff_t>(dropped), plane->end(), plane->begin());
                std::fill(plane->end() - static_cast<ptrdiff_t>(dropped), plane->end(), 0.0f);
            }
            band_top = ty;
        }
        const uint32_t th = std::min(region.y1 - ty, kTile);
        feather(row_weights, ty, th, region.y0, region.y1);
        for (const uint32_t tx : xs) {
            const uint32_t tw = std::min(region.x1 - tx, kTile);
            // A tile without unknown pixels would change nothing in the mask, so the inference is
            // saved. Its missing weights do not matter to neighbours, whose overlap with it holds
            // no unknown pixel either.
            if (!has_unknown(trimap, render.width, tx, ty, tw, th)) continue;
            auto ran = run_window(session, render.pixels, trimap, render.width, tx, ty, tw, th, input, alphas);
            // Rows finished for earlier tile rows are already in the mask at this point, so after
            // an error the caller must discard it.
            if (!ran) return ran;
            feather(column_weights, tx, tw, region.x0, region.x1);
            for (uint32_t r = 0; r < th; ++r) {
                // Row r of the tile is row r of the band, because band_top equals ty by now.
                const size_t at = size_t{r} * band_width + (tx - region.x0);
                float* sums = alpha_sum.data() + at;
                float* weights = weight_sum.data() + at;
                const float* a = alphas.data() + size_t{r} * tw;
                const float row_weight = row_weights[r];
                for (uint32_t c = 0; c < tw; ++c) {
                    const float weight = std::max(column_weights[c] * row_weight, kWeightFloor);
                    sums[c] += a[c] * weight;
                    weights[c] += weight;
                }
            }
        }
    }
    // The last band has no following tile row to trigger it, so its rows are written here.
    finish_rows(region.y1);
    return {};
}

}  // namespace

// Stretches the range from 0.04 to 0.97 over 0 to 255 and flattens what lies outside, so faint
// haze becomes fully clear and near-solid alpha fully opaque. For example, 0.5 gives 0.46 / 0.93 x
// 255, about 126.1, hence 126. A value that is not finite gives 0.
uint8_t alpha_to_byte(float alpha) {
    if (!std::isfinite(alpha) || alpha <= 0.04f) return 0;
    if (alpha >= 0.97f) return 255;
    const float scaled = (alpha - 0.04f) / 0.93f * 255.0f;
    return static_cast<uint8_t>(std::clamp(std::floor(scaled + 0.5f), 0.0f, 255.0f));
}

// Returns the alphas as floats in [0, 1], packed row by row at the window's width and without the
// cut-offs of alpha_to_byte.
std::expected<std::vector<float>, std::string> run_vitmatte_window(const inference::Session& session,
                                                                   std::span<const uint8_t> rgba,
                                                                   std::span<const uint8_t> trimap,
                                                                   uint32_t image_width, uint32_t x, uint32_t y,
                                                                   uint32_t width, uint32_t height) {
    imaging::UninitVector<float> input;
    std::vector<float> alphas;
    auto ran = run_window(session, rgba, trimap, image_width, x, y, width, height, input, alphas);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return alphas;
}

std::expected<MatteRefinement, std::string> refine_with_vitmatte(CutoutManager& manager,
                                                                 const std::filesystem::path& model,
                                                                 const imaging::RgbaImage& render,
                                                                 std::span<const uint8_t> trimap,
                                                                 std::span<const uint8_t> mask) {
    const uint64_t pixels = uint64_t{render.width} * render.height;
    // Later stages index all three buffers by the render's size without further checks. A render
    // with no pixels passes and comes back with its mask unchanged, since no unknown pixel is
    // found.
    if (render.pixels.size() / 4 < pixels || trimap.size() < pixels || mask.size() < pixels) {
        return std::unexpected("ViTMatte inputs do not fit the " + std::to_string(render.width) + "x" +
                               std::to_string(render.height) + " render (image " +
                               std::to_string(render.pixels.size()) + " bytes, trimap " +
                               std::to_string(trimap.size()) + ", mask " + std::to_string(mask.size()) + ")");
    }
    return manager.matting_session().with_session(
        model, [&](const inference::CachedModelSession& cached) -> std::expected<MatteRefinement, std::string> {
            // Out of memory is answered here: thrown through the slot it would leave the slot
            // unusable for every later refinement.
            try {
                // Starting from a copy of the mask lets the matting steps write just the unknown
                // pixels.
                MatteRefinement result{std::vector<uint8_t>(mask.begin(), mask.end()), cached.provider};
                const std::optional<Region> region = unknown_region(trimap, render.width, render.height);
                // With nothing unknown the mask is returned as it came, without running the
                // network, though the provider is still reported.
                if (!region) return result;
                // Both sides must fit: 1024 x 700 goes through in one window, while 1025 x 700 is
                // tiled.
                auto matted = region->width() <= kTile && region->height() <= kTile
                                  ? matte_single_window(cached.session, render, trimap, *region, result.mask)
                                  : matte_tiles(cached.session, render, trimap, *region, result.mask);
                if (!matted) return std::unexpected(std::move(matted.error()));
                return result;
            } catch (const std::bad_alloc&) {
                return std::unexpected("out of memory refining the " + std::to_string(render.width) + "x" +
                                       std::to_string(render.height) + " matte");
            }
        });
}

}  // namespace morvane::cutout
