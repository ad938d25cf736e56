// What the model tools' batch items share before and after their model work: the whole source
// file read into memory, the item clock of the results' elapsed time, and the load warnings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/records.hpp"
#include "imaging/image_header.hpp"

namespace morvane::upscale {

/// The whole file. Failure: "cannot read " + the path as given + ": " + the system's description;
/// a folder gives "Is a directory", another non-regular file "not a regular file".
std::expected<std::vector<uint8_t>, std::string> read_source_file(const std::filesystem::path& path);

/// "multiPage" (detail: the page count) when the source has more than one page, then "bitDepth"
/// (detail: the bit depth) when it has more than 8 bits per channel.
std::vector<convert::ConversionWarning> load_warnings(const imaging::ImageHeader& header);

/// Started when made; whole milliseconds since then, truncated.
class ItemClock {
public:
    ItemClock() : start_(std::chrono::steady_clock::now()) {}
    uint64_t elapsed_ms() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        return ms > 0 ? uint64_t(ms) : 0;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace morvane::upscale
