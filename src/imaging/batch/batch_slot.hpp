// The one-batch-at-a-time slot of a tool's manager: the cancel flag of the batch that holds it,
// behind its own lock. Either a newer batch takes the slot over (the running one is told to stop)
// or it is refused while the slot is held; the manager chooses and supplies its own texts.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "imaging/batch/cancel_flag.hpp"

namespace morvane::imaging {

enum class BatchSlotRule : uint8_t {
    NewerTakesOver,  ///< a new batch sets the running batch's flag and takes the slot
    OneAtATime,      ///< a new batch is refused while a guard holds the slot
};

/// What the slot answers with; the views must outlive the slot (string literals, in practice).
struct BatchSlotTexts {
    std::string_view lock_poisoned;    ///< the slot is unusable: code holding its lock failed
    std::string_view already_running;  ///< OneAtATime only: a second batch while one runs
};

class BatchSlot;

/// Held by a batch while it runs: the batch's cancel flag. Ending it (destruction, a move over it,
/// or `drop`) empties the slot unless a newer batch took it meanwhile. Move-only; the slot must
/// outlive it.
class BatchSlotGuard {
public:
    BatchSlotGuard(BatchSlotGuard&& other) noexcept;
    BatchSlotGuard& operator=(BatchSlotGuard&& other) noexcept;
    BatchSlotGuard(const BatchSlotGuard&) = delete;
    BatchSlotGuard& operator=(const BatchSlotGuard&) = delete;
    ~BatchSlotGuard() { drop(); }

    /// The flag the batch reads; stays valid (and keeps its value) after the guard ends.
    const CancelFlag& flag() const noexcept { return flag_; }

    /// Ends the hold now; later calls and the destructor then do nothing.
    void drop() noexcept;

private:
    friend class BatchSlot;
    BatchSlotGuard(CancelFlag flag, BatchSlot* slot) noexcept : flag_(std::move(flag)), slot_(slot) {}

    CancelFlag flag_;
    BatchSlot* slot_ = nullptr;  // null once ended or moved from
};

/// Every operation may be called from any thread. Once poisoned, `begin` and `cancel` answer
/// texts.lock_poisoned, `running` answers false and ending a guard leaves the slot alone.
class BatchSlot {
public:
    BatchSlot(BatchSlotRule rule, BatchSlotTexts texts) noexcept : rule_(rule), texts_(texts) {}
    BatchSlot(const BatchSlot&) = delete;
    BatchSlot& operator=(const BatchSlot&) = delete;

    /// A fresh, unset flag for a new batch, held by the returned guard. Under NewerTakesOver the
    /// flag of a batch still holding the slot is set first; under OneAtATime that batch makes this
    /// call fail with texts.already_running.
    std::expected<BatchSlotGuard, std::string> begin();

    /// Sets the holding batch's flag (it keeps the slot until its guard ends) and answers true;
    /// false when no batch holds it.
    std::expected<bool, std::string> cancel();

    /// Whether a batch holds the slot (false when poisoned).
    bool running();

    /// For tests: marks the slot as a failing holder would leave it.
    void poison_for_testing();

private:
    friend class BatchSlotGuard;
    void end(const CancelFlag& flag) noexcept;

    const BatchSlotRule rule_;
    const BatchSlotTexts texts_;
    std::mutex mutex_;
    bool poisoned_ = false;
    CancelFlag flag_;
};

}  // namespace morvane::imaging
