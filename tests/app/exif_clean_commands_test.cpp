// exif_clean_image and exif_clean_images end to end: through the morvane-invoke child on made
// photos of every format in both modes (each output inspected again and read by exiftool, the
// image data of lossless outputs compared byte for byte), the request reader's texts, and the
// cancel of a running batch through the dispatcher.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "app/invoke_child.hpp"
#include "exif_cleaner/clean.hpp"
#include "exif_cleaner/clean_fixtures.hpp"
#include "exif_cleaner/inspect.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

using nlohmann::json;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;
using namespace test;

// The event name a batch reports each item under. The tests also use it the other way round: a
// call for one image and a refused batch must leave no event with this name.
constexpr std::string_view kEvent = "morvane://exif-clean-progress";

// One made photo. The name does three jobs: file name of the input, last part of the wanted output
// path, and the key by which the batch test picks the checks for a format, so renaming an entry
// silently drops its checks.
struct Source {
    std::string name;
    Bytes bytes;
    // Set when the location is written by exiftool into the file on disk. `bytes` then stays as it
    // was before that step and no longer equals the input file, so only entries with this off may
    // be compared byte for byte with an output.
    bool add_gps_with_exiftool = false;
};

// Builds the inputs of the batch test. The TIFF helper gets 1 for the file that must be cleaned
// and 2 for the one that must be refused as having several pages.
std::vector<Source> sources() {
    std::vector<Source> list = {{"photo.jpg", phone_jpeg()},
                                {"coffee.png", phone_png()},
                                {"phone.webp", phone_webp()},
                                {"scan.tiff", rgb_tiff(1), true},
                                {"pages.tiff", rgb_tiff(2), true}};
    // The HEIC entry is there only when the helper returns a photo, so the list holds five or six
    // entries. Counts in the test must come from `list.size()`, not from a fixed number.
    if (auto heic = morvane::testing::make_heic(morvane::testing::test_pattern(64, 48)))
        list.push_back({"phone.heic", *heic, true});
    return list;
}

// The size test must come first: with a tail longer than `bytes`, the start position would lie
// before the beginning of the buffer. An empty tail counts as a match.
bool ends_with(const Bytes& bytes, const Bytes& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - std::ptrdiff_t(tail.size()));
}

// Sends all sources as one batch per mode through the child process, then checks the events
// against the answer, and each output against its item and, where the image data must survive
// untouched, against its source.
TEST(ExifCleanCommands, EveryFormatInBothModesComesOutWithoutLocation) {
    // exiftool is needed on both sides: it writes the location into some inputs and is the reader,
    // independent of the cleaner, that confirms the location is gone.
    if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    for (const std::string mode : {"all", "gpsOnly"}) {
        SCOPED_TRACE(mode);
        // A new folder for each mode, so the outputs of the first mode cannot take the names
        // wanted by the second.
        TempDir dir;
        json requests = json::array();
        const std::vector<Source> list = sources();
        for (const Source& s : list) {
            write_file(dir / s.name, s.bytes);
            if (s.add_gps_with_exiftool) {
                ASSERT_TRUE(exiftool_add_gps(dir / s.name)) << s.name;
            }
            // Proves that the input has a location to lose. Without this, the check for an empty
            // answer after cleaning would also pass on a photo that never had one.
            ASSERT_NE(exiftool_gps(dir / s.name), "") << s.name;
            // The `out` folder is not created by the test, so the command has to make it.
            requests.push_back({{"input", (dir / s.name).string()}, {"output", (dir / "out" / s.name).string()},
                                {"mode", mode}});
        }
        TempDir root;
        const auto child = morvane::testing::run_invoke_child(root.path(), "exif_clean_images", {{"requests", requests}});
        ASSERT_EQ(child.status, 0) << child.err;
        const json answer = child.answer();
        ASSERT_EQ(answer.value("ok", false), true) << child.out;
        const json items = answer["value"];
        ASSERT_EQ(items.size(), list.size());
        // One event per item, the refused TIFF included.
        EXPECT_EQ(child.events().size(), list.size());
        for (const auto& [name, payload] : child.events()) {
            EXPECT_EQ(name, kEvent);
            // The event is paired with its item through its own index and not by arrival position,
            // so the check holds in whatever order the items finish. The payload must equal the
            // whole item of the final answer.
            EXPECT_EQ(payload, items[payload["index"].get<size_t>()]);
        }

        for (size_t i = 0; i < list.size(); ++i) {
            const Source& s = list[i];
            SCOPED_TRACE(s.name);
            const json& item = items[i];
            EXPECT_EQ(item["index"], i);
            EXPECT_EQ(item["total"], list.size());
            // A refused item carries an error and no outcome, while the batch as a whole still
            // answers ok. The checks after this need an outcome, hence the `continue`.
            if (s.name == "pages.tiff") {
                EXPECT_EQ(item["error"], kTiffSeveralPages);
                EXPECT_FALSE(item.contains("outcome"));
                continue;
            }
            ASSERT_TRUE(item.contains("outcome")) << item.dump();
            EXPECT_FALSE(item.contains("error"));
            const json& r = item["outcome"];
            EXPECT_EQ(r["skipped"], false);
            EXPECT_FALSE(r.contains("skipReason"));
            EXPECT_EQ(r["orientationPreserved"], true);
            // The path is taken from the answer, not from the request, since the two can differ:
            // the HEIC item asks for phone.heic and gets phone.jpg.
            const std::string output = r["output"];
            const Bytes out = read_file(output);
            EXPECT_EQ(r["bytesOut"], out.size());
            EXPECT_EQ(exiftool_gps(output), "");
            // A second opinion from the project's own inspector, which must agree with exiftool.
            auto again = exif_inspect_file(output);
            ASSERT_TRUE(again) << again.error();
            EXPECT_FALSE(again->has_gps);
            // Only this mode promises that nothing removable is left; gpsOnly may leave other
            // metadata in place.
            if (mode == "all") {
                EXPECT_FALSE(again->has_removable_all);
            }
            const Bytes& in = s.bytes;
            if (s.name == "photo.jpg") {
                EXPECT_EQ(r["lossless"], true);
                // Equal scan data shows that the pixels were not encoded again. The PNG and WebP
                // branches make the same check on their own image data.
                EXPECT_EQ(jpeg_scan(out), jpeg_scan(in));
                // The trailer carries no location: kept when only the location goes.
                EXPECT_EQ(ends_with(out, plain_trailer()), mode == "gpsOnly");
                // The other half of gpsOnly: the camera details must survive the removal of the
                // location.
                if (mode == "gpsOnly") {
                    EXPECT_TRUE(again->camera_summary);
                }
            } else if (s.name == "coffee.png") {
                EXPECT_EQ(r["lossless"], true);
                EXPECT_EQ(png_idat(out), png_idat(in));
            } else if (s.name == "phone.webp") {
                EXPECT_EQ(r["lossless"], true);
                EXPECT_EQ(webp_bitstream(out), webp_bitstream(in));
            } else if (s.name == "scan.tiff") {
                EXPECT_EQ(r["lossless"], false);
                EXPECT_EQ(r["outputFormat"], "tiff");
            } else if (s.name == "phone.heic") {
                // HEIC is not written back as HEIC: the result is a JPEG, reported as not
                // lossless, with a warning and with the file extension changed to match.
                EXPECT_EQ(r["lossless"], false);
                EXPECT_EQ(r["outputFormat"], "jpeg");
                EXPECT_EQ(r["warnings"], json({"heicConvertedToJpeg"}));
                EXPECT_EQ(output, (dir / "out" / "phone.jpg").string());
            }
        }
    }
}

// Covers the single-image command in three calls: a photo with metadata, one with nothing to
// remove, and a request whose output is its own input.
TEST(ExifCleanCommands, OneImageResultAsJson) {
    TempDir dir;
    write_file(dir / "photo.jpg", phone_jpeg());
    write_file(dir / "plain.jpg", morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)));
    app::testing::Harness harness;
    const app::CommandReply reply = harness.call(
        "exif_clean_image",
        {{"request", {{"input", (dir / "photo.jpg").string()}, {"output", (dir / "clean.jpg").string()}}}});
    ASSERT_TRUE(reply.ok) << reply.text;
    // Parsed as ordered_json because the plain json type sorts its keys, which would hide the
    // order being checked. `skipReason` is missing from the expected list since this image was not
    // skipped.
    const auto ordered = nlohmann::ordered_json::parse(reply.text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"input", "output", "overwritten", "skipped", "sourceFormat",
                                              "outputFormat", "bytesIn", "bytesOut", "metadataRemovedBytes",
                                              "lossless", "iccPreserved", "orientationPreserved", "elapsedMs",
                                              "warnings"}));
    EXPECT_EQ(ordered["output"], (dir / "clean.jpg").string());
    EXPECT_EQ(ordered["sourceFormat"], "jpeg");
    EXPECT_EQ(ordered["iccPreserved"], true);  // keepIcc defaults to on
    EXPECT_EQ(ordered["warnings"], json::array());
    // The count is the plain difference in file size: 5000 bytes in and 4200 out must report 800.
    EXPECT_EQ(ordered["metadataRemovedBytes"].get<uint64_t>(),
              ordered["bytesIn"].get<uint64_t>() - ordered["bytesOut"].get<uint64_t>());
    EXPECT_TRUE(harness.events.payloads(std::string(kEvent)).empty());

    // A request may also be an array read by position, input first and output second, with the
    // remaining fields left at their defaults. The skipped image names its input as the output,
    // not the x.jpg that was asked for.
    const app::CommandReply skipped = harness.call(
        "exif_clean_image", {{"request", json::array({(dir / "plain.jpg").string(), (dir / "x.jpg").string()})}});
    ASSERT_TRUE(skipped.ok) << skipped.text;
    const json s = json::parse(skipped.text);
    EXPECT_EQ(s["skipped"], true);
    EXPECT_EQ(s["skipReason"], "alreadyClean");
    EXPECT_EQ(s["output"], (dir / "plain.jpg").string());

    // The cleaner's failure comes back unchanged.
    EXPECT_EQ(harness.call("exif_clean_image",
                           {{"request", {{"input", (dir / "photo.jpg").string()}, {"output", (dir / "photo.jpg").string()}}}}),
              app::CommandReply::failure("refusing to overwrite the source file in save-as-new mode"));
}

// Compares the full error text for malformed requests, so any change in wording, quoting or prefix
// shows up here.
TEST(ExifCleanCommands, RequestReaderTexts) {
    const std::string one = "invalid args `request` for command `exif_clean_image`: ";
    const std::string list = "invalid args `requests` for command `exif_clean_images`: ";
    struct Case {
        const char* command;
        json payload;
        std::string error;
    };
    // An absent optional field takes its default, but an explicit null is a type error. Variant
    // names are case-sensitive, so `Skip` is refused where `skip` is offered. In array form, one
    // element is too few because the output is missing, and eight exceed the seven fields.
    const Case cases[] = {
        {"exif_clean_image", json::object(), one + "command exif_clean_image missing required key request"},
        {"exif_clean_image", {{"request", {{"input", "a.jpg"}, {"overwrite", true}}}}, one + "missing field `output`"},
        {"exif_clean_image", {{"request", {{"output", "b.jpg"}}}}, one + "missing field `input`"},
        {"exif_clean_image", {{"request", {{"input", "a.jpg"}, {"output", nullptr}}}},
         one + "invalid type: null, expected a string"},
        {"exif_clean_image", {{"request", {{"input", "a.jpg"}, {"output", "b.jpg"}, {"keepIcc", nullptr}}}},
         one + "invalid type: null, expected a boolean"},
        {"exif_clean_image", {{"request", {{"input", "a.jpg"}, {"output", "b.jpg"}, {"mode", "gps"}}}},
         one + "unknown variant `gps`, expected `all` or `gpsOnly`"},
        {"exif_clean_image", {{"request", {{"input", "a.jpg"}, {"output", "b.jpg"}, {"mode", 1}}}},
         one + "invalid type: integer `1`, expected string or map"},
        {"exif_clean_image", {{"request", {{"input", "a.jpg"}, {"output", "b.jpg"}, {"heicWindowsPolicy", "Skip"}}}},
         one + "unknown variant `Skip`, expected `convertToJpeg` or `skip`"},
        {"exif_clean_image",
         {{"request", {{"input", "a.jpg"}, {"output", "b.jpg"}, {"orientationPolicy", "bake"}}}},
         one + "unknown variant `bake`, expected `keepMinimalTag` or `bakePixels`"},
        {"exif_clean_image", {{"request", json::array({"a.jpg"})}},
         one + "invalid length 1, expected struct ExifCleanRequest with 7 elements"},
        {"exif_clean_image", {{"request", json::array({"a", "b", "all", true, "bakePixels", false, "skip", 1})}},
         one + "invalid length 8, expected fewer elements in array"},
        {"exif_clean_image", {{"request", "a.jpg"}},
         one + "invalid type: string \"a.jpg\", expected struct ExifCleanRequest"},
        {"exif_clean_images", {{"requests", {{"input", "a.jpg"}, {"output", "b.jpg"}}}},
         list + "invalid type: map, expected a sequence"},
        {"exif_clean_images", {{"requests", json::array({{{"input", "a.jpg"}}})}}, list + "missing field `output`"},
    };
    // One harness serves all cases, so the checks after the loop cover what any of the refused
    // calls might have left behind.
    app::testing::Harness harness;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(harness.call(c.command, c.payload), app::CommandReply::failure(c.error));
    }
    EXPECT_TRUE(harness.events.payloads(std::string(kEvent)).empty());
    // Nothing registered by the refused batches.
    EXPECT_EQ(harness.call("cancel_exif_clean"), app::CommandReply::success("false"));
}

TEST(ExifCleanCommands, DefaultsOfAShortRequest) {
    // A PNG with only a comment: mode "all" (the default) removes it, keepIcc on keeps the profile.
    TempDir dir;
    morvane::testing::PngFixture png;
    png.icc = display_p3_profile();
    write_file(dir / "in.png", insert_png_chunks(morvane::testing::make_png(morvane::testing::test_pattern(8, 8), png),
                                                 {{"tEXt", text_chunk("Comment", "hello")}}));
    app::testing::Harness harness;
    // The same request in both forms. The object spells its key `KeepIcc`, which does not match
    // `keepIcc` and is ignored, so its false has no effect and the profile is still kept.
    for (const json& request : {json::array({(dir / "in.png").string(), (dir / "out.png").string()}),
                                json({{"input", (dir / "in.png").string()}, {"output", (dir / "out.png").string()},
                                      {"KeepIcc", false}})}) {
        const app::CommandReply reply = harness.call("exif_clean_image", {{"request", request}});
        ASSERT_TRUE(reply.ok) << reply.text;
        const json r = json::parse(reply.text);
        EXPECT_EQ(r["skipped"], false);
        EXPECT_EQ(r["iccPreserved"], true);
        // Must hold on the second pass too, although the first one already asked for the same
        // out.png.
        EXPECT_EQ(r["overwritten"], false);
    }
}

// Cancels a batch while it runs, then accounts for all fifty items: each is either cancelled or
// finished with a file of its own.
TEST(ExifCleanCommands, CancelInABatchOfFifty) {
    TempDir dir;
    // A photo followed by 24 MiB of appended data: each cleaning reads and checks it all.
    const fs::path slow = dir / "motion.jpg";
    Bytes photo = phone_jpeg();
    // 24u << 20 is 25,165,824 bytes. The size keeps items slow enough for the cancel to land while
    // others are still waiting; a much smaller photo could let the whole batch finish first.
    photo.resize(photo.size() + (24u << 20), 0x11);
    write_file(slow, photo);
    app::testing::Harness harness;
    json requests = json::array();
    // All fifty share one input and one wanted output, which makes the items that do run compete
    // for the same name.
    for (int i = 0; i < 50; ++i)
        requests.push_back({{"input", slow.string()}, {"output", (dir / "out" / "clean.jpg").string()}});
    // An empty batch succeeds with an empty list. It also raises no event, as the total of 50
    // counted on this same harness at the end shows.
    EXPECT_EQ(harness.call("exif_clean_images", {{"requests", json::array()}}), app::CommandReply::success("[]"));
    const auto run = app::testing::cancel_after_first_event(harness, "exif_clean_images", {{"requests", requests}},
                                                            kEvent, "cancel_exif_clean");
    // The reply tells whether there was a batch to cancel: true here, and false in the last check,
    // once the batch is over.
    EXPECT_EQ(run.cancel, app::CommandReply::success("true"));
    ASSERT_TRUE(run.batch.ok) << run.batch.text;
    const json items = json::parse(run.batch.text);
    ASSERT_EQ(items.size(), 50u);
    size_t cancelled = 0;
    std::set<std::string> outputs;
    for (const json& item : items) {
        if (item["cancelled"] == true) {
            ++cancelled;
            // Compares the whole object, so a cancelled item may carry these four keys and nothing
            // more, neither an outcome nor an error.
            EXPECT_EQ(item, json({{"index", item["index"]}, {"total", 50}, {"input", slow.string()}, {"cancelled", true}}));
        } else {
            ASSERT_TRUE(item.contains("outcome")) << item.dump();
            // The set drops duplicates, so its size matches the number of finished items only if
            // no two report the same path. With 46 cancelled, it must hold 4.
            outputs.insert(item["outcome"]["output"].get<std::string>());
        }
    }
    // The two bounds show that the cancel took effect and that it did not undo items already
    // finished.
    EXPECT_GT(cancelled, 0u);
    EXPECT_LT(cancelled, 50u);
    // Items that ran at once with the same wanted name each got a name of their own.
    EXPECT_EQ(outputs.size(), 50u - cancelled);
    // Counts what is really on disk: a cancelled item must leave no file, partial or temporary, in
    // the folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++files;
    EXPECT_EQ(files, outputs.size());
    // Cancelled items raise an event as well, so a listener counting events still reaches the
    // total.
    EXPECT_EQ(harness.events.payloads(std::string(kEvent)).size(), 50u);
    EXPECT_EQ(harness.call("cancel_exif_clean"), app::CommandReply::success("false"));
}

}  // namespace
}  // namespace morvane::exif_cleaner
