// Option enumerations and tagged options: texts and one-entry objects, the unit payload (an
// empty object only in buffered content), aliases and the catch-all; the two stages of tagged
// options with their refusals, and the variant index that only buffered content accepts.
#include <gtest/gtest.h>

#include "case_table.hpp"
#include "json/read.hpp"
#include "sample_records.hpp"

namespace morvane::json_samples {
namespace {

using json::read_value;

// Runs ReadCase entries for many target types through one body. The type is hidden inside the
// `read` function of each case, so the fixture needs no template.
class OptionRules : public testing::TestWithParam<ReadCase> {};

// The input is parsed first, then read. Success and refusal end up in one string, so a single
// comparison covers both: `"png"` must give `ok "png"`, and `"PNG"` the refusal text alone.
// Messages carry no position here, because a parsed value no longer knows its lines and columns.
TEST_P(OptionRules, ReadsOrRefusesWithExactText) {
    const auto& c = GetParam();
    // Malformed input makes parse throw, which fails the case before the reader runs. On success
    // the written form is compared too, so member order and number format count: a defaulted
    // radius must appear as 12.0, not 12.
    EXPECT_EQ(c.read(nlohmann::json::parse(c.input)), c.expected);
}

// The key is checked before its payload, so `{"tiff":1}` is refused for the name, not for the 1.
// Both spellings of an alias are listed in refusals, but only the main one is written: "pingpong"
// comes back as "pingPong". The catch-all takes any other text and writes an empty one, so "none"
// isn't kept, and its payload must still be a unit. `{"webp":{}}` is refused in direct mode and
// accepted in buffered mode, but an object with members isn't. A number is refused in both modes.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, OptionRules,
    testing::Values(
        read_case<OutputFormat>("text", "\"png\"", "ok \"png\""),
        read_case<OutputFormat>("capitals_refused", "\"PNG\"", "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp`"),
        read_case<OutputFormat>("gif_not_an_output_format", "\"gif\"", "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"),
        read_case<CompressFormat>("gif_is_a_compress_format", "\"gif\"", "ok \"gif\""),
        read_case<UpscaleScale>("two_texts_joined_by_or", "\"8x\"", "unknown variant `8x`, expected `2x` or `4x`"),
        read_case<OutputFormat>("unknown_text_shown_unescaped", R"("a\"b")",
                                "unknown variant `a\"b`, expected one of `jpeg`, `png`, `webp`"),
        read_case<OutputFormat>("one_entry_null_payload", R"({"webp":null})", "ok \"webp\""),
        read_case<OutputFormat>("payload_not_null", R"({"webp":1})", "invalid type: integer `1`, expected unit"),
        read_case<OutputFormat>("empty_object_payload_direct", R"({"webp":{}})", "invalid type: map, expected unit"),
        read_case<OutputFormat>("unknown_key_before_payload", R"({"tiff":1})",
                                "unknown variant `tiff`, expected one of `jpeg`, `png`, `webp`"),
        read_case<OutputFormat>("empty_object", "{}", "invalid value: map, expected map with a single key"),
        read_case<OutputFormat>("two_entries", R"({"png":null,"webp":null})", "invalid value: map, expected map with a single key"),
        read_case<OutputFormat>("null", "null", "invalid type: null, expected string or map"),
        read_case<OutputFormat>("index_never_read", "1", "invalid type: integer `1`, expected string or map"),
        read_case<OutputFormat>("array", "[\"png\"]", "invalid type: sequence, expected string or map"),
        read_case<PlaybackOrder>("alias_reads_same_variant", "\"pingpong\"", "ok \"pingPong\""),
        read_case<PlaybackOrder>("alias_listed_among_texts", "\"PingPong\"",
                                 "unknown variant `PingPong`, expected one of `forward`, `reverse`, `pingPong`, `pingpong`"),
        read_case<ShadowMode>("catch_all_other_text", "\"none\"", "ok \"\""),
        read_case<ShadowMode>("catch_all_empty_text", "\"\"", "ok \"\""),
        read_case<ShadowMode>("catch_all_listed", "\"flatLay\"", "ok \"flatLay\""),
        read_case<ShadowMode>("catch_all_still_wants_unit", R"({"none":5})", "invalid type: integer `5`, expected unit"),
        read_case<ShadowMode>("catch_all_number", "1", "invalid type: integer `1`, expected string or map"),
        buffered_case<OutputFormat>("buffered_empty_object_payload", R"({"webp":{}})", "ok \"webp\""),
        buffered_case<OutputFormat>("buffered_full_object_payload", R"({"webp":{"a":1}})", "invalid type: map, expected unit"),
        buffered_case<OutputFormat>("buffered_number", "1", "invalid type: integer `1`, expected string or map")),
    case_name);

// The tag is resolved first, then the rest is read as the variant's body. Array lengths therefore
// leave the tag out: `["count"]` has length 0 and `["count",3,4]` length 2. A unit variant ignores
// extra object keys but refuses extra array elements. `["raster","phone","black"]` passes with two
// of three elements because "rotated" defaults to false, while `["raster","phone"]` lacks a
// required one. The body is buffered even when the outer read is direct, which is why
// `{"card-plain":{}}` works as a shell here; the top-level tag itself still refuses an index.
INSTANTIATE_TEST_SUITE_P(
    TaggedOptions, OptionRules,
    testing::Values(
        read_case<GifLoopMode>("unit_variant", R"({"kind":"forever"})", "ok {\"kind\":\"forever\"}"),
        read_case<GifLoopMode>("unit_variant_ignores_keys", R"({"kind":"forever","times":5})", "ok {\"kind\":\"forever\"}"),
        read_case<GifLoopMode>("array_form", R"(["count",3])", "ok {\"kind\":\"count\",\"times\":3}"),
        read_case<GifLoopMode>("array_too_short", R"(["count"])",
                               "invalid length 0, expected struct variant GifLoopMode::Count with 1 element"),
        read_case<GifLoopMode>("unit_with_element", R"(["keep",1])", "invalid length 1, expected 0 elements in sequence"),
        read_case<GifLoopMode>("array_too_long", R"(["count",3,4])", "invalid length 2, expected 1 element in sequence"),
        read_case<GifLoopMode>("body_out_of_range", R"({"kind":"count","times":70000})",
                               "invalid value: integer `70000`, expected u16"),
        read_case<GifLoopMode>("body_negative", R"({"kind":"count","times":-1})", "invalid value: integer `-1`, expected u16"),
        read_case<GifLoopMode>("body_float", R"({"kind":"count","times":2.5})",
                               "invalid type: floating point `2.5`, expected u16"),
        read_case<GifLoopMode>("body_missing", R"({"kind":"count"})", "missing field `times`"),
        read_case<GifLoopMode>("no_tag", R"({"times":3})", "missing field `kind`"),
        read_case<GifLoopMode>("empty_array", "[]", "missing field `kind`"),
        read_case<GifLoopMode>("tag_not_text", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"),
        read_case<GifLoopMode>("array_tag_not_text", R"([true])", "invalid type: boolean `true`, expected variant identifier"),
        read_case<GifLoopMode>("not_object_or_array", "\"forever\"",
                               "invalid type: string \"forever\", expected internally tagged enum GifLoopMode"),
        read_case<GifLoopMode>("unknown_tag", R"({"kind":"Forever"})",
                               "unknown variant `Forever`, expected one of `keep`, `forever`, `once`, `count`"),
        read_case<SplitMode>("optional_fields_absent", R"({"kind":"fixedSize"})",
                             "ok {\"kind\":\"fixedSize\",\"tile_width\":null,\"tile_height\":null}"),
        read_case<SplitMode>("camel_case_key_ignored", R"({"kind":"fixedSize","tileWidth":300})",
                             "ok {\"kind\":\"fixedSize\",\"tile_width\":null,\"tile_height\":null}"),
        read_case<SplitMode>("optional_null", R"({"kind":"fixedSize","tile_width":300,"tile_height":null})",
                             "ok {\"kind\":\"fixedSize\",\"tile_width\":300,\"tile_height\":null}"),
        read_case<SplitMode>("second_required_missing", R"({"kind":"grid","rows":2})", "missing field `cols`"),
        read_case<SplitMode>("two_unknown_variants", R"({"kind":"tiles"})", "unknown variant `tiles`, expected `grid` or `fixedSize`"),
        read_case<DeviceSelection>("procedural_defaults", R"({"kind":"procedural","shell":"chrome-dark"})",
                                   "ok {\"kind\":\"procedural\",\"shell\":\"chrome-dark\",\"addressBarText\":\"\","
                                   "\"cornerRadius\":12.0,\"showBorder\":true}"),
        read_case<DeviceSelection>("procedural_shell_missing", R"({"kind":"procedural"})", "missing field `shell`"),
        read_case<DeviceSelection>("body_option_takes_empty_object", R"({"kind":"procedural","shell":{"card-plain":{}}})",
                                   "ok {\"kind\":\"procedural\",\"shell\":\"card-plain\",\"addressBarText\":\"\","
                                   "\"cornerRadius\":12.0,\"showBorder\":true}"),
        read_case<DeviceSelection>("raster_missing_variant", R"({"kind":"raster","deviceId":"phone"})",
                                   "missing field `variantId`"),
        read_case<DeviceSelection>("raster_array", R"(["raster","phone","black"])",
                                   "ok {\"kind\":\"raster\",\"deviceId\":\"phone\",\"variantId\":\"black\",\"rotated\":false}"),
        read_case<DeviceSelection>("raster_array_too_short", R"(["raster","phone"])",
                                   "invalid length 1, expected struct variant MockupDeviceSelection::Raster with 3 elements"),
        read_case<DeviceSelection>("top_level_index_refused", R"({"kind":1,"shell":"card-plain"})",
                                   "invalid type: integer `1`, expected variant identifier")),
    case_name);

// Inside a tagged option's body everything is buffered content, at any depth.
INSTANTIATE_TEST_SUITE_P(
    BufferedBodies, OptionRules,
    testing::Values(
        read_case<PipelineStep>("option_empty_object_payload", R"({"type":"upscale","id":"s1","scale":{"4x":{}}})",
                                "ok {\"type\":\"upscale\",\"id\":\"s1\",\"enabled\":true,\"scale\":\"4x\"}"),
        read_case<PipelineStep>("option_number", R"({"type":"upscale","id":"s1","scale":1})",
                                "invalid type: integer `1`, expected string or map"),
        read_case<PipelineStep>("nested_tag_index", R"({"type":"frame","id":"f","device":{"kind":1,"shell":"card-plain"}})",
                                "ok {\"type\":\"frame\",\"id\":\"f\",\"enabled\":true,\"device\":{\"kind\":\"procedural\","
                                "\"shell\":\"card-plain\",\"addressBarText\":\"\",\"cornerRadius\":12.0,\"showBorder\":true}}"),
        read_case<PipelineStep>("nested_tag_index_out_of_range", R"({"type":"frame","id":"f","device":{"kind":2}})",
                                "invalid value: integer `2`, expected variant index 0 <= i < 2"),
        read_case<PipelineStep>("nested_tag_negative_index", R"({"type":"frame","id":"f","device":{"kind":-1}})",
                                "invalid type: integer `-1`, expected variant identifier"),
        read_case<PipelineStep>("nested_tag_float_index", R"({"type":"frame","id":"f","device":{"kind":1.0}})",
                                "invalid type: floating point `1.0`, expected variant identifier"),
        read_case<PipelineStep>("record_variant_description", R"({"type":"frame","device":{"kind":"raster"}})",
                                "missing field `deviceId`"),
        read_case<PipelineStep>("record_variant_not_record", R"(["frame"])",
                                "invalid length 0, expected struct StepFrame with 3 elements"),
        read_case<PipelineStep>("record_variant_too_long", R"(["frame","f",true,["raster","p","v"],1])",
                                "invalid length 4, expected 3 elements in sequence"),
        read_case<PipelineStep>("struct_variant_array", R"(["removeBg","s"])",
                                "ok {\"type\":\"removeBg\",\"id\":\"s\",\"enabled\":true}"),
        read_case<PipelineStep>("top_tag_index_refused", R"({"type":0,"id":"s"})",
                                "invalid type: integer `0`, expected variant identifier"),
        buffered_case<PipelineStep>("buffered_top_tag_index", R"({"type":0,"id":"s"})",
                                    "ok {\"type\":\"removeBg\",\"id\":\"s\",\"enabled\":true}")),
    case_name);

// The parser settles the repeated key before the reader sees it: nlohmann::json keeps the last
// value, so "grid" is gone and only "fixedSize" remains. The document reader works on the text
// itself and refuses a repeated known member instead, so the two routes differ for the same input.
TEST(TaggedValues, RepeatedKeyKeepsItsLastValue) {
    const auto value = nlohmann::json::parse(R"({"kind":"grid","kind":"fixedSize","tile_width":10,"tile_height":10})");
    EXPECT_EQ(*read_value<SplitMode>(value), SplitMode(SplitFixedSize{10, 10}));
}

// The reader must find the tag wherever it stands and ignore the rest. nlohmann::json keeps object
// keys sorted, and digits sort before letters, so "k0" to "k19999" all come ahead of "kind", with
// "times" last. The order of the assignments below has no influence on that.
TEST(TaggedValues, TagAnywhereAmongManyUnknownMembers) {
    nlohmann::json value = nlohmann::json::object();
    for (int i = 0; i < 20000; ++i) value["k" + std::to_string(i)] = i;
    value["kind"] = "count";
    value["times"] = 4;
    EXPECT_EQ(*read_value<GifLoopMode>(value), GifLoopMode(LoopCount{4}));
}

// A tagged option works as a member of an ordinary record, also in its array form: the tag "grid"
// is taken off and 2 and 3 fill the body by position. The request names no output format, so the
// expected record holds the default, Png.
TEST(TaggedValues, RequestHoldingATaggedOption) {
    const auto value = nlohmann::json::parse(R"({"input":"a.png","mode":["grid",2,3]})");
    // Here `["grid",2,3,4]` leaves three elements for a body of two. The refusal passes through
    // the request unchanged and doesn't name the member "mode" it arose in.
    EXPECT_EQ(*read_value<SplitRequest>(value), (SplitRequest{"a.png", SplitGrid{2, 3}, OutputFormat::Png}));
    // The body's own over-long array counts the elements after the tag.
    EXPECT_EQ(read_value<SplitRequest>(nlohmann::json::parse(R"({"input":"a","mode":["grid",2,3,4]})")).error(),
              "invalid length 3, expected 2 elements in sequence");
}

// Checks the table behind the GifLoopMode cases directly, without reading a value. Its texts
// reappear in the refusals above, so a change here changes those messages too.
TEST(TaggedValues, TablesGiveTheirTexts) {
    const auto& table = json_table(json::Tag<GifLoopMode>{});
    // The same words follow "expected" when the input is neither an object nor an array, as in the
    // not_object_or_array case.
    EXPECT_EQ(table.expecting(), "internally tagged enum GifLoopMode");
    EXPECT_EQ(table.tag_key(), "kind");
    // The result is the variant's place in the list, counted from 0: keep 0, forever 1, once 2.
    // Buffered content accepts such an index in place of the text, as the nested "kind" of 1 shows
    // for the procedural device, so reordering variants changes what a numeric tag selects.
    EXPECT_EQ(table.match_tag("once"), 2u);
    // An unknown text gives the complete refusal rather than a special index, so the caller must
    // check the result before using it as a position.
    EXPECT_EQ(table.match_tag("twice").error(), "unknown variant `twice`, expected one of `keep`, `forever`, `once`, `count`");
}

}  // namespace
}  // namespace morvane::json_samples
