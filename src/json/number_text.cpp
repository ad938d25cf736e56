// Number layouts shared by the writer and the refusal messages. std::to_chars gives the shortest
// round-trip digits in scientific form; we only move the decimal point.
#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace morvane::json {
namespace {

// `sci` is to_chars scientific output: "-d.ddde+XX" (the sign and the fraction optional).
void lay_out(std::string& out, std::string_view sci) {
    // The sign goes out first so that the mantissa holds only digits and a point; negative zero,
    // "-0e+00", becomes "-0.0".
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    const std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    // from_chars accepts a leading '-' but not a '+', so the plus is stepped over: "e+02" gives 2
    // and "e-05" gives -5.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    // The significant digits without the point: "1.2345" -> "12345".
    char digits[32];
    // Shortest round-trip digits of a double number at most 17, so 32 places are enough.
    size_t count = 0;
    for (char c : mantissa)
        if (c != '.') digits[count++] = c;
    const std::string_view d(digits, count);

    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= 0) {
            // Digits before the point: "1.2345e+02" has exponent 2, so three go first, giving
            // "123.45". With too few digits zeros fill up, so "1.5e+03" gives "1500.0".
            const size_t int_len = static_cast<size_t>(exponent) + 1;
            if (d.size() <= int_len) {
                out.append(d);
                out.append(int_len - d.size(), '0');
                out.append(".0");
            } else {
                out.append(d.substr(0, int_len));
                out.push_back('.');
                out.append(d.substr(int_len));
            }
        } else {
            out.append("0.");
            // The "0." already accounts for one step of the exponent: "1.5e-03" needs two more
            // zeros and gives "0.0015".
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out.append(d);
        }
        return;
    }
    out.push_back(d.front());
    if (d.size() > 1) {
        out.push_back('.');
        out.append(d.substr(1));
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // Writing the magnitude as an integer drops the zero padding of to_chars: "1e-07" becomes
    // "1e-7".
    append_u64(out, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent));
}

}  // namespace

void append_u64(std::string& out, uint64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so res.ptr marks the end; the largest value takes 20
    // digits.
    out.append(buf, res.ptr);
}

void append_i64(std::string& out, int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_f64(std::string& out, double value) {
    // Must come before lay_out, which relies on finding an 'e' that the text of NaN or an infinity
    // lacks.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    lay_out(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void append_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buf[32];
    // The float overload picks the digits; widening to double first would turn 0.1f into
    // 0.10000000149011612.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    lay_out(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

}  // namespace morvane::json
