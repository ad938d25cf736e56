// Path comparison for the tools' guard against overwriting a source, and for the model caches:
// component-wise equality without the file system, and equality after resolving links.
//
// The build's own rules are POSIX ("/" separates, names are bytes, case matters, links resolved).
// The Windows rules ("/" and "\" separate, drive letters and UNC prefixes, extended-length "\\?\"
// prefix, full Unicode lower-casing) are kept as text functions over the same algorithms, so a
// Windows build changes only kNativePathStyle and its resolver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::imaging {

enum class PathStyle : uint8_t { Posix, Windows };
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;

/// The absolute form of an existing path with every link resolved, or nothing when it cannot be
/// resolved (for example because it does not exist).
using PathResolver = std::function<std::optional<std::string>(std::string_view path)>;

/// Component-wise equality, no file system access: repeated and trailing separators are ignored, so
/// are "." components except one at the very start of a relative path; ".." is an ordinary name;
/// names compare byte for byte. Windows adds: "\" separates too, a drive letter compares without
/// regard to case, and "\\?\C:" (extended length) is a different prefix from "C:".
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
bool paths_equal(std::string_view a, std::string_view b, PathStyle style);

/// The comparison text of a path: its resolved form; when that fails and the path has a non-empty
/// parent and a file name, the resolved parent joined with the file name; else the path as given.
/// POSIX keeps that text byte for byte. Windows then applies windows_comparison_text.
std::string canonical_path_for_compare(const std::filesystem::path& path);
std::string canonical_path_for_compare(std::string_view path, PathStyle style, const PathResolver& resolve);

/// Whether a and b name the same file: paths_equal, else equal comparison texts. Never fails.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool same_file_path(std::string_view a, std::string_view b, PathStyle style, const PathResolver& resolve);

/// Windows text steps on a resolved path: ill-formed UTF-8 replaced by U+FFFD, "\\?\UNC\" turned
/// into "\\" and "\\?\" removed, every "/" made "\", then full Unicode lower-casing (root locale).
std::string windows_comparison_text(std::string_view resolved);

/// The POSIX resolver: realpath.
std::optional<std::string> resolve_posix_path(std::string_view path);

}  // namespace morvane::imaging
