// The memory gate: the budget rule, admission within the budget, waiting for room, items larger
// than the budget running alone, first come first served, cancelled waits, and permits returned on
// every path. Threads block in the gate for real; the tests wait on the gate's own state.
#include "imaging/batch/memory_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/gate_wait.hpp"

namespace morvane::imaging {
namespace {

using testing::wait_for_gate;
using testing::wait_for_waiting;

static_assert(!std::is_copy_constructible_v<MemoryPermit>);
static_assert(!std::is_copy_assignable_v<MemoryPermit>);
static_assert(std::is_nothrow_move_constructible_v<MemoryPermit>);
static_assert(std::is_nothrow_move_assignable_v<MemoryPermit>);

constexpr uint64_t GiB = uint64_t{1} << 30;

TEST(MemoryBudget, AQuarterOfPhysicalMemoryAndNeverBelowOneGibibyte) {
    const struct {
        std::optional<uint64_t> physical;
        uint64_t budget;
    } cases[] = {
        {std::nullopt, GiB},
        {0, GiB},
        {2 * GiB, GiB},
        {4 * GiB, GiB},
        {4 * GiB + 4, GiB + 1},
        {8 * GiB, 2 * GiB},
        {24 * GiB, 6 * GiB},
        {UINT64_MAX, UINT64_MAX / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.physical ? std::to_string(*c.physical) : "unknown");
        EXPECT_EQ(memory_budget_for(c.physical), c.budget);
    }
}

TEST(MemoryBudget, TheProcessGateStartsWithThisMachinesBudget) {
    const std::optional<uint64_t> physical = physical_memory_bytes();
    ASSERT_TRUE(physical.has_value());
    EXPECT_GT(*physical, 0u);
    EXPECT_EQ(MemoryGate::process().state().budget, memory_budget_for(physical));
    EXPECT_EQ(&MemoryGate::process(), &MemoryGate::process());
}

// One caller of `admit` on its own thread; keeps its permit and the gate's state at its admission.
// Its flag is set when it goes, so a test that fails while it waits ends instead of hanging; pass
// an empty flag to wait the uncancellable way (and let it go only after what it waits for).
class Arrival {
public:
    Arrival(MemoryGate& gate, uint64_t bytes, CancelFlag cancel = make_cancel_flag())
        : cancel_(std::move(cancel)), thread_([this, &gate, bytes] {
              permit_ = gate.admit(bytes, cancel_);
              at_admission_ = gate.state();
              done_.store(true);
          }) {}
    ~Arrival() {
        if (cancel_) cancel_->store(true);
    }

    bool done() const { return done_.load(); }
    /// Whether `admit` has returned, waiting a bounded time for it; then the permit may be read.
    bool ended(const MemoryGate& gate) {
        if (!wait_for_gate(gate, [&](const MemoryGateState&) { return done(); })) return false;
        if (thread_.joinable()) thread_.join();
        return true;
    }
    MemoryPermit& permit() { return permit_; }
    const MemoryGateState& at_admission() const { return at_admission_; }

private:
    CancelFlag cancel_;
    MemoryPermit permit_;
    MemoryGateState at_admission_;
    std::atomic<bool> done_{false};
    std::jthread thread_;  // last: starts once the members above exist, joined first
};

// Waits until `arrival` has either been admitted or is blocked in the gate with `waiting` others.
bool settled(const MemoryGate& gate, Arrival& arrival, std::size_t waiting) {
    return wait_for_gate(gate, [&](const MemoryGateState& s) { return arrival.done() || s.waiting == waiting; });
}

struct ArrivalCase {
    const char* name;
    uint64_t budget;
    std::vector<uint64_t> held;  // admitted in order before the arrival; the last one is released for it
    uint64_t asked;
    bool waits;
};

// An arrival is admitted at once when it fits beside what is held, or when nothing is held; else
// it waits, and is admitted once the last held permit goes.
TEST(MemoryGate, AnArrivalIsAdmittedWhenItFitsOrNothingIsHeld) {
    const ArrivalCase cases[] = {
        {"fits an empty gate exactly", 100, {}, 100, false},
        {"fills what is left exactly", 100, {60, 30}, 10, false},
        {"one byte over the rest waits", 100, {60, 30}, 11, true},
        {"a large item waits for room", 100, {60}, 50, true},
        {"larger than the budget, alone, runs at once", 100, {}, 250, false},
        {"larger than the budget waits for anything held", 100, {1}, 250, true},
        {"nothing joins an item larger than the budget", 100, {250}, 1, true},
    };
    for (const ArrivalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryGate gate(c.budget);
        std::vector<MemoryPermit> held;
        for (uint64_t bytes : c.held) {
            held.push_back(gate.admit(bytes, {}));
            ASSERT_TRUE(held.back());
        }
        Arrival arrival(gate, c.asked);
        ASSERT_TRUE(settled(gate, arrival, 1));
        EXPECT_EQ(!arrival.done(), c.waits);
        if (!c.waits) {
            ASSERT_TRUE(arrival.ended(gate));
            EXPECT_TRUE(arrival.permit());
            EXPECT_EQ(arrival.at_admission().admitted, c.held.size() + 1);
            EXPECT_EQ(gate.state().waited, 0u);
            continue;
        }
        EXPECT_EQ(gate.state().admitted, c.held.size());
        held.back().release();
        ASSERT_TRUE(arrival.ended(gate));
        EXPECT_TRUE(arrival.permit());
        EXPECT_EQ(arrival.permit().bytes(), c.asked);
        EXPECT_EQ(arrival.at_admission().admitted, c.held.size());  // the rest of `held`, and itself
        EXPECT_EQ(arrival.at_admission().waiting, 0u);
        EXPECT_EQ(gate.state().waited, 1u);
    }
}

TEST(MemoryGate, ItemsThatFitTogetherAreAllHeldAtOnce) {
    MemoryGate gate(100);
    constexpr int kWorkers = 4;
    std::latch all_admitted(kWorkers);
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&] {
            const MemoryPermit permit = gate.admit(25, {});
            all_admitted.arrive_and_wait();  // none lets go before all four hold theirs
        });
    }
    workers.clear();
    const MemoryGateState s = gate.state();
    EXPECT_EQ(s.peak_admitted, 4u);
    EXPECT_EQ(s.waited, 0u);
    EXPECT_EQ(s.admitted, 0u);
    EXPECT_EQ(s.admitted_bytes, 0u);
}

// A large item that waits is not overtaken by a later small one that would fit, so it cannot
// starve; the small one is then admitted beside it.
// The large one waits without a flag: the release itself must wake it.
TEST(MemoryGate, ArrivalsAreServedInOrder) {
    MemoryGate gate(100);
    std::optional<Arrival> large;  // ends after `held`, so a failure cannot leave it waiting
    MemoryPermit held = gate.admit(60, {});
    large.emplace(gate, 50, nullptr);
    ASSERT_TRUE(settled(gate, *large, 1));
    ASSERT_FALSE(large->done());
    Arrival small(gate, 10);
    ASSERT_TRUE(settled(gate, small, 2));
    EXPECT_FALSE(small.done()) << "a later arrival overtook a waiting one";

    held.release();
    ASSERT_TRUE(large->ended(gate));
    ASSERT_TRUE(small.ended(gate));
    EXPECT_EQ(small.at_admission().admitted, 2u);  // admitted after the large one, beside it
    EXPECT_EQ(small.at_admission().admitted_bytes, 60u);
}

TEST(MemoryGate, ACancelEndsTheWaitWithAnEmptyPermit) {
    const struct {
        const char* name;
        bool set_before;  // else set while the arrival waits
        uint64_t held;
    } cases[] = {
        {"set before the arrival, even with room", true, 0},
        {"set while the arrival waits", false, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryGate gate(100);
        std::optional<Arrival> arrival;  // ends after `held`, so a failure cannot leave it waiting
        MemoryPermit held;
        if (c.held) held = gate.admit(c.held, {});
        const CancelFlag cancel = make_cancel_flag();
        if (c.set_before) cancel->store(true);
        arrival.emplace(gate, 1, cancel);
        if (!c.set_before) {
            ASSERT_TRUE(wait_for_waiting(gate, 1));
            cancel->store(true);
        }
        ASSERT_TRUE(arrival->ended(gate));
        EXPECT_FALSE(arrival->permit());
        EXPECT_EQ(arrival->permit().bytes(), 0u);
        const MemoryGateState s = gate.state();
        EXPECT_EQ(s.waiting, 0u);
        EXPECT_EQ(s.admitted, c.held ? 1u : 0u);
        EXPECT_EQ(s.admitted_bytes, c.held);
    }
}

TEST(MemoryGate, ACancelledFirstWaiterLetsTheNextOneIn) {
    MemoryGate gate(100);
    std::optional<Arrival> large, small;  // end after `held`, so a failure cannot leave them waiting
    MemoryPermit held = gate.admit(60, {});
    const CancelFlag cancel = make_cancel_flag();
    large.emplace(gate, 50, cancel);
    ASSERT_TRUE(wait_for_waiting(gate, 1));
    small.emplace(gate, 10);
    ASSERT_TRUE(wait_for_waiting(gate, 2));
    cancel->store(true);
    ASSERT_TRUE(large->ended(gate));
    ASSERT_TRUE(small->ended(gate));
    EXPECT_FALSE(large->permit());
    EXPECT_TRUE(small->permit());
    EXPECT_EQ(small->at_admission().admitted_bytes, 70u);  // beside the held 60
}

// Without a flag the waiter sleeps until the gate changes: the new budget must wake it.
TEST(MemoryGate, ARaisedBudgetAdmitsAWaiter) {
    MemoryGate gate(100);
    std::optional<Arrival> waiting;  // ends after `held`, so a failure cannot leave it waiting
    MemoryPermit held = gate.admit(60, {});
    waiting.emplace(gate, 50, nullptr);
    ASSERT_TRUE(wait_for_waiting(gate, 1));
    gate.set_budget(110);
    ASSERT_TRUE(waiting->ended(gate));
    EXPECT_TRUE(waiting->permit());
    EXPECT_EQ(waiting->at_admission().admitted_bytes, 110u);
    EXPECT_EQ(gate.state().budget, 110u);
}

std::expected<int, std::string> failing_item(MemoryGate& gate) {
    const MemoryPermit permit = gate.admit(40, {});
    if (permit) return std::unexpected(std::string("cannot decode"));
    return 0;
}

// However a permit's holder ends, the bytes go back exactly once.
TEST(MemoryGate, PermitsAreReturnedOnEveryPath) {
    const struct {
        const char* name;
        void (*path)(MemoryGate&);
    } cases[] = {
        {"destroyed", [](MemoryGate& gate) { const MemoryPermit permit = gate.admit(40, {}); }},
        {"released, then released again and destroyed",
         [](MemoryGate& gate) {
             MemoryPermit permit = gate.admit(40, {});
             permit.release();
             EXPECT_EQ(gate.state().admitted, 0u);
             EXPECT_FALSE(permit);
             permit.release();
         }},
        {"moved into another permit",
         [](MemoryGate& gate) {
             MemoryPermit first = gate.admit(40, {});
             MemoryPermit second = std::move(first);
             first.release();  // moved from: holds nothing
             EXPECT_EQ(gate.state().admitted_bytes, 40u);
             EXPECT_EQ(second.bytes(), 40u);
         }},
        {"assigned over",
         [](MemoryGate& gate) {
             MemoryPermit first = gate.admit(40, {});
             MemoryPermit second = gate.admit(30, {});
             first = std::move(second);  // the 40 go back now
             EXPECT_EQ(gate.state().admitted, 1u);
             EXPECT_EQ(gate.state().admitted_bytes, 30u);
         }},
        {"an item that fails", [](MemoryGate& gate) { EXPECT_FALSE(failing_item(gate)); }},
        {"an exception unwinding",
         [](MemoryGate& gate) {
             try {
                 const MemoryPermit permit = gate.admit(40, {});
                 throw std::runtime_error("decoder threw");
             } catch (const std::runtime_error&) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryGate gate(100);
        c.path(gate);
        const MemoryGateState s = gate.state();
        EXPECT_EQ(s.admitted, 0u);
        EXPECT_EQ(s.admitted_bytes, 0u);
        // The whole budget is free again: a full-size item is admitted at once.
        EXPECT_TRUE(gate.admit(100, {}));
        EXPECT_EQ(gate.state().waited, 0u);
    }
}

}  // namespace
}  // namespace morvane::imaging
