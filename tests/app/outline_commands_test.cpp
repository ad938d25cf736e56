// The six commands end to end: through morvane-invoke with the stand-in segmentation model in a
// temporary models folder (a real photo cut out, a transparent logo from its own alpha, to PNG,
// JPEG and WebP; the missing model, not-prepared and bad-argument texts), and in one process,
// where a prepared image serves its contours, a copy and an export.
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

// Both tests that export images count the events sent under this name.
constexpr const char* kProgress = "morvane://outline-progress";

class OutlineInvoke : public morvane::testing::ModelInvokeTest {};

// Decodes a written file so that its pixels can be checked. A failed decode is recorded as a test
// failure and an empty image is returned, because gtest's fatal assertions cannot be used in a
// function that returns a value.
imaging::RgbaImage load(const fs::path& file) {
    auto bytes = morvane::testing::read_file(file);
    auto loaded = imaging::load_image_rgba(bytes, false);
    EXPECT_TRUE(loaded) << file << ": " << loaded.error();
    return loaded ? std::move(loaded->image) : imaging::RgbaImage{};
}

// No model is installed here. The batch, the prepare and the copy need one for a photo with
// default settings and are refused with the same text, while the contour command asks only for a
// prepared image.
TEST_F(OutlineInvoke, MissingModelAndBadArguments) {
    const std::string cat = fixture("chelsea.png");
    // The error belongs to the whole reply and not to one item, and no event is sent before it.
    auto batch = invoke("outline_images", {{"requests", Json::array({{{"input", cat}, {"output", cat + ".png"}}})}});
    EXPECT_EQ(batch.answer()["error"], "AI model 'BiRefNet_lite' is not downloaded yet") << batch.out << batch.err;
    EXPECT_TRUE(batch.events().empty());
    auto prepare = invoke("outline_prepare", {{"request", {{"input", cat}}}});
    EXPECT_EQ(prepare.answer()["error"], "AI model 'BiRefNet_lite' is not downloaded yet") << prepare.out;
    auto copy = invoke("outline_copy", {{"request", {{"input", cat}}}});
    EXPECT_EQ(copy.answer()["error"], "AI model 'BiRefNet_lite' is not downloaded yet") << copy.out;

    auto contour = invoke("outline_contour_paths", {{"request", {{"input", cat}, {"contourOffsetRatio", 0.03}}}});
    EXPECT_EQ(contour.answer()["error"], "outline image not prepared yet") << contour.out;
    // The same image is unprepared here too, yet the missing field is what gets reported:
    // arguments are read before the prepared image is looked up.
    auto bad = invoke("outline_contour_paths", {{"request", {{"input", cat}}}});
    EXPECT_EQ(bad.answer()["error"],
              "invalid args `request` for command `outline_contour_paths`: missing field `contourOffsetRatio`");
    // One wrong element refuses the whole list, although "a" before it is a valid path.
    auto bad_list = invoke("outline_clear_preview", {{"paths", Json::array({"a", 3})}});
    EXPECT_EQ(bad_list.answer()["error"],
              "invalid args `paths` for command `outline_clear_preview`: invalid type: integer `3`, expected a string");
    // An empty batch succeeds even without a model. Cancelling with nothing running answers false
    // instead of failing, and clearing accepts a call that leaves out paths.
    EXPECT_EQ(invoke("outline_images", {{"requests", Json::array()}}).answer(), (Json{{"ok", true}, {"value", Json::array()}}));
    EXPECT_EQ(invoke("cancel_outline", Json::object()).answer(), (Json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(invoke("outline_clear_preview", Json::object()).answer(), (Json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(OutlineInvoke, CutoutPhotoAndTransparentLogoToEachFormat) {
    // The photo has no config, so it is cut out by the model and would be refused without this
    // step. The logo requests turn the cutout off.
    install_model();
    const std::string cat = fixture("chelsea.png"), logo = fixture("logo_cutout.png");
    const Json own_alpha = {{"autoCutout", false}};
    const Json requests = Json::array({
        {{"input", cat}, {"output", (root / "cat-outline.png").string()}},
        {{"input", logo}, {"output", (root / "logo-outline.png").string()}, {"config", own_alpha}},
        {{"input", logo}, {"output", (root / "logo-outline.jpg").string()}, {"config", own_alpha}, {"format", "jpeg"}},
        {{"input", logo}, {"output", (root / "logo-outline.webp").string()}, {"config", own_alpha}, {"format", "webp"}},
    });
    auto run = invoke("outline_images", {{"requests", requests}});
    const Json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const Json& items = answer["value"];
    ASSERT_EQ(items.size(), 4u);
    // Three of the four requests use the same logo and the same alpha setting, yet each must
    // report that no cached image was reused.
    for (const Json& item : items) {
        ASSERT_TRUE(item["outcome"].is_object()) << item;
        EXPECT_EQ(item["outcome"]["sourceFormat"], "png");
        EXPECT_EQ(item["outcome"]["reusedCache"], false);
    }
    // The outcomes are read by index, so the replies must keep the order of the requests.
    EXPECT_EQ(items[0]["outcome"]["sourceWidth"], 451);
    EXPECT_EQ(items[2]["outcome"]["outputFormat"], "jpeg");
    EXPECT_EQ(items[3]["outcome"]["outputFormat"], "webp");

    // The logo's clear corners stay clear in the PNG; its disc is ringed in white.
    const imaging::RgbaImage png = load(root / "logo-outline.png");
    EXPECT_EQ(png.width, items[1]["outcome"]["width"].get<uint32_t>());
    // Pixels are stored as RGBA bytes from the top left, so index 3 is the alpha of the first
    // pixel, and index 0 in the JPEG check below is its red.
    EXPECT_EQ(png.pixels[3], 0);
    const imaging::RgbaImage jpeg = load(root / "logo-outline.jpg");
    // The bound is a little under 255 because JPEG is lossy and may shift a white pixel slightly.
    EXPECT_GE(jpeg.pixels[0], 245) << "JPEG flattens onto the white background";
    EXPECT_EQ(load(root / "logo-outline.webp").width, png.width);
    const imaging::RgbaImage cat_sticker = load(root / "cat-outline.png");
    EXPECT_GT(cat_sticker.width, 0u);

    size_t phases = 0;
    // The comparison adds 1 for each matching event. Four images with two events each make the 8
    // expected below.
    for (const auto& [name, payload] : run.events()) phases += name == kProgress;
    EXPECT_EQ(phases, 8u);

    // Preparing the logo from its own alpha replies with the geometry and both previews.
    auto prepared = invoke("outline_prepare", {{"request", {{"input", logo}, {"autoCutout", false}}}});
    const Json reply = prepared.answer();
    ASSERT_EQ(reply["ok"], true) << prepared.out << prepared.err;
    EXPECT_EQ(reply["value"]["hasSourceAlpha"], true);
    EXPECT_EQ(reply["value"]["sourceWidth"], 500);
    // The batch above has just exported this logo with the same alpha setting, but that was a
    // separate invocation and nothing prepared carries over from it.
    EXPECT_EQ(reply["value"]["cached"], false);
    EXPECT_GT(reply["value"]["maxDistancePx"].get<double>(), 16.0);
    const fs::path fg = reply["value"]["fgPreviewPath"].get<std::string>();
    EXPECT_EQ(fg.parent_path(), root / "cache" / "app.morvane.desktop" / "outline-preview");
}

// The calls share one harness, so their order matters: each cached or refused reply depends on
// what the earlier calls prepared or cleared.
TEST(OutlineInProcess, PrepareContoursCopyAndExportShareThePreparedImage) {
    morvane::testing::TempDir dir;
    // The cache is directed into the temporary folder, and HOME names a folder that should not
    // exist, which keeps the test away from the user's own files.
    testing::Harness harness(command_table(), testing::fixed_environment({{"HOME", "/nonexistent-home"},
                                                                          {"XDG_CACHE_HOME", (dir / "cache").string()}}));
    // Replaces the lookup of installed models: one id leads to the test model, and any other gets
    // an error.
    harness.state.model_files.installed_model_path =
        [](const ApplicationHandle&, std::string_view id) -> std::expected<fs::path, std::string> {
        if (id == "remove-bg-birefnet-lite-fp16") return fs::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";
        return std::unexpected("Unknown model id: " + std::string(id));
    };
    std::vector<fs::path> copied;
    size_t copied_pixels = 0;
    // Stands in for the system clipboard. The file has to be decoded inside the callback, since it
    // is gone by the time the command returns.
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        copied.emplace_back(path);
        copied_pixels = load(fs::path(path)).pixels.size();
        return {};
    };
    const fs::path logo = dir / "logo.png";
    fs::copy_file(morvane::testing::fixture_path("logo_cutout.png"), logo);
    // These settings are sent unchanged in each prepare call, so a later one can find the image
    // made by the first.
    const Json key = {{"input", logo.string()}, {"autoCutout", false}, {"denoise", true}, {"smoothness", 0.35}};

    const CommandReply prepared = harness.call("outline_prepare", {{"request", key}});
    ASSERT_TRUE(prepared.ok) << prepared.text;
    const Json geometry = Json::parse(prepared.text);
    EXPECT_EQ(geometry["cached"], false);
    EXPECT_TRUE(fs::exists(geometry["sdfPreviewPath"].get<std::string>()));

    // The offset ratio is added to the prepared settings and the image is still found, so trying
    // another offset needs no new prepare.
    Json contour = key;
    contour["contourOffsetRatio"] = 0.032;
    const CommandReply loops = harness.call("outline_contour_paths", {{"request", contour}});
    ASSERT_TRUE(loops.ok) << loops.text;
    EXPECT_EQ(Json::parse(loops.text)["loops"].size(), 1u);
    // Smoothness does count: moving from 0.35 to 0.5 asks for an image that was never prepared.
    // The contour command refuses instead of preparing it.
    contour["smoothness"] = 0.5;
    EXPECT_EQ(harness.call("outline_contour_paths", {{"request", contour}}),
              CommandReply::failure("outline image not prepared yet"));

    const Json config = {{"autoCutout", false}, {"style", "dashed"}};
    const CommandReply copy = harness.call("outline_copy", {{"request", {{"input", logo.string()}, {"config", config}}}});
    EXPECT_EQ(copy, CommandReply::null());
    // Must be fatal, because the checks below read the first element.
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_GT(copied_pixels, 0u);
    EXPECT_FALSE(fs::exists(copied[0])) << "the clipboard file is deleted once copied";
    EXPECT_EQ(copied[0].parent_path(), dir / "cache" / "app.morvane.desktop" / "outline-preview");

    const Json request = {{"input", logo.string()}, {"output", (dir / "logo-outline.png").string()}, {"config", config}};
    const CommandReply exported = harness.call("outline_images", {{"requests", Json::array({request})}});
    ASSERT_TRUE(exported.ok) << exported.text;
    // The logo has been prepared and copied in this process by now, so the export reuses that
    // work, unlike the batch in the test above.
    EXPECT_EQ(Json::parse(exported.text)[0]["outcome"]["reusedCache"], true);
    // One exported image sends two events, the same rate as the eight for four images above.
    EXPECT_EQ(harness.events.payloads(kProgress).size(), 2u);

    // Removing the image forgets it and its previews; a model deletion keeps images of their own alpha.
    const CommandReply again = harness.call("outline_prepare", {{"request", key}});
    EXPECT_EQ(Json::parse(again.text)["cached"], true);
    harness.state.models.release_model_users();
    EXPECT_EQ(Json::parse(harness.call("outline_prepare", {{"request", key}}).text)["cached"], true);
    // The paths name source images, not preview files: passing the logo removes the file found at
    // its fgPreviewPath.
    EXPECT_EQ(harness.call("outline_clear_preview", {{"paths", Json::array({logo.string()})}}), CommandReply::null());
    EXPECT_FALSE(fs::exists(geometry["fgPreviewPath"].get<std::string>()));
    // Preparing from scratch also gives the next clear something to remove.
    EXPECT_EQ(Json::parse(harness.call("outline_prepare", {{"request", key}}).text)["cached"], false);
    // Null in place of a list clears everything. The preview folder itself has to remain, since
    // is_empty throws on a path that does not exist.
    EXPECT_EQ(harness.call("outline_clear_preview", {{"paths", nullptr}}), CommandReply::null());
    EXPECT_TRUE(fs::is_empty(dir / "cache" / "app.morvane.desktop" / "outline-preview"));
}

}  // namespace
}  // namespace morvane::app
