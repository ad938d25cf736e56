// The JSON forms of the resize records: the mode and request readers' refusals (argument values,
// and buffered content for the pipeline step) and the writers of results and snap targets.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/tools/resize_records.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::resize {
namespace {

using nlohmann::json;
namespace mj = morvane::json;

using testing::refusal_of;

// Each row pairs a JSON text with the exact refusal. Only one fault is reported, and not always
// the first in the text: with a bad `width` and a bad `fit`, the refusal names `fit`. In the array
// form the length counts what follows the tag, so `["fixed",800,600]` has length 2. A negative
// integer or one too large is an invalid value, while 1920.5 for an integer field is an invalid
// type.
TEST(ResizeRecords, ModeReaderRefusals) {
    struct Case {
        const char* value;
        const char* refusal;
    };
    const Case cases[] = {
        {R"({"kind":"zoom"})", "unknown variant `zoom`, expected one of `scale`, `edge`, `fixed`, `manual`, `autoCrop`"},
        {R"({"percent":50})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"("scale")", "invalid type: string \"scale\", expected internally tagged enum ResizeMode"},
        {R"({"kind":"scale","percent":"50"})", "invalid type: string \"50\", expected f64"},
        {R"(["fixed",800,600])", "invalid length 2, expected struct variant ResizeMode::Fixed with 5 elements"},
        {R"(["scale",50,1])", "invalid length 2, expected 1 element in sequence"},
        {R"({"kind":"fixed","width":800,"height":600})", "missing field `fit`"},
        {R"({"kind":"fixed","fit":"cover"})", "missing field `width`"},
        {R"({"kind":"edge","edge":"long","pixels":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"edge","edge":"long","pixels":1920.5})", "invalid type: floating point `1920.5`, expected u32"},
        {R"({"kind":"edge","edge":"diagonal","pixels":10})", "unknown variant `diagonal`, expected one of `width`, `height`, `long`, `short`"},
        {R"({"kind":"fixed","width":"x","height":600,"fit":"bad"})", "unknown variant `bad`, expected one of `cover`, `contain`, `inside`, `stretch`"},
        {R"({"kind":"fixed","width":8,"height":6,"fit":2})", "invalid type: integer `2`, expected string or map"},
        {R"({"kind":"fixed","width":8,"height":6,"fit":"cover","anchor":"middle"})", "unknown variant `middle`, expected one of `topLeft`, `top`, `topRight`, `left`, `center`, `right`, `bottomLeft`, `bottom`, `bottomRight`"},
        {R"({"kind":"manual","left":0,"top":0,"width":1,"height":1,"rotate":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"kind":"manual","left":0,"top":0,"width":1,"height":1,"flipH":null})", "invalid type: null, expected a boolean"},
        {R"({"kind":1,"edge":"long","pixels":10})", "invalid type: integer `1`, expected variant identifier"},
    };
    // The JSON text is added to the failure message because the loop gives no other sign of which
    // row failed.
    for (const Case& c : cases) EXPECT_EQ(refusal_of<ResizeMode>(c.value), c.refusal) << c.value;
}

TEST(ResizeRecords, ModeReaderAcceptsEveryForm) {
    const ResizeMode scale = ResizeScale{50};
    // The array form puts the tag first and the fields after it. The unknown key `note` is
    // ignored, and the integer 50 is accepted for a floating point field. nlohmann::json keeps
    // object keys sorted, so the order they are written in does not reach the reader.
    for (const char* text : {R"({"kind":"scale","percent":50})", R"({"percent":50,"kind":"scale"})", R"(["scale",50])",
                             R"({"kind":"scale","percent":50,"note":"x"})"}) {
        auto mode = mj::read_value<ResizeMode>(json::parse(text));
        ASSERT_TRUE(mode) << text << ": " << mode.error();
        EXPECT_EQ(*mode, scale) << text;
    }
    // The last two members are what the reader must fill in by itself: the object below leaves
    // them out, and the array stops after `fit`, three of the five elements.
    const ResizeMode fixed = ResizeFixed{800, 600, ResizeFit::Cover, ResizeAnchor::Center, false};
    EXPECT_EQ(*mj::read_value<ResizeMode>(json::parse(R"({"kind":"fixed","width":800,"height":600,"fit":"cover"})")), fixed);
    EXPECT_EQ(*mj::read_value<ResizeMode>(json::parse(R"(["fixed",800,600,"cover"])")), fixed);
    // A plain enum value may also be written as a map with one key, the variant's name, and null
    // as its content.
    EXPECT_EQ(std::get<ResizeFixed>(*mj::read_value<ResizeMode>(json::parse(
                  R"({"kind":"fixed","width":8,"height":6,"fit":{"contain":null}})"))).fit,
              ResizeFit::Contain);
    // A null `outputWidth` and an absent `outputHeight` both read as empty. The reader checks
    // `rotate` only against the range of its integer type, so 450 passes and is kept as it is, not
    // reduced to 90.
    auto manual = mj::read_value<ResizeMode>(
        json::parse(R"({"kind":"manual","left":0,"top":0,"width":10.5,"height":20,"outputWidth":null,"rotate":450})"));
    ASSERT_TRUE(manual) << manual.error();
    const auto& m = std::get<ResizeManual>(*manual);
    EXPECT_EQ(m.width, 10.5);
    EXPECT_FALSE(m.output_width);
    EXPECT_FALSE(m.output_height);
    EXPECT_EQ(m.rotate, 450);
    EXPECT_FALSE(m.flip_h || m.flip_v || m.transparent_pad);
    auto auto_crop = mj::read_value<ResizeMode>(
        json::parse(R"({"kind":"autoCrop","engine":"birefnet","customRect":{"x":1,"y":2,"width":3,"height":4}})"));
    ASSERT_TRUE(auto_crop) << auto_crop.error();
    const auto& params = std::get<AutoCropParams>(*auto_crop);
    EXPECT_EQ(params.engine, subject::SubjectEngine::Birefnet);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(params.custom_rect, (subject::SubjectRect{1, 2, 3, 4}));
}

TEST(ResizeRecords, BufferedContentOfThePipelineStepTakesIndexesAndEmptyUnits) {
    // Buffered content may name the variant by its position, counted from 0: `scale` is 0, so 1 is
    // `edge`. The plain reader refuses this same value.
    const json by_index = json::parse(R"({"kind":1,"edge":"long","pixels":10})");
    auto mode = resize_mode_from_content(mj::Value(by_index));
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(*mode, ResizeMode(ResizeEdgeLength{ResizeEdge::Long, 10}));
    const json too_far = json::parse(R"({"kind":7})");
    EXPECT_EQ(resize_mode_from_content(mj::Value(too_far)).error(),
              "invalid value: integer `7`, expected variant index 0 <= i < 5");
    // An empty map counts as a variant without content only in the buffered form. The plain reader
    // refuses it and wants null there, so the two readers cannot be swapped without changing what
    // is accepted.
    const json empty_unit = json::parse(R"({"nearest":{}})");
    EXPECT_EQ(*resize_filter_from_content(mj::Value(empty_unit)), ResizeFilter::Nearest);
    EXPECT_EQ(mj::read_value<ResizeFilter>(empty_unit).error(), "invalid type: map, expected unit");
    EXPECT_EQ(*mj::read_value<ResizeFilter>(json::parse(R"({"nearest":null})")), ResizeFilter::Nearest);
}

TEST(ResizeRecords, RequestReaderDefaultsAndRefusals) {
    auto request = mj::read_value<ResizeRequest>(
        json::parse(R"({"input":"a.png","output":"b.png","mode":{"kind":"scale","percent":50},"format":"png"})"));
    ASSERT_TRUE(request) << request.error();
    // Five optional fields are absent from the JSON, and each must come out with its default. The
    // quality of 90 is filled in even though the format is PNG.
    EXPECT_FALSE(request->without_enlargement);
    EXPECT_EQ(request->filter, ResizeFilter::Lanczos3);
    EXPECT_EQ(request->quality, 90);
    EXPECT_FALSE(request->background);
    EXPECT_FALSE(request->overwrite);

    struct Case {
        const char* value;
        const char* refusal;
    };
    // The first row has three elements but is refused with length 5: positions 3 and 4 have
    // defaults, so the first gap that matters is `format` at position 5. A null `filter` is
    // refused although an absent one takes the default. When both `filter` and `format` are wrong,
    // only `filter` is reported.
    const Case cases[] = {
        {R"(["a","b",{"kind":"scale","percent":5}])", "invalid length 5, expected struct ResizeRequest with 9 elements"},
        {R"({"input":"a","output":"b"})", "missing field `mode`"},
        {R"({"input":"a","output":"b","mode":{"kind":"scale","percent":5},"filter":"bicubic","format":"gif"})",
         "unknown variant `bicubic`, expected one of `lanczos3`, `catmullRom`, `mitchell`, `nearest`"},
        {R"({"input":"a","output":"b","mode":{"kind":"scale","percent":5},"filter":null,"format":"png"})",
         "invalid type: null, expected string or map"},
        {R"({"input":"a","output":"b","mode":{"kind":"scale","percent":5},"format":"original"})",
         "unknown variant `original`, expected one of `jpeg`, `png`, `webp`"},
        {R"({"input":"a","output":"b","mode":{"kind":"scale","percent":5},"format":"png","quality":256})",
         "invalid value: integer `256`, expected u8"},
        {R"("a")", "invalid type: string \"a\", expected struct ResizeRequest"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal_of<ResizeRequest>(c.value), c.refusal) << c.value;
    // Six elements are the shortest array that works, since `format` is the last required field.
    // The three after it, out of nine, take their defaults.
    auto six = mj::read_value<ResizeRequest>(json::parse(R"(["a","b",["scale",5],true,"nearest","webp"])"));
    ASSERT_TRUE(six) << six.error();
    EXPECT_EQ(six->format, OutputFormat::Webp);
    EXPECT_EQ(six->filter, ResizeFilter::Nearest);
}

TEST(ResizeRecords, WritersOfResultsAndSnapTargets) {
    // Missing bounds are written as null and missing regions as an empty array, so both keys are
    // present either way.
    CropSnapTargets empty{40, 30, false, std::nullopt, {}};
    EXPECT_EQ(mj::to_json(empty),
              R"({"width":40,"height":30,"hasTransparency":false,"contentBounds":null,"regions":[]})");
    CropSnapTargets shapes{40, 30, true, PixelRect{1, 2, 30, 20}, {PixelRect{1, 2, 10, 10}}};
    EXPECT_EQ(mj::to_json(shapes),
              R"({"width":40,"height":30,"hasTransparency":true,"contentBounds":{"x":1,"y":2,"width":30,"height":20},)"
              R"("regions":[{"x":1,"y":2,"width":10,"height":10}]})");
    ResizeResult result;
    result.input = "a.png";
    result.output = "b.png";
    result.source_format = SourceFormat::Png;
    result.format = OutputFormat::Png;
    result.lossless = true;
    // The second warning has no detail, and its key is then left out altogether, unlike the unset
    // `quality`, which is written as null.
    result.warnings = {{ResizeWarningCode::BitDepth, "16"}, {ResizeWarningCode::NotEnlarged, std::nullopt}};
    // The comparison is on text, so key order and the absence of spaces count too. Numbers that
    // were not set above appear as 0.
    EXPECT_EQ(mj::to_json(result),
              R"({"input":"a.png","output":"b.png","sourceFormat":"png","format":"png","bytesIn":0,"bytesOut":0,)"
              R"("sourceWidth":0,"sourceHeight":0,"width":0,"height":0,"quality":null,"lossless":true,"elapsedMs":0,)"
              R"("warnings":[{"code":"bitDepth","detail":"16"},{"code":"notEnlarged"}]})");
}

}  // namespace
}  // namespace morvane::resize
