// The subject-detection commands: end to end through morvane-invoke with the stand-in model in a
// temporary models folder (alpha, model and missing-model answers, the engine refusal, the batch
// with its events, the capabilities record), and in one process where the cache outlives a call
// (absent and null engines share "auto"; a model deletion empties the cache).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "app/model_invoke_test.hpp"
#include "app/model_command_rows.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Checks where a subject's bounds come from: the picture's own transparency, the segmentation
// model, or an error that asks for the model. The tests draw one known square with picture(), on a
// clear or an opaque background, so the expected box can be worked out by hand. SubjectInvoke runs
// each command in a new child process, so nothing is remembered between its calls. The cache is
// therefore tested through one Harness that stays alive for several calls.
const std::string kModelRequired = "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16";

// The white square covers the second quarter of each axis. At 160 x 120 that is columns 40 to 79
// and rows 30 to 59, so its box is x 40, y 30, width 40, height 30. Only the background takes the
// given alpha: 0 makes a sticker, 255 an opaque photo.
imaging::RgbaImage picture(uint32_t w, uint32_t h, uint8_t background_alpha) {
    imaging::RgbaImage image{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h), 0)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Widening y first makes the index size_t arithmetic, so it cannot wrap at 32 bits for
            // large pictures.
            uint8_t* p = image.pixels.data() + (size_t{y} * w + x) * 4;
            const bool inside = x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2;
            p[0] = p[1] = p[2] = inside ? 255 : 0;
            p[3] = inside ? 255 : background_alpha;
        }
    }
    return image;
}

class SubjectInvoke : public morvane::testing::ModelInvokeTest {
protected:
    // A white square on black (opaque) or on a clear canvas (a sticker).
    std::string image(const std::string& name, uint8_t background_alpha) {
        const fs::path file = root / name;
        morvane::testing::write_file(file, morvane::testing::make_png(picture(160, 120, background_alpha)));
        return file.string();
    }
};

TEST_F(SubjectInvoke, BoundsFromAlphaFromTheModelOrTheModelPrompt) {
    const std::string opaque = image("opaque.png", 255);
    const std::string sticker = image("sticker.png", 0);

    // Must run before install_model(): an opaque picture gives no alpha to go by, so the answer is
    // the request for the model.
    auto prompt = invoke("detect_subject_bounds", {{"path", opaque}});
    EXPECT_EQ(prompt.answer(), (Json{{"ok", false}, {"error", kModelRequired}})) << prompt.out << prompt.err;

    // The model is still missing here. The sticker is answered from its alpha even though the
    // engine is named as birefnet, and its box is exact.
    auto alpha = invoke("detect_subject_bounds", {{"path", sticker}, {"engine", "birefnet"}});
    Json answer = alpha.answer();
    ASSERT_EQ(answer["ok"], true) << alpha.out << alpha.err;
    EXPECT_EQ(answer["value"]["source"], "alpha");
    EXPECT_EQ(answer["value"]["confidence"], 0.99);
    EXPECT_EQ(answer["value"]["subject"], (Json{{"x", 40.0}, {"y", 30.0}, {"width", 40.0}, {"height", 30.0}}));
    EXPECT_EQ(answer["value"]["path"], sticker);
    EXPECT_EQ(answer["value"]["cached"], false);

    install_model();
    auto model = invoke("detect_subject_bounds", {{"path", opaque}, {"engine", nullptr}});
    answer = model.answer();
    ASSERT_EQ(answer["ok"], true) << model.out << model.err;
    const Json& d = answer["value"];
    EXPECT_EQ(d["source"], "birefnet");
    EXPECT_EQ(d["confidence"], 0.92);
    // The model's box is allowed to be 2.5 pixels off, unlike the exact box from alpha.
    EXPECT_NEAR(d["subject"]["x"].get<double>(), 40, 2.5);
    EXPECT_NEAR(d["subject"]["width"].get<double>(), 40, 2.5);  // the matte's soft edge
    EXPECT_EQ(d["width"], 160);
    EXPECT_EQ(d["faces"], Json::array());
    // Members in their written order.
    std::vector<std::string> keys;
    // The order is checked on the raw text because nlohmann::json sorts its keys when parsing.
    // Just the first output line is used, the one that holds the answer.
    const std::string line = model.out.substr(0, model.out.find('\n'));
    for (const char* key : {"\"path\"", "\"width\"", "\"height\"", "\"subject\"", "\"centroid\"", "\"faces\"",
                            "\"source\"", "\"confidence\"", "\"elapsedMs\"", "\"cached\""}) {
        EXPECT_NE(line.find(key), std::string::npos) << key;
        if (!keys.empty()) {
            // Compares each key's first occurrence with the one before it. "width" and "height"
            // also occur inside "subject", but the outer ones come first and are the ones found.
            EXPECT_LT(line.find(keys.back()), line.find(key)) << key;
        }
        keys.push_back(key);
    }
}

TEST_F(SubjectInvoke, ArgumentRefusals) {
    // Engine names are case-sensitive, so "Auto" is refused. The file x.png need not exist, since
    // the arguments are refused before it is opened.
    auto wrong = invoke("detect_subject_bounds", {{"path", "x.png"}, {"engine", "Auto"}});
    EXPECT_EQ(wrong.answer()["error"],
              "invalid args `engine` for command `detect_subject_bounds`: unknown variant `Auto`, expected `auto` or "
              "`birefnet`");
    auto braces = invoke("detect_subjects_batch", {{"paths", Json::array()}, {"engine", {{"birefnet", Json::object()}}}});
    EXPECT_EQ(braces.answer()["error"],
              "invalid args `engine` for command `detect_subjects_batch`: invalid type: map, expected unit");
    auto no_path = invoke("detect_subject_bounds", Json::object());
    EXPECT_EQ(no_path.answer()["error"],
              "invalid args `path` for command `detect_subject_bounds`: command detect_subject_bounds missing required "
              "key path");
}

TEST_F(SubjectInvoke, BatchWithEventsAndAMissingFile) {
    install_model();
    // One path for each way an item can end: bounds from alpha, a file that cannot be read, and
    // bounds from the model. The unreadable one in the middle must not stop the one after it.
    const std::vector<std::string> paths = {image("a.png", 0), (root / "missing.png").string(), image("b.png", 255)};
    auto run = invoke("detect_subjects_batch", {{"paths", paths}, {"engine", "auto"}});
    const Json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const Json& items = answer["value"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["detection"]["source"], "alpha");
    EXPECT_TRUE(items[1]["detection"].is_null());
    EXPECT_EQ(items[1]["error"], "cannot read " + paths[1] + ": No such file or directory");
    EXPECT_EQ(items[1]["cancelled"], false);
    EXPECT_EQ(items[2]["detection"]["source"], "birefnet");
    std::vector<Json> events;
    for (const auto& [name, payload] : run.events()) {
        if (name == "morvane://subject-detect-progress") events.push_back(payload);
    }
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Compared without sorting, so the events have to arrive in request order as well as match
        // the reply.
        EXPECT_EQ(events[i], items[i]);
        EXPECT_EQ(items[i]["index"], i);
        EXPECT_EQ(items[i]["path"], paths[i]);
    }

    // This is a new process with no batch running, so the cancel succeeds as a command but reports
    // false.
    auto cancel = invoke("cancel_detect_subjects", Json::object());
    EXPECT_EQ(cancel.answer(), (Json{{"ok", true}, {"value", false}}));
    auto empty = invoke("detect_subjects_batch", {{"paths", Json::array()}});
    EXPECT_EQ(empty.answer(), (Json{{"ok", true}, {"value", Json::array()}}));
    EXPECT_TRUE(empty.events().empty());
}

TEST_F(SubjectInvoke, CapabilitiesAreFixed) {
    auto run = invoke("subject_detect_capabilities", Json::object());
    // Comparing the raw line fixes the order of the members too, which a comparison of parsed JSON
    // would not notice.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              R"({"ok":true,"value":{"visionAvailable":false,"visionForegroundAvailable":false,"platform":"linux"}})");
}

TEST(SubjectCommandsInProcess, AbsentAndNullEnginesShareAutoAndDeletionEmptiesTheCache) {
    morvane::testing::TempDir dir;
    const fs::path sticker = dir / "sticker.png";
    morvane::testing::write_file(sticker, morvane::testing::make_png(picture(64, 64, 0)));
    testing::Harness harness;
    install_model_files(harness.state);

    // Returns the reply's "cached" flag. A failed command is recorded and counts as not cached,
    // and its text is then not parsed for the flag.
    auto cached = [&](const Json& payload) {
        const CommandReply reply = harness.call("detect_subject_bounds", payload);
        EXPECT_TRUE(reply.ok) << reply.text;
        return reply.ok && Json::parse(reply.text)["cached"].get<bool>();
    };
    // The first call fills the entry for "auto". The null and the explicit "auto" calls then hit
    // it, while "birefnet" has a key of its own and misses, which makes 2 entries from 4 calls.
    EXPECT_FALSE(cached({{"path", sticker.string()}}));
    EXPECT_TRUE(cached({{"path", sticker.string()}, {"engine", nullptr}}));
    EXPECT_TRUE(cached({{"path", sticker.string()}, {"engine", "auto"}}));
    EXPECT_FALSE(cached({{"path", sticker.string()}, {"engine", "birefnet"}}));
    EXPECT_EQ(harness.state.subject_detect.cached_count(), 2u);

    // Empties the cache directly, without deleting a model through a command. The same picture
    // must then be detected afresh, although neither the file nor the engine has changed.
    harness.state.models.release_model_users();
    EXPECT_EQ(harness.state.subject_detect.cached_count(), 0u);
    EXPECT_FALSE(cached({{"path", sticker.string()}}));
}

}  // namespace
}  // namespace morvane::app
