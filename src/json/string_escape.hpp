// JSON string escaping, shared by the writer and the value descriptions of refusal messages, and
// the lossy UTF-8 repair used for file-system paths.
#pragma once

#include <string>
#include <string_view>

namespace morvane::json {

/// Appends `text` as the inside of a JSON string: `"` and `\` escaped with a backslash, U+0008,
/// U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r, other controls below U+0020 as \u00XX with
/// lower-case hex; every other byte (U+007F and non-ASCII UTF-8 included) unchanged.
void append_escaped(std::string& out, std::string_view text);

/// `bytes` as UTF-8, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace morvane::json
