#include "imaging/encoders/png_chunks.hpp"

#include <algorithm>

#include <zlib.h>

namespace morvane::imaging::encoders {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

void put_png_chunk(std::vector<uint8_t>& png, const char (&type)[5], std::span<const uint8_t> data) {
    put_be32(png, uint32_t(data.size()));
    png.insert(png.end(), type, type + 4);
    // The CRC covers the type and the data; the data is read from the caller's span so nothing
    // depends on where it lands in `png`.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    // crc32 takes a uInt length, and given no buffer returns its initial value instead of the CRC
    // so far (IEND has no data).
    for (size_t at = 0; at < data.size(); at += kPngMaxChunkData)
        crc = crc32(crc, data.data() + at, uInt(std::min(data.size() - at, kPngMaxChunkData)));
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, uint32_t(crc));
}

void put_png_chunks(std::vector<uint8_t>& png, const char (&type)[5], std::span<const uint8_t> data) {
    for (size_t at = 0; at < data.size(); at += kPngMaxChunkData)
        put_png_chunk(png, type, data.subspan(at, std::min(data.size() - at, kPngMaxChunkData)));
}

std::vector<uint8_t> png_ihdr_8bit(uint32_t width, uint32_t height, uint8_t colour_type) {
    std::vector<uint8_t> header;
    header.reserve(13);
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, colour_type, 0, 0, 0});
    return header;
}

}  // namespace morvane::imaging::encoders
