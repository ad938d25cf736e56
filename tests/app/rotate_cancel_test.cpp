// cancel_rotate through the dispatcher while a rotate batch and a split batch run side by side:
// the rotate items not yet started come back cancelled, the split batch is not touched, and each
// batch's registration ends with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using morvane::testing::fixture_path;
using morvane::testing::TempDir;

// Starts a split batch of 6 and a rotate batch of 40 on one harness, waits for the first rotate
// event and cancels the rotation. It then compares three views of each batch: the reply, the
// progress events and, for the rotation, the files on disk. Both batches share the dispatcher but
// have separate cancel commands, so the split batch must finish complete.
TEST(RotateBatchCancel, StopsLaterRotateItemsAndLeavesTheSplitBatchAlone) {
    TempDir dir;
    testing::Harness harness;
    constexpr size_t rotate_count = 40, split_count = 6;
    json rotations = json::array(), splits = json::array();
    for (size_t i = 0; i < rotate_count; ++i)
        rotations.push_back({{"input", fixture_path("coffee.png").string()},
                             {"output", (dir / ("r-" + std::to_string(i) + ".png")).string()},
                             {"rotate", 90},
                             {"format", "png"}});
    // Each split request gets its own output folder, so tiles cut from the same photo cannot meet
    // under one name.
    for (size_t i = 0; i < split_count; ++i)
        splits.push_back({{"input", fixture_path("coffee.png").string()},
                          {"mode", {{"kind", "grid"}, {"rows", 2}, {"cols", 2}}},
                          {"format", "png"},
                          {"saveMode", "custom"},
                          {"outputDir", (dir / ("s-" + std::to_string(i))).string()}});

    auto split_answer = harness.start("split_images", {{"requests", splits}});
    auto rotate_answer = harness.start("rotate_images", {{"requests", rotations}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until the rotate batch has reported an item, which proves that it is registered and
    // running; a cancel sent earlier could find nothing to stop. After 60 seconds the loop gives
    // up, and the checks below report the problem instead of the test hanging.
    while (harness.events.payloads("morvane://rotate-progress").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(harness.call("cancel_rotate"), CommandReply::success("true"));

    ASSERT_EQ(rotate_answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const CommandReply rotated = rotate_answer.get().reply;
    ASSERT_TRUE(rotated.ok) << rotated.text;
    const json items = json::parse(rotated.text);
    ASSERT_EQ(items.size(), rotate_count);
    size_t cancelled = 0;
    bool seen_cancelled = false;
    for (size_t i = 0; i < rotate_count; ++i) {
        const json& item = items[i];
        SCOPED_TRACE(item.dump());
        EXPECT_EQ(item["index"], i);
        // Cancellation is not reported as an error, so this holds for finished and cancelled items
        // alike.
        EXPECT_TRUE(item["error"].is_null());
        const fs::path output = dir / ("r-" + std::to_string(i) + ".png");
        if (item["cancelled"] == true) {
            ++cancelled;
            seen_cancelled = true;
            EXPECT_TRUE(item["outcome"].is_null());
            // An item cancelled before it started must not leave an output file behind.
            EXPECT_FALSE(fs::exists(output));
        } else {
            // Items run in order on a few workers: once one is cancelled, only those already
            // started may still finish.
            EXPECT_EQ(item["outcome"]["width"], 400);
            EXPECT_TRUE(fs::exists(output));
        }
    }
    EXPECT_TRUE(seen_cancelled);
    // More than 20 of the 40 must be cancelled. The exact number depends on how many finished
    // before the cancel arrived.
    EXPECT_GT(cancelled, rotate_count / 2);
    // Cancelled items are announced as well, so there are 40 events however early the batch was
    // stopped.
    EXPECT_EQ(harness.events.payloads("morvane://rotate-progress").size(), rotate_count);

    ASSERT_EQ(split_answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const CommandReply split = split_answer.get().reply;
    ASSERT_TRUE(split.ok) << split.text;
    const json split_items = json::parse(split.text);
    ASSERT_EQ(split_items.size(), split_count);
    EXPECT_EQ(harness.events.payloads("morvane://split-progress").size(), split_count);
    for (const json& item : split_items) {
        EXPECT_EQ(item["cancelled"], false) << item.dump();
        // Two rows by two columns make 4 tiles, so a split that was cut short would show here.
        EXPECT_EQ(item["outcome"]["tileCount"], 4) << item.dump();
    }
    // Both registrations ended with their batches.
    EXPECT_EQ(harness.call("cancel_rotate"), CommandReply::success("false"));
    EXPECT_EQ(harness.call("cancel_split"), CommandReply::success("false"));
}

}  // namespace
}  // namespace morvane::app
