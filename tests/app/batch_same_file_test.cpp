// Items of one batch that write the same file, end to end through the morvane-invoke child, for
// every batch tool that writes files (the model tools on the stand-in models): turns and cleanings
// in place run one after another, each on what the one before wrote; when a later item's output
// replaces an earlier one's, the file holds the later result and both records (and their events)
// say so; tiles competing for free names take them in list order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "app/stand_in_models.hpp"
#include "exif_cleaner/clean_fixtures.hpp"
#include "imaging/image_loader.hpp"
#include "rotate/rotate_flip.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::fixture_path;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::test_pattern;
using morvane::testing::write_file;

struct Batch {
    json items;
    std::vector<std::pair<std::string, json>> events;
};

Batch run_batch_command(const std::string& command, const json& requests) {
    TempDir root;
    morvane::testing::install_stand_in_cutout_model(root.path());
    morvane::testing::install_stand_in_upscale_model(root.path());
    const morvane::testing::InvokeChild run =
        morvane::testing::run_invoke_child(root.path(), command, {{"requests", requests}});
    const json answer = run.answer();
    if (!answer.is_object()) {
        ADD_FAILURE() << "no answer: " << run.out << run.err;
        return {json::array(), run.events()};
    }
    EXPECT_EQ(answer.value("ok", false), true) << run.out << run.err;
    return {answer.value("value", json::array()), run.events()};
}

// Every progress event carries exactly its item's record, once.
void expect_events_are_the_records(const Batch& batch, const std::string& event) {
    std::vector<json> sent(batch.items.size());
    std::size_t count = 0;
    for (const auto& [name, payload] : batch.events) {
        if (name != event) continue;
        ++count;
        sent.at(payload["index"].get<std::size_t>()) = payload;
    }
    EXPECT_EQ(count, batch.items.size());
    EXPECT_EQ(json(sent), batch.items);
}

// The model tools send progress records as an item runs and one when it ends: each item's end
// carries exactly its record's outcome or error, once.
void expect_ends_carry_the_records(const Batch& batch, const std::string& event) {
    std::vector<std::size_t> ended;
    for (const auto& [name, payload] : batch.events) {
        if (name != event || payload["phase"] == "running") continue;
        const std::size_t i = payload["index"].get<std::size_t>();
        ASSERT_LT(i, batch.items.size());
        ended.push_back(i);
        const json& item = batch.items[i];
        const char* phase = item["outcome"].is_object() ? "done" : item["cancelled"] == true ? "cancelled" : "error";
        EXPECT_EQ(payload["phase"], phase) << i;
        EXPECT_EQ(payload["outcome"], item["outcome"]) << i;
        EXPECT_EQ(payload["error"], item["error"]) << i;
    }
    std::sort(ended.begin(), ended.end());
    std::vector<std::size_t> each(batch.items.size());
    std::iota(each.begin(), each.end(), 0);
    EXPECT_EQ(ended, each);
}

// The events of a batch as the tool sends them: its items' records, or progress records.
enum class Events { records, progress };

void expect_events_say_what_the_records_say(Events kind, const Batch& batch, const std::string& event) {
    if (kind == Events::records) expect_events_are_the_records(batch, event);
    else expect_ends_carry_the_records(batch, event);
}

// A result's warnings; none when it writes no list (the white-background and outline results write
// one only when marked).
json warnings_of(const json& outcome) { return outcome.value("warnings", json::array()); }

imaging::RgbaImage decoded(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
    return loaded ? loaded->image : imaging::RgbaImage{};
}

bool is_replacement_mark(const json& warning) {
    const std::string text = warning.is_string() ? warning.get<std::string>() : warning.value("code", "");
    return text.find("eplaced") != std::string::npos;
}

// Two sources of different sizes written to one file with overwrite on, and a third item writing
// elsewhere: the file holds the later result (told apart by its size), the earlier record says a
// later item replaced its output, the later one that it replaced an earlier item's.
TEST(BatchSameFile, ALaterOutputReplacingAnEarlierOneIsSaidOnBothRecords) {
    TempDir dir;
    const fs::path a = dir / "a.png", b = dir / "b.png", x = dir / "x.png", other = dir / "other.png";
    write_file(a, morvane::testing::make_png(test_pattern(40, 30)));
    write_file(b, morvane::testing::make_png(test_pattern(24, 16)));
    const std::string by_later = "replaced by the output of item 1 (" + b.string() + ") of this batch";
    const std::string of_earlier = "replaced the output of item 0 (" + a.string() + ") of this batch";
    const json coded_earlier = {{"code", "outputReplaced"}, {"detail", by_later}};
    const json coded_later = {{"code", "replacedEarlierOutput"}, {"detail", of_earlier}};
    const std::string logo = fixture_path("logo.png").string();

    struct Case {
        std::string command, event;
        json extra;                 // the request's members besides input, output and overwrite
        uint32_t width, height;     // of b's result
        json earlier_mark, later_mark;
        Events events;
        bool warnings_only_when_marked;  // the result writes no warnings member otherwise
    };
    const std::vector<Case> cases = {
        {"convert_images", "morvane://convert-progress", {{"format", "png"}}, 24, 16, coded_earlier, coded_later,
         Events::records, false},
        {"compress_images", "morvane://compress-progress", {{"format", "png"}}, 24, 16, "output " + by_later,
         "output " + of_earlier, Events::records, false},
        {"resize_images", "morvane://resize-progress",
         {{"format", "png"}, {"mode", {{"kind", "scale"}, {"percent", 50}}}}, 12, 8, coded_earlier, coded_later,
         Events::records, false},
        {"rotate_images", "morvane://rotate-progress", {{"format", "png"}, {"rotate", 90}}, 16, 24, coded_earlier,
         coded_later, Events::records, false},
        {"watermark_images", "morvane://watermark-progress",
         {{"format", "png"},
          {"watermark", {{"kind", "image"}, {"imagePath", logo}, {"size", 20}, {"sizeMode", "percent"}}}},
         24, 16, coded_earlier, coded_later, Events::records, false},
        {"face_mosaic_images", "morvane://face-mosaic-progress", {{"format", "png"}, {"regions", json::array()}}, 24, 16,
         "outputReplaced", "replacedEarlierOutput", Events::records, false},
        {"upscale_images", "morvane://upscale-progress", {{"format", "png"}, {"scale", "2x"}}, 48, 32, coded_earlier,
         coded_later, Events::progress, false},
        {"remove_bg_images", "morvane://remove-bg-progress", json::object(), 24, 16, coded_earlier, coded_later,
         Events::progress, false},
        {"white_bg_images", "morvane://white-bg-progress", {{"format", "png"}, {"canvasPreset", "original"}}, 24, 16,
         coded_earlier, coded_later, Events::progress, true},
        {"outline_images", "morvane://outline-progress",
         {{"format", "png"}, {"config", {{"canvasMode", "keepOriginal"}}}}, 24, 16, coded_earlier, coded_later,
         Events::progress, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(x);
        json requests = json::array();
        for (const auto& [input, output] : {std::pair{a, x}, std::pair{b, x}, std::pair{a, other}}) {
            json r = c.extra;
            r["input"] = input.string();
            r["output"] = output.string();
            r["overwrite"] = true;
            requests.push_back(r);
        }
        const Batch batch = run_batch_command(c.command, requests);
        ASSERT_EQ(batch.items.size(), 3u);
        for (const json& item : batch.items) ASSERT_TRUE(item["outcome"].is_object()) << item.dump();

        const imaging::RgbaImage kept = decoded(x);
        EXPECT_EQ(kept.width, c.width);
        EXPECT_EQ(kept.height, c.height);
        const json& earlier = batch.items[0]["outcome"];
        const json& later = batch.items[1]["outcome"];
        EXPECT_EQ(earlier["output"], x.string());
        EXPECT_EQ(later["output"], x.string());
        const json earlier_warnings = warnings_of(earlier);
        const json later_warnings = warnings_of(later);
        EXPECT_NE(std::find(earlier_warnings.begin(), earlier_warnings.end(), c.earlier_mark), earlier_warnings.end())
            << earlier_warnings.dump();
        EXPECT_NE(std::find(later_warnings.begin(), later_warnings.end(), c.later_mark), later_warnings.end())
            << later_warnings.dump();
        EXPECT_EQ(std::count_if(earlier_warnings.begin(), earlier_warnings.end(), is_replacement_mark), 1);
        EXPECT_EQ(std::count_if(later_warnings.begin(), later_warnings.end(), is_replacement_mark), 1);
        const json& apart_outcome = batch.items[2]["outcome"];
        const json apart = warnings_of(apart_outcome);
        EXPECT_EQ(std::count_if(apart.begin(), apart.end(), is_replacement_mark), 0) << apart.dump();
        if (c.warnings_only_when_marked) {
            EXPECT_FALSE(apart_outcome.contains("warnings")) << apart_outcome.dump();
        }
        expect_events_say_what_the_records_say(c.events, batch, c.event);
    }
}

// The model tools walk their items one after another: an item between two writers of one file that
// fails writes nothing, so the first output stands until the third item replaces it, and those two
// records say so, not the failed one.
TEST(BatchSameFile, AModelToolsFailedItemBetweenTwoWritersLeavesTheReplacementToTheThird) {
    TempDir dir;
    const fs::path a = dir / "a.png", b = dir / "b.png", x = dir / "x.png", missing = dir / "missing.png";
    write_file(a, morvane::testing::make_png(test_pattern(40, 30)));
    write_file(b, morvane::testing::make_png(test_pattern(24, 16)));
    const json earlier_mark = {{"code", "outputReplaced"},
                               {"detail", "replaced by the output of item 2 (" + b.string() + ") of this batch"}};
    const json later_mark = {{"code", "replacedEarlierOutput"},
                             {"detail", "replaced the output of item 0 (" + a.string() + ") of this batch"}};
    struct Case {
        std::string command, event;
        json extra;              // the request's members besides input, output and overwrite
        uint32_t width, height;  // of b's result
    };
    const std::vector<Case> cases = {
        {"upscale_images", "morvane://upscale-progress", {{"format", "png"}, {"scale", "2x"}}, 48, 32},
        {"remove_bg_images", "morvane://remove-bg-progress", json::object(), 24, 16},
        {"white_bg_images", "morvane://white-bg-progress", {{"format", "png"}, {"canvasPreset", "original"}}, 24, 16},
        {"outline_images", "morvane://outline-progress",
         {{"format", "png"}, {"config", {{"canvasMode", "keepOriginal"}}}}, 24, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(x);
        json requests = json::array();
        for (const fs::path& input : {a, missing, b}) {
            json r = c.extra;
            r["input"] = input.string();
            r["output"] = x.string();
            r["overwrite"] = true;
            requests.push_back(r);
        }
        const Batch batch = run_batch_command(c.command, requests);
        ASSERT_EQ(batch.items.size(), 3u);
        ASSERT_TRUE(batch.items[0]["outcome"].is_object()) << batch.items[0].dump();
        ASSERT_TRUE(batch.items[1]["error"].is_string()) << batch.items[1].dump();
        ASSERT_TRUE(batch.items[2]["outcome"].is_object()) << batch.items[2].dump();

        const imaging::RgbaImage kept = decoded(x);
        EXPECT_EQ(kept.width, c.width);
        EXPECT_EQ(kept.height, c.height);
        EXPECT_EQ(warnings_of(batch.items[0]["outcome"]), json::array({earlier_mark}));
        EXPECT_EQ(warnings_of(batch.items[2]["outcome"]), json::array({later_mark}));
        expect_ends_carry_the_records(batch, c.event);
    }
}

// Three quarter turns of one file in place, listed with another file's turn: each turn reads what
// the one before it wrote, so the file ends turned 270 degrees.
TEST(BatchSameFile, TurnsOfOneFileInPlaceAddUp) {
    TempDir dir;
    const imaging::RgbaImage source = test_pattern(6, 4);
    const fs::path photo = dir / "photo.png", apart = dir / "apart.png";
    write_file(photo, morvane::testing::make_png(source));
    write_file(apart, morvane::testing::make_png(source));
    const json turn = {{"input", photo.string()}, {"output", photo.string()}, {"rotate", 90}, {"format", "png"},
                       {"overwrite", true}};
    json elsewhere = turn;
    elsewhere["input"] = elsewhere["output"] = apart.string();
    const Batch batch = run_batch_command("rotate_images", json::array({turn, elsewhere, turn, turn}));
    ASSERT_EQ(batch.items.size(), 4u);
    for (const json& item : batch.items) {
        ASSERT_TRUE(item["outcome"].is_object()) << item.dump();
        EXPECT_EQ(item["outcome"]["overwritten"], true);
        EXPECT_EQ(item["outcome"]["warnings"], json::array()) << "building on the file replaces no result";
    }
    EXPECT_EQ(decoded(photo), *rotate::apply_rotate_flip(source, 270, false, false));
    EXPECT_EQ(decoded(apart), *rotate::apply_rotate_flip(source, 90, false, false));
    // Each turn started from the one before: 6 x 4, then 4 x 6, then 6 x 4 again.
    EXPECT_EQ(batch.items[0]["outcome"]["sourceWidth"], 6);
    EXPECT_EQ(batch.items[2]["outcome"]["sourceWidth"], 4);
    EXPECT_EQ(batch.items[3]["outcome"]["sourceWidth"], 6);
    expect_events_are_the_records(batch, "morvane://rotate-progress");
}

// One photo cleaned in place four times: the first cleaning removes its metadata, and the others,
// reading what it wrote, find nothing left to remove.
TEST(BatchSameFile, CleaningsOfOneFileInPlaceSeeWhatTheFirstWrote) {
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    write_file(photo, exif_cleaner::test::phone_jpeg());
    const json clean = {{"input", photo.string()}, {"output", photo.string()}, {"mode", "all"}, {"overwrite", true}};
    const Batch batch = run_batch_command("exif_clean_images", json::array({clean, clean, clean, clean}));
    ASSERT_EQ(batch.items.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const json& outcome = batch.items[i]["outcome"];
        ASSERT_TRUE(outcome.is_object()) << batch.items[i].dump();
        EXPECT_EQ(outcome["skipped"], i > 0);
        EXPECT_EQ(outcome["overwritten"], i == 0);
        if (i > 0) {
            EXPECT_EQ(outcome["skipReason"], "alreadyClean");
        }
    }
    expect_events_are_the_records(batch, "morvane://exif-clean-progress");
}

// Two splits of one image into one folder compete for the same tile names: the first takes every
// plain name, the second every "-2" one, never a mix.
TEST(BatchSameFile, SplitsCompetingForTileNamesTakeThemInListOrder) {
    TempDir dir;
    const fs::path image = dir / "a.png", tiles = dir / "tiles";
    write_file(image, morvane::testing::make_png(test_pattern(40, 40)));
    const json split = {{"input", image.string()},
                        {"mode", {{"kind", "grid"}, {"rows", 10}, {"cols", 10}}},
                        {"format", "png"},
                        {"saveMode", "custom"},
                        {"outputDir", tiles.string()}};
    const Batch batch = run_batch_command("split_images", json::array({split, split}));
    ASSERT_EQ(batch.items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const json& outcome = batch.items[i]["outcome"];
        ASSERT_TRUE(outcome.is_object()) << batch.items[i].dump();
        ASSERT_EQ(outcome["outputs"].size(), 100u);
        for (std::size_t k = 0; k < 100; ++k) {
            std::string number = std::to_string(k + 1);
            number.insert(0, 3 - number.size(), '0');
            const std::string name = "a_" + number + (i == 0 ? ".png" : "-2.png");
            EXPECT_EQ(outcome["outputs"][k], (tiles / name).string());
        }
    }
    expect_events_are_the_records(batch, "morvane://split-progress");
}

}  // namespace
}  // namespace morvane::app
