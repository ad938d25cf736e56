// Unpacking a release archive (.tar.gz) into an empty folder: regular files and folders only, no
// links, devices, absolute paths or "..", modes 0755 / 0644, entries and bytes capped. Every file is
// created O_EXCL | O_NOFOLLOW under descriptors of the folder, so nothing outside it is touched.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "updater/install.hpp"

namespace morvane::updater {

struct ExtractStats {
    uint64_t entries = 0;
    uint64_t bytes = 0;
};

/// Reads the archive from `archive_fd` (from its current offset) into the folder open at `dir_fd`.
/// Refusals begin with kArchiveRefusedPrefix; a damaged archive says it cannot be read. On failure
/// the folder may hold part of the content: the caller removes it.
std::expected<ExtractStats, std::string> extract_release_archive(int archive_fd, int dir_fd, const InstallLimits& limits);

}  // namespace morvane::updater
