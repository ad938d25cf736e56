// What an upscale item asks the process memory gate for before its decode: the source picture and
// its RGB work copy, the enlarged picture (16 times the pixels at 4x) with its encoder's working set
// and alpha plane, and the model's tile tensors.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/batch/item_memory.hpp"
#include "imaging/image_header.hpp"
#include "upscale/records.hpp"

namespace morvane::upscale {

/// The working set of `request` on a source with this header. A request whose output the job
/// refuses (above kMaxUpscaledPixels) needs only its decode: it fails before the engine.
imaging::ItemWork upscale_item_work(const imaging::ImageHeader& header, const UpscaleRequest& request) noexcept;

/// The estimate of the request on its source file's bytes (imaging::item_memory_bytes).
uint64_t upscale_item_bytes(std::span<const uint8_t> source, const UpscaleRequest& request);

}  // namespace morvane::upscale
