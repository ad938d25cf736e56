// One input through the steps on the stand-in models, and the batch around it: the exact event
// sequences, cancelling inside a step, the cut-out reuse, the pixel limit, what metadata survives
// which steps, the model walk, worker counts, the manager's one slot and the output clash rule.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "pipeline/pipeline_batch.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "subject/subject_detect_manager.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upscale/upscale_manager.hpp"

namespace morvane::pipeline {
namespace {

namespace fs = std::filesystem;

/// "type:index" for running records ("type:index:percent" with a percentage), "status:index" for
/// the final one.
std::string describe(const PipelineProgress& p) {
    // Only running records show step type and percentage. A final one shows its step index and the
    // total, so "done:3/3" also checks how many steps were counted.
    if (p.status != PipelineStatus::Running) {
        // Indexed by the numeric value of PipelineStatus, so the order must follow the
        // enumerators. The branch above keeps Running out, but its entry still holds position 0 so
        // that the others line up.
        static constexpr const char* names[] = {"running", "done", "error", "cancelled"};
        return std::string(names[int(p.status)]) + ":" + std::to_string(p.step_index) + "/" +
               std::to_string(p.total_steps);
    }
    // A running record without a step type prints "?", which makes the comparison fail with
    // readable text instead of throwing on an empty optional.
    std::string text = p.step_type.value_or("?") + ":" + std::to_string(p.step_index);
    // Tests whether a percentage is present, not its value, so 0 still prints as ":0". The cast
    // cuts off fractions: 33.3 reads as 33.
    if (p.step_percent) text += ":" + std::to_string(int(*p.step_percent));
    return text;
}

// The second member of each step is its enabled flag; these helpers set it to true, so a test that
// needs a disabled step builds the struct itself.
PipelineStep rotate_step(uint16_t angle) { return RotateStep{"r", true, angle}; }
// Sets the longer side to the given pixels and lets the other follow the aspect ratio: a picture
// 451 wide and less high comes out 200 wide for 200.
PipelineStep resize_edge(uint32_t pixels) {
    return ResizeStep{"s", true, resize::ResizeEdgeLength{resize::ResizeEdge::Long, pixels}, false,
                      resize::ResizeFilter::Lanczos3, std::nullopt};
}
// auto_cutout decides whether the step can need the background-removal model. The preset fixes the
// canvas, so the output is 800 wide whatever size goes in.
PipelineStep white_bg_step(bool auto_cutout) {
    white_bg::WhiteBgStepConfig config;
    config.auto_cutout = auto_cutout;
    config.canvas_preset = white_bg::WhiteBgCanvasPreset::Square800;
    return WhiteBgStep{"w", true, config};
}

using morvane::testing::display_p3_profile;

// Only the profile differs from a default fixture, so a profile found in the output must have come
// from this input.
testing::PngFixture png_with_icc(const std::vector<uint8_t>& icc) {
    testing::PngFixture fixture;
    fixture.icc = icc;
    return fixture;
}

// The path stays optional so that a test can tell no path at all (nullopt) from a blank one ("
// ").
watermark::WatermarkConfig image_mark(std::optional<std::string> path) {
    watermark::WatermarkConfig config;
    config.kind = watermark::WatermarkKind::Image;
    config.image_path = std::move(path);
    return config;
}

// Lets a case in a table set just the fields under test in a single expression; the rest keep the
// defaults of PipelineOutputConfig.
PipelineOutputConfig output_with(std::string background, PipelineSaveMode mode = PipelineSaveMode::SameDir,
                                 std::optional<std::string> custom_dir = std::nullopt) {
    PipelineOutputConfig output;
    output.background = std::move(background);
    output.save_mode = mode;
    output.custom_dir = std::move(custom_dir);
    return output;
}

// The managers, the recorded events and the cancel flag live for one whole test, so a second run()
// sees what the first left behind. Events pile up and a set flag stays set, which is why the tests
// that compare sequences or cancel call run() once.
class PipelineRun : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last: the folder outlives the managers and everything
    // else in the fixture.
    testing::TempDir dir;
    remove_bg::RemoveBgManager remove_bg;
    upscale::UpscaleManager upscale;
    subject::SubjectDetectManager subject_detect;
    face_mosaic::FaceMosaicManager face_mosaic;
    // Guards the push into events, which may come from several workers. The tests read events
    // without it, once run() has returned.
    std::mutex mutex;
    std::vector<PipelineProgress> events;
    // Shared with the batch through run(). Storing true from on_event cancels at an exact record,
    // without timing or sleeping.
    imaging::CancelFlag cancel = imaging::make_cancel_flag();
    std::function<void(const PipelineProgress&)> on_event;
    // Read again by context() on each run, so a test can change or reset it between two runs of
    // the same request.
    std::optional<fs::path> accelerator_cache;

    // Hands out plain pointers to the fixture's managers, so what a step stores in a manager can
    // be checked after the run. The context must not outlive the fixture.
    PipelineAiContext context() {
        return {&remove_bg, &upscale, &subject_detect, &face_mosaic,
                {fs::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx",
                 fs::path(MORVANE_TEST_MODELS_DIR) / "upscale_x4_nearest.onnx", accelerator_cache}};
    }
    // Copies the picture into the temporary folder because the default output lands beside its
    // input. copy_file refuses an existing target, so two copies in one test need different names
    // through the second argument.
    std::string photo(const std::string& name, const std::string& as = "") {
        const fs::path to = dir / (as.empty() ? name : as);
        fs::copy_file(testing::fixture_path(name), to);
        return to.string();
    }
    // One worker is the default because it makes the order of records across inputs predictable;
    // tests that pass more must not rely on that order.
    std::vector<PipelineBatchItem> run(const PipelineRunRequest& request, std::size_t workers = 1) {
        auto items = run_pipeline_batch(request, context(), cancel, [this](const PipelineProgress& p) {
            {
                // The lock covers only the push and is released before on_event runs. Nothing here
                // stops two handler calls from overlapping, so with several workers a handler has
                // to protect any state of its own.
                std::lock_guard lock(mutex);
                events.push_back(p);
            }
            if (on_event) on_event(p);
        }, workers);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. A refused batch yields an empty list, on which items.at(0) throws instead of
        // reading out of bounds.
        EXPECT_TRUE(items) << items.error();
        return items ? *items : std::vector<PipelineBatchItem>{};
    }
    // Picks the records of one input by its position in the request, in the order they arrived, so
    // records of other inputs in between do not disturb the comparison.
    std::vector<std::string> sequence(uint64_t index) {
        std::vector<std::string> found;
        for (const auto& p : events)
            if (p.index == index) found.push_back(describe(p));
        return found;
    }
};

// A disabled step counts neither in the step index nor in the total: the request holds one rotate
// step, yet the final record is "done:0/0".
TEST_F(PipelineRun, NoStepsDecodeEncodeDone) {
    PipelineRunRequest request{{photo("rocket.jpg")}, {RotateStep{"off", false, 90}}, {}};
    const auto items = run(request);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].outcome) << items[0].error.value_or("");
    EXPECT_EQ(sequence(0), (std::vector<std::string>{"decode:0", "encode:0", "done:0/0"}));
    const auto& out = *items[0].outcome;
    EXPECT_EQ(out.output, (dir / "rocket_out.jpg").string());
    EXPECT_EQ(out.width, 640u);
    EXPECT_EQ(out.source_format, SourceFormat::Jpeg);
    EXPECT_EQ(out.quality, 85);
    EXPECT_EQ(out.bytes_out, fs::file_size(out.output));
    // The last record carries the same outcome as the returned item, so a listener needs no second
    // source for the result.
    EXPECT_EQ(events.back().outcome, out);
    // Decoding belongs to no configured step, so its record has a step type but no id.
    EXPECT_FALSE(events.front().step_id);
}

TEST_F(PipelineRun, RemoveBgResizeRotateSequenceAndIdsAndSizes) {
    PipelineRunRequest request{{photo("chelsea.png")},
                               {RemoveBgStep{"cut", true}, resize_edge(200), rotate_step(90)},
                               {}};
    const auto items = run(request);
    ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
    // Steps count from 1. Decoding uses 0, and encoding repeats the index of the last step instead
    // of taking a number of its own.
    EXPECT_EQ(sequence(0), (std::vector<std::string>{"decode:0", "removeBg:1", "resize:2", "rotate:3", "encode:3",
                                                     "done:3/3"}));
    EXPECT_EQ(events[1].step_id, "cut");
    EXPECT_EQ(events[1].total_steps, 3u);
    const auto& out = *items[0].outcome;
    EXPECT_EQ(out.output_format, OutputFormat::Png) << "a PNG source stays PNG";
    // The resize brings the 451 wide picture to 200x133, then the quarter turn swaps the sides to
    // 133x200. Running the steps in the other order would change the intermediate sizes.
    EXPECT_EQ(out.width, 133u);
    EXPECT_EQ(out.height, 200u);
    EXPECT_EQ(out.source_width, 451u);
    EXPECT_TRUE(out.lossless);
}

// Naming the folder must not create it: the path reaches the manager, while the disk stays
// untouched on the CPU provider.
TEST_F(PipelineRun, CutoutStepNamesTheAcceleratorCacheFolder) {
    accelerator_cache = dir / "models" / ".coreml-cache";
    const PipelineRunRequest request{{photo("chelsea.png")}, {RemoveBgStep{"cut", true}}, {}};
    ASSERT_TRUE(run(request).at(0).outcome);
    EXPECT_EQ(remove_bg.accelerator_cache(), accelerator_cache);
    EXPECT_FALSE(fs::exists(*accelerator_cache)) << "the CPU provider keeps no compiled model";

    // The second run must replace the stored folder with nothing. A manager that only took over
    // present values would keep the old path and fail here.
    accelerator_cache.reset();  // the models folder could not be resolved
    ASSERT_TRUE(run(request).at(0).outcome);
    EXPECT_EQ(remove_bg.accelerator_cache(), std::nullopt);
}

TEST_F(PipelineRun, EveryOtherModelStepNamesTheAcceleratorCacheFolder) {
    // An opaque photo, made small first so the model steps stay quick; its alpha gives no subject,
    // so the automatic crop has to ask the model.
    const PipelineStep crop = ResizeStep{"c", true, subject::AutoCropParams{}, false, resize::ResizeFilter::Lanczos3, {}};
    // Covers the three other routes to a model. The white background and the automatic crop borrow
    // the background-removal manager, and only upscaling uses its own.
    const struct {
        std::string step_name;
        PipelineStep step;
        bool upscale_model;  // else the background-removal model
    } cases[] = {
        {"whiteBg", white_bg_step(true), false},
        {"autoCrop", crop, false},
        {"upscale", UpscaleStep{"u", true, upscale::UpscaleScale::X2}, true},
    };
    const fs::path folder = dir / "models" / ".coreml-cache";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step_name);
        // The step name becomes the file name because photo() cannot write the same target twice
        // in one folder.
        const PipelineRunRequest request{{photo("rocket.jpg", c.step_name + ".jpg")}, {resize_edge(64), c.step}, {}};
        // A lambda and not a stored value, because the manager is asked again after each of the
        // two runs.
        auto arrived = [&] { return c.upscale_model ? upscale.accelerator_cache() : remove_bg.accelerator_cache(); };

        accelerator_cache = folder;
        auto items = run(request);
        ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
        EXPECT_EQ(arrived(), folder);
        EXPECT_FALSE(fs::exists(folder)) << "the CPU provider keeps no compiled model";

        accelerator_cache.reset();  // the models folder could not be resolved
        items = run(request);
        ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
        EXPECT_EQ(arrived(), std::nullopt);
    }
}

// The handler sets the flag at the first record with a percentage, so the cancel arrives while the
// upscale is under way and not between two steps.
TEST_F(PipelineRun, UpscaleProgressThenCancelInsideTheStepLeavesNoFile) {
    PipelineRunRequest request{{photo("rocket.jpg")}, {UpscaleStep{"up", true, upscale::UpscaleScale::X4}}, {}};
    on_event = [this](const PipelineProgress& p) {
        if (p.step_percent) cancel->store(true);
    };
    const auto items = run(request);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].cancelled);
    // A cancelled input is no failure: the item and the final record both come without an error
    // text.
    EXPECT_FALSE(items[0].error);
    const auto seq = sequence(0);
    // Decode, step start, first percentage and the final record make four. A lower bound is used,
    // so further percentages before the step notices the flag are allowed.
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ(seq[1], "upscale:1");
    EXPECT_EQ(seq[2], "upscale:1:0");
    EXPECT_EQ(seq.back(), "cancelled:1/1");
    EXPECT_FALSE(fs::exists(dir / "rocket_out.jpg"));
    EXPECT_FALSE(events.back().error);
}

// Relies on the single worker: the flag is set during the first input's rotation, before the
// second input starts, which then gets neither a decode nor a step record.
TEST_F(PipelineRun, CancelBeforeAnInputRecordsOnlyTheFinalEvent) {
    PipelineRunRequest request{{photo("rocket.jpg"), photo("coffee.png")}, {rotate_step(180)}, {}};
    on_event = [this](const PipelineProgress& p) {
        if (p.index == 0 && p.step_type == "rotate") cancel->store(true);
    };
    const auto items = run(request);
    EXPECT_EQ(sequence(0), (std::vector<std::string>{"decode:0", "rotate:1", "cancelled:1/1"}));
    // Reports 1/1 although none of its steps ran, so the step index of a final record does not
    // tell how far an input got.
    EXPECT_EQ(sequence(1), (std::vector<std::string>{"cancelled:1/1"}));
    EXPECT_TRUE(items[0].cancelled && items[1].cancelled);
    EXPECT_FALSE(fs::exists(dir / "rocket_out.jpg"));
}

// The step record is a template: the percentage is filled in and the index and id pass through. 3
// of 12 gives exactly 25.0, which a double holds without rounding, so plain equality works.
TEST(PipelineStepProgress, ZeroTotalSendsNothingAndQuarterIsTwentyFive) {
    std::vector<PipelineProgress> sent;
    const PipelineProgressSink sink = [&](const PipelineProgress& p) { sent.push_back(p); };
    PipelineProgress step;
    step.step_index = 2;
    step.step_id = "u";
    step.step_type = "upscale";
    // A total of zero would mean dividing by zero, so no record is sent at all.
    emit_pipeline_step_progress(sink, step, 0, 0);
    EXPECT_TRUE(sent.empty());
    emit_pipeline_step_progress(sink, step, 3, 12);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].step_percent, 25.0);
    EXPECT_EQ(sent[0].step_index, 2u);
    EXPECT_EQ(sent[0].step_id, "u");
}

// The cut-out made by the first step survives the resize and serves the first white background.
// That use consumes it, so the second white background adds no reuse warning and the count stays
// at one.
TEST_F(PipelineRun, CutoutIsReusedOnceAndTheFlagIsConsumed) {
    PipelineRunRequest request{
        {photo("chelsea.png")},
        {RemoveBgStep{"a", true}, resize_edge(300), white_bg_step(true), white_bg_step(true)},
        {}};
    const auto items = run(request);
    ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
    const auto& warnings = items[0].outcome->warnings;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), PipelineWarning{PipelineWarningCode::CutoutReused, {}}),
              1);
    EXPECT_EQ(items[0].outcome->width, 800u);
}

// The limit itself is allowed: 10,000 x 10,000 is exactly 100,000,000 pixels and passes, one pixel
// more fails. The long, thin shapes show that the area counts and not a single side.
TEST(PipelineLimits, IntermediateSizeCheck) {
    EXPECT_TRUE(check_intermediate_size(10'000, 10'000));
    EXPECT_TRUE(check_intermediate_size(100'000'000, 1));
    EXPECT_EQ(check_intermediate_size(100'000'001, 1).error(),
              "intermediate image (100000001x1) exceeds the 100 MP safety limit");
    // The product, 1.6e19, fits an unsigned 64-bit number (up to about 1.8e19) but overflows a
    // signed one, so the check must multiply in unsigned 64 bits.
    EXPECT_EQ(check_intermediate_size(4'000'000'000u, 4'000'000'000u).error(),
              "intermediate image (4000000000x4000000000) exceeds the 100 MP safety limit");
}

TEST_F(PipelineRun, MetadataRules) {
    // keepMetadata carries the EXIF block unless a face mosaic ran.
    const fs::path tagged = dir / "tagged.jpg";
    testing::write_file(tagged, testing::make_jpeg_with_orientation(testing::test_pattern(64, 48), 1));
    // A rotation by 0 is an enabled step that leaves the picture as it is, so the run goes through
    // the step path while only the metadata is in question.
    PipelineRunRequest request{{tagged.string()}, {rotate_step(0)}, {}};
    request.output.keep_metadata = true;
    // Each run in this test renders a name of its own, so the file read back belongs to that run
    // and not to an earlier one.
    request.output.name_template = "{name}_rot";
    auto items = run(request);
    ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
    EXPECT_TRUE(imaging::extract_exif_upright(testing::read_file(items[0].outcome->output)));
    // keep_metadata is still true here; the enabled face mosaic step alone is enough to drop the
    // EXIF block.
    request.steps = {FaceMosaicStep{"f", true, {}}};
    request.output.name_template = "{name}_mosaic";
    items = run(request);
    ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
    EXPECT_FALSE(imaging::extract_exif_upright(testing::read_file(items[0].outcome->output)));
    request.output.keep_metadata = false;
    request.steps = {rotate_step(0)};
    request.output.name_template = "{name}_plain";
    items = run(request);
    EXPECT_FALSE(imaging::extract_exif_upright(testing::read_file(items.at(0).outcome->output)));

    // A wide-gamut profile reaches the output only without an AI step.
    const fs::path wide = dir / "wide.png";
    const auto p3 = display_p3_profile();
    testing::write_file(wide, testing::make_png(testing::test_pattern(64, 48), png_with_icc(p3)));
    // Replaces the whole request, which also puts the output settings back to their defaults, so
    // the name template has to be set again.
    request = {{wide.string()}, {rotate_step(90)}, {}};
    request.output.name_template = "{name}_plain";
    items = run(request);
    ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
    EXPECT_EQ(imaging::extract_icc_profile(testing::read_file(items[0].outcome->output), SourceFormat::Png), p3);
    // Appended after the rotation that kept the profile a moment ago, so the AI step is the only
    // change in the steps that can explain the missing profile.
    request.steps.push_back(RemoveBgStep{"cut", true});
    request.output.name_template = "{name}_ai";
    items = run(request);
    ASSERT_TRUE(items.at(0).outcome) << items[0].error.value_or("");
    EXPECT_FALSE(imaging::extract_icc_profile(testing::read_file(items[0].outcome->output), SourceFormat::Png));
}

TEST_F(PipelineRun, SameRenderedNameInOneBatchNeverReplacesAnother) {
    // a.jpg and a.png both render a_out.jpg; with overwrite the earlier run's file is replaced once
    // and the second input of this batch takes the next free name.
    const std::string a_jpg = photo("rocket.jpg", "a.jpg");
    const std::string a_png = photo("coffee.png", "a.png");
    testing::write_file(dir / "a_out.jpg", {1, 2, 3});
    PipelineRunRequest request{{a_jpg, a_png}, {}, {}};
    // Without a fixed format the PNG input would stay PNG and render a_out.png, and the two names
    // would not clash.
    request.output.format = PipelineFormat::Jpeg;
    request.output.overwrite = true;
    const auto items = run(request, 2);
    ASSERT_TRUE(items.at(0).outcome && items.at(1).outcome);
    // With two workers either input may claim a_out.jpg first, so the names are compared as a set
    // and not by input.
    std::set<std::string> outputs{items[0].outcome->output, items[1].outcome->output};
    EXPECT_EQ(outputs, (std::set<std::string>{(dir / "a_out.jpg").string(), (dir / "a_out-2.jpg").string()}));
    // The file placed beforehand held 3 bytes; a larger one proves that overwrite replaced it.
    EXPECT_GT(fs::file_size(dir / "a_out.jpg"), 3u);
    EXPECT_FALSE(fs::exists(dir / "a_out-3.jpg"));
}

// These checks concern the whole request, so the batch itself fails instead of one item. "x.jpg"
// does not exist, yet no read error shows up: the settings are judged before any input is opened.
TEST_F(PipelineRun, SharedChecksFailBeforeAnyEvent) {
    const struct {
        PipelineRunRequest request;
        const char* error;
    } cases[] = {
        {{{}, {}, output_with("#12345")}, "invalid background color: #12345"},
        {{{"x.jpg"}, {}, output_with("", PipelineSaveMode::CustomDir, " ")}, "please choose an output folder"},
        {{{"x.jpg"}, {WatermarkStep{"m", true, image_mark("  ")}}, {}}, "please choose a watermark image"},
    };
    for (const auto& c : cases) {
        // Calls the batch directly, because run() treats a refused batch as a test failure.
        auto items = run_pipeline_batch(c.request, context(), cancel, [this](const PipelineProgress& p) {
            events.push_back(p);
        });
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error(), c.error);
    }
    EXPECT_TRUE(events.empty());

    // Blank backgrounds are white; a disabled broken watermark is never looked at.
    PipelineRunRequest fine{{}, {WatermarkStep{"m", false, image_mark(std::nullopt)}}, {}};
    fine.output.background = "  ";
    EXPECT_EQ(validate_pipeline_output(fine.output), (imaging::RgbColor{255, 255, 255}));
    // The "#" is optional and the three-digit form doubles each digit: 0f0 becomes 00ff00, that is
    // 0, 255, 0.
    fine.output.background = "0f0";
    EXPECT_EQ(validate_pipeline_output(fine.output), (imaging::RgbColor{0, 255, 0}));
    // An empty input list is a valid batch that returns no items, even with an empty progress
    // callback.
    auto none = run_pipeline_batch(fine, context(), cancel, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(PipelineModels, TheWalkOverEnabledSteps) {
    subject::AutoCropParams crop;
    subject::AutoCropParams custom;
    // A fixed rectangle answers where to crop, so the subject need not be searched and the step
    // needs no model.
    custom.custom_rect = subject::SubjectRect{0, 0, 1, 1};
    const PipelineStep auto_crop = ResizeStep{"c", true, crop, false, resize::ResizeFilter::Lanczos3, {}};
    const PipelineStep fixed_crop = ResizeStep{"c", true, custom, false, resize::ResizeFilter::Lanczos3, {}};
    // The needs read background removal first, upscaling second. A disabled removeBg leaves no
    // cut-out to reuse, so an automatic white background after it still needs the model.
    const struct {
        std::vector<PipelineStep> steps;
        PipelineModelNeeds needs;
    } cases[] = {
        {{}, {false, false}},
        {{RemoveBgStep{"a", false}, UpscaleStep{"u", false}}, {false, false}},
        {{RemoveBgStep{"a", true}}, {true, false}},
        {{UpscaleStep{"u", true}}, {false, true}},
        {{white_bg_step(true)}, {true, false}},
        {{white_bg_step(false)}, {false, false}},
        {{RemoveBgStep{"a", false}, white_bg_step(true)}, {true, false}},
        {{auto_crop}, {true, false}},
        {{fixed_crop}, {false, false}},
        {{rotate_step(90), WatermarkStep{"m", true, {}}, FaceMosaicStep{"f", true, {}}}, {false, false}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(pipeline_model_needs(cases[i].steps), cases[i].needs) << i;

    // whiteBg after removeBg needs nothing more: the look-up failing for removeBg is then the only
    // failure, and the cut-out's consumer after it needs the model only through the first.
    int lookups = 0;
    // Fails every look-up and counts the calls, which separates failures that are tolerated from
    // those that stop the run.
    const ModelLookup missing = [&lookups](std::string_view id) -> std::expected<fs::path, std::string> {
        ++lookups;
        return std::unexpected("AI model '" + std::string(id) + "' is not downloaded yet");
    };
    const std::vector<PipelineStep> plain{rotate_step(90), white_bg_step(false)};
    // None of these steps needs a model, so the failed look-up only leaves the path empty, and the
    // accelerator folder is still passed on.
    auto resolved = resolve_pipeline_models(plain, missing, fs::path("/m/.coreml-cache"));
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, (PipelineModelPaths{std::nullopt, std::nullopt, fs::path("/m/.coreml-cache")}));
    EXPECT_EQ(lookups, 1) << "the background-removal model is always looked up";
    const std::vector<PipelineStep> up{UpscaleStep{"u", true}};
    // A needed model turns the failed look-up into an error that names it. The background-removal
    // look-up fails as well, but nothing here needs that model, so its message must not appear
    // instead.
    EXPECT_EQ(resolve_pipeline_models(up, missing, {}).error(),
              "AI model 'upscale-nomos-webphoto-realplksr-fp16' is not downloaded yet");
    const std::vector<PipelineStep> cut{white_bg_step(true)};
    EXPECT_EQ(resolve_pipeline_models(cut, missing, {}).error(),
              "AI model 'remove-bg-birefnet-lite-fp16' is not downloaded yet");

    // AI flag: an autoCrop resize without a custom rectangle counts, whatever its engine.
    EXPECT_TRUE(is_ai_step(auto_crop));
    EXPECT_FALSE(is_ai_step(fixed_crop));
    // Being disabled outweighs the type: a step that will not run does not make the batch an AI
    // batch.
    EXPECT_FALSE(is_ai_step(RemoveBgStep{"a", false}));
    EXPECT_FALSE(is_ai_step(white_bg_step(false)));
}

TEST(PipelineWorkers, CountsForProcessorsAndAiSteps) {
    // The expected counts match half the processors, rounded down and held between 1 and 3: 5
    // gives 2, 1 gives 1, 64 gives 3. An unknown processor count gives 2.
    const struct {
        std::optional<unsigned> processors;
        std::size_t expected;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {64, 3}, {std::nullopt, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(pipeline_worker_count(false, c.processors), c.expected) << c.processors.value_or(0);
        // With an AI step the count is 1 for every processor number, including 64 and unknown.
        EXPECT_EQ(pipeline_worker_count(true, c.processors), 1u);
    }
}

// The slot belongs to the guard returned by pipeline_begin_batch. Cancelling only sets that
// guard's flag; the slot becomes free when the guard is ended, and a new batch is refused until
// then.
TEST(PipelineManagerSlot, OneBatchAtATime) {
    PipelineManager manager;
    EXPECT_FALSE(manager.cancel()) << "idle";
    auto first = pipeline_begin_batch(manager);
    ASSERT_TRUE(first);
    EXPECT_EQ(pipeline_begin_batch(manager).error(), "A pipeline batch is already running");
    const PipelineRunRequest request{{"x.jpg"}, {}, {}};
    // The job asks for the slot before it touches the request or the empty context, so it fails
    // with the same message as a direct begin.
    EXPECT_EQ(pipeline_run_job(manager, request, {}, {}).error(), "A pipeline batch is already running");
    EXPECT_FALSE(imaging::cancel_requested(first->flag())) << "the running batch goes on untouched";
    EXPECT_TRUE(manager.cancel());
    EXPECT_TRUE(imaging::cancel_requested(first->flag()));
    EXPECT_TRUE(manager.running()) << "cancelling leaves the slot to the guard";
    pipeline_end_batch(*first);
    EXPECT_FALSE(manager.cancel());

    // The job releases the slot after its workers ended, whatever the batch did.
    testing::TempDir dir;
    // An unreadable input fails as an item while the job itself succeeds, and the slot must be
    // free again afterwards.
    const PipelineRunRequest missing{{(dir / "none.jpg").string()}, {}, {}};
    auto items = pipeline_run_job(manager, missing, {}, {});
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->at(0).error->starts_with("cannot read "));
    EXPECT_FALSE(manager.running());
    auto again = pipeline_begin_batch(manager);
    EXPECT_TRUE(again);
    // The first batch was cancelled; had its flag been reused, this batch would start out
    // cancelled.
    EXPECT_FALSE(imaging::cancel_requested(again->flag())) << "each batch gets a new flag";
}

}  // namespace
}  // namespace morvane::pipeline
