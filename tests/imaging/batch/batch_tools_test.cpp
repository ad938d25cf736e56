// Per-tool batch settings: the worker-count rule over any processor count, the cancel keys, event
// names and failure rules, and the processor count taken from the CPU affinity mask.
#include "imaging/batch/batch_tools.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::imaging {
namespace {

// Pins the per-tool batch settings as tables, so a changed setting fails under its own trace. The
// two tool lists feed the worker-count test, which tries each processor count on both of them and
// checks subject_detect apart. A second table pairs each of the eleven tools with its cancel key,
// event name and failure rule. The last test asks the running system instead, narrowing the
// affinity mask of short-lived threads and reading the count there.
constexpr BatchTool kThreeWorkerTools[] = {BatchTool::convert, BatchTool::resize,      BatchTool::rotate,
                                           BatchTool::split,   BatchTool::watermark,   BatchTool::face_mosaic,
                                           BatchTool::pipeline};
// Differs from the list above only from 8 processors up, where half the processors exceeds three.
constexpr BatchTool kFourWorkerTools[] = {BatchTool::compress, BatchTool::exif_clean, BatchTool::exif_inspect};

TEST(BatchTools, WorkerCountTable) {
    struct Case {
        std::optional<unsigned> processors;
        std::size_t three, four;
    };
    // The known counts follow half the processors, rounded down and held between 1 and the list's
    // cap: 7 gives 3 for both, 9 gives 4, cut to 3 for the first list. Zero still gives one worker
    // but an unknown count gives two, so the two must stay distinct.
    const Case cases[] = {
        {1, 1, 1},  {2, 1, 1},  {3, 1, 1},  {4, 2, 2},  {5, 2, 2},  {6, 3, 3},       {7, 3, 3},
        {8, 3, 4},  {9, 3, 4},  {16, 3, 4}, {64, 3, 4}, {0, 1, 1},  {std::nullopt, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors ? std::to_string(*c.processors) : std::string("unknown"));
        for (BatchTool tool : kThreeWorkerTools) {
            EXPECT_EQ(batch_worker_count(tool, c.processors), c.three);
            // With the third argument true neither processors nor cap count: even the 64 row gives
            // one worker.
            EXPECT_EQ(batch_worker_count(tool, c.processors, true), 1u);
        }
        for (BatchTool tool : kFourWorkerTools) {
            EXPECT_EQ(batch_worker_count(tool, c.processors), c.four);
            EXPECT_EQ(batch_worker_count(tool, c.processors, true), 1u);
        }
        EXPECT_EQ(batch_worker_count(BatchTool::subject_detect, c.processors), 1u);
    }
}

TEST(BatchTools, KeysEventsAndRules) {
    struct Case {
        BatchTool tool;
        std::optional<std::string_view> key;
        std::string_view event;
        FailureCancelRule rule;
    };
    using R = FailureCancelRule;
    // No column follows from another: exif-clean has a key but the rule never, while pipeline has
    // no key and yet a rule that can cancel.
    const Case cases[] = {
        {BatchTool::compress, "compress", "morvane://compress-progress", R::cancelled_message_if_set},
        {BatchTool::convert, "convert", "morvane://convert-progress", R::cancelled_message_if_set},
        {BatchTool::resize, "resize", "morvane://resize-progress", R::cancelled_message_if_set},
        {BatchTool::rotate, "rotate", "morvane://rotate-progress", R::cancelled_message_if_set},
        {BatchTool::split, "split", "morvane://split-progress", R::cancelled_message_if_set},
        {BatchTool::watermark, "watermark", "morvane://watermark-progress", R::cancelled_message_if_set},
        {BatchTool::exif_clean, "exif-clean", "morvane://exif-clean-progress", R::never},
        {BatchTool::exif_inspect, "exif-inspect", "morvane://exif-inspect-progress", R::never},
        {BatchTool::face_mosaic, "face-mosaic", "morvane://face-mosaic-progress", R::cancelled_message_if_set},
        {BatchTool::subject_detect, std::nullopt, "morvane://subject-detect-progress", R::never},
        {BatchTool::pipeline, std::nullopt, "morvane://pipeline-progress", R::any_message_if_set},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(batch_cancel_key(c.tool), c.key);
        EXPECT_EQ(batch_progress_event(c.tool), c.event);
        EXPECT_EQ(batch_failure_cancel_rule(c.tool), c.rule);
    }
}

// The count follows the affinity mask of the calling thread, not the machine's processor count.
TEST(BatchTools, ProcessorCountFollowsTheAffinityMask) {
    auto all = available_processors();
    ASSERT_TRUE(all.has_value());
    ASSERT_GE(*all, 1u);

    // The allowed CPUs need not start at 0 or be contiguous, so the ones to pin to are picked from
    // the current mask.
    cpu_set_t current;
    CPU_ZERO(&current);
    ASSERT_EQ(sched_getaffinity(0, sizeof current, &current), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &current)) cpus.push_back(cpu);
    }
    for (std::size_t wanted : {std::size_t{1}, std::size_t{2}}) {
        if (cpus.size() < wanted) continue;
        std::optional<unsigned> seen;
        bool pinned = false;
        // Pid 0 means the calling thread, so the narrowed mask ends with this thread and the
        // test's own stays as it was. The join also makes both results readable without a race.
        std::thread([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (std::size_t k = 0; k < wanted; ++k) CPU_SET(cpus[k], &few);
            pinned = sched_setaffinity(0, sizeof few, &few) == 0;
            seen = available_processors();
        }).join();
        ASSERT_TRUE(pinned);
        EXPECT_EQ(seen, std::optional<unsigned>(static_cast<unsigned>(wanted)));
    }
}

}  // namespace
}  // namespace morvane::imaging
