// Records read from JSON text the way the commands read their arguments, and the exact texts the
// records tests compare: a refusal, or "ok " and the record written back.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "json/read.hpp"
#include "json/writer.hpp"

namespace morvane::testing {

/// `T` read from `text` as a command argument (Mode::Buffered: as the content of a tagged option).
template <class T>
json::Result<T> read_json(const std::string& text, json::Mode mode = json::Mode::Direct) {
    return json::read_value<T>(nlohmann::json::parse(text), mode);
}

/// The refusal of a read, or "(accepted)": one exact comparison checks that the value was refused
/// and with which words.
template <class R>
std::string refusal_text(const R& result) {
    return result ? std::string("(accepted)") : result.error();
}

/// The refusal of `text` read as a `T`, or "(accepted)".
template <class T>
std::string refusal_of(const std::string& text, json::Mode mode = json::Mode::Direct) {
    return refusal_text(read_json<T>(text, mode));
}

/// "ok " + the `T` read from `text` and written back, or the refusal.
template <class T>
std::string read_outcome(const std::string& text, json::Mode mode = json::Mode::Direct) {
    auto read = read_json<T>(text, mode);
    return read ? "ok " + json::to_json(*read) : read.error();
}

}  // namespace morvane::testing
