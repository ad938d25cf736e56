// The eight eraser commands through `morvane-invoke`, several in one process, with the stand-in
// inpainting network installed under the catalog's file name: photos, a half-transparent PNG and a
// two-page 16-bit TIFF; the history and its previews; export in the three formats; copy; the
// model text; and a missing cache folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "app/command_table.hpp"
#include "eraser_fixture.hpp"
#include "imaging/image_loader.hpp"
#include "support/invoke_steps.hpp"

namespace morvane::eraser {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::InvokeStep;

// Runs the eraser commands from JSON payload to JSON reply, in two settings. EraserInvoke passes a
// list of steps to run and checks the replies by index; its builders write "$sessionId" into
// payloads, which resolves to the id from the latest successful load, so steps depend on their
// order. An apply step needs install first, or it is refused for the missing model. EraserCommands
// calls the command table inside the test process instead, where the environment, the model lookup
// and the clipboard can be replaced.
class EraserInvoke : public testing::InvokeSteps {
protected:
    fs::path previews() const { return cache_folder("eraser-preview"); }
    // Call it once per test: copy_file does not make the parent folder and fails when the target
    // already exists.
    void install() {
        fs::create_directories(models_dir());
        fs::copy_file(kLamaFill, models_dir() / "lama-fp16w.onnx");
    }
    // The apply and export commands take their fields inside a "request" object, while undo, redo,
    // reset and copy take the session id at the top level.
    static json strokes(std::vector<json> list) { return {{"request", {{"sessionId", "$sessionId"}, {"strokes", list}}}}; }
    // A two-point stroke running 20 pixels right and 8 down. Its midpoint is (x + 10, y + 4),
    // which the pixel check on the exported PNG relies on.
    static json scribble(double x, double y, double r = 12) {
        return {{"mode", "erase"}, {"radius", r}, {"points", json::array({{x, y}, {x + 20, y + 8}})}};
    }
    static json session() { return {{"sessionId", "$sessionId"}}; }
    // Leaves quality out, so the request's default applies.
    static json exporting(const std::string& output, const std::string& format, bool overwrite = false) {
        return {{"request", {{"sessionId", "$sessionId"}, {"format", format}, {"output", output}, {"overwrite", overwrite}}}};
    }
    std::vector<std::string> preview_files() const {
        std::vector<std::string> names;
        if (fs::is_directory(previews()))
            for (const auto& e : fs::directory_iterator(previews())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(EraserInvoke, EraseStepThroughTheHistoryAndExport) {
    install();
    const std::string rocket = photo("rocket.jpg");
    const auto r = run({
        {"eraser_load_image", {{"path", rocket}}},
        {"eraser_apply", strokes({scribble(200, 150)})},
        {"eraser_apply", strokes({scribble(450, 300)})},
        {"eraser_undo", session()},
        {"eraser_redo", session()},
        {"eraser_export", exporting(rocket, "jpeg", true)},
        {"eraser_export", exporting((root / "rocket_erased.png").string(), "png")},
        {"eraser_export", exporting((root / "rocket_erased.webp").string(), "webp")},
        {"eraser_reset", session()},
        {"eraser_undo", session()},
    });
    ASSERT_EQ(r[0]["ok"], true) << r[0];
    // Comparing the dumped text is stricter than comparing values: 640 and 640.0 are equal as JSON
    // numbers but differ as text. Both sides are dumped with sorted keys, so the order of members
    // is not covered here.
    EXPECT_EQ(r[0]["value"].dump(), json({{"sessionId", "eraser-1"}, {"path", rocket}, {"width", 640}, {"height", 427},
                                          {"sourceFormat", "jpeg"}, {"bytesIn", fs::file_size(rocket)},
                                          {"warnings", json::array()}, {"displayPath", nullptr}})
                                        .dump());
    // The nth preview of the first session. Exports take no number: steps 1 to 4 write previews 1
    // to 4, the three exports and the reset write none, and the last undo writes 5.
    const auto preview = [&](int n) { return (previews() / ("eraser-1-" + std::to_string(n) + ".png")).string(); };
    const json& first = r[1]["value"];
    EXPECT_EQ(first["previewPath"], preview(1));
    EXPECT_EQ(first["editCount"], 1);
    EXPECT_EQ(first["provider"], "CPU");
    EXPECT_EQ(first["regionsProcessed"], 1);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    // The count catches a member added to or dropped from the reply, which the checks by name
    // would miss.
    EXPECT_EQ(keys.size(), 9u);
    EXPECT_EQ(r[2]["value"]["previewPath"], preview(2));
    EXPECT_EQ(r[3]["value"]["previewPath"], preview(3));
    EXPECT_EQ(r[3]["value"]["editCount"], 1);
    EXPECT_EQ(r[3]["value"]["canRedo"], true);
    // An undo restores stored pixels without running the network, so there is no provider to
    // report.
    EXPECT_EQ(r[3]["value"]["provider"], nullptr);
    EXPECT_EQ(r[4]["value"]["previewPath"], preview(4));
    EXPECT_EQ(r[4]["value"]["editCount"], 2);
    // Onto the source even with overwrite: the next free name beside it.
    ASSERT_EQ(r[5]["ok"], true) << r[5];
    EXPECT_EQ(r[5]["value"]["output"], (root / "rocket-2.jpg").string());
    EXPECT_EQ(r[5]["value"]["format"], "jpeg");
    EXPECT_EQ(r[6]["value"]["output"], (root / "rocket_erased.png").string());
    EXPECT_EQ(r[7]["value"]["output"], (root / "rocket_erased.webp").string());
    // Without edits there is nothing to preview; null tells the caller so.
    EXPECT_EQ(r[8]["value"]["previewPath"], nullptr);
    EXPECT_EQ(r[8]["value"]["editCount"], 0);
    // The reset was a single step, so one undo returns both erases.
    EXPECT_EQ(r[9]["value"]["editCount"], 2);
    EXPECT_EQ(preview_files(), (std::vector<std::string>{"eraser-1-5.png"}));

    // The exported PNG holds the fill where the first scribble was, and the photo elsewhere.
    auto png = imaging::load_image_rgba(testing::read_file(root / "rocket_erased.png"), false);
    ASSERT_TRUE(png);
    // Midpoint of the first scribble, (210, 154). PNG is lossless, so the fill is compared
    // exactly.
    const uint8_t* filled = &png->image.pixels[(154 * 640 + 210) * 4];
    EXPECT_EQ(filled[0], 64);
    EXPECT_EQ(filled[1], 128);
    EXPECT_EQ(filled[2], 191);
    auto source = imaging::load_image_rgba(testing::read_file(rocket), false);
    // The red byte of the sixth pixel in the top row, far from both scribbles.
    EXPECT_EQ(png->image.pixels[4 * 5], source->image.pixels[4 * 5]);
    // JPEG and lossy WebP may shift colours, so here it is enough that the files decode at the
    // right width.
    for (const char* name : {"rocket-2.jpg", "rocket_erased.webp"}) {
        auto decoded = imaging::load_image_rgba(testing::read_file(root / name), false);
        ASSERT_TRUE(decoded) << name;
        EXPECT_EQ(decoded->image.width, 640u);
    }
}

TEST_F(EraserInvoke, TransparentPngTiffAndLogo) {
    install();
    imaging::RgbaImage half = testing::test_pattern(120, 90, false);
    // Starts at 3 and steps by 4 to reach the alpha bytes alone.
    for (size_t i = 3; i < half.pixels.size(); i += 4) half.pixels[i] = 128;
    testing::write_file(root / "half.png", testing::make_png(half));
    const imaging::RgbaImage page = testing::test_pattern(40, 30);
    // Two pages and 16-bit samples in one file, so a single load has to report both warnings.
    testing::write_file(root / "two.tif", testing::make_tiff({testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb, 16),
                                                             testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb, 16)}));
    const std::string logo = photo("logo.png");
    // This run and the next one count sessions separately: both start at eraser-1.
    const auto alpha = run({
        {"eraser_load_image", {{"path", (root / "half.png").string()}}},
        {"eraser_apply", strokes({scribble(50, 40, 6)})},
        {"eraser_export", exporting((root / "half_erased.png").string(), "png")},
    });
    EXPECT_EQ(alpha[1]["value"]["previewPath"], (previews() / "eraser-1-1.png").string());
    // A half-transparent picture: an RGBA preview, and the alpha kept in the export.
    EXPECT_EQ(testing::read_file(previews() / "eraser-1-1.png")[25], 6);
    auto exported = imaging::load_image_rgba(testing::read_file(root / "half_erased.png"), false);
    ASSERT_TRUE(exported);
    // Pixel (55, 40) lies about 2 pixels from the line of the stroke, inside its radius of 6. The
    // fill replaces the colour there and leaves the alpha at 128.
    EXPECT_EQ(exported->image.pixels[(40 * 120 + 55) * 4 + 3], 128);

    // The close with eraser-1 comes when eraser-2 is open, and the reset after it shows that
    // session is still there. The close without an id then ends whatever is open, so the same
    // reset is refused.
    const auto r = run({
        {"eraser_load_image", {{"path", (root / "two.tif").string()}}},
        {"eraser_load_image", {{"path", logo}}},
        {"eraser_apply", strokes({scribble(250, 250)})},
        {"eraser_close_session", {{"sessionId", "eraser-1"}}},
        {"eraser_reset", session()},
        {"eraser_close_session", json::object()},
        {"eraser_reset", session()},
    });
    const json& tiff = r[0]["value"];
    EXPECT_EQ(tiff["sessionId"], "eraser-1");
    EXPECT_EQ(tiff["sourceFormat"], "tiff");
    // Compared as text because the order of the warnings counts too: pages before bit depth.
    EXPECT_EQ(tiff["warnings"].dump(), R"([{"code":"multiPage","detail":"2 pages"},{"code":"bitDepth","detail":"16-bit"}])");
    // The TIFF gets a PNG copy for display, named after the session; for the JPEG photo in the
    // first test this member is null.
    EXPECT_EQ(tiff["displayPath"], (previews() / "eraser-1-source.png").string());
    // Loading the logo replaced the TIFF's session, and its display file with it.
    EXPECT_EQ(r[1]["value"]["sessionId"], "eraser-2");
    EXPECT_FALSE(fs::exists(previews() / "eraser-1-source.png"));
    EXPECT_EQ(r[2]["value"]["previewPath"], (previews() / "eraser-2-1.png").string());
    EXPECT_EQ(r[3]["value"], nullptr) << "a wrong id closes nothing";
    EXPECT_EQ(r[4]["ok"], true);
    EXPECT_EQ(r[5]["value"], nullptr);
    EXPECT_FALSE(fs::exists(previews() / "eraser-2-1.png")) << "closed with its preview";
    EXPECT_EQ(r[6]["error"], "no active AI Eraser image session");
}

TEST_F(EraserInvoke, CopyLeavesNoFileAndExpiredIdsAreRefused) {
    install();
    const std::string rocket = photo("rocket.jpg");
    // Loading the same file again still opens a new session, eraser-2, which makes the id eraser-1
    // in the later steps out of date.
    const auto r = run({
        {"eraser_load_image", {{"path", rocket}}},
        {"eraser_copy", session()},
        {"eraser_load_image", {{"path", rocket}}},
        {"eraser_undo", {{"sessionId", "eraser-1"}}},
        {"eraser_apply", {{"request", {{"sessionId", "eraser-1"}, {"strokes", json::array({scribble(5, 5)})}}}}},
        {"eraser_undo", json::object()},
        {"eraser_load_image", {{"path", (root / "missing.png").string()}}},
        {"eraser_reset", session()},
    });
    // Headless there is no clipboard; whatever the answer, the file is gone.
    EXPECT_TRUE(r[1].contains("ok")) << r[1];
    for (const std::string& name : preview_files()) EXPECT_FALSE(name.starts_with("clipboard-")) << name;
    EXPECT_EQ(r[3]["error"], "AI Eraser session expired");
    // Apply words the refusal differently from undo, so the two texts are checked apart.
    EXPECT_EQ(r[4]["error"], "AI Eraser session expired; please reload the image");
    // A payload without the id is refused before a session is looked up; the test asks only that
    // the text names the field.
    EXPECT_NE(r[5]["error"].get<std::string>().find("sessionId"), std::string::npos);
    EXPECT_EQ(r[6]["error"], "cannot read " + (root / "missing.png").string() + ": No such file or directory");
    EXPECT_EQ(r[7]["ok"], true) << "the failed load left eraser-2 open";
}

TEST_F(EraserInvoke, TheModelTextComesFirst) {
    const std::string rocket = photo("rocket.jpg");
    // No install here. Loading works without a model, so the refusal comes from the apply step.
    const auto missing = run({{"eraser_load_image", {{"path", rocket}}}, {"eraser_apply", strokes({scribble(50, 50)})}});
    EXPECT_EQ(missing[1]["error"], "AI model 'Big-LaMa' is not downloaded yet");
}

// In process, where the cache folder can be made unresolvable and the clipboard can be watched.
class EraserCommands : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Neither a home nor a cache folder: the cache folder cannot be resolved.
    app::testing::Harness harness{app::command_table(), app::testing::fixed_environment({})};
    // Set by open, so the calls that send it must come after.
    std::string id;

    void SetUp() override {
        // Replaces the lookup in the models folder, which leaves the cache folder as the thing
        // that cannot be resolved. The return type is spelled out because the two branches return
        // different types.
        harness.state.model_files.installed_model_path =
            [](const app::ApplicationHandle&, std::string_view model) -> std::expected<fs::path, std::string> {
            if (model == kEraserModelId) return kLamaFill;
            return std::unexpected("Unknown model id: " + std::string(model));
        };
    }
    // Takes the harness as an argument so a test with a cache folder of its own can use it too. It
    // works on a copy of the fixture, and a second call overwrites that copy.
    void open(app::testing::Harness& h) {
        fs::copy_file(testing::fixture_path("chelsea.png"), dir / "cat.png", fs::copy_options::overwrite_existing);
        const app::CommandReply loaded = h.call("eraser_load_image", {{"path", (dir / "cat.png").string()}});
        ASSERT_TRUE(loaded.ok) << loaded.text;
        id = json::parse(loaded.text)["sessionId"];
    }
    json apply_request() const {
        return {{"request", {{"sessionId", id}, {"strokes", json::array({{{"mode", "erase"}, {"radius", 9}, {"points", json::array({{100, 100}})}}})}}}};
    }
};

TEST_F(EraserCommands, WithoutACacheFolderOnlyLoadResetAndExportWork) {
    open(harness);
    // Reset writes no preview and export writes to the path in the request, so neither needs the
    // cache folder. Loading a PNG needs no display copy either.
    EXPECT_TRUE(harness.call("eraser_reset", {{"sessionId", id}}).ok);
    const app::CommandReply exported = harness.call(
        "eraser_export", {{"request", {{"sessionId", id}, {"format", "png"}, {"output", (dir / "cat_erased.png").string()}}}});
    EXPECT_TRUE(exported.ok) << exported.text;
    const std::string unresolved = "cannot resolve app cache dir: ";
    for (const auto& [name, payload] : std::vector<std::pair<std::string, json>>{
             {"eraser_apply", apply_request()}, {"eraser_undo", {{"sessionId", id}}}, {"eraser_redo", {{"sessionId", id}}},
             {"eraser_copy", {{"sessionId", id}}}}) {
        const app::CommandReply reply = harness.call(name, payload);
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_TRUE(reply.text.starts_with(unresolved)) << name << ": " << reply.text;
    }
    // The model's text comes before the folder's.
    harness.state.model_files.installed_model_path = [](const app::ApplicationHandle&, std::string_view) {
        // A path and a string can both be built from this literal; std::unexpect says it is the
        // error.
        return std::expected<fs::path, std::string>(std::unexpect, "AI model 'Big-LaMa' is not downloaded yet");
    };
    EXPECT_EQ(harness.call("eraser_apply", apply_request()),
              app::CommandReply::failure("AI model 'Big-LaMa' is not downloaded yet"));
}

TEST_F(EraserCommands, CopyPutsThePictureOnTheClipboardAndLeavesNoFile) {
    app::testing::Harness h(app::command_table(), app::testing::fixed_environment(
                                                      {{"HOME", "/nonexistent-home"}, {"XDG_CACHE_HOME", (dir / "cache").string()}}));
    // Shares the model lookup from SetUp, so the apply below finds its network.
    h.state.model_files.installed_model_path = harness.state.model_files.installed_model_path;
    std::vector<fs::path> copied;
    std::string answer;
    // Stands in for the system clipboard and checks that the file exists at the moment it is
    // handed over. The answer is captured by reference, so setting it later turns the next copy
    // into a failure.
    h.state.shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        copied.emplace_back(path);
        EXPECT_TRUE(fs::exists(copied.back()));
        if (!answer.empty()) return std::unexpected(answer);
        return {};
    };
    open(h);
    ASSERT_TRUE(h.call("eraser_apply", apply_request()).ok);
    EXPECT_EQ(h.call("eraser_copy", {{"sessionId", id}}), app::CommandReply::null());
    answer = "cannot open system clipboard: busy";
    EXPECT_EQ(h.call("eraser_copy", {{"sessionId", id}}), app::CommandReply::failure(answer));
    ASSERT_EQ(copied.size(), 2u);
    // Two copies use two file names, so the second does not overwrite the first.
    EXPECT_NE(copied[0], copied[1]);
    for (const fs::path& file : copied) {
        EXPECT_EQ(file.parent_path(), dir / "cache" / "app.morvane.desktop" / "eraser-preview");
        // The file is removed after the refused copy as well as after the successful one.
        EXPECT_FALSE(fs::exists(file));
    }
    // A session is open but under another id, which is reported differently from having none, as
    // the last call shows.
    EXPECT_EQ(h.call("eraser_copy", {{"sessionId", "eraser-9"}}), app::CommandReply::failure("AI Eraser session expired"));
    // A null id is taken like an absent one and closes the open session.
    EXPECT_EQ(h.call("eraser_close_session", {{"sessionId", nullptr}}), app::CommandReply::null());
    EXPECT_EQ(h.call("eraser_copy", {{"sessionId", id}}), app::CommandReply::failure("no active AI Eraser image session"));
}

}  // namespace
}  // namespace morvane::eraser
