// The last touch on a matted selection: a colour-guided filter that makes the matte's soft edge
// follow the image's own edges inside the trimap's unknown band, then removal of small islands of
// alpha that are not part of the user's selection.
#pragma once

#include <cstdint>
#include <span>

namespace morvane::cutout {

/// Rewrites `matte` (alpha 0..255) in place; `rgba` is the image, `trimap` 0/128/255 with 128 the
/// unknown band, `selection` the coarse selection (128 and more is selected), all width x height.
/// The edge pass is skipped for images narrower or lower than 4 pixels and for trimaps without an
/// unknown pixel; islands are removed always. Nothing changes when a buffer is shorter than its
/// width x height plane.
void guided_refine_matte(std::span<const uint8_t> rgba, std::span<const uint8_t> trimap,
                         std::span<const uint8_t> selection, std::span<uint8_t> matte, uint32_t width,
                         uint32_t height);

}  // namespace morvane::cutout
