// The compact streaming writer of replies and event payloads: one growing buffer, no document
// tree, members in the order they are written, the float layout and escaping of our replies.
// `write_as` writes any value whose type has a JSON table, a scalar, a text, a list or an
// optional (null when absent); `to_json` gives the whole text of one value.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/table_tag.hpp"

namespace morvane::json {

class Writer {
public:
    Writer() { out_.reserve(128); }

    void null_value();
    void boolean(bool value);
    void u64(uint64_t value);
    void i64(int64_t value);
    /// Shortest round-trip digits; plain for decimal exponents -5..15 (`2.0`, `0.00001`), else
    /// `1e+16` / `1e-6`; NaN and the infinities as `null`.
    void f64(double value);
    /// The same layouts with the shortest digits of the 32-bit value.
    void f32(float value);
    void string(std::string_view text);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    /// The next member's name; the value written next belongs to it.
    void key(std::string_view name);

    /// A member that is always written.
    template <class T>
    void member(std::string_view name, const T& value);
    /// An optional member written as `null` when absent.
    template <class T>
    void member_or_null(std::string_view name, const std::optional<T>& value);
    /// An optional member left out entirely when absent.
    template <class T>
    void member_if_present(std::string_view name, const std::optional<T>& value);
    /// A flag written only when true.
    void member_if_true(std::string_view name, bool value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate() {
        if (need_comma_) out_.push_back(',');
    }
    std::string out_;
    bool need_comma_ = false;
};

/// A file-system path as UTF-8 text; bytes that are not UTF-8 become U+FFFD (lossy, like every
/// path the interface shows).
std::string path_to_text(const std::filesystem::path& path);

template <class T>
void write_as(Writer& w, const T& value);

namespace detail {
template <class T>
struct IsVectorW : std::false_type {};
template <class E, class A>
struct IsVectorW<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsOptionalW : std::false_type {};
template <class E>
struct IsOptionalW<std::optional<E>> : std::true_type {};
}  // namespace detail

template <class T>
void write_as(Writer& w, const T& value) {
    if constexpr (HasJsonTable<T>) {
        json_table(Tag<T>{}).write(w, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        w.u64(value);
    } else if constexpr (std::is_integral_v<T>) {
        w.i64(value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.f64(value);
    } else if constexpr (std::is_same_v<T, float>) {
        w.f32(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        w.string(path_to_text(value));
    } else if constexpr (std::is_same_v<T, std::array<float, 2>>) {
        w.begin_array();
        w.f32(value[0]);
        w.f32(value[1]);
        w.end_array();
    } else if constexpr (detail::IsVectorW<T>::value) {
        w.begin_array();
        for (const auto& e : value) write_as(w, e);
        w.end_array();
    } else if constexpr (detail::IsOptionalW<T>::value) {
        if (value) write_as(w, *value);
        else w.null_value();
    } else {
        static_assert(sizeof(T) == 0, "no JSON writer for this type: declare json_table(Tag<T>)");
    }
}

template <class T>
void Writer::member(std::string_view name, const T& value) {
    key(name);
    write_as(*this, value);
}

template <class T>
void Writer::member_or_null(std::string_view name, const std::optional<T>& value) {
    key(name);
    if (value) write_as(*this, *value);
    else null_value();
}

template <class T>
void Writer::member_if_present(std::string_view name, const std::optional<T>& value) {
    if (!value) return;
    key(name);
    write_as(*this, *value);
}

/// The compact JSON text of `value`.
template <class T>
std::string to_json(const T& value) {
    Writer w;
    write_as(w, value);
    return w.take();
}

}  // namespace morvane::json
