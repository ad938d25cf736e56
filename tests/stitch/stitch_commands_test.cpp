// The stitch commands end to end through the morvane-invoke executable on real photos: the files
// written and the result fields, the source guard, numbered names, the formats' side limits, and
// the copy's scratch file, which never outlives the command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_format.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::stitch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Pairs a command's answer with what its run left on disk. The folder is inspected inside invoke,
// while the run's temporary root is still in scope, so the tests can ask about it later.
struct Invoked {
    json answer;
    bool scratch_left = false;  ///< a file left in the copy's scratch folder
};

// Each call runs the command in a child process with a fresh root, so no state passes from one
// command to the next. The exit status is expected to be 0 even for a refused command: a refusal
// shows in the answer's ok field, which value_of and error_of check.
Invoked invoke(const std::string& name, const json& payload) {
    TempDir root;
    const testing::InvokeChild child = testing::run_invoke_child(root.path(), name, payload);
    EXPECT_EQ(child.status, 0) << name << ": " << child.err;
    Invoked run{child.answer()};
    std::error_code ignored;
    // With the error_code overload a missing cache folder gives an end iterator instead of an
    // exception, so the loop body is skipped and scratch_left stays false. The match is on the
    // name of the direct parent folder, at whatever depth under cache it lies.
    for (const auto& entry : fs::recursive_directory_iterator(root / "cache", ignored))
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "stitch-clipboard")
            run.scratch_left = true;
    return run;
}

// The default of false makes an answer without an ok field fail here too. The check does not stop
// the test, so a failed command yields a null value and the comparisons after it fail as well.
json value_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    return run.answer.value("value", json());
}

// The mirror of value_of: the default is true, so a missing ok field is not taken for a refusal.
// An answer without an error text gives an empty string, which matches none of the expected
// messages.
std::string error_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump();
    return run.answer.value("error", std::string());
}

// The tests work on copies because one of them names its own source as the output; a guard that
// failed would then damage the copy and not the shared fixture.
fs::path copy_fixture(const TempDir& dir, const std::string& name) {
    fs::copy_file(testing::fixture_path(name), dir / name);
    return dir / name;
}

// Sets the place and the fit and leaves out the turn, the flips and the radius, so the plain slots
// also show that a request is accepted without those fields.
json slot(const fs::path& input, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::string& fit = "cover") {
    return {{"input", input.string()}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"fit", fit}};
}

// Takes base by value, so the caller's object stays as it was. Keys in extra replace those of the
// same name and the others are added.
json with(json base, const json& extra) {
    base.update(extra);
    return base;
}

// Leaves out background, overwrite and quality; a test that needs one adds it to the returned
// object.
json request(const fs::path& output, uint32_t w, uint32_t h, const std::string& format, json slots) {
    return {{"output", output.string()}, {"canvasWidth", w}, {"canvasHeight", h}, {"format", format},
            {"slots", std::move(slots)}};
}

TEST(StitchCommands, StripsAndGridsOfPhotosInEveryFormat) {
    TempDir dir;
    const fs::path rocket = copy_fixture(dir, "rocket.jpg");   // 640 x 427
    const fs::path coffee = copy_fixture(dir, "coffee.png");   // 600 x 400
    const fs::path chelsea = copy_fixture(dir, "chelsea.png"); // 451 x 300
    const auto rocket_bytes = testing::read_file(rocket);
    struct Case {
        std::string name;
        std::string format;
        uint32_t width, height;
        json slots;
        // The requests name no quality, so the 92 expected for JPEG and WebP is the value the
        // command falls back to. PNG reports null together with lossless true.
        json quality;
        bool lossless;
    };
    // The sizes follow from the photos. At width 320 the 640 x 427 photo is 213.5 tall, hence
    // cells of 214, a gap of 4 and a second cell at 218. At height 300 the 600 x 400 photo is 450
    // wide and starts at 451 + 8 = 459. The grid is 200 + 4 + 200 = 404 on each side.
    const std::vector<Case> cases = {
        {"vertical strip", "jpeg", 320, 2 * 214 + 4,
         json::array({slot(rocket, 0, 0, 320, 214, "contain"), slot(coffee, 0, 218, 320, 214, "contain")}), 92, false},
        {"horizontal strip", "png", 451 + 450 + 8, 300,
         json::array({slot(chelsea, 0, 0, 451, 300), slot(coffee, 459, 0, 450, 300)}), nullptr, true},
        {"2 x 2 grid with a turned cell", "webp", 404, 404,
         json::array({slot(rocket, 0, 0, 200, 200), slot(coffee, 204, 0, 200, 200), slot(chelsea, 0, 204, 200, 200),
                      with(slot(rocket, 204, 204, 200, 200), {{"rotate", 90}, {"flipH", true}, {"radius", 30}})}),
         92, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / ("out-" + c.format + (c.format == "jpeg" ? ".jpg" : "." + c.format));
        json payload = request(output, c.width, c.height, c.format, c.slots);
        payload["background"] = "#202020";
        const json result = value_of(invoke("stitch_images", {{"request", payload}}));
        EXPECT_EQ(result["output"], output.string());
        EXPECT_EQ(result["format"], c.format);
        EXPECT_EQ(result["width"], c.width);
        EXPECT_EQ(result["height"], c.height);
        EXPECT_EQ(result["slotCount"], c.slots.size());
        EXPECT_EQ(result["quality"], c.quality);
        EXPECT_EQ(result["lossless"], c.lossless);
        // Even JPEG gives no warning here, because the request does not ask for a transparent
        // canvas and nothing has to be flattened.
        EXPECT_EQ(result["warnings"], json::array());
        EXPECT_TRUE(result["elapsedMs"].is_number_unsigned());
        // Has to stop the test on failure: fs::file_size below throws when the file does not
        // exist.
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(result["bytesOut"], fs::file_size(output));
        const auto bytes = testing::read_file(output);
        // The format is read from the bytes, so a file with the right extension but another
        // encoding fails.
        auto format = imaging::sniff_image_format(bytes);
        ASSERT_TRUE(format);
        EXPECT_EQ(imaging::source_format_name(*format), c.format);
        auto decoded = imaging::load_image_rgba(bytes, false);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->image.width, c.width);
        EXPECT_EQ(decoded->image.height, c.height);
        EXPECT_FALSE(decoded->icc_profile) << "no profile is written";
    }
    EXPECT_EQ(testing::read_file(rocket), rocket_bytes) << "sources are left alone";

    // The JPEG strip's gap shows the background; the slot itself shows the photo.
    auto strip = imaging::load_image_rgba(testing::read_file(dir / "out-jpeg.jpg"), false);
    ASSERT_TRUE(strip);
    // The first slot ends at row 213 and the second starts at 218, so row 216 lies in the gap;
    // column 160 is the middle of the 320. The tolerance of 3 below allows for JPEG loss around
    // the background's 0x20.
    const uint8_t* gap = strip->image.pixels.data() + (uint64_t{216} * 320 + 160) * 4;
    EXPECT_NEAR(gap[0], 0x20, 3);
    EXPECT_NEAR(gap[2], 0x20, 3);
}

TEST(StitchCommands, GuardsTheSourcesAndNumbersAnExistingOutput) {
    TempDir dir;
    const fs::path rocket = copy_fixture(dir, "rocket.jpg");
    const auto before = testing::read_file(rocket);
    json guarded = request(rocket, 100, 100, "jpeg", json::array({slot(rocket, 0, 0, 100, 100)}));
    // Overwriting is allowed on purpose, so the refusal must come from the source check and not
    // from the file already being there.
    guarded["overwrite"] = true;
    EXPECT_EQ(error_of(invoke("stitch_images", {{"request", guarded}})), "output path must not overwrite a source image");
    EXPECT_EQ(testing::read_file(rocket), before);
    // The same file by another spelling is still the source.
    guarded["output"] = (dir / "." / "rocket.jpg").string();
    // Joining paths keeps the "." part, so the two strings differ while naming one file; comparing
    // the text alone would let this request through.
    EXPECT_EQ(error_of(invoke("stitch_images", {{"request", guarded}})), "output path must not overwrite a source image");

    const fs::path output = dir / "stitched.png";
    testing::write_file(output, testing::Bytes{'o', 'l', 'd'});
    const json result =
        value_of(invoke("stitch_images", {{"request", request(output, 50, 40, "png", json::array({slot(rocket, 0, 0, 50, 40)}))}}));
    // Without overwrite a taken name gets a number before its extension, stitched.png becoming
    // stitched-2.png, and the answer must report the name really written.
    EXPECT_EQ(result["output"], (dir / "stitched-2.png").string());
    EXPECT_EQ(testing::read_file(output), (testing::Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::exists(dir / "stitched-2.png"));
}

TEST(StitchCommands, RefusesWhatTheFormatCannotHoldAndBadArguments) {
    TempDir dir;
    const fs::path rocket = copy_fixture(dir, "rocket.jpg");
    struct Case {
        std::string command;
        json payload;
        std::string error;
    };
    // Both side limits are passed by exactly one pixel: 16384 against 16383 and 65501 against
    // 65500. An empty slot list and a missing slots field give different texts. The gif request
    // has no slots either, yet its error is about the format, since the arguments are parsed
    // before the composition checks run.
    const std::vector<Case> cases = {
        {"stitch_images", {{"request", request(dir / "w.webp", 16384, 10, "webp", json::array({slot(rocket, 0, 0, 10, 10)}))}},
         "WebP dimensions 16384x10 exceed the 16383px limit"},
        {"stitch_images", {{"request", request(dir / "j.jpg", 10, 65501, "jpeg", json::array({slot(rocket, 0, 0, 10, 10)}))}},
         "JPEG dimensions 10x65501 exceed the 65500px limit"},
        {"stitch_images", {{"request", request(dir / "e.png", 10, 10, "png", json::array())}},
         "at least one image is required to stitch"},
        {"stitch_images", {{"request", request(dir / "e.png", 10, 10, "png", json::array({slot(dir / "absent.jpg", 0, 0, 5, 5)}))}},
         "cannot read slot #1 (" + (dir / "absent.jpg").string() + "): No such file or directory"},
        {"stitch_images", {{"request", request(dir / "e.png", 10, 10, "gif", json::array())}},
         "invalid args `request` for command `stitch_images`: unknown variant `gif`, expected one of `jpeg`, `png`, "
         "`webp`"},
        {"stitch_copy_clipboard", {{"request", {{"canvasWidth", 1}, {"canvasHeight", 1}}}},
         "invalid args `request` for command `stitch_copy_clipboard`: missing field `slots`"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(invoke(c.command, c.payload)), c.error) << c.payload.dump();
    // A refusal must come without an output file, not even an empty one.
    for (const char* name : {"w.webp", "j.jpg", "e.png"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
}

TEST(StitchCommands, TheCopyWithoutAClipboardLeavesNoScratchFile) {
    TempDir dir;
    const fs::path rocket = copy_fixture(dir, "rocket.jpg");
    // The copy takes the canvas and the slots but neither an output path nor a format.
    const json copy = {{"canvasWidth", 64}, {"canvasHeight", 64}, {"slots", json::array({slot(rocket, 0, 0, 64, 64)})}};
    const Invoked run = invoke("stitch_copy_clipboard", {{"request", copy}});
    // This pins the failing path: the command answers with an error, and the folder scan made by
    // invoke after the child ended must still find nothing.
    EXPECT_EQ(error_of(run), "command `stitch_copy_clipboard` is not available yet");
    EXPECT_FALSE(run.scratch_left);
}

}  // namespace
}  // namespace morvane::stitch
