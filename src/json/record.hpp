// Record field tables: each record is declared once as a list of fields (key, member, presence,
// default or default builder, reader), and the table yields the object form, the positional-array
// form, the expecting and length texts, the missing-field order and the writer.
//
//   inline const auto& json_table(json::Tag<GifFrame>) {
//       static const auto table = json::record<GifFrame>("GifFrame",
//           json::required("index", &GifFrame::index),
//           json::optional("delayCs", &GifFrame::delay_cs),
//           json::defaulted("name", &GifFrame::name, "frame"));
//       return table;
//   }
//
// Object form: entries in the source's order, unknown keys passed over unread, a known key met
// twice refused (only a text document can hold one twice), value errors before missing fields,
// missing required fields in declaration order. Array form: members by position; a short array
// refuses the first missing required member with its position, a long one with its length.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/messages.hpp"
#include "json/reader_core.hpp"
#include "json/writer.hpp"

namespace morvane::json {

/// Required: refused when missing. Optional: absent and null both give none. Defaulted: absent
/// gives the default; null is a wrong kind like any other.
enum class Presence : uint8_t { Required, Optional, Defaulted };

/// How a writer treats an absent optional member.
enum class WhenAbsent : uint8_t { WriteNull, LeaveOut };

struct NoDefault {};

/// A default given as a value (copied on each use).
template <class M>
struct ConstantDefault {
    M value;
    M operator()() const { return value; }
};

/// One member of a record table. `Inner` is what the reader yields: the member type itself, or
/// X for an optional member held as std::optional<X>.
template <class R, class M, class Inner, class Rd, class D>
struct Field {
    using Record = R;
    using Member = M;
    std::string_view key;
    M R::*member;
    Presence presence;
    Rd reader;
    D make_default;
    WhenAbsent when_absent = WhenAbsent::WriteNull;
    bool only_when_true = false;

    /// The same field read by another reader (`usize_reader`, a custom option reader, ...).
    template <class Rd2>
    Field<R, M, Inner, Rd2, D> read_with(Rd2 other) const {
        return {key, member, presence, other, make_default, when_absent, only_when_true};
    }
    /// Writers leave this optional member out when it is absent (instead of writing null).
    Field left_out_when_absent() const {
        Field f = *this;
        f.when_absent = WhenAbsent::LeaveOut;
        return f;
    }
    /// Writers write this flag only when it is true.
    Field written_when_true() const {
        Field f = *this;
        f.only_when_true = true;
        return f;
    }
};

template <class R, class M>
Field<R, M, M, AutoReader<M>, NoDefault> required(std::string_view key, M R::*member) {
    return {key, member, Presence::Required, {}, {}};
}

template <class R, class X>
Field<R, std::optional<X>, X, AutoReader<X>, NoDefault> optional(std::string_view key, std::optional<X> R::*member) {
    return {key, member, Presence::Optional, {}, {}};
}

/// `fallback` is either the default value or a builder called for each record that needs it
/// (`default_background_color`, `default_outline_shadow`, ...).
template <class R, class M, class V>
auto defaulted(std::string_view key, M R::*member, V fallback) {
    if constexpr (std::is_invocable_r_v<M, V>) {
        return Field<R, M, M, AutoReader<M>, V>{key, member, Presence::Defaulted, {}, fallback};
    } else {
        return Field<R, M, M, AutoReader<M>, ConstantDefault<M>>{key, member, Presence::Defaulted, {},
                                                                 ConstantDefault<M>{M(fallback)}};
    }
}

/// Result-side spellings: always written; null when absent; left out when absent; only when true.
template <class R, class M>
auto member(std::string_view key, M R::*m) {
    return required(key, m);
}
template <class R, class X>
auto nullable(std::string_view key, std::optional<X> R::*m) {
    return optional(key, m);
}
template <class R, class X>
auto left_out_when_absent(std::string_view key, std::optional<X> R::*m) {
    return optional(key, m).left_out_when_absent();
}
template <class R>
auto written_when_true(std::string_view key, bool R::*m) {
    return defaulted(key, m, false).written_when_true();
}

template <class R, class... Fs>
class RecordTable {
public:
    static constexpr size_t field_count = sizeof...(Fs);

    RecordTable(std::string description, Fs... fields) : fields_(std::move(fields)...) {
        keys_ = std::apply([](const auto&... f) { return std::array<std::string_view, field_count>{f.key...}; },
                           fields_);
        describe_as(std::move(description));
    }

    /// Renames the record in its messages ("struct variant Owner::Variant" for a variant body).
    void describe_as(std::string description) {
        expecting_ = std::move(description);
        const bool any_required =
            std::apply([](const auto&... f) { return ((f.presence == Presence::Required) || ... || false); }, fields_);
        length_text_ = any_required ? with_elements(expecting_, field_count) : std::string();
    }

    /// "struct X" (or "struct variant X::V").
    const std::string& expecting() const { return expecting_; }
    /// "struct X with N elements"; empty for a record without required members.
    const std::string& length_text() const { return length_text_; }
    /// Member keys in declaration order.
    std::span<const std::string_view> keys() const { return keys_; }
    /// The field matcher: the key's declaration index counted from 0, or field_count for a key
    /// that is no member's. Exact comparison, letter case included.
    size_t field_index(std::string_view key) const {
        for (size_t i = 0; i < field_count; ++i)
            if (keys_[i] == key) return i;
        return field_count;
    }

    template <class Src>
    Result<R> read(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Kind::Object) return read_object(src);
        if (*k == Kind::Array) return read_array(src);
        return detail::refuse_type(src, expecting_);
    }

    void write(Writer& w, const R& record) const {
        w.begin_object();
        write_members(w, record);
        w.end_object();
    }

    /// The members alone, for a body written beside a tag.
    void write_members(Writer& w, const R& record) const {
        std::apply([&](const auto&... f) { (write_field(w, f, record), ...); }, fields_);
    }

private:
    using Indices = std::index_sequence_for<Fs...>;

    template <class F, class Src>
    static Result<void> read_field(const F& f, Src& v, R& out) {
        if constexpr (detail::IsOptional<typename F::Member>::value) {
            if (f.presence == Presence::Optional) {
                auto k = v.peek();
                if (!k) return std::unexpected(std::move(k.error()));
                if (*k == Kind::Null) {
                    out.*f.member = std::nullopt;
                    return v.skip();
                }
            }
        }
        auto value = f.reader(v);
        if (!value) return std::unexpected(std::move(value.error()));
        out.*f.member = std::move(*value);
        return {};
    }

    // What an absent member becomes: its default, none, or (required) a refusal.
    template <class F>
    static bool fill_absent(const F& f, R& out) {
        if (f.presence == Presence::Required) return false;
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.make_default)>, NoDefault>) {
            if (f.presence == Presence::Defaulted) out.*f.member = f.make_default();
        }
        return true;
    }

    template <class Src, size_t... Is>
    Result<void> read_field_at(size_t index, Src& v, R& out, std::index_sequence<Is...>) const {
        Result<void> r;
        (void)((index == Is ? (r = read_field(std::get<Is>(fields_), v, out), true) : false) || ...);
        return r;
    }

    template <class Src>
    Result<R> read_object(Src& src) const {
        R out{};
        std::array<bool, field_count> seen{};
        auto visited = src.entries([&](std::string_view key, auto& v) -> Result<void> {
            const size_t i = field_index(key);
            if (i == field_count) return v.skip();
            if (seen[i]) return std::unexpected(duplicate_field(key));
            seen[i] = true;
            return read_field_at(i, v, out, Indices{});
        });
        if (!visited) return std::unexpected(std::move(visited.error()));
        std::string_view missing;
        bool refused = false;
        size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                (void)(((seen[i++] || fill_absent(f, out)) || (missing = f.key, refused = true, false)) && ...);
            },
            fields_);
        if (refused) return std::unexpected(missing_field(missing));
        return out;
    }

    template <class Src>
    Result<R> read_array(Src& src) const {
        R out{};
        auto seq = src.sequence();
        bool ended = false;
        Result<void> r;
        size_t position = 0;
        std::apply(
            [&](const auto&... f) {
                (void)((step_array(f, seq, out, ended, r, position++)) && ...);
            },
            fields_);
        if (!r) return std::unexpected(std::move(r.error()));
        if (!ended) {
            auto extra = seq.drain();
            if (!extra) return std::unexpected(std::move(extra.error()));
            if (*extra)
                return std::unexpected(invalid_length(field_count + *extra, src.buffered()
                                                                                ? elements_in_sequence(field_count)
                                                                                : std::string(fewer_elements_in_array)));
        }
        return out;
    }

    // One member of the array form; false stops the walk (r then holds the refusal).
    template <class F, class Seq>
    bool step_array(const F& f, Seq& seq, R& out, bool& ended, Result<void>& r, size_t position) const {
        if (!ended) {
            auto more = seq.next();
            if (!more) {
                r = std::unexpected(std::move(more.error()));
                return false;
            }
            ended = !*more;
        }
        if (!ended) {
            r = read_field(f, seq.element(), out);
            return r.has_value();
        }
        if (!fill_absent(f, out)) {
            r = std::unexpected(invalid_length(position, length_text_));
            return false;
        }
        return true;
    }

    template <class F>
    static void write_field(Writer& w, const F& f, const R& record) {
        const auto& value = record.*f.member;
        if constexpr (std::is_same_v<typename F::Member, bool>) {
            if (f.only_when_true && !value) return;
        }
        if constexpr (detail::IsOptional<typename F::Member>::value) {
            if (!value) {
                if (f.when_absent == WhenAbsent::WriteNull) {
                    w.key(f.key);
                    w.null_value();
                }
                return;
            }
            w.key(f.key);
            write_as(w, *value);
        } else {
            w.key(f.key);
            write_as(w, value);
        }
    }

    std::tuple<Fs...> fields_;
    std::array<std::string_view, field_count> keys_{};
    std::string expecting_;
    std::string length_text_;
};

/// The table of record R, described "struct {name}".
template <class R, class... Fs>
RecordTable<R, Fs...> record(std::string_view name, Fs... fields) {
    return RecordTable<R, Fs...>("struct " + std::string(name), std::move(fields)...);
}

}  // namespace morvane::json
