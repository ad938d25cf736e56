// Kind, scalars and descriptions of a parsed value. Only exact-type pointers are taken from the
// node (after checking its type), never nlohmann's converting accessors: get<uint8_t>() would
// turn 256 into 0.
#include "json/value.hpp"

#include "json/messages.hpp"

namespace morvane::json {

using nlohmann::json;

// The function-local static is built on first call and lives until program exit, so views may keep
// pointing at it; a Sequence does so before its first next().
const json& null_node() {
    static const json null_value;
    return null_value;
}

Kind Value::kind() const {
    switch (node_->type()) {
        case json::value_t::null:
        case json::value_t::discarded: return Kind::Null;
        case json::value_t::boolean: return Kind::Bool;
        case json::value_t::number_unsigned: return Kind::Unsigned;
        case json::value_t::number_integer:
            // Built in code rather than parsed, a non-negative integer may sit here.
            return *node_->get_ptr<const json::number_integer_t*>() < 0 ? Kind::Negative : Kind::Unsigned;
        case json::value_t::number_float: return Kind::Float;
        case json::value_t::string: return Kind::String;
        case json::value_t::array: return Kind::Array;
        case json::value_t::object: return Kind::Object;
        case json::value_t::binary: return Kind::Bytes;
    }
    return Kind::Null;
}

// The take_ functions dereference without a check: get_ptr yields null for another type, so
// callers must have looked at kind() first.
std::expected<bool, std::string> Value::take_bool() const { return *node_->get_ptr<const json::boolean_t*>(); }

std::expected<uint64_t, std::string> Value::take_unsigned() const {
    // The unsigned pointer is tried first; a node stored as signed falls through to the cast,
    // which keeps the value because kind() reports Unsigned only for non-negative ones.
    if (const auto* u = node_->get_ptr<const json::number_unsigned_t*>()) return *u;
    return static_cast<uint64_t>(*node_->get_ptr<const json::number_integer_t*>());
}

std::expected<int64_t, std::string> Value::take_negative() const {
    return *node_->get_ptr<const json::number_integer_t*>();
}

std::expected<double, std::string> Value::take_float() const { return *node_->get_ptr<const json::number_float_t*>(); }

std::expected<std::string, std::string> Value::take_string() const {
    return *node_->get_ptr<const json::string_t*>();
}

std::string Value::found() const {
    switch (kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return found_bool(*take_bool());
        case Kind::Unsigned: return found_unsigned(*take_unsigned());
        case Kind::Negative: return found_negative(*take_negative());
        case Kind::Float: return found_float(*take_float());
        // Reads the node's string in place, sparing the copy take_string() would make.
        case Kind::String: return found_string(*node_->get_ptr<const json::string_t*>());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
        case Kind::Bytes: return "byte array";
    }
    return "null";
}

size_t Value::size() const {
    // Unsigned subtraction, so the offset must not exceed the array's length; three elements seen
    // from offset 1 count as 2.
    if (const auto* arr = node_->get_ptr<const json::array_t*>()) return arr->size() - offset_;
    if (const auto* obj = node_->get_ptr<const json::object_t*>()) {
        size_t n = obj->size();
        // Takes one off only if the skipped key is really present: {"kind":"count","times":3}
        // without "kind" has size 1.
        if (has_skip_key_ && obj->find(skip_key_) != obj->end()) --n;
        return n;
    }
    return 0;
}

const json* Value::find(std::string_view key) const {
    const auto* obj = node_->get_ptr<const json::object_t*>();
    // The skipped key is hidden here just as in entries(), so lookup and iteration agree on a
    // remainder.
    if (!obj || (has_skip_key_ && key == skip_key_)) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->second;
}

Value Value::without_entry(std::string_view key) const {
    Value v(*node_, Mode::Buffered);
    v.has_skip_key_ = true;
    // Kept as a string_view, so the key's characters must outlive the returned view; TaggedTable
    // passes its own tag key.
    v.skip_key_ = key;
    return v;
}

Value Value::elements_from(size_t offset) const {
    Value v(*node_, Mode::Buffered);
    // Offsets add up, as `offset` counts from this view's start: 1 on a view already at 1 gives 2.
    v.offset_ = offset_ + offset;
    return v;
}

Value::Sequence Value::sequence() const {
    // Needs an array node; the mode is handed on so that elements of buffered content are buffered
    // too.
    return Sequence(*node_->get_ptr<const json::array_t*>(), offset_, mode_);
}

}  // namespace morvane::json
