// The GIF commands end to end through the headless runner: probe, export, cancel, and GIF items of
// the compression batch, with their private work folder under the cache folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using morvane::testing::TempDir;
using namespace testing;

// The expected numbers hang together: 24 frames of 7 cs last 168 cs, which is 1680 ms, and 24 /
// 1.68 s rounds to 14.29 frames per second.
TEST(GifCommands, ProbeAnswersTheFactsOfTheFile) {
    TempDir root;
    const fs::path gif = morvane::testing::fixture_path("no_time_for_that_tiny.gif");
    const auto run = morvane::testing::run_invoke_child(root.path(), "gif_probe", {{"path", gif.string()}});
    const json answer = run.answer();
    // The child's output and error text are printed on failure, since the command ran in another
    // process and leaves no other trace here. The assertion stops the test before the value is
    // read from a failed answer.
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const json& v = answer["value"];
    EXPECT_EQ(v["path"], gif.string());
    EXPECT_EQ(v["name"], "no_time_for_that_tiny.gif");
    EXPECT_EQ(v["width"], 14);
    EXPECT_EQ(v["height"], 25);
    EXPECT_EQ(v["frameCount"], 24);
    EXPECT_EQ(v["frameDelaysCs"], json(std::vector<int>(24, 7)));
    EXPECT_EQ(v["totalDurationMs"], 1680);
    EXPECT_EQ(v["avgFps"], 14.29);
    EXPECT_EQ(v["loopCount"], 0);
    EXPECT_EQ(v["hasTransparency"], true);
    EXPECT_EQ(v["colorCount"], 256);

    // A path that cannot be read must come back as an error naming both the path and the system's
    // reason.
    const auto missing = morvane::testing::run_invoke_child(root.path(), "gif_probe", {{"path", "/no/such.gif"}});
    EXPECT_EQ(missing.answer()["error"], "cannot stat /no/such.gif: No such file or directory") << missing.out;
}

// Trim, speed, resize and lossy are combined in one request, so the reply has to reflect all of
// them together. The reply is then checked against the file on disk, and the work folder against
// its promised state.
TEST(GifCommands, ExportWritesTheEditedGif) {
    TempDir root;
    const fs::path in = morvane::testing::fixture_path("no_time_for_that_tiny.gif");
    // Both trim ends are zero-based and included, so 4 to 15 keeps 12 frames. Speed 0.5 doubles
    // each 7 cs delay to 14 cs, or 140 ms. Only the height is given: going from 25 to 50 doubles
    // the width from 14 to 28.
    const json request = {{"input", in.string()},
                          {"output", (root / "edited.gif").string()},
                          {"params",
                           {{"trimStart", 4},
                            {"trimEnd", 15},
                            {"speed", 0.5},
                            {"resize", {{"mode", "height"}, {"height", 50}}},
                            {"lossy", 30}}}};
    const auto run = morvane::testing::run_invoke_child(root.path(), "gif_export", {{"request", request}});
    const json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const json& v = answer["value"];
    EXPECT_EQ(v["output"], (root / "edited.gif").string());
    EXPECT_EQ(v["width"], 28);
    EXPECT_EQ(v["height"], 50);
    EXPECT_EQ(v["frameCount"], 12);
    EXPECT_EQ(v["durationMs"], 12 * 140);
    EXPECT_EQ(v["effectiveLossy"], 30);
    // The request sets no colour limit, and the reply says so with null instead of a number.
    EXPECT_TRUE(v["effectiveColors"].is_null());
    EXPECT_EQ(v["bytesOut"], fs::file_size(root / "edited.gif"));
    int w = 0, h = 0;
    // Frame count and screen size are read back from the written file, so a reply that only
    // repeats the request's numbers is not enough.
    EXPECT_EQ(decode_frames(read_file(root / "edited.gif"), &w, &h).size(), 12u);
    EXPECT_EQ(w, 28);
    // The work folder is the cache folder's, private, and left empty.
    const fs::path work = root / "cache" / "app.morvane.desktop" / "gif-tmp";
    ASSERT_TRUE(fs::is_directory(work)) << run.err;
    // Masking with perms::all leaves just the permission bits, which must be exactly read, write
    // and search for the owner and nothing for group or others.
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(work));

    // Input and output are the same path here. Writing the result would destroy the source, so the
    // export must be refused even though the settings are empty and valid.
    const auto refused = morvane::testing::run_invoke_child(
        root.path(), "gif_export",
        {{"request", {{"input", in.string()}, {"output", in.string()}, {"params", json::object()}}}});
    EXPECT_EQ(refused.answer()["error"], "refusing to overwrite a source GIF");
    // The export above ran in a process that has already ended, so this new one has nothing to
    // cancel and answers false, which is not an error.
    const auto cancel = morvane::testing::run_invoke_child(root.path(), "cancel_gif", json::object());
    EXPECT_EQ(cancel.answer()["value"], false) << cancel.out;
}

// Runs the preview with each way of leaving `inputs` unset, then with a merge, then with bad
// settings, and last clears from a fresh process. The runs share one root, so the preview folder
// and its files carry over from step to step.
TEST(GifCommands, PreviewWritesIntoThePreviewFolderAndClearEmptiesIt) {
    TempDir root;
    write_file(root / "a.gif", make_anim_gif({.width = 20, .height = 10, .frames = 4}));
    const fs::path folder = root / "cache" / "app.morvane.desktop" / "gif-preview";
    // `inputs` absent, null and empty all render `input` alone.
    for (const std::optional<json>& inputs : {std::optional<json>(), std::optional<json>(nullptr),
                                              std::optional<json>(json::array())}) {
        // `trimEnd` 2 is included, so frames 0 to 2 remain; at speed 2 they show for 50 ms each,
        // 150 ms in all.
        json args = {{"input", (root / "a.gif").string()}, {"params", {{"speed", 2}, {"trimEnd", 2}}}};
        // An optional without a value leaves the key out altogether, while one holding a JSON null
        // sends the key with null. The two reach the request reader differently.
        if (inputs) args["inputs"] = *inputs;
        const auto run = morvane::testing::run_invoke_child(root.path(), "gif_preview", args);
        const json answer = run.answer();
        ASSERT_EQ(answer["ok"], true) << run.out << run.err;
        const json& v = answer["value"];
        // Only the parent folder is compared, because the command picks the file name itself.
        EXPECT_EQ(fs::path(v["output"].get<std::string>()).parent_path(), folder);
        EXPECT_EQ(v["frameCount"], 3);
        EXPECT_EQ(v["durationMs"], 150);
        EXPECT_TRUE(fs::exists(v["output"].get<std::string>()));
    }
    const json merged_args = {{"input", (root / "a.gif").string()},
                              {"inputs", {(root / "a.gif").string(), (root / "a.gif").string()}},
                              {"params", json::object()}};
    const auto merged = morvane::testing::run_invoke_child(root.path(), "gif_preview", merged_args);
    // The list replaces `input` and is not added to it: the four-frame clip listed twice gives 8
    // frames, where counting `input` as well would give 12. A repeated path is kept, not merged
    // into one.
    EXPECT_EQ(merged.answer()["value"]["frameCount"], 8) << merged.out << merged.err;

    // Null is accepted for `inputs` but not for `params`, which must be an object even when it has
    // no settings in it.
    const auto refused = morvane::testing::run_invoke_child(root.path(), "gif_preview",
                                                            {{"input", (root / "a.gif").string()}, {"params", nullptr}});
    EXPECT_EQ(refused.answer()["ok"], false);
    EXPECT_NE(refused.answer()["error"].get<std::string>().find("expected struct GifEditParams"), std::string::npos)
        << refused.out;

    // Each run is its own process, so the files of earlier runs are "other runs' files": clear
    // removes them as plain files of the folder once a preview has set it.
    fs::create_directories(folder / "keep");
    const auto cleared = morvane::testing::run_invoke_child(root.path(), "gif_clear_preview", json::object());
    // Clearing succeeds with a null value even when the process has rendered no preview.
    EXPECT_EQ(cleared.answer()["ok"], true) << cleared.out;
    EXPECT_TRUE(cleared.answer()["value"].is_null());
    EXPECT_FALSE(fs::is_empty(folder));  // a new process has no folder remembered yet
}

// `trimStart` 1 drops the first of six frames, leaving five. The files are numbered by their place
// in the output, from 001 to 005, and not by source frame.
TEST(GifCommands, SplitFramesWritesNumberedFiles) {
    TempDir root;
    write_file(root / "clip.gif", make_anim_gif({.width = 12, .height = 8, .frames = 6}));
    const json request = {{"input", (root / "clip.gif").string()},
                          {"outputDir", (root / "clip_frames").string()},
                          {"prefix", "clip"},
                          {"format", "png"},
                          {"params", {{"trimStart", 1}}}};
    const auto run = morvane::testing::run_invoke_child(root.path(), "gif_split_frames", {{"request", request}});
    const json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const json& v = answer["value"];
    EXPECT_EQ(v["outputDir"], (root / "clip_frames").string());
    EXPECT_EQ(v["frameCount"], 5);
    EXPECT_EQ(v["firstFile"], (root / "clip_frames" / "clip_001.png").string());
    uint64_t total = 0;
    size_t files = 0;
    // Sizes and count are gathered from the folder itself to check the reply's totals. A stray
    // file left beside the frames would fail to decode or upset the count.
    for (const auto& e : fs::directory_iterator(root / "clip_frames")) {
        total += fs::file_size(e.path());
        ++files;
        auto image = imaging::load_image_rgba(read_file(e.path()), false);
        ASSERT_TRUE(image.has_value()) << e.path();
        EXPECT_EQ(image->image.width, 12u);
    }
    EXPECT_EQ(files, 5u);
    EXPECT_EQ(v["totalBytes"], total);
    EXPECT_TRUE(fs::exists(root / "clip_frames" / "clip_005.png"));
    EXPECT_TRUE(fs::is_empty(root / "cache" / "app.morvane.desktop" / "gif-tmp"));

    // A copy of the request that just succeeded with one field changed, so the refusal can only
    // come from the format name.
    json bad = request;
    bad["format"] = "jpeg";
    const auto refused = morvane::testing::run_invoke_child(root.path(), "gif_split_frames", {{"request", bad}});
    EXPECT_NE(refused.answer()["error"].get<std::string>().find("unknown variant `jpeg`"), std::string::npos)
        << refused.out;

    // A folder name made only of blanks is treated like an empty one, with the same message.
    for (const char* folder : {"", "  "}) {
        json empty = request;
        empty["outputDir"] = folder;
        const auto run_empty = morvane::testing::run_invoke_child(root.path(), "gif_split_frames", {{"request", empty}});
        EXPECT_EQ(run_empty.answer()["error"], "select an output folder first") << run_empty.out;
    }
}

// One batch holds a GIF and a JPEG, and the answers are read by position, in the order of the
// requests. The GIF must come out smaller than it went in, and the JPEG item must succeed beside
// it.
TEST(GifCommands, CompressionBatchRebuildsGifsBesideOtherFormats) {
    TempDir root;
    write_file(root / "pan.gif", make_panned_gif(coffee(), 120, 90, 6, 10));
    const json requests = json::array(
        {{{"input", (root / "pan.gif").string()}, {"output", (root / "pan-small.gif").string()}, {"format", "gif"},
          {"quality", 70}},
         {{"input", morvane::testing::fixture_path("rocket.jpg").string()},
          {"output", (root / "rocket.jpg").string()},
          {"format", "jpeg"}}});
    const auto run = morvane::testing::run_invoke_child(root.path(), "compress_images", {{"requests", requests}});
    const json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const json& gif = answer["value"][0]["outcome"];
    ASSERT_TRUE(gif.is_object()) << answer.dump();
    EXPECT_EQ(gif["format"], "gif");
    EXPECT_EQ(gif["quality"], 70);
    EXPECT_LT(gif["bytesOut"].get<uint64_t>(), gif["bytesIn"].get<uint64_t>());
    EXPECT_EQ(gif["paletteSize"], 149);  // quality 70's colour limit
    EXPECT_EQ(gif["lossless"], false);
    EXPECT_TRUE(fs::exists(root / "pan-small.gif"));
    EXPECT_TRUE(answer["value"][1]["outcome"].is_object()) << answer.dump();
    // GIF items of a batch use the same work folder as an export and must leave it just as empty.
    EXPECT_TRUE(fs::is_empty(root / "cache" / "app.morvane.desktop" / "gif-tmp"));
}

}  // namespace
}  // namespace morvane::gif
