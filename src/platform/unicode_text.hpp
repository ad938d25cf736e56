// The little Unicode the shell's checks need: UTF-8 decoding, the White_Space property, trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

/// The scalar values of `text`; an ill-formed byte decodes as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

/// The Unicode White_Space property (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

/// General category Cc: U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c);

/// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace morvane::platform
