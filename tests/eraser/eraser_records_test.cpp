// The JSON forms of the eraser's records: the two requests and the stroke as the commands read
// them (both forms, defaults, lengths, option texts, exact refusals) and the three replies as
// written, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tools/eraser_records.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::eraser {
namespace {

// Reads JSON text into request records and writes reply records out, comparing exact strings both
// ways. A Case row pairs a reader with its input and the expected outcome: "ok " and the record
// written back as JSON, or the refusal text alone. check runs the rows, and the readers are
// instances of outcome, one per record type. The reply test goes the other way, from filled
// records to text.
struct Case {
    // A plain function pointer, so readers of different record types have the same type and can
    // share one table.
    std::string (*read)(const std::string&);
    std::string text;
    std::string expected;
};

template <class T>
std::string outcome(const std::string& text) {
    return testing::read_outcome<T>(text);
}

void check(const std::vector<Case>& cases) {
    // EXPECT instead of ASSERT, so one bad row does not hide the ones after it; the input is
    // printed to tell them apart.
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// Naming an instance of the template yields its address, which is what a row stores.
constexpr auto apply = outcome<EraserApplyRequest>;
constexpr auto exporting = outcome<EraserExportRequest>;
constexpr auto stroke = outcome<EraserStroke>;

// A request may come as an object or as an array in member order, and both are written back as the
// same object. A null is refused as a wrong type, not taken as a missing field. Arrays of the
// wrong size are reported by length: one element gives "length 1", three give "length 3". The
// radius is a float, so 4 comes back as 4.0.
TEST(EraserRequests, ApplyRequestForms) {
    check({
        {apply, R"({"sessionId":"eraser-1","strokes":[]})", R"(ok {"sessionId":"eraser-1","strokes":[]})"},
        {apply, R"(["eraser-1",[["unmark",4,[[1,2]]]]])",
         R"(ok {"sessionId":"eraser-1","strokes":[{"mode":"unmark","radius":4.0,"points":[[1.0,2.0]]}]})"},
        {apply, R"({"sessionId":"s"})", "missing field `strokes`"},
        {apply, R"({"strokes":[]})", "missing field `sessionId`"},
        {apply, R"({"sessionId":"s","strokes":null})", "invalid type: null, expected a sequence"},
        {apply, R"({"sessionId":null,"strokes":[]})", "invalid type: null, expected a string"},
        {apply, R"(["s"])", "invalid length 1, expected struct EraserApplyRequest with 2 elements"},
        {apply, R"([])", "invalid length 0, expected struct EraserApplyRequest with 2 elements"},
        {apply, R"(["s",[],1])", "invalid length 3, expected fewer elements in array"},
        {apply, R"(7)", "invalid type: integer `7`, expected struct EraserApplyRequest"},
        // A bad stroke refuses the whole request.
        {apply, R"({"sessionId":"s","strokes":[{"mode":"erase","radius":2,"points":[[1,2,3]]}]})",
         "invalid length 3, expected fewer elements in array"},
    });
}

// Members may come in another order and the unknown hardness is ignored. The mode is accepted as a
// string or as a map with a null value, and its case matters. When mode and points are both
// missing, the mode is the one named. A point must hold exactly two numbers.
TEST(EraserRequests, StrokeForms) {
    check({
        {stroke, R"({"mode":"erase","radius":20,"points":[]})", R"(ok {"mode":"erase","radius":20.0,"points":[]})"},
        {stroke, R"({"points":[[1.5,2]],"radius":0.5,"mode":{"unmark":null},"hardness":"soft"})",
         R"(ok {"mode":"unmark","radius":0.5,"points":[[1.5,2.0]]})"},
        {stroke, R"(["erase",3,[[0,0],[4,5]]])", R"(ok {"mode":"erase","radius":3.0,"points":[[0.0,0.0],[4.0,5.0]]})"},
        {stroke, R"({"mode":"Erase","radius":1,"points":[]})", "unknown variant `Erase`, expected `erase` or `unmark`"},
        {stroke, R"({"mode":"paint","radius":1,"points":[]})", "unknown variant `paint`, expected `erase` or `unmark`"},
        {stroke, R"({"mode":null,"radius":1,"points":[]})", "invalid type: null, expected string or map"},
        {stroke, R"({"radius":1})", "missing field `mode`"},
        {stroke, R"({"mode":"erase","points":[]})", "missing field `radius`"},
        {stroke, R"({"mode":"erase","radius":"big","points":[]})", R"(invalid type: string "big", expected f32)"},
        {stroke, R"(["erase",3])", "invalid length 2, expected struct EraserStroke with 3 elements"},
        {stroke, R"({"mode":"erase","radius":1,"points":[[1]]})", "invalid length 1, expected an array of length 2"},
    });
}

TEST(EraserRequests, ExportRequestForms) {
    // Shared by two rows: the object leaves out quality and overwrite, while the array gives 92
    // and stops before overwrite. Both must end up as the same record.
    const std::string defaults = R"(ok {"sessionId":"s","format":"png","quality":92,"output":"/o.png","overwrite":false})";
    // In ["s","png"] the third element, quality, falls back to its default, so reading stops at
    // the fourth, output, and the text says length 3 although two were given. With ["s"] it stops
    // at format, hence length 1. Quality must be a whole number from 0 to 255: 255 passes, 256 and
    // -1 are out of range, and 92.0 is refused for its type. A default covers an absent member,
    // not a null one, as the overwrite row shows.
    check({
        {exporting, R"({"sessionId":"s","format":"png","output":"/o.png"})", defaults},
        {exporting, R"(["s","png",92,"/o.png"])", defaults},
        {exporting, R"(["s","webp",255,"/o.webp",true])",
         R"(ok {"sessionId":"s","format":"webp","quality":255,"output":"/o.webp","overwrite":true})"},
        {exporting, R"({"sessionId":"s"})", "missing field `format`"},
        {exporting, R"({"sessionId":"s","format":"jpeg"})", "missing field `output`"},
        {exporting, R"(["s","png"])", "invalid length 3, expected struct EraserExportRequest with 5 elements"},
        {exporting, R"(["s"])", "invalid length 1, expected struct EraserExportRequest with 5 elements"},
        {exporting, R"(["s","png",92,"/o",false,1])", "invalid length 6, expected fewer elements in array"},
        {exporting, R"({"sessionId":"s","format":"png","output":"/o","quality":256})",
         "invalid value: integer `256`, expected u8"},
        {exporting, R"({"sessionId":"s","format":"png","output":"/o","quality":-1})",
         "invalid value: integer `-1`, expected u8"},
        {exporting, R"({"sessionId":"s","format":"png","output":"/o","quality":92.0})",
         "invalid type: floating point `92.0`, expected u8"},
        {exporting, R"({"sessionId":"s","format":"gif","output":"/o"})",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {exporting, R"({"sessionId":"s","format":"png","output":"/o","overwrite":null})",
         "invalid type: null, expected a boolean"},
    });
}

// The text is compared directly, so unlike a comparison of parsed JSON it also fixes the order of
// the members.
TEST(EraserReplies, AreWrittenMemberForMember) {
    EraserStateResult state;
    state.width = 640;
    state.height = 427;
    // Empty optionals are written as null and kept in the object, so a reader finds the same nine
    // members in both states.
    EXPECT_EQ(json::to_json(state), R"({"previewPath":null,"width":640,"height":427,"editCount":0,"canUndo":false,)"
                                    R"("canRedo":false,"elapsedMs":0,"provider":null,"regionsProcessed":0})");
    state.preview_path = "/c/eraser-1-2.png";
    state.edit_count = 2;
    state.can_undo = true;
    state.elapsed_ms = 17;
    state.provider = "CPU";
    state.regions_processed = 3;
    EXPECT_EQ(json::to_json(state), R"({"previewPath":"/c/eraser-1-2.png","width":640,"height":427,"editCount":2,)"
                                    R"("canUndo":true,"canRedo":false,"elapsedMs":17,"provider":"CPU","regionsProcessed":3})");

    EraserLoadResult load;
    load.session_id = "eraser-1";
    load.path = "/p/two.tif";
    load.width = 40;
    load.height = 30;
    load.source_format = imaging::SourceFormat::Tiff;
    load.bytes_in = 1234;
    // The code is written in camel case from the enum, while the detail is passed through as
    // given.
    load.warnings = {{imaging::ConversionWarningCode::MultiPage, "2 pages"},
                     {imaging::ConversionWarningCode::BitDepth, "16-bit"}};
    load.display_path = "/c/eraser-1-source.png";
    EXPECT_EQ(json::to_json(load),
              R"({"sessionId":"eraser-1","path":"/p/two.tif","width":40,"height":30,"sourceFormat":"tiff","bytesIn":1234,)"
              R"("warnings":[{"code":"multiPage","detail":"2 pages"},{"code":"bitDepth","detail":"16-bit"}],)"
              R"("displayPath":"/c/eraser-1-source.png"})");
    // The same record again with its optional parts emptied: the list becomes [] and the path
    // becomes null, and neither is left out.
    load.warnings.clear();
    load.display_path.reset();
    load.source_format = imaging::SourceFormat::Jpeg;
    EXPECT_EQ(json::to_json(load), R"({"sessionId":"eraser-1","path":"/p/two.tif","width":40,"height":30,)"
                                   R"("sourceFormat":"jpeg","bytesIn":1234,"warnings":[],"displayPath":null})");

    // Filled by position, in the same order as the members appear in the JSON: output, width,
    // height, bytes out, format, elapsed time. Swapping two of the numbers would still compile,
    // and the text below would catch it.
    EraserExportResult exported{"/p/a_erased.webp", 40, 30, 999, imaging::OutputFormat::Webp, 5};
    EXPECT_EQ(json::to_json(exported),
              R"({"output":"/p/a_erased.webp","width":40,"height":30,"bytesOut":999,"format":"webp","elapsedMs":5})");
}

}  // namespace
}  // namespace morvane::eraser
