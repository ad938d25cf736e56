// Parts cover the range once, and a part that throws reaches the caller after every part is done.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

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

}  // namespace
}  // namespace morvane::imaging
