// The JSON forms: the three readers with their defaults, array forms and refusals in their exact
// words, the catch-all shadow mode, and the writers' member order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tools/white_bg_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::white_bg {
namespace {

using Json = nlohmann::json;

using testing::read_json;
using testing::refusal_of;
using testing::refusal_text;

// Checks the JSON readers and writers against exact values and exact text. The request types go
// through the shared read_json and refusal_of helpers, while step configs go through this
// function, which parses the text and hands it to the reader used for step content. Json::parse
// throws on malformed text, so refusal cases must be valid JSON of the wrong shape. Readers accept
// an object or an array in member order, which makes the order of the fields part of the format.
// The last test pins the written text, key order included.
json::Result<WhiteBgStepConfig> step(const char* text) {
    const Json value = Json::parse(text);
    return white_bg_step_config_from_content(json::Value(value, json::Mode::Direct));
}


TEST(WhiteBgRecords, RequestDefaultsAndFullForms) {
    // The unknown id member is ignored, even though it holds an array.
    auto minimal = read_json<WhiteBgRequest>(R"({"input":"/a.png","output":"/b.jpg","id":[1,2]})");
    ASSERT_TRUE(minimal) << minimal.error();
    WhiteBgRequest want;
    want.input = "/a.png";
    want.output = "/b.jpg";
    // Comparing whole structs shows that the members not named in the JSON kept their defaults;
    // the lines below pin some of those values.
    EXPECT_EQ(*minimal, want);
    EXPECT_EQ(minimal->content_ratio, 0.76f);
    EXPECT_EQ(minimal->background_color, "#FFFFFF");
    EXPECT_EQ(minimal->shadow_mode, WhiteBgShadowMode::None);
    // The array form may stop after the two required members; the rest take their defaults.
    EXPECT_EQ(*read_json<WhiteBgRequest>(R"(["/a.png","/b.jpg"])"), want);

    // All 17 members by position. The two booleans are overwrite and then autoCutout, and the four
    // numbers after the shadow mode are azimuth, elevation, intensity and softness.
    auto full = read_json<WhiteBgRequest>(
        R"(["/a.png","/b.webp",true,false,"portrait34",0.5,0.1,-0.2,"#000",{"flatLay":null},10,20,0.3,0.4,"webp",70,"m"])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_TRUE(full->overwrite);
    EXPECT_FALSE(full->auto_cutout);
    EXPECT_EQ(full->canvas_preset, WhiteBgCanvasPreset::Portrait34);
    // Compared with a float literal, since the double -0.2 would not equal the stored float.
    EXPECT_EQ(full->offset_y, -0.2f);
    EXPECT_EQ(full->background_color, "#000");
    EXPECT_EQ(full->shadow_mode, WhiteBgShadowMode::FlatLay);
    EXPECT_EQ(full->shadow_softness, 0.4f);
    EXPECT_EQ(full->format, OutputFormat::Webp);
    EXPECT_EQ(full->quality, 70);
    EXPECT_EQ(full->cutout_model_id, "m");

    auto prepare = read_json<WhiteBgPrepareRequest>(R"({"input":"/a.png","cutoutModelId":null})");
    ASSERT_TRUE(prepare) << prepare.error();
    // A null model id reads the same as an absent one, and autoCutout defaults to true.
    EXPECT_EQ(*prepare, (WhiteBgPrepareRequest{"/a.png", true, std::nullopt}));
    EXPECT_EQ(*read_json<WhiteBgPrepareRequest>(R"(["/a.png",false,"x"])"), (WhiteBgPrepareRequest{"/a.png", false, "x"}));
}

TEST(WhiteBgRecords, RequestRefusals) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Null is refused for a member that merely has a default, such as backgroundColor, so absent
    // and null differ there. An integer beyond the u8 limit of 255 is an invalid value, while 92.5
    // is an invalid type. Variant names are case-sensitive. A short array is told the full count
    // of 17, though two elements would do, and an overlong one gets different wording. When both
    // required members are missing, input is the one reported.
    const Case cases[] = {
        {R"({"output":"/b"})", "missing field `input`"},
        {R"({"input":"/a"})", "missing field `output`"},
        {R"(["/a"])", "invalid length 1, expected struct WhiteBgRequest with 17 elements"},
        {R"(["/a","/b",false,true,"square1200",0.76,0,0,"#FFFFFF","none",315,62,0.58,0.48,"jpeg",92,null,1])",
         "invalid length 18, expected fewer elements in array"},
        {R"("a")", "invalid type: string \"a\", expected struct WhiteBgRequest"},
        {R"({"input":"/a","output":"/b","backgroundColor":null})", "invalid type: null, expected a string"},
        {R"({"input":"/a","output":"/b","quality":256})", "invalid value: integer `256`, expected u8"},
        {R"({"input":"/a","output":"/b","quality":92.5})", "invalid type: floating point `92.5`, expected u8"},
        {R"({"input":"/a","output":"/b","contentRatio":"0.5"})", "invalid type: string \"0.5\", expected f32"},
        {R"({"input":"/a","output":"/b","canvasPreset":"Square1200"})",
         "unknown variant `Square1200`, expected one of `square1200`, `square800`, `square2000`, `portrait34`, "
         "`original`"},
        {R"({"input":"/a","output":"/b","shadowMode":null})", "invalid type: null, expected string or map"},
        {R"({"input":"/a","output":"/b","format":"gif"})",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"autoCutout":true})", "missing field `input`"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of<WhiteBgRequest>(c.json), c.error) << c.json;
    // An empty array lacks the required input, and the message gives the full element count.
    EXPECT_EQ(refusal_of<WhiteBgPrepareRequest>(R"([])"),
              "invalid length 0, expected struct WhiteBgPrepareRequest with 3 elements");
    EXPECT_EQ(refusal_of<WhiteBgPrepareRequest>(R"(7)"),
              "invalid type: integer `7`, expected struct WhiteBgPrepareRequest");
}

// Only the exact name flatLay, as a string or as the single key of an object, selects that mode.
// Other names, wrong case and the empty string included, read as None instead of being refused the
// way an unknown canvasPreset is.
TEST(WhiteBgRecords, ShadowModeCatchAll) {
    struct Case {
        const char* mode;
        WhiteBgShadowMode want;
    };
    for (const Case c : {Case{R"("flatLay")", WhiteBgShadowMode::FlatLay}, Case{R"("none")", WhiteBgShadowMode::None},
                         Case{R"("")", WhiteBgShadowMode::None}, Case{R"("FlatLay")", WhiteBgShadowMode::None},
                         Case{R"("flat")", WhiteBgShadowMode::None},
                         Case{R"({"flatLay":null})", WhiteBgShadowMode::FlatLay},
                         Case{R"({"other":null})", WhiteBgShadowMode::None}}) {
        // The mode is pasted in as raw JSON, so the string cases carry their own quotes.
        const std::string text = std::string(R"({"input":"/a","output":"/b","shadowMode":)") + c.mode + "}";
        auto r = read_json<WhiteBgRequest>(text.c_str());
        ASSERT_TRUE(r) << c.mode << ": " << r.error();
        EXPECT_EQ(r->shadow_mode, c.want) << c.mode;
    }
}

TEST(WhiteBgRecords, StepConfigFromContent) {
    auto empty = step("{}");
    ASSERT_TRUE(empty) << empty.error();
    // No member of a step config is required, so an empty object gives the defaults.
    EXPECT_EQ(*empty, WhiteBgStepConfig{});
    EXPECT_EQ(empty->light_azimuth, 315.0f);
    EXPECT_EQ(empty->shadow_intensity, 0.58f);

    // The elements are autoCutout and canvasPreset, the first two members; the nine left out keep
    // their defaults.
    auto short_array = step(R"([false,"portrait34"])");
    ASSERT_TRUE(short_array) << short_array.error();
    WhiteBgStepConfig want;
    want.auto_cutout = false;
    want.canvas_preset = WhiteBgCanvasPreset::Portrait34;
    EXPECT_EQ(*short_array, want);

    // An integer is accepted where a float is expected.
    EXPECT_EQ(step(R"({"contentRatio":1})")->content_ratio, 1.0f);
    // The reader does not clamp: 5 comes through unchanged. The unknown member x is skipped with
    // its nested content.
    EXPECT_EQ(step(R"({"contentRatio":5,"x":{"deep":[1]}})")->content_ratio, 5.0f);
    // The key alone decides the mode; its value may be an empty object or null.
    EXPECT_EQ(step(R"({"shadowMode":{"flatLay":{}}})")->shadow_mode, WhiteBgShadowMode::FlatLay);
    EXPECT_EQ(step(R"({"shadowMode":{"flatLay":null}})")->shadow_mode, WhiteBgShadowMode::FlatLay);
    EXPECT_EQ(step(R"({"shadowMode":{"none":null}})")->shadow_mode, WhiteBgShadowMode::None);

    struct Case {
        const char* json;
        const char* error;
    };
    // Unlike the request reader, this one reports an overlong array with the expected count, here
    // 12 elements against 11. A null config is refused although an empty object is accepted. A
    // shadow mode object needs exactly one key, so none and two give the same message.
    const Case cases[] = {
        {"[true,\"square1200\",0.76,0,0,\"#FFFFFF\",\"none\",315,62,0.58,0.48,1]",
         "invalid length 12, expected 11 elements in sequence"},
        {"null", "invalid type: null, expected struct WhiteBgStepConfig"},
        {R"("x")", "invalid type: string \"x\", expected struct WhiteBgStepConfig"},
        {R"({"shadowMode":null})", "invalid type: null, expected string or map"},
        {R"({"shadowMode":0})", "invalid type: integer `0`, expected string or map"},
        {R"({"shadowMode":{}})", "invalid value: map, expected map with a single key"},
        {R"({"shadowMode":{"a":null,"b":null}})", "invalid value: map, expected map with a single key"},
        {R"({"canvasPreset":"square"})",
         "unknown variant `square`, expected one of `square1200`, `square800`, `square2000`, `portrait34`, `original`"},
        {R"({"offsetX":"0.1"})", "invalid type: string \"0.1\", expected f32"},
        {R"({"backgroundColor":null})", "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_text(step(c.json)), c.error) << c.json;
}

TEST(WhiteBgRecords, WritersInMemberOrder) {
    // Filled by position: bytes in and out are 10 and 20, the source is 300 x 200, the output 1200
    // x 1200, and the time 7 ms.
    WhiteBgResult result{"/in/shoe.png", "/out/shoe.jpg", imaging::SourceFormat::Png, OutputFormat::Jpeg, 10, 20,
                         300, 200, 1200, 1200, 7, true};
    // Used three times below: alone, with warnings added, and nested inside a progress record.
    const std::string result_text =
        R"({"input":"/in/shoe.png","output":"/out/shoe.jpg","sourceFormat":"png","outputFormat":"jpeg",)"
        R"("bytesIn":10,"bytesOut":20,"sourceWidth":300,"sourceHeight":200,"width":1200,"height":1200,)"
        R"("elapsedMs":7,"reusedCache":true})";
    // With no warnings set, the key is left out altogether.
    EXPECT_EQ(json::to_json(result), result_text);
    // Only a result that another item of its batch replaced has warnings, written last.
    WhiteBgResult replaced = result;
    replaced.warnings = {{{imaging::ConversionWarningCode::OutputReplaced, "by item 1"}}};
    // Cuts off the closing brace, adds the warnings member and closes the object again, which
    // proves that the text before it is unchanged.
    EXPECT_EQ(json::to_json(replaced), result_text.substr(0, result_text.size() - 1) +
                                           R"(,"warnings":[{"code":"outputReplaced","detail":"by item 1"}]})");

    WhiteBgBatchItem item;
    item.index = 2;
    item.input = "/in/shoe.png";
    item.error = "boom";
    // An absent outcome is written as null, not left out as empty warnings are.
    EXPECT_EQ(json::to_json(item),
              R"({"index":2,"input":"/in/shoe.png","outcome":null,"error":"boom","cancelled":false})");

    // The nested result must have the same text as when it is written alone.
    const WhiteBgProgress done{1, "/in/shoe.png", ItemPhase::Done, result, std::nullopt};
    EXPECT_EQ(json::to_json(done),
              R"({"index":1,"input":"/in/shoe.png","phase":"done","outcome":)" + result_text + R"(,"error":null})");
    // A cancelled item has neither outcome nor error; the phase alone tells what happened.
    EXPECT_EQ(json::to_json(WhiteBgProgress{0, "a", ItemPhase::Cancelled, std::nullopt, std::nullopt}),
              R"({"index":0,"input":"a","phase":"cancelled","outcome":null,"error":null})");

    const WhiteBgPrepareResult prepared{"/in/a.jpg", imaging::SourceFormat::Jpeg, 5, 640, 427, 600, 400,
                                        "/c/wbg-1.png", 0, false};
    // Zero and false are written like other values, so elapsedMs and cached appear even at 0 and
    // false.
    EXPECT_EQ(json::to_json(prepared),
              R"({"input":"/in/a.jpg","sourceFormat":"jpeg","bytesIn":5,"sourceWidth":640,"sourceHeight":427,)"
              R"("cropWidth":600,"cropHeight":400,"cutoutPreviewPath":"/c/wbg-1.png","elapsedMs":0,"cached":false})");
}

}  // namespace
}  // namespace morvane::white_bg
