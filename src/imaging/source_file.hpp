// Opening and reading the files a user names (sources, probed and listed files), and the clock of
// the results' elapsed time; shared by every tool that reads an image file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/output/unique_fd.hpp"

namespace morvane::imaging {

/// A file opened by open_user_file, with the size and kind fstat gave when it was opened.
struct OpenedFile {
    output::UniqueFd fd;
    uint64_t size = 0;
    bool folder = false;
};

/// Opens a file a user named, for reading, without ever waiting: the open is non-blocking, so a
/// FIFO without a writer or a device cannot hang it; the open descriptor is then examined and
/// blocking reads restored. Failures are the cause alone: kPathHasNul for a path holding a NUL,
/// the system's description when the open fails (for example "No such file or directory"), "not a
/// regular file" for a FIFO, socket or device. A folder opens (`folder` set): whoever reads it
/// reports "Is a directory", as every reader of a folder does.
std::expected<OpenedFile, std::string> open_user_file(const std::filesystem::path& path);

/// The rest of an opened file, read until its end (so a file that grows or shrinks meanwhile is
/// read as it is then). Failures are the cause alone; a folder gives "Is a directory".
std::expected<std::vector<uint8_t>, std::string> read_opened_file(OpenedFile& file);

/// The whole file. Failure: kPathHasNul for a path holding a NUL (nothing is opened), else
/// "cannot read " + the path as given + ": " + the cause of open_user_file or read_opened_file.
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
