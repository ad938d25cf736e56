// Raw pixels kept gzipped beside golden tests: read back, and written again on a deliberate update.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace morvane::testing {

/// The file's inflated bytes; empty when it cannot be opened.
inline std::vector<uint8_t> read_gz(const std::filesystem::path& file) {
    std::vector<uint8_t> out;
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) return out;
    uint8_t buffer[65536];
    for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
    gzclose(in);
    return out;
}

inline void write_gz(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    gzFile out = gzopen(file.c_str(), "wb9");
    ASSERT_NE(out, nullptr) << file;
    ASSERT_EQ(gzwrite(out, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    gzclose(out);
}

}  // namespace morvane::testing
