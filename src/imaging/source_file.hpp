// Reading a tool's whole source file into memory, and the clock of the results' elapsed time;
// shared by every tool that reads an image file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::imaging {

/// The whole file. Failure: "cannot read " + the path as given + ": " + the system's description
/// (for example "No such file or directory"); a folder gives "Is a directory", another non-regular
/// file "not a regular file", so the read always ends.
std::expected<std::vector<uint8_t>, std::string> read_source_file(const std::filesystem::path& path);

/// Started when made; `elapsed_ms` is whole milliseconds since then (truncated, never negative).
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    uint64_t elapsed_ms() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        return ms > 0 ? uint64_t(ms) : 0;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace morvane::imaging
