// Overhead of the batch runner itself: 10,000 items whose per-item function and event do nothing,
// so the figure is thread start, index hand-out, record building and slot storage alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imaging/batch/batch_runner.hpp"

namespace {

using morvane::imaging::BatchItem;

// The paths are only strings to the runner here: the per-item function ignores its path argument,
// so no such files need to exist.
std::vector<std::string> make_inputs(std::size_t n) {
    std::vector<std::string> inputs;
    inputs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) inputs.push_back("/photos/batch/IMG_" + std::to_string(i) + ".jpg");
    return inputs;
}

void no_op_batch(benchmark::State& state) {
    const auto inputs = make_inputs(static_cast<std::size_t>(state.range(0)));
    const auto workers = static_cast<std::size_t>(state.range(1));
    // One flag serves all iterations; nothing in this function sets it.
    auto flag = morvane::imaging::make_cancel_flag();
    for (auto _ : state) {
        auto records = morvane::imaging::run_batch(
            inputs, workers, flag, morvane::imaging::FailureCancelRule::never,
            [](const std::string&, std::uint64_t i) -> std::expected<std::uint64_t, std::string> { return i; },
            [](const BatchItem<std::uint64_t>& record) { benchmark::DoNotOptimize(&record); });
        // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
        // Comparing sizes catches a run that returned fewer or more records than inputs.
        if (!records || records->size() != inputs.size()) {
            state.SkipWithError("batch failed");
            break;
        }
        benchmark::DoNotOptimize(records->data());
    }
    // Google Benchmark divides this total by the elapsed time: 5 iterations of 10,000 items count
    // as 50,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The product gives three cases, 10,000 items with 1, 3 and 4 workers.
BENCHMARK(no_op_batch)->ArgsProduct({{10000}, {1, 3, 4}})->ArgNames({"items", "workers"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
