// What a background-removal item asks the process memory gate for before its decode: the picture
// (cut out in place) with its PNG encoder's working set, the mask at the picture's size, and the
// model's 1024 x 1024 input and output.
#pragma once

#include <cstdint>
#include <span>

#include "remove_bg/segmentation.hpp"

namespace morvane::remove_bg {

/// The model's side of a cut-out, whatever the picture: the squeezed RGB picture, its planar float
/// tensor, the float logits and their 8-bit mask.
inline constexpr uint64_t kModelWorkBytes =
    uint64_t{kModelSide} * kModelSide * (3 + 3 * sizeof(float) + sizeof(float) + 1);

/// The estimate of an item on its source file's bytes (imaging::item_memory_bytes).
uint64_t remove_bg_item_bytes(std::span<const uint8_t> source);

}  // namespace morvane::remove_bg
