// The memory gate's admission queue, its permits, and the budget from the machine's memory.
#include "imaging/batch/memory_gate.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace morvane::imaging {
namespace {

// How often a waiter looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{10};

}  // namespace

std::optional<uint64_t> physical_memory_bytes() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which must be caught before the casts below turn it into a
    // huge unsigned number.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t(pages), uint64_t(page_size), &bytes)) return std::nullopt;
    return bytes;
}

uint64_t memory_budget_for(std::optional<uint64_t> physical) noexcept {
    // 16 GiB of memory gives a budget of 4 GiB; 2 GiB would give 512 MiB and is raised to the 1
    // GiB minimum.
    return std::max(physical.value_or(0) / 4, kMinMemoryBudget);
}

MemoryPermit::MemoryPermit(MemoryPermit&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryPermit& MemoryPermit::operator=(MemoryPermit&& other) noexcept {
    if (this != &other) {
        // The old admission goes back first; overwriting the fields would leave its bytes counted
        // in the gate for good.
        release();
        gate_ = std::exchange(other.gate_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryPermit::~MemoryPermit() { release(); }

void MemoryPermit::release() noexcept {
    if (MemoryGate* gate = std::exchange(gate_, nullptr)) gate->release(std::exchange(bytes_, 0));
}

MemoryGate& MemoryGate::process() noexcept {
    static MemoryGate* const gate = new MemoryGate(memory_budget_for(physical_memory_bytes()));
    return *gate;
}

// Called with mutex_ held. Comparing against the remaining room avoids an overflowing sum, and the
// first comparison keeps the subtraction from wrapping when more than the budget is admitted, as
// after an oversized item or a lowered budget.
bool MemoryGate::fits(uint64_t bytes) const noexcept {
    if (admitted_ == 0) return true;  // alone, whatever its size
    return admitted_bytes_ <= budget_ && bytes <= budget_ - admitted_bytes_;
}

void MemoryGate::enqueue(Waiter& waiter) noexcept {
    Waiter** link = &first_;
    while (*link != nullptr) link = &(*link)->next;
    *link = &waiter;
}

void MemoryGate::dequeue(Waiter& waiter) noexcept {
    for (Waiter** link = &first_; *link != nullptr; link = &(*link)->next) {
        if (*link == &waiter) {
            *link = waiter.next;
            return;
        }
    }
}

MemoryPermit MemoryGate::admit(uint64_t bytes, const CancelFlag& cancel) {
    std::unique_lock lock(mutex_);
    const auto grant = [&] {
        admitted_bytes_ += bytes;  // cannot overflow: it fits the budget, or nothing else is held
        peak_admitted_ = std::max(peak_admitted_, ++admitted_);
        return MemoryPermit(this, bytes);
    };
    if (cancel_requested(cancel)) return {};
    // A newcomer must also find the queue empty: with room for it but a larger item waiting, it
    // lines up behind that item.
    if (first_ == nullptr && fits(bytes)) return grant();

    Waiter me;
    enqueue(me);
    ++waiting_;
    ++waited_;
    for (;;) {
        const bool admitted = first_ == &me && fits(bytes);
        if (admitted || cancel_requested(cancel)) {
            // `me` lives in this stack frame, so it must leave the list before either return, or
            // the list would keep a dangling pointer.
            dequeue(me);
            --waiting_;
            // Whoever is first now may fit too (or may have been blocked only by this caller).
            changed_.notify_all();
            if (!admitted) return {};
            return grant();
        }
        // Without a flag there is nothing to poll, so the waiter sleeps until a release, a budget
        // change or a departing waiter notifies it.
        if (cancel) {
            changed_.wait_for(lock, kCancelPoll);
        } else {
            changed_.wait(lock);
        }
    }
}

void MemoryGate::release(uint64_t bytes) noexcept {
    {
        std::lock_guard lock(mutex_);
        admitted_bytes_ -= bytes;
        --admitted_;
    }
    // All waiters are woken because only the first in line may proceed, and notify_one could pick
    // another, which would just go back to sleep.
    changed_.notify_all();
}

// Permits already granted stay valid when the budget shrinks; new items then wait until enough
// bytes return or nothing is admitted.
void MemoryGate::set_budget(uint64_t bytes) noexcept {
    {
        std::lock_guard lock(mutex_);
        budget_ = bytes;
    }
    changed_.notify_all();
}

MemoryGateState MemoryGate::state() const noexcept {
    // One lock covers all six values, so they describe the same moment.
    std::lock_guard lock(mutex_);
    return MemoryGateState{budget_, admitted_bytes_, admitted_, waiting_, peak_admitted_, waited_};
}

}  // namespace morvane::imaging
