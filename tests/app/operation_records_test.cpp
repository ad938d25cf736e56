// The JSON forms of the compression and conversion records: the two requests as the commands read
// them (defaults, array form, the refusal that wins) and the replies' exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/operation_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::app {
namespace {

using compress::CompressFormat;
using compress::CompressRequest;
using convert::ConvertRequest;
using imaging::OutputFormat;

using testing::read_json;
using testing::refusal_of;

// Each text is read and compared with a whole struct, so a member that reads wrongly fails the
// test even if nobody names it. The array form goes by position and may stop after the three
// required members; the rest then take their defaults.
TEST(OperationRequests, TakeTheirDefaultsInObjectAndArrayForm) {
    // The members this initializer leaves out, such as quality and overwrite, keep the struct's
    // own defaults, which the reader must arrive at as well.
    const CompressRequest compress_defaults{.input = "a.png", .output = "b.webp", .format = CompressFormat::Webp,
                                               .target_bytes = std::nullopt};
    EXPECT_EQ(read_json<CompressRequest>(R"({"input":"a.png","output":"b.webp","format":"webp"})"), compress_defaults);
    EXPECT_EQ(read_json<CompressRequest>(R"(["a.png","b.webp","webp"])"), compress_defaults);
    // The comparisons above take the default from the struct on both sides, so they would still
    // pass if it changed. Naming 82 here pins the number itself.
    EXPECT_EQ(compress_defaults.quality, 82);
    EXPECT_FALSE(compress_defaults.target_bytes);

    const ConvertRequest convert_defaults{.input = "a.png", .output = "b.jpg", .format = OutputFormat::Jpeg,
                                             .background = std::nullopt};
    // The keys run in the reverse of the array's order, which shows that the object form matches
    // by name and not by position.
    EXPECT_EQ(read_json<ConvertRequest>(R"({"format":"jpeg","output":"b.jpg","input":"a.png"})"), convert_defaults);
    EXPECT_EQ(read_json<ConvertRequest>(R"(["a.png","b.jpg","jpeg"])"), convert_defaults);
    EXPECT_EQ(convert_defaults.quality, 90);

    // The values sit at the edges: 255 is the largest quality a u8 holds, and a target of 0 must
    // stay a present zero and not turn into an absent one.
    const CompressRequest full{.input = "i", .output = "o", .format = CompressFormat::Gif, .quality = 255,
                               .target_bytes = 0, .keep_metadata = true, .overwrite = true};
    EXPECT_EQ(read_json<CompressRequest>(R"(["i","o","gif",255,0,true,true])"), full);
    // The unknown key "extra" is skipped without a refusal, whereas an extra element in the array
    // form is refused in the next test.
    EXPECT_EQ(read_json<CompressRequest>(
                  R"({"input":"i","output":"o","format":"gif","quality":255,"targetBytes":0,"keepMetadata":true,"overwrite":true,"extra":[1]})"),
              full);
    // An explicit null reads the same as a key left out. The assertion stops the test before a
    // failed read is dereferenced.
    auto null_target = read_json<CompressRequest>(R"({"input":"i","output":"o","format":"png","targetBytes":null})");
    ASSERT_TRUE(null_target) << null_target.error();
    EXPECT_FALSE(null_target->target_bytes);

    // An empty string is a value of its own: the background is present and blank. Only null, or
    // leaving the key out, makes it absent.
    auto blank_background = read_json<ConvertRequest>(R"({"input":"i","output":"o","format":"png","background":""})");
    ASSERT_TRUE(blank_background) << blank_background.error();
    EXPECT_EQ(blank_background->background, std::optional<std::string>(""));
    auto null_background = read_json<ConvertRequest>(R"({"input":"i","output":"o","format":"png","background":null})");
    ASSERT_TRUE(null_background) << null_background.error();
    EXPECT_FALSE(null_background->background);
}

// A wrong value is reported before a missing key, even when required keys are absent:
// {"quality":"high"} also lacks input, output and format, yet the refusal is about the string.
// With no wrong value, the first missing member in declared order is named, so
// {"input":"i","quality":80} reports output and not format.
TEST(OperationRequests, RefuseWithTheMessageOfTheSmallestWrongKeyThenTheFirstMissingOne) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Two elements are too few because three are required, and eight are one more than the
    // struct's seven; the two lengths have different messages. For quality, 256 is one past the u8
    // range and -1 one below it, while 80.0 is refused for its type although it is a whole number.
    const std::vector<Case> compress_cases = {
        {R"(["a","b"])", "invalid length 2, expected struct CompressRequest with 7 elements"},
        {R"(["a","b","png",82,null,false,false,1])", "invalid length 8, expected fewer elements in array"},
        {R"("a.png")", "invalid type: string \"a.png\", expected struct CompressRequest"},
        {R"({"input":"i","output":"o","format":"png","quality":256})", "invalid value: integer `256`, expected u8"},
        {R"({"input":"i","output":"o","format":"png","quality":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"input":"i","output":"o","format":"png","quality":80.0})", "invalid type: floating point `80.0`, expected u8"},
        {R"({"input":"i","output":"o","format":"png","targetBytes":-5})", "invalid value: integer `-5`, expected u64"},
        {R"({"input":"i","output":"o","format":"png","overwrite":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"input":"i","output":"o","format":"JPEG"})",
         "unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`, `gif`"},
        // "format" sorts before "quality", whatever the text's order.
        {R"({"quality":300,"input":"i","output":"o","format":"jpg"})",
         "unknown variant `jpg`, expected one of `jpeg`, `png`, `webp`, `gif`"},
        {R"({"keepMetadata":true})", "missing field `input`"},
        {R"({"input":"i","quality":80})", "missing field `output`"},
        {R"({"quality":"high"})", "invalid type: string \"high\", expected u8"},
    };
    // A mismatch does not end the loop, and the text printed with it tells which row failed.
    for (const Case& c : compress_cases) EXPECT_EQ(refusal_of<CompressRequest>(c.text), c.message) << c.text;
    // This request has six members, so seven elements are already too many. Its formats are a
    // shorter list than the compression ones: gif, accepted above, is an unknown variant here.
    const std::vector<Case> convert_cases = {
        {R"(["a","b"])", "invalid length 2, expected struct ConvertRequest with 6 elements"},
        {R"(["a","b","png",90,null,false,true])", "invalid length 7, expected fewer elements in array"},
        {R"({"input":"i","output":"o","format":"gif"})", "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"i","output":"o","format":"png","background":7})", "invalid type: integer `7`, expected a string"},
        {R"(null)", "invalid type: null, expected struct ConvertRequest"},
    };
    for (const Case& c : convert_cases) EXPECT_EQ(refusal_of<ConvertRequest>(c.text), c.message) << c.text;
}

// Whole replies are compared as text, so key order, spacing and escaping are all fixed; parsing
// them first would hide a change in any of these.
TEST(OperationResults, AreWrittenWithEveryMemberInOrderAndNullsWhereAbsent) {
    // Each path holds single backslashes in memory. The raw string below shows two because JSON
    // escapes them.
    compress::CompressResult kept{.input = "C:\\in\\a.jpg", .output = "C:\\in\\a-2.jpg", .format = CompressFormat::Jpeg,
                                  .bytes_in = 120, .bytes_out = 120, .width = 3, .height = 2, .quality = std::nullopt,
                                  .palette_size = std::nullopt, .lossless = true,
                                  .elapsed_ms = 4, .warnings = {"first", "second"}};
    EXPECT_EQ(json::to_json(kept),
              R"({"input":"C:\\in\\a.jpg","output":"C:\\in\\a-2.jpg","format":"jpeg","bytesIn":120,"bytesOut":120,)"
              R"("width":3,"height":2,"quality":null,"paletteSize":null,"lossless":true,"elapsedMs":4,)"
              R"("warnings":["first","second"]})");
    compress::CompressResult palette = kept;
    palette.format = CompressFormat::Png;
    palette.quality = 70;
    palette.palette_size = 256;
    palette.lossless = false;
    palette.warnings.clear();
    // Only two fragments are searched for. The second runs to the closing brace, which proves that
    // an empty warning list is written as [] and comes last.
    const std::string palette_text = json::to_json(palette);
    EXPECT_NE(palette_text.find(R"("format":"png")"), std::string::npos);
    EXPECT_NE(palette_text.find(R"("quality":70,"paletteSize":256,"lossless":false,"elapsedMs":4,"warnings":[]})"),
              std::string::npos);

    convert::ConvertResult converted{.input = "a.png", .output = "a.jpg", .source_format = imaging::SourceFormat::Tiff,
                                     .format = OutputFormat::Jpeg, .bytes_in = 9, .bytes_out = 8, .width = 5,
                                     .height = 6, .quality = 90, .lossless = false, .pages = 3, .bit_depth = 16,
                                     .elapsed_ms = 1, .warnings = {}};
    // A warning without a detail drops the key altogether, giving {"code":"bitDepth"}. This
    // differs from the other optional members in these records, which are written as null.
    converted.warnings = {{convert::ConversionWarningCode::MultiPage, "3"},
                          {convert::ConversionWarningCode::BitDepth, std::nullopt},
                          {convert::ConversionWarningCode::AlphaFlattened, "#00AA00"}};
    EXPECT_EQ(json::to_json(converted),
              R"({"input":"a.png","output":"a.jpg","sourceFormat":"tiff","format":"jpeg","bytesIn":9,"bytesOut":8,)"
              R"("width":5,"height":6,"quality":90,"lossless":false,"pages":3,"bitDepth":16,"elapsedMs":1,)"
              R"("warnings":[{"code":"multiPage","detail":"3"},{"code":"bitDepth"},)"
              R"({"code":"alphaFlattened","detail":"#00AA00"}]})");

    // A failed item has an error and a null outcome, and cancelled keeps its default of false.
    compress::CompressBatchItem failed{.index = 2, .input = "x.gif", .outcome = std::nullopt, .error = "GIF compression is not available yet"};
    EXPECT_EQ(json::to_json(failed),
              R"({"index":2,"input":"x.gif","outcome":null,"error":"GIF compression is not available yet","cancelled":false})");
    // A cancelled item has neither outcome nor error, so the flag alone sets it apart.
    convert::ConvertBatchItem skipped{.index = 0, .input = "y.png", .outcome = std::nullopt, .error = std::nullopt, .cancelled = true};
    EXPECT_EQ(json::to_json(std::vector{skipped}),
              R"([{"index":0,"input":"y.png","outcome":null,"error":null,"cancelled":true}])");

    // Only the path, name and error are set. The sizes, page count and depth must then print as 0,
    // the format as null and the alpha flag as false.
    convert::ProbedImage unreadable;
    unreadable.path = "/x/notes";
    unreadable.name = "notes";
    unreadable.error = "cannot read /x/notes: gone";
    EXPECT_EQ(json::to_json(unreadable),
              R"({"path":"/x/notes","name":"notes","sizeBytes":0,"width":0,"height":0,"format":null,"pages":0,)"
              R"("bitDepth":0,"hasAlpha":false,"error":"cannot read /x/notes: gone"})");
    // The keys are those of the probed image up to hasAlpha, but this record has no error key, not
    // even a null one.
    convert::ConvertibleImage listed{.path = "/x/a.heic", .name = "a.heic", .size_bytes = 7, .width = 2, .height = 1,
                                     .format = imaging::SourceFormat::Heic, .pages = 2, .bit_depth = 10,
                                     .has_alpha = true};
    EXPECT_EQ(json::to_json(listed),
              R"({"path":"/x/a.heic","name":"a.heic","sizeBytes":7,"width":2,"height":1,"format":"heic","pages":2,)"
              R"("bitDepth":10,"hasAlpha":true})");
}

}  // namespace
}  // namespace morvane::app
