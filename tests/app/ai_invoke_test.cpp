// The upscale and background-removal commands end to end through morvane-invoke, with the stand-in
// models installed under their catalog file names in a temporary data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/invoke_child.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using morvane::testing::make_jpeg;
using morvane::testing::make_png;
using morvane::testing::test_pattern;
using morvane::testing::write_file;

// Holds what one child run left behind, split once by invoke so that tests can check the answer,
// the events and the raw error text separately. The -1 is a placeholder that invoke overwrites
// with the child's status.
struct Invocation {
    int status = -1;
    Json answer;                      // the one answer line
    std::vector<std::string> events;  // "name payload", in order
    std::string err;
};

/// morvane-invoke NAME PAYLOAD with the data and cache folders under `root`.
Invocation invoke(const fs::path& root, const std::string& name, const Json& payload) {
    const morvane::testing::InvokeChild child = morvane::testing::run_invoke_child(root, name, payload);
    Invocation run;
    run.status = child.status;
    run.err = child.err;
    run.answer = child.answer();
    for (const std::string& line : child.err_lines())
        if (line.starts_with("event ")) run.events.push_back(line.substr(6));
    return run;
}

/// The payloads of the events called `name`.
std::vector<Json> payloads(const Invocation& run, const std::string& name) {
    std::vector<Json> out;
    // The space after the name is part of the match, so an event whose name merely begins with
    // this one is not picked up. The same space is why the payload starts at name.size() + 1.
    // Order of arrival is kept, and tests index into the result by position.
    for (const std::string& event : run.events)
        if (event.starts_with(name + " ")) out.push_back(Json::parse(event.substr(name.size() + 1)));
    return out;
}

/// Whether the image file at `file` is `source` with every pixel repeated into a 4 x 4 block, what
/// the nearest stand-ins make of it.
::testing::AssertionResult is_four_x_repetition(const fs::path& file, const imaging::RgbaImage& source) {
    auto written = imaging::load_image_rgba(morvane::testing::read_file(file), false);
    if (!written) return ::testing::AssertionFailure() << written.error();
    const imaging::RgbaImage& image = written->image;
    // This must come before the pixel loop: source is indexed with y / 4 and x / 4, so a larger
    // image would read past the end of its pixels.
    if (image.width != source.width * 4 || image.height != source.height * 4) {
        return ::testing::AssertionFailure() << "size " << image.width << "x" << image.height;
    }
    // Integer division maps a 4 x 4 block back to one source pixel. With a source 300 wide and an
    // image 1200 wide, x = 5, y = 6 compares byte (6 * 1200 + 5) * 4 = 28820 with source byte (1 *
    // 300 + 1) * 4 = 1204. The size_t casts keep the products out of 32-bit arithmetic. The first
    // mismatch ends the comparison and is reported with its place.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            for (int ch = 0; ch < 4; ++ch)
                if (image.pixels[(size_t(y) * image.width + x) * 4 + ch] !=
                    source.pixels[(size_t(y / 4) * source.width + x / 4) * 4 + ch]) {
                    return ::testing::AssertionFailure() << "differs at " << x << "," << y << " channel " << ch;
                }
    return ::testing::AssertionSuccess();
}

// GoogleTest builds a new fixture object for each test, so tests share no dir member. Models are
// installed by an explicit call, not in the constructor, which lets one test run with none
// present.
class AiInvoke : public ::testing::Test {
protected:
    /// Installs stand-in models under the catalog's file names.
    void install_models(const std::string& upscaler = "upscale_x4_nearest.onnx",
                        const std::string& segmentation = "segmentation_channel_sum.onnx") {
        const fs::path models = dir / "data" / "app.morvane.desktop" / "models";
        fs::create_directories(models);
        const fs::path stand_ins = MORVANE_TEST_MODELS_DIR;
        fs::copy_file(stand_ins / upscaler, models / "4x-nomoswebphoto-realplksr-fp16.onnx");
        fs::copy_file(stand_ins / segmentation, models / "birefnet-lite-fp16-opset19.onnx");
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    morvane::testing::TempDir dir;
};

TEST_F(AiInvoke, UpscalesABatchWithItsResultsAndProgressInOrder) {
    install_models();
    // The tile counts in the progress list below depend on these sizes: 300 x 20 is reported as 2
    // tiles, 10 x 10 as 1. Changing a size means changing those strings.
    const imaging::RgbaImage opaque = test_pattern(300, 20);  // two tiles
    write_file(dir / "a.png", make_png(opaque));
    write_file(dir / "b.png", make_png(test_pattern(10, 10, true)));
    // Three different endings in one batch: a plain success, a JPEG that has to lose its
    // transparency and has a quality above 100, and an output equal to its input. The last sets
    // overwrite to show that the flag does not permit replacing the source itself.
    const Json requests = Json::array({
        {{"input", path("a.png")}, {"output", path("a-4x.png")}, {"scale", "4x"}, {"format", "png"}},
        {{"input", path("b.png")},
         {"output", path("b-2x.jpg")},
         {"scale", "2x"},
         {"format", "jpeg"},
         {"quality", 150},
         {"background", "#102030"}},
        {{"input", path("a.png")}, {"output", path("a.png")}, {"scale", "2x"}, {"format", "png"}, {"overwrite", true}},
    });
    const Invocation run = invoke(dir.path(), "upscale_images", {{"requests", requests}});
    // Status 0 and ok true are expected although the third item fails, since an item's failure is
    // reported inside that item. These checks and the size check stop the test early because
    // indexing a const Json past its end is undefined.
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.answer["ok"], true) << run.answer;
    const Json& items = run.answer["value"];
    ASSERT_EQ(items.size(), 3u);

    const Json& a = items[0]["outcome"];
    EXPECT_EQ(items[0]["index"], 0);
    EXPECT_TRUE(items[0]["error"].is_null());
    EXPECT_EQ(items[0]["cancelled"], false);
    std::vector<std::string> keys;
    for (const auto& [key, value] : a.items()) keys.push_back(key);
    // The count catches added or dropped keys. Fifteen are checked by value below; the remaining
    // one, elapsedMs, differs from run to run.
    EXPECT_EQ(keys.size(), 16u);
    EXPECT_EQ(a["input"], path("a.png"));
    EXPECT_EQ(a["output"], path("a-4x.png"));
    EXPECT_EQ(a["sourceFormat"], "png");
    EXPECT_EQ(a["format"], "png");
    EXPECT_EQ(a["scale"], "4x");
    EXPECT_EQ(a["bytesIn"], fs::file_size(dir / "a.png"));
    EXPECT_EQ(a["bytesOut"], fs::file_size(dir / "a-4x.png"));
    EXPECT_EQ(a["sourceWidth"], 300);
    EXPECT_EQ(a["sourceHeight"], 20);
    EXPECT_EQ(a["width"], 1200);
    EXPECT_EQ(a["height"], 80);
    EXPECT_TRUE(a["quality"].is_null());
    EXPECT_EQ(a["lossless"], true);
    EXPECT_EQ(a["provider"], "CPU");
    EXPECT_EQ(a["warnings"], Json::array());

    // The stand-in repeats every pixel into a 4 x 4 block: the file is exactly that enlargement.
    EXPECT_TRUE(is_four_x_repetition(dir / "a-4x.png", opaque));

    const Json& b = items[1]["outcome"];
    EXPECT_EQ(b["format"], "jpeg");
    EXPECT_EQ(b["width"], 20);
    // The requested 150 comes back as 100, so the answer reports the quality after limiting, not
    // the one asked for.
    EXPECT_EQ(b["quality"], 100);
    EXPECT_EQ(b["lossless"], false);
    EXPECT_EQ(b["warnings"], Json::parse(R"([{"code":"alphaFlattened","detail":"#102030"}])"));
    // Decoding the written bytes shows that the content is JPEG, which the file name alone would
    // not prove.
    auto jpeg = imaging::load_image_rgba(morvane::testing::read_file(dir / "b-2x.jpg"), false);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->header.format, imaging::SourceFormat::Jpeg);

    // Comparing the whole object also rules out extra keys. The path is spliced into JSON text
    // without escaping, so it must contain no quotes or backslashes.
    EXPECT_EQ(items[2], Json::parse(R"({"index":2,"input":")" + path("a.png") +
                                    R"(","outcome":null,"error":"refusing to overwrite the source image","cancelled":false})"));

    // Each record is flattened to "index phase current/total percent". Using dump for the
    // percentage keeps 0.0 distinct from an integer 0. One finished tile of two gives 50.0; the
    // done record then reads 1/1 whatever the tile count was, and the refused item goes straight
    // to error with 0/0 and no running record.
    std::vector<std::string> seen;
    for (const Json& p : payloads(run, "morvane://upscale-progress"))
        seen.push_back(std::to_string(p["index"].get<int>()) + " " + p["phase"].get<std::string>() + " " +
                       std::to_string(p["tileCurrent"].get<int>()) + "/" + std::to_string(p["tileTotal"].get<int>()) +
                       " " + p["percent"].dump());
    EXPECT_EQ(seen, (std::vector<std::string>{"0 running 0/2 0.0", "0 running 1/2 50.0", "0 running 2/2 100.0",
                                              "0 done 1/1 100.0", "1 running 0/1 0.0", "1 running 1/1 100.0",
                                              "1 done 1/1 100.0", "2 error 0/0 0.0"}));
    // Eight equals the number of progress records listed above, so the batch emits no event under
    // another name.
    ASSERT_EQ(run.events.size(), 8u);
    // The finished item's record carries the same outcome as the answer.
    EXPECT_EQ(payloads(run, "morvane://upscale-progress")[3]["outcome"], a);
    EXPECT_EQ(payloads(run, "morvane://upscale-progress")[7]["error"], "refusing to overwrite the source image");
}

// The request names c-cut.jpg, but c-cut.png is written and reported. A caller must therefore take
// the final path from the outcome, not from its own request.
TEST_F(AiInvoke, RemovesTheBackgroundIntoAPngWhateverTheRequestedExtension) {
    install_models();
    write_file(dir / "c.jpg", make_jpeg(test_pattern(40, 30)));
    const Json requests = Json::array({{{"input", path("c.jpg")}, {"output", path("c-cut.jpg")}}});
    const Invocation run = invoke(dir.path(), "remove_bg_images", {{"requests", requests}});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.answer["ok"], true) << run.answer;
    const Json& item = run.answer["value"][0];
    const Json& c = item["outcome"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : c.items()) keys.push_back(key);
    // Nine of the ten keys are compared below; elapsedMs is left out because its value varies.
    EXPECT_EQ(keys.size(), 10u);
    EXPECT_EQ(c["input"], path("c.jpg"));
    EXPECT_EQ(c["output"], path("c-cut.png"));
    EXPECT_EQ(c["sourceFormat"], "jpeg");
    EXPECT_EQ(c["bytesIn"], fs::file_size(dir / "c.jpg"));
    EXPECT_EQ(c["bytesOut"], fs::file_size(dir / "c-cut.png"));
    EXPECT_EQ(c["width"], 40);
    EXPECT_EQ(c["height"], 30);
    EXPECT_EQ(c["provider"], "CPU");
    EXPECT_EQ(c["warnings"], Json::array());
    EXPECT_FALSE(fs::exists(dir / "c-cut.jpg"));

    const auto bytes = morvane::testing::read_file(dir / "c-cut.png");
    auto cut = imaging::load_image_rgba(bytes, false);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->header.format, imaging::SourceFormat::Png);
    EXPECT_EQ(cut->image.width, 40u);
    EXPECT_EQ(cut->image.height, 30u);

    const std::vector<Json> progress = payloads(run, "morvane://remove-bg-progress");
    // Unlike upscaling, this command sends just a running and a done record per finished item,
    // with no tile counts or percentage.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], Json::parse(R"({"index":0,"input":")" + path("c.jpg") +
                                       R"(","phase":"running","outcome":null,"error":null})"));
    EXPECT_EQ(progress[1]["phase"], "done");
    EXPECT_EQ(progress[1]["outcome"], c);
}

TEST_F(AiInvoke, HalfPrecisionExportsRunBothTools) {
    // The catalog's files keep float16 inputs and outputs, as these stand-ins do.
    install_models("upscale_x4_nearest_fp16.onnx", "segmentation_channel_sum_fp16.onnx");
    const imaging::RgbaImage source = test_pattern(30, 20);
    write_file(dir / "a.png", make_png(source));
    const Invocation up = invoke(dir.path(), "upscale_images",
                                 {{"requests", Json::array({{{"input", path("a.png")},
                                                             {"output", path("a-4x.png")},
                                                             {"scale", "4x"},
                                                             {"format", "png"}}})}});
    ASSERT_EQ(up.answer["ok"], true) << up.answer << up.err;
    ASSERT_TRUE(up.answer["value"][0]["error"].is_null()) << up.answer;
    // Bytes over 255 survive float16 exactly enough: the file is the plain 4x repetition.
    EXPECT_TRUE(is_four_x_repetition(dir / "a-4x.png", source));

    const Invocation cut = invoke(dir.path(), "remove_bg_images",
                                  {{"requests", Json::array({{{"input", path("a.png")}, {"output", path("a-cut.png")}}})}});
    ASSERT_EQ(cut.answer["ok"], true) << cut.answer << cut.err;
    EXPECT_TRUE(cut.answer["value"][0]["error"].is_null()) << cut.answer;
    EXPECT_TRUE(fs::exists(dir / "a-cut.png"));
}

// Bad model output is a failure of the item, not of the command: ok stays true, the item has an
// error and a null outcome, and no output file is left behind.
TEST_F(AiInvoke, ModelsAnsweringNotANumberFailTheirItems) {
    install_models("upscale_x4_nan.onnx", "segmentation_nan.onnx");
    write_file(dir / "a.png", make_png(test_pattern(30, 20)));
    const std::pair<std::string, Json> cases[] = {
        {"upscale_images",
         {{"input", path("a.png")}, {"output", path("a-4x.png")}, {"scale", "4x"}, {"format", "png"}}},
        {"remove_bg_images", {{"input", path("a.png")}, {"output", path("a-cut.png")}}},
    };
    for (const auto& [command, request] : cases) {
        // Json::array is spelled out because bare braces around a single Json value may be taken
        // as a copy of it instead of a one-element array.
        const Invocation run = invoke(dir.path(), command, {{"requests", Json::array({request})}});
        ASSERT_EQ(run.answer["ok"], true) << command << ": " << run.answer << run.err;
        EXPECT_EQ(run.answer["value"][0]["error"], "the model returned invalid values") << command;
        EXPECT_TRUE(run.answer["value"][0]["outcome"].is_null()) << command;
    }
    EXPECT_FALSE(fs::exists(dir / "a-4x.png"));
    EXPECT_FALSE(fs::exists(dir / "a-cut.png"));
}

// install_models is deliberately not called. A model that cannot be found fails the whole command,
// so ok is false and there is no item list, in contrast to the per-item errors of the other tests.
TEST_F(AiInvoke, AMissingModelFailsNamingItsDisplayNameWithoutAnyEvent) {
    write_file(dir / "a.png", make_png(test_pattern(8, 8)));
    struct Case {
        std::string command;
        Json request;
        std::string error;
    };
    // The first two messages use the display name, not the file name under which the model is
    // stored. An id that the catalog does not know gets its own message.
    const std::vector<Case> cases = {
        {"upscale_images",
         {{"input", path("a.png")}, {"output", path("o.png")}, {"scale", "2x"}, {"format", "png"}},
         "AI model '4xNomosWebPhoto_RealPLKSR' is not downloaded yet"},
        {"remove_bg_images", {{"input", path("a.png")}, {"output", path("o.png")}},
         "AI model 'BiRefNet_lite' is not downloaded yet"},
        {"remove_bg_images", {{"input", path("a.png")}, {"output", path("o.png")}, {"modelId", "no-such-model"}},
         "Unknown model id: no-such-model"},
    };
    for (const Case& c : cases) {
        const Invocation run = invoke(dir.path(), c.command, {{"requests", Json::array({c.request})}});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.answer, (Json{{"ok", false}, {"error", c.error}}));
        // No events means the refusal comes before the first item is announced as running.
        EXPECT_TRUE(run.events.empty()) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "o.png"));
}

// Having nothing to cancel is a normal answer, ok with the value false, not an error. Each command
// runs in its own invocation, so no batch is active.
TEST_F(AiInvoke, CancelAnswersFalseWhenNoBatchRuns) {
    for (const char* command : {"cancel_upscale", "cancel_remove_bg"}) {
        const Invocation run = invoke(dir.path(), command, Json::object());
        EXPECT_EQ(run.answer, (Json{{"ok", true}, {"value", false}})) << command;
    }
}

}  // namespace
}  // namespace morvane::app
