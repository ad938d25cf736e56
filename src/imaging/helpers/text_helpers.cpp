// Name sanitising, Latin-1 to UTF-8 and line splitting. White space is the Unicode White_Space set,
// so a no-break or ideographic space around a line is trimmed like an ASCII one.
#include "imaging/helpers/text_helpers.hpp"

namespace morvane::imaging {

void push_sanitized_name(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        const bool reserved = c == '/' || c == ':' || c == '\\' || c == '\0';
        out.push_back(reserved ? '_' : c);
    }
}

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos && c != '\0') out.push_back(c);
    return out;
}

void push_latin1(std::span<const uint8_t> bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
}

namespace {

bool is_white_space(char32_t c) {
    // Unicode White_Space property (stable since Unicode 6.3).
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Byte length of the white-space character at the start of `s`, 0 when there is none. Only
// well-formed sequences count; anything else is content.
size_t leading_space_len(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<uint8_t>(s[0]);
    if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
    size_t len = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else {
        return 0;  // no white space needs four bytes
    }
    if (s.size() < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Reject overlong forms so that C0 A0 is not read as a space.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return 0;
    return is_white_space(c) ? len : 0;
}

// Byte length of the white-space character at the end of `s`, 0 when there is none.
size_t trailing_space_len(std::string_view s) {
    // A white-space character is at most three bytes; find where the last character starts.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const auto b = static_cast<uint8_t>(s[s.size() - len]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: the character starts earlier
        return leading_space_len(s.substr(s.size() - len)) == len ? len : 0;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (const size_t n = leading_space_len(s)) s.remove_prefix(n);
    while (const size_t n = trailing_space_len(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

std::optional<std::string_view> next_trimmed_line(std::string_view& cursor) {
    while (!cursor.empty()) {
        const size_t lf = cursor.find('\n');
        std::string_view line = cursor.substr(0, lf);
        cursor.remove_prefix(lf == std::string_view::npos ? cursor.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) return line;
    }
    return std::nullopt;
}

std::string_view trim_white_space(std::string_view text) { return trim(text); }

}  // namespace morvane::imaging
