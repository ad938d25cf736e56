// path_key through ICU: UTF-8 -> UTF-16 with U+FFFD substitution, u_strToLower in the root locale,
// back to UTF-8. ICU reports buffer sizes by preflighting, so each step sizes its own output.
#include "imaging/helpers/path_key.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>
#include <string_view>
#include <vector>

namespace morvane::imaging {

namespace {

// ICU lengths are int32_t; a path longer than that cannot come from a file system.
bool fits_icu_length(size_t n) { return n <= static_cast<size_t>(INT32_MAX); }

std::u16string utf8_to_utf16_lossy(std::string_view text) {
    if (!fits_icu_length(text.size())) return {};
    std::u16string out;
    // UTF-16 never needs more code units than UTF-8 has bytes (U+FFFD included).
    out.resize(text.size());
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};  // cannot happen: the buffer is large enough and U+FFFD is valid
    out.resize(static_cast<size_t>(len));
    return out;
}

std::u16string lower_root(const std::u16string& text) {
    if (text.empty()) return {};
    std::u16string out;
    // Full lower-casing can grow a string (U+0130 becomes two code units); retry with the
    // preflighted size when the first guess is short.
    out.resize(text.size() + 8);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR && len > 0) {
            out.resize(static_cast<size_t>(len));
            continue;
        }
        if (U_FAILURE(err)) return text;
        out.resize(static_cast<size_t>(len));
        return out;
    }
    return text;
}

std::string utf16_to_utf8(const std::u16string& text) {
    if (text.empty()) return {};
    std::string out;
    // At most three UTF-8 bytes per UTF-16 code unit (a surrogate pair is 2 units -> 4 bytes).
    if (!fits_icu_length(text.size() * 3)) return {};
    out.resize(text.size() * 3);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};
    out.resize(static_cast<size_t>(len));
    return out;
}

}  // namespace

std::string lossy_utf8(std::string_view text) { return utf16_to_utf8(utf8_to_utf16_lossy(text)); }

std::string unicode_lower(std::string_view text) {
    // ASCII text lower-cases the same under every Unicode mapping; most paths are ASCII, and a
    // rename batch keys thousands of them.
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return utf16_to_utf8(lower_root(utf8_to_utf16_lossy(text)));
}

std::string path_key(const std::filesystem::path& path) {
    // On Linux the native form is the file name's bytes, which are meant to be UTF-8.
    return unicode_lower(path.native());
}

}  // namespace morvane::imaging
