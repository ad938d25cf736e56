// Tiles of the renderer's float output, the saturating pixel bounds and the conversion back to
// straight 8-bit RGBA.
#include "face_mosaic/mosaic_canvas.hpp"

#include <cmath>
#include <limits>

#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::face_mosaic {

namespace {

// [floor(lo), ceil(hi)) cut to [0, size); a NaN edge counts as 0.
std::pair<uint32_t, uint32_t> clip_side(double lo, double hi, uint32_t size) {
    // Only the low edge is raised to 0 and only the high edge cut to size; a start beyond the
    // image is caught by the comparison below, so both casts to uint32_t stay in range. For -3.2
    // to 10.1 with size 8 this gives [0, 8).
    const int64_t first = std::max<int64_t>(imaging::saturating_cast<int64_t>(std::floor(lo)), 0);
    const int64_t last = std::min<int64_t>(imaging::saturating_cast<int64_t>(std::ceil(hi)), size);
    if (first >= last) return {0, 0};
    return {uint32_t(first), uint32_t(last)};
}

uint8_t round_to_byte(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;  // NaN too
    // The limits are tested before the cast, because converting an out-of-range float to uint8_t
    // is undefined.
    return r >= 255.0f ? 255 : uint8_t(r);
}

}  // namespace

PixelBounds clip_to_image(double left, double top, double right, double bottom, uint32_t width, uint32_t height) {
    const auto [x0, x1] = clip_side(left, right, width);
    const auto [y0, y1] = clip_side(top, bottom, height);
    // One empty side makes the whole result all zeros, so no half-filled bounds come out.
    if (x0 >= x1 || y0 >= y1) return {};
    return {x0, x1, y0, y1};
}

std::array<uint8_t, 4> unpremultiply(const Premultiplied& pixel) {
    const float a = std::clamp(pixel[3], 0.0f, 255.0f);
    // std::clamp passes NaN through, and the negated test turns it into a transparent pixel.
    if (!(a > 0.5f)) return {0, 0, 0, 0};
    if (a >= 254.5f) return {round_to_byte(pixel[0]), round_to_byte(pixel[1]), round_to_byte(pixel[2]), 255};
    // Red 64 at alpha 128 gives 64 x 255 / 128 = 127.5, stored as 128.
    return {round_to_byte(pixel[0] * 255.0f / a), round_to_byte(pixel[1] * 255.0f / a),
            round_to_byte(pixel[2] * 255.0f / a), round_to_byte(a)};
}

MosaicCanvas::MosaicCanvas(const imaging::RgbaImage& source) : source_(source) {
    tiles_across_ = (source.width + kTileSide - 1) / kTileSide;
    const uint64_t tiles_down = (uint64_t{source.height} + kTileSide - 1) / kTileSide;
    tiles_.resize(size_t(tiles_across_ * tiles_down));
}

float* MosaicCanvas::row_in_tile(uint32_t tile_x, uint32_t y, uint32_t x_begin, uint32_t x_end) {
    const uint32_t tile_y = y / kTileSide;
    // The table keeps its size after construction, so threads filling different slots do not
    // disturb each other.
    std::unique_ptr<Tile>& slot = tiles_[size_t{tile_y} * tiles_across_ + tile_x];
    if (!slot) {
        // The memory starts uninitialised: visited is cleared in full, but pixels beyond the
        // image's edge stay unset, and write_back_tile stops at the same edge.
        slot = std::make_unique_for_overwrite<Tile>();
        slot->visited.fill(0);
        const uint32_t x_first = tile_x * kTileSide;
        const uint32_t y_first = tile_y * kTileSide;
        const uint32_t x_last = std::min(x_first + kTileSide, source_.width);
        const uint32_t y_last = std::min(y_first + kTileSide, source_.height);
        // The whole tile is seeded from the source, so partial coverage blends over the picture
        // and later regions blend over earlier ones.
        for (uint32_t ty = y_first; ty < y_last; ++ty) {
            float* out = &slot->pixels[size_t{ty - y_first} * kTileSide * 4];
            for (uint32_t tx = x_first; tx < x_last; ++tx, out += 4) {
                const Premultiplied p = source_pixel(tx, ty);
                std::copy(p.begin(), p.end(), out);
            }
        }
    }
    // For x_begin 70 and y 130 this is 2 x 64 + 6 = 134, so the floats start at 536.
    const size_t first = size_t{y % kTileSide} * kTileSide + x_begin % kTileSide;
    std::fill_n(slot->visited.begin() + first, x_end - x_begin, uint8_t{1});
    return &slot->pixels[first * 4];
}

void MosaicCanvas::write_back_tile(size_t index, imaging::RgbaImage& image) const {
    const Tile* tile = tiles_[index].get();
    if (!tile) return;
    // Inverse of the row-major index: with 3 tiles across, index 7 is column 1, row 2, starting at
    // pixel (64, 128).
    const uint32_t x_first = uint32_t(index % tiles_across_) * kTileSide;
    const uint32_t y_first = uint32_t(index / tiles_across_) * kTileSide;
    const uint32_t x_last = std::min(x_first + kTileSide, source_.width);
    const uint32_t y_last = std::min(y_first + kTileSide, source_.height);
    for (uint32_t y = y_first; y < y_last; ++y) {
        for (uint32_t x = x_first; x < x_last; ++x) {
            const size_t in_tile = size_t{y - y_first} * kTileSide + (x - x_first);
            // Skipping keeps the original bytes; a round trip would lose the colour of a pixel
            // with alpha 0.
            if (!tile->visited[in_tile]) continue;
            const float* p = &tile->pixels[in_tile * 4];
            const std::array<uint8_t, 4> out = unpremultiply({p[0], p[1], p[2], p[3]});
            std::copy(out.begin(), out.end(), &image.pixels[(size_t{y} * image.width + x) * 4]);
        }
    }
}

void MosaicCanvas::write_back(imaging::RgbaImage& image) const {
    for (size_t index = 0; index < tiles_.size(); ++index) write_back_tile(index, image);
}

void MosaicCanvas::write_back_band(imaging::RgbaImage& image) {
    if (tiles_across_ == 0) return;
    const size_t first = size_t{band_y0_ / kTileSide} * tiles_across_;
    // Rounds up to whole tile rows: an end of 700 gives 11. The 64-bit sum keeps the default
    // UINT32_MAX from wrapping, and the minimum then cuts it to the table.
    const size_t end = std::min(tiles_.size(), size_t((uint64_t{band_y1_} + kTileSide - 1) / kTileSide) * tiles_across_);
    if (first >= end) return;
    imaging::run_in_parts(end - first, imaging::pass_threads(), tiles_across_, [&](size_t begin, size_t stop) {
        for (size_t index = first + begin; index < first + stop; ++index) {
            write_back_tile(index, image);
            // Drawing in these rows again would seed a new tile from the source as it then stands,
            // covered pixels included if image is the source.
            tiles_[index].reset();
        }
    });
}

}  // namespace morvane::face_mosaic
