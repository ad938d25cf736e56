// PNG container pieces for the writers that build the file themselves rather than through libpng:
// the signature, big-endian numbers and whole chunks with their CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::imaging::encoders {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

/// The longest chunk data PNG allows.
inline constexpr size_t kPngMaxChunk = 0x7fffffff;
/// The longest IDAT chunk these writers emit (image data goes in as many as it needs).
inline constexpr size_t kPngMaxChunkData = size_t{1} << 30;

void put_be32(std::vector<uint8_t>& out, uint32_t v);

/// One chunk: length, type, data and the CRC of type and data. `data` must hold at most
/// kPngMaxChunk bytes.
void put_png_chunk(std::vector<uint8_t>& png, const char (&type)[5], std::span<const uint8_t> data);

/// `data` as consecutive chunks of `type` of at most kPngMaxChunkData bytes each; none when empty.
void put_png_chunks(std::vector<uint8_t>& png, const char (&type)[5], std::span<const uint8_t> data);

/// IHDR data: the sides, 8 bits a sample, the colour type, deflate, the standard filters, no
/// interlace.
std::vector<uint8_t> png_ihdr_8bit(uint32_t width, uint32_t height, uint8_t colour_type);

}  // namespace morvane::imaging::encoders
