// The JSON forms of the rotate records: the request as the commands read it (defaults, array
// form, the refusal that wins) and the result's exact text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tools/rotate_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::rotate {
namespace {

using testing::refusal_of;

json::Result<RotateRequest> read(const std::string& text) { return testing::read_json<RotateRequest>(text); }

TEST(RotateRequestReader, TakesItsDefaultsInObjectAndArrayForm) {
    // Fields not named here keep the struct's own defaults, so the comparison ties the reader's
    // defaults to those of the struct.
    const RotateRequest defaults{.input = "a.png", .output = "b.jpg", .format = OutputFormat::Jpeg, .background = std::nullopt};
    EXPECT_EQ(read(R"({"input":"a.png","output":"b.jpg","format":"jpeg"})"), defaults);
    // In array form the values go by position. The last three, quality, background and overwrite,
    // may be left out, but format is sixth, so the three before it must be given.
    EXPECT_EQ(read(R"(["a.png","b.jpg",0,false,false,"jpeg"])"), defaults);
    EXPECT_EQ(defaults.quality, 92);
    // 65535 and 255 are the largest values their types hold. The reader checks only that a number
    // fits; an angle that is no quarter turn is refused later, by the rotation itself.
    const RotateRequest full{"i", "o", 65535, true, true, OutputFormat::Webp, 255, "#fff", true};
    EXPECT_EQ(read(R"(["i","o",65535,true,true,"webp",255,"#fff",true])"), full);
    // Keys are case-sensitive: "fliph" is unknown and ignored, so its false does not undo the true
    // of "flipH".
    EXPECT_EQ(read(R"({"input":"i","output":"o","rotate":65535,"flipH":true,"flipV":true,"format":"webp",)"
                   R"("quality":255,"background":"#fff","overwrite":true,"fliph":false})"),
              full);
    // An explicit null background reads the same as a missing one.
    EXPECT_FALSE(read(R"({"input":"i","output":"o","format":"png","background":null})")->background);
}

// Wrong values are reported in alphabetical order of their keys, whatever their order in the text.
// Missing fields are named in the order of the struct, so with both input and output absent, input
// is named.
TEST(RotateRequestReader, RefusesWithTheSmallestWrongKeyThenTheFirstMissingOne) {
    // Arrays of two and of four elements both report length 5, because the missing required value
    // is format, at index 5 counted from zero. The numbers 65536 and 256 are one past their types,
    // and 90.0 is refused although it is whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(["a","b"])", "invalid length 5, expected struct RotateRequest with 9 elements"},
        {R"(["a","b",90,true])", "invalid length 5, expected struct RotateRequest with 9 elements"},
        {R"(["a","b",0,false,false,"png",92,null,false,1])", "invalid length 10, expected fewer elements in array"},
        {R"(7)", "invalid type: integer `7`, expected struct RotateRequest"},
        {R"({"input":"i","output":"o","format":"png","rotate":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"input":"i","output":"o","format":"png","rotate":-90})", "invalid value: integer `-90`, expected u16"},
        {R"({"input":"i","output":"o","format":"png","rotate":90.0})", "invalid type: floating point `90.0`, expected u16"},
        {R"({"input":"i","output":"o","format":"png","quality":256})", "invalid value: integer `256`, expected u8"},
        {R"({"input":"i","output":"o","format":"png","flipH":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"input":"i","output":"o","format":"gif"})", "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        // "flipV" sorts before "format", and both before "rotate".
        {R"({"rotate":"x","format":"bmp","flipV":null,"input":"i","output":"o"})",
         "invalid type: null, expected a boolean"},
        {R"({"format":"png"})", "missing field `input`"},
        {R"({"input":"i","format":"png"})", "missing field `output`"},
        {R"({"input":"i","output":"o"})", "missing field `format`"},
        {R"({"input":null,"output":"o","format":"png"})", "invalid type: null, expected a string"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(refusal_of<RotateRequest>(text), message) << text;
}

// Whole strings are compared, so the order of the keys and their spelling are fixed along with the
// values.
TEST(RotateResultWriter, WritesItsExactText) {
    RotateResult r{"a.png", "a-2.jpg", false, SourceFormat::Png, OutputFormat::Jpeg, 100, 50, 4, 2, 2, 4, 92, false, 3,
                   {{ConversionWarningCode::AlphaFlattened, "#FFFFFF"}}};
    // The item has an outcome and no error; the absent error is written as null and its key is
    // kept.
    const RotateBatchItem item{1, "a.png", r, std::nullopt, false};
    EXPECT_EQ(json::to_json(item),
              R"({"index":1,"input":"a.png","outcome":{"input":"a.png","output":"a-2.jpg","overwritten":false,)"
              R"("sourceFormat":"png","format":"jpeg","bytesIn":100,"bytesOut":50,"sourceWidth":4,"sourceHeight":2,)"
              R"("width":2,"height":4,"quality":92,"lossless":false,"elapsedMs":3,)"
              R"("warnings":[{"code":"alphaFlattened","detail":"#FFFFFF"}]},"error":null,"cancelled":false})");
    // The second form covers the other branches: an absent quality becomes null and an empty
    // warning list becomes [], with both keys still present. The format stays jpeg beside lossless
    // true, since the writer puts out the fields as they stand.
    r.quality.reset();
    r.lossless = true;
    r.overwritten = true;
    r.warnings.clear();
    EXPECT_EQ(json::to_json(r),
              R"({"input":"a.png","output":"a-2.jpg","overwritten":true,"sourceFormat":"png","format":"jpeg","bytesIn":100,)"
              R"("bytesOut":50,"sourceWidth":4,"sourceHeight":2,"width":2,"height":4,"quality":null,"lossless":true,)"
              R"("elapsedMs":3,"warnings":[]})");
}

}  // namespace
}  // namespace morvane::rotate
