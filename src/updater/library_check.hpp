// Whether a staged executable would start here: a Linux x86-64 program whose libraries all resolve,
// asked of the dynamic loader in its listing mode (what `ldd` shows), with no environment of ours.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::updater {

/// The libraries a loader listing says are missing: its "not found" lines, or the one a loader
/// that stops names.
std::vector<std::string> missing_libraries(const std::string& listing);

/// Fails naming the missing libraries ("the update needs libraries missing on this system: ..."),
/// or why the program cannot run here.
std::expected<void, std::string> check_libraries_resolve(const std::filesystem::path& executable);

}  // namespace morvane::updater
