// exif_inspect_image and exif_inspect_images end to end: through the morvane-invoke child (reply
// JSON, members left out, per-item failures, argument texts) and through the dispatcher for the
// cancel of a running batch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "app/invoke_child.hpp"
#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/inspect_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::fixture_path;
using morvane::testing::TempDir;
using morvane::testing::write_file;
using namespace test;

// Builds photos with known metadata, runs the inspect commands on them and compares the JSON they
// answer, often as whole objects, so that an extra or a missing member fails a test too. invoke()
// starts a child process and hands back the answer together with the progress events. Tests that
// need the raw reply text, several calls on one state or a second command during a batch use the
// in-process harness instead. Photos are written to a TempDir that lives as long as the test that
// made it.
constexpr std::string_view kEvent = "morvane://exif-inspect-progress";

struct Invoked {
    json answer;
    std::vector<std::pair<std::string, json>> events;
};

// Answer and events are taken from the child before root is destroyed on return. The exit status
// is checked with EXPECT because gtest's ASSERT macros cannot leave a function that returns a
// value.
Invoked invoke(const std::string& name, const json& payload) {
    TempDir root;
    const auto child = morvane::testing::run_invoke_child(root.path(), name, payload);
    EXPECT_EQ(child.status, 0) << child.err;
    return {child.answer(), child.events()};
}

// 0xE1 is the APP1 marker, the JPEG segment that holds EXIF. The GPS data comes from this segment:
// the batch test expects hasGps to be false for the untouched rocket.jpg.
Bytes phone_photo() {
    const Bytes rocket = morvane::testing::read_file(fixture_path("rocket.jpg"));
    return insert_jpeg_segments(rocket, {{0xE1, exif_payload(build_exif(phone_exif_spec(Bytes(300, 0xD8))))}});
}

TEST(ExifInspectCommands, OneImageReportAsJson) {
    TempDir dir;
    const fs::path photo = dir / "phone.jpg";
    write_file(photo, phone_photo());
    const Invoked run = invoke("exif_inspect_image", {{"path", photo.string()}});
    // A missing "ok" falls back to false and fails here, before the const lookup of "value", which
    // needs the key to exist.
    ASSERT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    const json r = run.answer["value"];
    EXPECT_EQ(r["path"], photo.string());
    EXPECT_EQ(r["format"], "jpeg");
    // Array comparison is order-sensitive, so this pins the order of the flags as well as the set.
    EXPECT_EQ(r["riskFlags"], json({"gps", "device", "thumbnail", "datetime", "software"}));
    EXPECT_EQ(r["hasGps"], true);
    EXPECT_EQ(r["hasIccProfile"], true);  // rocket.jpg carries an Adobe RGB-style display profile
    EXPECT_EQ(r["gps"]["formatted"], "48.85837° N, 2.29448° E");
    EXPECT_EQ(r["gps"]["altitudeMeters"], 35.5);
    EXPECT_EQ(r["cameraSummary"], "Acme Phone 12 · 4.2 mm f/1.8");
    const json first_gps = r["groups"]["gps"][0];
    EXPECT_EQ(first_gps, json({{"key", "gps.coordinates"}, {"rawName", "GPSCoordinates"},
                               {"value", "48.85837° N, 2.29448° E"}, {"sensitive", true}}));
    const json format_row = r["groups"]["fileColor"][0];
    // The row must match exactly: a row that is not sensitive has no "sensitive" member, so
    // writing it as false would fail.
    EXPECT_EQ(format_row, json({{"key", "file.format"}, {"rawName", "Format"}, {"value", "JPEG"}}));
    // Progress belongs to the batch command; a single inspection sends no event.
    EXPECT_TRUE(run.events.empty());

    // Members in declaration order; those a plain file lacks are left out, not null.
    write_file(dir / "plain.jpg", morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)));
    app::testing::Harness harness;
    const app::CommandReply reply = harness.call("exif_inspect_image", {{"path", (dir / "plain.jpg").string()}});
    ASSERT_TRUE(reply.ok) << reply.text;
    std::vector<std::string> keys;
    // Plain nlohmann::json sorts object keys by name, which would hide the order being tested;
    // ordered_json keeps the order of the text.
    const auto ordered = nlohmann::ordered_json::parse(reply.text);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "format", "width", "height", "orientation", "sizeBytes",
                                              "metadataBytes", "hasIccProfile", "iccBytes", "hasEmbeddedThumbnail",
                                              "embeddedThumbnailBytes", "isAnimated", "riskFlags", "hasRemovableAll",
                                              "hasGps", "groups", "rawTags"}));
}

TEST(ExifInspectCommands, BatchFailsItemsOnlyAndSendsEachItem) {
    TempDir dir;
    const fs::path photo = dir / "phone.jpg";
    const fs::path text = dir / "notes.png";
    const fs::path absent = dir / "absent.jpg";
    write_file(photo, phone_photo());
    // The name says PNG but the content is five letters, so the item has to fail on what the file
    // holds, not on its extension.
    write_file(text, {'n', 'o', 't', 'e', 's'});
    const Invoked run = invoke("exif_inspect_images",
                               {{"paths", {photo.string(), absent.string(), text.string(), fixture_path("rocket.jpg").string()}}});
    ASSERT_EQ(run.answer.value("ok", false), true) << run.answer.dump();
    const json items = run.answer["value"];
    ASSERT_EQ(items.size(), 4u);
    // Comparing the whole object also shows that a failed item has no "report" member. Indexes
    // count from 0, so the second path is index 1 of 4.
    EXPECT_EQ(items[1], json({{"index", 1}, {"total", 4}, {"path", absent.string()},
                              {"error", "cannot read " + absent.string() + ": No such file or directory"},
                              {"cancelled", false}}));
    EXPECT_EQ(items[2]["error"], std::string(kUnsupportedFormat));
    EXPECT_FALSE(items[2].contains("report"));
    EXPECT_FALSE(items[0].contains("error"));
    EXPECT_EQ(items[0]["report"]["hasGps"], true);
    EXPECT_EQ(items[3]["report"]["hasGps"], false);
    ASSERT_EQ(run.events.size(), 4u);
    // Events may arrive in any order, so each payload goes into the slot of its own index. With
    // exactly four events, a repeated index would leave another slot null and fail the comparison
    // below; an index of 4 or more makes at() throw.
    std::vector<json> by_index(4);
    for (const auto& [name, payload] : run.events) {
        EXPECT_EQ(name, kEvent);
        EXPECT_EQ(payload["total"], 4);
        by_index.at(payload["index"].get<size_t>()) = payload;
    }
    EXPECT_EQ(json(by_index), items);

    // An empty list is a success with an empty array, not an argument error.
    const Invoked empty = invoke("exif_inspect_images", {{"paths", json::array()}});
    EXPECT_EQ(empty.answer["value"], json::array());
    EXPECT_TRUE(empty.events.empty());
}

TEST(ExifInspectCommands, ArgumentTexts) {
    struct Case {
        const char* command;
        json payload;
        std::string error;
    };
    // In turn: key absent, wrong type, a string in place of a list, and a list with a wrong
    // element. The last one still names the whole argument `paths`, not the position of the
    // element.
    const Case cases[] = {
        {"exif_inspect_image", json::object(),
         "invalid args `path` for command `exif_inspect_image`: command exif_inspect_image missing required key path"},
        {"exif_inspect_image", {{"path", 3}},
         "invalid args `path` for command `exif_inspect_image`: invalid type: integer `3`, expected a string"},
        {"exif_inspect_images", {{"paths", "a.jpg"}},
         "invalid args `paths` for command `exif_inspect_images`: invalid type: string \"a.jpg\", expected a sequence"},
        {"exif_inspect_images", {{"paths", {1}}},
         "invalid args `paths` for command `exif_inspect_images`: invalid type: integer `1`, expected a string"},
    };
    app::testing::Harness harness;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(harness.call(c.command, c.payload), app::CommandReply::failure(c.error));
    }
    // "false" means that no batch was running to cancel, so the refused calls above left none
    // behind.
    EXPECT_EQ(harness.call("cancel_exif_inspect"), app::CommandReply::success("false"));
}

TEST(ExifInspectCommands, CancelInABatchOfFifty) {
    TempDir dir;
    // A photo followed by 24 MiB of appended data: each inspection walks the trailer.
    const fs::path slow = dir / "motion.jpg";
    Bytes photo = phone_photo();
    // 24u << 20 is 25,165,824 extra bytes after the photo. The added work per item gives the
    // cancel time to land before the batch is through.
    photo.resize(photo.size() + (24u << 20), 0x11);
    write_file(slow, photo);
    app::testing::Harness harness;
    json paths = json::array();
    // The same file is listed 50 times, so the large photo is written to disk once.
    for (int i = 0; i < 50; ++i) paths.push_back(slow.string());
    const auto run = app::testing::cancel_after_first_event(harness, "exif_inspect_images", {{"paths", paths}}, kEvent,
                                                            "cancel_exif_inspect");
    EXPECT_EQ(run.cancel, app::CommandReply::success("true"));
    // A cancelled batch still answers with success; the cancel shows in its items.
    ASSERT_TRUE(run.batch.ok) << run.batch.text;
    const json items = json::parse(run.batch.text);
    ASSERT_EQ(items.size(), 50u);
    size_t cancelled = 0;
    for (const json& item : items) {
        if (item["cancelled"] == true) {
            ++cancelled;
            // A cancelled item has neither "report" nor "error". Its index is copied from the item
            // itself, so this line checks the members, not the order.
            EXPECT_EQ(item, json({{"index", item["index"]}, {"total", 50}, {"path", slow.string()}, {"cancelled", true}}));
        } else {
            EXPECT_EQ(item["report"]["hasGps"], true);
        }
    }
    // The cancel goes out after one event, so at least one item should be finished and at least
    // one still waiting. A count of 0 would mean the cancel had no effect, 50 that no item was
    // inspected.
    EXPECT_GT(cancelled, 0u);
    EXPECT_LT(cancelled, 50u);
    // Cancelled items are announced as well, so a listener can count up to the total.
    EXPECT_EQ(harness.events.payloads(std::string(kEvent)).size(), 50u);
    EXPECT_EQ(harness.call("cancel_exif_inspect"), app::CommandReply::success("false"));
}

}  // namespace
}  // namespace morvane::exif_cleaner
