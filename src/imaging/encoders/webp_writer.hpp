// libwebp calls of the WebP encoder: RGBA rows in, a lossy WebP file out as libwebp writes it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace morvane::imaging::encoders {

/// `rgba` holds exactly 4 x width x height bytes; sides are 1..16383 (checked by the caller).
/// Default preset (made with quality 75), then lossy at `quality` with compressed alpha, from a
/// picture that keeps ARGB samples. Failure carries the name of libwebp's error code.
std::expected<std::vector<uint8_t>, std::string> webp_encode_lossy(std::span<const uint8_t> rgba, uint32_t width,
                                                                   uint32_t height, float quality);

}  // namespace morvane::imaging::encoders
