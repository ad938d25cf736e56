// Byte-order loads shared by the EXIF container walks and the IFD reader.
// Callers check bounds first; these only assemble bytes.
#pragma once

#include <cstdint>

namespace morvane::imaging::exif {

inline uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>((p[1] << 8) | p[0]); }

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint32_t load_le32(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

inline uint64_t load_be64(const uint8_t* p) {
    return (uint64_t{load_be32(p)} << 32) | uint64_t{load_be32(p + 4)};
}

}  // namespace morvane::imaging::exif
