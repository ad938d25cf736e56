// The mockup export and copy through the headless runners: rocket.jpg in every drawn shell to the
// three formats (no network), the overwrite guards, the forced ".png", the quality limits and the
// next free name; copies handed to a recording clipboard and deleted; and a raster device fetched
// from the loopback HTTPS catalog service before it is drawn.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imaging/image_loader.hpp"
#include "mockup/mockup_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/invoke_steps.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::InvokeStep;

// Starts from a procedural device and lays `extra` over it. The merge is shallow: a top-level key
// in `extra` replaces the whole value under that key, so passing "device" would drop the shell and
// the address bar text.
json card_config(const std::string& shell, json extra = json::object()) {
    json config = {{"device", {{"kind", "procedural"}, {"shell", shell}, {"addressBarText", "morvane.app"}}}};
    config.update(extra);
    return config;
}

// Keys in `extra` such as "overwrite", "quality" or "slots" land beside "input" and "output"
// inside the request, not inside the config. The result is wrapped once more under "request",
// which is the argument shape the command takes.
json export_request(const std::string& input, const std::string& output, const std::string& format,
                    json config, json extra = json::object()) {
    json request = {{"input", input}, {"output", output}, {"config", std::move(config)}, {"format", format}};
    request.update(extra);
    return {{"request", request}};
}

std::string file_text(const fs::path& path) { return mockup::testing::read_file(path); }

class MockupExportInvoke : public morvane::testing::InvokeSteps {};

// Seven shells times three formats make 21 steps, sent in a single run. `outputs` is filled in
// step with `steps`, so reply i is checked against the path and format at index i; a new step
// needs its entry in both lists.
TEST_F(MockupExportInvoke, EveryShellToEveryFormat) {
    const std::string rocket = photo("rocket.jpg");
    std::vector<InvokeStep> steps;
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const char* shell : {"safari-light", "safari-dark", "chrome-light", "chrome-dark", "minimal-light",
                              "minimal-dark", "card-plain"}) {
        // The format name and the file extension are kept apart because they differ for JPEG:
        // "jpeg" is written to ".jpg".
        for (auto [format, extension] : std::vector<std::pair<std::string, std::string>>{
                 {"jpeg", ".jpg"}, {"png", ".png"}, {"webp", ".webp"}}) {
            const std::string output = (root / "out" / (std::string(shell) + extension)).string();
            steps.push_back({"mockup_export", export_request(rocket, output, format, card_config(shell))});
            outputs.emplace_back(output, format);
        }
    }
    const auto replies = run(steps);
    for (size_t i = 0; i < replies.size(); ++i) {
        const json& reply = replies[i];
        ASSERT_EQ(reply["ok"], true) << reply;
        const json& value = reply["value"];
        std::vector<std::string> keys;
        for (const auto& [key, _] : value.items()) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        // The whole key list is compared, so a member that is added to the reply fails here just
        // as a missing one does. Sorting first keeps the member order out of the check.
        EXPECT_EQ(keys, (std::vector<std::string>{"bytesIn", "bytesOut", "elapsedMs", "height", "input", "output",
                                                  "outputFormat", "sourceFormat", "width"}));
        EXPECT_EQ(value["input"], rocket);
        EXPECT_EQ(value["output"], outputs[i].first);
        // This describes the input file, so it stays "jpeg" even when the output is PNG or WebP.
        EXPECT_EQ(value["sourceFormat"], "jpeg");
        EXPECT_EQ(value["outputFormat"], outputs[i].second);
        // The config sets no canvasPreset, and the seven shells must still give one common canvas
        // of 1920 x 1440.
        EXPECT_EQ(value["width"], 1920);
        EXPECT_EQ(value["height"], 1440);
        EXPECT_EQ(value["bytesIn"], fs::file_size(rocket));
        // The reported sizes are compared with the files on disk, so the reply has to count the
        // bytes that were really written.
        EXPECT_EQ(value["bytesOut"], fs::file_size(outputs[i].first));
        EXPECT_TRUE(value["elapsedMs"].is_number_unsigned());
        // The decoder gets bytes and no path, so the format it reports comes from the file's
        // content. A PNG stored under a ".webp" name would be caught here.
        const auto probed = imaging::load_image_rgba(morvane::testing::read_file(outputs[i].first), false);
        ASSERT_TRUE(probed) << outputs[i].first;
        EXPECT_EQ(json(probed->header.format == imaging::SourceFormat::Jpeg   ? "jpeg"
                       : probed->header.format == imaging::SourceFormat::Png ? "png"
                                                                              : "webp"),
                  value["outputFormat"]);
    }
}

// Nine requests go through one run, and the checks below address them by position: 0 and 1 are
// refused, 2 changes its format, 3 to 6 are quality pairs, and 7 and 8 share an output path.
// Inserting a request shifts the indices after it.
TEST_F(MockupExportInvoke, GuardsFormatRulesQualityAndFreeNames) {
    const std::string rocket = photo("rocket.jpg");
    const std::string other = photo("coffee.png");
    const json small = card_config("card-plain", {{"canvasPreset", "1:1"}});
    const json transparent = card_config("card-plain", {{"canvasPreset", "1:1"}, {"background", {{"mode", "transparent"}}}});
    json slots = json::array();
    // The second picture reaches the request through the slots alone, since its main input is the
    // rocket. Request 1 writes to that second picture, so its refusal shows that slot inputs are
    // compared with the output too.
    for (const std::string& input : {rocket, other})
        slots.push_back({{"input", input}, {"device", {{"kind", "procedural"}, {"shell", "minimal-dark"}}}});
    const std::string out = (root / "mockup.jpg").string();
    // The first two requests set "overwrite" to true, which shows that this flag does not lift the
    // protection of the input files.
    const auto r = run({
        {"mockup_export", export_request(rocket, rocket, "jpeg", small, {{"overwrite", true}})},
        {"mockup_export", export_request(rocket, other, "png", small, {{"overwrite", true}, {"slots", slots}})},
        {"mockup_export", export_request(rocket, (root / "transparent.jpg").string(), "jpeg", transparent)},
        {"mockup_export", export_request(rocket, (root / "q0.jpg").string(), "jpeg", small, {{"quality", 0}})},
        {"mockup_export", export_request(rocket, (root / "q10.jpg").string(), "jpeg", small, {{"quality", 10}})},
        {"mockup_export", export_request(rocket, (root / "q200.webp").string(), "webp", small, {{"quality", 200}})},
        {"mockup_export", export_request(rocket, (root / "q100.webp").string(), "webp", small, {{"quality", 100}})},
        {"mockup_export", export_request(rocket, out, "jpeg", small)},
        {"mockup_export", export_request(rocket, out, "jpeg", small)},
    });
    EXPECT_EQ(r[0]["error"], "Refusing to overwrite the original screenshot in place");
    EXPECT_EQ(r[1]["error"], "Refusing to overwrite an input screenshot in place");
    // Equal sizes with the fixtures show that the refusals came before anything was written over
    // the two inputs.
    EXPECT_EQ(fs::file_size(rocket), fs::file_size(morvane::testing::fixture_path("rocket.jpg")));
    EXPECT_EQ(fs::file_size(other), fs::file_size(morvane::testing::fixture_path("coffee.png")));

    ASSERT_EQ(r[2]["ok"], true) << r[2];
    // JPEG cannot hold transparency, so a transparent background turns the requested "jpeg" into
    // "png" and the name follows: transparent.jpg becomes transparent.png, and nothing is left
    // under the requested name.
    EXPECT_EQ(r[2]["value"]["outputFormat"], "png");
    EXPECT_EQ(r[2]["value"]["output"], (root / "transparent.png").string());
    EXPECT_FALSE(fs::exists(root / "transparent.jpg"));
    // A PNG file starts with the byte 0x89 followed by the letters "PNG", so the substring skips
    // one byte.
    EXPECT_EQ(file_text(root / "transparent.png").substr(1, 3), "PNG");

    for (int i = 3; i <= 8; ++i) ASSERT_EQ(r[i]["ok"], true) << r[i];
    // Identical bytes show the limits at work: quality 0 encodes like 10, and 200 like 100. The
    // comparison relies on the encoders giving the same bytes for the same picture and settings.
    EXPECT_EQ(file_text(root / "q0.jpg"), file_text(root / "q10.jpg"));
    EXPECT_EQ(file_text(root / "q200.webp"), file_text(root / "q100.webp"));
    // Two empty files would also compare equal, so this rules that case out for the JPEG pair.
    EXPECT_NE(file_text(root / "q10.jpg").size(), 0u);
    EXPECT_EQ(r[7]["value"]["output"], out);
    // Neither request sets "overwrite". The first takes mockup.jpg, and the second finds it taken
    // and moves on to mockup-2.jpg, so the order of these two steps matters.
    EXPECT_EQ(r[8]["value"]["output"], (root / "mockup-2.jpg").string());
}

// The runner that reads a test catalog and service and records the clipboard.
struct InvokeRun {
    std::string out;
    std::string err;
    // Standard output carries one JSON answer a line. Parsing runs without exceptions: a line that
    // is not JSON becomes a discarded value, still counted, and then fails the comparison in the
    // test that reads it.
    std::vector<json> answers() const {
        std::vector<json> list;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) list.push_back(json::parse(line, nullptr, false));
        return list;
    }
};

// Makes one shell word of the text. Precondition: the text holds no single quote, because that
// would end the word early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

class MockupCopyAndRasterInvoke : public ::testing::Test {
protected:
    // The catalog's addresses depend on the server's own address, so they are filled in once the
    // server exists and before `invoke` writes the catalog out.
    MockupCopyAndRasterInvoke() : certs_(morvane::testing::TestCertificates::make(work.path())), server(certs_) {
        catalog.base_url = server.url("/device-frames/assets");
    }

    // Mirrors the XDG_CACHE_HOME that `invoke` sets, so both must change together.
    fs::path cache_folder() const { return work / "cache" / "app.morvane.desktop" / "mockup-clipboard"; }
    fs::path clipboard_log() const { return work / "clipboard.log"; }

    // Runs the steps in one process, so later steps can find what earlier ones stored. The catalog
    // is written out here at call time; changes made to it afterwards do not reach the runner. The
    // exit code is not compared, so tests check the number of answers instead.
    InvokeRun invoke(const std::vector<std::pair<std::string, json>>& steps) {
        mockup::testing::write_file(work / "snapshot.json", catalog.text());
        // Proxy variables are removed so that requests go straight to the loopback server. The
        // `timeout` bounds a hung runner; it ends with an ordinary exit code of its own, so a hang
        // shows up as too few answers and not in the exit check below.
        std::string command = "env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY XDG_DATA_HOME=" +
                              quoted((work / "data").string()) + " XDG_CACHE_HOME=" + quoted((work / "cache").string()) +
                              " MORVANE_TEST_DEVICE_SNAPSHOT=" + quoted((work / "snapshot.json").string()) +
                              " MORVANE_TEST_DEVICE_SERVICE=" + quoted(server.url("")) +
                              " MORVANE_TEST_CA_FILE=" + quoted(certs_.ca_file.string()) +
                              " MORVANE_TEST_CLIPBOARD_LOG=" + quoted(clipboard_log().string()) + " timeout 120 " +
                              quoted(MORVANE_INVOKE_TEST_SERVER_BIN);
        for (size_t i = 0; i < steps.size(); ++i) {
            const fs::path payload = work / ("payload" + std::to_string(i));
            mockup::testing::write_file(payload, steps[i].second.dump());
            // The JSON goes through a file and a quoted command substitution, so its quotes and
            // spaces need no escaping and it still arrives as one argument.
            command += " " + steps[i].first + " \"$(cat " + quoted(payload.string()) + ")\"";
        }
        command += " >" + quoted((work / "out").string()) + " 2>" + quoted((work / "err").string());
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw));
        return {file_text(work / "out"), file_text(work / "err")};
    }

    /// A 100 x 200 frame of the catalog's geometry (screen at (1, 2), 98 x 196) and its mask.
    void real_phone_pictures() {
        imaging::RgbaImage frame{100, 200, std::vector<uint8_t>(100 * 200 * 4)};
        imaging::RgbaImage mask{100, 200, std::vector<uint8_t>(100 * 200 * 4)};
        for (uint32_t y = 0; y < 200; ++y) {
            for (uint32_t x = 0; x < 100; ++x) {
                // Half-open ranges: columns 1 to 98 and rows 2 to 197, which gives 98 x 196 and
                // leaves a bezel one pixel wide at the sides and two pixels high at the top and
                // bottom.
                const bool screen = x >= 1 && x < 99 && y >= 2 && y < 198;
                // Four bytes a pixel, row by row: pixel (1, 2) starts at (2 * 100 + 1) * 4 = 804.
                uint8_t* f = frame.pixels.data() + (y * 100 + x) * 4;
                uint8_t* m = mask.pixels.data() + (y * 100 + x) * 4;
                // The frame is dark and opaque around the screen and fully transparent inside it,
                // so the screenshot can show through.
                f[0] = 20, f[1] = 20, f[2] = 30, f[3] = screen ? 0 : 255;
                // The mask says the same in brightness instead of alpha: white for the screen,
                // black elsewhere, opaque throughout.
                m[0] = m[1] = m[2] = screen ? 255 : 0, m[3] = 255;
            }
        }
        const auto text = [](const morvane::testing::Bytes& b) { return std::string(b.begin(), b.end()); };
        // Lossless encoding keeps the bezel colour and the one-pixel edges exact, which the pixel
        // check of the raster test depends on. The replies copy this content, so it has to be set
        // before the routes are.
        catalog.black_frame.content = text(morvane::testing::make_webp(frame, {.lossless = true, .alpha = true}));
        catalog.phone_mask.content = text(morvane::testing::make_webp(mask, {.lossless = true}));
    }

    // Declared first on purpose: members are built in this order, the certificates are written
    // into this folder, and the server needs the certificates.
    morvane::testing::TempDir work;
    morvane::testing::TestCertificates certs_;
    morvane::testing::HttpsTestServer server;
    mockup::testing::TestCatalog catalog;
};

// Three equal requests in one process show that the number in the file name goes up with each copy
// although the earlier files are already gone.
TEST_F(MockupCopyAndRasterInvoke, CopiesGoToTheClipboardNumberedAndLeaveNoFile) {
    const std::string rocket = (work / "rocket.jpg").string();
    fs::copy_file(morvane::testing::fixture_path("rocket.jpg"), rocket);
    const json request = {{"request", {{"input", rocket}, {"config", card_config("safari-dark")}}}};
    const InvokeRun run = invoke({{"mockup_copy", request}, {"mockup_copy", request}, {"mockup_copy", request}});
    const auto answers = run.answers();
    ASSERT_EQ(answers.size(), 3u) << run.err;
    // Compared as a whole object, so an extra member in the answer would fail as well.
    for (const json& answer : answers) EXPECT_EQ(answer, json({{"ok", true}, {"value", nullptr}}));
    std::istringstream log(file_text(clipboard_log()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const std::string& line = lines[n - 1];
        // A log line is the copied file's path, a tab, and then what was found at that path;
        // "missing" there would mean the file was gone when the clipboard received it.
        const std::string expected = (cache_folder() / ("mockup-clip-" + std::to_string(n) + ".png")).string() + "\t";
        EXPECT_TRUE(line.starts_with(expected)) << line;
        EXPECT_NE(line.substr(expected.size()), "missing") << "the file is there while it is copied";
    }
    ASSERT_TRUE(fs::is_directory(cache_folder()));
    // The folder stays, while the three files in it have been removed.
    EXPECT_TRUE(fs::is_empty(cache_folder()));
    EXPECT_TRUE(server.requests().empty()) << "a drawn shell fetches nothing";
}

// The pictures are replaced before the routes are set, and the routes before the runner starts.
// Export and copy then share one process and one data directory.
TEST_F(MockupCopyAndRasterInvoke, ARasterDeviceIsFetchedThenDrawn) {
    real_phone_pictures();
    // The thumbnail is served too: it is part of what gets fetched, which is why three requests
    // are expected below.
    for (const auto* asset : {&catalog.black_frame, &catalog.phone_mask, &catalog.black_thumb})
        server.route("/device-frames/assets/" + asset->file, {morvane::testing::Reply::ok(asset->content)});
    const std::string rocket = (work / "rocket.jpg").string();
    fs::copy_file(morvane::testing::fixture_path("rocket.jpg"), rocket);
    const json config = {{"device", {{"kind", "raster"}, {"deviceId", "phone"}, {"variantId", "black"}}},
                         {"canvasPreset", "9:16"}};
    const std::string output = (work / "phone.png").string();
    const InvokeRun run = invoke({{"mockup_export", export_request(rocket, output, "png", config)},
                                  {"mockup_copy", {{"request", {{"input", rocket}, {"config", config}}}}}});
    const auto answers = run.answers();
    ASSERT_EQ(answers.size(), 2u) << run.err;
    ASSERT_EQ(answers[0]["ok"], true) << answers[0];
    // The "9:16" preset gives a canvas of 1080 x 1920.
    EXPECT_EQ(answers[0]["value"]["width"], 1080);
    EXPECT_EQ(answers[0]["value"]["height"], 1920);
    EXPECT_EQ(answers[1], json({{"ok", true}, {"value", nullptr}}));
    // Fetched once for both; the second call found the files in place.
    EXPECT_EQ(server.requests().size(), 3u);

    // The frame's dark bezel is drawn: the device's edge at mid height (box 768 x 1536 at (156, 192), 7.68 pixels a frame pixel).
    auto picture = imaging::load_image_rgba(morvane::testing::read_file(output), false);
    ASSERT_TRUE(picture);
    // Reads the pixel at x = 159, y = 960. The device's left edge is at 156 and its one-pixel
    // bezel covers 7.68 canvas pixels, up to about 163.7, so this point is three pixels inside it.
    // Rows are 1080 pixels wide.
    const uint8_t* p = picture->image.pixels.data() + (size_t(960) * 1080 + 159) * 4;
    // The bezel was drawn as (20, 20, 30); the limits leave room for scaling and blending but
    // exclude a bright background.
    EXPECT_LT(p[0], 40);
    EXPECT_LT(p[2], 50);
}

// One asset answers 404 while the other two are served, so a single failure has to end the whole
// command.
TEST_F(MockupCopyAndRasterInvoke, AFailedDownloadEndsTheCommandBeforeAnythingIsWritten) {
    server.route("/device-frames/assets/" + catalog.black_frame.file, {morvane::testing::Reply(404, {}, "gone")});
    server.route("/device-frames/assets/" + catalog.phone_mask.file, {morvane::testing::Reply::ok(catalog.phone_mask.content)});
    server.route("/device-frames/assets/" + catalog.black_thumb.file, {morvane::testing::Reply::ok(catalog.black_thumb.content)});
    const std::string rocket = (work / "rocket.jpg").string();
    fs::copy_file(morvane::testing::fixture_path("rocket.jpg"), rocket);
    const json config = {{"device", {{"kind", "raster"}, {"deviceId", "phone"}, {"variantId", "black"}}}};
    const std::string output = (work / "phone.jpg").string();
    // The copy answers the asset failure too, before it would need the cache folder.
    const InvokeRun run = invoke({{"mockup_export", export_request(rocket, output, "jpeg", config)},
                                  {"mockup_copy", {{"request", {{"input", rocket}, {"config", config}}}}}});
    const auto answers = run.answers();
    ASSERT_EQ(answers.size(), 2u) << run.err;
    for (const json& answer : answers) {
        ASSERT_EQ(answer["ok"], false) << answer;
        // The prefix alone is compared, because the text after it depends on which asset and which
        // failure is named.
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Failed downloading device asset ")) << answer;
    }
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(cache_folder()));
    // Without a clipboard log, the copy cannot have reached the clipboard step.
    EXPECT_FALSE(fs::exists(clipboard_log()));
}

}  // namespace
}  // namespace morvane::app
