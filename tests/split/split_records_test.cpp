// The JSON forms of the split records: the request with its tagged mode (snake_case tile sides,
// camelCase ones ignored), the two options, and the result's exact text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tools/split_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::split {
namespace {

using testing::refusal_of;

// Fixes the target type, so the tests below pass only the text.
json::Result<SplitRequest> read(const std::string& text) { return testing::read_json<SplitRequest>(text); }

TEST(SplitRequestReader, ReadsModesAndDefaults) {
    struct Case {
        std::string text;
        SplitRequest want;
    };
    // The quality is left at its default. The array case below spells out 92 and must still equal
    // this record, which pins that default.
    SplitRequest base{.input = "a.png", .mode = SplitGrid{2, 3}, .format = SplitFormat::Original,
                      .background = std::nullopt, .save_mode = SplitSaveMode::Subfolder, .output_dir = std::nullopt};
    auto with = [&](SplitMode mode) {
        SplitRequest r = base;
        r.mode = mode;
        return r;
    };
    // A record can be an object or an array of its fields in order: input, mode, format, quality,
    // background, saveMode, outputDir. The mode follows the same rule with its kind in first
    // place, so ["fixedSize",7,8] is width 7 and height 8. Trailing optional fields may be left
    // out, and null means not given.
    const std::vector<Case> cases = {
        {R"({"input":"a.png","mode":{"kind":"grid","rows":2,"cols":3},"format":"original","saveMode":"subfolder"})", base},
        {R"(["a.png",{"kind":"grid","rows":2,"cols":3},"original",92,null,"subfolder"])", base},
        {R"({"input":"a.png","mode":["grid",2,3],"format":"original","saveMode":"subfolder"})", base},
        {R"({"input":"a.png","mode":{"kind":"fixedSize","tile_width":300},"format":"original","saveMode":"subfolder"})",
         with(SplitFixedSize{300, std::nullopt})},
        {R"({"input":"a.png","mode":{"kind":"fixedSize","tile_width":null,"tile_height":5},"format":"original","saveMode":"subfolder"})",
         with(SplitFixedSize{std::nullopt, 5})},
        // camelCase sides are not the keys: skipped, so the mode has neither side.
        {R"({"input":"a.png","mode":{"kind":"fixedSize","tileWidth":300,"tileHeight":10},"format":"original","saveMode":"subfolder"})",
         with(SplitFixedSize{})},
        {R"({"input":"a.png","mode":["fixedSize"],"format":"original","saveMode":"subfolder"})", with(SplitFixedSize{})},
        {R"({"input":"a.png","mode":["fixedSize",7,8],"format":"original","saveMode":"subfolder"})", with(SplitFixedSize{7, 8})},
    };
    // The ASSERT stops at the first text that is refused, because the value is read right after
    // it.
    for (const Case& c : cases) {
        auto got = read(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.text;
    }
    // Every optional field is given a value here, so two fields read in the wrong order would not
    // match.
    const SplitRequest full{"i", SplitGrid{1, 2}, SplitFormat::Webp, 5, "#000", SplitSaveMode::Custom, "/out"};
    EXPECT_EQ(read(R"(["i",["grid",1,2],"webp",5,"#000","custom","/out"])"), full);
}

TEST(SplitRequestReader, RefusesWithItsExactTexts) {
    // Closes the request after its mode. The cases that use it leave the outer object open, so
    // only the mode is at fault in them.
    const std::string tail = R"(,"format":"png","saveMode":"original"})";
    // Lengths in the mode array are counted after the kind: ["grid"] has 0 and ["grid",2] has 1.
    // In the request array the number is the position of the first required field that is absent:
    // after "png" the quality and background may be missing, but saveMode at position 5 may not,
    // hence length 5. 4294967296 is one more than a u32 can hold.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"input":"i","mode":{"rows":2,"cols":2})" + tail, "missing field `kind`"},
        {R"({"input":"i","mode":{"kind":"tiles"})" + tail, "unknown variant `tiles`, expected `grid` or `fixedSize`"},
        {R"({"input":"i","mode":{"kind":3})" + tail, "invalid type: integer `3`, expected variant identifier"},
        {R"({"input":"i","mode":"grid")" + tail, "invalid type: string \"grid\", expected internally tagged enum SplitMode"},
        {R"({"input":"i","mode":[])" + tail, "missing field `kind`"},
        {R"({"input":"i","mode":{"kind":"grid","cols":2})" + tail, "missing field `rows`"},
        {R"({"input":"i","mode":{"kind":"grid","rows":2})" + tail, "missing field `cols`"},
        {R"({"input":"i","mode":{"kind":"grid","rows":null,"cols":2})" + tail, "invalid type: null, expected u32"},
        {R"({"input":"i","mode":["grid"])" + tail, "invalid length 0, expected struct variant SplitMode::Grid with 2 elements"},
        {R"({"input":"i","mode":["grid",2])" + tail, "invalid length 1, expected struct variant SplitMode::Grid with 2 elements"},
        {R"({"input":"i","mode":["grid",2,2,2])" + tail, "invalid length 3, expected 2 elements in sequence"},
        {R"({"input":"i","mode":{"kind":"fixedSize","tile_width":4294967296})" + tail,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"input":"i","mode":["grid",1,1],"format":"gif","saveMode":"original"})",
         "unknown variant `gif`, expected one of `original`, `png`, `jpeg`, `webp`"},
        {R"({"input":"i","mode":["grid",1,1],"format":"png","saveMode":"beside"})",
         "unknown variant `beside`, expected one of `original`, `subfolder`, `custom`"},
        {R"({"input":"i","format":"png","saveMode":"original"})", "missing field `mode`"},
        {R"({"input":"i","mode":["grid",1,1],"saveMode":"original"})", "missing field `format`"},
        {R"({"input":"i","mode":["grid",1,1],"format":"png"})", "missing field `saveMode`"},
        {R"(["i",["grid",1,1],"png"])", "invalid length 5, expected struct SplitRequest with 7 elements"},
        {R"(["i"])", "invalid length 1, expected struct SplitRequest with 7 elements"},
        {R"(["i",["grid",1,1],"png",92,null,"original",null,1])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(refusal_of<SplitRequest>(text), message) << text;
}

// Compares the whole text, so the order of the keys and their camelCase names are fixed along with
// the values.
TEST(SplitResultWriter, WritesItsExactText) {
    // The values are given by position and must follow the order of the fields in SplitResult:
    // after the two formats come width 4, height 2, 1 row, 2 columns, 2 tiles, 100 bytes in and 60
    // bytes out.
    const SplitResult r{"a.png", "/d/a", "/d/a/a_01.png", {"/d/a/a_01.png", "/d/a/a_02.png"}, SourceFormat::Tiff,
                        OutputFormat::Png, 4, 2, 1, 2, 2, 100, 60, std::nullopt, true, 5,
                        {{ConversionWarningCode::AlphaFlattened, std::nullopt}}};
    // The two kinds of absence are written differently: a missing quality or error becomes null,
    // while a warning without a detail leaves the key out altogether.
    EXPECT_EQ(json::to_json(SplitBatchItem{0, "a.png", r, std::nullopt, false}),
              R"({"index":0,"input":"a.png","outcome":{"input":"a.png","outputDir":"/d/a","firstOutput":"/d/a/a_01.png",)"
              R"("outputs":["/d/a/a_01.png","/d/a/a_02.png"],"sourceFormat":"tiff","format":"png","sourceWidth":4,)"
              R"("sourceHeight":2,"rows":1,"cols":2,"tileCount":2,"bytesIn":100,"bytesOut":60,"quality":null,)"
              R"("lossless":true,"elapsedMs":5,"warnings":[{"code":"alphaFlattened"}]},"error":null,"cancelled":false})");
}

}  // namespace
}  // namespace morvane::split
