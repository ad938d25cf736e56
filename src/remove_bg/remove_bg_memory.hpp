// What a background-removal item asks the process memory gate for before its decode: the picture
// (cut out in place) with its PNG encoder's working set, the mask at the picture's size, and the
// model's 1024 x 1024 input and output.
#pragma once

#include <cstdint>
#include <span>

namespace morvane::remove_bg {

/// The estimate of an item on its source file's bytes (imaging::item_memory_bytes).
uint64_t remove_bg_item_bytes(std::span<const uint8_t> source);

}  // namespace morvane::remove_bg
