// The quality range the tools encode JPEG, WebP and lossy PNG with, whatever a request says.
#pragma once

#include <algorithm>
#include <cstdint>

namespace morvane::imaging {

inline constexpr uint8_t kMinToolQuality = 10;
inline constexpr uint8_t kMaxToolQuality = 100;
constexpr uint8_t clamp_tool_quality(uint8_t quality) {
    return std::clamp(quality, kMinToolQuality, kMaxToolQuality);
}

}  // namespace morvane::imaging
