// Waiting in a test until a memory gate reaches a state (say, three callers blocked in it): polls the
// gate's own observable state, and gives up after a bound so that a fault fails the test instead of
// hanging it.
#pragma once

#include <chrono>
#include <thread>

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

}  // namespace morvane::testing
