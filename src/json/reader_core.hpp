// The value readers every record member goes through: integers with per-width range checks,
// floats, booleans, texts, lists, optional values and point pairs, plus `read_as<T>`, which picks
// the reader for a member type (a type with a JSON table reads through its table).
//
// A reader is generic over its source. Two sources exist: `Value` (a parsed IPC value, direct or
// buffered) and `TextCursor` (the document reader). Both offer: peek() -> Kind, buffered(),
// take_bool/take_unsigned/take_negative/take_float/take_string, take_found() (the {found}
// description; consumes the value, or only the opening bracket of a container), skip(),
// entries(f) with f(key, source&), and sequence() with next()/element()/drain()/size_hint().
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/messages.hpp"
#include "json/table_tag.hpp"
#include "json/value.hpp"

namespace morvane::json {

template <class T, class Src>
Result<T> read_as(Src& src);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {
    using Element = E;
};
template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {
    using Element = E;
};

template <class Src>
std::unexpected<std::string> refuse_type(Src& src, std::string_view expected) {
    auto found = src.take_found();
    if (!found) return std::unexpected(std::move(found.error()));
    return std::unexpected(invalid_type(*found, expected));
}

/// The {found} text of a value, consuming all of it (containers are skipped whole), for checks
/// that must look past the value before refusing it.
template <class Src>
Result<std::string> describe_and_skip(Src& src) {
    auto k = src.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    if (*k == Kind::Array || *k == Kind::Object) {
        if (auto s = src.skip(); !s) return std::unexpected(std::move(s.error()));
        return std::string(*k == Kind::Array ? "sequence" : "map");
    }
    return src.take_found();
}

template <class Src>
bool is_empty_object(Src& src) {
    if constexpr (requires { src.size(); }) return src.size() == 0;
    else return false;
}

/// Nearest float; magnitudes past the float range become infinite (a plain cast would be
/// undefined there). The threshold is FLT_MAX plus half an ulp: from there on, rounding to
/// nearest gives infinity.
inline float narrow_to_f32(double d) {
    constexpr double overflow = 0x1.ffffffp127;
    if (d >= overflow) return std::numeric_limits<float>::infinity();
    if (d <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace detail

/// Integers: a JSON integer inside the range of I; out of range "invalid value: integer `n`,
/// expected {word}"; any other kind (a float included, even 90.0) "invalid type".
template <class I>
struct IntReader {
    std::string_view word;
    template <class Src>
    Result<I> operator()(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Kind::Unsigned) {
            auto v = src.take_unsigned();
            if (!v) return std::unexpected(std::move(v.error()));
            if (*v > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                return std::unexpected(invalid_value(found_unsigned(*v), word));
            return static_cast<I>(*v);
        }
        if (*k == Kind::Negative) {
            auto v = src.take_negative();
            if (!v) return std::unexpected(std::move(v.error()));
            if constexpr (std::is_unsigned_v<I>) {
                return std::unexpected(invalid_value(found_negative(*v), word));
            } else {
                if (*v < static_cast<int64_t>(std::numeric_limits<I>::min()))
                    return std::unexpected(invalid_value(found_negative(*v), word));
                return static_cast<I>(*v);
            }
        }
        return detail::refuse_type(src, word);
    }
};

/// Floats: any JSON number, converted to the nearest value of F; no range check.
template <class F>
struct FloatReader {
    template <class Src>
    Result<F> operator()(Src& src) const {
        constexpr std::string_view word = std::is_same_v<F, float> ? "f32" : "f64";
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        double d;
        switch (*k) {
            case Kind::Unsigned: {
                auto v = src.take_unsigned();
                if (!v) return std::unexpected(std::move(v.error()));
                if constexpr (std::is_same_v<F, float>) return static_cast<float>(*v);
                d = static_cast<double>(*v);
                break;
            }
            case Kind::Negative: {
                auto v = src.take_negative();
                if (!v) return std::unexpected(std::move(v.error()));
                if constexpr (std::is_same_v<F, float>) return static_cast<float>(*v);
                d = static_cast<double>(*v);
                break;
            }
            case Kind::Float: {
                auto v = src.take_float();
                if (!v) return std::unexpected(std::move(v.error()));
                d = *v;
                break;
            }
            default: return detail::refuse_type(src, word);
        }
        if constexpr (std::is_same_v<F, float>) return detail::narrow_to_f32(d);
        else return d;
    }
};

struct BoolReader {
    template <class Src>
    Result<bool> operator()(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Kind::Bool) return src.take_bool();
        return detail::refuse_type(src, "a boolean");
    }
};

/// Texts: only a JSON string; its content is not checked.
struct StringReader {
    template <class Src>
    Result<std::string> operator()(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Kind::String) return src.take_string();
        return detail::refuse_type(src, "a string");
    }
};

/// Reads a T with the reader `read_as` picks for it.
template <class T>
struct AutoReader {
    template <class Src>
    Result<T> operator()(Src& src) const {
        return read_as<T>(src);
    }
};

/// Lists: a JSON array whose elements are read in order; the first refused element refuses the
/// list with its own message. Capacity is reserved for at most 1 MiB of elements up front.
template <class E, class ElementReader = AutoReader<E>>
struct ListReader {
    ElementReader element{};
    template <class Src>
    Result<std::vector<E>> operator()(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k != Kind::Array) return detail::refuse_type(src, "a sequence");
        auto seq = src.sequence();
        std::vector<E> out;
        constexpr size_t cap = (size_t{1} << 20) / (sizeof(E) ? sizeof(E) : 1);
        out.reserve(std::min(seq.size_hint(), cap));
        for (;;) {
            auto more = seq.next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto v = element(seq.element());
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
        return out;
    }
};

/// Optional values outside records (list elements, optional arguments): null gives none.
template <class E, class Inner = AutoReader<E>>
struct OptionalReader {
    Inner inner{};
    template <class Src>
    Result<std::optional<E>> operator()(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k == Kind::Null) {
            if (auto s = src.skip(); !s) return std::unexpected(std::move(s.error()));
            return std::optional<E>{};
        }
        auto v = inner(src);
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<E>(std::move(*v));
    }
};

/// A point pair: an array of exactly two numbers, x then y, each read as a 32-bit float.
struct PointPairReader {
    template <class Src>
    Result<std::array<float, 2>> operator()(Src& src) const {
        constexpr std::string_view expected = "an array of length 2";
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k != Kind::Array) return detail::refuse_type(src, expected);
        auto seq = src.sequence();
        std::array<float, 2> out{};
        for (size_t i = 0; i < 2; ++i) {
            auto more = seq.next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::unexpected(invalid_length(i, expected));
            auto v = FloatReader<float>{}(seq.element());
            if (!v) return std::unexpected(std::move(v.error()));
            out[i] = *v;
        }
        auto extra = seq.drain();
        if (!extra) return std::unexpected(std::move(extra.error()));
        if (*extra)
            return std::unexpected(invalid_length(
                2 + *extra, src.buffered() ? elements_in_sequence(2) : std::string(fewer_elements_in_array)));
        return out;
    }
};

/// Type words of the integer readers; `usize` is the u64 reader of members that count sizes.
inline constexpr IntReader<uint8_t> u8_reader{"u8"};
inline constexpr IntReader<uint16_t> u16_reader{"u16"};
inline constexpr IntReader<uint32_t> u32_reader{"u32"};
inline constexpr IntReader<uint64_t> u64_reader{"u64"};
inline constexpr IntReader<uint64_t> usize_reader{"usize"};
inline constexpr IntReader<int32_t> i32_reader{"i32"};
inline constexpr IntReader<int64_t> i64_reader{"i64"};

template <class T, class Src>
Result<T> read_as(Src& src) {
    if constexpr (HasJsonTable<T>) {
        return json_table(Tag<T>{}).read(src);
    } else if constexpr (std::is_same_v<T, bool>) {
        return BoolReader{}(src);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return u8_reader(src);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return u16_reader(src);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return u32_reader(src);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return u64_reader(src);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return i32_reader(src);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return i64_reader(src);
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        return FloatReader<T>{}(src);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return StringReader{}(src);
    } else if constexpr (std::is_same_v<T, std::array<float, 2>>) {
        return PointPairReader{}(src);
    } else if constexpr (detail::IsVector<T>::value) {
        return ListReader<typename detail::IsVector<T>::Element>{}(src);
    } else if constexpr (detail::IsOptional<T>::value) {
        return OptionalReader<typename detail::IsOptional<T>::Element>{}(src);
    } else {
        static_assert(sizeof(T) == 0, "no JSON reader for this type: declare json_table(Tag<T>)");
    }
}

}  // namespace morvane::json
