// The JSON forms of the GIF records: the edit settings with their loop and resize options and the
// export request as the commands read them (defaults and exact refusals), and the replies' text.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/tools/gif_records.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"

namespace morvane::gif {
namespace {

// `parse` throws on malformed JSON, so errors in the returned result concern only well-formed text
// of the wrong shape or range.
template <class T>
json::Result<T> read(const std::string& text) {
    return json::read_value<T>(nlohmann::json::parse(text));
}

// `T` appears in no parameter and must be named by the caller. The trace puts the offending JSON
// in the failure message. A text that is wrongly accepted ends this helper and skips its remaining
// cases, but the calling test goes on.
template <class T>
void expect_refusals(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto read_back = read<T>(text);
        ASSERT_FALSE(read_back.has_value());
        EXPECT_EQ(read_back.error(), error);
    }
}

TEST(GifRecords, EditParamsTakeTheirDefaults) {
    const GifEditParams defaults{};
    // Comparing with a plain value succeeds only if the read did, so no separate check for an
    // error is needed. The empty array passes too, because each setting has a default and may be
    // left off the end.
    EXPECT_EQ(read<GifEditParams>("{}"), defaults);
    EXPECT_EQ(read<GifEditParams>("[]"), defaults);
    // For these optional members null means the same as absent. The plain numbers behave
    // differently: null for `lossy` or `speed` is refused in the next test.
    EXPECT_EQ(read<GifEditParams>(R"({"maxFps":null,"colors":null,"targetBytes":null,"crop":null,"trimEnd":null})"),
              defaults);
    EXPECT_FALSE(defaults.trim_end.has_value());
    EXPECT_EQ(defaults.optimize_level, 3);
    EXPECT_EQ(defaults.resize, GifResizeSpec{GifResizeNone{}});
    EXPECT_EQ(defaults.loop_mode, GifLoopMode{GifLoopKeep{}});

    // 65535 and 255 are the largest values their types hold, so the upper edge is accepted here
    // and the next number up is refused below. The loop mode comes in its array form, the whole
    // number 2 is taken for the floating-point speed, and the unknown member is ignored.
    auto full = read<GifEditParams>(
        R"({"crop":{"x":1,"y":2,"width":3,"height":4},"rotateDeg":65535,"flipH":true,"flipV":true,)"
        R"("resize":{"mode":"exact","width":640,"height":480},"trimStart":2,"trimEnd":0,"reverse":true,)"
        R"("playbackOrder":"pingpong","speed":2,"frameSkip":255,"maxFps":24,"loopMode":["count",3],)"
        R"("lossy":80,"colors":64,"optimizeLevel":1,"targetBytes":10485760,"unknown":[1]})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->crop, (GifCropRect{1, 2, 3, 4}));
    EXPECT_EQ(full->rotate_deg, 65535);
    EXPECT_EQ(full->resize, GifResizeSpec{(GifResizeExact{640, 480})});
    EXPECT_EQ(full->trim_end, std::optional<uint64_t>(0));  // an explicit 0 stays frame 0
    EXPECT_EQ(full->playback_order, GifPlaybackOrder::PingPong);
    EXPECT_EQ(full->speed, 2.0);
    EXPECT_EQ(full->max_fps, std::optional<uint16_t>(24));
    EXPECT_EQ(full->loop_mode, GifLoopMode{GifLoopCount{3}});
    EXPECT_EQ(full->target_bytes, std::optional<uint64_t>(10485760));
    // Both `pingpong` and `pingPong` are read as the same order. Matching is case-sensitive
    // otherwise: `PingPong` is refused in the next test.
    EXPECT_EQ(read<GifEditParams>(R"({"playbackOrder":"pingPong"})")->playback_order, GifPlaybackOrder::PingPong);
}

TEST(GifRecords, EditParamsRefuseWithExactTexts) {
    // The texts are compared whole. 65536 and 256 are each one past the range of their type, and
    // `3.0` is refused for an integer although it has no fraction. An error inside `crop` reads
    // like one at the top level: it names the value and the expected type but not the member.
    expect_refusals<GifEditParams>({
        {R"({"lossy":null})", "invalid type: null, expected u16"},
        {R"({"rotateDeg":null})", "invalid type: null, expected u16"},
        {R"({"speed":null})", "invalid type: null, expected f64"},
        {R"({"frameSkip":null})", "invalid type: null, expected u8"},
        {R"({"rotateDeg":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"frameSkip":256})", "invalid value: integer `256`, expected u8"},
        {R"({"trimStart":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"trimEnd":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"frameSkip":3.0})", "invalid type: floating point `3.0`, expected u8"},
        {R"({"playbackOrder":"PingPong"})",
         "unknown variant `PingPong`, expected one of `forward`, `reverse`, `pingPong`, `pingpong`"},
        {R"({"resize":null})", "invalid type: null, expected internally tagged enum GifResizeSpec"},
        {R"({"loopMode":null})", "invalid type: null, expected internally tagged enum GifLoopMode"},
        {R"({"crop":{"x":-1,"y":0,"width":1,"height":1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"crop":{"x":0,"y":0,"width":1}})", "missing field `height`"},
        {R"({"crop":[0,0,1]})", "invalid length 3, expected struct GifCropRect with 4 elements"},
        {"true", "invalid type: boolean `true`, expected struct GifEditParams"},
    });
}

TEST(GifRecords, LoopAndResizeOptionsFollowTheTaggedRule) {
    // In object form a surplus member is ignored, so `times` does no harm beside `once`. The array
    // form is stricter: `["once",5]` is refused below.
    EXPECT_EQ(read<GifLoopMode>(R"({"kind":"once","times":5})"), GifLoopMode{GifLoopOnce{}});
    EXPECT_EQ(read<GifLoopMode>(R"(["once"])"), GifLoopMode{GifLoopOnce{}});
    EXPECT_EQ(read<GifLoopMode>(R"({"kind":"forever"})"), GifLoopMode{GifLoopForever{}});
    // A count of 0 is accepted at this stage; reading checks the type's range and not whether the
    // number makes sense as a loop count.
    EXPECT_EQ(read<GifLoopMode>(R"({"kind":"count","times":0})"), GifLoopMode{GifLoopCount{0}});
    // In array form the tag comes first and the variant's fields follow in order, so this equals
    // the object with `kind` count and `times` 3.
    EXPECT_EQ(read<GifLoopMode>(R"(["count",3])"), GifLoopMode{GifLoopCount{3}});
    EXPECT_EQ(read<GifResizeSpec>(R"({"mode":"none"})"), GifResizeSpec{GifResizeNone{}});
    EXPECT_EQ(read<GifResizeSpec>(R"({"mode":"width","width":640})"), GifResizeSpec{GifResizeWidth{640}});
    EXPECT_EQ(read<GifResizeSpec>(R"({"mode":"maxEdge","maxEdge":800})"), GifResizeSpec{GifResizeMaxEdge{800}});
    // Lengths in these messages leave out the tag: `["count"]` is length 0 and `["once",5]` is
    // length 1. 70000 is above the 65535 that 16 bits hold. The bare string `"keep"` is refused
    // even for the variant that has no fields.
    expect_refusals<GifLoopMode>({
        {R"(["once",5])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"kind":"count"})", "missing field `times`"},
        {R"({"kind":"count","times":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"times":3})", "missing field `kind`"},
        {R"({"kind":"twice"})", "unknown variant `twice`, expected one of `keep`, `forever`, `once`, `count`"},
        {R"("keep")", "invalid type: string \"keep\", expected internally tagged enum GifLoopMode"},
        {R"(["count"])", "invalid length 0, expected struct variant GifLoopMode::Count with 1 element"},
    });
    // The tag is `mode` here and `kind` for loops, and neither stands in for the other.
    // `["width",640,480]` has two elements after the tag where one is expected, hence length 2.
    // With both sizes required, `exact` names whichever one is absent.
    expect_refusals<GifResizeSpec>({
        {R"({"mode":"exact","height":480})", "missing field `width`"},
        {R"({"mode":"exact","width":640})", "missing field `height`"},
        {R"({"mode":"width","height":480})", "missing field `width`"},
        {R"({"mode":"maxEdge","maxEdge":800.0})", "invalid type: floating point `800.0`, expected u32"},
        {R"({"kind":"count","times":3})", "missing field `mode`"},
        {R"({"mode":1,"width":640})", "invalid type: integer `1`, expected variant identifier"},
        {R"(["exact",640])", "invalid length 1, expected struct variant GifResizeSpec::Exact with 2 elements"},
        {R"(["width",640,480])", "invalid length 2, expected 1 element in sequence"},
        {R"({"mode":"fit"})", "unknown variant `fit`, expected one of `none`, `width`, `height`, `maxEdge`, `exact`"},
    });
}

TEST(GifRecords, ExportRequestReadsItsMembers) {
    // The smallest accepted object: `inputs` falls back to an empty list and `overwrite` to false,
    // while `params` has to be present even if it is empty.
    auto request = read<GifExportRequest>(R"({"input":"a.gif","output":"b.gif","params":{}})");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_TRUE(request->inputs.empty());
    EXPECT_FALSE(request->overwrite);
    // The array form goes by position: input, inputs, output, params, overwrite. Reordering those
    // members would silently change what such a request means.
    auto array = read<GifExportRequest>(R"(["a.gif",["a.gif","c.gif"],"b.gif",{"lossy":30},true])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->inputs, (std::vector<std::string>{"a.gif", "c.gif"}));
    EXPECT_EQ(array->params.lossy, 30);
    EXPECT_TRUE(array->overwrite);
    // For a short array the reported length is the position of the first required element that is
    // missing, not the number given. `["a.gif"]` has one element, but position 1, `inputs`, has a
    // default, so the reader gets to position 2, `output`, and reports length 2. For a long array
    // it is the true count, 6 here.
    expect_refusals<GifExportRequest>({
        {R"({"input":"a.gif","inputs":null,"output":"b.gif","params":{}})", "invalid type: null, expected a sequence"},
        {R"({"input":"a.gif","output":"b.gif"})", "missing field `params`"},
        {R"({"output":"b.gif","params":{}})", "missing field `input`"},
        {R"({"input":"a.gif","output":"b.gif","params":null})", "invalid type: null, expected struct GifEditParams"},
        {R"(["a.gif"])", "invalid length 2, expected struct GifExportRequest with 5 elements"},
        {R"(["a.gif",[],"b.gif",{},false,1])", "invalid length 6, expected fewer elements in array"},
    });
}

TEST(GifRecords, SplitRequestReadsItsMembers) {
    // `quality` is left out and must come back as 90; `inputs` is left out and must be empty.
    // `frameSkip` shows that the nested settings are read by the same rules as in an export
    // request.
    auto request = read<GifSplitFramesRequest>(
        R"({"input":"a.gif","outputDir":"/out","prefix":"clip","format":"webp","params":{"frameSkip":2}})");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_TRUE(request->inputs.empty());
    EXPECT_EQ(request->output_dir, "/out");
    EXPECT_EQ(request->prefix, "clip");
    EXPECT_EQ(request->format, GifFrameFormat::Webp);
    EXPECT_EQ(request->quality, 90);
    EXPECT_EQ(request->params.frame_skip, 2);
    // By position: input, inputs, output folder, prefix, format, quality, params. Here `inputs`
    // differs from `input`, so a mix-up of the two would show.
    auto array = read<GifSplitFramesRequest>(R"(["a.gif",["b.gif","c.gif"],"/o","p","jpg",40,{}])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->inputs, (std::vector<std::string>{"b.gif", "c.gif"}));
    EXPECT_EQ(array->format, GifFrameFormat::Jpg);
    EXPECT_EQ(array->quality, 40);
    // The two formats not used above. The added quotes turn the word into a JSON string, since a
    // bare word would not parse.
    for (const auto& [text, format] : {std::pair{"png", GifFrameFormat::Png}, std::pair{"gif", GifFrameFormat::Gif}})
        EXPECT_EQ(read<GifFrameFormat>(std::string("\"") + text + "\"").value(), format);
    // `jpeg` is no alias for `jpg`. A default does not make null acceptable, as `quality` and
    // `inputs` show. One object lacks both `outputDir` and `format`, and the error names the first
    // in member order. The five-element array reports length 6: position 5, `quality`, has a
    // default, and position 6, `params`, is the first one really missing.
    expect_refusals<GifSplitFramesRequest>({
        {R"({"input":"a.gif","outputDir":"/o","prefix":"p","format":"jpeg","params":{}})",
         "unknown variant `jpeg`, expected one of `png`, `jpg`, `gif`, `webp`"},
        {R"({"input":"a.gif","outputDir":"/o","prefix":"p","format":"png","quality":256,"params":{}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"input":"a.gif","outputDir":"/o","prefix":"p","format":"png","quality":null,"params":{}})",
         "invalid type: null, expected u8"},
        {R"({"input":"a.gif","outputDir":"/o","format":"png","params":{}})", "missing field `prefix`"},
        {R"({"input":"a.gif","prefix":"p","params":{}})", "missing field `outputDir`"},
        {R"({"input":"a.gif","outputDir":"/o","prefix":"p","params":{}})", "missing field `format`"},
        {R"({"input":"a.gif","outputDir":"/o","prefix":"p","format":"png"})", "missing field `params`"},
        {R"({"input":"a.gif","outputDir":"/o","prefix":null,"format":"png","params":{}})",
         "invalid type: null, expected a string"},
        {R"({"input":"a.gif","inputs":null,"outputDir":"/o","prefix":"p","format":"png","params":{}})",
         "invalid type: null, expected a sequence"},
        {R"(["a.gif",[],"/o","p","png"])", "invalid length 6, expected struct GifSplitFramesRequest with 7 elements"},
        {R"(["a.gif"])", "invalid length 2, expected struct GifSplitFramesRequest with 7 elements"},
        {R"(["a.gif",[],"/o","p","png",90,{},1])", "invalid length 8, expected fewer elements in array"},
        {R"("split")", "invalid type: string \"split\", expected struct GifSplitFramesRequest"},
    });
}

TEST(GifRecords, ResultsAreWrittenExactly) {
    // An average of exactly 10 and an unset loop count are chosen for their written forms: the
    // first must keep its fraction as `10.0`, the second must appear as null and not be left out.
    GifProbeResult probe{.path = "/g/a.gif", .name = "a.gif", .size_bytes = 4438, .width = 14, .height = 25,
                         .frame_count = 1, .frame_delays_cs = {7}, .total_duration_ms = 70, .avg_fps = 10,
                         .loop_count = std::nullopt, .has_transparency = true, .color_count = 256};
    // The whole text is compared, so member order, camel-case names and the absence of spaces are
    // all fixed. Adding, renaming or moving a member has to be matched here.
    EXPECT_EQ(json::to_json(probe),
              R"({"path":"/g/a.gif","name":"a.gif","sizeBytes":4438,"width":14,"height":25,"frameCount":1,)"
              R"("frameDelaysCs":[7],"totalDurationMs":70,"avgFps":10.0,"loopCount":null,"hasTransparency":true,)"
              R"("colorCount":256})");
    // A loop count of 0 is a real value and must be written as 0, distinct from the null above.
    probe.loop_count = 0;
    probe.avg_fps = 14.29;
    EXPECT_NE(json::to_json(probe).find(R"("avgFps":14.29,"loopCount":0,)"), std::string::npos);

    // `effective_lossy` is a plain number and shows 0, while the unset colour count shows null. An
    // empty warning list is still written, as `[]`, so a reader can rely on the member being
    // there.
    GifExportResult exported{.input = "a.gif", .output = "b-2.gif", .bytes_in = 100, .bytes_out = 60, .width = 7,
                             .height = 9, .frame_count = 3, .duration_ms = 300, .effective_lossy = 0,
                             .effective_colors = std::nullopt, .dropped_for_min_delay = 2, .elapsed_ms = 5,
                             .warnings = {}};
    EXPECT_EQ(json::to_json(exported),
              R"({"input":"a.gif","output":"b-2.gif","bytesIn":100,"bytesOut":60,"width":7,"height":9,)"
              R"("frameCount":3,"durationMs":300,"effectiveLossy":0,"effectiveColors":null,"droppedForMinDelay":2,)"
              R"("elapsedMs":5,"warnings":[]})");
    // The fragment runs to the closing brace, so it also checks that the warnings come last and
    // that a colour count which is set replaces the null.
    exported.effective_colors = 192;
    exported.warnings = {"could not reach target size; returning smallest result"};
    EXPECT_NE(json::to_json(exported).find(
                  R"("effectiveColors":192,"droppedForMinDelay":2,"elapsedMs":5,"warnings":["could not reach target size; returning smallest result"]})"),
              std::string::npos);

    // `firstFile` is written as the full path and not joined to `outputDir`, and the slashes are
    // not escaped.
    const GifSplitResult split{.output_dir = "/o", .frame_count = 5, .total_bytes = 1234, .first_file = "/o/clip_001.png",
                               .elapsed_ms = 8};
    EXPECT_EQ(json::to_json(split),
              R"({"outputDir":"/o","frameCount":5,"totalBytes":1234,"firstFile":"/o/clip_001.png","elapsedMs":8})");
}

}  // namespace
}  // namespace morvane::gif
