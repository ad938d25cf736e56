// The command table: the 106 names, their frames, exact matching, and the commands whose tools are
// not built in yet (this list shrinks to nothing as the tools land).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app_harness.hpp"

namespace morvane::app {
namespace {

std::vector<std::string> names_where(auto predicate) {
    std::vector<std::string> names;
    for (const CommandEntry& entry : command_table())
        if (predicate(entry)) names.emplace_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CommandTable, HoldsThirtyNineSyncAndSixtySevenAsyncCommandsWithWellFormedNames) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 106u);
    EXPECT_EQ(names_where([](const CommandEntry& e) { return e.frame == Frame::Sync; }).size(), 39u);
    EXPECT_EQ(names_where([](const CommandEntry& e) { return e.frame == Frame::Async; }).size(), 67u);
    std::set<std::string_view> seen;
    for (const CommandEntry& entry : table) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(seen.insert(entry.name).second) << "twice in the table";
        EXPECT_GE(entry.name.size(), 8u);
        EXPECT_LE(entry.name.size(), 27u);
        EXPECT_TRUE(entry.name.size() < 24 || entry.name.size() > 26);
        EXPECT_TRUE(std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
        // Each row has the handler of its frame, and only that one.
        EXPECT_EQ(entry.sync != nullptr, entry.frame == Frame::Sync);
        EXPECT_EQ(entry.async != nullptr, entry.frame == Frame::Async);
    }
}

TEST(CommandTable, EveryCancelAndClearCommandIsSynchronous) {
    for (const CommandEntry& entry : command_table()) {
        const std::string name(entry.name);
        if (name.starts_with("cancel_") || name.ends_with("_clear_preview") || name.ends_with("_close_session")) {
            EXPECT_EQ(entry.frame, Frame::Sync) << name;
        }
    }
}

// A command that can wait for a tool to finish, or read and decode files, must not hold the window's
// thread meanwhile; the cancels and clears only take brief locks and answer on it.
TEST(CommandTable, CommandsThatCanBlockRunAwayFromTheDeliveringThread) {
    EXPECT_EQ(names_where([](const CommandEntry& e) { return e.off_delivering_thread; }),
              (std::vector<std::string>{"copy_image", "delete_model", "list_images"}));
}

TEST(CommandTable, DispatcherFindsEveryNameExactly) {
    testing::Harness harness;
    for (const CommandEntry& entry : command_table()) {
        const CommandEntry* found = harness.dispatcher.find(entry.name);
        ASSERT_NE(found, nullptr) << entry.name;
        EXPECT_EQ(found->name, entry.name);
    }
}

TEST(CommandTable, NearMissesAreNotFound) {
    testing::Harness harness;
    const std::vector<std::string> misses = {
        "app_Info", "",  "upscale_image", "upscale_images ", " upscale_images", "Upscale_images", "UPSCALE_IMAGES",
        "upscale_imagesx", "app_inf", "cancel_compress\n", std::string("app_info\0", 9),
        std::string(24, 'a'), std::string(25, 'a'), std::string(26, 'a'), std::string(28, 'a'),
        "mockup_ensure_device_asset", "mockup_ensure_device_assetss", "rename_list_dir_entrie",
    };
    for (const std::string& name : misses) {
        SCOPED_TRACE(name);
        EXPECT_EQ(harness.dispatcher.find(name), nullptr);
        bool handled = true;
        harness.start(name, nlohmann::json::object(), &handled);
        EXPECT_FALSE(handled);
    }
}

TEST(CommandTable, UnknownNamesAreAnsweredNotFoundByTheFallback) {
    testing::Harness harness;
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"app_Info", "Command app_Info not found"},
        {"", "Command  not found"},
        {"upscale_image", "Command upscale_image not found"},
    };
    for (const Case& c : cases) {
        std::promise<CommandReply> answer;
        CommandMessage message;
        message.name = c.name;
        message.reply = [&answer](CommandReply reply) { answer.set_value(std::move(reply)); };
        harness.dispatcher.dispatch_or_not_found(std::move(message));
        EXPECT_EQ(answer.get_future().get(), CommandReply::failure(c.text));
    }
}

// The commands still answering "command `{name}` is not available yet". Each tool issue removes
// its names from here as it replaces the placeholder rows.
TEST(CommandTable, CommandsStillOnThePlaceholder) {
    const std::vector<std::string> expected = {};
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names_where([](const CommandEntry& e) { return e.provider == Provider::Placeholder; }), sorted);
    EXPECT_EQ(sorted.size(), 0u);

    // Each placeholder answers through its own frame with the placeholder text.
    testing::Harness harness;
    for (const CommandEntry& entry : command_table()) {
        if (entry.provider != Provider::Placeholder) continue;
        bool handled = false;
        auto answer = harness.start(std::string(entry.name), nlohmann::json::object(), &handled);
        EXPECT_TRUE(handled);
        if (entry.frame == Frame::Sync) {
            EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        }
        const testing::Answer got = answer.get();
        EXPECT_EQ(got.reply, CommandReply::failure(not_available_message(entry.name))) << entry.name;
        // Synchronous ones answer on the delivering thread, asynchronous ones from their task.
        EXPECT_EQ(got.thread == std::this_thread::get_id(), entry.frame == Frame::Sync) << entry.name;
    }
}

TEST(CommandTable, ShellCommandsAreServedByTheHostsServices) {
    EXPECT_EQ(names_where([](const CommandEntry& e) { return e.provider == Provider::Shell; }),
              (std::vector<std::string>{"app_info", "copy_image", "file_meta", "open_external_url", "reveal_in_finder",
                                        "set_window_theme"}));
}

}  // namespace
}  // namespace morvane::app
