// The JSON forms of the vectorize records: the options and both requests as the commands read
// them (defaults, array form, exact refusals) and the replies' exact text.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/tools/vectorize_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::vectorize {
namespace {

using testing::read_json;
using testing::refusal_of;

// Fixes the JSON contract of the records by comparing whole records after reading and whole
// strings after refusing or writing. Text goes through a reader that gives either a record or a
// refusal, and results go from a record back to text. Records are filled by position, both in the
// C++ initialisers and in the array form, so moving a field changes what these tests see, just as
// renaming a key does.
TEST(VectorizeRequests, ReadEveryFormWithItsDefaults) {
    const VectorizeOptions defaults{};
    // The defaults are spelled out once here, and the later cases build on them. After the three
    // modes come filterSpeckle 4, colorPrecision 6, layerDifference 16, cornerThreshold 60,
    // pathPrecision 2 and binaryThreshold 128, then the two switches and maxDimension 1600.
    EXPECT_EQ(defaults, (VectorizeOptions{VectorizeColorMode::Color, VectorizeCurveMode::Spline,
                                          VectorizeHierarchy::Stacked, 4, 6, 16, 60, 2, 128, false, false, 1600}));
    // Leaving options out, giving an empty object and giving an empty array all mean the defaults.
    // Unknown keys are skipped at both levels, whatever they hold, even null.
    for (const char* text : {R"({"input":"a.png"})", R"(["a.png"])", R"({"input":"a.png","options":{}})",
                             R"(["a.png",[]])", R"({"input":"a.png","options":{"unknown":null},"extra":[1]})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_json<VectorizePreviewRequest>(text), (VectorizePreviewRequest{"a.png", defaults}));
    }

    VectorizeOptions modes;
    modes.color_mode = VectorizeColorMode::Binary;
    modes.curve_mode = VectorizeCurveMode::Pixel;
    modes.hierarchical = VectorizeHierarchy::Cutout;
    // An array may stop early: three elements set the three modes and the other nine fields keep
    // their defaults.
    EXPECT_EQ(read_json<VectorizeOptions>(R"(["binary","pixel","cutout"])"), modes);

    // Reading checks only that a number fits its type and does not pull it into a useful range.
    // 10000000000 needs more than 32 bits, -5 and -7 stay negative, 255 is the largest u8, and a
    // maxDimension of 0 is kept.
    const VectorizeOptions all{VectorizeColorMode::Color, VectorizeCurveMode::Polygon, VectorizeHierarchy::Stacked,
                               10000000000, -5, 0, -7, 0, 255, true, true, 0};
    EXPECT_EQ(read_json<VectorizeOptions>(R"(["color","polygon","stacked",10000000000,-5,0,-7,0,255,true,true,0])"), all);
    // The same values with the keys in reverse order give the same record, so in the object form
    // only the names count.
    EXPECT_EQ(read_json<VectorizeOptions>(
                  R"({"maxDimension":0,"removeBackground":true,"invert":true,"binaryThreshold":255,"pathPrecision":0,
                      "cornerThreshold":-7,"layerDifference":0,"colorPrecision":-5,"filterSpeckle":10000000000,
                      "hierarchical":"stacked","curveMode":"polygon","colorMode":"color"})"),
              all);

    // The array order is input, output, options, overwrite. With three elements the last falls
    // back to false.
    EXPECT_EQ(read_json<VectorizeExportRequest>(R"(["in","out",{"invert":true}])"),
              (VectorizeExportRequest{"in", "out", VectorizeOptions{.invert = true}, false}));
    EXPECT_EQ(read_json<VectorizeExportRequest>(R"(["in","out"])"), (VectorizeExportRequest{"in", "out", defaults, false}));
    // Empty paths are accepted, because the reader checks that the fields are present and not what
    // they contain.
    EXPECT_EQ(read_json<VectorizeExportRequest>(R"({"overwrite":true,"output":"","input":""})"),
              (VectorizeExportRequest{"", "", defaults, true}));
}

TEST(VectorizeRequests, RefuseWithTheirExactTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The first fault met decides the text. Thirteen integers fail on element one, which is no
    // mode name, while twelve good elements and one more fail on the length. Several numbers sit
    // just past a limit: -2147483649 for i32, 4294967296 for u32, 256 for u8. A fraction is a
    // wrong type, an integer out of range a wrong value. Mode names are case-sensitive, so
    // "Spline" is refused.
    const Case options[] = {
        {R"(null)", "invalid type: null, expected struct VectorizeOptions"},
        {R"("color")", "invalid type: string \"color\", expected struct VectorizeOptions"},
        {R"([1,2,3,4,5,6,7,8,9,10,11,12,13])", "invalid type: integer `1`, expected string or map"},
        {R"(["color","spline","stacked",4,6,16,60,2,128,false,false,1600,0])",
         "invalid length 13, expected fewer elements in array"},
        {R"({"filterSpeckle":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"filterSpeckle":1.5})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"cornerThreshold":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"colorPrecision":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"maxDimension":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"binaryThreshold":256})", "invalid value: integer `256`, expected u8"},
        {R"({"pathPrecision":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"invert":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"colorMode":"colour"})", "unknown variant `colour`, expected `color` or `binary`"},
        {R"({"curveMode":"Spline"})", "unknown variant `Spline`, expected one of `spline`, `polygon`, `pixel`"},
        {R"({"hierarchical":"flat"})", "unknown variant `flat`, expected `stacked` or `cutout`"},
    };
    for (const Case& c : options) EXPECT_EQ(refusal_of<VectorizeOptions>(c.text), c.error) << c.text;
    // Absent options mean defaults, but an explicit null is refused. An empty array fails because
    // input has no default; the text then names the full count of 2, although one element would be
    // enough.
    const Case previews[] = {
        {R"({"input":"a","options":null})", "invalid type: null, expected struct VectorizeOptions"},
        {R"({"options":{}})", "missing field `input`"},
        {R"([])", "invalid length 0, expected struct VectorizePreviewRequest with 2 elements"},
        {R"(["a",{},1])", "invalid length 3, expected fewer elements in array"},
        {R"({"input":7})", "invalid type: integer `7`, expected a string"},
        {R"(true)", "invalid type: boolean `true`, expected struct VectorizePreviewRequest"},
    };
    for (const Case& c : previews) EXPECT_EQ(refusal_of<VectorizePreviewRequest>(c.text), c.error) << c.text;
    // Required fields are checked in order, so an empty object is told about input alone although
    // output is missing as well. An array needs at least two elements and takes at most four.
    const Case exports[] = {
        {R"({})", "missing field `input`"},
        {R"({"input":"a"})", "missing field `output`"},
        {R"(["a"])", "invalid length 1, expected struct VectorizeExportRequest with 4 elements"},
        {R"(["a","b",{},false,1])", "invalid length 5, expected fewer elements in array"},
        {R"({"input":"a","output":"b","overwrite":null})", "invalid type: null, expected a boolean"},
        {R"(12)", "invalid type: integer `12`, expected struct VectorizeExportRequest"},
    };
    for (const Case& c : exports) EXPECT_EQ(refusal_of<VectorizeExportRequest>(c.text), c.error) << c.text;
}

TEST(VectorizeResults, WriteTheirMembersInOrder) {
    // Nearly every member has a value of its own, so two swapped members would change the text.
    // The sizes are consistent too: 4000 x 2000 scaled by 0.4 gives 1600 x 800.
    VectorizePreviewResult preview{"/c/vectorize-preview/preview-3.svg", imaging::SourceFormat::Webp, 4000, 2000,
                                   1600, 800, 123456, 7890, 12, 5, 41};
    // The comparison is on text and not on parsed JSON, because parsing would hide a change in key
    // order or spacing.
    EXPECT_EQ(json::to_json(preview),
              R"({"previewPath":"/c/vectorize-preview/preview-3.svg","sourceFormat":"webp","width":4000,)"
              R"("height":2000,"tracedWidth":1600,"tracedHeight":800,"bytesIn":123456,"bytesOut":7890,)"
              R"("pathCount":12,"colorCount":5,"elapsedMs":41})");
    // Quotes inside a path are escaped, and members that are zero are still written, so a reader
    // finds every key.
    VectorizeExportResult exported{"in \"q\".png", "out.svg", imaging::SourceFormat::Jpeg, 3, 2, 3, 2,
                                   10, 20, 0, 0, 0};
    EXPECT_EQ(json::to_json(exported),
              R"({"input":"in \"q\".png","output":"out.svg","sourceFormat":"jpeg","width":3,"height":2,)"
              R"("tracedWidth":3,"tracedHeight":2,"bytesIn":10,"bytesOut":20,"pathCount":0,"colorCount":0,)"
              R"("elapsedMs":0})");
}

}  // namespace
}  // namespace morvane::vectorize
