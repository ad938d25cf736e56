// The JSON forms of the cut-out records: the four requests and their nested records as the
// commands read them (defaults, null against absent, integer widths, array-form lengths, stroke
// point lists, exact refusals), and the replies and prompt records as written.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/cutout_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::cutout {
namespace {

using Outcome = std::string (*)(const std::string&);

/// "ok " and the record read from `text` written back, or the refusal.
template <class T>
std::string outcome(const std::string& text) {
    // The template argument picks the record type, but each instantiation has the same signature,
    // so its address fits Outcome and rows for different records can share one table. Because an
    // accepted record is written back, one string comparison covers the defaults, the member order
    // and the number formatting together.
    return testing::read_outcome<T>(text);
}

// One table row. The whole outcome is compared, so an expected text starting with "ok " means the
// input must be accepted, and other text is the complete refusal.
struct Case {
    // A plain function pointer, so outcome<T> for a record and points_outcome for a bare point
    // list can stand in the same table.
    Outcome read;
    std::string text;
    std::string expected;
};

// Runs the rows independently: EXPECT_EQ lets the loop go on after a mismatch, so one run lists
// each failing row. The input is streamed into the message because the failures all come from the
// same source line and could not be told apart otherwise.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// Members are written in a fixed order, and an optional without a value is written as null rather
// than left out. A new member or a changed default in the record has to be reflected here, since
// the text is matched character for character.
constexpr const char* kPredictDefaults =
    R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"maskLongSide":null})";
constexpr const char* kRefineDefaults =
    R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"refineEdges":true,"edgeWidth":"standard",)"
    R"("decontaminate":true,"renderScale":null,"viewRect":null})";
// Here sessionId, format and output are not defaults: they are required, and the rows using this
// text supply "s", "png" and the empty string themselves. An empty output is accepted on reading.
// The rest, such as quality 92 and overwrite false, is what the reader fills in.
constexpr const char* kExportDefaults =
    R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"refineEdges":true,"edgeWidth":"standard",)"
    R"("decontaminate":true,"format":"png","background":null,"quality":92,"output":"","overwrite":false})";

// Absence comes in several shapes that must give the same record: a missing key, an explicit null
// for an optional member, and an array that ends early. Keys match by exact case, so "SessionId":7
// is an unknown member and is ignored; were it taken for sessionId, the number 7 would be refused
// as not a string.
TEST(CutoutRequests, AbsentMembersTakeTheirDefaults) {
    check({
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s"})", kPredictDefaults},
        {outcome<CutoutPredictRequest>, R"(["s"])", kPredictDefaults},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","maskLongSide":null,"SessionId":7})", kPredictDefaults},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s"})", kRefineDefaults},
        {outcome<CutoutRefineRequest>, R"(["s"])", kRefineDefaults},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","renderScale":null,"viewRect":null})", kRefineDefaults},
        {outcome<CutoutExportRequest>, R"({"output":"","format":"png","sessionId":"s"})", kExportDefaults},
        {outcome<CutoutExportRequest>, R"(["s",[],false,[],true,"standard",true,"png",null,92,""])", kExportDefaults},
        {outcome<CutoutRegion>, R"({"id":"r"})", R"(ok {"id":"r","points":[],"bbox":null,"maskLevel":"auto"})"},
        {outcome<CutoutRegion>, R"(["r"])", R"(ok {"id":"r","points":[],"bbox":null,"maskLevel":"auto"})"},
        {outcome<CutoutRegion>, R"({"id":"r","bbox":null})", R"(ok {"id":"r","points":[],"bbox":null,"maskLevel":"auto"})"},
        {outcome<BrushStroke>, R"({"points":[],"radius":24,"mode":"erase"})",
         R"(ok {"mode":"erase","radius":24.0,"hardness":0.8,"points":[]})"},
    });
    // Checks the stored float as well as its text. The table above only shows that the hardness
    // prints as 0.8, while this compares the member itself with 0.8f.
    auto stroke = testing::read_json<BrushStroke>(R"({"mode":"keep","radius":2,"points":[]})");
    // Stops the test on a refusal, because the next line reaches into the record and there would
    // be none.
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->hardness, 0.8f);
}

// Any record may come as an object with named members or as an array in member order, and the two
// can be mixed at each nesting level. Reading checks types and integer widths, not sense: a radius
// of -1, a hardness of 7 and a zero-sized rectangle pass through unchanged, so code using these
// records cannot count on sensible ranges.
TEST(CutoutRequests, ReadEveryMemberInBothForms) {
    // Mixes the forms on purpose: an object region holds one point as an object and one as an
    // array, a box as an array, and a mask level as a map with a single key whose value is null,
    // which means the same as the plain string "large".
    const std::string region = R"({"id":"r1","points":[{"x":10.5,"y":20,"label":1},[-3,7.25,0]],)"
                               R"("bbox":[300,200,100,50],"maskLevel":{"large":null}})";
    // The written form is uniform whatever was read: points and boxes become objects with names,
    // and whole coordinates gain ".0", so 20 comes back as 20.0. The box corners keep their order,
    // with x1 300 above x2 100, which shows that the reader does not sort them.
    const std::string region_out = R"({"id":"r1","points":[{"x":10.5,"y":20.0,"label":1},{"x":-3.0,"y":7.25,"label":0}],)"
                                   R"("bbox":{"x1":300.0,"y1":200.0,"x2":100.0,"y2":50.0},"maskLevel":"large"})";
    // The hardness of 0 is given explicitly and must survive as 0.0. A reader that took zero for
    // "not set" would turn it into the default 0.8. Unlike region points, stroke points stay bare
    // pairs when written.
    const std::string stroke = R"(["edge",2.5,0,[[12.5,40],[13,41.5]]])";
    const std::string stroke_out = R"({"mode":"edge","radius":2.5,"hardness":0.0,"points":[[12.5,40.0],[13.0,41.5]]})";
    // The numeric rows sit on the edges of their types. For maskLongSide both 0 and 4294967295,
    // the largest u32, are read, and 0 stays distinct from null. A hover y of 1e40 is beyond a
    // float, becomes infinite without a refusal, and is written as null because JSON has no
    // infinity.
    check({
        {outcome<CutoutHoverRequest>, R"({"y":5.25,"x":5,"sessionId":"s"})",
         R"(ok {"sessionId":"s","x":5.0,"y":5.25})"},
        {outcome<CutoutHoverRequest>, R"(["s",-1e3,1e40])", R"(ok {"sessionId":"s","x":-1000.0,"y":null})"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","regions":[)" + region + R"(],"invert":true,"strokes":[)" +
                                            stroke + R"(],"maskLongSide":1024})",
         R"(ok {"sessionId":"s","regions":[)" + region_out + R"(],"invert":true,"strokes":[)" + stroke_out +
             R"(],"maskLongSide":1024})"},
        {outcome<CutoutPredictRequest>, R"(["s",[],false,[],0])",
         R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"maskLongSide":0})"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","maskLongSide":4294967295})",
         R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"maskLongSide":4294967295})"},
        {outcome<CutoutRefineRequest>,
         R"(["s",[],true,[],false,"wide",false,1,{"x":0,"y":1,"width":4294967295,"height":2}])",
         R"(ok {"sessionId":"s","regions":[],"invert":true,"strokes":[],"refineEdges":false,"edgeWidth":"wide",)"
         R"("decontaminate":false,"renderScale":1.0,"viewRect":{"x":0,"y":1,"width":4294967295,"height":2}})"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","edgeWidth":"narrow","viewRect":[5,6,7,8]})",
         R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"refineEdges":true,"edgeWidth":"narrow",)"
         R"("decontaminate":true,"renderScale":null,"viewRect":{"x":5,"y":6,"width":7,"height":8}})"},
        {outcome<CutoutExportRequest>,
         R"(["s",[{"id":"a"}],true,[],false,"wide",false,"jpeg","#ffffff",255,"/out/a b.jpg",true])",
         R"(ok {"sessionId":"s","regions":[{"id":"a","points":[],"bbox":null,"maskLevel":"auto"}],"invert":true,)"
         R"("strokes":[],"refineEdges":false,"edgeWidth":"wide","decontaminate":false,"format":"jpeg",)"
         R"("background":"#ffffff","quality":255,"output":"/out/a b.jpg","overwrite":true})"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":{"webp":null},"output":"o","quality":0})",
         R"(ok {"sessionId":"s","regions":[],"invert":false,"strokes":[],"refineEdges":true,"edgeWidth":"standard",)"
         R"("decontaminate":true,"format":"webp","background":null,"quality":0,"output":"o","overwrite":false})"},
        // Labels: 0 excludes, anything else includes, over the whole signed 64-bit range.
        {outcome<CutoutPoint>, R"({"x":1,"y":2,"label":-9223372036854775808})",
         R"(ok {"x":1.0,"y":2.0,"label":-9223372036854775808})"},
        {outcome<CutoutPoint>, R"([0.5,0.25,9223372036854775807])",
         R"(ok {"x":0.5,"y":0.25,"label":9223372036854775807})"},
        {outcome<CutoutPoint>, R"({"x":1,"y":2,"label":2})", R"(ok {"x":1.0,"y":2.0,"label":2})"},
        {outcome<CutoutBox>, R"({"y2":-4,"x2":-3,"y1":2,"x1":1})", R"(ok {"x1":1.0,"y1":2.0,"x2":-3.0,"y2":-4.0})"},
        {outcome<CutoutRect>, R"({"height":0,"width":0,"y":4294967295,"x":0})",
         R"(ok {"x":0,"y":4294967295,"width":0,"height":0})"},
        {outcome<CutoutRegion>, R"(["r",[],null,"medium"])",
         R"(ok {"id":"r","points":[],"bbox":null,"maskLevel":"medium"})"},
        {outcome<BrushStroke>, R"({"mode":"keep","radius":-1,"hardness":7,"points":[[0,0]]})",
         R"(ok {"mode":"keep","radius":-1.0,"hardness":7.0,"points":[[0.0,0.0]]})"},
    });
}

// These texts are compared in full, so a reworded message fails here. Null is accepted only for
// optional members: maskLongSide may be null, but regions, invert or quality-like members with a
// plain default must be absent or hold a proper value.
TEST(CutoutRequests, RefuseWithTheirExactTexts) {
    // When several things are wrong, the order decides the text. Objects are walked in sorted key
    // order, so {"x":"a","label":"b"} names the label although x is written first. Required
    // members are checked after that, in member order: {"output":"o"} lacks both sessionId and
    // format, and sessionId is the one named. Integer members refuse 1024.0 or 92.0 even though
    // the value is whole.
    check({
        {outcome<CutoutPredictRequest>, R"(null)", "invalid type: null, expected struct CutoutPredictRequest"},
        {outcome<CutoutPredictRequest>, R"({"sessionid":"s"})", "missing field `sessionId`"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","maskLongSide":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","maskLongSide":-1})",
         "invalid value: integer `-1`, expected u32"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","maskLongSide":1024.0})",
         "invalid type: floating point `1024.0`, expected u32"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","regions":null})", "invalid type: null, expected a sequence"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","invert":null})", "invalid type: null, expected a boolean"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","invert":1})", "invalid type: integer `1`, expected a boolean"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","strokes":{}})", "invalid type: map, expected a sequence"},
        {outcome<CutoutPredictRequest>, R"({"sessionId":null})", "invalid type: null, expected a string"},
        // An element refused deep inside refuses the whole request with its own words only.
        {outcome<CutoutPredictRequest>, R"({"sessionId":"s","regions":[{"id":"a"},{"id":"b","points":[[1,2]]}]})",
         "invalid length 2, expected struct CutoutPoint with 3 elements"},

        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","edgeWidth":null})",
         "invalid type: null, expected string or map"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","edgeWidth":"Wide"})",
         "unknown variant `Wide`, expected one of `narrow`, `standard`, `wide`"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","edgeWidth":{"wide":1}})",
         "invalid type: integer `1`, expected unit"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","edgeWidth":{"wide":null,"narrow":null}})",
         "invalid value: map, expected map with a single key"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","renderScale":"1"})",
         "invalid type: string \"1\", expected f32"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","viewRect":{"x":0,"y":0,"width":1}})",
         "missing field `height`"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","viewRect":{"x":0,"y":0,"width":-1,"height":1}})",
         "invalid value: integer `-1`, expected u32"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","viewRect":5})",
         "invalid type: integer `5`, expected struct CutoutRect"},
        {outcome<CutoutRefineRequest>, R"({"sessionId":"s","refineEdges":null})",
         "invalid type: null, expected a boolean"},

        {outcome<CutoutExportRequest>, R"({"sessionId":"s"})", "missing field `format`"},
        {outcome<CutoutExportRequest>, R"({"output":"o"})", "missing field `sessionId`"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png"})", "missing field `output`"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png","output":"o","quality":256})",
         "invalid value: integer `256`, expected u8"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png","output":"o","quality":-1})",
         "invalid value: integer `-1`, expected u8"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png","output":"o","quality":92.0})",
         "invalid type: floating point `92.0`, expected u8"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png","output":"o","background":1})",
         "invalid type: integer `1`, expected a string"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"PNG","output":"o"})",
         "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp`"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":null,"output":"o"})",
         "invalid type: null, expected string or map"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png","output":"o","overwrite":null})",
         "invalid type: null, expected a boolean"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","format":"png","output":null})",
         "invalid type: null, expected a string"},
        // A value error comes before a missing member; of two bad values the smaller key's is named.
        {outcome<CutoutExportRequest>, R"({"quality":300,"format":"gif"})",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {outcome<CutoutExportRequest>, R"({"sessionId":"s","output":"o","quality":"q","background":2,"format":"png"})",
         "invalid type: integer `2`, expected a string"},

        {outcome<CutoutRegion>, R"({})", "missing field `id`"},
        {outcome<CutoutRegion>, R"({"id":"r","bbox":{}})", "missing field `x1`"},
        {outcome<CutoutRegion>, R"({"id":"r","bbox":"box"})", "invalid type: string \"box\", expected struct CutoutBox"},
        {outcome<CutoutRegion>, R"({"id":"r","maskLevel":"Auto"})",
         "unknown variant `Auto`, expected one of `auto`, `small`, `medium`, `large`"},
        {outcome<CutoutRegion>, R"({"id":"r","points":null})", "invalid type: null, expected a sequence"},
        {outcome<CutoutRegion>, R"({"id":"r","maskLevel":null})", "invalid type: null, expected string or map"},

        {outcome<CutoutPoint>, R"({"x":1,"y":2,"label":1.0})", "invalid type: floating point `1.0`, expected i64"},
        {outcome<CutoutPoint>, R"({"x":1,"y":2,"label":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {outcome<CutoutPoint>, R"({"x":1,"y":2,"label":true})", "invalid type: boolean `true`, expected i64"},
        {outcome<CutoutPoint>, R"({"y":1})", "missing field `x`"},
        {outcome<CutoutPoint>, R"({"x":"a","label":"b"})", "invalid type: string \"b\", expected i64"},
        {outcome<CutoutPoint>, R"({"x":null,"y":1,"label":1})", "invalid type: null, expected f32"},

        {outcome<CutoutBox>, R"({"x1":1,"y1":2,"x2":3})", "missing field `y2`"},
        {outcome<CutoutBox>, R"({"x1":1,"y1":[],"x2":3,"y2":4})", "invalid type: sequence, expected f32"},

        {outcome<BrushStroke>, R"({"radius":1,"points":[]})", "missing field `mode`"},
        {outcome<BrushStroke>, R"({"mode":"keep","radius":5})", "missing field `points`"},
        {outcome<BrushStroke>, R"({"mode":"brush","radius":5,"points":[]})",
         "unknown variant `brush`, expected one of `keep`, `erase`, `edge`"},
        {outcome<BrushStroke>, R"({"mode":"keep","radius":5,"hardness":null,"points":[]})",
         "invalid type: null, expected f32"},
        // The array form has no way to skip the hardness.
        {outcome<BrushStroke>, R"(["keep",5,[[1,2]]])", "invalid type: sequence, expected f32"},

        {outcome<CutoutRect>, R"({"x":0,"y":0,"width":1,"height":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {outcome<CutoutRect>, R"({"x":0.5,"y":0,"width":1,"height":1})",
         "invalid type: floating point `0.5`, expected u32"},

        {outcome<CutoutHoverRequest>, R"({"sessionId":"s","x":"1","y":1})", "invalid type: string \"1\", expected f32"},
        {outcome<CutoutHoverRequest>, R"({"sessionId":"s","y":1})", "missing field `x`"},
        {outcome<CutoutHoverRequest>, R"("s")", "invalid type: string \"s\", expected struct CutoutHoverRequest"},
    });
}

// Each record's array form from a full array cut short: the invalid length each shorter array is
// refused with (none where it reads), then one element too many.
TEST(CutoutRequests, ArrayFormsNeedTheirRequiredPositions) {
    // Describes one record's array form so that the loop below can derive each shortened array,
    // its expected refusal and the overlong array, instead of spelling them out.
    struct Form {
        Outcome read;
        // Must equal the struct name used in the refusal, since it is pasted into the expected
        // text.
        std::string name;
        // JSON source for each position, in member order. Each one must be acceptable at its
        // place, or a type refusal would hide the length refusal under test.
        std::vector<std::string> elements;
        std::vector<std::optional<int>> refused_at;  // by element count, 0 .. size-1
    };
    // The number is the index of the first required position the array fails to reach, not the
    // array's own length. For CutoutExportRequest, sessionId is at 0, format at 7 and output at
    // 10. With three elements the reader fills defaults up to 6 and stops at 7; with eight it gets
    // past format and stops at 10; with eleven only overwrite is absent and the array reads.
    // BrushStroke skips 2 in the same way, because hardness there has a default.
    const std::vector<Form> forms = {
        {outcome<CutoutHoverRequest>, "CutoutHoverRequest", {R"("s")", "1", "2"}, {0, 1, 2}},
        {outcome<CutoutPredictRequest>, "CutoutPredictRequest", {R"("s")", "[]", "false", "[]", "null"},
         {0, {}, {}, {}, {}}},
        {outcome<CutoutRefineRequest>,
         "CutoutRefineRequest",
         {R"("s")", "[]", "false", "[]", "true", R"("standard")", "true", "null", "null"},
         {0, {}, {}, {}, {}, {}, {}, {}, {}}},
        {outcome<CutoutExportRequest>,
         "CutoutExportRequest",
         {R"("s")", "[]", "false", "[]", "true", R"("standard")", "true", R"("png")", "null", "92", R"("")", "false"},
         {0, 7, 7, 7, 7, 7, 7, 7, 10, 10, 10, {}}},
        {outcome<CutoutRegion>, "CutoutRegion", {R"("r")", "[]", "null", R"("auto")"}, {0, {}, {}, {}}},
        {outcome<CutoutPoint>, "CutoutPoint", {"1", "2", "1"}, {0, 1, 2}},
        {outcome<CutoutBox>, "CutoutBox", {"1", "2", "3", "4"}, {0, 1, 2, 3}},
        {outcome<BrushStroke>, "BrushStroke", {R"("keep")", "5", "0.5", "[[1,2]]"}, {0, 1, 3, 3}},
        {outcome<CutoutRect>, "CutoutRect", {"1", "2", "3", "4"}, {0, 1, 2, 3}},
    };
    for (const Form& form : forms) {
        // The loop indexes refused_at by element count, so a table row with too few entries has to
        // stop the test before it reads past the end.
        ASSERT_EQ(form.refused_at.size(), form.elements.size()) << form.name;
        // The refusal names the full number of positions, those with defaults included:
        // CutoutPredictRequest says 5 elements although only the first is required.
        const std::string length_text =
            "expected struct " + form.name + " with " + std::to_string(form.elements.size()) + " elements";
        std::string array = "[";
        // The bound is inclusive, so after the shortened arrays the complete one is read as well.
        // At step n the array holds exactly the first n elements, starting with "[]".
        for (size_t n = 0; n <= form.elements.size(); ++n) {
            const std::string text = array + "]";
            const std::string got = form.read(text);
            // The size test has to come first: refused_at has no entry for the complete array, and
            // the short circuit keeps it from being indexed there. The rfind from position 0 is a
            // prefix check, as only acceptance matters here and the record's text is covered by
            // the other tests.
            if (n == form.elements.size() || !form.refused_at[n])
                EXPECT_EQ(got.rfind("ok ", 0), 0u) << text << " gave " << got;
            else
                EXPECT_EQ(got, "invalid length " + std::to_string(*form.refused_at[n]) + ", " + length_text) << text;
            // Grows the array after its check, with a comma before each element but the first. The
            // closing bracket is kept out, so that the string can still be extended after the
            // loop.
            if (n < form.elements.size()) array += (n ? "," : "") + form.elements[n];
        }
        // By now all elements are in the array, so this adds exactly one extra. A hover request
        // thus gets four and is refused with "invalid length 4"; the message speaks of fewer
        // elements and does not name the struct.
        const std::string longer = array + ",null]";
        EXPECT_EQ(form.read(longer),
                  "invalid length " + std::to_string(form.elements.size() + 1) + ", expected fewer elements in array")
            << longer;
    }
}

/// The stroke point list read by itself, written back as pairs, or its refusal.
std::string points_outcome(const std::string& text) {
    // Text that is not JSON would throw here rather than give a refusal, so rows must hold
    // well-formed JSON, with the fault in its shape or types.
    const nlohmann::json parsed = nlohmann::json::parse(text);
    json::Value value(parsed);
    auto points = stroke_points_from_value(value);
    // Uses the same "ok " prefix as outcome, so both kinds of row can be checked by the one
    // helper.
    return points ? "ok " + json::to_json(*points) : points.error();
}

// A point is exactly two numbers, and one bad point refuses the whole list even if good ones came
// before it. Too short and too long are worded differently: [[1]] expects "an array of length 2",
// while [[1,2,3]] expects "fewer elements in array". The object form that region points allow is
// refused here.
TEST(CutoutRequests, StrokePointListsTakeOnlyPairsOfNumbers) {
    check({
        {points_outcome, "[]", "ok []"},
        {points_outcome, "[[12.5,40],[13,41.5],[-1e3,0.1]]", "ok [[12.5,40.0],[13.0,41.5],[-1000.0,0.1]]"},
        {points_outcome, "null", "invalid type: null, expected a sequence"},
        {points_outcome, R"({"0":[1,2]})", "invalid type: map, expected a sequence"},
        {points_outcome, "[1,2]", "invalid type: integer `1`, expected an array of length 2"},
        {points_outcome, "[[1,2],[]]", "invalid length 0, expected an array of length 2"},
        {points_outcome, "[[1]]", "invalid length 1, expected an array of length 2"},
        {points_outcome, "[[1,2,3]]", "invalid length 3, expected fewer elements in array"},
        // Elements past the second are counted, not read.
        {points_outcome, R"([[1,2,"x",{}]])", "invalid length 4, expected fewer elements in array"},
        {points_outcome, R"([{"x":1,"y":2}])", "invalid type: map, expected an array of length 2"},
        {points_outcome, R"([["1",2]])", "invalid type: string \"1\", expected f32"},
        {points_outcome, R"([[1,null]])", "invalid type: null, expected f32"},
        {points_outcome, R"([[1,2],[3,4],[5]])", "invalid length 1, expected an array of length 2"},
        // The brush stroke reads its points through the same list.
        {outcome<BrushStroke>, R"({"mode":"keep","radius":1,"points":[[1,2,3]]})",
         "invalid length 3, expected fewer elements in array"},
        {outcome<BrushStroke>, R"({"mode":"keep","radius":1,"points":[{"x":1,"y":2}]})",
         "invalid type: map, expected an array of length 2"},
        {outcome<BrushStroke>, R"({"mode":"keep","radius":1,"points":null})", "invalid type: null, expected a sequence"},
    });

    // Past the floats' range a coordinate becomes infinite, unrefused.
    auto far = testing::read_json<BrushStroke>(R"(["keep",1e40,0.8,[[1e40,-1e40]]])");
    // The positions are mode, radius, hardness and points. 1e40 is valid JSON and fits a double,
    // but lies above the largest float, about 3.4e38, so narrowing gives infinity. Code that
    // computes with a radius or coordinate must expect this.
    ASSERT_TRUE(far);
    EXPECT_TRUE(std::isinf(far->radius));
    // The sign has to survive the narrowing, so the two coordinates are compared with opposite
    // infinities.
    EXPECT_EQ(far->points.at(0)[0], INFINITY);
    EXPECT_EQ(far->points.at(0)[1], -INFINITY);

    // A path longer than the room reserved up front is read whole, in order.
    nlohmann::json long_path = nlohmann::json::array();
    // Derived from the constant so that the path stays just past the reserved room if that is ever
    // changed; the list has to grow beyond it, and the reserve must not act as a limit.
    const size_t count = kStrokePointsReserved + 3;
    // Each x is the point's own index, which ties a point to its place in the path. The braces
    // make a JSON array of two numbers.
    for (size_t i = 0; i < count; ++i) long_path.push_back({static_cast<double>(i), 0.5});
    json::Value value(long_path);
    auto points = stroke_points_from_value(value);
    ASSERT_TRUE(points);
    // Must hold before back() is called, which is undefined on an empty vector.
    ASSERT_EQ(points->size(), count);
    // Indices start at 0, so the last x is count - 1, that is kStrokePointsReserved + 2. A path
    // cut off at the reserved room or read in another order would end with a different point.
    EXPECT_EQ(points->back(), (StrokePoint{static_cast<float>(count - 1), 0.5f}));
}

// The values are filled in by position, so reordering the members of these structs breaks the
// initialisers here, or silently swaps neighbours of the same type such as width and height, which
// the unequal 4000 and 3000 would reveal.
TEST(CutoutResults, WriteTheirExactTexts) {
    CutoutLoadResult loaded{"cut-7",
                            "/img/a \"b\".tif",
                            4000,
                            3000,
                            imaging::SourceFormat::Tiff,
                            123456,
                            812,
                            "CPU",
                            {{imaging::ConversionWarningCode::MultiPage, "multi-page image detected (3 pages); used first page"},
                             {imaging::ConversionWarningCode::BitDepth, std::nullopt}},
                            "/cache/cutout/display-7.png"};
    // Missing values are written in two ways. A warning without a detail drops the key altogether,
    // as the bitDepth one does, while a missing displayPath stays as null in the next check.
    // Quotes inside the path must come out escaped.
    EXPECT_EQ(json::to_json(loaded),
              R"({"sessionId":"cut-7","path":"/img/a \"b\".tif","width":4000,"height":3000,"sourceFormat":"tiff",)"
              R"("bytesIn":123456,"encodeMs":812,"provider":"CPU","warnings":[{"code":"multiPage","detail":)"
              R"("multi-page image detected (3 pages); used first page"},{"code":"bitDepth"}],)"
              R"("displayPath":"/cache/cutout/display-7.png"})");
    // Changes only what should differ in the second text: an empty warning list is still written
    // as [], and the other members keep their earlier output.
    loaded.warnings.clear();
    loaded.display_path.reset();
    loaded.source_format = imaging::SourceFormat::Png;
    EXPECT_EQ(json::to_json(loaded),
              R"({"sessionId":"cut-7","path":"/img/a \"b\".tif","width":4000,"height":3000,"sourceFormat":"png",)"
              R"("bytesIn":123456,"encodeMs":812,"provider":"CPU","warnings":[],"displayPath":null})");

    // Without a mask the key stays and holds null, so a reader of the reply can rely on finding
    // all three members.
    EXPECT_EQ(json::to_json(CutoutMaskResult{std::nullopt, false, 3}),
              R"({"maskDataUrl":null,"hasSelection":false,"elapsedMs":3})");
    EXPECT_EQ(json::to_json(CutoutMaskResult{"data:image/png;base64,iVBO", true, 41}),
              R"({"maskDataUrl":"data:image/png;base64,iVBO","hasSelection":true,"elapsedMs":41})");

    // The prompt records, lists of them included, as the render key holds them.
    const std::vector<CutoutRegion> regions = {
        {"r\"1", {{10.5f, 20.0f, 1}, {-3.0f, 0.1f, -7}}, std::nullopt, MaskLevel::Small},
        {"r2", {}, CutoutBox{0.5f, 2, 100, 1e-7f}, MaskLevel::Auto},
    };
    // Floats are written in their shortest form that still identifies the float: 0.1f gives 0.1,
    // not the longer digits of its value as a double, and 1e-7f gives 1e-7. A label of -7 is kept
    // as it is and not reduced to 0 or 1.
    EXPECT_EQ(json::to_json(regions),
              R"([{"id":"r\"1","points":[{"x":10.5,"y":20.0,"label":1},{"x":-3.0,"y":0.1,"label":-7}],"bbox":null,)"
              R"("maskLevel":"small"},{"id":"r2","points":[],"bbox":{"x1":0.5,"y1":2.0,"x2":100.0,"y2":1e-7},)"
              R"("maskLevel":"auto"}])");
    const std::vector<BrushStroke> strokes = {
        {BrushMode::Keep, 24, kDefaultBrushHardness, {{12.5f, 40.0f}, {13.0f, 41.5f}}},
        {BrushMode::Edge, 0.3f, 0, {}},
    };
    // The named default hardness must print as 0.8, the same text the request tests expect for a
    // stroke that leaves it out. A stroke without points still writes its empty list.
    EXPECT_EQ(json::to_json(strokes),
              R"([{"mode":"keep","radius":24.0,"hardness":0.8,"points":[[12.5,40.0],[13.0,41.5]]},)"
              R"({"mode":"edge","radius":0.3,"hardness":0.0,"points":[]}])");
    // The element type is spelled out because an empty list carries nothing to deduce it from; the
    // result is a bare [] with no trace of the record type.
    EXPECT_EQ(json::to_json(std::vector<CutoutRegion>{}), "[]");
    EXPECT_EQ(json::to_json(BrushStroke{BrushMode::Erase, 1, 1, {}}),
              R"({"mode":"erase","radius":1.0,"hardness":1.0,"points":[]})");
}

}  // namespace
}  // namespace morvane::cutout
