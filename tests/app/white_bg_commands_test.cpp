// The four commands end to end through morvane-invoke with the stand-in segmentation model in a
// temporary models folder (real photos cut out or composed from their own alpha, the missing
// model, a failing item among good ones), and in one process, where a prepared cut-out serves the
// export and the re-export.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "app/model_invoke_test.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Checks the commands on both sides of a process boundary. Child runs share a fixture that
// installs the model only on request; their answers and progress events are compared, and a pixel
// count of the written pictures shows how much of the subject was kept. The in-process test keeps
// one harness alive because the cut-out is cached between commands, and its order matters: prepare
// fills the cache, two exports reuse it, clearing the previews leaves it, and releasing the model
// users empties it.
constexpr const char* kProgress = "morvane://white-bg-progress";

class WhiteBgInvoke : public morvane::testing::ModelInvokeTest {
protected:
    // Picks the payloads of the progress event out of everything the run reported and keeps their
    // order, so a test can address them by index.
    std::vector<Json> progress(const morvane::testing::InvokeChild& run) {
        std::vector<Json> found;
        for (const auto& [name, payload] : run.events())
            if (name == kProgress) found.push_back(payload);
        return found;
    }
};

/// The opaque share of a written picture's pixels that differ from the background colour.
double subject_share(const fs::path& file) {
    auto bytes = morvane::testing::read_file(file);
    auto loaded = imaging::load_image_rgba(bytes, false);
    // A picture that cannot be decoded gives -1, which lies below every lower bound used here and
    // so fails the check.
    if (!loaded) return -1;
    size_t subject = 0;
    const auto& px = loaded->image.pixels;
    // Pixels take four bytes, and the fourth, alpha, is not looked at. One colour channel below
    // 235 is enough to count as subject: (250, 250, 230) counts, (250, 250, 248) does not. The
    // margin below 255 absorbs the small shifts that lossy formats leave in a white background.
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i] < 235 || px[i + 1] < 235 || px[i + 2] < 235) ++subject;
    return double(subject) / double(px.size() / 4);
}

TEST_F(WhiteBgInvoke, MissingModelEndsTheCommandBeforeAnyEvent) {
    const std::string cat = fixture("chelsea.png");
    auto run = invoke("white_bg_images", {{"requests", Json::array({{{"input", cat}, {"output", cat + ".jpg"}}})}});
    const Json answer = run.answer();
    EXPECT_EQ(answer["ok"], false) << run.out << run.err;
    EXPECT_EQ(answer["error"], "AI model 'BiRefNet_lite' is not downloaded yet") << run.out;
    // The model is looked up before the batch reports anything, so a caller sees no item start
    // that would never finish, and no output file appears.
    EXPECT_TRUE(progress(run).empty());
    EXPECT_FALSE(fs::exists(cat + ".jpg"));

    auto prepare = invoke("white_bg_prepare", {{"request", {{"input", cat}}}});
    EXPECT_EQ(prepare.answer()["error"], "AI model 'BiRefNet_lite' is not downloaded yet") << prepare.out;
}

TEST_F(WhiteBgInvoke, CutoutOwnAlphaAndAFailingItem) {
    // Has to come before the first run, because without it the cat, which relies on the automatic
    // cut-out, would end the whole command.
    install_model();
    const std::string cat = fixture("chelsea.png"), rocket = fixture("rocket.jpg"), logo = fixture("logo_cutout.png");
    // Only the cat goes through the model, since autoCutout is on unless a request turns it off.
    // The rocket and the logo use the alpha they have, and the last item names a file that was not
    // created.
    const Json requests = Json::array({
        {{"input", cat}, {"output", (root / "cat-white.jpg").string()}, {"shadowMode", "flatLay"}},
        {{"input", rocket}, {"output", (root / "rocket-white.png").string()}, {"autoCutout", false}, {"format", "png"},
         {"canvasPreset", "square800"}},
        {{"input", logo}, {"output", (root / "logo-white.webp").string()}, {"autoCutout", false}, {"format", "webp"},
         {"canvasPreset", "original"}, {"shadowMode", "flatLay"}},
        {{"input", (root / "missing.png").string()}, {"output", (root / "missing.jpg").string()}, {"autoCutout", false}},
    });
    auto run = invoke("white_bg_images", {{"requests", requests}});
    const Json answer = run.answer();
    // The command as a whole succeeds although one item fails; the failure stays in that item's
    // slot, and the results keep the order of the requests.
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const Json& items = answer["value"];
    ASSERT_EQ(items.size(), 4u);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(items[i]["outcome"].is_object()) << items[i];
    // The canvas decides the output width: 1200 when no preset is given, although the source is
    // 451 wide, 800 for square800, and 500 for the logo, whose preset is original.
    EXPECT_EQ(items[0]["outcome"]["width"], 1200);
    EXPECT_EQ(items[0]["outcome"]["sourceWidth"], 451);
    EXPECT_EQ(items[0]["outcome"]["sourceFormat"], "png");
    EXPECT_EQ(items[1]["outcome"]["width"], 800);
    EXPECT_EQ(items[1]["outcome"]["outputFormat"], "png");
    EXPECT_EQ(items[2]["outcome"]["width"], 500);
    EXPECT_EQ(items[2]["outcome"]["outputFormat"], "webp");
    EXPECT_EQ(items[3]["error"], "cannot read " + (root / "missing.png").string() + ": No such file or directory");
    // Tells a real failure apart from an item that was stopped by a cancel.
    EXPECT_EQ(items[3]["cancelled"], false);

    // The stand-in keeps the cat's light parts; the rocket is the whole photo at 76 % of the canvas;
    // the logo keeps only its disc (its clear corners become background).
    const double cat_share = subject_share(root / "cat-white.jpg");
    EXPECT_GT(cat_share, 0.02);
    EXPECT_LT(cat_share, 0.6);
    // The photo is 640 x 427, so its long side takes 608 of the 800 pixels and its short side
    // about 406. That is 0.5776 * 427 / 640, or about 0.385 of the canvas. The tolerance also
    // leaves room for very bright parts of the photo, which count as background.
    EXPECT_NEAR(subject_share(root / "rocket-white.png"), 0.76 * 0.76 * 427.0 / 640.0, 0.08);
    const double logo_share = subject_share(root / "logo-white.webp");
    EXPECT_GT(logo_share, 0.2);
    // A picture held to 76 % of each side covers at most 0.5776 of the canvas, and a disc filling
    // that area about 0.45. Opaque dark corners would push the share towards the limit.
    EXPECT_LT(logo_share, 0.76 * 0.76);

    const std::vector<Json> events = progress(run);
    // Each of the four items reports twice, so item i closes at index 2i + 1: the cat at 1 and the
    // missing file at 7. The closing event carries the same outcome or error as the reply.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[1]["phase"], "done");
    EXPECT_EQ(events[1]["outcome"], items[0]["outcome"]);
    EXPECT_EQ(events[7]["phase"], "error");
    EXPECT_EQ(events[7]["error"], items[3]["error"]);

    // Every child is a new process with no batch running, so a cancel finds nothing to stop and
    // answers false, which is not an error.
    auto cancel = invoke("cancel_white_bg", Json::object());
    EXPECT_EQ(cancel.answer(), (Json{{"ok", true}, {"value", false}}));
    auto clear = invoke("white_bg_clear_preview", Json::object());
    EXPECT_EQ(clear.answer(), (Json{{"ok", true}, {"value", nullptr}}));
}

TEST(WhiteBgInProcess, PrepareExportAndReexportShareTheCutout) {
    morvane::testing::TempDir dir;
    testing::Harness harness(command_table(), testing::fixed_environment({{"HOME", "/nonexistent-home"},
                                                                          {"XDG_CACHE_HOME", (dir / "cache").string()}}));
    int lookups = 0;
    // Replaces the model lookup with one that counts its calls and knows a single id. A command
    // asking for another model gets an error, so the test would fail and not quietly run the wrong
    // one.
    harness.state.model_files.installed_model_path =
        [&lookups](const ApplicationHandle&, std::string_view id) -> std::expected<fs::path, std::string> {
        ++lookups;
        if (id == "remove-bg-birefnet-lite-fp16") {
            return fs::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";
        }
        return std::unexpected("Unknown model id: " + std::string(id));
    };
    const fs::path cat = dir / "chelsea.png";
    fs::copy_file(morvane::testing::fixture_path("chelsea.png"), cat);

    const CommandReply prepared = harness.call("white_bg_prepare", {{"request", {{"input", cat.string()}}}});
    ASSERT_TRUE(prepared.ok) << prepared.text;
    const Json preview = Json::parse(prepared.text);
    EXPECT_EQ(preview["cached"], false);
    EXPECT_EQ(preview["sourceWidth"], 451);
    const fs::path preview_file = preview["cutoutPreviewPath"].get<std::string>();
    EXPECT_EQ(preview_file.parent_path(), dir / "cache" / "app.morvane.desktop" / "white-bg-preview");
    EXPECT_TRUE(fs::exists(preview_file));

    const Json request = {{"input", cat.string()}, {"output", (dir / "cat.jpg").string()}, {"shadowMode", "flatLay"}};
    const CommandReply first = harness.call("white_bg_images", {{"requests", Json::array({request})}});
    ASSERT_TRUE(first.ok) << first.text;
    const Json first_item = Json::parse(first.text)[0];
    // The export adds an output path and a shadow mode to what was prepared, and still finds the
    // cut-out, so neither of them separates cache entries.
    EXPECT_EQ(first_item["outcome"]["reusedCache"], true) << first.text;

    Json again = request;
    // The first export has already written cat.jpg. With overwrite the second must land on the
    // same path, and the missing cat-2.jpg shows that no numbered copy was made. Moving the
    // subject by offsetX changes only the placement, so the cut-out is reused again.
    again["overwrite"] = true;
    again["offsetX"] = 0.2;
    const CommandReply second = harness.call("white_bg_images", {{"requests", Json::array({again})}});
    ASSERT_TRUE(second.ok) << second.text;
    const Json second_item = Json::parse(second.text)[0];
    EXPECT_EQ(second_item["outcome"]["reusedCache"], true);
    EXPECT_EQ(second_item["outcome"]["output"], (dir / "cat.jpg").string());
    EXPECT_FALSE(fs::exists(dir / "cat-2.jpg"));
    // Two exports of one item each give two events apiece; prepare reports none under this name.
    EXPECT_EQ(harness.events.payloads(kProgress).size(), 4u);

    // Forgetting the previews keeps the cut-out; a model deletion drops it.
    EXPECT_EQ(harness.call("white_bg_clear_preview"), CommandReply::null());
    EXPECT_FALSE(fs::exists(preview_file));
    const CommandReply third = harness.call("white_bg_prepare", {{"request", {{"input", cat.string()}}}});
    ASSERT_TRUE(third.ok) << third.text;
    EXPECT_EQ(Json::parse(third.text)["cached"], true);
    // The cut-out came from the cache, but its preview file had been deleted, so a new one is
    // written under a different path.
    EXPECT_NE(Json::parse(third.text)["cutoutPreviewPath"], preview["cutoutPreviewPath"]);
    // This is the call that empties the cache, so the next prepare has to compute the cut-out
    // again.
    harness.state.models.release_model_users();
    const CommandReply fourth = harness.call("white_bg_prepare", {{"request", {{"input", cat.string()}}}});
    ASSERT_TRUE(fourth.ok) << fourth.text;
    EXPECT_EQ(Json::parse(fourth.text)["cached"], false);

    // Without autoCutout no model is looked up.
    const int before = lookups;
    const CommandReply plain =
        harness.call("white_bg_prepare", {{"request", {{"input", cat.string()}, {"autoCutout", false}}}});
    ASSERT_TRUE(plain.ok) << plain.text;
    // Compared with the count taken just before, because the total so far depends on how often the
    // earlier steps went to the model.
    EXPECT_EQ(lookups, before);
}

}  // namespace
}  // namespace morvane::app
