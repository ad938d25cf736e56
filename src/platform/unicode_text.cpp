// UTF-8 decoding and the White_Space property.
#include "platform/unicode_text.hpp"

namespace morvane::platform {
namespace {

/// Decodes one scalar at `i` and advances; ill-formed input yields U+FFFD and one byte.
char32_t next_scalar(std::string_view s, size_t& i, bool& valid) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t need = 0;
    char32_t value = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead byte sets how many continuation bytes follow and the top bits of the value. lo and
    // hi bound the second byte only: after E0 it starts at A0 and after F0 at 90, which shuts out
    // overlong forms; after ED it ends at 9F, which shuts out surrogates; after F4 it ends at 8F,
    // which keeps the value within U+10FFFF. A lead that matches no branch, such as 80, C0 or F5,
    // leaves need at 0.
    if (c >= 0xC2 && c <= 0xDF) { need = 1; value = c & 0x1F; }
    else if (c == 0xE0) { need = 2; value = c & 0x0F; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) { need = 2; value = c & 0x0F; }
    else if (c == 0xED) { need = 2; value = c & 0x0F; hi = 0x9F; }
    else if (c == 0xF0) { need = 3; value = c & 0x07; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) { need = 3; value = c & 0x07; }
    else if (c == 0xF4) { need = 3; value = c & 0x07; hi = 0x8F; }
    for (size_t k = 1; need != 0 && k <= need; ++k) {
        if (i + k >= s.size()) { need = 0; break; }
        unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) { need = 0; break; }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // Only one byte is skipped, so decoding resumes at the very next byte: a text ending in E2 82
    // gives two U+FFFD. valid is only ever cleared here, so callers set it to true once and pass
    // it through the whole walk.
    if (need == 0) {
        valid = false;
        ++i;
        return 0xFFFD;
    }
    i += need + 1;
    return value;
}

}  // namespace

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // A scalar takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    bool valid = true;
    for (size_t i = 0; i < text.size();) out.push_back(next_scalar(text, i, valid));
    return out;
}

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    // Stops at the first ill-formed byte; an empty text is valid.
    for (size_t i = 0; i < text.size() && valid;) next_scalar(text, i, valid);
    return valid;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_white_space(std::string_view text) {
    // Walk scalar by scalar so multi-byte spaces (U+00A0, U+3000) are trimmed whole.
    size_t begin = 0, end = 0;
    bool seen = false;
    bool valid = true;
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        char32_t c = next_scalar(text, i, valid);
        // end moves past each character that is not white space, so inner spaces stay. U+FFFD is
        // not white space, so ill-formed bytes are kept. The result points into the caller's text.
        if (!is_white_space(c)) {
            if (!seen) begin = at;
            seen = true;
            end = i;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace morvane::platform
