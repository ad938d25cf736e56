// The compact writer: the float layouts, the escape table, integers at their limits, members in
// declaration order with the null / left-out / written-when-true rules, and path text.
#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "sample_records.hpp"

namespace morvane::json_samples {
namespace {

using json::to_json;

// One row of the layout table. The name becomes the suffix of the generated test's name, so it
// must be unique and hold only letters, digits and underscores; the text is the exact output
// expected.
struct FloatCase {
    std::string name;
    double value;
    std::string text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failing row would be shown as raw bytes.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name << " -> " << c.text; }

class FloatLayout : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatLayout, WritesShortestDigitsInItsLayout) {
    EXPECT_EQ(to_json(GetParam().value), GetParam().text);
    // Whatever the layout, the text reads back as the same double.
    if (std::isfinite(GetParam().value)) {
        // Rows that are not finite are skipped because strtod reads "null" as 0, and NaN is not
        // equal even to itself. The comparison also treats -0.0 and 0.0 as equal, so the sign of
        // zero rests on the text comparison above.
        EXPECT_EQ(std::strtod(GetParam().text.c_str(), nullptr), GetParam().value);
    }
}

// The rows sit on both sides of each switch of layout: 0.00001 is written plainly and 0.000001 as
// 1e-6, while 9999999999999998.0 is plain and 1e16 becomes 1e+16. Plain numbers keep a decimal
// point, so 2 gives "2.0", and a positive exponent carries its plus sign.
INSTANTIATE_TEST_SUITE_P(
    F64, FloatLayout,
    testing::Values(FloatCase{"two", 2, "2.0"}, FloatCase{"hundred", 100, "100.0"}, FloatCase{"half", 0.5, "0.5"},
                    FloatCase{"ten_to_minus_5", 0.00001, "0.00001"}, FloatCase{"ten_to_minus_6", 0.000001, "1e-6"},
                    FloatCase{"one_and_half_e_minus_7", 1.5e-7, "1.5e-7"},
                    FloatCase{"ten_to_15", 1e15, "1000000000000000.0"}, FloatCase{"ten_to_16", 1e16, "1e+16"},
                    FloatCase{"two_and_half_e_20", 2.5e20, "2.5e+20"}, FloatCase{"decimals", 123.456, "123.456"},
                    FloatCase{"below_ten_to_16", 9999999999999998.0, "9999999999999998.0"},
                    FloatCase{"shortest_sum", 0.1 + 0.2, "0.30000000000000004"},
                    FloatCase{"zero", 0.0, "0.0"}, FloatCase{"negative_zero", -0.0, "-0.0"},
                    FloatCase{"negative", -1.25e-5, "-0.0000125"}, FloatCase{"largest", 1.7976931348623157e308, "1.7976931348623157e+308"},
                    FloatCase{"smallest_subnormal", 5e-324, "5e-324"},
                    FloatCase{"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
                    FloatCase{"infinity", std::numeric_limits<double>::infinity(), "null"},
                    FloatCase{"minus_infinity", -std::numeric_limits<double>::infinity(), "null"}),
    [](const testing::TestParamInfo<FloatCase>& info) { return info.param.name; });

// A float must get its own shortest digits. Widened to double first, 0.1f would come out as
// 0.10000000149011612 instead of 0.1.
TEST(FloatLayoutF32, ShortestDigitsOfTheFloat) {
    EXPECT_EQ(to_json(0.1f), "0.1");
    EXPECT_EQ(to_json(1.0f / 3.0f), "0.33333334");
    EXPECT_EQ(to_json(16777216.0f), "16777216.0");
    EXPECT_EQ(to_json(1e20f), "1e+20");
    EXPECT_EQ(to_json(0.76f), "0.76");
    EXPECT_EQ(to_json(std::numeric_limits<float>::infinity()), "null");
}

// Both 64-bit limits need more than the 53 bits a double holds exactly at odd values such as
// 18446744073709551615, so a detour through floating point would show here. The uint8_t row guards
// against writing the value as a character, since that type is usually an alias of unsigned char.
TEST(Integers, ExactAtTheirLimits) {
    EXPECT_EQ(to_json(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(to_json(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(to_json(uint8_t{0}), "0");
    EXPECT_EQ(to_json(int32_t{-7}), "-7");
}

struct EscapeCase {
    std::string name;
    std::string text;
    std::string json;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name << " -> " << c.json; }

class EscapeTable : public testing::TestWithParam<EscapeCase> {};

// The second check parses the expected text with another JSON library, so a mistake in the table
// itself fails even if the writer makes the same one.
TEST_P(EscapeTable, EscapesOnlyWhatJsonNeeds) {
    EXPECT_EQ(to_json(GetParam().text), GetParam().json);
    EXPECT_EQ(nlohmann::json::parse(GetParam().json), nlohmann::json(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Strings, EscapeTable,
    testing::Values(EscapeCase{"quote", "a\"b", R"("a\"b")"}, EscapeCase{"backslash", "C:\\x", R"("C:\\x")"},
                    EscapeCase{"backspace", "\b", R"("\b")"}, EscapeCase{"tab", "\t", R"("\t")"},
                    EscapeCase{"line_feed", "\n", R"("\n")"}, EscapeCase{"form_feed", "\f", R"("\f")"},
                    EscapeCase{"carriage_return", "\r", R"("\r")"}, EscapeCase{"nul", std::string(1, '\0'), R"("\u0000")"},
                    EscapeCase{"unit_separator", "\x1f", R"("\u001f")"}, EscapeCase{"escape_char", "\x1b", R"("\u001b")"},
                    EscapeCase{"delete_raw", "\x7f", "\"\x7f\""}, EscapeCase{"solidus_raw", "a/b", R"("a/b")"},
                    EscapeCase{"non_ascii_raw", "caf\xC3\xA9 \xF0\x9F\x93\xB7", "\"caf\xC3\xA9 \xF0\x9F\x93\xB7\""},
                    EscapeCase{"mixed", "x\"\\\n\x01y", R"("x\"\\\n\u0001y")"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(MemberOrder, BatchItemsWriteNullForAbsentOutcomeAndError) {
    EXPECT_EQ(to_json(CompressBatchItem{0, "C:\\in\\a.png", std::nullopt, "decode failed", false}),
              R"({"index":0,"input":"C:\\in\\a.png","outcome":null,"error":"decode failed","cancelled":false})");
    EXPECT_EQ(to_json(CompressBatchItem{3, "b.jpg", std::nullopt, std::nullopt, true}),
              R"({"index":3,"input":"b.jpg","outcome":null,"error":null,"cancelled":true})");
    // One result covers both rules for absent values: the missing quality is written as null,
    // while the first warning's missing detail drops its key altogether.
    const CompressResult result{"b.webp", 1234, 0.5, std::nullopt,
                                {{WarningCode::BitDepth, std::nullopt}, {WarningCode::MultiPage, "3 pages; used first page"}}};
    EXPECT_EQ(to_json(CompressBatchItem{1, "b.jpg", result, std::nullopt, false}),
              R"({"index":1,"input":"b.jpg","outcome":{"output":"b.webp","bytes":1234,"ratio":0.5,"quality":null,)"
              R"("warnings":[{"code":"bitDepth"},{"code":"multiPage","detail":"3 pages; used first page"}]},)"
              R"("error":null,"cancelled":false})");
}

TEST(MemberOrder, FlagsWrittenOnlyWhenTrue) {
    EXPECT_EQ(to_json(MetadataItem{"Make", "0x010f", "Canon", false, false}), R"({"key":"Make","rawName":"0x010f","value":"Canon"})");
    EXPECT_EQ(to_json(MetadataItem{"GPS", "gps", "1;2", true, false}),
              R"({"key":"GPS","rawName":"gps","value":"1;2","sensitive":true})");
    // The value holds a real line feed, whereas the raw literal below expects a backslash followed
    // by n.
    EXPECT_EQ(to_json(MetadataItem{"c", "c", "a\nb", true, true}),
              R"({"key":"c","rawName":"c","value":"a\nb","sensitive":true,"multiline":true})");
}

TEST(MemberOrder, EmptyListAndNestedLists) {
    EXPECT_EQ(to_json(std::vector<CompressBatchItem>{}), "[]");
    // The empty list in the middle checks that commas depend on position in the outer list, not on
    // whether the inner list wrote something.
    EXPECT_EQ(to_json(std::vector<std::vector<int64_t>>{{1, -2}, {}, {3}}), "[[1,-2],[],[3]]");
}

TEST(WriterApi, HelpersFollowTheAbsentRules) {
    json::Writer w;
    w.begin_object();
    w.member("phase", std::string_view("running"));
    w.member_or_null("error", std::optional<std::string>{});
    // A skipped member must leave no trace: neither its key nor a stray comma may appear between
    // "error" and "path".
    w.member_if_present("detail", std::optional<std::string>{});
    w.member_if_present("path", std::optional<std::string>{"p"});
    w.member_if_true("sensitive", false);
    w.member_if_true("multiline", true);
    // A key written on its own takes the next value, here a whole array; the empty object inside
    // it still needs a comma on both sides, giving [1,{},0.25].
    w.key("sizes");
    w.begin_array();
    w.u64(1);
    w.begin_object();
    w.end_object();
    w.f64(0.25);
    w.end_array();
    w.member("percent", 100.0);
    w.end_object();
    EXPECT_EQ(w.take(), R"({"phase":"running","error":null,"path":"p","multiline":true,"sizes":[1,{},0.25],"percent":100.0})");
}

TEST(PathText, LossyForBytesThatAreNotUtf8) {
    EXPECT_EQ(json::path_to_text("/home/\xC3\xA9t\xC3\xA9/a.png"), "/home/\xC3\xA9t\xC3\xA9/a.png");
    // Neither FF nor FE can occur in UTF-8, so each becomes its own replacement character, EF BF
    // BD.
    EXPECT_EQ(json::path_to_text("/tmp/\xFF\xFEx.png"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBDx.png");
    // A truncated sequence is one replacement; a surrogate encoding is refused byte by byte.
    EXPECT_EQ(json::path_to_text("a\xE2\x82"), "a\xEF\xBF\xBD");
    // After ED the second byte may be at most 9F, so A0 breaks the sequence at once and the two
    // remaining bytes are stray continuation bytes: three replacements.
    EXPECT_EQ(json::path_to_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // A path given to the writer goes through the string escapes as well, so its quotes, backslash
    // and line feed come out escaped.
    EXPECT_EQ(to_json(std::filesystem::path("/a \"b\"\\c\n.png")), R"("/a \"b\"\\c\n.png")");
}

TEST(RoundTrip, WrittenRequestsReadBackEqual) {
    // The largest uint64_t would be rounded if either direction went through a double, and the
    // quotes and backslash in the paths must survive both escaping and parsing.
    const CompressRequest request{"in \"x\".png", "out\\y.webp", CompressFormat::Gif, 0, 18446744073709551615ull, true, false};
    EXPECT_EQ(*json::read_value<CompressRequest>(nlohmann::json::parse(to_json(request))), request);
    // The absent optional must come back as absent, not as zero, for the two requests to compare
    // equal.
    const SplitRequest split{"a", SplitFixedSize{300, std::nullopt}, OutputFormat::Webp};
    EXPECT_EQ(*json::read_value<SplitRequest>(nlohmann::json::parse(to_json(split))), split);
}

}  // namespace
}  // namespace morvane::json_samples
