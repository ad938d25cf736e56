// Waiting in a test until a memory gate reaches a state (say, three callers blocked in it): polls the
// gate's own observable state, and gives up after a bound so that a fault fails the test instead of
// hanging it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/batch/memory_gate.hpp"

namespace morvane::testing {

/// True as soon as `reached(gate.state())` holds; false when it still does not after `limit`.
template <class Reached>
bool wait_for_gate(const imaging::MemoryGate& gate, Reached reached,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!reached(gate.state())) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Until exactly `count` callers are blocked in `admit`.
inline bool wait_for_waiting(const imaging::MemoryGate& gate, std::size_t count) {
    return wait_for_gate(gate, [&](const imaging::MemoryGateState& s) { return s.waiting == count; });
}

/// Runs `job()` on its own thread while this holds the gate's whole budget; once `waiters` of its
/// items are blocked in the gate, calls `while_waiting`, then sets `cancel` (when `cancelled`) or
/// frees the budget, and returns what the job returned. Nothing when the items never came to wait
/// (the budget is freed and the job still joined). The gate holds nothing of this afterwards.
template <class Job>
std::optional<std::invoke_result_t<Job&>> run_with_budget_held(imaging::MemoryGate& gate, std::size_t waiters,
                                                              const imaging::CancelFlag& cancel, bool cancelled,
                                                              Job job, const std::function<void()>& while_waiting = {}) {
    std::optional<std::invoke_result_t<Job&>> result;
    imaging::MemoryPermit hold = gate.admit(gate.state().budget, {});
    if (!hold) return result;
    std::jthread thread([&] { result.emplace(job()); });
    const bool waited = wait_for_waiting(gate, waiters);
    if (waited && while_waiting) while_waiting();
    if (waited && cancelled) {
        cancel->store(true);
    } else {
        hold.release();
    }
    thread.join();
    hold.release();
    if (!waited) result.reset();
    return result;
}

}  // namespace morvane::testing
