// Paths as requests give them, before any system call sees them. A NUL cannot be part of a file
// name, and the C calls underneath would silently stop the name there: a request for "a<NUL>b.jpg"
// would read or write "a" while its reply named the whole text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace morvane::imaging {

inline constexpr std::string_view kPathHasNul = "invalid path: contains a NUL character";

/// Refuses a path text holding a NUL character with kPathHasNul.
std::expected<void, std::string> check_path_text(std::string_view path);

}  // namespace morvane::imaging
