// Internally tagged options, read in two stages. First the tag: the entry under the tag key of
// an object (anywhere among its keys) or the first element of an array; a text naming a variant
// (in buffered content also the variant's index). Then the variant's body from the remainder,
// a view of the same value without the tag, always read as buffered content.
//
//   using GifLoopMode = std::variant<LoopKeep, LoopForever, LoopOnce, LoopCount>;
//   inline const auto& json_table(json::Tag<GifLoopMode>) {
//       static const auto table = json::tagged<GifLoopMode>("GifLoopMode", "kind",
//           json::unit_variant<LoopKeep>("keep"), ...,
//           json::struct_variant<LoopCount>("count", "Count", json::required("times", &LoopCount::times)));
//       return table;
//   }
//
// The option type is anything constructible from each variant's body type (a std::variant of
// them, as a rule). A record variant (`record_variant<Alt>`) reads its body with Alt's own table.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/messages.hpp"
#include "json/reader_core.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace morvane::json {

/// A variant with nothing besides the tag.
template <class Alt>
struct UnitVariant {
    using Body = Alt;
    std::string_view text;
    void name_in(std::string_view) {}
    Result<Alt> read_body(const Value& body) const {
        if (body.kind() == Kind::Array && body.size() != 0)
            return std::unexpected(invalid_length(body.size(), elements_in_sequence(0)));
        return Alt{};
    }
    void write_body(Writer&, const Alt&) const {}
};

/// A variant with its own members beside the tag, described "struct variant {Option}::{Name}".
template <class Alt, class Table>
struct StructVariant {
    using Body = Alt;
    std::string_view text;
    std::string_view name;
    Table table;
    void name_in(std::string_view option) { table.describe_as("struct variant " + std::string(option) + "::" + std::string(name)); }
    Result<Alt> read_body(const Value& body) const {
        Value v = body;
        return table.read(v);
    }
    void write_body(Writer& w, const Alt& alt) const { table.write_members(w, alt); }
};

/// A variant whose body is a separate record type, read with that record's own table.
template <class Alt>
struct RecordVariant {
    using Body = Alt;
    std::string_view text;
    void name_in(std::string_view) {}
    Result<Alt> read_body(const Value& body) const {
        Value v = body;
        return json_table(Tag<Alt>{}).read(v);
    }
    void write_body(Writer& w, const Alt& alt) const { json_table(Tag<Alt>{}).write_members(w, alt); }
};

template <class Alt>
UnitVariant<Alt> unit_variant(std::string_view text) {
    return {text};
}

template <class Alt, class... Fs>
auto struct_variant(std::string_view text, std::string_view name, Fs... fields) {
    using Table = RecordTable<Alt, Fs...>;
    return StructVariant<Alt, Table>{text, name, Table(std::string(name), std::move(fields)...)};
}

template <class Alt>
RecordVariant<Alt> record_variant(std::string_view text) {
    return {text};
}

template <class T, class... Vs>
class TaggedTable {
public:
    static constexpr size_t variant_count = sizeof...(Vs);

    TaggedTable(std::string_view name, std::string_view tag_key, Vs... variants)
        : tag_key_(tag_key), expecting_("internally tagged enum " + std::string(name)), variants_(std::move(variants)...) {
        std::apply(
            [&](auto&... v) {
                (v.name_in(name), ...);
                texts_ = {v.text...};
            },
            variants_);
    }

    const std::string& expecting() const { return expecting_; }
    std::string_view tag_key() const { return tag_key_; }
    std::span<const std::string_view> texts() const { return texts_; }

    /// The tag matcher: the variant index named by `text`, or the unknown-variant refusal.
    Result<size_t> match_tag(std::string_view text) const {
        for (size_t i = 0; i < texts_.size(); ++i)
            if (texts_[i] == text) return i;
        return std::unexpected(unknown_variant(text, texts_));
    }

    /// First stage: the variant index and the remainder view (buffered content).
    Result<std::pair<size_t, Value>> tagged_content(const Value& src) const {
        switch (src.kind()) {
            case Kind::Object: {
                const auto* tag = src.find(tag_key_);
                if (!tag) return std::unexpected(missing_field(tag_key_));
                auto index = read_tag(Value(*tag, src.buffered() ? Mode::Buffered : Mode::Direct));
                if (!index) return std::unexpected(std::move(index.error()));
                return std::pair{*index, src.without_entry(tag_key_)};
            }
            case Kind::Array: {
                if (src.size() == 0) return std::unexpected(missing_field(tag_key_));
                auto seq = src.sequence();
                (void)seq.next();
                auto index = read_tag(seq.element());
                if (!index) return std::unexpected(std::move(index.error()));
                return std::pair{*index, src.elements_from(1)};
            }
            default: return std::unexpected(invalid_type(src.found(), expecting_));
        }
    }

    template <class Src>
    Result<T> read(Src& src) const {
        static_assert(std::is_same_v<std::remove_cvref_t<Src>, Value>,
                      "tagged options are read from parsed values only");
        auto content = tagged_content(src);
        if (!content) return std::unexpected(std::move(content.error()));
        return read_variant(content->first, content->second, std::index_sequence_for<Vs...>{});
    }

    /// Writes {tag: text, body members...} for the variant held.
    void write(Writer& w, const T& value) const
        requires requires { value.index(); }
    {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                std::apply(
                    [&](const auto&... v) {
                        (void)((write_if<Alt>(w, v, alt)) || ...);
                    },
                    variants_);
            },
            value);
    }

private:
    Result<size_t> read_tag(const Value& tag) const {
        switch (tag.kind()) {
            case Kind::String: return match_tag(*tag.take_string());
            case Kind::Unsigned:
                if (tag.buffered()) {
                    const uint64_t i = *tag.take_unsigned();
                    if (i < variant_count) return static_cast<size_t>(i);
                    std::string expected = "variant index 0 <= i < ";
                    expected += std::to_string(variant_count);
                    return std::unexpected(invalid_value(found_unsigned(i), expected));
                }
                [[fallthrough]];
            default: return std::unexpected(invalid_type(tag.found(), "variant identifier"));
        }
    }

    template <size_t... Is>
    Result<T> read_variant(size_t index, const Value& body, std::index_sequence<Is...>) const {
        Result<T> out = std::unexpected(std::string());
        (void)((index == Is ? (out = read_one(std::get<Is>(variants_), body), true) : false) || ...);
        return out;
    }

    template <class V>
    static Result<T> read_one(const V& variant, const Value& body) {
        auto alt = variant.read_body(body);
        if (!alt) return std::unexpected(std::move(alt.error()));
        return T(std::move(*alt));
    }

    template <class Alt, class V>
    bool write_if(Writer& w, const V& variant, const Alt& alt) const {
        if constexpr (std::is_same_v<typename V::Body, Alt>) {
            w.begin_object();
            w.key(tag_key_);
            w.string(variant.text);
            variant.write_body(w, alt);
            w.end_object();
            return true;
        } else {
            return false;
        }
    }

    std::string_view tag_key_;
    std::string expecting_;
    std::tuple<Vs...> variants_;
    std::vector<std::string_view> texts_;
};

template <class T, class... Vs>
TaggedTable<T, Vs...> tagged(std::string_view name, std::string_view tag_key, Vs... variants) {
    return TaggedTable<T, Vs...>(name, tag_key, std::move(variants)...);
}

}  // namespace morvane::json
