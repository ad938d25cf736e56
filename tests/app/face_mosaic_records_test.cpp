// The JSON forms of the face tool's records: the style, region and requests as the commands read
// them (defaults, array form, exact refusals) and the replies' exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/face_mosaic_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::face_mosaic {
namespace {

using testing::read_json;
using testing::refusal_of;

// Checks the JSON boundary of the face records in both directions. Request texts go through
// read_json and are compared with values built in C++, refused texts go through refusal_of and are
// compared with the full message, and reply records go through json::to_json and are compared with
// the full output string. The tests share no state, so they can run in any order. Because whole
// strings are compared, a change of key order, number format or wording fails here even when the
// meaning stays the same.
TEST(FaceMosaicRequests, TakeTheDefaultStyleAndTellAbsentRegionsFromAnEmptyList) {
    // The initializer leaves out quality, so the member's own default applies; the check for 92
    // further down pins that value.
    const FaceMosaicRequest defaults{.input = "a.png", .output = "b.jpg", .global_style = {}, .regions = std::nullopt,
                                      .format = imaging::OutputFormat::Jpeg, .background = std::nullopt};
    // Three spellings of one request: optional keys left out, an empty style object with null
    // regions, and the positional form. In the array the order is input, output, style, regions,
    // format, so the format sits at index 4 and the elements after it may be missing.
    for (const char* text : {R"({"input":"a.png","output":"b.jpg","format":"jpeg"})",
                             R"({"input":"a.png","output":"b.jpg","format":"jpeg","globalStyle":{},"regions":null})",
                             R"(["a.png","b.jpg",[],null,"jpeg"])"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_json<FaceMosaicRequest>(text), defaults);
    }
    EXPECT_EQ(defaults.quality, 92);
    EXPECT_EQ(defaults.global_style, MosaicGlobalStyle{});

    // An empty list must survive as a present but empty vector. If it were folded into nullopt, a
    // caller could no longer tell "no regions wanted" from "regions not given".
    auto empty = read_json<FaceMosaicRequest>(R"({"input":"a","output":"b","format":"png","regions":[]})");
    ASSERT_TRUE(empty) << empty.error();
    ASSERT_TRUE(empty->regions);
    EXPECT_TRUE(empty->regions->empty());

    // Mixes the forms on purpose: the style is a full array of twelve values, the first region an
    // array, the second an object.
    auto full = read_json<FaceMosaicCopyRequest>(
        R"({"input":"a","globalStyle":["blur","rect",1,false,-0.5,0.2,"#fff","cat","s.png",false,0.2,true],
            "regions":[[1,2,3,4],{"x":5,"y":6,"width":7,"height":8,"rollDeg":-9,"shape":null,"style":"sticker",
            "stickerId":"fox","customStickerPath":null}]})");
    ASSERT_TRUE(full) << full.error();
    const MosaicGlobalStyle style{MosaicStyle::Blur, MosaicShape::Rect, 1.0, false, -0.5, 0.2, "#fff", "cat",
                                  "s.png", false, 0.2, true};
    EXPECT_EQ(full->global_style, style);
    // The first region gives four of its nine values, so the roll falls back to 0 and the
    // remaining four stay empty. In the second, explicit nulls for shape and customStickerPath
    // read the same as missing keys.
    const std::vector<MosaicRegion> regions = {
        {1, 2, 3, 4, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {5, 6, 7, 8, -9, std::nullopt, MosaicStyle::Sticker, "fox", std::nullopt}};
    EXPECT_EQ(full->regions, regions);
}

TEST(FaceMosaicRequests, RefuseWithTheirExactTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Absent and null differ for the style: leaving the key out gives defaults, null is refused. A
    // short region object names the missing field, while a short region array reports its length.
    // For the array of two strings the message says 4, not 2: indexes 2 and 3 (style and regions)
    // may be absent, and reading stops at index 4, the required format.
    const Case requests[] = {
        {R"({"input":"a","output":"b","format":"jpeg","globalStyle":null})",
         "invalid type: null, expected struct MosaicGlobalStyle"},
        {R"({"input":"a","output":"b","format":"jpg"})", "unknown variant `jpg`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"a","output":"b","format":"JPEG"})",
         "unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"a","output":"b","format":"png","quality":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"input":"a","output":"b","format":"png","regions":[{"x":1,"y":2,"width":3}]})", "missing field `height`"},
        {R"({"input":"a","output":"b","format":"png","regions":[[10,20,30]]})",
         "invalid length 3, expected struct MosaicRegion with 9 elements"},
        {R"({"input":"a","output":"b","format":"png","regions":[{"x":1,"y":2,"width":3,"height":4,"style":"Blur"}]})",
         "unknown variant `Blur`, expected one of `mosaic`, `blur`, `solid`, `sticker`"},
        {R"({"input":"a","output":"b","format":"png","globalStyle":{"shape":"circle"}})",
         "unknown variant `circle`, expected one of `ellipse`, `roundedRect`, `rect`"},
        {R"({"input":"a","output":"b","format":"png","globalStyle":{"stickerId":null}})",
         "invalid type: null, expected a string"},
        {R"({"input":"a","output":"b","format":"png","globalStyle":{"intensity":"high"}})",
         "invalid type: string \"high\", expected f64"},
        {R"({"input":"a","output":"b","format":"png","globalStyle":["mosaic","ellipse",0.45,true,0.15,0,"#18181B","smile",null,true,0.6,false,1]})",
         "invalid length 13, expected fewer elements in array"},
        {R"(["a","b"])", "invalid length 4, expected struct FaceMosaicRequest with 8 elements"},
        {R"({"output":"b"})", "missing field `input`"},
    };
    for (const Case& c : requests) EXPECT_EQ(refusal_of<FaceMosaicRequest>(c.text), c.error) << c.text;
    // Here the very first element, input, is required, so the empty array already stops at index
    // 0.
    EXPECT_EQ(refusal_of<FaceMosaicCopyRequest>(R"([])"),
              "invalid length 0, expected struct FaceMosaicCopyRequest with 3 elements");
}

TEST(FaceRecords, WriteTheirExactText) {
    // Whole numbers are put into floating-point fields deliberately: 20 must come out as 20.0,
    // while the integer width 512 keeps no decimal point.
    const FaceDetection detection{
        "/p/a.png", 512, 384,
        {DetectedFace{"face-0", 10.5, 20, 30, 40, 1.0, -2.25, {FloatPoint{1, 2}, FloatPoint{3.5, 4}}},
         DetectedFace{"face-1", 0, 0, 1, 1, 0.5, 0, {}}},
        17, true};
    EXPECT_EQ(json::to_json(detection),
              R"({"path":"/p/a.png","width":512,"height":384,"faces":[{"id":"face-0","x":10.5,"y":20.0,"width":30.0,)"
              R"("height":40.0,"confidence":1.0,"rollDeg":-2.25,"landmarks":[{"x":1.0,"y":2.0},{"x":3.5,"y":4.0}]},)"
              R"({"id":"face-1","x":0.0,"y":0.0,"width":1.0,"height":1.0,"confidence":0.5,"rollDeg":0.0,"landmarks":[]}],)"
              R"("elapsedMs":17,"cached":true})");

    FaceMosaicResult result{"in.png", "out-2.jpg", imaging::SourceFormat::Png, imaging::OutputFormat::Jpeg,
                            100, 50, 8, 6, 0, 3, {"noRegionsApplied", "alphaFlattened"}};
    // A success fills the outcome and leaves the error empty; the empty side is written as null
    // instead of being dropped, so both keys stay present.
    const FaceMosaicBatchItem item{0, "in.png", result, std::nullopt, false};
    EXPECT_EQ(json::to_json(item),
              R"({"index":0,"input":"in.png","outcome":{"input":"in.png","output":"out-2.jpg","sourceFormat":"png",)"
              R"("format":"jpeg","bytesIn":100,"bytesOut":50,"width":8,"height":6,"regionCount":0,"elapsedMs":3,)"
              R"("warnings":["noRegionsApplied","alphaFlattened"]},"error":null,"cancelled":false})");

    // The opposite case, with an error and no detection. This record names its keys path and
    // detection where the one above has input and outcome.
    const FaceDetectBatchItem failed{2, "x.png", std::nullopt, "cannot read x.png: No such file or directory", false};
    EXPECT_EQ(json::to_json(failed),
              R"({"index":2,"path":"x.png","detection":null,"error":"cannot read x.png: No such file or directory",)"
              R"("cancelled":false})");
}

}  // namespace
}  // namespace morvane::face_mosaic
