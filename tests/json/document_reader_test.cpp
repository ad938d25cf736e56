// The document reader on a catalog-shaped text: document order, duplicate members, and the
// position (line, column) of every kind of error, syntax and record errors alike.
#include <string>

#include <gtest/gtest.h>

#include "json/document_reader.hpp"
#include "sample_records.hpp"

namespace morvane::json_samples {
namespace {

using json::read_document;

// Line numbers of this text are used by the positions below.
const std::string catalog =
    "{\n"                                                                // 1
    "  \"version\": 1,\n"                                                // 2
    "  \"models\": [\n"                                                  // 3
    "    {\n"                                                            // 4
    "      \"id\": \"eraser-big-lama-fp16w\",\n"                         // 5
    "      \"toolId\": \"eraser\",\n"                                    // 6
    "      \"name\": \"Big-LaMa\",\n"                                    // 7
    "      \"fileName\": \"lama-fp16w.onnx\",\n"                         // 8
    "      \"url\": \"https://models.example/models/lama-fp16w.onnx\",\n"  // 9
    "      \"sizeBytes\": 106291403,\n"                                  // 10
    "      \"sha256\": null,\n"                                          // 11
    "      \"required\": true,\n"                                        // 12
    "      \"license\": \"Apache-2.0\"\n"                                // 13
    "    }\n"                                                            // 14
    "  ]\n"                                                              // 15
    "}\n";                                                               // 16

// The catalog with the first occurrence of `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
    std::string text = catalog;
    const size_t at = text.find(from);
    // Non-fatal because googletest's ASSERT macros need a function returning void. A missed `from`
    // hands back the unedited catalog, which reads without error, so the case using it fails as
    // well.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Covers both ways to an empty optional: "sha256" is present as null, while the third, fourth and
// last fields of the expected record have no member in the text at all.
TEST(DocumentReader, ReadsTheCatalog) {
    auto manifest = read_document<ModelManifest>(catalog);
    // Must stop the test here, since the comparison below dereferences the result.
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    const ModelSpec expected{"eraser-big-lama-fp16w", "eraser", std::nullopt, std::nullopt, "Big-LaMa", "lama-fp16w.onnx",
                             "https://models.example/models/lama-fp16w.onnx", 106291403, std::nullopt, true,
                             "Apache-2.0", std::nullopt};
    EXPECT_EQ(*manifest, (ModelManifest{1, {expected}}));
}

// One refused text and its full message. The name becomes part of the test name, so it may hold
// only letters, digits and '_' and must be unique within its suite.
struct DocCase {
    std::string name;
    std::string text;
    std::string expected;
};
// Prints the name alone, so a failure doesn't dump the whole catalog. It has to stay in the
// namespace of DocCase for googletest to find it.
void PrintTo(const DocCase& c, std::ostream* os) { *os << c.name; }

class DocumentErrors : public testing::TestWithParam<DocCase> {};

// Both suites below share this body. The comparison is on the whole message, so a changed wording,
// line or column fails the case.
TEST_P(DocumentErrors, RefusedWithPosition) {
    auto r = read_document<ModelManifest>(GetParam().text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    RecordErrors, DocumentErrors,
    testing::Values(
        // Scalars are consumed before they are refused; containers only up to the bracket.
        DocCase{"text_for_integer", edited("106291403", "\"106291403\""),
                "invalid type: string \"106291403\", expected u64 at line 10 column 30"},
        DocCase{"negative_size", edited("106291403", "-1"), "invalid value: integer `-1`, expected u64 at line 10 column 21"},
        DocCase{"whole_float_size", edited("106291403", "1432.0"),
                "invalid type: floating point `1432.0`, expected u64 at line 10 column 25"},
        DocCase{"map_for_list", edited("\"models\": [", "\"models\": {"), "invalid type: map, expected a sequence at line 3 column 13"},
        DocCase{"null_for_required_flag", edited("\"required\": true", "\"required\": null"),
                "invalid type: null, expected a boolean at line 12 column 22"},
        // Missing fields are found when the object closes.
        DocCase{"missing_required", edited("      \"required\": true,\n", ""), "missing field `required` at line 13 column 5"},
        DocCase{"missing_member_early_in_table", edited("      \"toolId\": \"eraser\",\n", ""),
                "missing field `toolId` at line 13 column 5"},
        // A known member given twice, stopped right after its name.
        DocCase{"duplicate_member", edited("\"name\": \"Big-LaMa\"", "\"id\": \"Big-LaMa\""),
                "duplicate field `id` at line 7 column 11"},
        DocCase{"duplicate_equal_values", edited("\"version\": 1,", "\"version\": 1, \"version\": 1,"),
                "duplicate field `version` at line 2 column 26"},
        // Members are read in document order, not sorted: the url error comes first here.
        DocCase{"document_order", edited("\"id\": \"eraser-big-lama-fp16w\"", "\"url\": 5, \"id\": 6"),
                "invalid type: integer `5`, expected a string at line 5 column 14"},
        DocCase{"array_form_short", "[1]", "invalid length 1, expected struct ModelManifest with 2 elements at line 1 column 3"},
        DocCase{"array_form_long", "[1, [], 3]", "invalid length 3, expected fewer elements in array at line 1 column 10"},
        DocCase{"not_a_record", "  true", "invalid type: boolean `true`, expected struct ModelManifest at line 1 column 6"}),
    [](const testing::TestParamInfo<DocCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, DocumentErrors,
    testing::Values(
        DocCase{"empty_input", "", "EOF while parsing a value at line 1 column 0"},
        DocCase{"only_white_space", " \n ", "EOF while parsing a value at line 2 column 1"},
        DocCase{"byte_order_mark", "\xEF\xBB\xBF" + catalog, "expected value at line 1 column 1"},
        DocCase{"trailing_characters", catalog + "x", "trailing characters at line 17 column 1"},
        DocCase{"second_document", catalog + "{}", "trailing characters at line 17 column 1"},
        DocCase{"truncated", catalog.substr(0, catalog.find("      \"sha256\"")), "EOF while parsing an object at line 11 column 0"},
        DocCase{"truncated_string", catalog.substr(0, catalog.find("Big-LaMa")), "EOF while parsing a string at line 7 column 15"},
        DocCase{"missing_comma", edited("\"eraser\",", "\"eraser\""), "expected `,` or `}` at line 7 column 7"},
        DocCase{"trailing_comma_object", edited("\"Apache-2.0\"", "\"Apache-2.0\","), "trailing comma at line 14 column 5"},
        DocCase{"trailing_comma_list", edited("    }\n  ]", "    },\n  ]"), "trailing comma at line 15 column 3"},
        DocCase{"bad_literal", edited("true", "tru "), "expected ident at line 12 column 22"},
        DocCase{"leading_zero", edited("106291403", "0106291403"), "invalid number at line 10 column 21"},
        DocCase{"lone_minus", edited("106291403", "-x"), "invalid number at line 10 column 21"},
        DocCase{"number_out_of_range", edited("106291403", "1e400"), "number out of range at line 10 column 24"},
        DocCase{"key_not_text", edited("\"version\"", "version"), "key must be a string at line 2 column 3"},
        DocCase{"raw_control_in_string", edited("Big-LaMa", "Big\tLaMa"),
                "control character (\\u0000-\\u001F) found while parsing a string at line 7 column 19"},
        DocCase{"bad_escape", edited("Big-LaMa", "Big\\qLaMa"), "invalid escape at line 7 column 20"},
        DocCase{"lone_surrogate", edited("Big-LaMa", "\\ud800x"), "lone leading surrogate in hex escape at line 7 column 21"},
        DocCase{"bad_utf8", edited("Big-LaMa", "Big\xFFLaMa"), "invalid UTF-8 in string at line 7 column 23"},
        DocCase{"unknown_member_still_checked", edited("\"version\": 1,", "\"version\": 1, \"extra\": [1,,2],"),
                "expected value at line 2 column 29"}),
    [](const testing::TestParamInfo<DocCase>& info) { return info.param.name; });

// Skipping has to cope with 100000 nested arrays, where one call per level could exhaust the
// stack. The second unknown member adds an escaped quote, which must not end its string early, and
// a number with fraction and exponent.
TEST(DocumentReader, UnknownMembersOfAnyDepthAreSkipped) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto r = read_document<ModelManifest>(edited("\"version\": 1,", "\"version\": 1, \"deep\": " + deep +
                                                                           ", \"o\": {\"a\": [{\"b\": \"\\u00e9\\\"\"}, -1.5e3, null]},"));
    ASSERT_TRUE(r.has_value()) << r.error();
    // Shows that reading resumed at the right place: "models" comes after the skipped members.
    EXPECT_EQ(r->models.size(), 1u);
}

// Absent, null and empty differ. An absent or null "safeInsets" gives no value, `{}` gives a
// present SafeInsets of zeros, and a partial object fills the rest with zeros.
TEST(DocumentReader, OptionalAndDefaultedMembers) {
    auto device = [](std::string_view text) { return read_document<DeviceEntry>(text); };
    EXPECT_EQ(*device(R"({"id":"phone"})"), (DeviceEntry{"phone", 0, false, std::nullopt}));
    EXPECT_EQ(*device(R"({"id":"phone","safeInsets":null,"sortOrder":-10})"), (DeviceEntry{"phone", -10, false, std::nullopt}));
    EXPECT_EQ(*device(R"({"id":"phone","safeInsets":{}})"), (DeviceEntry{"phone", 0, false, SafeInsets{}}));
    EXPECT_EQ(*device(R"({"id":"p","safeInsets":{"top":151}})"), (DeviceEntry{"p", 0, false, SafeInsets{151, 0, 0, 0}}));
    // The array form goes by position, and the inner array may stop early: `[1,2]` leaves the last
    // two insets at 0.
    EXPECT_EQ(*device(R"(["p",1,true,[1,2]])"), (DeviceEntry{"p", 1, true, SafeInsets{1, 2, 0, 0}}));
    // A default covers only an absent member. An explicit null is still read as a boolean and
    // refused, at the end of `null`, column 25.
    EXPECT_EQ(device(R"({"id":"p","featured":null})").error(), "invalid type: null, expected a boolean at line 1 column 25");
    EXPECT_EQ(device(R"({"id":"p","safeInsets":[1,2,3,4,5]})").error(),
              "invalid length 5, expected fewer elements in array at line 1 column 34");
}

// An option may be a text or an object with one entry whose payload is null.
TEST(DocumentReader, OptionsFromText) {
    EXPECT_EQ(*read_document<OutputFormat>(R"( "webp" )"), OutputFormat::Webp);
    EXPECT_EQ(*read_document<OutputFormat>(R"({"png": null})"), OutputFormat::Png);
    // The entry count is refused at the closing brace, column 27, not at the second key.
    EXPECT_EQ(read_document<OutputFormat>(R"({"png": null, "webp": null})").error(),
              "invalid value: map, expected map with a single key at line 1 column 27");
    // Unlike a container refused at its opening bracket, this payload is reported at the end of
    // the whole object: `[` is column 9, the outer `}` column 12.
    EXPECT_EQ(read_document<OutputFormat>(R"({"png": [1]})").error(), "invalid type: sequence, expected unit at line 1 column 12");
    EXPECT_EQ(read_document<OutputFormat>(R"("PNG")").error(),
              "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp` at line 1 column 5");
}

TEST(DocumentReader, LinesCountLineFeedsOnly) {
    auto r = read_document<ModelManifest>("{\r\n\r\n  \"version\": true}");
    EXPECT_EQ(r.error(), "invalid type: boolean `true`, expected u32 at line 3 column 17");
}

}  // namespace
}  // namespace morvane::json_samples
