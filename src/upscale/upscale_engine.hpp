// The upscale engine: an RGBA image enlarged 2x or 4x by a 4x model run on 256-pixel tiles with
// 48 pixels of context, the centre of each tile placed into the output, 2x made by halving each 4x
// tile with Lanczos 3, and the alpha channel (when any pixel is not opaque) enlarged apart with
// Lanczos 3.
//
// Buffers: RGB work images and tiles are interleaved 8-bit R, G, B, rows top to bottom, no padding.
// The caller holds the model's session lock for the whole image.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"
#include "inference/session.hpp"
#include "upscale/records.hpp"

namespace morvane::upscale {

inline constexpr uint32_t kUpscaleTileSize = 256;
/// Context on each side of a tile's core. The centres are placed, never blended, so a pixel near a
/// core's edge comes out right only when the model's view around it lies inside the tile, and the
/// networks look a few dozen pixels around each one; less context draws the tile grid.
inline constexpr uint32_t kUpscaleTileOverlap = 48;
/// The model always enlarges by this factor.
inline constexpr uint32_t kModelFactor = 4;
/// Largest output, in pixels (400,000,000 bytes of RGBA).
inline constexpr uint64_t kMaxUpscaledPixels = 100'000'000;
/// The single-precision float nearest to 1/255: byte -> model value.
inline constexpr float kByteToUnit = 0.003921569f;

/// A rectangle in source pixels; x1 and y1 are exclusive.
struct TileRect {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;

    uint32_t width() const { return x1 - x0; }
    uint32_t height() const { return y1 - y0; }
    bool operator==(const TileRect&) const = default;
};

/// core: what the tile contributes (the cores partition the image); padded: the core grown by the
/// overlap on every side and clipped to the image, what the model sees.
struct UpscaleTile {
    TileRect core;
    TileRect padded;
    bool operator==(const UpscaleTile&) const = default;
};

/// Called with (tiles done, tiles total): once with 0 when the tiles are planned, then after each.
using TileProgress = std::function<void(uint64_t done, uint64_t total)>;

struct UpscaledSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

/// W x s and H x s in 32 bits ("upscaled width overflow", "upscaled height overflow"), refused
/// above 100,000,000 pixels with "upscaled image (WxH) exceeds the 100 MP safety limit", followed
/// by "; try 2x instead" for a 4x request.
std::expected<UpscaledSize, std::string> upscaled_size(uint32_t width, uint32_t height, UpscaleScale scale);

/// The whole upscale. The cancel flag (may be empty) is read before every tile ("Upscale
/// cancelled"); the tile being computed is finished first. A model answering any infinite or
/// not-a-number value fails with "the model returned invalid values". No profile or metadata is
/// attached.
std::expected<imaging::RgbaImage, std::string> upscale_rgba(const inference::Session& session,
                                                            const imaging::RgbaImage& source, UpscaleScale scale,
                                                            const imaging::CancelFlag& cancel,
                                                            const TileProgress& progress);

/// Tiles in processing order: row by row from the top, each row left to right. One tile covering
/// the whole image when it fits in `size` both ways. A size of 0 is taken as 1.
std::vector<UpscaleTile> plan_upscale_tiles(uint32_t width, uint32_t height, uint32_t size, uint32_t overlap);

/// Whether any alpha is not 255 (stops at the first).
bool has_transparency(const imaging::RgbaImage& image);

/// The RGB work image. With transparency, every fully transparent pixel's colour is filled from the
/// visible pixels (alpha above 0, kept as they are) by pull-push: a pyramid of the visible colours'
/// means, each level half the size of the one below, pulled down to one pixel, then pushed back up
/// with bilinear interpolation into the pixels no visible one lay under. A model that looks far
/// around each pixel then sees no hidden colours beside the visible edges. An image without any
/// visible pixel keeps its stored colours.
imaging::RgbImage prepare_upscale_input(const imaging::RgbaImage& image, bool transparent);

/// One model run on the padded rectangle of the work image (row stride 3 x width): the tile enlarged
/// 4x as RGB bytes ((4w) x (4h) x 3).
std::expected<std::vector<uint8_t>, std::string> run_upscale_tile(const inference::Session& session,
                                                                  std::span<const uint8_t> rgb, uint32_t width,
                                                                  const TileRect& padded);

/// RGB bytes halved in each direction (rounded down) with Lanczos 3.
std::expected<std::vector<uint8_t>, std::string> downsample_tile_half(std::span<const uint8_t> rgb, uint32_t width,
                                                                      uint32_t height);

/// The source's alpha channel resized to the output size with Lanczos 3, one byte per pixel.
std::expected<std::vector<uint8_t>, std::string> upscale_alpha_plane(const imaging::RgbaImage& source,
                                                                     uint32_t width, uint32_t height);

// The steps of a tile around its model run, apart so that their cost can be measured. Each
// returns false, having written nothing, when its buffers do not fit the sizes given.

/// Planar [1, 3, h, w] model input of the rectangle: byte x kByteToUnit. `tensor` holds 3 x w x h.
bool fill_tile_tensor(std::span<const uint8_t> rgb, uint32_t width, const TileRect& rect, std::span<float> tensor);

/// Planar float output (3 planes of width x height) as interleaved RGB bytes: clamped to 0..1,
/// scaled to 0..255 and rounded half up; not-a-number gives 0.
bool tile_tensor_to_rgb(std::span<const float> planes, uint32_t width, uint32_t height, std::span<uint8_t> rgb);

/// 4x without an intermediate tile: converts the core's values of the model output (three planes
/// of the padded tile at 4x) straight into `out`, opaque.
bool place_core_from_planes(std::span<const float> planes, const UpscaleTile& tile, imaging::RgbaImage& out);

/// 2x without an intermediate tile: the core's pixels of the Lanczos-3 half of the model output
/// (three planes of the padded tile at 4x), rounded to bytes first, written into `out`, opaque.
/// The same bytes as tile_tensor_to_rgb, downsample_tile_half and place_tile_core in a row.
bool place_half_core_from_planes(std::span<const float> planes, const UpscaleTile& tile, imaging::RgbaImage& out);

/// Copies the tile's core, enlarged by `factor`, from the enlarged padded tile (RGB, `tile_width`
/// pixels a row) into `out` (the whole output), opaque. Margins are dropped, never blended.
bool place_tile_core(std::span<const uint8_t> tile_rgb, uint64_t tile_width, const UpscaleTile& tile, uint32_t factor,
                     imaging::RgbaImage& out);

}  // namespace morvane::upscale
