// Upscale item estimates for the memory gate.
#include "upscale/upscale_memory.hpp"

#include "upscale/upscale_engine.hpp"

namespace morvane::upscale {
namespace {

// One tile's tensors: the padded tile's planar float input, and its 4x float output twice (the
// model's own, and the float copy a half-precision model's output is turned into).
uint64_t tile_tensor_bytes() noexcept {
    const uint64_t side = kUpscaleTileSize + 2 * kUpscaleTileOverlap;
    const uint64_t out_side = side * kModelFactor;
    return (3 * side * side + 2 * 3 * out_side * out_side) * sizeof(float);
}

}  // namespace

imaging::ItemWork upscale_item_work(const imaging::ImageHeader& header, const UpscaleRequest& request) noexcept {
    const uint64_t s = upscale_factor(request.scale);
    const uint64_t pixels = uint64_t{header.stored_width} * header.stored_height;
    if (pixels > kMaxUpscaledPixels / (s * s)) return imaging::ItemWork{};
    // Per source pixel: its RGBA picture and RGB work copy; per output pixel: the encoder's road
    // with the enlarged picture, and with transparency the alpha plane and its resampler's scratch.
    const uint64_t per_output = imaging::encode_bytes_per_pixel(request.format, header.has_alpha) +
                                (header.has_alpha ? 2 : 0);
    return imaging::ItemWork{4 + 3 + s * s * per_output, tile_tensor_bytes()};
}

uint64_t upscale_item_bytes(std::span<const uint8_t> source, const UpscaleRequest& request) {
    return imaging::item_memory_bytes(
        source, [&](const imaging::ImageHeader& header) { return upscale_item_work(header, request); });
}

}  // namespace morvane::upscale
