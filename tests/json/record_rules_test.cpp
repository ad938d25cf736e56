// Record rules over parsed values: object form (any key order, unknown keys passed over unread,
// value errors before missing fields, the first missing field in declaration order), array form
// (positions, defaults at the end, too short and too long), presence kinds, lists, point pairs,
// and deep unknown values that must not cost recursion.
#include <string>

#include <gtest/gtest.h>

#include "case_table.hpp"
#include "json/read.hpp"
#include "sample_records.hpp"

namespace morvane::json_samples {
namespace {

using json::read_value;

// Malformed text makes nlohmann throw, so a typo in a case's input shows up as an exception and
// not as a wrong refusal message. The result keeps object members sorted by key, not in the order
// they were typed, and some expected messages depend on that.
nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

// The parameter carries its own read function, so one fixture serves records, lists and texts
// alike; the target type is fixed where read_case is instantiated.
class RecordRules : public testing::TestWithParam<ReadCase> {};

// The outcome is compared as one string: "ok " followed by the record written back as JSON, or the
// bare refusal message. A change in the writer's number format or member order therefore breaks
// these cases just as a change in reading does.
TEST_P(RecordRules, ReadsOrRefusesWithExactText) {
    const auto& c = GetParam();
    EXPECT_EQ(c.read(parse(c.input)), c.expected);
}

// Several spellings of one request must all give this. Members come out in table order with the
// unsent ones filled in: quality 82, targetBytes null, both flags false. Changing a default in the
// CompressRequest table means changing this text too.
constexpr const char* compress_ok =
    "ok {\"input\":\"a.png\",\"output\":\"b.webp\",\"format\":\"webp\",\"quality\":82,\"targetBytes\":null,"
    "\"keepMetadata\":false,\"overwrite\":false}";

// Sorted keys decide which of several bad values is reported: with quality "high" and format
// "tiff" both wrong, format comes first because f sorts before q. Missing fields are looked for
// after the present values were read, so {"quality":300} complains about 300 and not about input.
// Null counts as none for the optional targetBytes but is a wrong kind for overwrite, whose
// default covers only an absent key.
INSTANTIATE_TEST_SUITE_P(
    ObjectForm, RecordRules,
    testing::Values(
        read_case<CompressRequest>("keys_in_any_order", R"({"format":"webp","output":"b.webp","input":"a.png"})", compress_ok),
        read_case<CompressRequest>("unknown_keys_of_any_kind_ignored",
                                   R"({"input":"a.png","extra":[1,{"x":null}],"output":"b.webp","format":"webp","Zzz":true})",
                                   compress_ok),
        read_case<CompressRequest>("key_case_matters", R"({"Input":"a.png","output":"b.webp","format":"webp"})",
                                   "missing field `input`"),
        read_case<CompressRequest>("first_missing_in_declaration_order", R"({"format":"webp"})", "missing field `input`"),
        read_case<CompressRequest>("empty_object", "{}", "missing field `input`"),
        read_case<CompressRequest>("bad_value_before_missing_field", R"({"quality":300})",
                                   "invalid value: integer `300`, expected u8"),
        read_case<CompressRequest>("smallest_key_reported_first", R"({"quality":"high","format":"tiff","input":"a"})",
                                   "unknown variant `tiff`, expected one of `jpeg`, `png`, `webp`, `gif`"),
        read_case<CompressRequest>("optional_null_is_none",
                                   R"({"input":"a.png","output":"b.webp","format":"webp","targetBytes":null})", compress_ok),
        read_case<CompressRequest>("defaulted_null_refused",
                                   R"({"input":"a.png","output":"b.webp","format":"webp","overwrite":null})",
                                   "invalid type: null, expected a boolean"),
        read_case<CompressRequest>("required_null_refused", R"({"input":null})", "invalid type: null, expected a string"),
        read_case<CompressRequest>("not_a_record", "\"a.png\"", "invalid type: string \"a.png\", expected struct CompressRequest"),
        read_case<CompressRequest>("null_record", "null", "invalid type: null, expected struct CompressRequest"),
        read_case<CompressRequest>("optional_wrong_kind", R"({"targetBytes":1.5})",
                                   "invalid type: floating point `1.5`, expected u64"),
        read_case<ShadowSettings>("all_defaulted_empty_object", "{}",
                                  "ok {\"enabled\":true,\"angleDeg\":135.0,\"mode\":\"flatLay\"}"),
        read_case<WhiteBgPrepare>("default_builder_used", R"({"input":"a","output":"b"})",
                                  "ok {\"input\":\"a\",\"background\":\"#FFFFFF\",\"ratio\":0.76,\"output\":\"b\"}")),
    case_name);

// The length in a short-array refusal is the position of the first required member left unfilled,
// not the array's size: ["a"] fills input of WhiteBgPrepare, positions 1 and 2 take defaults, and
// output at 3 gives "invalid length 3". Surplus elements are noticed after the known positions
// were read, so a 300 for quality wins over the eighth element. In [true,1,"x",4] the "x" passes
// through the catch-all mode, which leaves the length as the reason.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, RecordRules,
    testing::Values(
        read_case<CompressRequest>("empty_array", "[]", "invalid length 0, expected struct CompressRequest with 7 elements"),
        read_case<CompressRequest>("two_of_three_required", R"(["a","b"])",
                                   "invalid length 2, expected struct CompressRequest with 7 elements"),
        read_case<CompressRequest>("defaults_fill_the_end", R"(["a.png","b.webp","webp"])", compress_ok),
        read_case<CompressRequest>("all_seven",
                                   R"(["a","b","gif",10,null,true,true])",
                                   "ok {\"input\":\"a\",\"output\":\"b\",\"format\":\"gif\",\"quality\":10,\"targetBytes\":null,"
                                   "\"keepMetadata\":true,\"overwrite\":true}"),
        read_case<CompressRequest>("eight_elements", R"(["a","b","gif",10,null,true,true,1])",
                                   "invalid length 8, expected fewer elements in array"),
        read_case<CompressRequest>("extra_elements_read_first", R"(["a","b","gif",300,null,true,true,1])",
                                   "invalid value: integer `300`, expected u8"),
        read_case<CompressRequest>("position_decides_type", R"(["a","b",3])",
                                   "invalid type: integer `3`, expected string or map"),
        read_case<WhiteBgPrepare>("required_after_defaulted_counts_its_position", R"(["a"])",
                                  "invalid length 3, expected struct WhiteBgPrepare with 4 elements"),
        read_case<ShadowSettings>("no_length_text_any_short_array", "[]",
                                  "ok {\"enabled\":true,\"angleDeg\":135.0,\"mode\":\"flatLay\"}"),
        read_case<ShadowSettings>("all_defaulted_still_refuses_long", "[true,1,\"x\",4]",
                                  "invalid length 4, expected fewer elements in array"),
        read_case<LoopCountHolder>("one_element_length_text", "[]",
                                   "invalid length 0, expected struct LoopCountHolder with 1 element")),
    case_name);

// A refusal inside a list is passed up unchanged, with no element index added. A pair has two
// length texts: [1] stops at length 1 against "an array of length 2", while [1,2,3] is refused for
// its excess. The bytes member is a uint64_t yet says usize, because its table entry swaps the
// reader.
INSTANTIATE_TEST_SUITE_P(
    ListsAndPairs, RecordRules,
    testing::Values(
        read_case<std::vector<CompressRequest>>("list_not_array", R"({"input":"a"})", "invalid type: map, expected a sequence"),
        read_case<std::vector<CompressRequest>>("list_null", "null", "invalid type: null, expected a sequence"),
        read_case<std::vector<CompressRequest>>("list_empty", "[]", "ok []"),
        read_case<std::vector<CompressRequest>>("element_refusal_alone", R"([["a","b","png"],["a","b","bmp"]])",
                                                "unknown variant `bmp`, expected one of `jpeg`, `png`, `webp`, `gif`"),
        read_case<std::vector<std::string>>("text_list_number", R"(["a",5,"c"])", "invalid type: integer `5`, expected a string"),
        read_case<BrushStroke>("pair_of_numbers", R"({"points":[[1,2.5],[-3,4]],"radius":2})",
                               "ok {\"points\":[[1.0,2.5],[-3.0,4.0]],\"radius\":2.0,\"order\":null,\"bytes\":0}"),
        read_case<BrushStroke>("pair_too_short", R"({"points":[[1]],"radius":2})",
                               "invalid length 1, expected an array of length 2"),
        read_case<BrushStroke>("pair_too_long", R"({"points":[[1,2,3]],"radius":2})",
                               "invalid length 3, expected fewer elements in array"),
        read_case<BrushStroke>("pair_not_array", R"({"points":[5],"radius":2})",
                               "invalid type: integer `5`, expected an array of length 2"),
        read_case<BrushStroke>("pair_element_kind", R"({"points":[["1",2]],"radius":2})",
                               "invalid type: string \"1\", expected f32"),
        read_case<BrushStroke>("size_member_word", R"({"points":[],"radius":2,"bytes":-1})",
                               "invalid value: integer `-1`, expected usize"),
        read_case<BrushStroke>("optional_option_null", R"({"points":[],"radius":2,"order":null})",
                               "ok {\"points\":[],\"radius\":2.0,\"order\":null,\"bytes\":0}")),
    case_name);

TEST(RecordValues, ObjectAndArrayFormsGiveTheSameRecord) {
    // Only overwrite equals its default here. The other values differ from what an unread member
    // would hold, so a member that was silently skipped would show.
    const CompressRequest expected{"in.jpg", "out.png", CompressFormat::Png, 55, 1000, true, false};
    EXPECT_EQ(*read_value<CompressRequest>(parse(
                  R"({"overwrite":false,"targetBytes":1000,"quality":55,"keepMetadata":true,"format":"png","output":"out.png","input":"in.jpg"})")),
              expected);
    EXPECT_EQ(*read_value<CompressRequest>(parse(R"(["in.jpg","out.png","png",55,1000,true,false])")), expected);
    // overwrite is left off and position 6 falls back to false, which is why expected still
    // matches.
    EXPECT_EQ(*read_value<CompressRequest>(parse(R"(["in.jpg","out.png","png",55,1000,true])")), expected);
}

TEST(RecordValues, ThreeElementArrayTakesTheOtherDefaults) {
    EXPECT_EQ(*read_value<CompressRequest>(parse(R"(["a","b","webp"])")),
              (CompressRequest{"a", "b", CompressFormat::Webp, 82, std::nullopt, false, false}));
}

TEST(RecordValues, FieldTableGivesTextsAndMatcher) {
    const auto& table = json_table(json::Tag<CompressRequest>{});
    EXPECT_EQ(table.expecting(), "struct CompressRequest");
    EXPECT_EQ(table.length_text(), "struct CompressRequest with 7 elements");
    EXPECT_EQ(table.field_index("input"), 0u);
    EXPECT_EQ(table.field_index("overwrite"), 6u);
    // Names match by exact case, and a miss returns the member count, here 7, one past the last
    // index. A caller has to compare against that count before using the result as a position.
    EXPECT_EQ(table.field_index("Overwrite"), 7u);
    // With no required member, a short array cannot fail, so there is no length text to give.
    EXPECT_EQ(json_table(json::Tag<ShadowSettings>{}).length_text(), "");
}

TEST(RecordValues, ListOfHundredThousandTextsReadWhole) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 100000; ++i) list.push_back("p" + std::to_string(i));
    auto r = read_value<std::vector<std::string>>(list);
    ASSERT_TRUE(r.has_value());
    // This has to stop the test, because back() on an empty vector is undefined.
    ASSERT_EQ(r->size(), 100000u);
    EXPECT_EQ(r->back(), "p99999");
}

// nlohmann parses and destroys deep values without recursion; our readers must not recurse on
// them either, whether they skip the value or refuse it.
std::string deep_array(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// "zzz" is not in the table, so its value is passed over without being walked. A recursive reader
// could run out of stack here and crash the test program instead of failing an expectation.
TEST(DeepValues, UnknownMemberHundredThousandDeepIsSkipped) {
    const auto value = parse(R"({"input":"a","output":"b","format":"png","zzz":)" + deep_array(100000) + "}");
    EXPECT_EQ(*read_value<CompressRequest>(value), (CompressRequest{"a", "b", CompressFormat::Png, 82, {}, false, false}));
}

// The message names just the outer kind, "sequence", so refusing needs no look inside the
// brackets.
TEST(DeepValues, DeepValueInKnownMemberIsRefusedByKind) {
    const auto value = parse(R"({"input":)" + deep_array(100000) + "}");
    EXPECT_EQ(read_value<CompressRequest>(value).error(), "invalid type: sequence, expected a string");
}

// Copying a nlohmann value recurses through its levels, so whatever stands beside the tag has to
// be used in place. A unit variant ignores extra members in object form, while in array form the
// elements after the tag are counted: one deep array follows "keep", giving length 1 against the 0
// allowed.
TEST(DeepValues, DeepRemainderOfTaggedOptionIsNotCopied) {
    const auto value = parse(R"({"kind":"forever","deep":)" + deep_array(100000) + "}");
    EXPECT_EQ(*read_value<GifLoopMode>(value), GifLoopMode(LoopForever{}));
    const auto seq = parse(R"(["keep",)" + deep_array(100000) + "]");
    EXPECT_EQ(read_value<GifLoopMode>(seq).error(), "invalid length 1, expected 0 elements in sequence");
}

}  // namespace
}  // namespace morvane::json_samples
