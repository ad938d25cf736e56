// Message templates and value descriptions of the refusal texts.
#include "json/messages.hpp"

#include "json/number_text.hpp"
#include "json/string_escape.hpp"

namespace morvane::json {

// Builds refusal sentences, each by appending to one local string. The found_ functions and the
// two element-count helpers return fragments to pass as the found or expected argument of a
// sentence builder: invalid_type(found_unsigned(5), "a string") gives "invalid type: integer `5`,
// expected a string". Numbers go through the shared append_ functions, so they read as the writer
// lays them out. Only found_string escapes its text; the sentence builders copy their arguments as
// given.
std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(found).append(", expected ").append(expected);
    return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    std::string s = "invalid value: ";
    s.append(found).append(", expected ").append(expected);
    return s;
}

std::string invalid_length(uint64_t count, std::string_view expected) {
    std::string s = "invalid length ";
    append_u64(s, count);
    s.append(", expected ").append(expected);
    return s;
}

std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s.append(key).push_back('`');
    return s;
}

std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s.append(key).push_back('`');
    return s;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
    std::string s = "unknown variant `";
    s.append(text).append("`, expected ");
    // Appends straight to s, so calls must come in output order.
    const auto quoted = [&](std::string_view t) { s.append("`").append(t).append("`"); };
    // Two texts a and b give "`a` or `b`"; three give "one of `a`, `b`, `c`". The list keeps the
    // order of the span.
    switch (accepted.size()) {
        case 0: s.append("nothing"); break;
        case 1: quoted(accepted[0]); break;
        case 2:
            quoted(accepted[0]);
            s.append(" or ");
            quoted(accepted[1]);
            break;
        default:
            s.append("one of ");
            for (size_t i = 0; i < accepted.size(); ++i) {
                if (i) s.append(", ");
                quoted(accepted[i]);
            }
    }
    return s;
}

std::string found_unsigned(uint64_t value) {
    std::string s = "integer `";
    append_u64(s, value);
    s.push_back('`');
    return s;
}

std::string found_negative(int64_t value) {
    std::string s = "integer `";
    append_i64(s, value);
    s.push_back('`');
    return s;
}

std::string found_float(double value) {
    std::string s = "floating point `";
    // A whole value keeps its point, so 90 reads `90.0` and stays distinct from an integer; NaN
    // and the infinities read `null`.
    append_f64(s, value);
    s.push_back('`');
    return s;
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_string(std::string_view text) {
    std::string s = "string \"";
    append_escaped(s, text);
    s.push_back('"');
    return s;
}

std::string with_elements(std::string_view description, size_t n) {
    std::string s(description);
    s.append(" with ");
    append_u64(s, n);
    // Zero takes the plural: "with 0 elements".
    s.append(n == 1 ? " element" : " elements");
    return s;
}

std::string elements_in_sequence(size_t n) {
    std::string s;
    append_u64(s, n);
    s.append(n == 1 ? " element in sequence" : " elements in sequence");
    return s;
}

}  // namespace morvane::json
