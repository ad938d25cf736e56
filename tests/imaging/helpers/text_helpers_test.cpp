// Output-name sanitising, Latin-1 decoding and the trimmed line reader used on the GIF program's
// output.
#include "imaging/helpers/text_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::imaging {
namespace {

using namespace std::string_literals;

// Each slash, colon, backslash or NUL becomes one underscore of its own; runs are not merged, so
// "//::" gives four.
TEST(TextHelpers, PushSanitizedNameReplacesSeparatorsAndNul) {
    struct Case {
        std::string in, expected;
    };
    const Case cases[] = {
        {"a/b:c\\d", "a_b_c_d"},
        {"x\0y"s, "x_y"},
        {"//::", "____"},
        {"caf\u00e9/\u65e5\u672c.png", "caf\u00e9_\u65e5\u672c.png"},  // multi-byte characters untouched
        {"plain name.jpg", "plain name.jpg"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Starting from a non-empty string shows that the function appends and leaves what the
        // caller already had.
        std::string out = "pre-";
        push_sanitized_name(c.in, out);
        EXPECT_EQ(out, "pre-" + c.expected) << c.in;
    }
}

// Bytes below 0x80 stay single, and the others become two UTF-8 bytes: 0xE9 turns into 0xC3 0xA9.
TEST(TextHelpers, PushLatin1EncodesEveryByteAsItsCodePoint) {
    std::string out = "x";
    const std::vector<uint8_t> e9 = {0xE9};
    push_latin1(e9, out);
    EXPECT_EQ(out, "x\u00e9");

    // 0x7F and 0x80 sit on either side of the step from one output byte to two, and 0xFF is the
    // last code point.
    const std::vector<uint8_t> edges = {0x00, 0x41, 0x7F, 0x80, 0xA0, 0xFF};
    std::string s;
    push_latin1(edges, s);
    // The s suffix matters: the expected text begins with a NUL, at which a plain C string would
    // end.
    EXPECT_EQ(s, "\0A\x7F\xC2\x80\xC2\xA0\xC3\xBF"s);

    // All 256 bytes: 128 one-byte and 128 two-byte sequences, each decoding back to its byte.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::string t;
    push_latin1(all, t);
    // 128 * 1 + 128 * 2 = 384. The assertion stops the test here on a wrong size, since the loop
    // below indexes t by position.
    ASSERT_EQ(t.size(), 384u);
    size_t pos = 0;
    for (int i = 0; i < 256; ++i) {
        const auto b0 = static_cast<uint8_t>(t[pos]);
        // Joins five bits of the lead byte with six of the next one: 0xC3 0xA9 gives (3 << 6) |
        // 0x29 = 233, which is 0xE9 again.
        const int cp = b0 < 0x80 ? b0 : ((b0 & 0x1F) << 6) | (static_cast<uint8_t>(t[pos + 1]) & 0x3F);
        EXPECT_EQ(cp, i);
        pos += b0 < 0x80 ? 1 : 2;
    }
}

// Drains the text through next_trimmed_line, copying each line out of the view. The cursor must
// end up empty, and one more call must still return nothing.
std::vector<std::string> all_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string_view cursor = text;
    while (const std::optional<std::string_view> line = next_trimmed_line(cursor)) lines.emplace_back(*line);
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(next_trimmed_line(cursor), std::nullopt);  // stays at the end
    return lines;
}

TEST(TextHelpers, NextTrimmedLineTable) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        Lines expected;
    };
    // Lines that are empty after trimming are skipped, not returned as empty strings. Trimming
    // works on whole UTF-8 characters: U+00A0, encoded as 0xC2 0xA0, is removed, while a lone 0xA0
    // or the overlong pair 0xC0 0xA0 counts as content and stays.
    const Case cases[] = {
        {"crlf, empty line, leading space", "  one  \r\n\r\n two\n", {"one", "two"}},
        {"last line without a line feed", "a\nb", {"a", "b"}},
        {"empty text", "", {}},
        {"only blank lines", "\n \r\n\t\n\r\n", {}},
        {"inner white space kept", " a  b\tc \n", {"a  b\tc"}},
        {"carriage return inside a line kept", "a\rb\n", {"a\rb"}},
        {"unicode spaces trimmed", "\u00a0\u3000x\u2003\u00a0\n\u2028\n", {"x"}},
        {"stray bytes are content", "\xA0x\xC2\n\xC0\xA0y\n", {"\xA0x\xC2", "\xC0\xA0y"}},
        {"non-space multi-byte at the ends", "\u00e9t\u00e9 \n", {"\u00e9t\u00e9"}},
        {"gifsicle style", "gifsicle: warning: too many colors\n  frame 1: 12 colors\n",
         {"gifsicle: warning: too many colors", "frame 1: 12 colors"}},
    };
    for (const Case& c : cases) EXPECT_EQ(all_lines(c.text), c.expected) << c.name;
}

TEST(TextHelpers, NextTrimmedLineAdvancesOneLineAtATime) {
    std::string_view cursor = "  one  \r\n\r\n two\n";
    EXPECT_EQ(next_trimmed_line(cursor), "one");
    // The cursor stops right after the line feed of the returned line. The blank line is still
    // ahead of it and is passed over by the next call, on the way to "two".
    EXPECT_EQ(cursor, "\r\n two\n");
    EXPECT_EQ(next_trimmed_line(cursor), "two");
    EXPECT_EQ(next_trimmed_line(cursor), std::nullopt);
}

}  // namespace
}  // namespace morvane::imaging
