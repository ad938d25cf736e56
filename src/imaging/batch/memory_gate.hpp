// One process-wide gate on the memory of the batch tools' items: an item is admitted when its
// estimated bytes fit the budget beside the items already admitted, so that several large pictures
// of one batch (or of several tools' batches at once) are never all decoded together.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "imaging/batch/cancel_flag.hpp"

namespace morvane::imaging {

/// The least budget of the process gate, whatever the machine.
inline constexpr uint64_t kMinMemoryBudget = uint64_t{1} << 30;

/// The machine's physical memory in bytes (pages x page size in 64 bits); nullopt when the
/// system does not say.
std::optional<uint64_t> physical_memory_bytes() noexcept;

/// A quarter of `physical`, at least kMinMemoryBudget (also when unknown).
uint64_t memory_budget_for(std::optional<uint64_t> physical) noexcept;

class MemoryGate;

/// An admission: holds its bytes against the gate until it ends (destruction, move-assignment over
/// it, or `release`). An empty permit (default, moved from, or the answer to a cancelled wait)
/// holds nothing. Move-only; the gate must outlive every permit it handed out.
class MemoryPermit {
public:
    MemoryPermit() noexcept = default;
    MemoryPermit(MemoryPermit&& other) noexcept;
    MemoryPermit& operator=(MemoryPermit&& other) noexcept;
    MemoryPermit(const MemoryPermit&) = delete;
    MemoryPermit& operator=(const MemoryPermit&) = delete;
    ~MemoryPermit();

    /// True while the permit holds an admission.
    explicit operator bool() const noexcept { return gate_ != nullptr; }
    uint64_t bytes() const noexcept { return bytes_; }

    /// Gives the bytes back now; later calls and the destructor then do nothing.
    void release() noexcept;

private:
    friend class MemoryGate;
    MemoryPermit(MemoryGate* gate, uint64_t bytes) noexcept : gate_(gate), bytes_(bytes) {}

    MemoryGate* gate_ = nullptr;  // null when empty
    uint64_t bytes_ = 0;
};

/// What the gate holds now, and two counters since it was made.
struct MemoryGateState {
    uint64_t budget = 0;
    uint64_t admitted_bytes = 0;
    std::size_t admitted = 0;       ///< permits held
    std::size_t waiting = 0;        ///< callers blocked in `admit`
    std::size_t peak_admitted = 0;  ///< the most permits held at once
    uint64_t waited = 0;            ///< admissions that could not be granted at once

    bool operator==(const MemoryGateState&) const = default;
};

/// Admission rule: an item is admitted when it fits the budget beside the admitted bytes, or when
/// nothing is admitted at all, so that an item larger than the whole budget still runs, alone.
/// Callers are served first come, first served: a waiting large item is not overtaken by later
/// small ones, so it cannot starve. Thread-safe. A caller must not ask for a second permit while
/// it holds one (two such callers could wait on each other).
class MemoryGate {
public:
    explicit MemoryGate(uint64_t budget) noexcept : budget_(budget) {}
    MemoryGate(const MemoryGate&) = delete;
    MemoryGate& operator=(const MemoryGate&) = delete;

    /// The gate every batch tool of the process shares; its budget is
    /// memory_budget_for(physical_memory_bytes()). Never destroyed, so a worker still running at exit
    /// cannot find it gone.
    static MemoryGate& process() noexcept;

    /// Blocks until `bytes` are admitted. Gives an empty permit instead when `cancel` is set before
    /// or during the wait (an empty flag never is). A cancel is noticed within a few milliseconds:
    /// the flag is a plain atomic that nobody signals, so a waiter looks at it between short waits.
    MemoryPermit admit(uint64_t bytes, const CancelFlag& cancel);

    /// A new budget for the admissions to come; the waiting callers look again at once. The product
    /// keeps the process gate's default; test runners use this to prove the gate on a large machine.
    void set_budget(uint64_t bytes) noexcept;

    MemoryGateState state() const noexcept;

private:
    friend class MemoryPermit;
    struct Waiter {
        Waiter* next = nullptr;
    };

    void release(uint64_t bytes) noexcept;
    bool fits(uint64_t bytes) const noexcept;
    void enqueue(Waiter& waiter) noexcept;
    void dequeue(Waiter& waiter) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t budget_;
    uint64_t admitted_bytes_ = 0;
    std::size_t admitted_ = 0;
    std::size_t waiting_ = 0;
    std::size_t peak_admitted_ = 0;
    uint64_t waited_ = 0;
    // The callers in `admit` in arrival order (a list through their own stack frames, so joining it
    // allocates nothing and cannot fail); only the first may be admitted.
    Waiter* first_ = nullptr;
};

}  // namespace morvane::imaging
