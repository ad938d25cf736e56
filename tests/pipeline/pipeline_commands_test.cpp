// `pipeline_run` and `cancel_pipeline` end to end through morvane-invoke on the shared photos: the
// pixel steps into each output format, the size budget, GIF inputs refused, the missing model
// answered before any event, and the early empty answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::pipeline {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the pipeline commands through a child process and checks three things: the JSON answer,
// the progress events and the files left on disk. A test first puts its inputs into the fixture's
// temporary directory, then passes their paths in a request to run(). The configured outputs land
// beside the inputs or in subfolders there, so the expected paths are built from the same root.
// The answer carries one item per input, in input order, while progress() picks the pipeline's
// events out of the child's event list.
constexpr const char* kProgress = "morvane://pipeline-progress";

class PipelineInvoke : public ::testing::Test {
protected:
    morvane::testing::TempDir root;

    // Copies the fixture into the temporary root, because outputs are written relative to the
    // input's directory and must not land among the shared photos. With skip_existing a second
    // call for the same name returns the same path instead of throwing.
    std::string photo(const std::string& name) {
        fs::copy_file(morvane::testing::fixture_path(name), root / name, fs::copy_options::skip_existing);
        return (root / name).string();
    }
    // The record is nested under "request", the argument name that the refusal texts of
    // `pipeline_run` quote back.
    morvane::testing::InvokeChild run(const Json& request) {
        return morvane::testing::run_invoke_child(root.path(), "pipeline_run", {{"request", request}}, 120);
    }
    // Keeps the order in which the child reported the events, which the step sequence check
    // depends on.
    static std::vector<Json> progress(const morvane::testing::InvokeChild& child) {
        std::vector<Json> found;
        for (const auto& [name, payload] : child.events())
            if (name == kProgress) found.push_back(payload);
        return found;
    }
    // Three enabled steps and one disabled upscale. The disabled one must neither count nor ask
    // for its model: the run succeeds with totalSteps 3, whereas an enabled upscale in the same
    // kind of root is answered with the missing model error.
    static Json pixel_steps() {
        return Json::array({
            {{"type", "resize"}, {"id", "s"}, {"mode", {{"kind", "edge"}, {"edge", "long"}, {"pixels", 320}}}},
            {{"type", "rotate"}, {"id", "r"}, {"rotate", 90}},
            {{"type", "watermark"},
             {"id", "m"},
             {"config", {{"kind", "text"}, {"text", "Morvane"}, {"size", 5}, {"sizeMode", "percent"}}}},
            {{"type", "upscale"}, {"id", "off"}, {"enabled", false}, {"scale", "2x"}},
        });
    }
};

TEST_F(PipelineInvoke, PixelStepsIntoEveryFormat) {
    const std::string rocket = photo("rocket.jpg");
    const std::string coffee = photo("coffee.png");
    // "pngLossy" shares its extension and reported format with "png", so `lossless` is what tells
    // the two apart in the outcome.
    const struct {
        const char* format;
        const char* ext;
        const char* output_format;
        bool lossless;
    } formats[] = {{"jpeg", "jpg", "jpeg", false},
                   {"png", "png", "png", true},
                   {"pngLossy", "png", "png", false},
                   {"webp", "webp", "webp", false}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        // The subfolder is named after the requested format, since png and pngLossy would
        // otherwise both write rocket_214x320.png into one place. {dims} shows the size after the
        // last step, not the source size.
        const Json output = {{"format", f.format}, {"saveMode", "subfolder"}, {"subfolderName", f.format}, {"nameTemplate", "{name}_{dims}"}};
        const auto child = run({{"inputs", {rocket, coffee}}, {"steps", pixel_steps()}, {"output", output}});
        const Json answer = child.answer();
        // Stops the test here when the run failed, so that the lines below don't index into an
        // answer without a value.
        ASSERT_EQ(answer.value("ok", false), true) << child.out << child.err;
        const Json items = answer["value"];
        ASSERT_EQ(items.size(), 2u);
        // rocket 640 x 427 -> 320 x 214 -> turned 214 x 320.
        const Json first = items[0]["outcome"];
        // The long edge 640 becomes 320, and 427 * 320 / 640 = 213.5 rounds up to 214. The quarter
        // turn then swaps the sides. Coffee's 400 * 320 / 600 = 213.3 rounds down to 213.
        EXPECT_EQ(first["width"], 214);
        EXPECT_EQ(first["height"], 320);
        EXPECT_EQ(first["outputFormat"], f.output_format);
        EXPECT_EQ(first["lossless"], f.lossless);
        // Quality must be null exactly when the output is lossless, and a number otherwise.
        EXPECT_EQ(first["quality"].is_null(), f.lossless);
        const fs::path written = root / f.format / (std::string("rocket_214x320.") + f.ext);
        EXPECT_EQ(first["output"], written.string());
        EXPECT_TRUE(fs::exists(written));
        EXPECT_EQ(items[1]["outcome"]["width"], 213);  // coffee 600 x 400 -> 320 x 213 -> 213 x 320
        EXPECT_EQ(items[1]["outcome"]["height"], 320);

        std::vector<std::string> types;
        // Looks at the first input alone. An event without a step type is listed by its status,
        // which is how "done" ends the expected sequence.
        for (const Json& p : progress(child))
            if (p["index"] == 0) types.push_back(p["stepType"].is_null() ? p["status"].get<std::string>()
                                                                         : p["stepType"].get<std::string>());
        EXPECT_EQ(types, (std::vector<std::string>{"decode", "resize", "rotate", "watermark", "encode", "done"}));
        // Decoding, encoding and the disabled upscale are not counted in the total, though the
        // first two do appear as events.
        EXPECT_EQ(progress(child).back()["totalSteps"], 3);
    }
}

TEST_F(PipelineInvoke, TargetSizeReachedOrReportedUnreachable) {
    const std::string rocket = photo("rocket.jpg");
    const auto roomy = run({{"inputs", {rocket}},
                            {"steps", Json::array()},
                            {"output", {{"format", "jpeg"}, {"targetSizeKb", 30}, {"nameTemplate", "roomy"}}}});
    ASSERT_EQ(roomy.answer().value("ok", false), true) << roomy.out;
    const Json fits = roomy.answer()["value"][0]["outcome"];
    // The budget counts units of 1024 bytes, so 30 allows 30720 bytes.
    EXPECT_LE(fits["bytesOut"].get<uint64_t>(), 30u * 1024);
    EXPECT_TRUE(fits["warnings"].empty()) << fits.dump();

    const auto tight = run({{"inputs", {rocket}},
                            {"steps", Json::array()},
                            {"output", {{"format", "webp"}, {"targetSizeKb", 1}, {"nameTemplate", "tight"}}}});
    const Json over = tight.answer()["value"][0]["outcome"];
    ASSERT_EQ(over["warnings"].size(), 1u) << tight.out;
    EXPECT_EQ(over["warnings"][0]["code"], "targetUnreachable");
    // 10 is the lowest quality the encoder goes down to. A missed budget is a warning and not an
    // error, so the file is still written.
    EXPECT_EQ(over["quality"], 10);
    EXPECT_TRUE(fs::exists(root / "tight.webp"));
}

// Told by their bytes: a GIF named .jpg is refused the same way, and the batch goes on.
TEST_F(PipelineInvoke, GifInputsAreSentToTheGifEditor) {
    const morvane::testing::Bytes gif = morvane::testing::make_gif(morvane::testing::test_pattern(6, 4), 3);
    morvane::testing::write_file(root / "anim.gif", gif);
    morvane::testing::write_file(root / "anim.jpg", gif);
    const std::string rocket = photo("rocket.jpg");
    const auto child = run({{"inputs", {(root / "anim.gif").string(), (root / "anim.jpg").string(), rocket}},
                            {"steps", Json::array()},
                            {"output", {{"nameTemplate", "{name}_done"}}}});
    const Json answer = child.answer();
    // The answer is ok although two of the three items fail: a refused input is reported in its
    // own item.
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const Json& items = answer["value"];
    ASSERT_EQ(items.size(), 3u);
    for (size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(items[i]["outcome"].is_null());
        EXPECT_EQ(items[i]["error"], "GIF files are not supported by the pipeline; use the GIF Editor");
    }
    EXPECT_TRUE(items[2]["error"].is_null()) << items[2].dump();
    // Both likely extensions are checked, so a GIF written out under either one would be noticed.
    EXPECT_FALSE(fs::exists(root / "anim_done.jpg"));
    EXPECT_FALSE(fs::exists(root / "anim_done.png"));
    EXPECT_TRUE(fs::exists(root / "rocket_done.jpg"));
}

TEST_F(PipelineInvoke, MissingModelAnswersBeforeAnyEventAndEmptyInputsAnswerAtOnce) {
    const std::string rocket = photo("rocket.jpg");
    // An enabled upscale in a fresh root, which holds no downloaded model.
    const Json upscale = Json::array({{{"type", "upscale"}, {"id", "u"}, {"scale", "4x"}}});
    const auto missing = run({{"inputs", {rocket}}, {"steps", upscale}, {"output", Json::object()}});
    EXPECT_EQ(missing.answer(),
              (Json{{"ok", false}, {"error", "AI model '4xNomosWebPhoto_RealPLKSR' is not downloaded yet"}}));
    EXPECT_TRUE(progress(missing).empty());

    // The same upscale step is sent again, so an ok answer shows that empty inputs are answered
    // without asking for the model.
    const auto empty = run({{"inputs", Json::array()}, {"steps", upscale}, {"output", Json::object()}});
    EXPECT_EQ(empty.answer(), (Json{{"ok", true}, {"value", Json::array()}}));

    // The request is complete except for the step's type, and the reader's message arrives wrapped
    // with the argument and command names.
    const auto bad = run({{"inputs", {rocket}}, {"steps", Json::array({{{"id", "x"}}})}, {"output", Json::object()}});
    EXPECT_EQ(bad.answer()["error"], "invalid args `request` for command `pipeline_run`: missing field `type`");

    // This child has no run in progress, so there is nothing to cancel: the answer is ok with the
    // value false.
    const auto cancel = morvane::testing::run_invoke_child(root.path(), "cancel_pipeline", Json::object(), 60);
    EXPECT_EQ(cancel.answer(), (Json{{"ok", true}, {"value", false}}));
}

}  // namespace
}  // namespace morvane::pipeline
