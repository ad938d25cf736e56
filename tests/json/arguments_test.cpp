// The argument layer: key lookup in the call's payload, required versus optional arguments,
// the bytes-payload and missing-key texts, and the refusal envelope around every reader message.
#include <array>

#include <gtest/gtest.h>

#include "json/arguments.hpp"
#include "sample_records.hpp"

namespace morvane::json_samples {
namespace {

using json::ArgumentRequest;
using json::IpcPayload;

// Drives the argument readers from a table: each row names a command, a key and a payload, and
// holds a reader whose result is turned into one string and compared exactly. Wrapping the readers
// in a common function type lets rows for records, lists, numbers and flags share one
// parameterised test. A few separate tests cover the command name in the refusal text and the
// parsing of the raw message, including its nesting limit.
struct ArgCase {
    std::string name;
    std::string command;
    std::string key;
    std::string payload;  // JSON text; "<bytes>" for a raw-bytes call
    std::function<std::string(const ArgumentRequest&)> read;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgCase. Failures then show the command, key and payload.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << "/" << c.key << " <" << c.payload << ">"; }

// Success and refusal end up in one string, and the "ok " prefix keeps them apart. An optional
// without a value is written as "ok null".
template <class T>
std::string show(const json::Result<T>& r) {
    if (!r) return r.error();
    return "ok " + json::to_json(*r);
}

// The type is fixed here, at compile time, and erased by std::function, so rows for different
// types fit the same table.
template <class T>
std::function<std::string(const ArgumentRequest&)> required() {
    return [](const ArgumentRequest& a) { return show(json::required_arg<T>(a)); };
}
// Does the same for a reader that is already a function, such as json::path_list_arg. It is
// captured by value because the returned function outlives this call.
template <class F>
std::function<std::string(const ArgumentRequest&)> with(F f) {
    return [f](const ArgumentRequest& a) { return show(f(a)); };
}

// The fixture is empty and serves both suites below, so required and optional readers are judged
// by the same test body.
class ArgumentRules : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentRules, ReadsOrRefusesWithExactText) {
    const auto& c = GetParam();
    static const std::array<uint8_t, 3> raw{1, 2, 3};
    nlohmann::json parsed;
    // The payload starts as raw bytes and is replaced unless the row carries the "<bytes>" marker.
    // Both sources are declared outside the branch, so they are still alive when the reader runs.
    IpcPayload payload = IpcPayload::from_bytes(raw);
    if (c.payload != "<bytes>") {
        // This parse throws on malformed text, so each row needs valid JSON; broken messages are
        // tested through parse_ipc_message further down.
        parsed = nlohmann::json::parse(c.payload);
        payload = IpcPayload::from_json(parsed);
    }
    EXPECT_EQ(c.read(ArgumentRequest{c.command, c.key, payload}), c.expected);
}

// A payload that is not an object counts as a missing key, whereas a key present with null reaches
// the record reader and fails there. A record may be given as an array that fills its members in
// order: ["a","b","png"] sets input, output and format, the others take their defaults, and
// unknown keys beside the argument are ignored. One bad element refuses a whole list, as 256 does
// for a u8. The last lambda supplies the test names, which must be unique within the suite and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Required, ArgumentRules,
    testing::Values(
        ArgCase{"empty_object", "compress_image", "request", "{}", required<CompressRequest>(),
                "invalid args `request` for command `compress_image`: command compress_image missing required key request"},
        ArgCase{"null_record", "compress_image", "request", R"({"request":null})", required<CompressRequest>(),
                "invalid args `request` for command `compress_image`: invalid type: null, expected struct CompressRequest"},
        ArgCase{"payload_not_object", "compress_image", "request", "[1,2]", required<CompressRequest>(),
                "invalid args `request` for command `compress_image`: command compress_image missing required key request"},
        ArgCase{"key_case_matters", "compress_image", "request", R"({"Request":["a","b","png"]})", required<CompressRequest>(),
                "invalid args `request` for command `compress_image`: command compress_image missing required key request"},
        ArgCase{"bytes_payload", "compress_image", "request", "<bytes>", required<CompressRequest>(),
                "invalid args `request` for command `compress_image`: command compress_image expected a value for key "
                "request but the IPC call used a bytes payload"},
        ArgCase{"record_read", "compress_image", "request", R"({"request":["a","b","png"],"unasked":1})",
                required<CompressRequest>(),
                "ok {\"input\":\"a\",\"output\":\"b\",\"format\":\"png\",\"quality\":82,\"targetBytes\":null,"
                "\"keepMetadata\":false,\"overwrite\":false}"},
        ArgCase{"member_refusal_wrapped", "compress_image", "request", R"({"request":{"input":"a"}})",
                required<CompressRequest>(), "invalid args `request` for command `compress_image`: missing field `output`"},
        ArgCase{"batch_single_object", "compress_images", "requests", R"({"requests":{"input":"a"}})",
                required<std::vector<CompressRequest>>(),
                "invalid args `requests` for command `compress_images`: invalid type: map, expected a sequence"},
        ArgCase{"batch_empty", "compress_images", "requests", R"({"requests":[]})", required<std::vector<CompressRequest>>(),
                "ok []"},
        ArgCase{"batch_element_refused", "compress_images", "requests",
                R"({"requests":[["a","b","png"],["a","b","png",256]]})", required<std::vector<CompressRequest>>(),
                "invalid args `requests` for command `compress_images`: invalid value: integer `256`, expected u8"},
        ArgCase{"paths_number", "probe_images", "paths", R"({"paths":["a",7]})", with(json::path_list_arg),
                "invalid args `paths` for command `probe_images`: invalid type: integer `7`, expected a string"},
        ArgCase{"paths_empty", "probe_images", "paths", R"({"paths":[]})", with(json::path_list_arg), "ok []"},
        ArgCase{"paths_null", "probe_images", "paths", R"({"paths":null})", with(json::path_list_arg),
                "invalid args `paths` for command `probe_images`: invalid type: null, expected a sequence"}),
    [](const testing::TestParamInfo<ArgCase>& info) { return info.param.name; });

// An absent key, a null and a payload that is not an object all read as no value, but a bytes
// payload is still refused. A value that is present is checked as strictly as a required one:
// 4294967295 is the largest u32, one more is refused, and so is 256.0 although it is whole. The
// text "true" and the number 1 are not taken as flags, and "4X" does not match "4x".
INSTANTIATE_TEST_SUITE_P(
    Optional, ArgumentRules,
    testing::Values(
        ArgCase{"max_edge_absent", "get_thumbnail", "maxEdge", R"({"path":"a"})", with(json::max_edge_arg), "ok null"},
        ArgCase{"max_edge_null", "get_thumbnail", "maxEdge", R"({"maxEdge":null})", with(json::max_edge_arg), "ok null"},
        ArgCase{"max_edge_zero", "get_thumbnail", "maxEdge", R"({"maxEdge":0})", with(json::max_edge_arg), "ok 0"},
        ArgCase{"max_edge_max", "get_thumbnail", "maxEdge", R"({"maxEdge":4294967295})", with(json::max_edge_arg),
                "ok 4294967295"},
        ArgCase{"max_edge_over", "get_thumbnail", "maxEdge", R"({"maxEdge":4294967296})", with(json::max_edge_arg),
                "invalid args `maxEdge` for command `get_thumbnail`: invalid value: integer `4294967296`, expected u32"},
        ArgCase{"max_edge_negative", "get_thumbnail", "maxEdge", R"({"maxEdge":-1})", with(json::max_edge_arg),
                "invalid args `maxEdge` for command `get_thumbnail`: invalid value: integer `-1`, expected u32"},
        ArgCase{"max_edge_float", "get_thumbnail", "maxEdge", R"({"maxEdge":256.0})", with(json::max_edge_arg),
                "invalid args `maxEdge` for command `get_thumbnail`: invalid type: floating point `256.0`, expected u32"},
        ArgCase{"max_edge_bytes", "get_thumbnail", "maxEdge", "<bytes>", with(json::max_edge_arg),
                "invalid args `maxEdge` for command `get_thumbnail`: command get_thumbnail expected a value for key "
                "maxEdge but the IPC call used a bytes payload"},
        ArgCase{"flag_absent", "face_detect_image", "highRecall", "{}", with(json::optional_flag_arg), "ok null"},
        ArgCase{"flag_payload_not_object", "face_detect_image", "highRecall", "\"x\"", with(json::optional_flag_arg),
                "ok null"},
        ArgCase{"flag_true", "face_detect_image", "highRecall", R"({"highRecall":true})", with(json::optional_flag_arg),
                "ok true"},
        ArgCase{"flag_text", "face_detect_image", "highRecall", R"({"highRecall":"true"})", with(json::optional_flag_arg),
                "invalid args `highRecall` for command `face_detect_image`: invalid type: string \"true\", expected a "
                "boolean"},
        ArgCase{"flag_number", "face_detect_image", "highRecall", R"({"highRecall":1})", with(json::optional_flag_arg),
                "invalid args `highRecall` for command `face_detect_image`: invalid type: integer `1`, expected a boolean"},
        ArgCase{"path_list_absent", "gif_preview", "inputs", "{}", with(json::optional_path_list_arg), "ok null"},
        ArgCase{"path_list_present", "gif_preview", "inputs", R"({"inputs":["a","b"]})", with(json::optional_path_list_arg),
                "ok [\"a\",\"b\"]"},
        ArgCase{"path_list_bad", "gif_preview", "inputs", R"({"inputs":"a"})", with(json::optional_path_list_arg),
                "invalid args `inputs` for command `gif_preview`: invalid type: string \"a\", expected a sequence"},
        ArgCase{"optional_option", "detect_subject_bounds", "engine", R"({"engine":"4x"})",
                with(json::optional_arg<UpscaleScale>), "ok \"4x\""},
        ArgCase{"optional_option_capitals", "detect_subject_bounds", "engine", R"({"engine":"4X"})",
                with(json::optional_arg<UpscaleScale>),
                "invalid args `engine` for command `detect_subject_bounds`: unknown variant `4X`, expected `2x` or `4x`"},
        ArgCase{"optional_record_null", "vectorize_copy_svg", "request", R"({"request":null})",
                with(json::optional_arg<CompressRequest>), "ok null"}),
    [](const testing::TestParamInfo<ArgCase>& info) { return info.param.name; });

// One reader serves several commands, so the name has to come from the request. It appears twice
// in the text, in the envelope and in the missing-key message, and both places are checked.
TEST(ArgumentEnvelope, OneReaderNamesEachCommand) {
    const auto payload = nlohmann::json::parse("{}");
    for (std::string_view command : {"cutout_copy", "cutout_export"}) {
        auto r = json::required_arg<CompressRequest>({command, "request", IpcPayload::from_json(payload)});
        EXPECT_EQ(r.error(), "invalid args `request` for command `" + std::string(command) + "`: command " +
                                 std::string(command) + " missing required key request");
    }
}

// A repeated key is not an error. The dump shows that a single entry is left and that the later
// value, 2, replaced the earlier one.
TEST(IpcParse, ParsesAndKeepsLastOfRepeatedKey) {
    auto v = json::parse_ipc_message(R"({"a":1,"a":2})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dump(), R"({"a":2})");
}

// The parser's failure has to arrive as a value and not as an exception. Only a fragment is
// compared because the rest of the wording is the JSON library's.
TEST(IpcParse, RefusesMalformedTextAsValue) {
    auto v = json::parse_ipc_message(R"({"a":)");
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().find("parse error"), std::string::npos);
}

// The limit is inclusive: exactly max_ipc_depth nested arrays still parse. The refusal text spells
// out 128, so changing the constant means changing this expectation too. The last input is a
// single string of 1000 brackets ending in an escaped quote, which a depth count has to step over
// without treating the brackets as nesting.
TEST(IpcParse, RefusesNestingPastTheLimitBeforeParsing) {
    const std::string at_limit = std::string(json::max_ipc_depth, '[') + std::string(json::max_ipc_depth, ']');
    EXPECT_TRUE(json::parse_ipc_message(at_limit).has_value());
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(json::parse_ipc_message(deep).error(), "IPC message nested deeper than 128 levels");
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse_ipc_message("\"" + std::string(1000, '[') + "\\\"\"").has_value());
}

}  // namespace
}  // namespace morvane::json_samples
