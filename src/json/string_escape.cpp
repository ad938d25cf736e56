// Escaping runs over the text once and copies unescaped stretches whole, so long paths cost one
// append each.
#include "json/string_escape.hpp"

#include <cstdint>

namespace morvane::json {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are ill-formed; on 0,
// `bad` is the length of the maximal subpart to replace (at least 1).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = b(i);
    bad = 1;
    if (lead < 0x80) return 1;
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    // Leads 0xC0 and 0xC1 could only spell overlong forms of ASCII, so they join stray
    // continuation bytes in the final branch, where `bad` stays 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Only the second byte's range ever narrows: after 0xE0 and 0xF0 it bars overlong forms,
        // after 0xED the surrogates, after 0xF4 anything above U+10FFFF.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const uint8_t c = b(i + k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
        // Grows only once a byte is accepted, so the offending byte is left for the next call: E2
        // 82 41 ends with `bad` 2, and 41 is then read as "A".
        bad = k + 1;
    }
    return need + 1;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed, bytes from 0x80 up would compare below 0x20 and
        // be escaped as controls.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The pending stretch must go out before the escape to keep the order; between adjacent
        // escapes it is empty.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 1;
        const size_t len = utf8_sequence(bytes, i, bad);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            // `bad` is at least 1, so the loop moves on even over ill-formed input.
            i += bad;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 1;
        const size_t len = utf8_sequence(bytes, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace morvane::json
