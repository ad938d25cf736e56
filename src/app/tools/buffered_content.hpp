// Reading a record from the content of a tagged option or a pipeline step, whose members are
// buffered: the looser buffered rules apply even when the content came in as a direct value.
#pragma once

#include "json/read.hpp"

namespace morvane::app {

/// `T` read by its reader (its field table). A buffered view (a remainder, say) is read as it is; a
/// direct value is read as buffered content.
template <class T>
json::Result<T> read_buffered_content(const json::Value& content) {
    json::Value v = content.buffered() ? content : json::Value(content.node(), json::Mode::Buffered);
    return json::read_as<T>(v);
}

}  // namespace morvane::app
