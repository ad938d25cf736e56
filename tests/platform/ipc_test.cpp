// The reply sink's one answer, the channel argument form and the main-thread FIFO's order.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ipc.hpp"
#include "platform/main_queue.hpp"

namespace morvane::platform {
namespace {

// Exercises how answers and tasks cross threads, plus the parsers for channel arguments and event
// names. Copies of a reply sink share one answer: the first resolve or reject is delivered, later
// ones are ignored, and losing the last unanswered copy delivers a rejection. The queue takes
// tasks from many threads and runs them on whichever thread iterates its context.
TEST(ReplySink, TheFirstAnswerWins) {
    std::vector<CommandResult> got;
    {
        ReplySink sink("cmd", [&](CommandResult r) { got.push_back(std::move(r)); });
        ReplySink copy = sink;
        copy.resolve("{\"a\":1}");
        sink.reject("late");
        EXPECT_TRUE(sink.answered());
    }
    // Both copies are gone by now, so a count of one also shows that destroying an answered sink
    // adds no rejection.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].text, "{\"a\":1}");
}

TEST(ReplySink, DroppingEveryCopyUnansweredRejects) {
    std::vector<CommandResult> got;
    { ReplySink sink("upscale_images", [&](CommandResult r) { got.push_back(std::move(r)); }); }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].text, "command upscale_images gave no reply");
}

TEST(ReplySink, AnswersFromManyThreadsGiveOneDelivery) {
    std::atomic<int> deliveries{0};
    ReplySink sink("x", [&](CommandResult) { ++deliveries; });
    std::vector<std::thread> threads;
    // Each thread owns a copy of the sink, and all eight race to answer; the counter is atomic
    // because the winner may be any of them.
    for (int i = 0; i < 8; ++i) threads.emplace_back([sink, i] { sink.resolve(std::to_string(i)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(deliveries.load(), 1);
}

TEST(ChannelArgument, OnlyTheExactForm) {
    EXPECT_EQ(channel_id_from_argument("__CHANNEL__:42"), 42u);
    // The prefix is case-sensitive and everything after it must be digits, with at least one
    // present.
    for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:4x", "__channel__:4", "__CHANNEL__:-1", "42"})
        EXPECT_FALSE(channel_id_from_argument(bad)) << bad;
    EXPECT_FALSE(channel_id_from_argument(42));
}

TEST(EventName, LettersDigitsAndFourMarks) {
    EXPECT_TRUE(is_valid_event_name("morvane://upscale-progress"));
    EXPECT_TRUE(is_valid_event_name("host://drag_drop"));
    for (const char* bad : {"", "a b", "morvane://x?y", "ev\"il", "caf\xC3\xA9"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    EXPECT_EQ(invalid_event_name_message("a b"), "event name may hold only letters, digits, '-', '/', ':' and '_': a b");
}

TEST(MainThreadQueue, KeepsEachThreadsOrderAndSurvivesAFailingTask) {
    GMainContext* context = g_main_context_new();
    std::vector<std::pair<int, int>> seen;
    {
        MainThreadQueue queue(context);
        // Posted first, so the 2000 tasks behind it only run if the exception is contained.
        queue.post([] { throw std::runtime_error("a task that fails"); });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // `seen` needs no lock: the posting threads only queue the tasks, which run later
                // in the loop below.
                for (int i = 0; i < 500; ++i) queue.post([&seen, t, i] { seen.emplace_back(t, i); });
            });
        for (auto& th : threads) th.join();
        // A non-blocking iteration returns FALSE when nothing was dispatched, so a lost task ends
        // the loop and fails the count instead of hanging the test.
        while (seen.size() < 2000 && g_main_context_iteration(context, FALSE)) {
        }
    }
    g_main_context_unref(context);
    ASSERT_EQ(seen.size(), 2000u);
    // Starting at -1 makes 0 the first index expected from each thread. Threads may interleave
    // freely, but a gap, repeat or swap within one breaks the `last + 1` check.
    std::vector<int> last(4, -1);
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

}  // namespace
}  // namespace morvane::platform
