// Text helpers of the output-name sanitiser, the metadata inspector (byte-coded fields) and the
// reader of the external GIF program's output. All text is UTF-8 in std::string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::imaging {

/// Appends `text` to `out` with '/', ':', '\' and NUL each replaced by '_'. Those are ASCII, so
/// multi-byte UTF-8 characters pass through untouched.
void push_sanitized_name(std::string_view text, std::string& out);

/// `text` without the characters " * / : < > ? \ | and NUL (a Linux file name cannot hold NUL,
/// and the C library would end the name there); every other character stays.
std::string sanitize_file_name(std::string_view text);

/// Appends each byte as the character with that code (U+0000..U+00FF), UTF-8 encoded.
void push_latin1(std::span<const uint8_t> bytes, std::string& out);

/// Next non-empty line of `cursor`, trimmed of Unicode white space at both ends; lines end at a
/// line feed (a carriage return before it goes with the trimming). Advances `cursor` past the
/// line; none once the text is used up.
std::optional<std::string_view> next_trimmed_line(std::string_view& cursor);

/// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace morvane::imaging
