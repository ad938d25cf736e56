// Reads an indexed PNG back at the byte level: its header fields, palette, tRNS and the unfiltered
// index rows, so tests check what was written rather than what a decoder makes of it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "imaging/encoders/container_walk.hpp"

namespace morvane::testing {

struct IndexedPng {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = -1, interlace = -1;
    std::vector<std::string> chunk_types;
    Bytes plte, trns, iccp, srgb, exif;
    bool has_trns = false, has_iccp = false, has_srgb = false, has_exif = false;
    size_t row_bytes = 0;
    std::vector<Bytes> rows;  ///< unfiltered, row_bytes each
    std::vector<int> filters; ///< the filter type byte of each row
};

inline int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

/// Fails the test on anything malformed; palette images filter with one byte per pixel unit.
inline IndexedPng walk_indexed_png(const Bytes& file) {
    IndexedPng png;
    Bytes idat;
    for (const Chunk& c : png_chunks(file)) {
        png.chunk_types.push_back(c.type);
        if (c.type == "IHDR" && c.data.size() == 13) {
            png.width = be32(&c.data[0]);
            png.height = be32(&c.data[4]);
            png.bit_depth = c.data[8];
            png.colour_type = c.data[9];
            png.interlace = c.data[12];
        } else if (c.type == "PLTE") {
            png.plte = c.data;
        } else if (c.type == "tRNS") {
            png.trns = c.data, png.has_trns = true;
        } else if (c.type == "iCCP") {
            png.iccp = c.data, png.has_iccp = true;
        } else if (c.type == "sRGB") {
            png.srgb = c.data, png.has_srgb = true;
        } else if (c.type == "eXIf") {
            png.exif = c.data, png.has_exif = true;
        } else if (c.type == "IDAT") {
            idat.insert(idat.end(), c.data.begin(), c.data.end());
        }
    }
    if (png.bit_depth <= 0) {
        ADD_FAILURE() << "no IHDR";
        return png;
    }
    png.row_bytes = (size_t{png.width} * size_t(png.bit_depth) + 7) / 8;
    Bytes raw(png.height * (png.row_bytes + 1));
    uLongf length = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &length, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(length, raw.size()) << "image data length";
    if (length != raw.size()) return png;
    Bytes previous(png.row_bytes, 0);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t* in = &raw[y * (png.row_bytes + 1)];
        const int filter = in[0];
        EXPECT_LE(filter, 4) << "row filter";
        png.filters.push_back(filter);
        Bytes row(png.row_bytes);
        for (size_t i = 0; i < png.row_bytes; ++i) {
            const int a = i > 0 ? row[i - 1] : 0, b = previous[i], c = i > 0 ? previous[i - 1] : 0;
            const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            row[i] = uint8_t(in[1 + i] + predictor);
        }
        previous = row;
        png.rows.push_back(std::move(row));
    }
    return png;
}

/// Index of pixel x in an unfiltered row, first pixel in the most significant bits.
inline int index_at(const IndexedPng& png, uint32_t x, uint32_t y) {
    const int per_byte = 8 / png.bit_depth;
    const uint8_t byte = png.rows[y][x / per_byte];
    const int shift = (per_byte - 1 - int(x % per_byte)) * png.bit_depth;
    return (byte >> shift) & ((1 << png.bit_depth) - 1);
}

}  // namespace morvane::testing
