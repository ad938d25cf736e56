// Memory caps shared by every decoder: a header that passes the probe but would need more than this
// is refused with a message instead of exhausting memory.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::imaging::codecs {

inline constexpr uint64_t kDecoderAllocationLimit = 512ull * 1024 * 1024;
inline constexpr uint64_t kPngHeaderChunkLimit = 64ull * 1024 * 1024;

inline std::string memory_limit_message(uint64_t needed) {
    return "decoding needs " + std::to_string(needed) + " bytes, above the limit of " +
           std::to_string(kDecoderAllocationLimit) + " bytes";
}

}  // namespace morvane::imaging::codecs
