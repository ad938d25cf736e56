// Small byte-level helpers shared by the loader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace morvane::imaging::test {

inline void put_be32(std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

/// A PNG chunk with a correct CRC.
inline void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data,
                      uint32_t declared_length = UINT32_MAX) {
    put_be32(out, declared_length == UINT32_MAX ? uint32_t(data.size()) : declared_length);
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

/// PNG signature and an IHDR for an 8-bit RGBA image of the given sides.
inline std::vector<uint8_t> png_with_ihdr(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    return out;
}

/// Rewrites the sides in the first SOFn segment of a JPEG.
inline bool patch_jpeg_size(std::vector<uint8_t>& jpeg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return false;
        const uint8_t m = jpeg[i + 1];
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            return true;
        }
        i += 2 + len;
    }
    return false;
}

}  // namespace morvane::imaging::test
