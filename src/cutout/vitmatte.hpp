// The matting network's pass over a selection's uncertain edge: only the box around the trimap's
// unknown band (plus a margin) goes to the network, in one window or in overlapping 1024-pixel
// tiles blended with feathered weights, and only the unknown pixels of the mask are rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cutout/cutout_manager.hpp"
#include "imaging/rgba_image.hpp"
#include "inference/session.hpp"

namespace morvane::cutout {

/// The refined mask (as long as the mask given) and the provider of the session that made it.
struct MatteRefinement {
    std::vector<uint8_t> mask;
    std::string provider;
};

/// A matting alpha as a mask byte: 0 for NaN, infinities and anything up to 0.04; 255 from 0.97;
/// in between (a - 0.04) / 0.93 x 255 rounded half up.
uint8_t alpha_to_byte(float alpha);

/// One network run over the window (x, y, width, height) of an RGBA picture `image_width` pixels
/// wide and of its trimap (one byte a pixel, 0 / 128 / 255): the window padded to multiples of 32
/// by repeating its last column and row, composited over white and scaled to [-1, 1], with the
/// trimap as 0 / 0.5 / value / 255. Returns width x height alphas in [0, 1] (NaN and infinities as
/// 0), rows top to bottom. A float16 output is widened. The caller holds the matting slot.
std::expected<std::vector<float>, std::string> run_vitmatte_window(const inference::Session& session,
                                                                   std::span<const uint8_t> rgba,
                                                                   std::span<const uint8_t> trimap,
                                                                   uint32_t image_width, uint32_t x, uint32_t y,
                                                                   uint32_t width, uint32_t height);

/// Runs the matting model (through the manager's matting slot, held for the whole call) over the
/// unknown band of `trimap` and writes alpha_to_byte of its alphas into the unknown pixels of a
/// copy of `mask`; without an unknown pixel the copy comes back as it is (the session is still
/// loaded). The trimap and mask need a byte per render pixel and the render its 4 x W x H bytes;
/// shorter buffers are refused before anything runs. On any error the caller keeps its mask.
std::expected<MatteRefinement, std::string> refine_with_vitmatte(CutoutManager& manager,
                                                                 const std::filesystem::path& model,
                                                                 const imaging::RgbaImage& render,
                                                                 std::span<const uint8_t> trimap,
                                                                 std::span<const uint8_t> mask);

}  // namespace morvane::cutout
