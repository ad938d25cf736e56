// How a type announces its JSON table: a function `json_table(morvane::json::Tag<T>)` in the
// type's own namespace (found by argument-dependent lookup) returning its record, option or
// tagged-option table. Readers and writers dispatch on this.
#pragma once

#include <expected>
#include <string>

namespace morvane::json {

template <class T>
struct Tag {};

template <class T>
using Result = std::expected<T, std::string>;

template <class T>
concept HasJsonTable = requires { json_table(Tag<T>{}); };

}  // namespace morvane::json
