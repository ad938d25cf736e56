// The JSON forms of the pipeline's records: the run request, its steps and output settings as
// `pipeline_run` reads them (defaults, array forms, exact refusals), and the outcome, warning and
// progress texts it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/tools/pipeline_records.hpp"
#include "json/writer.hpp"
#include "support/json_read.hpp"

namespace morvane::pipeline {
namespace {

using testing::read_json;
using testing::refusal_of;

// Pins the JSON contract of the pipeline's records in both directions. The reader tests parse
// literal texts through read_json and compare the records, or compare the exact message from
// refusal_of, so a changed word in a refusal fails the test. Records can be given as objects, or
// as arrays whose elements follow the field order. The writer test goes the other way: it fills
// records by hand and compares the whole text, which fixes member order, number form and the
// treatment of empty values.
TEST(PipelineOutputConfigReader, DefaultsArrayFormAndRefusals) {
    const PipelineOutputConfig defaults{};
    EXPECT_EQ(defaults.format, PipelineFormat::Original);
    EXPECT_EQ(defaults.quality, 85);
    EXPECT_EQ(defaults.background, "#FFFFFF");
    EXPECT_EQ(defaults.save_mode, PipelineSaveMode::SameDir);
    EXPECT_EQ(defaults.subfolder_name, "morvane-output");
    EXPECT_EQ(defaults.name_template, "{name}_out");
    EXPECT_EQ(defaults.index_start, 1u);
    EXPECT_EQ(defaults.index_pad, 2);
    // An empty object and an empty array must both give the record's own defaults. Null is
    // accepted for the two optional members, and the unknown member "other" is skipped with its
    // content.
    for (const char* text : {"{}", "[]", R"({"targetSizeKb":null,"customDir":null,"other":[1,2]})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_json<PipelineOutputConfig>(text), defaults);
    }

    // The array fills fields by position, format and then quality, and the ones left out at the
    // end keep their defaults.
    PipelineOutputConfig png90;
    png90.format = PipelineFormat::Png;
    png90.quality = 90;
    EXPECT_EQ(read_json<PipelineOutputConfig>(R"(["png", 90])"), png90);
    // Zeros must survive as given and not be mistaken for absent members, since index_start would
    // otherwise fall back to 1. The format also shows the map form of a variant, its name with a
    // null value.
    auto zero = read_json<PipelineOutputConfig>(R"({"targetSizeKb":0,"indexStart":0,"format":{"webp":null}})");
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(zero->target_size_kb, 0u);
    EXPECT_EQ(zero->index_start, 0u);
    EXPECT_EQ(zero->format, PipelineFormat::Webp);
    // Reading accepts customDir without a folder; the refusal "please choose an output folder"
    // comes later, when the output name is rendered.
    auto custom = read_json<PipelineOutputConfig>(R"({"saveMode":"customDir"})");
    ASSERT_TRUE(custom) << custom.error();
    EXPECT_FALSE(custom->custom_dir);

    // 300 and -1 are integers outside 0 to 255 and so an invalid value, while 85.5 is an invalid
    // type. The background has a default but is not optional, so leaving it out is fine and null
    // is refused. Variant names are case-sensitive. The last row has one element more than the 12
    // fields, and the message gives the length found, 13.
    const struct {
        const char* text;
        const char* refusal;
    } refusals[] = {
        {"null", "invalid type: null, expected struct PipelineOutputConfig"},
        {R"({"quality":300})", "invalid value: integer `300`, expected u8"},
        {R"({"quality":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"quality":85.5})", "invalid type: floating point `85.5`, expected u8"},
        {R"({"background":null})", "invalid type: null, expected a string"},
        {R"({"format":"PNG"})", "unknown variant `PNG`, expected one of `original`, `jpeg`, `png`, `pngLossy`, `webp`"},
        {R"({"saveMode":"here"})", "unknown variant `here`, expected one of `sameDir`, `subfolder`, `customDir`"},
        {R"(["jpeg",85,null,"#fff",false,"sameDir","m",null,"t",1,2,false,true])",
         "invalid length 13, expected fewer elements in array"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal_of<PipelineOutputConfig>(c.text), c.refusal);
    }
}

TEST(PipelineRunRequestReader, ObjectAndArrayFormsAndMissingMembersInOrder) {
    auto object = read_json<PipelineRunRequest>(R"({"inputs":["a.jpg"],"steps":[],"output":{}})");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->inputs, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(object->output, PipelineOutputConfig{});
    // Both forms must give equal records, with the array in the order inputs, steps, output.
    EXPECT_EQ(read_json<PipelineRunRequest>(R"([["a.jpg"],[],{}])"), object);
    // The reader accepts empty inputs, which `pipeline_run` then answers with an empty list.
    auto empty = read_json<PipelineRunRequest>(R"({"inputs":[],"steps":[],"output":{}})");
    ASSERT_TRUE(empty);

    // None of the three members has a default, unlike those of the output settings, and the first
    // one missing in field order is the one named. A short array is told how many elements the
    // record needs, while a long one is told to have fewer.
    const struct {
        const char* text;
        const char* refusal;
    } refusals[] = {
        {R"({"inputs":[],"steps":[]})", "missing field `output`"},
        {R"({"inputs":[]})", "missing field `steps`"},
        {R"({})", "missing field `inputs`"},
        {R"([[],[]])", "invalid length 2, expected struct PipelineRunRequest with 3 elements"},
        {R"([[],[],{},1])", "invalid length 4, expected fewer elements in array"},
        {R"("run")", "invalid type: string \"run\", expected struct PipelineRunRequest"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal_of<PipelineRunRequest>(c.text), c.refusal);
    }
}

TEST(PipelineStepReader, KindsDefaultsAndArrayForm) {
    // A scale means nothing to removeBg, so it is skipped like the unknown "x", and enabled
    // defaults to true.
    EXPECT_EQ(read_json<PipelineStep>(R"({"type":"removeBg","id":"a","scale":"4x","x":{}})"),
              PipelineStep(RemoveBgStep{"a", true}));
    EXPECT_EQ(read_json<PipelineStep>(R"({"type":"upscale","id":"u","enabled":false,"scale":"4x"})"),
              PipelineStep(UpscaleStep{"u", false, upscale::UpscaleScale::X4}));
    // In the array form the type comes first, followed by the step's fields in order: id, enabled,
    // scale.
    EXPECT_EQ(read_json<PipelineStep>(R"(["upscale","u",true,"2x"])"),
              PipelineStep(UpscaleStep{"u", true, upscale::UpscaleScale::X2}));
    // A variant may also be written as a map from its name to null or to an empty object.
    for (const char* scale : {R"({"4x":null})", R"({"4x":{}})"}) {
        auto step = read_json<PipelineStep>(std::string(R"({"type":"upscale","id":"u","scale":)") + scale + "}");
        ASSERT_TRUE(step) << step.error();
        EXPECT_EQ(std::get<UpscaleStep>(*step).scale, upscale::UpscaleScale::X4);
    }
    EXPECT_EQ(read_json<PipelineStep>(R"({"type":"rotate","id":"r"})"), PipelineStep(RotateStep{"r", true, 0}));
    // Trailing fields with defaults can be left out, so the type and the id are enough here.
    EXPECT_EQ(read_json<PipelineStep>(R"(["faceMosaic","f"])"), PipelineStep(FaceMosaicStep{"f", true, {}}));

    // A null background is allowed in a resize step, where the field is optional, though the
    // output settings refuse it.
    auto resize = read_json<PipelineStep>(
        R"({"type":"resize","id":"s","mode":{"kind":"scale","percent":50},"background":null})");
    ASSERT_TRUE(resize) << resize.error();
    const auto& r = std::get<ResizeStep>(*resize);
    EXPECT_FALSE(r.without_enlargement);
    EXPECT_EQ(r.filter, resize::ResizeFilter::Lanczos3);
    EXPECT_FALSE(r.background);
    EXPECT_TRUE(std::holds_alternative<resize::ResizeScale>(r.mode));

    // The config may be partial: one member is given and the reader does not ask for the others.
    auto white = read_json<PipelineStep>(R"({"type":"whiteBg","id":"w","config":{"autoCutout":false}})");
    ASSERT_TRUE(white) << white.error();
    EXPECT_FALSE(std::get<WhiteBgStep>(*white).config.auto_cutout);
    auto mark = read_json<PipelineStep>(
        R"({"type":"watermark","id":"m","config":{"kind":"image","imagePath":" logo.png "}})");
    ASSERT_TRUE(mark) << mark.error();
    EXPECT_EQ(std::get<WatermarkStep>(*mark).config.kind, watermark::WatermarkKind::Image);
}

TEST(PipelineStepReader, Refusals) {
    // In the array rows the length doesn't count the type, and for a short array it is the
    // position of the first required field that is missing. ["upscale","u"] has id at 0, a
    // defaulted enabled at 1 and no scale at 2, hence length 2; ["removeBg"] lacks the id at 0,
    // hence length 0. Too long an array reports its real length: "a", true and 1 make 3. For
    // objects the id is missed before the scale. A rotation of 70000 is beyond the u16 limit of
    // 65535.
    const struct {
        const char* text;
        const char* refusal;
    } refusals[] = {
        {R"({"type":"upscale","id":"u"})", "missing field `scale`"},
        {R"({"type":"upscale","scale":"2x"})", "missing field `id`"},
        {R"({"type":"upscale"})", "missing field `id`"},
        {R"({"id":"x"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"Upscale","id":"x"})",
         "unknown variant `Upscale`, expected one of `removeBg`, `upscale`, `whiteBg`, `resize`, `rotate`, "
         "`watermark`, `faceMosaic`"},
        {R"({"type":3,"id":"x"})", "invalid type: integer `3`, expected variant identifier"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum PipelineStep"},
        {R"({"type":"rotate","id":"r","rotate":-90})", "invalid value: integer `-90`, expected u16"},
        {R"({"type":"rotate","id":"r","rotate":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"type":"rotate","id":"r","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"type":"whiteBg","id":"w"})", "missing field `config`"},
        {R"({"type":"watermark","id":"m"})", "missing field `config`"},
        {R"({"type":"resize","id":"s"})", "missing field `mode`"},
        {R"(["upscale","u"])", "invalid length 2, expected struct variant PipelineStep::Upscale with 3 elements"},
        {R"(["removeBg"])", "invalid length 0, expected struct variant PipelineStep::RemoveBg with 2 elements"},
        {R"(["removeBg","a",true,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"upscale","id":"u","scale":"2X"})", "unknown variant `2X`, expected `2x` or `4x`"},
        {R"({"type":"upscale","id":"u","scale":2})", "invalid type: integer `2`, expected string or map"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal_of<PipelineStep>(c.text), c.refusal);
    }
    // Two valid steps come first, so the fault in the third must still refuse the whole request.
    // The message is the step's own, without its position in the list.
    EXPECT_EQ(refusal_of<PipelineRunRequest>(
                  R"({"inputs":[],"steps":[{"type":"removeBg","id":"a"},{"type":"rotate","id":"b"},{"id":"c"}],"output":{}})"),
              "missing field `type`");
}

TEST(PipelineWriters, OutcomeWarningsAndProgressTexts) {
    // Quality is left unset and must be written as null, not dropped from the text.
    PipelineOutcome outcome;
    outcome.input = "in.png";
    outcome.output = "out.png";
    outcome.source_format = SourceFormat::Png;
    outcome.output_format = OutputFormat::Png;
    outcome.bytes_in = 10;
    outcome.bytes_out = 20;
    outcome.source_width = 3;
    outcome.source_height = 4;
    outcome.width = 5;
    outcome.height = 6;
    outcome.lossless = true;
    outcome.elapsed_ms = 7;
    // One warning has no detail and one has. An empty detail leaves its member out altogether,
    // unlike the null written for an empty quality.
    outcome.warnings = {{PipelineWarningCode::CutoutReused, {}}, {PipelineWarningCode::TargetUnreachable, "t"}};
    EXPECT_EQ(json::to_json(outcome),
              R"({"input":"in.png","output":"out.png","sourceFormat":"png","outputFormat":"png","bytesIn":10,)"
              R"("bytesOut":20,"sourceWidth":3,"sourceHeight":4,"width":5,"height":6,"quality":null,"lossless":true,)"
              R"("elapsedMs":7,"warnings":[{"code":"cutoutReused"},{"code":"targetUnreachable","detail":"t"}]})");

    // The status is not set here, so the text also shows that it defaults to "running".
    PipelineProgress running;
    running.index = 1;
    running.input = "a.jpg";
    running.step_index = 2;
    running.total_steps = 3;
    running.step_id = "s";
    running.step_type = "upscale";
    // A whole number held in a double keeps its decimal part in the text, 25.0 and not 25.
    running.step_percent = 25.0;
    EXPECT_EQ(json::to_json(running),
              R"({"index":1,"input":"a.jpg","status":"running","stepIndex":2,"totalSteps":3,"stepId":"s",)"
              R"("stepType":"upscale","stepPercent":25.0,"outcome":null,"error":null})");
    // JSON has no form for NaN, so it must come out as null to keep the text parseable.
    running.step_percent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(json::to_json(running).find(R"("stepPercent":null)"), std::string::npos);
    // With just the input and status set, the counts are written as 0 and the empty members as
    // null, so a listener finds the same members in both events.
    PipelineProgress cancelled;
    cancelled.input = "b";
    cancelled.status = PipelineStatus::Cancelled;
    EXPECT_EQ(json::to_json(cancelled),
              R"({"index":0,"input":"b","status":"cancelled","stepIndex":0,"totalSteps":0,"stepId":null,)"
              R"("stepType":null,"stepPercent":null,"outcome":null,"error":null})");

    // The outcome and the error are both written even when empty, and a failed item is told from a
    // cancelled one by the flag.
    PipelineBatchItem failed{.index = 2, .input = "c", .outcome = std::nullopt, .error = "bad", .cancelled = false};
    EXPECT_EQ(json::to_json(failed), R"({"index":2,"input":"c","outcome":null,"error":"bad","cancelled":false})");
}

}  // namespace
}  // namespace morvane::pipeline
