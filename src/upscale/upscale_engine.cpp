// Tile planning, the model run of one tile, its placement into the output and the alpha plane.
// Tiles are placed, never blended: each output pixel comes from exactly one tile's centre.
#include "upscale/upscale_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/resample/resample.hpp"
#include "inference/tensor.hpp"
#include "upscale/tile_convert.hpp"
#include "upscale/tile_half.hpp"

namespace morvane::upscale {

namespace {

static_assert(kByteToUnit == 1.0f / 255.0f, "the byte scale is the float nearest to 1/255");

std::string size_text(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// The products are taken in 64 bits and each side is checked before the two are multiplied, so
// neither w * h nor the final narrowing can overflow. A zero side passes here; upscale_rgba
// rejects it on its own.
std::expected<UpscaledSize, std::string> upscaled_size(uint32_t width, uint32_t height, UpscaleScale scale) {
    const uint64_t s = upscale_factor(scale);
    const uint64_t w = uint64_t{width} * s;
    const uint64_t h = uint64_t{height} * s;
    if (w > UINT32_MAX) return std::unexpected("upscaled width overflow");
    if (h > UINT32_MAX) return std::unexpected("upscaled height overflow");
    if (w * h > kMaxUpscaledPixels) {
        // Only a 4x request has a smaller scale to fall back to.
        return std::unexpected("upscaled image (" + size_text(w, h) + ") exceeds the " +
                               std::to_string(kMaxUpscaledPixels / 1'000'000) + " MP safety limit" +
                               (scale == UpscaleScale::X4 ? "; try 2x instead" : ""));
    }
    return UpscaledSize{uint32_t(w), uint32_t(h)};
}

// Cuts the image into cores of size x size, row by row, that cover it without overlapping, and
// widens each by the overlap on the sides where the image goes on. With width 1000, size 256 and
// overlap 16 there are four columns: the second has core 256..512 and padded 240..528, the last
// core 768..1000 and padded 752..1000.
std::vector<UpscaleTile> plan_upscale_tiles(uint32_t width, uint32_t height, uint32_t size, uint32_t overlap) {
    // Zero would divide by zero in the tile counts below.
    if (size == 0) size = 1;
    // Both sides have to fit. An image that is narrow but tall is still cut along its height.
    if (size >= width && size >= height) {
        const TileRect whole{0, 0, width, height};
        return {UpscaleTile{whole, whole}};
    }
    const uint64_t cols = (uint64_t{width} + size - 1) / size;
    const uint64_t rows = (uint64_t{height} + size - 1) / size;
    std::vector<UpscaleTile> tiles;
    tiles.reserve(size_t(cols * rows));
    for (uint64_t j = 0; j < rows; ++j) {
        for (uint64_t i = 0; i < cols; ++i) {
            // 64-bit: x0 + size and x1 + overlap may pass the 32-bit range near its end.
            const uint64_t x0 = i * size, y0 = j * size;
            const uint64_t x1 = std::min<uint64_t>(x0 + size, width), y1 = std::min<uint64_t>(y0 + size, height);
            UpscaleTile tile;
            tile.core = {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1)};
            // Compared before subtracting, because x0 - overlap is unsigned and would wrap to a
            // huge value for tiles near the left or top edge.
            tile.padded = {uint32_t(x0 > overlap ? x0 - overlap : 0), uint32_t(y0 > overlap ? y0 - overlap : 0),
                           uint32_t(std::min<uint64_t>(x1 + overlap, width)),
                           uint32_t(std::min<uint64_t>(y1 + overlap, height))};
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// Stops at the first pixel that is not fully opaque, so alpha 254 already counts. That is wider
// than the test in prepare_upscale_input, where just alpha 0 marks a pixel as hidden.
bool has_transparency(const imaging::RgbaImage& image) {
    const uint8_t* p = image.pixels.data();
    const size_t n = image.pixels.size() / 4;
    for (size_t i = 0; i < n; ++i) {
        if (p[4 * i + 3] != 255) return true;
    }
    return false;
}

namespace {

/// One level of the fill pyramid: per pixel the mean colour of the known pixels under it in the
/// level below, and whether there was any.
struct FillLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    // Zero where nothing was known, until push_level writes the interpolated colour there.
    std::vector<float> rgb;      ///< 3 per pixel
    // Set by the pull and left alone by the push: after the push rgb is complete, while this still
    // tells measured pixels from filled ones.
    std::vector<uint8_t> known;  ///< 1 per pixel
};

/// The pull step: the level of half the size (rounded up), each pixel the plain mean of the known
/// ones among its up to 2 x 2 children. `colour(i, c)` and `known(i)` read the level below.
template <class Colour, class Known>
FillLevel pull_level(uint32_t width, uint32_t height, const Colour& colour, const Known& known) {
    // Rounding up gives a last odd row or column a parent of its own: width 5 becomes 3, and the
    // third parent has a single child column.
    FillLevel up{(width + 1) / 2, (height + 1) / 2, {}, {}};
    up.rgb.assign(size_t(up.width) * up.height * 3, 0.0f);
    up.known.assign(size_t(up.width) * up.height, 0);
    // The parts split the rows of the new level. Each writes its own rows and just reads the level
    // below, so they need no locking.
    imaging::run_in_parts(up.height, imaging::pass_threads(), 64, [&](size_t first, size_t last) {
        for (size_t y = first; y < last; ++y) {
            for (uint32_t x = 0; x < up.width; ++x) {
                float sum[3] = {0.0f, 0.0f, 0.0f};
                uint32_t count = 0;
                for (size_t cy = 2 * y; cy < std::min<size_t>(2 * y + 2, height); ++cy) {
                    // Clipped at the edge: for width 5, parent x = 2 reads column 4 alone.
                    for (size_t cx = 2 * size_t(x); cx < std::min<size_t>(2 * size_t(x) + 2, width); ++cx) {
                        const size_t i = cy * width + cx;
                        if (!known(i)) continue;
                        for (int c = 0; c < 3; ++c) sum[c] += colour(i, c);
                        ++count;
                    }
                }
                // The parent stays zero and unknown, which also avoids dividing by zero. The next
                // level up may still find a known neighbour for it.
                if (count == 0) continue;
                const size_t o = y * up.width + x;
                // Each known child counts the same, however many image pixels stand behind it, so
                // a lone visible pixel is not drowned by a well covered neighbour.
                for (int c = 0; c < 3; ++c) up.rgb[3 * o + size_t(c)] = sum[c] / float(count);
                up.known[o] = 1;
            }
        }
    });
    return up;
}

/// Where a pixel of a level sits in the level above: its centre x + 0.5 lands at (x + 0.5) / 2,
/// between pixels lo and hi of the coarser level with weight `t` on hi (clamped at the edges).
struct Tap {
    uint32_t lo = 0;
    uint32_t hi = 0;
    float t = 0.0f;
};

// For x = 3, at is 1.25: pixels 1 and 2 with weight 0.25 on the second. For x = 0, at is -0.25 and
// floor gives -1; both ends clamp to pixel 0, so the weight of 0.75 mixes that pixel with itself.
// The clamp needs a coarse_size of at least 1.
std::vector<Tap> push_taps(uint32_t size, uint32_t coarse_size) {
    std::vector<Tap> taps(size);
    for (uint32_t x = 0; x < size; ++x) {
        const float at = float(x) * 0.5f - 0.25f;
        const float below = std::floor(at);
        const int64_t lo = int64_t(below);
        const auto clamp = [&](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(coarse_size) - 1)); };
        taps[x] = Tap{clamp(lo), clamp(lo + 1), at - below};
    }
    return taps;
}

/// The push step: every pixel not `known(i)` of a level of width x height gets the bilinear
/// colour of the (complete) level above, through `write(i, r, g, b)`.
template <class Known, class Write>
void push_level(const FillLevel& coarse, uint32_t width, uint32_t height, const Known& known, const Write& write) {
    // The taps depend on one axis alone, so they are worked out once per column and row instead of
    // per pixel.
    const std::vector<Tap> columns = push_taps(width, coarse.width);
    const std::vector<Tap> rows = push_taps(height, coarse.height);
    imaging::run_in_parts(height, imaging::pass_threads(), 64, [&](size_t first, size_t last) {
        for (size_t y = first; y < last; ++y) {
            const Tap& ry = rows[y];
            const float* top = coarse.rgb.data() + size_t(ry.lo) * coarse.width * 3;
            const float* bottom = coarse.rgb.data() + size_t(ry.hi) * coarse.width * 3;
            for (uint32_t x = 0; x < width; ++x) {
                const size_t i = y * width + x;
                // Pixels with a colour of their own are never written; the fill changes just the
                // gaps.
                if (known(i)) continue;
                const Tap& cx = columns[x];
                float v[3];
                for (size_t c = 0; c < 3; ++c) {
                    // Two blends along the row, then one between the rows. Written as a + (b - a)
                    // * t, the blend gives exactly a when a clamped tap has the same pixel at both
                    // ends.
                    const float upper = top[3 * cx.lo + c] + (top[3 * cx.hi + c] - top[3 * cx.lo + c]) * cx.t;
                    const float lower =
                        bottom[3 * cx.lo + c] + (bottom[3 * cx.hi + c] - bottom[3 * cx.lo + c]) * cx.t;
                    v[c] = upper + (lower - upper) * ry.t;
                }
                write(i, v[0], v[1], v[2]);
            }
        }
    });
}

/// Pull-push over the work image: `visible` marks the pixels that keep their colour.
void fill_hidden_colours(imaging::RgbImage& work, const std::vector<uint8_t>& visible) {
    uint8_t* bytes = work.pixels.data();
    // levels[0] is half the image size, not the image itself; the image takes part through `bytes`
    // and `visible`. The caller must pass at least one visible pixel, otherwise even the top level
    // would have no colour to hand down.
    std::vector<FillLevel> levels;
    levels.push_back(pull_level(
        work.width, work.height, [&](size_t i, int c) { return float(bytes[3 * i + size_t(c)]); },
        [&](size_t i) { return visible[i] != 0; }));
    // Halves down to a single pixel, for example 5x3, 3x2, 2x1, 1x1. With something visible that
    // last pixel is known, so the top level is complete and the push can start from it.
    while (levels.back().width > 1 || levels.back().height > 1) {
        const FillLevel& below = levels.back();
        FillLevel up = pull_level(
            below.width, below.height, [&](size_t i, int c) { return below.rgb[3 * i + size_t(c)]; },
            [&](size_t i) { return below.known[i] != 0; });
        // push_back may move the levels and leave `below` dangling, so the new level is finished
        // first and `below` is not used after this.
        levels.push_back(std::move(up));
    }
    // Runs from the second smallest level down to levels[0]. With four levels k is 2, 1, 0, and
    // levels[k + 1] is complete each time because it is either the top or was filled one round
    // earlier. With a single level the loop does nothing.
    for (size_t k = levels.size() - 1; k-- > 0;) {
        FillLevel& level = levels[k];
        push_level(
            levels[k + 1], level.width, level.height, [&](size_t i) { return level.known[i] != 0; },
            [&](size_t i, float r, float g, float b) {
                level.rgb[3 * i] = r;
                level.rgb[3 * i + 1] = g;
                level.rgb[3 * i + 2] = b;
            });
        // The level removed is levels[k + 1], just used as the coarse one; levels[k] becomes the
        // last and serves the next round.
        levels.pop_back();  // each level is needed only by the one below it
    }
    // Means and interpolations of bytes stay within 0..255.
    const auto to_byte = [](float v) { return uint8_t(std::min(v + 0.5f, 255.0f)); };
    // The last push goes from the half-size level into the image itself, and visible pixels keep
    // their exact bytes.
    push_level(
        levels.front(), work.width, work.height, [&](size_t i) { return visible[i] != 0; },
        [&](size_t i, float r, float g, float b) {
            bytes[3 * i] = to_byte(r);
            bytes[3 * i + 1] = to_byte(g);
            bytes[3 * i + 2] = to_byte(b);
        });
}

}  // namespace

// Drops the alpha and, for a transparent image, replaces the colour of pixels with alpha 0 by one
// spread from the visible ones. The model sees no alpha, so whatever colour lies under hidden
// pixels would otherwise bleed into the visible edges next to them.
imaging::RgbImage prepare_upscale_input(const imaging::RgbaImage& image, bool transparent) {
    const uint32_t w = image.width, h = image.height;
    // A buffer shorter than the dimensions is copied as far as it goes; the remaining pixels stay
    // black.
    const size_t n = std::min<size_t>(size_t(uint64_t{w} * h), image.pixels.size() / 4);
    imaging::RgbImage out{w, h, std::vector<uint8_t>(size_t(uint64_t{w} * h) * 3)};
    const uint8_t* src = image.pixels.data();
    uint8_t* dst = out.pixels.data();
    for (size_t i = 0; i < n; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
    // `visible` gets n flags but the fill indexes the whole image, so a short buffer has to leave
    // here.
    if (!transparent || n < size_t(uint64_t{w} * h)) return out;

    std::vector<uint8_t> visible(n);
    size_t shown = 0;
    for (size_t i = 0; i < n; ++i) {
        // Partly transparent pixels, down to alpha 1, count as visible and keep their own colour.
        visible[i] = src[4 * i + 3] != 0 ? 1 : 0;
        shown += visible[i];
    }
    // Nothing hidden needs no fill; nothing visible leaves nothing to fill from.
    if (shown == n || shown == 0) return out;
    fill_hidden_colours(out, visible);
    return out;
}

// Turns interleaved bytes into three planes of 0..1 floats, one after the other: a 2x2 tile puts
// red at 0..3, green at 4..7 and blue at 8..11. Returns false, with nothing written, if the
// rectangle is inverted or leaves the image or if the tensor is too small. A larger tensor keeps
// its tail as it was.
bool fill_tile_tensor(std::span<const uint8_t> rgb, uint32_t width, const TileRect& rect, std::span<float> tensor) {
    if (rect.x1 < rect.x0 || rect.y1 < rect.y0 || rect.x1 > width || uint64_t{rect.y1} * width * 3 > rgb.size()) {
        return false;
    }
    const size_t w = rect.width(), h = rect.height(), plane = w * h;
    if (tensor.size() < 3 * plane) return false;
    float* r = tensor.data();
    float* g = r + plane;
    float* b = g + plane;
    // A quarter of the bytes of the output side: one thread keeps up.
    for (size_t y = 0; y < h; ++y) {
        // The row is found by the image's width, while the tensor index o uses the tile's own
        // width.
        const uint8_t* row = rgb.data() + ((size_t(rect.y0) + y) * width + rect.x0) * 3;
        const size_t o = y * w;
        for (size_t x = 0; x < w; ++x) {
            r[o + x] = float(row[3 * x]) * kByteToUnit;
            g[o + x] = float(row[3 * x + 1]) * kByteToUnit;
            b[o + x] = float(row[3 * x + 2]) * kByteToUnit;
        }
    }
    return true;
}

// Converts the whole tile, margins included. The tile is split by pixel index regardless of rows:
// pixel `begin` sits at the same offset in each plane and at three times that in the bytes, so the
// parts never write the same byte.
bool tile_tensor_to_rgb(std::span<const float> planes, uint32_t width, uint32_t height, std::span<uint8_t> rgb) {
    const size_t plane = size_t(width) * height;
    if (planes.size() < 3 * plane || rgb.size() < 3 * plane) return false;
    const float* r = planes.data();
    imaging::run_in_parts(plane, imaging::pass_threads(), 65536, [&](size_t begin, size_t end) {
        planes_to_rgb(r + begin, r + plane + begin, r + 2 * plane + begin, end - begin, rgb.data() + 3 * begin);
    });
    return true;
}

namespace {

/// One model run's output: the values stay owned by `outputs` while `view` is used.
struct TileOutput {
    std::vector<inference::NamedOutput> outputs;
    inference::FloatTensorView view;  ///< [1, 3, 4h, 4w], checked
};

/// The model run of run_upscale_tile, with `input` as the reusable tensor buffer.
std::expected<TileOutput, std::string> run_tile_model(const inference::Session& session, std::span<const uint8_t> rgb,
                                                      uint32_t width, const TileRect& padded,
                                                      std::vector<float>& input) {
    // For an inverted rectangle these sizes mean nothing, so the test below compares the edges
    // themselves and returns before w or h reaches an allocation.
    const uint64_t w = padded.width(), h = padded.height();
    if (padded.x1 < padded.x0 || padded.y1 < padded.y0 || w == 0 || h == 0 || padded.x1 > width ||
        uint64_t{padded.y1} * width * 3 > rgb.size()) {
        return std::unexpected("failed creating input tensor: tile (" + std::to_string(padded.x0) + ", " +
                               std::to_string(padded.y0) + ", " + std::to_string(padded.x1) + ", " +
                               std::to_string(padded.y1) + ") is empty or outside the image");
    }
    // Tiles of equal or smaller size reuse the allocation. Values left by the previous tile do no
    // harm, as fill_tile_tensor overwrites all 3 * w * h of them.
    input.resize(size_t(3 * w * h));
    (void)fill_tile_tensor(rgb, width, padded, input);  // the rectangle was checked above
    // Batch, channels, height, width: the height comes before the width, matching the plane layout
    // fill_tile_tensor writes.
    const int64_t shape[] = {1, 3, int64_t(h), int64_t(w)};
    auto tensor = session.first_input_tensor(input, shape);
    if (!tensor) return std::unexpected("failed creating input tensor: " + tensor.error());

    auto outputs = session.run_first_input(**tensor);
    if (!outputs) return std::unexpected("AI inference failed: " + outputs.error());
    if (outputs->empty()) return std::unexpected("failed reading AI output tensor: the model gave no output");
    auto view = inference::read_float_tensor(*outputs->front().value);
    if (!view) return std::unexpected("failed reading AI output tensor: " + view.error());

    const uint64_t ow = w * kModelFactor, oh = h * kModelFactor;
    const std::vector<int64_t>& dims = view->shape;
    // The placement functions index the planes from the tile size alone, so the shape has to match
    // it exactly: a 100x80 tile must give 320 rows of 400. A negative dimension turns into a huge
    // unsigned number and fails the comparison. The batch size is not compared; the value count
    // has to cover one image.
    const bool expected_shape = dims.size() == 4 && dims[1] == 3 && uint64_t(dims[2]) == oh &&
                                uint64_t(dims[3]) == ow && view->values.size() >= 3 * ow * oh;
    if (!expected_shape) {
        return std::unexpected("unexpected model output shape " + inference::format_shape(dims) + " (expected [1, 3, " +
                               std::to_string(oh) + ", " + std::to_string(ow) + "])");
    }
    // Clamping would turn them into black or white pixels and call the result a success.
    if (!inference::all_finite(view->values.first(size_t(3 * ow * oh)))) {
        return std::unexpected("the model returned invalid values");
    }
    // Moving the vector hands over its storage without moving the elements, so the view still
    // points at live values in the result.
    return TileOutput{std::move(*outputs), std::move(*view)};
}

}  // namespace

namespace {

/// Whether the core of `tile` lies inside its padded rectangle and, enlarged by `factor`, inside `out`.
bool core_fits(const UpscaleTile& tile, uint64_t factor, const imaging::RgbaImage& out) {
    // The placement functions subtract padded from core corners in unsigned arithmetic and then
    // write through raw pointers. The ordering tests keep those differences from wrapping, and the
    // exact byte size makes the enlarged core a range that exists in the buffer.
    const TileRect& c = tile.core;
    const TileRect& p = tile.padded;
    return c.x0 <= c.x1 && c.y0 <= c.y1 && p.x0 <= c.x0 && p.y0 <= c.y0 && c.x1 <= p.x1 && c.y1 <= p.y1 &&
           uint64_t{c.x1} * factor <= out.width && uint64_t{c.y1} * factor <= out.height &&
           out.pixels.size() == imaging::RgbaImage::byte_size(out.width, out.height);
}

}  // namespace

// Copies the core out of the 4x planes. With core columns 256..512 and padded 240..528, the plane
// is 288 * 4 = 1152 wide, the copy starts at column 64 and takes 1024 values, and they land at
// output column 1024. Returns false before writing anything if the sizes do not fit.
bool place_core_from_planes(std::span<const float> planes, const UpscaleTile& tile, imaging::RgbaImage& out) {
    if (!core_fits(tile, kModelFactor, out)) return false;
    const uint64_t tw = uint64_t{tile.padded.width()} * kModelFactor;
    const uint64_t plane = tw * uint64_t{tile.padded.height()} * kModelFactor;
    if (planes.size() < 3 * plane) return false;
    const uint64_t dx = uint64_t{tile.core.x0 - tile.padded.x0} * kModelFactor;
    const uint64_t dy = uint64_t{tile.core.y0 - tile.padded.y0} * kModelFactor;
    const uint64_t cw = uint64_t{tile.core.width()} * kModelFactor, ch = uint64_t{tile.core.height()} * kModelFactor;
    const float* r = planes.data();
    // The parts split the core's output rows, so no two of them write the same pixel.
    imaging::run_in_parts(size_t(ch), imaging::pass_threads(), 64, [&](size_t first, size_t last) {
        for (uint64_t row = first; row < last; ++row) {
            // The same offset holds in all three planes; only the plane's start differs.
            const uint64_t at = (dy + row) * tw + dx;
            uint8_t* to = out.pixels.data() + ((uint64_t{tile.core.y0} * kModelFactor + row) * out.width +
                                               uint64_t{tile.core.x0} * kModelFactor) * 4;
            planes_to_rgba(r + at, r + plane + at, r + 2 * plane + at, size_t(cw), to);
        }
    });
    return true;
}

namespace {

/// The Lanczos-3 table of halving an axis of `size` pixels. Nearly every tile has the same padded
/// size, so the last two tables of the calling thread are kept (a table costs a sine per tap).
const imaging::resample::AxisWeights* half_axis_weights(uint32_t size) {
    struct Kept {
        uint32_t size = 0;
        imaging::resample::AxisWeights table;
    };
    // One pair per thread, so no lock is needed. The returned pointer stays valid until its slot
    // is refilled: place_half_core_from_planes asks for two tables in a row and can use both, but
    // a third request may overwrite one of them.
    thread_local Kept kept[2];
    thread_local unsigned next = 0;
    for (unsigned i = 0; i < 2; ++i) {
        // Size 0 marks an empty slot, so a request for size 0 would match and get an empty table.
        // The caller turns such tiles away first.
        if (kept[i].size == size) {
            // With 400 and 320 kept, asking for 400 points `next` at the slot of 320. A following
            // request for 600 replaces 320, and the table for 400 is still there for the caller
            // holding it.
            next = i ^ 1u;  // the other one goes first: the table just handed out stays
            return &kept[i].table;
        }
    }
    auto built =
        imaging::resample::build_axis_weights(size, size / 2, 0.0, double(size), imaging::ResampleKernel::Lanczos3);
    // A failed build leaves both kept tables and `next` as they were.
    if (!built) return nullptr;
    Kept& slot = kept[next];
    // The next new size goes to the other slot, which keeps this table in place for the second
    // call of a columns and rows pair.
    next ^= 1u;
    slot.size = 0;  // stays unmatched if the move below throws
    slot.table = std::move(*built);
    slot.size = size;
    return &slot.table;
}

}  // namespace

// Makes the 2x pixels of a core from the 4x planes without building the whole half tile. It
// describes the core as a HalfTileJob in half-tile coordinates, then lets the parts run
// half_tile_rows on separate row ranges of that one job.
bool place_half_core_from_planes(std::span<const float> planes, const UpscaleTile& tile, imaging::RgbaImage& out) {
    constexpr uint64_t s = 2;
    if (!core_fits(tile, s, out)) return false;
    const uint64_t tw = uint64_t{tile.padded.width()} * kModelFactor;
    const uint64_t th = uint64_t{tile.padded.height()} * kModelFactor;
    if (tw == 0 || th == 0 || tw > UINT32_MAX || th > UINT32_MAX || planes.size() < 3 * tw * th) return false;
    // Offsets here count half-tile pixels, two per source pixel: a margin of 16 puts the core at
    // column 32, although it sits at column 64 of the 4x planes.
    const uint64_t dx = uint64_t{tile.core.x0 - tile.padded.x0} * s;
    const uint64_t dy = uint64_t{tile.core.y0 - tile.padded.y0} * s;
    const uint64_t cw = uint64_t{tile.core.width()} * s, ch = uint64_t{tile.core.height()} * s;
    // An empty core has nothing to write, and the code below reads start[col_begin], which needs
    // at least one column.
    if (cw == 0 || ch == 0) return true;
    // The tables of resampling the whole tile to half its size: the core's pixels then get the
    // weights they would have had there.
    const imaging::resample::AxisWeights* columns = half_axis_weights(uint32_t(tw));
    const imaging::resample::AxisWeights* rows = half_axis_weights(uint32_t(th));
    // From here on the tables are indexed up to dx + cw - 1 and dy + ch - 1, so the core has to
    // end inside them.
    if (!columns || !rows || dx + cw > columns->out_size || dy + ch > rows->out_size) return false;

    HalfTileJob job;
    job.planes = planes.data();
    job.source_width = uint32_t(tw);
    job.source_height = uint32_t(th);
    job.columns = columns;
    job.rows = rows;
    job.col_begin = uint32_t(dx);
    job.col_end = uint32_t(dx + cw);
    // Finds the range of source columns the core reads, so that margins no window reaches are
    // never converted. Starts 20, 22, 24 with 12 taps give low 20, high 36 and a span of 16. All
    // starts are scanned, so nothing depends on their order.
    uint32_t low = columns->start[job.col_begin], high = low + columns->taps;
    for (uint32_t i = job.col_begin; i < job.col_end; ++i) {
        low = std::min(low, columns->start[i]);
        high = std::max(high, columns->start[i] + columns->taps);
    }
    job.col_origin = low;
    job.col_span = high - low;
    // The weights with the two indices swapped: for three outputs and two taps, weight 0 of
    // outputs 0, 1, 2 and then weight 1 of the same three. The job keeps a bare pointer to it, so
    // it has to live until run_in_parts has returned.
    std::vector<float> by_tap(size_t(columns->taps) * cw);
    for (uint32_t k = 0; k < columns->taps; ++k) {
        for (uint64_t t = 0; t < cw; ++t) by_tap[k * cw + t] = columns->weights[(dx + t) * columns->taps + k];
    }
    job.column_weights_by_tap = by_tap.data();
    job.row_begin = uint32_t(dy);
    // The core's top left pixel in the output, which is where the job's row 0 and column 0 are
    // written.
    job.target = out.pixels.data() + (uint64_t{tile.core.y0} * s * out.width + uint64_t{tile.core.x0} * s) * 4;
    job.target_stride = size_t(out.width) * 4;
    // One scratch set per part, made here (run_in_parts makes at most `threads` parts); each part
    // takes the next one.
    const size_t threads = imaging::pass_threads();
    std::vector<HalfTileScratch> scratch;
    for (size_t k = 0; k < threads; ++k) scratch.push_back(make_half_tile_scratch(job));
    // Parts may start in any order on any thread. The atomic increment gives each its own index,
    // so no two share a ring or its row numbers.
    std::atomic<size_t> taken = 0;
    // Each part starts with an empty ring and filters the source rows around its first output row
    // again, which spares the parts from waiting on each other.
    imaging::run_in_parts(size_t(ch), threads, 64, [&](size_t first, size_t last) {
        half_tile_rows(job, scratch[taken.fetch_add(1)], first, last);
    });
    return true;
}

// The byte form of a model run: returns the whole padded tile at 4x, margins included, as
// interleaved RGB. place_tile_core can then cut the core out with factor 4, or with factor 2 after
// downsample_tile_half.
std::expected<std::vector<uint8_t>, std::string> run_upscale_tile(const inference::Session& session,
                                                                  std::span<const uint8_t> rgb, uint32_t width,
                                                                  const TileRect& padded) {
    std::vector<float> input;
    auto ran = run_tile_model(session, rgb, width, padded, input);
    if (!ran) return std::unexpected(ran.error());
    const uint64_t ow = uint64_t{padded.width()} * kModelFactor, oh = uint64_t{padded.height()} * kModelFactor;
    std::vector<uint8_t> tile(size_t(3 * ow * oh));
    (void)tile_tensor_to_rgb(ran->view.values, uint32_t(ow), uint32_t(oh), tile);  // shape checked by the run
    return tile;
}

// Halves the whole tile, margins included. The integer division drops half a pixel for an odd
// side; tiles from run_upscale_tile have sides that are multiples of the model factor, so theirs
// halve exactly.
std::expected<std::vector<uint8_t>, std::string> downsample_tile_half(std::span<const uint8_t> rgb, uint32_t width,
                                                                      uint32_t height) {
    auto view = imaging::wrap_pixels(rgb, width, height, 3);
    if (!view) return std::unexpected("tile buffer error: " + view.error());
    auto half = imaging::resample_pixels(*view, width / 2, height / 2, imaging::ResampleKernel::Lanczos3);
    if (!half) return std::unexpected("tile downsample failed: " + half.error());
    return std::move(*half);
}

// The model handles three colour channels only, so the alpha is taken out as a one-channel image
// and resampled straight to the output size, without tiles. The result has one byte per output
// pixel.
std::expected<std::vector<uint8_t>, std::string> upscale_alpha_plane(const imaging::RgbaImage& source,
                                                                     uint32_t width, uint32_t height) {
    const size_t n = source.pixels.size() / 4;
    std::vector<uint8_t> alpha(n);
    for (size_t i = 0; i < n; ++i) alpha[i] = source.pixels[4 * i + 3];
    auto view = imaging::wrap_pixels(alpha, source.width, source.height, 1);
    if (!view) return std::unexpected("alpha buffer error: " + view.error());
    auto resized = imaging::resample_pixels(*view, width, height, imaging::ResampleKernel::Lanczos3);
    if (!resized) return std::unexpected("alpha resize failed: " + resized.error());
    return std::move(*resized);
}

// Copies the core from an interleaved byte tile that is already at the output's scale; `factor`
// says how many tile pixels stand for one source pixel on each axis. Returns false, leaving `out`
// untouched, if the core does not fit the tile or the output.
bool place_tile_core(std::span<const uint8_t> tile_rgb, uint64_t tile_width, const UpscaleTile& tile, uint32_t factor,
                     imaging::RgbaImage& out) {
    const uint64_t s = factor;
    if (!core_fits(tile, s, out)) return false;
    const uint64_t dx = uint64_t{tile.core.x0 - tile.padded.x0} * s;
    const uint64_t dy = uint64_t{tile.core.y0 - tile.padded.y0} * s;
    const uint64_t cw = uint64_t{tile.core.width()} * s, ch = uint64_t{tile.core.height()} * s;
    // The number of tile rows is not passed in, so the byte count has to show that the last row
    // needed is there. The width test stops a row from running on into the next one.
    if (dx + cw > tile_width || (dy + ch) * tile_width * 3 > tile_rgb.size()) return false;
    for (uint64_t r = 0; r < ch; ++r) {
        const uint8_t* from = tile_rgb.data() + ((dy + r) * tile_width + dx) * 3;
        uint8_t* to = out.pixels.data() + ((uint64_t{tile.core.y0} * s + r) * out.width + uint64_t{tile.core.x0} * s) * 4;
        for (uint64_t c = 0; c < cw; ++c) {
            to[4 * c] = from[3 * c];
            to[4 * c + 1] = from[3 * c + 1];
            to[4 * c + 2] = from[3 * c + 2];
            to[4 * c + 3] = 255;
        }
    }
    return true;
}

// Runs the model tile by tile on the opaque colour copy, places each core and adds the resampled
// alpha at the end. The first error or a cancel drops the partly filled output, so a caller gets
// either a complete image or a message.
std::expected<imaging::RgbaImage, std::string> upscale_rgba(const inference::Session& session,
                                                            const imaging::RgbaImage& source, UpscaleScale scale,
                                                            const imaging::CancelFlag& cancel,
                                                            const TileProgress& progress) {
    // Comes first so that a request beyond the limits fails before any image memory is asked for.
    auto size = upscaled_size(source.width, source.height, scale);
    if (!size) return std::unexpected(size.error());
    if (source.width == 0 || source.height == 0) {
        return std::unexpected("invalid image dimensions (" + size_text(source.width, source.height) + ")");
    }
    // The loops below index the pixels from the dimensions, so a buffer of another length is
    // refused here.
    if (source.pixels.size() != imaging::RgbaImage::byte_size(source.width, source.height)) {
        return std::unexpected("image buffer holds " + std::to_string(source.pixels.size()) + " bytes, not " +
                               std::to_string(imaging::RgbaImage::byte_size(source.width, source.height)));
    }
    const auto report = [&](uint64_t done, uint64_t total) {
        // The callback may be empty, and calling an empty one would throw.
        if (progress) progress(done, total);
    };
    try {
        const bool transparent = has_transparency(source);
        const imaging::RgbImage work = prepare_upscale_input(source, transparent);
        // Tiles are planned in source pixels for both scales; the placement functions multiply by
        // the factor.
        const std::vector<UpscaleTile> tiles =
            plan_upscale_tiles(source.width, source.height, kUpscaleTileSize, kUpscaleTileOverlap);
        const uint64_t total = tiles.size();

        // Every pixel is written by exactly one tile core below, opaque; the zero fill is only
        // what the allocation gives.
        imaging::RgbaImage out{size->width, size->height,
                               std::vector<uint8_t>(size_t(imaging::RgbaImage::byte_size(size->width, size->height)))};
        std::vector<float> input;       // the tensor buffer, reused by every tile
        // Tells the caller the total before the slow part starts. Later reports come after a tile
        // has been placed, so the last one is total of total.
        report(0, total);
        for (uint64_t k = 0; k < total; ++k) {
            // Looked at between tiles only: a model run in progress finishes first, and a cancel
            // during the last tile no longer stops the result.
            if (imaging::cancel_requested(cancel)) return std::unexpected("Upscale cancelled");
            const UpscaleTile& tile = tiles[size_t(k)];
            // The model gets the padded rectangle so that the core's edge pixels have real
            // neighbours; the margin's output is then left out.
            auto ran = run_tile_model(session, work.pixels, work.width, tile.padded, input);
            if (!ran) return std::unexpected(ran.error());
            if (scale == UpscaleScale::X4) {
                if (!place_core_from_planes(ran->view.values, tile, out)) return std::unexpected("tile placement failed");
            } else {
                // The half of the core only, from the values: the margin's half is never used.
                if (!place_half_core_from_planes(ran->view.values, tile, out)) {
                    return std::unexpected("tile placement failed");
                }
            }
            report(k + 1, total);
        }
        // Has to follow the tiles, since each placement writes alpha 255 over its core. An opaque
        // image skips this and keeps those values.
        if (transparent) {
            auto alpha = upscale_alpha_plane(source, out.width, out.height);
            if (!alpha) return std::unexpected(alpha.error());
            const size_t n = std::min(alpha->size(), out.pixels.size() / 4);
            for (size_t i = 0; i < n; ++i) out.pixels[4 * i + 3] = (*alpha)[i];
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected("not enough memory to upscale a " + size_text(source.width, source.height) +
                               " image to " + size_text(size->width, size->height));
    }
}

}  // namespace morvane::upscale
