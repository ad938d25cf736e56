// Byte-level walks of the files the encoders write (JPEG markers, PNG chunks, RIFF chunks), so the
// tests check the layout itself rather than what a decoder chooses to report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvane::testing {

using Bytes = std::vector<uint8_t>;

struct JpegSegment {
    int marker = 0;   ///< the byte after 0xFF
    Bytes data;       ///< payload after the length field (empty for SOI)
};

/// SOI and every marker segment up to and including the first SOS; fails the test on a bad layout.
inline std::vector<JpegSegment> jpeg_header_segments(const Bytes& f) {
    std::vector<JpegSegment> out;
    EXPECT_TRUE(f.size() >= 4 && f[0] == 0xFF && f[1] == 0xD8) << "no SOI";
    if (f.size() < 4) return out;
    out.push_back({0xD8, {}});
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        EXPECT_EQ(f[pos], 0xFF) << "marker expected at " << pos;
        if (f[pos] != 0xFF) break;
        const int marker = f[pos + 1];
        const size_t length = size_t(f[pos + 2]) << 8 | f[pos + 3];
        EXPECT_GE(length, 2u);
        EXPECT_LE(pos + 2 + length, f.size()) << "segment runs past the end";
        if (length < 2 || pos + 2 + length > f.size()) break;
        out.push_back({marker, Bytes(f.begin() + long(pos + 4), f.begin() + long(pos + 2 + length))});
        if (marker == 0xDA) break;
        pos += 2 + length;
    }
    return out;
}

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

struct Chunk {
    std::string type;
    Bytes data;
};

/// Every PNG chunk after the signature, in order; fails the test on a chunk running past the end.
inline std::vector<Chunk> png_chunks(const Bytes& f) {
    std::vector<Chunk> out;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(f.size() >= 8 && std::equal(sig, sig + 8, f.begin())) << "no PNG signature";
    size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const uint32_t length = be32(&f[pos]);
        EXPECT_LE(pos + 12 + length, f.size()) << "chunk runs past the end";
        if (pos + 12 + length > f.size()) break;
        out.push_back({std::string(f.begin() + long(pos + 4), f.begin() + long(pos + 8)),
                       Bytes(f.begin() + long(pos + 8), f.begin() + long(pos + 8 + length))});
        pos += 12 + length;
    }
    EXPECT_EQ(pos, f.size()) << "bytes after the last chunk";
    return out;
}

/// Every RIFF chunk of a WebP file after "WEBP", in order; checks the RIFF size, the pad bytes and
/// that the chunks end exactly at the end of the file.
inline std::vector<Chunk> riff_chunks(const Bytes& f) {
    std::vector<Chunk> out;
    EXPECT_TRUE(f.size() >= 12 && std::equal(f.begin(), f.begin() + 4, "RIFF") &&
                std::equal(f.begin() + 8, f.begin() + 12, "WEBP"))
        << "no RIFF/WEBP header";
    if (f.size() < 12) return out;
    EXPECT_EQ(le32(&f[4]), f.size() - 8) << "RIFF size";
    size_t pos = 12;
    while (pos + 8 <= f.size()) {
        const uint32_t length = le32(&f[pos + 4]);
        const size_t padded = length + (length & 1);
        EXPECT_LE(pos + 8 + padded, f.size()) << "chunk runs past the end";
        if (pos + 8 + padded > f.size()) break;
        out.push_back({std::string(f.begin() + long(pos), f.begin() + long(pos + 4)),
                       Bytes(f.begin() + long(pos + 8), f.begin() + long(pos + 8 + length))});
        if (length & 1) {
            EXPECT_EQ(f[pos + 8 + length], 0) << "pad byte";
        }
        pos += 8 + padded;
    }
    EXPECT_EQ(pos, f.size()) << "bytes after the last chunk";
    return out;
}

inline std::vector<std::string> types_of(const std::vector<Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.type);
    return out;
}

/// Bytes 0, 1, 2, ... (mod 251, so no run repeats at a power of two) for metadata payloads.
inline Bytes counting_bytes(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i + start) % 251);
    return b;
}

}  // namespace morvane::testing
