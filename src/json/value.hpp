// A read-only view of one parsed JSON value (nlohmann::json from the IPC message) as the record
// readers see it: its kind, its scalars, its entries and elements. A view can also stand for the
// remainder of a tagged option (an object without its tag entry, an array after its tag) and
// carries the buffered-mode flag; nothing is ever copied, so a deep value costs nothing to pass.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane::json {

/// The kinds a reader distinguishes. Non-negative integers are Unsigned, negative ones Negative;
/// every number written with a fraction or exponent (and integers beyond 64 bits) is Float.
enum class Kind : uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object, Bytes };

/// Direct: a value read straight from the argument. Buffered: a value inside a tagged option's
/// body, which accepts three things more (an empty-object unit payload, a variant index as tag,
/// and "{n} elements in sequence" for over-long arrays).
enum class Mode : uint8_t { Direct, Buffered };

class Value {
public:
    explicit Value(const nlohmann::json& node, Mode mode = Mode::Direct) : node_(&node), mode_(mode) {}

    // --- The source protocol shared with the document reader (see record.hpp). ---
    std::expected<Kind, std::string> peek() const { return kind(); }
    bool buffered() const { return mode_ == Mode::Buffered; }
    std::expected<bool, std::string> take_bool() const;
    std::expected<uint64_t, std::string> take_unsigned() const;
    std::expected<int64_t, std::string> take_negative() const;
    std::expected<double, std::string> take_float() const;
    std::expected<std::string, std::string> take_string() const;
    /// The {found} description of this value ("integer `5`", "map", ...).
    std::expected<std::string, std::string> take_found() const { return found(); }
    std::expected<void, std::string> skip() const { return {}; }

    /// Calls `f(key, value)` for each entry in the object's order (ascending byte order of keys),
    /// passing over the tag entry of a remainder view; stops at the first error `f` returns.
    template <class F>
    std::expected<void, std::string> entries(F&& f) const {
        const auto* obj = node_->get_ptr<const nlohmann::json::object_t*>();
        for (const auto& [key, child] : *obj) {
            if (has_skip_key_ && key == skip_key_) continue;
            Value v(child, mode_);
            if (auto r = f(std::string_view(key), v); !r) return r;
        }
        return {};
    }

    class Sequence;
    /// Sequential access to an array's elements (from the remainder offset on).
    Sequence sequence() const;

    // --- Helpers beyond the shared protocol. ---
    Kind kind() const;
    std::string found() const;
    /// Entries of an object view (the tag entry of a remainder excluded) or elements of an array
    /// view (from the offset on).
    size_t size() const;
    const nlohmann::json& node() const { return *node_; }
    /// The tag entry's value of an object, or null when the object has no such key.
    const nlohmann::json* find(std::string_view key) const;
    /// This object without the entry `key`, as buffered content.
    Value without_entry(std::string_view key) const;
    /// This array's elements from `offset` on, as buffered content.
    Value elements_from(size_t offset) const;
private:
    const nlohmann::json* node_;
    Mode mode_;
    bool has_skip_key_ = false;
    std::string_view skip_key_;
    size_t offset_ = 0;
};

/// A null shared by all views that need a placeholder.
const nlohmann::json& null_node();

class Value::Sequence {
public:
    Sequence(const nlohmann::json::array_t& array, size_t offset, Mode mode)
        : array_(&array), index_(offset), start_(offset), mode_(mode), current_(null_node(), mode) {}
    /// Moves to the next element; false at the end of the array.
    std::expected<bool, std::string> next() {
        if (index_ >= array_->size()) return false;
        current_ = Value((*array_)[index_++], mode_);
        return true;
    }
    Value& element() { return current_; }
    /// Passes over the elements not yet read and returns how many there were.
    std::expected<size_t, std::string> drain() {
        const size_t n = array_->size() - index_;
        index_ = array_->size();
        return n;
    }
    /// Elements of the view in all; used only to reserve list capacity.
    size_t size_hint() const { return array_->size() - start_; }

private:
    const nlohmann::json::array_t* array_;
    size_t index_;
    size_t start_;
    Mode mode_;
    Value current_;
};

}  // namespace morvane::json
