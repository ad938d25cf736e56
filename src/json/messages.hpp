// The refusal texts every reader produces, built in one place so the web interface (which shows
// them verbatim) sees the same wording from every command.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvane::json {

/// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
/// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
/// "invalid length {count}, expected {expected}"
std::string invalid_length(uint64_t count, std::string_view expected);
/// "missing field `{key}`"
std::string missing_field(std::string_view key);
/// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
/// "unknown variant `{text}`, expected {list}"; the text is quoted as received, unescaped.
std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted);

/// {found} pieces: "integer `5`", "integer `-1`", "floating point `90.0`", "boolean `true`",
/// `string "a\"b"`. ("null", "sequence" and "map" are plain words.)
std::string found_unsigned(uint64_t value);
std::string found_negative(int64_t value);
std::string found_float(double value);
std::string found_bool(bool value);
std::string found_string(std::string_view text);

/// "{description} with {n} elements" ("1 element" when n is 1).
std::string with_elements(std::string_view description, size_t n);
/// "{n} elements in sequence" ("1 element in sequence" when n is 1).
std::string elements_in_sequence(size_t n);

inline constexpr std::string_view fewer_elements_in_array = "fewer elements in array";

}  // namespace morvane::json
