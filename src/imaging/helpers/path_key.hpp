// The comparison key of a path for collision checks: its UTF-8 text lower-cased with the Unicode
// default case mapping, so the back end and the web interface's toLowerCase agree on collisions.
#pragma once

#include <filesystem>
#include <string>

namespace morvane::imaging {

/// The path's text, ill-formed UTF-8 replaced by U+FFFD (one per maximal ill-formed subpart), then
/// fully lower-cased in the root locale (for example "İ" becomes "i" + U+0307, a final sigma "ς").
/// Nothing else is normalised: separators, "." and ".." stay as written.
std::string path_key(const std::filesystem::path& path);

}  // namespace morvane::imaging
