// Everything a tool's request reader needs: records, options, tagged options and the entry point
// that reads one parsed value as a T.
#pragma once

#include <nlohmann/json.hpp>

#include "json/options.hpp"
#include "json/reader_core.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"
#include "json/value.hpp"

namespace morvane::json {

/// Reads `value` as a T by T's reader (its table, or the built-in reader of a scalar, text, list
/// or optional). Returns the value or the one refusal message.
template <class T>
Result<T> read_value(const nlohmann::json& value, Mode mode = Mode::Direct) {
    Value v(value, mode);
    return read_as<T>(v);
}

}  // namespace morvane::json
