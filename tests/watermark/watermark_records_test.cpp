// The JSON forms of the watermark records: the request and settings readers (defaults, array
// form, the buffered form of a pipeline step, exact refusals) and the replies' exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/watermark_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::watermark {
namespace {

using testing::read_outcome;

// The keys stand in the order the writer gives them, which is also the order of the array form.
// Unset optional texts are written as null, and whole numbers in floating-point members keep their
// ".0".
constexpr const char* kDefaultConfig =
    R"({"kind":"text","text":"","fontFamily":null,"color":null,"imagePath":null,"size":48.0,"sizeMode":"px",)"
    R"("rotation":0.0,"opacity":40.0,"position":"fixed","anchor":"center","margin":24.0,"gapX":32.0,"gapY":32.0})";

TEST(WatermarkRequests, TakeTheirDefaultsKeyByKey) {
    auto r = json::read_value<WatermarkRequest>(
        nlohmann::json::parse(R"({"input":"a.jpg","output":"b.jpg","watermark":{},"format":"jpeg"})"));
    ASSERT_TRUE(r) << r.error();
    // Quality, background and overwrite are absent from the text and come out as 90, none and
    // false; the empty watermark object gives a default config.
    const WatermarkRequest expected{"a.jpg", "b.jpg", WatermarkConfig{}, OutputFormat::Jpeg, 90, std::nullopt, false};
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(json::to_json(r->watermark), kDefaultConfig);
    // On success read_outcome gives "ok " and the value written back as JSON, otherwise the bare
    // error text. An empty array is a valid config with each member at its default, while a
    // request array that ends before its format is refused.
    EXPECT_EQ(read_outcome<WatermarkConfig>("[]"), std::string("ok ") + kDefaultConfig);

    // Every member in order as an array; null for the optional texts is none, "" stays "".
    auto full = json::read_value<WatermarkConfig>(nlohmann::json::parse(
        R"(["image","",null,"",null,12,"percent",-30.5,100,"tile","bottomRight",0,1e1,7])"));
    ASSERT_TRUE(full) << full.error();
    // The null font family and image path become none, while the empty colour stays an empty
    // string. Integers are accepted for floating-point members, and 1e1 is read as a gapX of 10.
    const WatermarkConfig config{WatermarkKind::Image, "", std::nullopt, "", std::nullopt, 12,
                                 WatermarkSizeMode::Percent, -30.5, 100, WatermarkPosition::Tile,
                                 WatermarkAnchor::BottomRight, 0, 10, 7};
    EXPECT_EQ(*full, config);
    // No key is checked against another, nor any range.
    auto loose = json::read_value<WatermarkConfig>(
        nlohmann::json::parse(R"({"kind":"text","imagePath":"x.png","size":-5,"opacity":1000,"zzz":[1]})"));
    // An image path beside kind text, a negative size, an opacity of 1000 and the unknown key zzz
    // all get through. Code that takes a config from this reader cannot assume its numbers are in
    // range.
    ASSERT_TRUE(loose) << loose.error();
    EXPECT_EQ(loose->image_path, "x.png");
    EXPECT_EQ(loose->size, -5);

    auto with_nulls = json::read_value<WatermarkRequest>(nlohmann::json::parse(
        R"(["a","b",{"fontFamily":null},"webp",255,null,true])"));
    ASSERT_TRUE(with_nulls) << with_nulls.error();
    // 255 is the largest value the u8 quality can hold; 256 is among the refusals below. The
    // reader does not hold quality to 100.
    EXPECT_EQ(with_nulls->quality, 255);
    EXPECT_FALSE(with_nulls->background);
    EXPECT_TRUE(with_nulls->overwrite);
}

TEST(WatermarkRequests, RefuseWithTheirExactTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // When several fields are missing, the first in member order is named: the second case lacks
    // output and format and reports output. Arrays have two texts, one for too few elements, which
    // names the 7 expected, and one for a surplus. A quality of 90.0 is refused although it is a
    // whole number, and null is no substitute for leaving overwrite out.
    const Case requests[] = {
        {R"({"input":"a","output":"b","format":"png"})", "missing field `watermark`"},
        {R"({"input":"a","watermark":{}})", "missing field `output`"},
        {R"({"output":"b","watermark":{},"format":"png"})", "missing field `input`"},
        {R"({"input":"a","output":"b","watermark":null,"format":"png"})",
         "invalid type: null, expected struct WatermarkConfig"},
        {R"({"input":"a","output":"b","watermark":"x","format":"png"})",
         "invalid type: string \"x\", expected struct WatermarkConfig"},
        {R"("a")", "invalid type: string \"a\", expected struct WatermarkRequest"},
        {R"(["a","b",{}])", "invalid length 3, expected struct WatermarkRequest with 7 elements"},
        {R"(["a","b",{},"png",90,null,false,1])", "invalid length 8, expected fewer elements in array"},
        {R"({"input":"a","output":"b","watermark":{},"format":"gif"})",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"a","output":"b","watermark":{},"format":"png","quality":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"input":"a","output":"b","watermark":{},"format":"png","quality":90.0})",
         "invalid type: floating point `90.0`, expected u8"},
        {R"({"input":null,"output":"b","watermark":{},"format":"png"})", "invalid type: null, expected a string"},
        {R"({"input":"a","output":"b","watermark":{},"format":"png","overwrite":null})",
         "invalid type: null, expected a boolean"},
    };
    for (const Case& c : requests) EXPECT_EQ(read_outcome<WatermarkRequest>(c.text), c.error) << c.text;

    // Leaving a key out gives its default, but an explicit null is refused for members that are
    // not optional. Unknown variants are answered with "a or b" when there are two choices and
    // with "one of" and the full list when there are more. A null anchor has a text of its own,
    // "expected string or map".
    const Case configs[] = {
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"size":null})", "invalid type: null, expected f64"},
        {R"({"rotation":"45"})", "invalid type: string \"45\", expected f64"},
        {R"({"kind":"logo"})", "unknown variant `logo`, expected `text` or `image`"},
        {R"({"sizeMode":"pt"})", "unknown variant `pt`, expected `px` or `percent`"},
        {R"({"position":"tiled"})", "unknown variant `tiled`, expected `fixed` or `tile`"},
        {R"({"anchor":"middle"})",
         "unknown variant `middle`, expected one of `topLeft`, `top`, `topRight`, `left`, `center`, `right`, "
         "`bottomLeft`, `bottom`, `bottomRight`"},
        {R"({"anchor":null})", "invalid type: null, expected string or map"},
        {R"(["text","",null,null,null,48,"px",0,40,"fixed","center",24,32,32,0])",
         "invalid length 15, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct WatermarkConfig"},
    };
    for (const Case& c : configs) EXPECT_EQ(read_outcome<WatermarkConfig>(c.text), c.error) << c.text;
}

// A pipeline step's settings are read from buffered content: the same members and defaults, the
// buffered texts for the lengths.
TEST(WatermarkRequests, ReadTheSameFromAPipelineStepsBufferedContent) {
    EXPECT_EQ(read_outcome<WatermarkConfig>(R"({})", json::Mode::Buffered), std::string("ok ") + kDefaultConfig);
    // Compares the two modes with each other instead of with a fixed text, so it holds them to the
    // same result for keys that are given, leading space in the path included.
    EXPECT_EQ(read_outcome<WatermarkConfig>(R"({"kind":"image","imagePath":" logo.png","size":15,"sizeMode":"percent"})",
                                       json::Mode::Buffered),
              read_outcome<WatermarkConfig>(R"({"kind":"image","imagePath":" logo.png","size":15,"sizeMode":"percent"})"));
    // The same 15 elements as in the refusals above. There the direct reader asks for "fewer
    // elements in array"; the buffered one names the 14 it expects.
    EXPECT_EQ(read_outcome<WatermarkConfig>(R"(["text","",null,null,null,48,"px",0,40,"fixed","center",24,32,32,0])",
                                       json::Mode::Buffered),
              "invalid length 15, expected 14 elements in sequence");
    // Type errors, unlike length errors, read as they do in the direct mode.
    EXPECT_EQ(read_outcome<WatermarkConfig>(R"({"opacity":"x"})", json::Mode::Buffered),
              "invalid type: string \"x\", expected f64");
}

TEST(WatermarkReplies, WriteTheirExactText) {
    // Bytes in and out, width and height are given different values (10, 20, 3, 4), so two swapped
    // members would show in the text.
    WatermarkResult png{"in.tif", "out.png", SourceFormat::Tiff, OutputFormat::Png, 10, 20, 3, 4, std::nullopt,
                        true, 5, {{ConversionWarningCode::MultiPage, "3"}}};
    // A lossless result has no quality, and the key is still written, as null.
    EXPECT_EQ(json::to_json(png),
              R"({"input":"in.tif","output":"out.png","sourceFormat":"tiff","format":"png","bytesIn":10,"bytesOut":20,)"
              R"("width":3,"height":4,"quality":null,"lossless":true,"elapsedMs":5,)"
              R"("warnings":[{"code":"multiPage","detail":"3"}]})");
    // Outcome and cancelled are left untouched: a refused item is written with a null outcome and
    // false for cancelled, which tells it from one that was cancelled.
    WatermarkBatchItem item;
    item.index = 2;
    item.input = "in.jpg";
    item.error = "refusing to overwrite the source image";
    EXPECT_EQ(json::to_json(item),
              R"({"index":2,"input":"in.jpg","outcome":null,"error":"refusing to overwrite the source image",)"
              R"("cancelled":false})");
    const std::vector<FontInfo> fonts = {{"DejaVu Sans", "DejaVu Sans", false, std::nullopt},
                                         {"Mine", "我的", true, "/home/u/.fonts/mine.ttf"}};
    EXPECT_EQ(json::to_json(fonts),
              R"([{"family":"DejaVu Sans","displayName":"DejaVu Sans","isUserFont":false},)"
              R"({"family":"Mine","displayName":"我的","isUserFont":true,"previewPath":"/home/u/.fonts/mine.ttf"}])");
}

}  // namespace
}  // namespace morvane::watermark
