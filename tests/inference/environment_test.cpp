// The process-wide environment and the shared thread count: one environment however many threads
// ask first, and the thread rule as the processor count varies.
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "inference/environment.hpp"
#include "inference/ort_api.hpp"
#include "inference/session_options.hpp"

namespace morvane::inference {
namespace {

TEST(InferenceThreads, ClampsOneBelowTheProcessorCount) {
    struct Case {
        std::optional<unsigned> processors;
        int threads;
    };
    const Case cases[] = {{std::nullopt, 4}, {0u, 4}, {1u, 2}, {2u, 2}, {3u, 2}, {4u, 3},
                          {8u, 7},           {9u, 8}, {16u, 8}, {4096u, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(intra_op_thread_count(c.processors), c.threads)
            << "processors " << (c.processors ? std::to_string(*c.processors) : "unknown");
    }
}

#if defined(__linux__)
TEST(InferenceThreads, CountsTheProcessorsThisThreadMayUse) {
    const std::optional<unsigned> all = available_logical_processors();
    ASSERT_TRUE(all.has_value());
    EXPECT_GE(*all, 1u);

    // Pinned to one processor, the count follows the affinity mask rather than the machine.
    std::optional<unsigned> pinned;
    std::thread worker([&] {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        int first = 0;
        while (!CPU_ISSET(first, &mine)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        pinned = available_logical_processors();
    });
    worker.join();
    EXPECT_EQ(pinned, 1u);
}
#endif

TEST(InferenceEnvironment, ConcurrentFirstCallersShareOneEnvironment) {
    // Each test runs in its own process under CTest, so this is the process's first use.
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::vector<std::expected<const OrtEnv*, std::string>> results(kThreads, std::unexpected("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = init_onnx_runtime();
        });
    }
    for (std::thread& t : threads) t.join();

    ASSERT_TRUE(results[0].has_value()) << results[0].error();
    ASSERT_NE(*results[0], nullptr);
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *results[0]);
    }
    auto again = init_onnx_runtime();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *results[0]);
}

TEST(InferenceEnvironment, RunsThePinnedLibraryVersion) {
    static_assert(ORT_API_VERSION == 29, "the pinned package's header");
    ASSERT_NE(ort_api(), nullptr);
    EXPECT_EQ(ort_library_version().rfind("1.29.", 0), 0u) << ort_library_version();
}

}  // namespace
}  // namespace morvane::inference
