// The JSON forms of the outline records: the four requests and the style settings with their
// defaults, array forms and refusals in their exact words, and the writers' member order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tools/outline_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::outline {
namespace {

using morvane::testing::read_json;
using morvane::testing::refusal_of;

// Reads and writes the outline records as JSON text and compares against exact values, error texts
// and output strings. Requests may come as objects with named members or as arrays in member
// order, and both forms fill in defaults for optional members. The refusal tests pin the wording
// of each error, and the writer tests pin the order of members, so renaming or moving a record's
// field shows up here. Nothing touches the disk: the paths are plain text.
TEST(OutlineRecords, RequestDefaults) {
    // The bare object, an explicit null for the optional model and a one-element array must all
    // give the same request.
    for (const char* text : {R"({"input":"/a.png"})", R"({"input":"/a.png","modelId":null})", R"(["/a.png"])"}) {
        auto read = read_json<OutlinePrepareRequest>(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, (OutlinePrepareRequest{"/a.png", true, true, 0.35f, std::nullopt})) << text;
    }
    // A key differing only in case or by an underscore is skipped.
    EXPECT_EQ(read_json<OutlinePrepareRequest>(R"({"input":"a","modelID":"x","model_id":"y"})")->model_id, std::nullopt);
    // In the array form each value is taken by position. The integer 1 is accepted for the float
    // smoothness.
    EXPECT_EQ(read_json<OutlinePrepareRequest>(R"(["a",false,false,1,"m"])"),
              (OutlinePrepareRequest{"a", false, false, 1.0f, "m"}));

    auto copy = read_json<OutlineCopyRequest>(R"({"input":"a"})");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->config, default_outline_config());
    // An empty object and an empty array are both complete configs, since each of its members has
    // a default. A null is not accepted in their place, as the refusals show.
    EXPECT_EQ(read_json<OutlineCopyRequest>(R"({"input":"a","config":{}})")->config, default_outline_config());
    EXPECT_EQ(read_json<OutlineCopyRequest>(R"({"input":"a","config":[]})")->config, default_outline_config());

    // Two of the seven positions are given. Only input and output are required, so the rest take
    // their defaults.
    auto exported = read_json<OutlineExportRequest>(R"(["/in.png","/out.png"])");
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(exported->format, OutputFormat::Png);
    EXPECT_EQ(exported->quality, 92);
    EXPECT_FALSE(exported->overwrite);
    EXPECT_EQ(exported->config, default_outline_config());
    // The reader accepts whatever fits into eight bits. Limiting the quality to the encoder's
    // range is left to the export job, so 255 passes here unchanged.
    EXPECT_EQ(read_json<OutlineExportRequest>(R"({"input":"a","output":"b","quality":255})")->quality, 255);

    // The offset ratio may be negative. Unlike the members before it, apart from input, it has no
    // default.
    auto contour = read_json<OutlineContourRequest>(R"({"input":"a","contourOffsetRatio":-0.5})");
    ASSERT_TRUE(contour);
    EXPECT_EQ(*contour, (OutlineContourRequest{"a", true, true, 0.35f, -0.5f}));
}

TEST(OutlineRecords, ConfigDefaultsAndNestedRecordsCompleteThemselves) {
    const OutlineConfig d;
    EXPECT_EQ(d.outer_color, "#111111");
    EXPECT_EQ(d.dash_color, "#18181B");
    EXPECT_EQ(d.shadow, (OutlineShadowConfig{true, 135, 0.014f, 0.024f, 0.28f, "#000000"}));
    EXPECT_EQ(d.offset, (OutlineOffsetConfig{false, 0.022f, 0.022f, "#FF4D4F"}));

    // Mixes the accepted forms. The shadow object names one member, the offset array fills its
    // first two positions, and the canvas mode is written as a map with a single key whose value
    // is null. The unknown member is skipped, and the colour is kept as text without being
    // checked.
    auto partial = read_json<OutlineConfig>(
        R"({"style":"dashed","shadow":{"opacity":0.5},"offset":[true,-0.1],"canvasMode":{"keepOriginal":null},
            "backgroundMode":"solid","color":"white","extra":{"x":[1]}})");
    ASSERT_TRUE(partial) << partial.error();
    // Starts from the defaults and changes only what the text names, so comparing whole records
    // also proves that the other nested members kept their defaults.
    OutlineConfig want;
    want.style = OutlineStyle::Dashed;
    want.shadow.opacity = 0.5f;
    want.offset.enabled = true;
    want.offset.offset_x_ratio = -0.1f;
    want.canvas_mode = OutlineCanvasMode::KeepOriginal;
    want.background_mode = OutlineBackgroundMode::Solid;
    want.color = "white";
    EXPECT_EQ(*partial, want);

    // Five positions are filled, from the cutout switch to the width ratio. The last member, the
    // background colour, shows that the remainder falls back to the defaults.
    auto array = read_json<OutlineConfig>(R"([false,false,0.9,"glow",0.1])");
    ASSERT_TRUE(array);
    EXPECT_FALSE(array->auto_cutout);
    EXPECT_EQ(array->style, OutlineStyle::Glow);
    EXPECT_EQ(array->width_ratio, 0.1f);
    EXPECT_EQ(array->background_color, "#FFFFFF");
}

TEST(OutlineRecords, Refusals) {
    struct Case {
        const char* json;
        const char* error;
    };
    // For an array that is too short, the number in the message is the position of the first
    // required member without a value. For one that is too long, as in the eight-element case, it
    // is the length. Numbers are told apart by kind: 256 and -1 are integers out of range, while
    // 92.5 is the wrong type.
    const Case exports[] = {
        {R"({"output":"/b"})", "missing field `input`"},
        {R"({"input":"/a"})", "missing field `output`"},
        {R"(["/a"])", "invalid length 1, expected struct OutlineExportRequest with 7 elements"},
        {R"([])", "invalid length 0, expected struct OutlineExportRequest with 7 elements"},
        {R"(["/a","/b",false,{},"png",92,null,1])", "invalid length 8, expected fewer elements in array"},
        {R"("a")", "invalid type: string \"a\", expected struct OutlineExportRequest"},
        {R"({"input":"/a","output":"/b","quality":256})", "invalid value: integer `256`, expected u8"},
        {R"({"input":"/a","output":"/b","quality":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"input":"/a","output":"/b","quality":92.5})", "invalid type: floating point `92.5`, expected u8"},
        {R"({"input":"/a","output":"/b","config":null})", "invalid type: null, expected struct OutlineConfig"},
        {R"({"input":"/a","output":"/b","format":"gif"})",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"/a","output":"/b","config":{"style":"dotted"}})",
         "unknown variant `dotted`, expected one of `solid`, `double`, `dashed`, `glow`"},
        {R"({"input":"/a","output":"/b","config":{"shadow":{"opacity":"1"}}})",
         "invalid type: string \"1\", expected f32"},
        {R"({"input":"/a","output":"/b","config":{"glowCoreEdge":1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"input":"/a","output":"/b","config":{"canvasMode":{}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"input":"/a","output":"/b","config":{"color":null}})", "invalid type: null, expected a string"},
        {R"({"input":"/a","output":"/b","config":{"offset":[true,0,0,"#fff",1]}})",
         "invalid length 5, expected fewer elements in array"},
    };
    // Compares the complete message, and prints the offending JSON on failure to show which row it
    // was.
    for (const Case& c : exports) EXPECT_EQ(refusal_of<OutlineExportRequest>(c.json), c.error) << c.json;
    EXPECT_EQ(refusal_of<OutlineContourRequest>(R"({"input":"a"})"), "missing field `contourOffsetRatio`");
    // Two required members are absent here, and the one declared first is reported.
    EXPECT_EQ(refusal_of<OutlineContourRequest>(R"({"smoothness":1})"), "missing field `input`");
    // The array has two elements, yet the message says 4. Denoise and smoothness, at positions 2
    // and 3, fall back to their defaults, and the first position that can't is the offset ratio at
    // 4.
    EXPECT_EQ(refusal_of<OutlineContourRequest>(R"(["a",true])"),
              "invalid length 4, expected struct OutlineContourRequest with 5 elements");
    EXPECT_EQ(refusal_of<OutlineCopyRequest>(R"([])"), "invalid length 0, expected struct OutlineCopyRequest with 3 elements");
    EXPECT_EQ(refusal_of<OutlineCopyRequest>(R"({"input":"a","config":null})"),
              "invalid type: null, expected struct OutlineConfig");
    EXPECT_EQ(refusal_of<OutlinePrepareRequest>(R"(7)"), "invalid type: integer `7`, expected struct OutlinePrepareRequest");
    // All 26 members in order, with the closing bracket left off so that the array can be closed
    // as it is or extended. Closed, it must equal the defaults, which pins each default value.
    // With one more element it has 27 and is refused. The two empty objects stand for the shadow
    // and the offset, which complete themselves.
    const std::string full_config =
        R"([true,true,0.35,"solid",0.032,"#FFFFFF",0,0,0.018,"#111111",0.022,"#FFFFFF",0.01,0.007,0.028,0.018,)"
        R"("#18181B",0.06,0.85,true,{},{},"autoPad",0.02,"transparent","#FFFFFF")";
    EXPECT_EQ(read_json<OutlineConfig>(full_config + "]"), default_outline_config());
    EXPECT_EQ(refusal_of<OutlineConfig>(full_config + ",1]"), "invalid length 27, expected fewer elements in array");
    EXPECT_EQ(refusal_of<OutlineShadowConfig>("[true,1,1,1,1,\"#000\",1]"),
              "invalid length 7, expected fewer elements in array");
}

TEST(OutlineRecords, WritersInMemberOrder) {
    // Filled by position, so the initialiser depends on the member order just as the expected text
    // does. The warnings are left empty and must not appear in the output.
    const OutlineItemResult result{"/in/a.png", "/out/a-outline.png", SourceFormat::Png, OutputFormat::Webp, 10, 20,
                                   300, 200, 340, 260, 7, true};
    const std::string result_text =
        R"({"input":"/in/a.png","output":"/out/a-outline.png","sourceFormat":"png","outputFormat":"webp",)"
        R"("bytesIn":10,"bytesOut":20,"sourceWidth":300,"sourceHeight":200,"width":340,"height":260,)"
        R"("elapsedMs":7,"reusedCache":true})";
    EXPECT_EQ(json::to_json(result), result_text);
    // Only a result that replaced another item's output, or was replaced, has warnings, written last.
    OutlineItemResult replacing = result;
    replacing.warnings = {{{imaging::ConversionWarningCode::ReplacedEarlierOutput, "of item 0"}}};
    // Cuts off the closing brace of the earlier text and appends the warnings, which shows that
    // the other members are written unchanged.
    EXPECT_EQ(json::to_json(replacing), result_text.substr(0, result_text.size() - 1) +
                                            R"(,"warnings":[{"code":"replacedEarlierOutput","detail":"of item 0"}]})");
    OutlineBatchItem item;
    item.index = 3;
    item.input = "/in/a.png";
    item.cancelled = true;
    // An absent outcome or error is written as null and not left out, so a reader finds the same
    // members for each item.
    EXPECT_EQ(json::to_json(item), R"({"index":3,"input":"/in/a.png","outcome":null,"error":null,"cancelled":true})");
    // The outcome is the complete result record, nested with the same text as when it is written
    // alone.
    EXPECT_EQ(json::to_json(OutlineProgress{1, "/in/a.png", ItemPhase::Done, result, std::nullopt}),
              R"({"index":1,"input":"/in/a.png","phase":"done","outcome":)" + result_text + R"(,"error":null})");
    EXPECT_EQ(json::to_json(OutlineProgress{0, "b", ItemPhase::Error, std::nullopt, "boom"}),
              R"({"index":0,"input":"b","phase":"error","outcome":null,"error":"boom"})");

    // The sizes fit together: 400 and 300 plus a padding of 112 on both sides give the work canvas
    // of 624 by 524. The distance is a float, so 112 has to be written as 112.0, while the integer
    // padding stays 112.
    const OutlinePrepareResult prepared{"/in/a.png", SourceFormat::Jpeg, 5, 400, 300, true, 400, {1, 2, 398, 297},
                                        112, 624, 524, 624, 524, 112.0f, "/c/x-fg.png", "/c/x-sdf.png", 3, false};
    EXPECT_EQ(json::to_json(prepared),
              R"({"input":"/in/a.png","sourceFormat":"jpeg","bytesIn":5,"sourceWidth":400,"sourceHeight":300,)"
              R"("hasSourceAlpha":true,"refDim":400,"bbox":{"x":1,"y":2,"width":398,"height":297},"padPx":112,)"
              R"("workWidth":624,"workHeight":524,"previewWidth":624,"previewHeight":524,"maxDistancePx":112.0,)"
              R"("fgPreviewPath":"/c/x-fg.png","sdfPreviewPath":"/c/x-sdf.png","elapsedMs":3,"cached":false})");
    // One closed shape of three points. Each point becomes a pair of x and y without member names,
    // and a whole number such as 1 keeps its decimal.
    const OutlineContourResult loops{{{{0.25f, 0.5f}, {0.75f, 0.5f}, {0.5f, 1.0f}}}};
    EXPECT_EQ(json::to_json(loops), R"({"loops":[[[0.25,0.5],[0.75,0.5],[0.5,1.0]]]})");
    EXPECT_EQ(json::to_json(OutlineContourResult{}), R"({"loops":[]})");
}

}  // namespace
}  // namespace morvane::outline
