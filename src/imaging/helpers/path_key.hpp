// The comparison key of a path for collision checks: its UTF-8 text lower-cased with the Unicode
// default case mapping, so the back end and the web interface's toLowerCase agree on collisions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::imaging {

/// The path's text, ill-formed UTF-8 replaced by U+FFFD (one per maximal ill-formed subpart), then
/// fully lower-cased in the root locale (for example "İ" becomes "i" + U+0307, a final sigma "ς").
/// Nothing else is normalised: separators, "." and ".." stay as written.
std::string path_key(const std::filesystem::path& path);

/// Text with ill-formed UTF-8 replaced by U+FFFD, as path_key does before lower-casing.
std::string lossy_utf8(std::string_view text);

/// Full Unicode lower-casing in the root locale (what path_key applies), ill-formed input made lossy first.
std::string unicode_lower(std::string_view text);

}  // namespace morvane::imaging
