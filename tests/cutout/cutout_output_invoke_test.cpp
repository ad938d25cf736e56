// Refine previews, export and copy end to end on the stand-in networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/app_harness.hpp"
#include "app/command_table.hpp"
#include "cutout_invoke_fixture.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::cutout {
namespace {

// One click at (225, 150) in the open session. The clipboard test passes a real id, because
// "$sessionId" is filled in only for commands sent through run().
json selection(const std::string& id = "$sessionId") {
    return {{"sessionId", id}, {"regions", json::array({point_region(225, 150)})}};
}
json export_request(const std::string& output, const std::string& format, json extra = json::object()) {
    json request = selection();
    request["format"] = format;
    request["output"] = output;
    // Extra members are copied last, so they can replace a default such as "regions" as well as
    // add options.
    for (const auto& [key, value] : extra.items()) request[key] = value;
    return {{"request", request}};
}
// A file that cannot be read fails the test but does not stop it; the caller goes on with an empty
// image.
imaging::RgbaImage load_file(const std::string& path) {
    auto loaded = imaging::load_image_rgba(testing::read_file(path), false);
    EXPECT_TRUE(loaded) << path;
    return loaded ? loaded->image : imaging::RgbaImage{};
}

TEST_F(CutoutInvoke, RefinePreviewsAreNumberedAndTrimmed) {
    install();
    const std::string cat = photo("chelsea.png");
    json detail = selection();
    // The rectangle is in image pixels, and at a renderScale of 1 the preview has the same 60 by
    // 40 size.
    detail["viewRect"] = {{"x", 200}, {"y", 120}, {"width", 60}, {"height", 40}};
    detail["renderScale"] = 1;
    std::vector<Step> steps = {{"cutout_load_image", {{"path", cat}}}, {"cutout_refine_matte", {{"request", selection()}}}};
    // With the load and the whole-image preview in front, the details are replies 2 to 8. The
    // seventh is one more than the six newest that are kept.
    for (int i = 0; i < 7; ++i) steps.push_back({"cutout_refine_matte", {{"request", detail}}});
    const auto replies = run(steps);
    ASSERT_TRUE(replies[1]["ok"]) << replies[1];
    const json& whole = replies[1]["value"];
    // The load took number 1 and this preview the next one, so sessions and previews draw on the
    // same counter.
    EXPECT_EQ(whole["previewPath"], (preview_dir() / "cutout-1-2.png").string());
    EXPECT_EQ(whole["width"], 451);
    EXPECT_EQ(whole["height"], 300);
    // A null rect tells the page that the preview covers the whole image.
    EXPECT_EQ(whole["rect"], nullptr);
    EXPECT_EQ(whole["hasSelection"], true);
    EXPECT_EQ(whole["usedMatting"], true);
    EXPECT_EQ(whole["matteProvider"], "CPU");
    const json& zoomed = replies[2]["value"];
    ASSERT_TRUE(replies[2]["ok"]) << replies[2];
    EXPECT_EQ(zoomed["rect"], (json{{"x", 200}, {"y", 120}, {"width", 60}, {"height", 40}}));
    EXPECT_EQ(zoomed["width"], 60);
    EXPECT_EQ(zoomed["height"], 40);
    const imaging::RgbaImage detail_picture = load_file(replies.back()["value"]["previewPath"]);
    EXPECT_EQ(detail_picture.width, 60u);
    EXPECT_EQ(detail_picture.height, 40u);
    // Seven details: the first detail is gone, the whole-image preview the pane shows is kept.
    EXPECT_TRUE(fs::exists(whole["previewPath"].get<std::string>()));
    EXPECT_FALSE(fs::exists(zoomed["previewPath"].get<std::string>()));
    // Starts at 3 because reply 2 holds the one detail that was deleted.
    for (size_t i = 3; i < replies.size(); ++i) EXPECT_TRUE(fs::exists(replies[i]["value"]["previewPath"].get<std::string>())) << i;
}

TEST_F(CutoutInvoke, ExportFormatsBackgroundsAndNames) {
    install();
    const std::string logo = photo("logo_cutout.png");
    const std::string out = (root / "out").string();
    // The order matters, since the first two exports ask for the same name and the second has to
    // find it taken. The last four must all be refused: two aim at the source itself, one selects
    // nothing and one has a bad colour. The "." in the second source path shows that a different
    // spelling of the same file is caught as well, and that "overwrite" does not lift the ban.
    const auto replies = run({
        {"cutout_load_image", {{"path", logo}}},
        {"cutout_export", export_request(out + "/cut.png", "png", {{"background", "  "}})},
        {"cutout_export", export_request(out + "/cut.png", "png", {{"background", "#0f0"}})},
        {"cutout_export", export_request(out + "/cut.jpg", "jpeg", {{"quality", 5}})},
        {"cutout_export", export_request(out + "/cut.webp", "webp", {{"background", "  "}})},
        {"cutout_export", export_request(logo, "png", {{"overwrite", true}})},
        {"cutout_export", export_request((root / "." / "logo_cutout.png").string(), "png", {{"overwrite", true}})},
        {"cutout_export", {{"request", {{"sessionId", "$sessionId"}, {"format", "png"}, {"output", out + "/none.png"}}}}},
        {"cutout_export", export_request(out + "/cut.png", "png", {{"background", "nope"}})},
    });
    ASSERT_TRUE(replies[1]["ok"]) << replies[1];
    const json& png = replies[1]["value"];
    EXPECT_EQ(png["output"], out + "/cut.png");
    EXPECT_EQ(png["format"], "png");
    EXPECT_EQ(png["bytesOut"], fs::file_size(out + "/cut.png"));
    const imaging::RgbaImage cut = load_file(out + "/cut.png");
    const uint32_t w = cut.width;
    EXPECT_EQ(w, png["width"]);
    // The stand-in selects a square about the click: opaque inside, clear well beyond, soft only in between.
    EXPECT_EQ(cut.pixels[(150 * w + 225) * 4 + 3], 255);
    EXPECT_EQ(cut.pixels[(5 * w + 5) * 4 + 3], 0);
    // The selected square, in image pixels: 96 of the encoder's 1024 each side of the click.
    const double half_w = 96.0 * w / 1024.0, half_h = 96.0 * cut.height / 1024.0;
    // Deep inside, the picture's own alpha; beyond the band nothing; soft values (where the picture
    // itself is opaque) only within the band.
    const imaging::RgbaImage source = load_file(logo);
    // The loop uses one index for both pixel arrays, so the widths must agree before it starts.
    ASSERT_EQ(source.width, w);
    size_t soft = 0;
    for (uint32_t y = 0; y < cut.height; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = (size_t(y) * w + x) * 4 + 3;
            const uint8_t a = cut.pixels[at];
            // Distances run between pixel centres, and the clicked pixel's centre is (225.5,
            // 150.5). Taking off the half size makes 0 the edge: at the click itself dx is
            // -half_w.
            const double dx = std::abs(x + 0.5 - 225.5) - half_w, dy = std::abs(y + 0.5 - 150.5) - half_h;
            // The larger value decides, so a pixel is inside only when it is inside on both axes.
            // With dx -20 and dy 5 it lies 5 pixels outside.
            const double outside = std::max(dx, dy);  // < 0 inside the square, > 0 beyond it
            // Compared with the source's alpha and not with 255, because the logo has transparent
            // parts of its own that the cut-out must keep. A mismatch stops the test at the first
            // pixel.
            if (outside < -12.0) {
                ASSERT_EQ(a, source.pixels[at]) << "inside at " << x << "," << y;
            }
            if (outside > 12.0) {
                ASSERT_EQ(a, 0) << "beyond the band at " << x << "," << y;
            }
            // Pixels that are already soft in the source prove nothing about the edge, so only
            // opaque ones are counted.
            if (source.pixels[at] == 255 && a > 0 && a < 255) {
                ++soft;
                EXPECT_LT(std::abs(outside), 12.0) << "soft alpha only in the band, at " << x << "," << y;
            }
        }
    }
    // A hard cut would pass every check in the loop; this is the one that fails it.
    EXPECT_GT(soft, 0u) << "the edge is refined, not cut hard";

    ASSERT_TRUE(replies[2]["ok"]) << replies[2];
    EXPECT_EQ(replies[2]["value"]["output"], out + "/cut-2.png") << "a taken name gets the next number";
    auto green = imaging::load_image_rgba(testing::read_file(out + "/cut-2.png"), false);
    ASSERT_TRUE(green);
    EXPECT_FALSE(green->header.has_alpha) << "a background colour gives an opaque RGB PNG";
    // The top left pixel lies outside the selection, so it shows pure background: #0f0 widens to
    // 0, 255, 0. The file holds no alpha, and the loader reports 255 for it.
    EXPECT_EQ(std::vector<uint8_t>(green->image.pixels.begin(), green->image.pixels.begin() + 4),
              (std::vector<uint8_t>{0, 255, 0, 255}));

    ASSERT_TRUE(replies[3]["ok"]) << replies[3];
    EXPECT_EQ(replies[3]["value"]["format"], "jpeg");
    ASSERT_TRUE(replies[4]["ok"]) << replies[4];
    EXPECT_EQ(replies[5]["error"], "refusing to overwrite the source image");
    EXPECT_EQ(replies[6]["error"], "refusing to overwrite the source image");
    EXPECT_EQ(replies[7]["error"], "nothing is selected to export");
    // A refused export must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(out + "/none.png"));
    EXPECT_EQ(replies[8]["error"], "invalid background color: nope");
}

TEST_F(CutoutInvoke, MissingModelsInTheirOrder) {
    // The encoder alone is enough to open the image; the later steps are where the other two are
    // missed. With both absent, refine and export each name the decoder first.
    install(true, false, false);
    const std::string cat = photo("chelsea.png");
    json plain = selection();
    plain["refineEdges"] = false;
    const auto replies = run({{"cutout_load_image", {{"path", cat}}},
                              {"cutout_refine_matte", {{"request", plain}}},
                              {"cutout_export", export_request((root / "a.png").string(), "png")}});
    const std::string decoder = "AI model 'SAM 2.1 Hiera-Small Decoder' is not downloaded yet";
    EXPECT_EQ(replies[1]["error"], decoder);
    EXPECT_EQ(replies[2]["error"], decoder);
    fs::copy_file(kModels / "sam_decoder_squares.onnx", models_dir() / "sam2.1-hiera-small-decoder.onnx");
    // This run has no load of its own, and the missing matting network is still what it reports.
    const auto again = run({{"cutout_refine_matte", {{"request", plain}}}});
    EXPECT_EQ(again[0]["error"], "AI model 'ViTMatte-Small (Distinctions-646)' is not downloaded yet")
        << "needed even without edge refinement";
}

// Runs inside the test process through the Harness instead of `morvane-invoke`, which lets the
// test replace the clipboard and the model lookup with its own functions. The cache goes to the
// temporary directory, where the path can be checked.
TEST(CutoutCopy, PutsThePictureOnTheClipboardAndLeavesNoFile) {
    testing::TempDir dir;
    app::testing::Harness harness(app::command_table(), app::testing::fixed_environment(
                                                            {{"HOME", "/nonexistent-home"},
                                                             {"XDG_CACHE_HOME", (dir / "cache").string()}}));
    harness.state.model_files.installed_model_path =
        [](const app::ApplicationHandle&, std::string_view id) -> std::expected<fs::path, std::string> {
        if (id == "cutout-sam2.1-hiera-small-encoder-fp16") return kModels / "sam_encoder_pool.onnx";
        if (id == "cutout-sam2.1-hiera-small-decoder") return kModels / "sam_decoder_squares.onnx";
        if (id == "cutout-vitmatte-small-distinctions-646-fp16") return kModels / "vitmatte_red.onnx";
        return std::unexpected("Unknown model id: " + std::string(id));
    };
    std::vector<fs::path> copied;
    uint32_t copied_width = 0;
    // The picture has to be measured in here, while the file still exists; it is gone once the
    // command has returned.
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        copied.emplace_back(path);
        copied_width = load_file(std::string(path)).width;
        return {};
    };
    fs::copy_file(testing::fixture_path("chelsea.png"), dir / "cat.png");
    const app::CommandReply loaded = harness.call("cutout_load_image", {{"path", (dir / "cat.png").string()}});
    ASSERT_TRUE(loaded.ok) << loaded.text;
    const std::string id = json::parse(loaded.text)["sessionId"];
    json request = selection(id);
    request["format"] = "jpeg";
    request["output"] = "";
    EXPECT_EQ(harness.call("cutout_copy", {{"request", request}}), app::CommandReply::null());
    ASSERT_EQ(copied.size(), 1u);
    // rfind limited to position 0 is a prefix test: it gives 0 only when the name begins with
    // "clipboard-".
    EXPECT_EQ(copied[0].filename().string().rfind("clipboard-", 0), 0u);
    EXPECT_EQ(copied[0].parent_path(), dir / "cache" / "app.morvane.desktop" / "cutout-preview");
    // The full width of the source, so the copy is not a reduced preview.
    EXPECT_EQ(copied_width, 451u);
    EXPECT_FALSE(fs::exists(copied[0]));
    // The copy names its own file, yet "output" must still be in the request. Without it the
    // command is refused, with a text that names both the command and the member.
    request.erase("output");
    const app::CommandReply refused = harness.call("cutout_copy", {{"request", request}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("cutout_copy"), std::string::npos) << refused.text;
    EXPECT_NE(refused.text.find("output"), std::string::npos) << refused.text;
}

}  // namespace
}  // namespace morvane::cutout
