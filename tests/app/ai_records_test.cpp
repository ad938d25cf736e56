// The upscaling and background-removal records on the wire: the request readers with their defaults
// and refusals, and the exact text of the results, batch items and progress payloads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/ai_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::app {
namespace {

using testing::refusal_of;

using remove_bg::RemoveBgRequest;
using upscale::UpscaleRequest;
using upscale::UpscaleScale;

// A request may be an object with named fields or an array in field order. Both forms are compared
// with one expected value, so they cannot drift apart in their defaults.
TEST(UpscaleRequestReader, ObjectAndArrayFormsGiveTheSameDefaults) {
    // Only quality is spelled out among the defaults. The background, overwrite flag and model id
    // keep the values the struct starts with, and the equality checks below hold the reader to
    // them.
    UpscaleRequest expected;
    expected.input = "/in/a.jpg";
    expected.output = "/out/a.png";
    expected.scale = UpscaleScale::X2;
    expected.format = imaging::OutputFormat::Png;
    expected.quality = 92;

    // The unknown key id, with a nested value, must be skipped without an error.
    auto object = json::read_value<UpscaleRequest>(
        nlohmann::json::parse(R"({"input":"/in/a.jpg","output":"/out/a.png","scale":"2x","format":"png","id":[1,{}]})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(*object, expected);
    // Four elements are enough: the other four of the eight fields have defaults. Three are
    // refused in the next test, because format is then absent.
    auto array = json::read_value<UpscaleRequest>(nlohmann::json::parse(R"(["/in/a.jpg","/out/a.png","2x","png"])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, expected);

    // Every field is given here. The scale uses the longer spelling of a variant, an object whose
    // one key is the name and whose value is null. Quality 255 is the largest u8 and is returned
    // unchanged, so the reader does not limit it to 100; that shows only in the answer of a
    // finished upscale.
    auto full = json::read_value<UpscaleRequest>(nlohmann::json::parse(
        R"({"input":"i","output":"o","scale":{"4x":null},"format":"webp","quality":255,"background":"#000",
            "overwrite":true,"modelId":"m"})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->scale, UpscaleScale::X4);
    EXPECT_EQ(full->format, imaging::OutputFormat::Webp);
    EXPECT_EQ(full->quality, 255);
    EXPECT_EQ(full->background, "#000");
    EXPECT_TRUE(full->overwrite);
    EXPECT_EQ(full->model_id, "m");

    // For the background and model id, an explicit null means the same as leaving the key out.
    // Quality is different: it has a default but refuses null.
    auto nulls = json::read_value<UpscaleRequest>(
        nlohmann::json::parse(R"({"input":"i","output":"o","scale":"4x","format":"jpeg","background":null,"modelId":null})"));
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_EQ(nulls->background, std::nullopt);
    EXPECT_EQ(nulls->model_id, std::nullopt);
}

// Where several fields are absent, the message names the first in field order: an empty object
// reports input, and one with input and output reports scale although format is missing too.
TEST(UpscaleRequestReader, RefusalsNameTheFirstFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The cases sit next to the accepted limits: 3 and 9 elements around the allowed 4 to 8, and
    // 256 just over the u8 range. A fraction is refused, not rounded, and variant names are
    // case-sensitive, so PNG fails where png passes. The messages are compared as complete text,
    // including the wording "or" for two variants and "one of" for three.
    const std::vector<Case> cases = {
        {R"({"input":"i","output":"o"})", "missing field `scale`"},
        {R"({})", "missing field `input`"},
        {R"(["i","o","2x"])", "invalid length 3, expected struct UpscaleRequest with 8 elements"},
        {R"(["i","o","2x","png",92,null,false,null,1])", "invalid length 9, expected fewer elements in array"},
        {R"({"input":"i","output":"o","scale":"2x","format":"png","quality":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"input":"i","output":"o","scale":"2x","format":"png","quality":92.5})",
         "invalid type: floating point `92.5`, expected u8"},
        {R"({"input":"i","output":"o","scale":"2x","format":"png","quality":null})",
         "invalid type: null, expected u8"},
        {R"({"input":"i","output":"o","scale":"3x","format":"png"})",
         "unknown variant `3x`, expected `2x` or `4x`"},
        {R"({"input":"i","output":"o","scale":{"4x":{}},"format":"png"})",
         "invalid type: map, expected unit"},
        {R"({"input":"i","output":"o","scale":"2x","format":"PNG"})",
         "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"i","output":"o","scale":"2x","format":"png","overwrite":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"("i")", "invalid type: string \"i\", expected struct UpscaleRequest"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of<UpscaleRequest>(c.text), c.message) << c.text;
}

// Object keys may come in any order and unknown ones are skipped, while the array form is strictly
// input, output, overwrite, model id.
TEST(RemoveBgRequestReader, DefaultsAndRefusals) {
    auto object = json::read_value<RemoveBgRequest>(nlohmann::json::parse(R"({"output":"o","input":"i","extra":7})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(*object, (RemoveBgRequest{"i", "o", false, std::nullopt}));
    auto array = json::read_value<RemoveBgRequest>(nlohmann::json::parse(R"(["i","o",true,"m"])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, (RemoveBgRequest{"i", "o", true, "m"}));

    struct Case {
        const char* text;
        const char* message;
    };
    // The array needs at least input and output and takes at most 4 elements, so 1 and 5 are
    // refused. A null overwrite is an error, not a request for the default.
    const std::vector<Case> cases = {
        {R"({"input":"i"})", "missing field `output`"},
        {R"(["i"])", "invalid length 1, expected struct RemoveBgRequest with 4 elements"},
        {R"(["i","o",false,null,1])", "invalid length 5, expected fewer elements in array"},
        {R"({"input":"i","output":"o","overwrite":null})", "invalid type: null, expected a boolean"},
        {R"(null)", "invalid type: null, expected struct RemoveBgRequest"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of<RemoveBgRequest>(c.text), c.message) << c.text;
}

// Shared by the result, item and progress checks below, so a change here must be matched in their
// expected text. The input holds backslashes and quotes to exercise escaping, and quality stays
// unset so that it is written as null.
upscale::UpscaleResult sample_upscale_result() {
    upscale::UpscaleResult r;
    r.input = "C:\\in\\a \"b\".png";
    r.output = "/out/a.png";
    r.source_format = imaging::SourceFormat::Png;
    r.format = imaging::OutputFormat::Png;
    r.scale = UpscaleScale::X2;
    r.bytes_in = 10;
    r.bytes_out = 20;
    r.source_width = 3;
    r.source_height = 4;
    r.width = 6;
    r.height = 8;
    r.lossless = true;
    r.elapsed_ms = 5;
    r.provider = "CPU";
    // One warning without a detail and one with: an absent detail drops its key entirely, whereas
    // an absent quality is still written as null.
    r.warnings = {{convert::ConversionWarningCode::BitDepth, std::nullopt},
                  {convert::ConversionWarningCode::AlphaFlattened, "#fff"}};
    return r;
}

TEST(UpscaleWriters, ResultItemAndProgressTexts) {
    // The comparison is on text, not parsed JSON, so key order and the lack of spaces are part of
    // what is checked. The string is reused below as the outcome inside a progress record.
    const std::string result =
        R"({"input":"C:\\in\\a \"b\".png","output":"/out/a.png","sourceFormat":"png","format":"png","scale":"2x",)"
        R"("bytesIn":10,"bytesOut":20,"sourceWidth":3,"sourceHeight":4,"width":6,"height":8,"quality":null,)"
        R"("lossless":true,"elapsedMs":5,"provider":"CPU","warnings":[{"code":"bitDepth"},)"
        R"({"code":"alphaFlattened","detail":"#fff"}]})";
    EXPECT_EQ(json::to_json(sample_upscale_result()), result);

    // Outcome and cancelled are never set on this item, yet both must appear in the text, as null
    // and false.
    upscale::UpscaleBatchItem failed;
    failed.index = 1;
    failed.input = "/in/b.jpg";
    failed.error = "refusing to overwrite the source image";
    upscale::UpscaleBatchItem done;
    done.input = "x";
    done.outcome = sample_upscale_result();
    done.outcome->quality = 90;
    EXPECT_EQ(json::to_json(std::vector{failed}),
              R"([{"index":1,"input":"/in/b.jpg","outcome":null,"error":"refusing to overwrite the source image",)"
              R"("cancelled":false}])");
    // Searching for a fragment is enough, since only quality differs from the sample: once set, it
    // is written as a plain number.
    EXPECT_NE(json::to_json(done).find(R"("quality":90,"lossless":true)"), std::string::npos);

    upscale::UpscaleProgress running{0, "/in/a.png", upscale::ItemPhase::Running, 0, 12, 0.0, std::nullopt,
                                     std::nullopt};
    EXPECT_EQ(json::to_json(running),
              R"({"index":0,"input":"/in/a.png","phase":"running","tileCurrent":0,"tileTotal":12,"percent":0.0,)"
              R"("outcome":null,"error":null})");
    // A third of 100 must keep the full digits of the double. The comma at the end of the sought
    // text makes sure that no digit follows the last 6.
    upscale::UpscaleProgress third{2, "i", upscale::ItemPhase::Running, 1, 3, 100.0 / 3.0, std::nullopt, std::nullopt};
    EXPECT_NE(json::to_json(third).find(R"("percent":33.333333333333336,)"), std::string::npos);
    upscale::UpscaleProgress finished{0, "i", upscale::ItemPhase::Done, 1, 1, 100.0, sample_upscale_result(),
                                      std::nullopt};
    EXPECT_EQ(json::to_json(finished),
              R"({"index":0,"input":"i","phase":"done","tileCurrent":1,"tileTotal":1,"percent":100.0,"outcome":)" +
                  result + R"(,"error":null})");
    // The mirror image of the finished record: outcome is null and error holds the text.
    upscale::UpscaleProgress error{0, "i", upscale::ItemPhase::Error, 0, 0, 0.0, std::nullopt, "bad"};
    EXPECT_EQ(json::to_json(error),
              R"({"index":0,"input":"i","phase":"error","tileCurrent":0,"tileTotal":0,"percent":0.0,)"
              R"("outcome":null,"error":"bad"})");
}

TEST(RemoveBgWriters, ResultItemAndProgressTexts) {
    remove_bg::RemoveBgResult r;
    r.input = "/in/a.jpg";
    r.output = "/out/a.png";
    r.source_format = imaging::SourceFormat::Jpeg;
    r.bytes_in = 1;
    r.bytes_out = 2;
    r.width = 7;
    r.height = 9;
    r.elapsed_ms = 3;
    r.provider = "CPU";
    // The detail is text even when it looks like a number, so it is written in quotes.
    r.warnings = {{convert::ConversionWarningCode::MultiPage, "2"}};
    const std::string result =
        R"({"input":"/in/a.jpg","output":"/out/a.png","sourceFormat":"jpeg","bytesIn":1,"bytesOut":2,"width":7,)"
        R"("height":9,"elapsedMs":3,"provider":"CPU","warnings":[{"code":"multiPage","detail":"2"}]})";
    EXPECT_EQ(json::to_json(r), result);

    // A cancelled item has neither outcome nor error. A reader that tests only for a null error
    // would mistake it for a success, so the cancelled flag has to be checked as well.
    remove_bg::RemoveBgBatchItem cancelled;
    cancelled.index = 2;
    cancelled.input = "/in/c.jpg";
    cancelled.cancelled = true;
    EXPECT_EQ(json::to_json(cancelled), R"({"index":2,"input":"/in/c.jpg","outcome":null,"error":null,"cancelled":true})");

    EXPECT_EQ(json::to_json(remove_bg::RemoveBgProgress{0, "/in/a.jpg", upscale::ItemPhase::Done, r, std::nullopt}),
              R"({"index":0,"input":"/in/a.jpg","phase":"done","outcome":)" + result + R"(,"error":null})");
    // Progress records have no cancelled key; there the phase alone tells it. The phase type is
    // the one upscaling uses.
    EXPECT_EQ(json::to_json(
                  remove_bg::RemoveBgProgress{1, "b", upscale::ItemPhase::Cancelled, std::nullopt, std::nullopt}),
              R"({"index":1,"input":"b","phase":"cancelled","outcome":null,"error":null})");
}

}  // namespace
}  // namespace morvane::app
