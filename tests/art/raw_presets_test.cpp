// The presets document reader: what it reads (document order, unknown members, absent radials)
// and every way a document is refused, with the reader's line and column.
#include <string>

#include <gtest/gtest.h>

#include "art/raw_presets.hpp"

namespace morvane::art {
namespace {

// Two presets written like the shipped document (CRLF line ends); the line numbers are used by the
// positions below.
const std::string document =
    "[\r\n"                                                                // 1
    "  {\r\n"                                                              // 2
    "    \"id\": \"gradient-sunset\",\r\n"                                 // 3
    "    \"group\": \"gradient\",\r\n"                                     // 4
    "    \"angleDeg\": 132,\r\n"                                           // 5
    "    \"linearStops\": [\r\n"                                           // 6
    "      { \"pos\": 0, \"color\": \"#FF5B37\" },\r\n"                    // 7
    "      { \"pos\": 0.48, \"color\": \"#E6247C\" }\r\n"                  // 8
    "    ],\r\n"                                                           // 9
    "    \"radials\": [\r\n"                                               // 10
    "      {\r\n"                                                          // 11
    "        \"cx\": 0.12,\r\n"                                            // 12
    "        \"cy\": -0.06,\r\n"                                           // 13
    "        \"rx\": 0.65,\r\n"                                            // 14
    "        \"ry\": 0.65,\r\n"                                            // 15
    "        \"stops\": [\r\n"                                             // 16
    "          { \"pos\": 0, \"color\": \"#FF8C42\", \"alpha\": 0.42 }\r\n"  // 17
    "        ]\r\n"                                                        // 18
    "      }\r\n"                                                          // 19
    "    ]\r\n"                                                            // 20
    "  },\r\n"                                                             // 21
    "  {\r\n"                                                              // 22
    "    \"id\": \"gradient-blossom\",\r\n"                                // 23
    "    \"group\": \"gradient\",\r\n"                                     // 24
    "    \"angleDeg\": 135.5,\r\n"                                         // 25
    "    \"linearStops\": [\r\n"                                           // 26
    "      { \"pos\": 1, \"color\": \"#7F48C7\" }\r\n"                     // 27
    "    ]\r\n"                                                            // 28
    "  }\r\n"                                                              // 29
    "]\r\n";                                                               // 30

// Makes a variant of the sample by replacing the first occurrence of `from` only, so a text that
// appears in both presets changes the first one. A `from` that is not found is reported as a
// failure and the document comes back unchanged, so a later change to the sample cannot quietly
// turn a case into a test of nothing. Removing a piece that holds line ends moves the positions
// after it up.
std::string edited(std::string_view from, std::string_view to) {
    std::string text = document;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ArtPresetReader, ReadsPresetsInDocumentOrder) {
    auto presets = parse_art_presets(document);
    ASSERT_TRUE(presets.has_value()) << presets.error();
    // The group member leaves no trace in the rows, and the second preset, which has no radials at
    // all, reads as one with an empty list. Numbers are compared exactly, hence the f suffixes.
    const std::vector<RawArtPreset> expected{
        {"gradient-sunset",
         132.0f,
         {{0.0f, "#FF5B37"}, {0.48f, "#E6247C"}},
         {{0.12f, -0.06f, 0.65f, 0.65f, {{0.0f, "#FF8C42", 0.42f}}}}},
        {"gradient-blossom", 135.5f, {{1.0f, "#7F48C7"}}, {}},
    };
    EXPECT_EQ(*presets, expected);
}

TEST(ArtPresetReader, SkipsUnknownMembersAndTakesMembersInAnyOrder) {
    // One document tries the reader's tolerance: id comes near the end, a nested value is skipped
    // whole, and an unknown w sits inside a stop. The colour #fff and the position 2 are taken as
    // they stand: the reader checks kinds, not ranges or colour syntax.
    const std::string text =
        R"([{"radials": [], "note": {"deep": [[{"x": null}], -1e3]}, "linearStops": [{"color": "#fff", "pos": 2, "w": 1}],)"
        R"( "angleDeg": -45, "id": "z", "group": 7}])";
    auto presets = parse_art_presets(text);
    ASSERT_TRUE(presets.has_value()) << presets.error();
    EXPECT_EQ(*presets, (std::vector<RawArtPreset>{{"z", -45.0f, {{2.0f, "#fff"}}, {}}}));

    // Only known members are checked for repeats; a layer's keys mean nothing on a preset.
    auto repeated = parse_art_presets(edited("\"group\": \"gradient\",", "\"group\": 1, \"group\": 2, \"cx\": 3, \"cx\": 4,"));
    ASSERT_TRUE(repeated.has_value()) << repeated.error();
    // Both presets still come out although group and cx each appear twice in the first one.
    EXPECT_EQ(repeated->size(), 2u);
}

TEST(ArtPresetReader, WhiteSpaceAfterTheArray) {
    // The sample already ends in CRLF; the extra bytes are the other white space characters JSON
    // allows, with a bare line feed among them.
    EXPECT_TRUE(parse_art_presets(document + " \t\r\n\n").has_value());
    // An empty array is a valid document with no presets, unlike empty text, which is refused.
    auto empty = parse_art_presets("[]");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

// One refused document. `name` becomes the end of the test's name, so it must be unique within its
// suite and consist of letters, digits and underscores; `expected` is the complete message with
// its position.
struct RefusalCase {
    std::string name;
    std::string text;
    std::string expected;
};
// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Has no members of its own: it carries the parameter and joins the two instantiations below to
// the single test body.
class ArtPresetRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ArtPresetRefusals, WholeDocumentRefused) {
    auto r = parse_art_presets(GetParam().text);
    // The error may only be read once the result is known to hold one, so a success has to stop
    // the test here.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Members, ArtPresetRefusals,
    testing::Values(
        // Missing members are noticed when their object closes.
        RefusalCase{"missing_angle", edited("    \"angleDeg\": 135.5,\r\n", ""), "missing field `angleDeg` at line 28 column 3"},
        RefusalCase{"missing_id", edited("    \"id\": \"gradient-sunset\",\r\n", ""), "missing field `id` at line 20 column 3"},
        RefusalCase{"missing_linear_stops", edited("\"linearStops\": [\r\n      { \"pos\": 1, \"color\": \"#7F48C7\" }\r\n    ]",
                                                   "\"x\": 0"),
                    "missing field `linearStops` at line 27 column 3"},
        RefusalCase{"missing_stop_colour", edited(", \"color\": \"#E6247C\"", ""), "missing field `color` at line 8 column 21"},
        RefusalCase{"missing_stop_alpha", edited(", \"alpha\": 0.42", ""), "missing field `alpha` at line 17 column 42"},
        RefusalCase{"missing_layer_radius", edited("        \"ry\": 0.65,\r\n", ""), "missing field `ry` at line 18 column 7"},
        RefusalCase{"missing_layer_stops",
                    edited(",\r\n        \"stops\": [\r\n          { \"pos\": 0, \"color\": \"#FF8C42\", \"alpha\": 0.42 }\r\n        ]",
                           ""),
                    "missing field `stops` at line 16 column 7"},
        // A member given twice stops the reader right after its name, whatever its value.
        RefusalCase{"duplicate_id", edited("\"group\": \"gradient\",\r\n    \"angleDeg\": 132",
                                           "\"id\": \"gradient-sunset\",\r\n    \"angleDeg\": 132"),
                    "duplicate field `id` at line 4 column 9"},
        RefusalCase{"duplicate_radials", edited("\"angleDeg\": 135.5,", "\"angleDeg\": 135.5, \"radials\": [], \"radials\": [],"),
                    "duplicate field `radials` at line 25 column 48"},
        RefusalCase{"duplicate_in_stop", edited("{ \"pos\": 0.48,", "{ \"pos\": 0.48, \"pos\": 0.5,"),
                    "duplicate field `pos` at line 8 column 27"},
        // Wrong kinds: a scalar is read whole before it is refused, a container only to its bracket.
        RefusalCase{"angle_as_text", edited("132", "\"132\""), "invalid type: string \"132\", expected f32 at line 5 column 21"},
        RefusalCase{"id_as_number", edited("\"gradient-blossom\"", "7"), "invalid type: integer `7`, expected a string at line 23 column 11"},
        RefusalCase{"colour_as_number", edited("\"#E6247C\"", "14099580"),
                    "invalid type: integer `14099580`, expected a string at line 8 column 38"},
        RefusalCase{"alpha_as_null", edited("0.42", "null"), "invalid type: null, expected f32 at line 17 column 55"},
        RefusalCase{"radials_null", edited("\"angleDeg\": 135.5,", "\"angleDeg\": 135.5, \"radials\": null,"),
                    "invalid type: null, expected a sequence at line 25 column 38"},
        RefusalCase{"stops_as_object", edited("\"linearStops\": [\r\n      { \"pos\": 1, \"color\": \"#7F48C7\" }\r\n    ]",
                                              "\"linearStops\": {}"),
                    "invalid type: map, expected a sequence at line 26 column 20"},
        RefusalCase{"preset_as_text", edited("  {\r\n    \"id\": \"gradient-blossom\"", "  \"gradient-blossom\", {\r\n    \"id\": \"x\""),
                    "invalid type: string \"gradient-blossom\", expected struct RawArtPreset at line 22 column 20"},
        RefusalCase{"document_is_an_object", "{\"presets\": []}", "invalid type: map, expected a sequence at line 1 column 1"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Syntax, ArtPresetRefusals,
    testing::Values(
        RefusalCase{"trailing_comma_after_last_preset", edited("  }\r\n]", "  },\r\n]"), "trailing comma at line 30 column 1"},
        RefusalCase{"trailing_comma_in_stop", edited("\"#7F48C7\" }", "\"#7F48C7\", }"), "trailing comma at line 27 column 39"},
        RefusalCase{"text_after_the_array", document + "x", "trailing characters at line 31 column 1"},
        RefusalCase{"second_array", document + "[]", "trailing characters at line 31 column 1"},
        // Only space, tab, CR and LF may follow; a form feed or a no-break space may not.
        RefusalCase{"form_feed_after", document + "\f", "trailing characters at line 31 column 1"},
        RefusalCase{"no_break_space_after", document + "\xC2\xA0", "trailing characters at line 31 column 1"},
        RefusalCase{"byte_order_mark", "\xEF\xBB\xBF" + document, "expected value at line 1 column 1"},
        RefusalCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        RefusalCase{"truncated", document.substr(0, document.find("    \"radials\"")),
                    "EOF while parsing an object at line 10 column 0"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvane::art
