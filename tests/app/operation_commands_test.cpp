// The compression, conversion and probing commands end to end: through the morvane-invoke
// executable on real photos and made fixtures (reply records, progress events, files written and
// sources left alone), and in process for what needs a second command while a batch runs (cancel).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "app_harness.hpp"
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

// Runs the image commands and checks each reply against the files on disk and the progress events.
// Most tests fill a folder of their own, send requests through invoke, unwrap the reply with
// value_of or error_of, then compare it with the bytes written; payloads_named and by_index turn
// the event stream into an array that can be compared with the reply. The last two tests use an
// in-process harness instead, because a cancel must reach the same process as the batch, and the
// batch registrations can be inspected there. Sources are read before a command runs, so later
// comparisons show whether it touched them.
struct Invoked {
    json answer;                                  // the answer line, parsed
    std::vector<std::pair<std::string, json>> events;  // name and parsed payload, in output order
};

/// Runs `morvane-invoke name payload` with fresh XDG folders and parses what it printed.
Invoked invoke(const std::string& name, const json& payload) {
    // This folder belongs to the child alone and is not the one a test fills, so payloads have to
    // carry full paths. Each call gets a new one, so nothing carries over from one invocation to
    // the next.
    TempDir dir;
    const morvane::testing::InvokeChild child = morvane::testing::run_invoke_child(dir.path(), name, payload);
    // Status 0 is expected for refused commands too: error_of is used on runs that come through
    // here. A command's failure shows in the answer's "ok" member, not in the exit status.
    EXPECT_EQ(child.status, 0) << name << ": " << child.err;
    Invoked run;
    run.answer = child.answer();
    // Every line is "event NAME PAYLOAD".
    for (const std::string& line : child.err_lines()) EXPECT_TRUE(line.starts_with("event ")) << line;
    // Events are parsed from the child's error output, which is why the check above fails on a
    // stray line there instead of letting it be skipped unnoticed.
    run.events = child.events();
    return run;
}

/// The value of a successful answer (the test fails on an error answer).
json value_of(const Invoked& run) {
    // The default of false makes an answer without "ok" count as a failure. The check does not
    // stop the test, so on an error answer the caller gets a null value, whose size is 0, and its
    // own size assertion then ends the test.
    EXPECT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    return run.answer.value("value", json());
}

// The counterpart of value_of for answers that must fail. The default here is true, so an answer
// without "ok" is reported as well, and a missing text comes back as an empty string that matches
// none of the expected messages.
std::string error_of(const Invoked& run) {
    EXPECT_EQ(run.answer.value("ok", true), false) << run.answer.dump();
    return run.answer.value("error", std::string());
}

/// The format a written file really is, by its bytes; "gif" and "unknown" for the rest.
std::string format_of_file(const fs::path& file) {
    const Bytes bytes = read_file(file);
    // Callers compare this name with the format string of the request, so it has to be spelled the
    // same way: "jpeg", not "jpg".
    if (auto format = imaging::sniff_image_format(bytes)) return std::string(imaging::source_format_name(*format));
    return "unknown";
}

/// The upright pixel size of an image file.
std::pair<uint32_t, uint32_t> size_of_image(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
    // EXPECT_TRUE records the failure but carries on, so this return keeps the code from
    // dereferencing an empty result. No expected size is 0 x 0, so the caller's comparison fails
    // too.
    if (!loaded) return {0, 0};
    return {loaded->image.width, loaded->image.height};
}

/// The progress payloads sorted by index, for comparing with the reply.
json by_index(std::vector<json> items) {
    // Sorting makes the comparison independent of the order in which items finished. The vector is
    // taken by value, so the caller's list keeps its order. An empty list becomes an empty JSON
    // array.
    std::sort(items.begin(), items.end(), [](const json& a, const json& b) { return a["index"] < b["index"]; });
    return json(items);
}

// Collects the payloads in output order and also fails if the run sent an event under another
// name, so a test using it proves that the command emits one kind of event only.
std::vector<json> payloads_named(const Invoked& run, const std::string& name) {
    std::vector<json> payloads;
    for (const auto& [event, payload] : run.events) {
        EXPECT_EQ(event, name);
        if (event == name) payloads.push_back(payload);
    }
    return payloads;
}

// Good and failing items share one batch, so the test also shows that a failing item neither stops
// the others nor turns the whole answer into an error.
TEST(CompressCommands, BatchOfPhotosWritesEveryFormatReportsEachItemAndLeavesTheSourcesAlone) {
    TempDir dir;
    fs::create_directory(dir / "out");
    for (const char* photo : {"coffee.png", "chelsea.png", "rocket.jpg", "truncated.jpg"})
        fs::copy_file(fixture_path(photo), dir / photo);
    write_file(dir / "pattern.png", morvane::testing::make_png(morvane::testing::test_pattern(64, 48, true)));
    // These four bytes are no image. The file only has to exist for the name to be occupied, and
    // the last check of the test looks for the same bytes again.
    write_file(dir / "out" / "taken.jpg", Bytes{'k', 'e', 'e', 'p'});

    // One row is both the request and its expected result. A non-empty error marks an item that
    // must fail; its written name and size are then left empty and not looked at.
    struct Case {
        std::string input;
        std::string output;   // requested, under out/ unless it names the source
        std::string format;
        bool overwrite;
        std::string written;  // the name actually written, or empty for a failed item
        std::pair<uint32_t, uint32_t> size;
        std::string error;
    };
    // The reply is matched to this table by position, so row i describes item i. Two rows read
    // coffee.png, which shows that one source can serve several outputs within a batch.
    const std::vector<Case> cases = {
        {"coffee.png", "out/coffee.jpg", "jpeg", false, "out/coffee.jpg", {600, 400}, ""},
        {"chelsea.png", "out/chelsea.png", "png", false, "out/chelsea.png", {451, 300}, ""},
        {"rocket.jpg", "out/rocket.webp", "webp", false, "out/rocket.webp", {640, 427}, ""},
        {"pattern.png", "out/pattern.webp", "webp", false, "out/pattern.webp", {64, 48}, ""},
        // An existing output is never replaced without overwrite: the next free name.
        {"coffee.png", "out/taken.jpg", "jpeg", false, "out/taken-2.jpg", {600, 400}, ""},
        // Never over the source, whatever overwrite says.
        {"rocket.jpg", "rocket.jpg", "jpeg", true, "", {}, "refusing to overwrite the source image"},
        {"truncated.jpg", "out/truncated.jpg", "jpeg", false, "", {}, "cannot decode JPEG header: Bogus Huffman table definition"},
        {"missing.jpg", "out/missing.jpg", "jpeg", false, "", {},
         "cannot read " + (dir / "missing.jpg").string() + ": No such file or directory"},
    };
    // Taken before the command runs, for the size and unchanged-bytes checks below. Only regular
    // files directly in the folder are recorded, so out/ is skipped and taken.jpg needs its own
    // check at the end.
    std::map<std::string, Bytes> sources;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.is_regular_file()) sources[entry.path().filename().string()] = read_file(entry.path());

    json requests = json::array();
    for (const Case& c : cases)
        requests.push_back({{"input", (dir / c.input).string()}, {"output", (dir / c.output).string()},
                            {"format", c.format}, {"quality", 82}, {"overwrite", c.overwrite}});
    const Invoked run = invoke("compress_images", {{"requests", requests}});
    const json items = value_of(run);
    // This must stop the test on a mismatch, since the loop below indexes items by the rows of the
    // table.
    ASSERT_EQ(items.size(), cases.size()) << items.dump();

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const json& item = items[i];
        SCOPED_TRACE(c.input + " -> " + c.output);
        EXPECT_EQ(item["index"], i);
        EXPECT_EQ(item["input"], (dir / c.input).string());
        EXPECT_EQ(item["cancelled"], false);
        if (!c.error.empty()) {
            EXPECT_EQ(item["error"], c.error);
            // The member must be present and null, not just absent. contains() comes first because
            // reading a missing key from a const json object with [] is not allowed.
            EXPECT_TRUE(item.contains("outcome") && item["outcome"].is_null());
            continue;
        }
        // The rest of the loop reads members of the outcome and opens the written file, so an
        // unexpected error has to end the test here.
        ASSERT_TRUE(item["error"].is_null()) << item["error"];
        const json& outcome = item["outcome"];
        const fs::path written = dir / c.written;
        EXPECT_EQ(outcome["input"], (dir / c.input).string());
        EXPECT_EQ(outcome["output"], written.string());
        EXPECT_EQ(outcome["format"], c.format);
        // at() would throw for missing.jpg, which was never recorded, but that row has an error
        // text and has already left through the continue above.
        EXPECT_EQ(outcome["bytesIn"], sources.at(c.input).size());
        EXPECT_EQ(outcome["bytesOut"], fs::file_size(written));
        EXPECT_EQ(format_of_file(written), c.format);
        EXPECT_EQ(size_of_image(written), c.size);
        EXPECT_EQ(outcome["width"], c.size.first);
        EXPECT_EQ(outcome["height"], c.size.second);
        EXPECT_EQ(outcome["quality"], 82);
        // This holds for the PNG row as well: at quality 82 it is reduced to a palette, hence the
        // palette size of 2 to 256 checked below.
        EXPECT_EQ(outcome["lossless"], false);
        // A palette size only for lossy PNG; the member is written as null otherwise.
        ASSERT_TRUE(outcome.contains("paletteSize"));
        if (c.format == "png") {
            EXPECT_GE(outcome["paletteSize"].get<int>(), 2);
            EXPECT_LE(outcome["paletteSize"].get<int>(), 256);
        } else {
            EXPECT_TRUE(outcome["paletteSize"].is_null());
        }
        EXPECT_TRUE(outcome["elapsedMs"].is_number_unsigned());
        EXPECT_EQ(outcome["warnings"], json::array());
        // The chosen sources all shrink at these settings. An output that did not would bring the
        // "kept original bytes" warning seen in the EXIF test, and the empty warnings list above
        // would fail first.
        EXPECT_LT(outcome["bytesOut"].get<uint64_t>(), outcome["bytesIn"].get<uint64_t>());
    }

    // One progress event per item carrying the very record of the reply.
    const std::vector<json> progress = payloads_named(run, "morvane://compress-progress");
    // Failed items are part of this comparison, so the eight rows must give eight events, each
    // equal in every member to its record in the reply.
    EXPECT_EQ(by_index(progress), items);

    // Every source byte for byte as it was, the occupied output too.
    for (const auto& [name, bytes] : sources) EXPECT_EQ(read_file(dir / name), bytes) << name;
    EXPECT_EQ(read_file(dir / "out" / "taken.jpg"), (Bytes{'k', 'e', 'e', 'p'}));
}

// Covers the single-item command: its value is the outcome record itself, without index or
// cancelled members, and a failing item makes the whole answer an error instead of an error member
// inside a record.
TEST(CompressCommands, SingleRequestAnswersItsResultRecordOrItsFailureText) {
    TempDir dir;
    fs::copy_file(fixture_path("coffee.png"), dir / "coffee.png");
    const Bytes source = read_file(dir / "coffee.png");

    // A budget below the quality-10 output: the smallest output, written, with the warning.
    Invoked run = invoke("compress_image", {{"request",
                                         {{"input", (dir / "coffee.png").string()},
                                          {"output", (dir / "tight.jpg").string()},
                                          {"format", "jpeg"},
                                          {"targetBytes", 2000}}}});
    json result = value_of(run);
    // The single command sends no progress events, unlike the batch one.
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(result["output"], (dir / "tight.jpg").string());
    // No quality was requested. With a byte target the command picks one itself, and 10 is the
    // lowest it goes to, even when the result is still too big.
    EXPECT_EQ(result["quality"], 10);
    const uint64_t smallest = fs::file_size(dir / "tight.jpg");
    // Guards the premise of this part: if the photo fitted into 2000 bytes at quality 10, the
    // warning expected below would have no reason to appear.
    EXPECT_GT(smallest, 2000u);
    EXPECT_EQ(result["bytesOut"], smallest);
    EXPECT_EQ(result["warnings"], json::array({"target size is not reachable: smallest output is " +
                                               std::to_string(smallest) + " bytes at quality 10"}));

    // A budget between the quality-10 and the quality-100 outputs: the search's pick fits it.
    for (const char* format : {"jpeg", "webp", "png"}) {
        SCOPED_TRACE(format);
        // The budget has to lie between the smallest and the largest output for all three formats.
        // Otherwise the search would end at its floor and the checks on quality and warnings below
        // would fail.
        const uint64_t budget = 60000;
        const fs::path output = dir / (std::string("fits.") + format);
        run = invoke("compress_image", {{"request",
                                         {{"input", (dir / "coffee.png").string()},
                                          {"output", output.string()},
                                          {"format", format},
                                          {"targetBytes", budget}}}});
        result = value_of(run);
        EXPECT_EQ(result["bytesOut"], fs::file_size(output));
        EXPECT_LE(result["bytesOut"].get<uint64_t>(), budget);
        // A quality above 10 shows that the search did not simply fall back to its lowest step to
        // get under the budget.
        EXPECT_GT(result["quality"].get<int>(), 10);
        EXPECT_LE(result["quality"].get<int>(), 100);
        EXPECT_EQ(result["warnings"], json::array());
        EXPECT_EQ(format_of_file(output), format);
    }

    // The extra "." makes the output path differ from the input as text while naming the same
    // file, so comparing the two strings would not be enough to refuse it. Setting overwrite does
    // not lift the refusal.
    run = invoke("compress_image", {{"request",
                                     {{"input", (dir / "coffee.png").string()},
                                      {"output", (dir / "." / "coffee.png").string()},
                                      {"format", "png"},
                                      {"overwrite", true}}}});
    EXPECT_EQ(error_of(run), "refusing to overwrite the source image");
    EXPECT_EQ(read_file(dir / "coffee.png"), source);

    // A request without an output is rejected while its arguments are read, so the text names the
    // argument and the command instead of a file.
    run = invoke("compress_image", {{"request", {{"input", (dir / "coffee.png").string()}, {"format", "png"}}}});
    EXPECT_EQ(error_of(run), "invalid args `request` for command `compress_image`: missing field `output`");
}

TEST(CompressCommands, AJpegWithATurnInItsExifIsNeverKeptAsItIs) {
    TempDir dir;
    // A small, coarsely compressed source: re-encoded at quality 100 it grows, so an upright twin
    // keeps its own bytes while the turned one must be re-encoded upright.
    const auto pattern = morvane::testing::test_pattern(48, 32);
    // Builds the same picture with only the orientation value changed, so any difference between
    // the two results comes from the turn. The EXIF block goes into an APP1 segment (marker 0xE1),
    // which has to begin with "Exif" and two zero bytes.
    auto with_orientation = [&](uint16_t orientation) {
        Bytes app1{'E', 'x', 'i', 'f', 0, 0};
        const Bytes block = morvane::testing::exif_block_with_orientation(orientation);
        app1.insert(app1.end(), block.begin(), block.end());
        morvane::testing::JpegFixture options;
        options.quality = 40;
        options.markers.push_back({0xE1, app1});
        return morvane::testing::make_jpeg(pattern, options);
    };
    write_file(dir / "upright.jpg", with_orientation(1));
    // Orientation 6 means the stored pixels must be turned a quarter clockwise for display, so the
    // stored 48 x 32 picture is seen as 32 x 48. Orientation 1 above means no turn.
    write_file(dir / "turned.jpg", with_orientation(6));

    json requests = json::array();
    for (const char* name : {"upright", "turned"})
        requests.push_back({{"input", (dir / (std::string(name) + ".jpg")).string()},
                            {"output", (dir / (std::string(name) + "-small.jpg")).string()},
                            {"format", "jpeg"},
                            {"quality", 100}});
    const json items = value_of(invoke("compress_images", {{"requests", requests}}));
    ASSERT_EQ(items.size(), 2u);

    const json& upright = items[0]["outcome"];
    // When the source bytes are copied nothing is re-encoded, so the record says lossless and its
    // quality is null although 100 was requested.
    EXPECT_EQ(upright["lossless"], true);
    EXPECT_TRUE(upright["quality"].is_null());
    // Only the first warning is compared here, so further ones are allowed for this file, which
    // carries an EXIF block. The test on pages and frames compares the full list for a file
    // without metadata.
    EXPECT_EQ(upright["warnings"][0], "compressed output was not smaller than the source; kept original bytes");
    EXPECT_EQ(read_file(dir / "upright-small.jpg"), read_file(dir / "upright.jpg"));

    const json& turned = items[1]["outcome"];
    ASSERT_TRUE(turned.is_object()) << items[1].dump();
    EXPECT_EQ(turned["lossless"], false);
    EXPECT_EQ(turned["quality"], 100);
    EXPECT_EQ(turned["warnings"], json::array());
    // The turned file is written although it grew. Copying the source, the usual way out when
    // nothing is gained, would leave the pixels lying on their side.
    EXPECT_GT(turned["bytesOut"].get<uint64_t>(), turned["bytesIn"].get<uint64_t>());
    EXPECT_EQ(turned["width"], 32);
    EXPECT_EQ(turned["height"], 48);
    EXPECT_NE(read_file(dir / "turned-small.jpg"), read_file(dir / "turned.jpg"));
    // Upright pixels and no turn left in the file: any viewer shows it 32 x 48.
    EXPECT_EQ(size_of_image(dir / "turned-small.jpg"), (std::pair<uint32_t, uint32_t>{32, 48}));
}

TEST(CompressCommands, PagesAndFramesAreKeptOrReportedAndTheMetadataWarningOnlyForMetadata) {
    TempDir dir;
    // Three crops of a real photo: as TIFF pages, and as a lossless animation with uneven timing.
    const auto coffee = imaging::load_image_rgba(read_file(fixture_path("coffee.png")), false).value().image;
    morvane::testing::AnimatedWebpFixture animation;
    animation.loop_count = 2;
    std::vector<morvane::testing::TiffPage> pages;
    // Crop k starts at x = 150k, y = 90k, so the last covers x 300 to 379 and y 180 to 239, inside
    // the 600 x 400 photo. The frames last 60, 110 and 160 ms, so swapped or evened-out timings
    // would show.
    for (uint32_t k = 0; k < 3; ++k) {
        imaging::RgbaImage crop{80, 60, Bytes(imaging::RgbaImage::byte_size(80, 60))};
        for (uint32_t y = 0; y < 60; ++y)
            std::copy_n(&coffee.pixels[((y + 90 * k) * coffee.width + 150 * k) * 4], 80 * 4, &crop.pixels[y * 80 * 4]);
        // The page has to be made before the next line, which moves the crop into the animation
        // and leaves nothing usable behind.
        pages.push_back(morvane::testing::tiff_page_from(crop, morvane::testing::TiffPage::Kind::Rgb));
        animation.frames.push_back({std::move(crop), int(60 + 50 * k)});
    }
    write_file(dir / "pages.tif", morvane::testing::make_tiff(pages));
    write_file(dir / "anim.webp", morvane::testing::make_animated_webp(animation));
    // A coarse JPEG that quality 100 cannot shrink, with no metadata at all.
    morvane::testing::JpegFixture coarse;
    coarse.quality = 30;
    write_file(dir / "plain.jpg", morvane::testing::make_jpeg(coffee, coarse));

    // The animation is sent twice, once to WebP and once to JPEG, because only the first can hold
    // all its frames. Just plain.jpg asks for quality 100, to reach the case where the source
    // bytes are kept.
    json requests = json::array();
    for (const auto& [input, output, format] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"pages.tif", "pages.jpg", "jpeg"},
             {"anim.webp", "anim-small.webp", "webp"},
             {"anim.webp", "anim.jpg", "jpeg"},
             {"plain.jpg", "plain-small.jpg", "jpeg"}})
        requests.push_back({{"input", (dir / input).string()}, {"output", (dir / output).string()},
                            {"format", format}, {"quality", format == "jpeg" && input == "plain.jpg" ? 100 : 82}});
    const json items = value_of(invoke("compress_images", {{"requests", requests}}));
    ASSERT_EQ(items.size(), 4u) << items.dump();
    // The checks below read outcome members by fixed item number, so a single failed item must end
    // the test here.
    for (const json& item : items) ASSERT_TRUE(item["outcome"].is_object()) << item.dump();

    EXPECT_EQ(items[0]["outcome"]["warnings"],
              json::array({"source has 3 pages or frames; only the first was compressed, the rest were dropped"}));
    EXPECT_EQ(format_of_file(dir / "pages.jpg"), "jpeg");

    // WebP to WebP: still an animation, every frame at its time, the loop count kept.
    const json& animated = items[1]["outcome"];
    EXPECT_EQ(animated["warnings"], json::array());
    EXPECT_EQ(animated["lossless"], false);
    EXPECT_LT(animated["bytesOut"].get<uint64_t>(), animated["bytesIn"].get<uint64_t>());
    const auto written = morvane::testing::read_animated_webp(read_file(dir / "anim-small.webp"));
    EXPECT_EQ(written.loop_count, 2u);
    ASSERT_EQ(written.frames.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(written.frames[k].duration_ms, animation.frames[k].duration_ms) << k;
        // The frames were re-encoded with loss, so they are compared within a tolerance instead of
        // byte for byte.
        EXPECT_TRUE(morvane::testing::images_match(animation.frames[k].image, written.frames[k].image, {40, 0.03, 160}))
            << k;
    }

    EXPECT_EQ(items[2]["outcome"]["warnings"],
              json::array({"source has 3 pages or frames; only the first was compressed, the rest were dropped"}));

    // Kept bytes without metadata: no word about metadata.
    const json& kept = items[3]["outcome"];
    EXPECT_EQ(kept["lossless"], true);
    // The whole list is compared, so a second warning about metadata would fail the test.
    EXPECT_EQ(kept["warnings"], json::array({"compressed output was not smaller than the source; kept original bytes"}));
}

TEST(ConvertCommands, BatchConvertsPhotosFlattensTransparencyAndFailsABadItemAlone) {
    TempDir dir;
    for (const char* photo : {"coffee.png", "rocket.jpg", "multipage_rgb.tif"}) fs::copy_file(fixture_path(photo), dir / photo);
    // Transparent on its left half, opaque red on its right half.
    imaging::RgbaImage half{8, 4, std::vector<uint8_t>(8 * 4 * 4, 0)};
    // The buffer starts as all zeros, which is transparent black. For x from 4 to 7 only red and
    // alpha are raised to 255, giving opaque red; for example, x = 6 in row 1 starts at byte (8 +
    // 6) * 4 = 56.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 4; x < 8; ++x) {
            uint8_t* p = &half.pixels[(y * 8 + x) * 4];
            p[0] = 255;
            p[3] = 255;
        }
    write_file(dir / "half.png", morvane::testing::make_png(half));

    struct Case {
        std::string input;
        std::string output;
        std::string format;
        json extra;           // further request members
        // The JSON type picks the check: a string is the error text of a failing item, an object
        // lists outcome members to compare.
        json expected;        // members the outcome must have, or the error text
    };
    // The rows also fix how quality is treated: 90 when none is given, null for PNG even though 30
    // was asked for, and 0 raised to 10. The short colour "#0a0" doubles each digit and is
    // reported as "#00AA00".
    const std::vector<Case> cases = {
        {"coffee.png", "coffee.jpg", "jpeg", json::object(),
         {{"sourceFormat", "png"}, {"format", "jpeg"}, {"width", 600}, {"height", 400}, {"quality", 90},
          {"lossless", false}, {"pages", 1}, {"bitDepth", 8}, {"warnings", json::array()}}},
        {"rocket.jpg", "rocket.png", "png", {{"quality", 30}},
         {{"sourceFormat", "jpeg"}, {"format", "png"}, {"width", 640}, {"height", 427}, {"quality", nullptr},
          {"lossless", true}, {"warnings", json::array()}}},
        {"coffee.png", "coffee.webp", "webp", {{"quality", 0}},
         {{"format", "webp"}, {"quality", 10}, {"lossless", false}}},
        {"half.png", "half.jpg", "jpeg", {{"background", "#0a0"}},
         {{"format", "jpeg"}, {"width", 8}, {"height", 4},
          {"warnings", json::array({{{"code", "alphaFlattened"}, {"detail", "#00AA00"}}})}}},
        {"half.png", "half-bad.jpg", "jpeg", {{"background", "zz"}}, "invalid background color: zz"},
        {"coffee.png", "coffee.png", "png", {{"overwrite", true}}, "refusing to overwrite the source image"},
    };
    std::map<std::string, Bytes> sources;
    for (const auto& entry : fs::directory_iterator(dir.path())) sources[entry.path().filename().string()] = read_file(entry.path());

    json requests = json::array();
    for (const Case& c : cases) {
        json request = {{"input", (dir / c.input).string()}, {"output", (dir / c.output).string()}, {"format", c.format}};
        // Adds the row's further members to the common three, so a row without any sends no
        // quality, background or overwrite at all and gets the defaults.
        request.update(c.extra);
        requests.push_back(request);
    }
    const Invoked run = invoke("convert_images", {{"requests", requests}});
    const json items = value_of(run);
    ASSERT_EQ(items.size(), cases.size()) << items.dump();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.input + " -> " + c.output);
        EXPECT_EQ(items[i]["index"], i);
        EXPECT_EQ(items[i]["input"], (dir / c.input).string());
        if (c.expected.is_string()) {
            EXPECT_EQ(items[i]["error"], c.expected);
            EXPECT_TRUE(items[i]["outcome"].is_null());
            continue;
        }
        const json& outcome = items[i]["outcome"];
        ASSERT_TRUE(outcome.is_object()) << items[i].dump();
        // Only the members listed in the row are compared, so a row can leave out those that do
        // not matter to its case.
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(outcome[key], value) << key;
        EXPECT_EQ(outcome["output"], (dir / c.output).string());
        EXPECT_EQ(outcome["bytesIn"], sources.at(c.input).size());
        EXPECT_EQ(outcome["bytesOut"], fs::file_size(dir / c.output));
        EXPECT_EQ(format_of_file(dir / c.output), c.format);
    }
    // The transparent half became the background colour, the opaque half stayed red.
    auto flattened = imaging::load_image_rgba(read_file(dir / "half.jpg"), false);
    ASSERT_TRUE(flattened);
    // The samples are columns 1 and 6 of row 1, away from the border between columns 3 and 4,
    // where JPEG compression mixes the two colours. The limits below are wide for the same reason:
    // green 0xAA is 170, so 140 to 200 passes.
    const uint8_t* left = &flattened->image.pixels[(1 * 8 + 1) * 4];
    const uint8_t* right = &flattened->image.pixels[(1 * 8 + 6) * 4];
    EXPECT_LT(left[0], 40);
    EXPECT_NEAR(left[1], 0xAA, 30);
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[1], 60);

    EXPECT_EQ(by_index(payloads_named(run, "morvane://convert-progress")), items);
    for (const auto& [name, bytes] : sources) EXPECT_EQ(read_file(dir / name), bytes) << name;
    // The item with the unusable background colour must leave no file behind, not even an empty or
    // partial one.
    EXPECT_FALSE(fs::exists(dir / "half-bad.jpg"));

    // The single command answers the bare record, or the text.
    const json single = value_of(invoke("convert_image", {{"request",
                                                           {{"input", (dir / "rocket.jpg").string()},
                                                            {"output", (dir / "rocket.png").string()},
                                                            {"format", "png"}}}}));
    // The batch above already wrote rocket.png and this request does not set overwrite, so the
    // next free name is used. This check depends on running after the batch.
    EXPECT_EQ(single["output"], (dir / "rocket-2.png").string());
    EXPECT_EQ(single["sourceFormat"], "jpeg");
    EXPECT_EQ(error_of(invoke("convert_image", {{"request",
                                                 {{"input", (dir / "multipage_rgb.tif").string()},
                                                  {"output", (dir / "page.png").string()},
                                                  {"format", "gif"}}}})),
              "invalid args `request` for command `convert_image`: unknown variant `gif`, expected one of `jpeg`, "
              "`png`, `webp`");
}

// Both commands describe files without converting them, but differ on a file they cannot read as
// an image: the listing keeps it with size 0 x 0 and no error member, while the probe adds the
// reason.
TEST(ProbeCommands, ProbeEveryPathAndListTheImagesOfAFolder) {
    TempDir dir;
    fs::copy_file(fixture_path("rocket.jpg"), dir / "A.jpg");
    // The upper-case extension checks that images are found whatever the case of their extension,
    // and that the name is reported as it is on disk.
    fs::copy_file(fixture_path("coffee.png"), dir / "b.PNG");
    write_file(dir / "broken.jpg", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    write_file(dir / "notes.txt", Bytes{'h', 'i'});
    // A folder with an image extension, holding a real image. Neither may appear in the listing:
    // only files count, and subfolders are not searched.
    fs::create_directory(dir / "c.png");
    write_file(dir / "c.png" / "inner.png", read_file(fixture_path("coffee.png")));
    const std::string folder = dir.path().string();
    const uint64_t rocket_size = fs::file_size(dir / "A.jpg");
    const uint64_t coffee_size = fs::file_size(dir / "b.PNG");

    // The whole array is compared, so the order, a missing member or an extra one all matter.
    // broken.jpg is listed by its extension with its 12 bytes, while notes.txt is left out.
    const json listed = value_of(invoke("list_convertible_images", {{"dir", folder}}));
    EXPECT_EQ(listed, json::parse(R"([
        {"path":")" + folder + R"(/A.jpg","name":"A.jpg","sizeBytes":)" + std::to_string(rocket_size) +
                                  R"(,"width":640,"height":427,"format":"jpeg","pages":1,"bitDepth":8,"hasAlpha":false},
        {"path":")" + folder + R"(/b.PNG","name":"b.PNG","sizeBytes":)" + std::to_string(coffee_size) +
                                  R"(,"width":600,"height":400,"format":"png","pages":1,"bitDepth":8,"hasAlpha":false},
        {"path":")" + folder + R"(/broken.jpg","name":"broken.jpg","sizeBytes":12,"width":0,"height":0,"format":"jpeg","pages":1,"bitDepth":8,"hasAlpha":false}
    ])"));
    fs::create_directory(dir / "empty");
    EXPECT_EQ(value_of(invoke("list_convertible_images", {{"dir", (dir / "empty").string()}})), json::array());
    EXPECT_EQ(error_of(invoke("list_convertible_images", {{"dir", folder + "/missing"}})),
              "cannot read " + folder + "/missing: No such file or directory");

    // One readable image, one file with a misleading extension, one that does not exist and one
    // without an image extension. Each must get its own record, in this order, without failing the
    // command.
    const std::vector<std::string> paths = {folder + "/b.PNG", folder + "/broken.jpg", folder + "/gone.webp",
                                            folder + "/notes.txt"};
    const json probed = value_of(invoke("probe_images", {{"paths", paths}}));
    ASSERT_EQ(probed.size(), 4u) << probed.dump();
    EXPECT_EQ(probed[0], json::parse(R"({"path":")" + paths[0] + R"(","name":"b.PNG","sizeBytes":)" +
                                     std::to_string(coffee_size) +
                                     R"(,"width":600,"height":400,"format":"png","pages":1,"bitDepth":8,"hasAlpha":false,"error":null})"));
    // Not an image: the probe's message, the format its extension claims.
    EXPECT_EQ(probed[1]["format"], "jpeg");
    EXPECT_EQ(probed[1]["sizeBytes"], 12);
    EXPECT_TRUE(probed[1]["error"].is_string());
    // Nothing is claimed about a file that is not there: its format is null and its page count and
    // bit depth are 0, although the extension says WebP.
    EXPECT_EQ(probed[2], json::parse(R"({"path":")" + paths[2] +
                                     R"(","name":"gone.webp","sizeBytes":0,"width":0,"height":0,"format":null,"pages":0,"bitDepth":0,"hasAlpha":false,"error":"cannot read )" +
                                     paths[2] + R"(: No such file or directory"})"));
    // An existing file without an image extension has no format to fall back on, but its real
    // size, 2 bytes, is still reported.
    EXPECT_TRUE(probed[3]["format"].is_null());
    EXPECT_TRUE(probed[3]["error"].is_string());
    EXPECT_EQ(probed[3]["sizeBytes"], 2);

    EXPECT_EQ(value_of(invoke("probe_images", {{"paths", json::array()}})), json::array());
    // A bare string in place of the list is refused as a whole and is not treated as a list of one
    // path.
    EXPECT_EQ(error_of(invoke("probe_images", {{"paths", folder}})),
              "invalid args `paths` for command `probe_images`: invalid type: string \"" + folder +
                  "\", expected a sequence");
}

// --- In process: a cancel that reaches the batch while it runs ---------------------------------

struct BatchCase {
    std::string command;
    std::string cancel;
    std::string event;
    // Serves both as the requested format and as the extension of the output files.
    std::string format;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BatchCase. It makes a failing case print its command instead of a dump of the struct's bytes.
void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.command; }

class BatchCancel : public ::testing::TestWithParam<BatchCase> {};

// Starts a long batch, cancels it after its first progress event, and then checks that each item
// was either finished completely or not written at all.
TEST_P(BatchCancel, StopsTheItemsNotYetStartedAndEndsItsRegistration) {
    const BatchCase& c = GetParam();
    TempDir dir;
    // Declared after the folder, so it is destroyed first and the folder outlives the harness
    // whose commands write into it.
    testing::Harness harness;
    // Large enough that items are still waiting when the cancel arrives. With too few, the batch
    // could finish first and the check for at least one cancelled item would fail.
    constexpr size_t count = 60;
    json requests = json::array();
    for (size_t i = 0; i < count; ++i)
        requests.push_back({{"input", fixture_path("coffee.png").string()},
                            {"output", (dir / ("out-" + std::to_string(i) + "." + c.format)).string()},
                            {"format", c.format}});

    auto answer = harness.start(c.command, {{"requests", requests}});
    // Cancel as soon as the first item has come out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waiting for an event ensures that the batch is registered and has an item done before the
    // cancel. The deadline turns a batch that never reports into a failed test instead of an
    // endless loop.
    while (harness.events.payloads(c.event).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The answer "true" means that a running batch was found to cancel; the same call gives
    // "false" at the end of the test, when none is left.
    EXPECT_EQ(harness.call(c.cancel), CommandReply::success("true"));
    // get() below would block for as long as the batch runs, so a batch that ignores the cancel is
    // caught here after a minute.
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const CommandReply reply = answer.get().reply;
    ASSERT_TRUE(reply.ok) << reply.text;

    const json items = json::parse(reply.text);
    ASSERT_EQ(items.size(), count);
    size_t cancelled = 0;
    for (size_t i = 0; i < count; ++i) {
        const json& item = items[i];
        SCOPED_TRACE(item.dump());
        EXPECT_EQ(item["index"], i);
        // Being cancelled is not an error: such an item has a null error and a null outcome, and
        // only its cancelled member tells it from the others.
        EXPECT_TRUE(item["error"].is_null());
        const fs::path output = dir / ("out-" + std::to_string(i) + "." + c.format);
        if (item["cancelled"] == true) {
            ++cancelled;
            EXPECT_TRUE(item["outcome"].is_null());
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(item["outcome"]["output"], output.string());
            EXPECT_TRUE(fs::exists(output));
        }
    }
    EXPECT_GT(cancelled, 0u);
    // The cancel was sent after the first item had come out, so at least that one must count as
    // finished. Together with the check above, this shows that the cancel landed in the middle of
    // the batch.
    EXPECT_LT(cancelled, count);

    // Every item went out as progress, cancelled ones included, each the record of the reply.
    std::vector<json> progress;
    for (const std::string& payload : harness.events.payloads(c.event)) progress.push_back(json::parse(payload));
    EXPECT_EQ(by_index(progress), items);

    // The batch's registration ended with it.
    EXPECT_EQ(harness.call(c.cancel), CommandReply::success("false"));
}

// Runs the cancel test once for each batch command. The last argument names the instances after
// the command, which works because test names may hold only letters, digits and underscores and
// must be unique.
INSTANTIATE_TEST_SUITE_P(CompressAndConvert, BatchCancel,
                         ::testing::Values(BatchCase{"compress_images", "cancel_compress", "morvane://compress-progress", "png"},
                                           BatchCase{"convert_images", "cancel_convert", "morvane://convert-progress", "webp"}),
                         [](const auto& info) { return info.param.command; });

// All cases run in one harness, so an event or a registration left behind by any of them is still
// there for the checks after the loop.
TEST(OperationBatches, EmptyOrRefusedRequestsRunNothingAndLeaveNoRegistration) {
    testing::Harness harness;
    struct Case {
        std::string command;
        json payload;
        CommandReply reply;
    };
    // In the row with two conversions the first is valid and only the second names an unknown
    // format. The whole batch is still refused, and the check for no events shows that the valid
    // item was not run either.
    const std::vector<Case> cases = {
        {"compress_images", {{"requests", json::array()}}, CommandReply::success("[]")},
        {"convert_images", {{"requests", json::array()}}, CommandReply::success("[]")},
        {"compress_images", {{"requests", json::object()}},
         CommandReply::failure("invalid args `requests` for command `compress_images`: invalid type: map, expected a sequence")},
        {"compress_images", {{"requests", json::array({{{"output", "o.jpg"}, {"format", "jpeg"}}})}},
         CommandReply::failure("invalid args `requests` for command `compress_images`: missing field `input`")},
        {"convert_images", {{"requests", json::array({{{"input", "i"}, {"output", "o"}, {"format", "webp"}},
                                                      {{"input", "i"}, {"output", "o"}, {"format", "gif"}}})}},
         CommandReply::failure("invalid args `requests` for command `convert_images`: unknown variant `gif`, expected one "
                               "of `jpeg`, `png`, `webp`")},
        {"convert_images", json::object(),
         CommandReply::failure("invalid args `requests` for command `convert_images`: command convert_images missing "
                               "required key requests")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(harness.call(c.command, c.payload), c.reply);
    }
    EXPECT_TRUE(harness.events.events().empty());
    // Asks the shared state directly under the names of the two batch kinds. False means that
    // nothing is registered there to cancel, so neither the empty nor the refused requests left an
    // entry.
    EXPECT_FALSE(harness.state.batch_cancel.batch_cancel("compress"));
    EXPECT_FALSE(harness.state.batch_cancel.batch_cancel("convert"));
}

}  // namespace
}  // namespace morvane::app
