// Option enumerations: a closed list of texts in declaration order, each naming a value (an alias
// is simply a second text for the same value). Read from a text, or from an object with one entry
// whose value is null (in buffered content also an empty object); written as the value's first
// text. One enumeration may name a catch-all value that every other text selects.
//
//   inline const auto& json_table(json::Tag<OutputFormat>) {
//       static const auto table = json::options<OutputFormat>({
//           {"jpeg", OutputFormat::Jpeg}, {"png", OutputFormat::Png}, {"webp", OutputFormat::Webp}});
//       return table;
//   }
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/messages.hpp"
#include "json/reader_core.hpp"
#include "json/writer.hpp"

namespace morvane::json {

template <class E>
class OptionTable {
public:
    struct Entry {
        std::string_view text;
        E value;
    };

    OptionTable(std::initializer_list<Entry> entries, std::optional<E> catch_all = std::nullopt)
        : entries_(entries), catch_all_(catch_all) {
        for (const auto& e : entries_) texts_.push_back(e.text);
    }

    /// The accepted texts in declaration order (the unknown-variant list).
    std::span<const std::string_view> texts() const { return texts_; }

    /// The variant matcher: the value whose text equals `text` byte for byte, the catch-all, or
    /// the unknown-variant refusal.
    Result<E> match(std::string_view text) const {
        for (const auto& e : entries_)
            if (e.text == text) return e.value;
        if (catch_all_) return *catch_all_;
        return std::unexpected(unknown_variant(text, texts_));
    }

    /// The value's text for writers (its first text).
    std::string_view text_of(E value) const {
        for (const auto& e : entries_)
            if (e.value == value) return e.text;
        return {};
    }

    template <class Src>
    Result<E> read(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Kind::String) {
            auto text = src.take_string();
            if (!text) return std::unexpected(std::move(text.error()));
            return match(*text);
        }
        if (*k != Kind::Object) return detail::refuse_type(src, "string or map");

        // The whole object is looked at first: its entry count decides before the name does.
        size_t count = 0;
        std::string name;
        bool payload_ok = false;
        std::string payload_found;
        auto visited = src.entries([&](std::string_view key, auto& v) -> Result<void> {
            if (count++ != 0) return v.skip();
            name.assign(key);
            auto pk = v.peek();
            if (!pk) return std::unexpected(std::move(pk.error()));
            payload_ok = *pk == Kind::Null || (*pk == Kind::Object && v.buffered() && detail::is_empty_object(v));
            if (payload_ok) return v.skip();
            auto found = detail::describe_and_skip(v);
            if (!found) return std::unexpected(std::move(found.error()));
            payload_found = std::move(*found);
            return {};
        });
        if (!visited) return std::unexpected(std::move(visited.error()));
        if (count != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        auto value = match(name);
        if (!value) return value;
        if (!payload_ok) return std::unexpected(invalid_type(payload_found, "unit"));
        return value;
    }

    void write(Writer& w, E value) const { w.string(text_of(value)); }

private:
    std::vector<Entry> entries_;
    std::vector<std::string_view> texts_;
    std::optional<E> catch_all_;
};

template <class E>
OptionTable<E> options(std::initializer_list<typename OptionTable<E>::Entry> entries) {
    return OptionTable<E>(entries);
}

/// An enumeration where every text other than the listed ones selects `catch_all`.
template <class E>
OptionTable<E> options_with_catch_all(std::initializer_list<typename OptionTable<E>::Entry> entries, E catch_all) {
    return OptionTable<E>(entries, catch_all);
}

}  // namespace morvane::json
