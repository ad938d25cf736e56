// Command-layer overhead: one no-op asynchronous command through the whole frame (dispatch, command
// task, job on the blocking pool, release, reply), a synchronous cancel for comparison, and 1,000
// no-op commands in flight at once, all of which must answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "app/async_frame.hpp"
#include "app/dispatcher.hpp"



namespace {

using namespace morvane;

// The empty lambda does nothing on the pool, so the time measured around this command is the cost
// of the frame itself.
asio::awaitable<app::CommandReply> no_op(app::AsyncCall& call) {
    co_return co_await app::run_async(call, [](app::Preparation&) { return app::blocking_job([] {}); });
}

// The cancel_compress row is copied from the real command table, so the synchronous benchmark runs
// the handler the application uses. The no-op row exists in this table alone.
std::vector<app::CommandEntry> bench_table() {
    std::vector<app::CommandEntry> rows = {{"bench_no_op", app::Frame::Async, app::Provider::Tool, nullptr, &no_op}};
    for (const app::CommandEntry& entry : app::command_table())
        if (entry.name == "cancel_compress") rows.push_back(entry);
    return rows;
}

// Member order matters: the dispatcher is built from state, runtime and table, and state from
// events, so each must be declared after what it uses. Destruction then runs in reverse,
// dispatcher first.
struct Host {
    json::RecordingEmitter events;
    app::AppState state{app::PathResolver::system(), events};
    app::TaskRuntime runtime;
    std::vector<app::CommandEntry> table = bench_table();
    app::Dispatcher dispatcher{state, runtime, table, app::DispatcherOptions{.log = {}}};
};

/// Counts answers; the bench thread, standing in for the host's main loop, watches the count
/// (spinning, so the host's own wake-up is not measured as frame overhead).
struct Answers {
    std::atomic<size_t> count{0};
    std::atomic<size_t> failures{0};
    // The failure is recorded before the release increment of count, so a thread that sees the new
    // count through the acquire load in wait_for also sees the failure.
    void add(const app::CommandReply& reply) {
        if (!reply.ok) failures.fetch_add(1);
        count.fetch_add(1, std::memory_order_release);
    }
    // n is a running total since the Answers object was made, not a number per iteration, so
    // callers keep their own growing target.
    void wait_for(size_t n) {
        while (count.load(std::memory_order_acquire) < n) __builtin_ia32_pause();
    }
};

// The reply holds answers by reference, so the Answers object must outlive the reply.
app::CommandMessage message(const char* name, Answers& answers) {
    app::CommandMessage m;
    m.name = name;
    m.reply = [&answers](app::CommandReply reply) { answers.add(reply); };
    return m;
}

// Sorts the caller's samples in place. With 1,000 samples the median is element 500 and p99
// element 990; with a single sample both are element 0.
void report_median(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_AsyncNoOpRoundTrip(benchmark::State& state) {
    Host host;
    Answers answers;
    std::vector<double> micros;
    size_t expected = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        host.dispatcher.dispatch_command(message("bench_no_op", answers));
        // Waiting here for the total to grow by one keeps a single command in flight, so each
        // sample is one full round trip.
        answers.wait_for(++expected);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (answers.failures) state.SkipWithError("a no-op command failed");
    report_median(state, micros);
}
BENCHMARK(BM_AsyncNoOpRoundTrip)->UseRealTime();

void BM_SyncCancelRoundTrip(benchmark::State& state) {
    Host host;
    Answers answers;
    // Nothing waits for an answer here, so the timed part is the dispatch call.
    for (auto _ : state) host.dispatcher.dispatch_command(message("cancel_compress", answers));
    benchmark::DoNotOptimize(answers.count);
}
BENCHMARK(BM_SyncCancelRoundTrip);

void BM_ThousandConcurrentNoOps(benchmark::State& state) {
    Host host;
    Answers answers;
    size_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) host.dispatcher.dispatch_command(message("bench_no_op", answers));
        expected += 1000;
        // All 1,000 dispatches come before the wait, so the commands overlap. The target is 1,000
        // after the first iteration and 2,000 after the second.
        answers.wait_for(expected);
    }
    state.counters["answered"] = static_cast<double>(answers.count) / static_cast<double>(state.iterations());
    state.counters["failed"] = static_cast<double>(answers.failures.load());
    state.counters["blocking_threads"] = static_cast<double>(host.runtime.blocking_pool().threads());
    // wait_for returns once at least the expected number has arrived; the inequality also catches
    // a command that answered twice.
    if (answers.count != expected || answers.failures) state.SkipWithError("not every command answered");
}
BENCHMARK(BM_ThousandConcurrentNoOps)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
