// The face tool's commands end to end: through the morvane-invoke executable on real photos with
// the built-in detector (reply records, progress events, files written, sources left alone), and
// in process for what needs a second command while a batch runs and for the clipboard.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "app_harness.hpp"
#include "imaging/clipboard/clipboard_copy.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_format.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::Bytes;
using morvane::testing::fixture_path;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;

// Runs face detection and mosaic requests on fixture photos and checks the reply records, the
// progress events and the pixels of the written files. In the first half invoke() starts a child
// process for each call, value_of() or error_of() unwraps its answer, and payloads_named() with
// by_index() brings the events into a form that can be compared with the reply items. The second
// half keeps one application state alive across calls, which the tests of caching, cancelling and
// the clipboard need. Tests write to their own TempDir and leave the shared fixtures untouched.
struct Invoked {
    json answer;
    std::vector<std::pair<std::string, json>> events;  // name and payload, in output order
};

/// Runs `morvane-invoke name payload` with fresh XDG folders and parses what it printed; also
/// tells whether any file is left in the scratch folder of the clipboard copy.
Invoked invoke(const std::string& name, const json& payload, bool* copy_files_left = nullptr) {
    // The folder is new for each call and deleted on return, so nothing cached by one call reaches
    // the next, and the search for leftover files has to happen inside this function.
    TempDir dir;
    const morvane::testing::InvokeChild child = morvane::testing::run_invoke_child(dir.path(), name, payload);
    // A command that answers with an error must still exit with 0; the failure is carried by the
    // "ok" member of the answer, which error_of() reads.
    EXPECT_EQ(child.status, 0) << name << ": " << child.err;
    Invoked run;
    run.answer = child.answer();
    // A sanitizer build adds its own report lines after the events.
    run.events = child.events();
    if (copy_files_left) {
        *copy_files_left = false;
        // The cache folder may not have been created. With an error code the iterator then starts
        // out equal to its end instead of throwing, the loop does not run, and the result stays
        // false.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "cache", ignored))
            if (entry.is_regular_file() && entry.path().parent_path().filename() == "face-mosaic-copy")
                *copy_files_left = true;
    }
    return run;
}

// Unwraps a successful answer. On a failed one the test is marked as failed but goes on with null
// when there is no "value", because EXPECT does not stop it.
json value_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    return run.answer.value("value", json());
}

// The default is true here, the reverse of value_of(), so that an answer without "ok" fails in
// both helpers.
std::string error_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump();
    return run.answer.value("error", std::string());
}

std::string format_of_file(const fs::path& file) {
    if (auto format = imaging::sniff_image_format(read_file(file))) return std::string(imaging::source_format_name(*format));
    return "unknown";
}

// A failed load is recorded as a test failure and yields an empty image; callers that index pixels
// count on the load having worked.
imaging::RgbaImage decoded(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
    return loaded ? loaded->image : imaging::RgbaImage{};
}

// Sorts a copy by "index", so events can be compared with the reply even when items finish out of
// order.
json by_index(std::vector<json> items) {
    std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a["index"] < b["index"]; });
    return json(items);
}

// Also fails the test when an event of another name turns up; that event is left out of the
// result. The order of output is kept, which the batch detection test relies on.
std::vector<json> payloads_named(const Invoked& run, const std::string& name) {
    std::vector<json> payloads;
    for (const auto& [event, payload] : run.events) {
        EXPECT_EQ(event, name);
        if (event == name) payloads.push_back(payload);
    }
    return payloads;
}

/// A copy of a shared fixture in the scratch folder, so a fault writing over it cannot spread.
fs::path copy_fixture(const TempDir& dir, const std::string& name) {
    // copy_file throws when the target exists, so one scratch folder can take each fixture name
    // once.
    fs::copy_file(fixture_path(name), dir / name);
    return dir / name;
}

// Holds just the three basic members. Tests add the optional ones, and leaving out "regions" is
// what makes the command look for faces itself.
json request(const fs::path& input, const fs::path& output, const std::string& format) {
    return {{"input", input.string()}, {"output", output.string()}, {"format", format}};
}

constexpr const char* kMosaicEvent = "morvane://face-mosaic-progress";
constexpr const char* kDetectEvent = "morvane://face-detect-progress";

// --- Through morvane-invoke ---------------------------------------------------------------------

TEST(FaceMosaicCommands, PhotosToEveryFormatWithDetectedOrNoRegionsAndTheSourcesLeftAlone) {
    TempDir dir;
    struct Case {
        std::string input;
        std::string format;
        bool detect;            // regions absent; else []
        bool faces_expected;    // astronaut has one face at >= 0.6; the cat and the coffee none
    };
    const std::vector<Case> cases = {
        {"astronaut.png", "jpeg", true, true},  {"astronaut.png", "png", true, true},
        {"astronaut.png", "webp", true, true},  {"astronaut.png", "png", false, false},
        {"chelsea.png", "jpeg", true, false},   {"coffee.png", "webp", true, false},
        {"rocket.jpg", "png", false, false},    {"rocket.jpg", "webp", false, false},
    };
    json requests = json::array();
    std::vector<fs::path> inputs;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The index prefix keeps the copies apart: astronaut.png appears four times and becomes
        // 0-astronaut.png to 3-astronaut.png.
        const fs::path input = dir / (std::to_string(i) + "-" + cases[i].input);
        fs::copy_file(fixture_path(cases[i].input), input);
        inputs.push_back(input);
        json r = request(input, dir / ("out-" + std::to_string(i) + "." + cases[i].format), cases[i].format);
        // An empty list is an explicit "cover nothing", while an absent member asks for detection;
        // the two must not be treated alike.
        if (!cases[i].detect) r["regions"] = json::array();
        requests.push_back(r);
    }
    const Invoked run = invoke("face_mosaic_images", {{"requests", requests}});
    const json items = value_of(run);
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const json& item = items[i];
        SCOPED_TRACE(item.dump());
        EXPECT_EQ(item["index"], i);
        EXPECT_EQ(item["input"], inputs[i].string());
        // Stops the test before the outcome of a failed item is read, since that member is null
        // for a failure.
        ASSERT_TRUE(item["error"].is_null());
        EXPECT_EQ(item["cancelled"], false);
        const json& outcome = item["outcome"];
        const fs::path output = outcome["output"].get<std::string>();
        EXPECT_EQ(output, dir / ("out-" + std::to_string(i) + "." + c.format));
        EXPECT_EQ(format_of_file(output), c.format);
        EXPECT_EQ(outcome["format"], c.format);
        EXPECT_EQ(outcome["sourceFormat"], c.input.ends_with(".jpg") ? "jpeg" : "png");
        EXPECT_EQ(outcome["bytesIn"], fs::file_size(inputs[i]));
        EXPECT_EQ(outcome["bytesOut"], fs::file_size(output));
        const imaging::RgbaImage source = decoded(inputs[i]), written = decoded(output);
        EXPECT_EQ(outcome["width"], source.width);
        EXPECT_EQ(outcome["height"], source.height);
        EXPECT_EQ(written.width, source.width);
        EXPECT_EQ(written.height, source.height);
        if (c.faces_expected) {
            EXPECT_GE(outcome["regionCount"], 1);
            EXPECT_EQ(outcome["warnings"], json::array());
        } else {
            EXPECT_EQ(outcome["regionCount"], 0);
            // The warning is the same whether detection found nothing or the request asked for no
            // regions.
            EXPECT_EQ(outcome["warnings"], json::array({"noRegionsApplied"}));
            // Nothing covered: a lossless output holds the source's pixels exactly.
            if (c.format == "png") {
                EXPECT_TRUE(morvane::testing::images_match(source, written));
            }
        }
        EXPECT_EQ(read_file(inputs[i]), read_file(fixture_path(c.input))) << "the source is unchanged";
    }
    // Reply items follow the order of the requests, but the events are given no fixed order, hence
    // the sort. Each event has to carry the same record as its item in the reply.
    EXPECT_EQ(by_index(payloads_named(run, kMosaicEvent)), items);
}

TEST(FaceMosaicCommands, TheAstronautsDetectedFaceIsCoveredAndNothingElseChanges) {
    TempDir dir;
    const fs::path input = copy_fixture(dir, "astronaut.png");
    const json detection = value_of(invoke("face_detect_image", {{"path", input.string()}}));
    EXPECT_EQ(detection["path"], input.string());
    EXPECT_EQ(detection["width"], 512);
    EXPECT_EQ(detection["height"], 512);
    // The child starts with fresh folders, so this detection cannot come from an earlier run.
    EXPECT_EQ(detection["cached"], false);
    ASSERT_FALSE(detection["faces"].empty());
    const json face = detection["faces"][0];
    EXPECT_EQ(face["id"], "face-0");
    EXPECT_GE(face["confidence"].get<double>(), 0.6);
    EXPECT_EQ(face["landmarks"].size(), 5u);

    const fs::path output = dir / "covered.png";
    // No regions are given, so the mosaic command does its own detection; the box from the call
    // above serves as the yardstick for where pixels may change.
    const json items = value_of(invoke("face_mosaic_images", {{"requests", {request(input, output, "png")}}}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["outcome"]["regionCount"], 1) << items.dump();

    const imaging::RgbaImage source = decoded(input), covered = decoded(output);
    // One offset is used for both pixel buffers below, which works only if the rows have the same
    // length.
    ASSERT_EQ(covered.width, source.width);
    const double fx = face["x"], fy = face["y"], fw = face["width"], fh = face["height"];
    size_t inside = 0, inside_changed = 0, outside_changed = 0;
    for (uint32_t y = 0; y < source.height; ++y)
        for (uint32_t x = 0; x < source.width; ++x) {
            // Four bytes per pixel, row by row: x = 3, y = 2 in a 512-wide image gives (1024 + 3)
            // * 4 = 4108. The cast makes the multiplication run in size_t rather than 32 bits.
            const size_t at = (size_t(y) * source.width + x) * 4;
            const bool changed = !std::equal(source.pixels.begin() + at, source.pixels.begin() + at + 4,
                                             covered.pixels.begin() + at);
            // The inner half of the face box, and everything beyond the default padding (15 % a side).
            if (std::abs(x + 0.5 - (fx + fw / 2)) < fw / 4 && std::abs(y + 0.5 - (fy + fh / 2)) < fh / 4) {
                // Pixel centres less than a quarter of the box from its middle. With fx = 100 and
                // fw = 80 the middle is 140, so columns 120 to 159 count.
                ++inside;
                inside_changed += changed;
            } else if (x + 1 < fx - 0.2 * fw || x > fx + 1.2 * fw + 1 || y + 1 < fy - 0.2 * fh ||
                       y > fy + 1.2 * fh + 1) {
                // Beyond the box by a fifth of its size plus a pixel of slack. With fx = 100 and
                // fw = 80 that is x below 83 or above 197. The band between the two zones is
                // counted in neither, as the padding ends somewhere in it.
                outside_changed += changed;
            }
        }
    // Not all pixels need to differ, since a covered pixel can end up with its old colour. The
    // strict comparison also fails when inside is 0, so a box without pixels cannot pass.
    EXPECT_GT(inside_changed, inside * 9 / 10);
    // Exactly zero can be demanded because both files are PNG, which loses nothing.
    EXPECT_EQ(outside_changed, 0u);
}

TEST(FaceMosaicCommands, QualityIsClampedAndTransparencyIsFlattenedOnlyForJpeg) {
    TempDir dir;
    const fs::path photo = copy_fixture(dir, "rocket.jpg");
    // Half transparent, half opaque: what a JPEG flattens and a PNG keeps.
    imaging::RgbaImage clear = morvane::testing::test_pattern(40, 30);
    // Clears the alpha byte of columns 0 to 19 and leaves their colour bytes as they were.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 20; ++x) clear.pixels[(size_t(y) * 40 + x) * 4 + 3] = 0;
    const fs::path transparent = dir / "clear.png";
    write_file(transparent, morvane::testing::make_png(clear));

    // Works on a copy of the request and sets an empty region list, so no mosaic is drawn and the
    // outputs depend on the quality or background under test.
    auto with = [](json r, const char* key, json value) {
        r[key] = std::move(value);
        r["regions"] = json::array();
        return r;
    };
    // The checks below address the results by position: 0 to 3 are the qualities, 4 and 5 the
    // flattened JPEGs, 6 and 7 the formats with transparency, 8 the failure. New requests belong
    // at the end.
    const json requests = {
        with(request(photo, dir / "q5.jpg", "jpeg"), "quality", 5),
        with(request(photo, dir / "q10.jpg", "jpeg"), "quality", 10),
        with(request(photo, dir / "q150.jpg", "jpeg"), "quality", 150),
        with(request(photo, dir / "q100.jpg", "jpeg"), "quality", 100),
        with(request(transparent, dir / "flat.jpg", "jpeg"), "background", "#FF0000"),
        with(request(transparent, dir / "white.jpg", "jpeg"), "overwrite", false),
        with(request(transparent, dir / "kept.png", "png"), "background", "nonsense"),
        with(request(transparent, dir / "kept.webp", "webp"), "background", "nonsense"),
        with(request(transparent, dir / "bad.jpg", "jpeg"), "background", "nonsense"),
    };
    const json items = value_of(invoke("face_mosaic_images", {{"requests", requests}}));
    ASSERT_EQ(items.size(), requests.size());

    EXPECT_EQ(read_file(dir / "q5.jpg"), read_file(dir / "q10.jpg")) << "quality 5 encodes at 10";
    EXPECT_EQ(read_file(dir / "q150.jpg"), read_file(dir / "q100.jpg")) << "quality 150 encodes at 100";
    // Without this check the two equalities above would also hold if the quality were ignored
    // altogether.
    EXPECT_NE(read_file(dir / "q10.jpg"), read_file(dir / "q100.jpg"));

    const json flattened = json::array({"noRegionsApplied", "alphaFlattened"});
    EXPECT_EQ(items[4]["outcome"]["warnings"], flattened);
    EXPECT_EQ(items[5]["outcome"]["warnings"], flattened);
    const imaging::RgbaImage red = decoded(dir / "flat.jpg"), white = decoded(dir / "white.jpg");
    // Samples column 5, row 15, which is 15 columns away from the opaque half. Differences up to 7
    // per channel are allowed for JPEG loss; the bytes are promoted to int, so the subtraction may
    // go negative.
    const auto near = [](const imaging::RgbaImage& image, uint8_t r, uint8_t g, uint8_t b) {
        const size_t at = (size_t(15) * image.width + 5) * 4;  // well inside the transparent half
        return std::abs(image.pixels[at] - r) < 8 && std::abs(image.pixels[at + 1] - g) < 8 &&
               std::abs(image.pixels[at + 2] - b) < 8;
    };
    EXPECT_TRUE(near(red, 255, 0, 0));
    EXPECT_TRUE(near(white, 255, 255, 255)) << "no background: white";

    // PNG and WebP keep the transparency and ignore the background; only the JPEG item fails on it.
    for (size_t i : {6u, 7u}) {
        SCOPED_TRACE(items[i].dump());
        EXPECT_EQ(items[i]["outcome"]["warnings"], json::array({"noRegionsApplied"}));
        const imaging::RgbaImage kept = decoded(items[i]["outcome"]["output"].get<std::string>());
        // Byte (15 * 40 + 5) * 4 + 3 = 2423 is the alpha of the same sample point, and it must
        // still be 0.
        EXPECT_EQ(kept.pixels[(size_t(15) * 40 + 5) * 4 + 3], 0);
    }
    EXPECT_TRUE(morvane::testing::images_match(clear, decoded(dir / "kept.png")));
    EXPECT_TRUE(items[8]["outcome"].is_null());
    EXPECT_EQ(items[8]["error"], "invalid background color: nonsense");
    // The bad colour must stop the item without leaving a partial or empty file behind.
    EXPECT_FALSE(fs::exists(dir / "bad.jpg"));
}

TEST(FaceMosaicCommands, ItemFailuresStandInTheirItemsWithExactTexts) {
    TempDir dir;
    const fs::path input = copy_fixture(dir, "coffee.png");
    const fs::path missing = dir / "missing-sticker.png";
    const json box = json::array({{{"x", 10}, {"y", 10}, {"width", 50}, {"height", 50}}});
    json same = request(input, input, "png");
    // Names the source through an extra "." in the path. The strings differ but the file is the
    // same, so comparing the text of the paths would not be enough.
    json respelled = request(input, dir / "." / "coffee.png", "jpeg");
    json blur = request(input, dir / "blur.png", "png");
    // The style is blur, which draws no sticker, yet an unreadable sticker path still fails the
    // item.
    blur["globalStyle"] = {{"style", "blur"}, {"customStickerPath", missing.string()}};
    blur["regions"] = box;
    json none = request(input, dir / "none.png", "png");
    // Even with no region to cover, the sticker path has to be readable.
    none["globalStyle"] = {{"customStickerPath", missing.string()}};
    none["regions"] = json::array();
    json region_own = request(input, dir / "own.png", "png");
    // Here the bad path sits on a single region rather than in the global style, and gives the
    // same error text.
    region_own["regions"] = {{{"x", 1}, {"y", 1}, {"width", 9}, {"height", 9}, {"customStickerPath", missing.string()}}};
    const json absent = request(dir / "absent.png", dir / "absent-out.png", "png");

    // The order of the requests must match the list of errors below, which is compared by index.
    const json items =
        value_of(invoke("face_mosaic_images", {{"requests", {same, respelled, blur, none, region_own, absent}}}));
    ASSERT_EQ(items.size(), 6u);
    const std::string sticker_error = "cannot read custom sticker " + missing.string() + ": No such file or directory";
    const std::vector<std::string> errors = {
        "output path must not overwrite the source image", "output path must not overwrite the source image",
        sticker_error, sticker_error, sticker_error,
        "cannot read " + (dir / "absent.png").string() + ": No such file or directory"};
    for (size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(items[i]["outcome"].is_null());
        EXPECT_EQ(items[i]["error"], errors[i]);
        EXPECT_EQ(items[i]["cancelled"], false);
    }
    EXPECT_EQ(read_file(input), read_file(fixture_path("coffee.png")));
    // The copied source is the one entry allowed in the folder, so no failed item has created an
    // output or left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing was written";
}

TEST(FaceMosaicCommands, AnExistingOutputGetsTheNextFreeNameUnlessOverwriteIsSet) {
    TempDir dir;
    const fs::path input = copy_fixture(dir, "chelsea.png");
    const Bytes old = {'o', 'l', 'd'};
    write_file(dir / "out.png", old);
    json keep = request(input, dir / "out.png", "png");
    keep["regions"] = json::array();
    // Both requests share the source, the format and the empty region list; they differ in the
    // output name and the overwrite flag.
    json replace = keep;
    replace["output"] = (dir / "replaced.png").string();
    replace["overwrite"] = true;
    write_file(dir / "replaced.png", old);
    const json items = value_of(invoke("face_mosaic_images", {{"requests", {keep, replace}}}));
    ASSERT_EQ(items.size(), 2u);
    // The record reports the path really written, which need not be the one requested: out.png is
    // taken, so numbering goes on with out-2.png.
    EXPECT_EQ(items[0]["outcome"]["output"], (dir / "out-2.png").string());
    EXPECT_EQ(read_file(dir / "out.png"), old);
    EXPECT_EQ(format_of_file(dir / "out-2.png"), "png");
    EXPECT_EQ(items[1]["outcome"]["output"], (dir / "replaced.png").string());
    // The old content was the three letters "old", which is no PNG, so this shows that the file
    // was replaced.
    EXPECT_EQ(format_of_file(dir / "replaced.png"), "png");
}

TEST(FaceDetectCommands, ImageAndBatchAnswerTheirRecordsAndEvents) {
    TempDir dir;
    const fs::path face = copy_fixture(dir, "astronaut.png");
    const fs::path cat = copy_fixture(dir, "chelsea.png");
    const fs::path absent = dir / "absent.png";
    // Absent, null and false must all be accepted as the high recall setting and lead to the same
    // kind of result for the cat.
    for (const json& payload : {json{{"path", cat.string()}}, json{{"path", cat.string()}, {"highRecall", nullptr}},
                                json{{"path", cat.string()}, {"highRecall", false}}}) {
        SCOPED_TRACE(payload.dump());
        const json detection = value_of(invoke("face_detect_image", payload));
        EXPECT_EQ(detection["path"], cat.string());
        EXPECT_EQ(detection["width"], 451);
        EXPECT_EQ(detection["height"], 300);
        EXPECT_TRUE(detection["faces"].is_array());
        // The list may hold weak candidates. They stay below 0.6, which fits the mosaic test,
        // where the cat gets no region.
        for (const json& f : detection["faces"]) EXPECT_LT(f["confidence"].get<double>(), 0.6);
    }
    // For a single image an unreadable file fails the whole command; in the batch below the same
    // text stands in one item and the others go on.
    EXPECT_EQ(error_of(invoke("face_detect_image", {{"path", absent.string()}})),
              "cannot read " + absent.string() + ": No such file or directory");
    EXPECT_EQ(error_of(invoke("face_detect_image", {{"path", cat.string()}, {"highRecall", "yes"}})),
              "invalid args `highRecall` for command `face_detect_image`: invalid type: string \"yes\", expected a "
              "boolean");

    const Invoked run = invoke("face_detect_batch", {{"paths", {face.string(), absent.string(), cat.string()}}});
    const json items = value_of(run);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["path"], face.string());
    EXPECT_FALSE(items[0]["detection"]["faces"].empty());
    EXPECT_TRUE(items[0]["error"].is_null());
    EXPECT_TRUE(items[1]["detection"].is_null());
    EXPECT_EQ(items[1]["error"], "cannot read " + absent.string() + ": No such file or directory");
    EXPECT_EQ(items[2]["index"], 2);
    for (const json& item : items) EXPECT_EQ(item["cancelled"], false);
    // Compared without sorting, unlike the mosaic events: batch detection must announce its paths
    // in the order given.
    EXPECT_EQ(json(payloads_named(run, kDetectEvent)), items) << "one event per path, in order";

    const Invoked empty = invoke("face_detect_batch", {{"paths", json::array()}});
    EXPECT_EQ(value_of(empty), json::array());
    EXPECT_TRUE(empty.events.empty());
}

TEST(FaceMosaicCommands, TheCopyWithoutAClipboardAnswersAsCopyImageDoesAndLeavesNoFile) {
    TempDir dir;
    const fs::path input = copy_fixture(dir, "chelsea.png");
    // Starts as true so that the check below passes only if invoke() really looked and found no
    // file.
    bool left = true;
    const Invoked run = invoke("face_mosaic_copy", {{"request", {{"input", input.string()}}}}, &left);
    EXPECT_EQ(error_of(run), "command `face_mosaic_copy` is not available yet");
    EXPECT_FALSE(left);
    // An unreadable source is reported as such and not as the unavailable copy, so the input is
    // read before the clipboard is tried.
    EXPECT_EQ(error_of(invoke("face_mosaic_copy", {{"request", {{"input", (dir / "absent.png").string()}}}})),
              "cannot read " + (dir / "absent.png").string() + ": No such file or directory");
}

// --- In process ---------------------------------------------------------------------------------

TEST(FaceMosaicCommands, ArgumentRefusalsNameTheArgumentAndRunNothing) {
    testing::Harness harness;
    struct Case {
        std::string command;
        json payload;
        std::string error;
    };
    // The file names are made up. The expected texts speak of the arguments, which shows that the
    // refusal comes before any file is opened.
    const std::vector<Case> cases = {
        {"face_mosaic_images", {{"requests", {{{"input", "a"}, {"output", "b"}, {"format", "gif"}}}}},
         "invalid args `requests` for command `face_mosaic_images`: unknown variant `gif`, expected one of `jpeg`, "
         "`png`, `webp`"},
        {"face_mosaic_images", {{"requests", {{{"input", "a"}, {"format", "png"}}}}},
         "invalid args `requests` for command `face_mosaic_images`: missing field `output`"},
        {"face_mosaic_copy", {{"request", {{"input", "a"}, {"globalStyle", nullptr}}}},
         "invalid args `request` for command `face_mosaic_copy`: invalid type: null, expected struct MosaicGlobalStyle"},
        {"face_mosaic_copy", json::object(),
         "invalid args `request` for command `face_mosaic_copy`: command face_mosaic_copy missing required key request"},
        {"face_detect_batch", {{"paths", "a.png"}},
         "invalid args `paths` for command `face_detect_batch`: invalid type: string \"a.png\", expected a sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(harness.call(c.command, c.payload), CommandReply::failure(c.error));
    }
    EXPECT_EQ(harness.call("face_mosaic_images", {{"requests", json::array()}}), CommandReply::success("[]"));
    // Covers the refused calls and the empty batch together, as they share one harness.
    EXPECT_TRUE(harness.events.events().empty());
    EXPECT_EQ(harness.call("cancel_face_mosaic"), CommandReply::success("false")) << "the empty batch ended";
    EXPECT_EQ(harness.call("cancel_face_detect"), CommandReply::success("false"));
}

TEST(FaceDetectCommands, AnAbsentOrNullHighRecallIsCachedApartFromOff) {
    // One harness for all calls, because the cache has to survive from one to the next; invoke()
    // would start over each time.
    testing::Harness harness;
    const std::string path = fixture_path("chelsea.png").string();
    // Adds the path to its own copy of the payload and returns the "cached" flag. A failed call is
    // recorded and counts as not cached.
    auto cached = [&](json payload) {
        payload["path"] = path;
        const CommandReply reply = harness.call("face_detect_image", payload);
        EXPECT_TRUE(reply.ok) << reply.text;
        return reply.ok ? json::parse(reply.text)["cached"].get<bool>() : false;
    };
    // The order of the calls is the test: absent and false each miss once and fill their own
    // entry, then null hits the first and false the second. True misses again, so three separate
    // entries exist in the end.
    EXPECT_FALSE(cached(json::object()));
    EXPECT_FALSE(cached({{"highRecall", false}})) << "off is a key of its own";
    EXPECT_TRUE(cached({{"highRecall", nullptr}})) << "null is the same as absent";
    EXPECT_TRUE(cached({{"highRecall", false}}));
    EXPECT_FALSE(cached({{"highRecall", true}})) << "on as given is not the same key as absent";
}

TEST(FaceMosaicCommands, CancelStopsEveryItemNotYetStartedAndEachIsStillSent) {
    TempDir dir;
    testing::Harness harness;
    constexpr size_t count = 40;
    json requests = json::array();
    for (size_t i = 0; i < count; ++i) {
        json r = request(fixture_path("coffee.png"), dir / ("out-" + std::to_string(i) + ".png"), "png");
        // A given region spares the detection, and each item that runs must report exactly this
        // one region.
        r["regions"] = {{{"x", 100}, {"y", 100}, {"width", 200}, {"height", 150}}};
        requests.push_back(r);
    }
    auto answer = harness.start("face_mosaic_images", {{"requests", requests}});
    // The batch has to be under way before it is cancelled, so the loop waits for its first event.
    // The deadline turns a batch that sends nothing into a failed test rather than an endless
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (harness.events.payloads(kMosaicEvent).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // "true" shows that the batch was still running when the cancel arrived.
    EXPECT_EQ(harness.call("cancel_face_mosaic"), CommandReply::success("true"));
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const CommandReply reply = answer.get().reply;
    ASSERT_TRUE(reply.ok) << reply.text;

    const json items = json::parse(reply.text);
    ASSERT_EQ(items.size(), count);
    size_t cancelled = 0;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(items[i].dump());
        EXPECT_TRUE(items[i]["error"].is_null());
        const fs::path output = dir / ("out-" + std::to_string(i) + ".png");
        // A cancelled item must not have written its output, while a finished one must have. An
        // item is thus either done or untouched, and none carries an error.
        if (items[i]["cancelled"] == true) {
            ++cancelled;
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(items[i]["outcome"]["regionCount"], 1);
            EXPECT_TRUE(fs::exists(output));
        }
    }
    // At least one item was announced before the cancel and some had not started; 0 or 40 would
    // mean that the cancel came without effect or that nothing ran.
    EXPECT_GT(cancelled, 0u);
    EXPECT_LT(cancelled, count);
    std::vector<json> progress;
    for (const std::string& payload : harness.events.payloads(kMosaicEvent)) progress.push_back(json::parse(payload));
    // Finished and cancelled items alike must have been sent, with the same records as in the
    // reply.
    EXPECT_EQ(by_index(progress), items);
    EXPECT_EQ(harness.call("cancel_face_mosaic"), CommandReply::success("false"));
}

/// Records every event and runs a hook on each, on the emitting thread.
class HookedEmitter final : public morvane::json::Emitter {
public:
    // The hook sees the event before it is recorded and moved away. A hook that blocks holds up
    // the thread that emits, which the test below uses to pause a batch.
    std::expected<void, std::string> emit(morvane::json::EventRecord event) override {
        if (hook) hook(event);
        return recorded.emit(std::move(event));
    }
    // May be empty. It has to be set before a batch starts, since emitting threads read it without
    // a lock.
    std::function<void(const morvane::json::EventRecord&)> hook;
    morvane::json::RecordingEmitter recorded;
};

// Sends a command and returns a future for its reply. The promise is shared with the callback, so
// it outlives this function; the callback may run once, as a second set_value would throw.
std::future<CommandReply> dispatch(Dispatcher& dispatcher, std::string name, json payload) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandMessage message;
    message.name = std::move(name);
    message.payload = std::move(payload);
    message.reply = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher.dispatch_command(std::move(message)));
    return future;
}

TEST(FaceDetectCommands, ASecondBatchStartedFromTheFirstsEventCancelsTheFirstsRest) {
    // Declared in the order in which they build on one another, so destruction runs the other way
    // and the dispatcher goes first.
    HookedEmitter events;
    AppState state(testing::fixed_environment({{"HOME", "/nonexistent-home"}}), events);
    TaskRuntime runtime;
    Dispatcher dispatcher(state, runtime, command_table(), DispatcherOptions{.log = {}});

    const std::string cat = fixture_path("chelsea.png").string(), coffee = fixture_path("coffee.png").string();
    // Atomic because events of both batches pass through the hook, possibly on different threads.
    // exchange() returns the old value, so the first detection event gets false and goes on and
    // later ones return at once; otherwise the second batch's event would start a third.
    std::atomic<bool> started{false};
    std::optional<CommandReply> second;
    events.hook = [&](const morvane::json::EventRecord& event) {
        // Only the first event starts the second batch (whose own events pass through here too).
        if (event.name != kDetectEvent || started.exchange(true)) return;
        // The second batch runs to its end before the first goes on to its next path.
        auto answer = dispatch(dispatcher, "face_detect_batch", {{"paths", {coffee}}, {"highRecall", false}});
        // Waiting here keeps the first batch stopped inside its own event. The limit of a minute
        // makes a deadlock show up as an empty second reply instead of a hang.
        if (answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready) second = answer.get();
    };
    auto first = dispatch(dispatcher, "face_detect_batch", {{"paths", {cat, coffee, cat, coffee}}, {"highRecall", false}});
    ASSERT_EQ(first.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const CommandReply reply = first.get();
    ASSERT_TRUE(reply.ok) << reply.text;
    const json items = json::parse(reply.text);
    ASSERT_EQ(items.size(), 4u);
    // The first item was finished before its event went out, so the later cancel does not take its
    // result away.
    EXPECT_FALSE(items[0]["detection"].is_null());
    for (size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Odd positions are the coffee and even ones the cat, as in the request: 1 coffee, 2 cat,
        // 3 coffee. These items were not started when the second batch took over, and a cancel is
        // not an error.
        EXPECT_EQ(items[i], json({{"index", i}, {"path", i % 2 ? coffee : cat}, {"detection", nullptr},
                                  {"error", nullptr}, {"cancelled", true}}));
    }
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->ok) << second->text;
    const json second_items = json::parse(second->text);
    ASSERT_EQ(second_items.size(), 1u);
    // Starting a batch cancels the one before it, not itself.
    EXPECT_EQ(second_items[0]["cancelled"], false);
    EXPECT_FALSE(second_items[0]["detection"].is_null());
    // Four events from the first batch, including its three cancelled items, and one from the
    // second.
    EXPECT_EQ(events.recorded.payloads(kDetectEvent).size(), 5u) << "every item of both batches went out";
    EXPECT_EQ(dispatch(dispatcher, "cancel_face_detect", json::object()).get(), CommandReply::success("false"));
}

struct RecordingClipboard : imaging::ClipboardTarget {
    std::expected<void, std::string> put_image_rgba(uint32_t width, uint32_t height,
                                                    std::span<const uint8_t> rgba) override {
        // The pixels are copied because the span refers to memory of the caller, which need not
        // last beyond the call.
        images.push_back({width, height, std::vector<uint8_t>(rgba.begin(), rgba.end())});
        return {};
    }
    // Returns an error, so a copy that offered the file instead of the picture would fail the
    // test.
    std::expected<void, std::string> put_files(std::span<const std::filesystem::path>) override {
        return std::unexpected(std::string("files are not expected here"));
    }
    std::vector<imaging::RgbaImage> images;
};

TEST(FaceMosaicCommands, TheCopyPutsTheCoveredPictureOnTheClipboardAndDeletesItsFile) {
    TempDir dir;
    // Places the cache, and with it the scratch folder of the copy, inside the TempDir, where the
    // test can look at it.
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_CACHE_HOME", (dir / "cache").string()},
                                                                          {"HOME", "/nonexistent-home"}}));
    RecordingClipboard clipboard;
    std::vector<fs::path> copied;
    // Stands in for the shell's clipboard step but runs the real copy function with the recording
    // target. The file is checked in here because it is gone by the time the command answers.
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) {
        copied.emplace_back(path);
        EXPECT_TRUE(fs::exists(copied.back())) << "the file exists while it is copied";
        return imaging::copy_file_to_clipboard(fs::path(path), clipboard);
    };
    const fs::path input = copy_fixture(dir, "coffee.png");
    const json payload = {{"request",
                           {{"input", input.string()},
                            {"globalStyle", {{"style", "solid"}, {"color", "#00FF00"}}},
                            {"regions", {{{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}}}}}};
    EXPECT_EQ(harness.call("face_mosaic_copy", payload), CommandReply::success("null"));

    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].parent_path().filename(), "face-mosaic-copy");
    const std::string name = copied[0].filename().string();
    // "copy-" has 5 characters, the text of a UUID 36 and ".png" 4, so the name must be 45 long.
    EXPECT_TRUE(name.starts_with("copy-") && name.ends_with(".png") && name.size() == 5 + 36 + 4) << name;
    // The version digit of a UUID follows eight digits, a hyphen, four digits and another hyphen,
    // so it sits at offset 14, here 5 + 14 = 19.
    EXPECT_EQ(name[5 + 14], '4') << "a version-4 UUID";
    EXPECT_FALSE(fs::exists(copied[0]));
    // The folder itself may stay; is_empty would throw if it were missing.
    EXPECT_TRUE(fs::is_empty(copied[0].parent_path())) << "no file is left in the scratch folder";

    ASSERT_EQ(clipboard.images.size(), 1u);
    const imaging::RgbaImage source = decoded(input);
    EXPECT_EQ(clipboard.images[0].width, source.width);
    EXPECT_EQ(clipboard.images[0].height, source.height);
    // The middle of the region: 10 + 30 / 2 = 25 across and 20 + 40 / 2 = 40 down. Green must be
    // full and red zero there, as in #00FF00.
    const size_t centre = (size_t(40) * source.width + 25) * 4;
    EXPECT_EQ(clipboard.images[0].pixels[centre + 1], 255) << "the region is filled";
    EXPECT_EQ(clipboard.images[0].pixels[centre], 0);
    // Pixel (500, 300) lies far outside the region and must come through unchanged in all four
    // bytes. The fixture has to be larger than that for the offset to be valid.
    const size_t corner = (size_t(300) * source.width + 500) * 4;
    EXPECT_TRUE(std::equal(source.pixels.begin() + corner, source.pixels.begin() + corner + 4,
                           clipboard.images[0].pixels.begin() + corner));
}

}  // namespace
}  // namespace morvane::app
