// Background-removal item estimates for the memory gate.
#include "remove_bg/remove_bg_memory.hpp"

#include "imaging/batch/item_memory.hpp"
#include "remove_bg/segmentation.hpp"

namespace morvane::remove_bg {

uint64_t remove_bg_item_bytes(std::span<const uint8_t> source) {
    // The picture's side: the PNG road of the RGBA cut-out, plus the mask at the picture's size and
    // the scratch rows of its resize.
    const imaging::ItemWork work{imaging::encode_bytes_per_pixel(imaging::OutputFormat::Png, true) + 2, kModelWorkBytes};
    return imaging::item_memory_bytes(source, [&](const imaging::ImageHeader&) { return work; });
}

}  // namespace morvane::remove_bg
