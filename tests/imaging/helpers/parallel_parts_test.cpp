// Parts cover the range once, and a part that throws reaches the caller after every part is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <string>
#include <stdexcept>
#include <vector>

#include "imaging/batch/batch_runner.hpp"
#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::imaging {
namespace {

TEST(RunInParts, EveryIndexOnceWhateverTheSplit) {
    struct Case {
        size_t count, threads, min_part;
    };
    for (const Case c : {Case{0, 4, 1}, Case{1, 4, 1}, Case{10, 3, 1}, Case{1000, 16, 64}, Case{7, 16, 1}, Case{100, 1, 1}}) {
        std::vector<std::atomic<int>> seen(c.count);
        run_in_parts(c.count, c.threads, c.min_part, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) ++seen[i];
        });
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << c.count << " / " << c.threads << " at " << i;
    }
}

TEST(RunInParts, AThrowingPartIsRethrownAfterTheOthersFinish) {
    for (const size_t thrower : {size_t{0}, size_t{2}}) {  // the calling thread's part and a started one
        std::atomic<int> finished{0};
        const auto body = [&](size_t begin, size_t) {
            if (begin == thrower * 25) throw std::runtime_error("part failed");
            ++finished;
        };
        EXPECT_THROW(run_in_parts(100, 4, 1, body), std::runtime_error) << thrower;
        EXPECT_EQ(finished.load(), 3) << thrower;
    }
}

// A batch's workers share the processors, so an item's passes spread over only its worker's part.
TEST(ProcessorShare, PassesOnABatchWorkerGetTheirShareOfTheProcessors) {
    const size_t all = compute_threads();
    EXPECT_EQ(processors_for_pass(), all);
    {
        const ProcessorShare four(4);
        EXPECT_EQ(processors_for_pass(), std::max<size_t>(1, all / 4));
        {
            const ProcessorShare many(all * 2);
            EXPECT_EQ(processors_for_pass(), 1u) << "never below one";
        }
        EXPECT_EQ(processors_for_pass(), std::max<size_t>(1, all / 4)) << "the outer share comes back";
    }
    EXPECT_EQ(processors_for_pass(), all);

    // The runner's workers: as many as items when fewer items than workers are given.
    for (const size_t items : {size_t{1}, size_t{3}, size_t{8}}) {
        const std::vector<std::string> list(items, "item");
        std::vector<std::atomic<size_t>> seen(items);
        auto done = run_batch(list, 3, CancelFlag{}, FailureCancelRule::never,
                              [&](const std::string&, std::uint64_t i) -> std::expected<int, std::string> {
                                  seen[i] = processors_for_pass();
                                  return 0;
                              },
                              [](const BatchItem<int>&) {});
        ASSERT_TRUE(done.has_value()) << done.error();
        const size_t workers = std::min<size_t>(items, 3);
        for (size_t i = 0; i < items; ++i)
            EXPECT_EQ(seen[i].load(), std::max<size_t>(1, all / workers)) << items << " items, item " << i;
    }
    EXPECT_EQ(processors_for_pass(), all) << "the calling thread is no worker";
}

}  // namespace
}  // namespace morvane::imaging
