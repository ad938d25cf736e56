// The JSON forms of the stitch records: the slot and the two requests as the commands read them
// (defaults, number rules, array lengths, the order of refusals) and the two results' exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/stitch_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::stitch {
namespace {

using testing::read_json;
using testing::refusal_of;

// A slot may arrive as an object or as an array of its members in declaration order. Both forms
// must give the same record, and members left out at the end of an array take the same defaults as
// absent keys.
TEST(StitchSlotReader, TakesTheFramingDefaultsAndReadsNumbersAsTheirWidths) {
    // Members not named here keep the struct's own initializers, so the comparison also proves
    // that the reader and the struct agree on the defaults. The third text reverses the keys and
    // adds an unknown one; the x of -1 nested inside it must not reach the slot's x.
    const StitchSlot defaults{.input = "a.png", .x = 1, .y = 2, .width = 3, .height = 4};
    for (const char* text : {R"({"input":"a.png","x":1,"y":2,"width":3,"height":4})", R"(["a.png",1,2,3,4])",
                             R"({"height":4,"width":3,"y":2,"x":1,"input":"a.png","other":{"x":-1}})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_json<StitchSlot>(text), defaults);
    }
    EXPECT_EQ(defaults.fit, StitchFit::Cover);
    EXPECT_EQ(defaults.zoom, 1.0);

    // All 13 members are given, none relying on a default. The JSON -1, 5 and 2 are integers read
    // into floating-point members, the reverse of the u32 members below, which refuse even 10.0.
    const StitchSlot full{"b", 0, 0, 0, 7, 9, StitchFit::Contain, -1.0, 5.0, 2.0, 450, true, false};
    EXPECT_EQ(read_json<StitchSlot>(R"(["b",0,0,0,7,9,"contain",-1,5,2,450,true,false])"), full)
        << "integers read as floats; width 0 and rotate 450 are the composition's to refuse";

    struct Case {
        const char* text;
        const char* error;
    };
    // An integer of the wrong range is an "invalid value", while a number written with a fraction
    // is an "invalid type", even when the fraction is zero. 4294967296 is 2^32, one more than a
    // u32 holds. Variant names are case-sensitive. With several members absent, the first in
    // declaration order is named: {"x":0} reports input, not y. A short array reports the index of
    // the first member that has no default, so ["a",1,2] stops at width, index 3; a 14th element
    // is refused as one too many.
    const Case cases[] = {
        {R"({"input":"a","x":-10,"y":0,"width":1,"height":1})", "invalid value: integer `-10`, expected u32"},
        {R"({"input":"a","x":10.5,"y":0,"width":1,"height":1})", "invalid type: floating point `10.5`, expected u32"},
        {R"({"input":"a","x":10.0,"y":0,"width":1,"height":1})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"input":"a","x":4294967296,"y":0,"width":1,"height":1})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"input":"a","x":0,"y":0,"width":1,"height":1,"rotate":-90})", "invalid value: integer `-90`, expected u16"},
        {R"({"input":"a","x":0,"y":0,"width":1,"height":1,"zoom":"2"})",
         "invalid type: string \"2\", expected f64"},
        {R"({"input":"a","x":0,"y":0,"width":1,"height":1,"fit":"Cover"})",
         "unknown variant `Cover`, expected `cover` or `contain`"},
        {R"({"input":null,"x":0,"y":0,"width":1,"height":1})", "invalid type: null, expected a string"},
        {R"({"input":"a","x":0,"y":0,"width":1})", "missing field `height`"},
        {R"({"x":0})", "missing field `input`"},
        {R"(["a",1,2])", "invalid length 3, expected struct StitchSlot with 13 elements"},
        {R"(["a",0,0,1,1,0,"cover",0,0,1,0,false,false,1])", "invalid length 14, expected fewer elements in array"},
        {R"("a.png")", "invalid type: string \"a.png\", expected struct StitchSlot"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of<StitchSlot>(c.text), c.error) << c.text;
}

TEST(StitchRequestReaders, TakeTheirDefaultsAndReportTheFirstFaultInKeyOrder) {
    const std::string slot = R"({"input":"a","x":0,"y":0,"width":1,"height":1})";
    // A canvas width of 0 passes here, because the reader checks that a number fits its type and
    // not that it makes sense as a size.
    auto request = read_json<StitchRequest>(
        R"({"output":"o.png","canvasWidth":0,"canvasHeight":2,"format":"webp","slots":[)" + slot + "]}");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->quality, 92);
    EXPECT_EQ(request->background, std::nullopt);
    EXPECT_FALSE(request->transparent_background);
    EXPECT_FALSE(request->overwrite);
    EXPECT_EQ(request->format, imaging::OutputFormat::Webp);
    ASSERT_EQ(request->slots.size(), 1u);

    // The array order is output, width, height, background, transparency, format, quality,
    // overwrite, slots. The null in fourth place stands for an absent background; format and slots
    // accept no null.
    auto nulled = read_json<StitchRequest>(R"(["o",1,1,null,false,"png",7,true,[]])");
    ASSERT_TRUE(nulled) << nulled.error();
    EXPECT_EQ(nulled->quality, 7);
    EXPECT_TRUE(nulled->slots.empty()) << "an empty list is the composition's to refuse";

    auto clip = read_json<StitchClipboardRequest>(R"({"canvasWidth":3,"canvasHeight":4,"background":"#fff",
                                                "transparentBackground":true,"slots":[]})");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->background, "#fff");
    EXPECT_TRUE(clip->transparent_background);

    struct Case {
        std::string text;
        std::string error;
    };
    // Values are checked as they are met, and absent members only once the object has ended. So
    // canvasHeight -1 is reported before the later "gif" and before the missing canvasWidth, and
    // "gif" before the incomplete slot after it. The bad third slot gives its own message, with no
    // index added. In a short array the length reported is where the first member without a
    // default should stand: ["o",1,1] fills background and transparency at 3 and 4 by default and
    // fails at format, giving length 5, and stopping after format fails at slots, giving 8.
    const std::vector<Case> requests = {
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1})", "missing field `format`"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"png"})", "missing field `slots`"},
        {R"({"canvasWidth":1,"canvasHeight":1,"format":"png","slots":[]})", "missing field `output`"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"png","slots":null})",
         "invalid type: null, expected a sequence"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"png","slots":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"output":"o","canvasHeight":-1,"format":"gif","slots":[]})", "invalid value: integer `-1`, expected u32"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"gif","slots":[{"input":"a"}]})",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"png","quality":256,"slots":[]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"png","background":5,"slots":[]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"output":"o","canvasWidth":1,"canvasHeight":1,"format":"png","slots":[)" + slot + "," + slot +
             R"(,{"input":"a","x":0,"y":0,"width":1}]})",
         "missing field `height`"},
        {R"(["o",1])", "invalid length 2, expected struct StitchRequest with 9 elements"},
        {R"(["o",1,1])", "invalid length 5, expected struct StitchRequest with 9 elements"},
        {R"(["o",1,1,null,false])", "invalid length 5, expected struct StitchRequest with 9 elements"},
        {R"(["o",1,1,null,false,"png"])", "invalid length 8, expected struct StitchRequest with 9 elements"},
        {R"(["o",1,1,null,false,"png",92,false])", "invalid length 8, expected struct StitchRequest with 9 elements"},
        {R"(["o",1,1,null,false,"png",92,false,[],1])", "invalid length 10, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct StitchRequest"},
    };
    for (const Case& c : requests) EXPECT_EQ(refusal_of<StitchRequest>(c.text), c.error) << c.text;

    // The same rules with five members. Background and transparency at 2 and 3 have defaults, so
    // both [1,1] and [1,1,null,true] fail at slots, index 4. Given only slots, the object lacks
    // both canvas sides and the width is named, being declared first.
    const std::vector<Case> clips = {
        {R"({"canvasWidth":1,"canvasHeight":1})", "missing field `slots`"},
        {R"({"slots":[]})", "missing field `canvasWidth`"},
        {R"([1])", "invalid length 1, expected struct StitchClipboardRequest with 5 elements"},
        {R"([1,1])", "invalid length 4, expected struct StitchClipboardRequest with 5 elements"},
        {R"([1,1,null,true])", "invalid length 4, expected struct StitchClipboardRequest with 5 elements"},
        {R"([1,1,null,true,[],0])", "invalid length 6, expected fewer elements in array"},
        {R"(null)", "invalid type: null, expected struct StitchClipboardRequest"},
    };
    for (const Case& c : clips) EXPECT_EQ(refusal_of<StitchClipboardRequest>(c.text), c.error) << c.text;
}

// The text is compared byte for byte, so key order, camelCase names and the lack of spaces are all
// part of what callers may rely on.
TEST(StitchResultWriters, WriteEveryMemberInOrder) {
    StitchResult result;
    result.output = "/out/s.png";
    result.format = imaging::OutputFormat::Png;
    result.width = 520;
    result.height = 774;
    result.bytes_out = 1234;
    result.slot_count = 2;
    result.lossless = true;
    result.elapsed_ms = 15;
    // Quality is left unset up to here, and must be written as null rather than dropped from the
    // object.
    result.warnings = {{imaging::ConversionWarningCode::MultiPage, "multi-page image detected (3 pages); used first page"}};
    EXPECT_EQ(json::to_json(result),
              R"({"output":"/out/s.png","format":"png","width":520,"height":774,"bytesOut":1234,"slotCount":2,)"
              R"("quality":null,"lossless":true,"elapsedMs":15,"warnings":[{"code":"multiPage",)"
              R"("detail":"multi-page image detected (3 pages); used first page"}]})");
    // The same record is reused, so only the changed members may differ in the text. Quality
    // becomes a plain number and the emptied warnings stay as [] instead of disappearing.
    result.format = imaging::OutputFormat::Jpeg;
    result.quality = 92;
    result.lossless = false;
    result.warnings.clear();
    EXPECT_EQ(json::to_json(result),
              R"({"output":"/out/s.png","format":"jpeg","width":520,"height":774,"bytesOut":1234,"slotCount":2,)"
              R"("quality":92,"lossless":false,"elapsedMs":15,"warnings":[]})");
    // Positional values: width, height, slot count, elapsed milliseconds. All four differ, so a
    // swapped pair would show.
    EXPECT_EQ(json::to_json(StitchClipboardResult{30, 20, 3, 4}),
              R"({"width":30,"height":20,"slotCount":3,"elapsedMs":4})");
}

}  // namespace
}  // namespace morvane::stitch
