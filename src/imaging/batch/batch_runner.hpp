// The batch runner of the image tools: a few worker threads take items from a shared index, run the
// tool's per-item function, send one event per finished item and store each record in the slot of
// its input, so the reply lists one record per input in input order whatever order they finished in.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/batch_order.hpp"
#include "imaging/batch/cancel_flag.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/spare_plane.hpp"

namespace morvane::imaging {

/// The batch's failure when a worker's item, event or record threw: the records are not trusted.
inline constexpr std::string_view kBatchSlotsPoisoned = "batch slots poisoned";
/// The batch's failure when the system refused a worker thread.
inline constexpr std::string_view kBatchWorkerNotStarted = "batch worker thread could not be started";

/// The record unchanged: the default for tools whose stored record is `BatchItem<Outcome>`.
struct KeepBatchItem {
    template <class Outcome>
    BatchItem<Outcome> operator()(BatchItem<Outcome>&& item) const {
        return std::move(item);
    }
};

namespace detail {

/// The per-item function may take (item) or (item, index).
template <class Process, class Item>
decltype(auto) invoke_batch_item(Process& process, const Item& item, std::uint64_t index) {
    if constexpr (std::invocable<Process&, const Item&, std::uint64_t>) {
        return std::invoke(process, item, index);
    } else {
        return std::invoke(process, item);
    }
}

template <class Process, class Item>
using BatchItemResult = std::remove_cvref_t<decltype(invoke_batch_item(
    std::declval<Process&>(), std::declval<const Item&>(), std::uint64_t{}))>;

template <class T>
inline constexpr bool is_span = false;
template <class T, std::size_t N>
inline constexpr bool is_span<std::span<T, N>> = true;

template <class T>
inline constexpr bool is_expected_with_text = false;
template <class T>
inline constexpr bool is_expected_with_text<std::expected<T, std::string>> = true;

inline bool failure_counts_as_cancelled(FailureCancelRule rule, const std::string& message,
                                        const CancelFlag& cancel) noexcept {
    switch (rule) {
        case FailureCancelRule::never: return false;
        case FailureCancelRule::cancelled_message_if_set: return message == "cancelled" && cancel_requested(cancel);
        case FailureCancelRule::any_message_if_set: return cancel_requested(cancel);
    }
    return false;
}

}  // namespace detail

/// One slot per input; workers store into it, the runner takes the vector out at the end.
template <class Record>
struct BatchSlots {
    std::mutex mutex;
    std::vector<std::optional<Record>> slots;
};

/// What the workers of one batch share.
template <class Item, class Outcome, class Record>
struct BatchShared {
    std::span<const Item> items;
    CancelFlag cancel;
    FailureCancelRule rule = FailureCancelRule::never;
    std::atomic<std::size_t> next_index{0};
    BatchSlots<Record> slots;
    std::atomic<bool> poisoned{false};
    std::atomic<bool> stop{false};  // the batch has failed; the workers take no further item

    // Items that share a target. An item taken while the one before it still runs is parked, and
    // the worker that finishes that one runs it next: no worker waits idle for another. Their
    // records go out through `ends`, which the items of one target touch one after another.
    BatchEnds<Item, Outcome> ends;
    std::mutex order_mutex;
    std::vector<std::uint8_t> finished;  // guarded by order_mutex
    std::vector<std::uint8_t> parked;    // guarded by order_mutex
};

/// The loop of one worker: take the next index until none is left; record the item as cancelled
/// when the flag is set, else run it; send the record, then store it in its slot. An item whose
/// target an earlier, unfinished item shares is left to that item's worker. Anything thrown
/// poisons the batch and stops every worker at its next item.
template <class Item, class Outcome, class Record, class Process, class Emit, class MakeRecord>
void batch_worker(BatchShared<Item, Outcome, Record>& shared, Process& process, Emit& emit,
                  MakeRecord& make_record) noexcept {
    constexpr std::size_t kNone = BatchTargetPlan::kNone;
    const BatchTargetPlan& plan = shared.ends.plan();

    const auto run_item = [&](std::size_t i) {
        const Item& item = shared.items[i];
        BatchItem<Outcome> base;
        base.index = i;
        base.input = batch_input_text(item);
        if (cancel_requested(shared.cancel)) {
            base.cancelled = true;
        } else {
            auto result = detail::invoke_batch_item(process, item, i);
            if (result) {
                base.outcome.emplace(std::move(*result));
            } else if (detail::failure_counts_as_cancelled(shared.rule, result.error(), shared.cancel)) {
                base.cancelled = true;
            } else {
                base.error = std::move(result.error());
            }
        }
        return base;
    };
    const auto send_and_store = [&](BatchItem<Outcome>&& base) {
        const std::size_t i = base.index;
        Record record = std::invoke(make_record, std::move(base));
        static_cast<void>(std::invoke(emit, std::as_const(record)));  // a failed send is ignored
        std::lock_guard lock(shared.slots.mutex);
        shared.slots.slots[i] = std::move(record);
    };

    try {
        while (!shared.stop.load(std::memory_order_relaxed)) {
            std::size_t i = shared.next_index.fetch_add(1, std::memory_order_relaxed);
            if (i >= shared.items.size()) return;
            if (plan.ordered(i)) {
                std::lock_guard lock(shared.order_mutex);
                if (!shared.finished[plan.previous[i]]) {
                    shared.parked[i] = 1;
                    continue;
                }
            }
            while (i != kNone && !shared.stop.load(std::memory_order_relaxed)) {
                shared.ends.end(run_item(i), send_and_store);
                const std::size_t after = plan.next[i];
                if (after == kNone) break;
                std::lock_guard lock(shared.order_mutex);
                shared.finished[i] = 1;
                i = kNone;
                if (shared.parked[after]) {
                    shared.parked[after] = 0;
                    i = after;
                }
            }
        }
    } catch (...) {
        shared.poisoned.store(true);
        shared.stop.store(true);
    }
}

namespace detail {

template <class Item, class Outcome, class Process, class Emit, class MakeRecord>
auto run_batch_over(std::span<const Item> items, std::size_t worker_count, CancelFlag cancel, FailureCancelRule rule,
                    const BatchTargets<Item, Outcome>& targets, Process& process, Emit& emit, MakeRecord& make_record)
    -> std::expected<std::vector<std::remove_cvref_t<std::invoke_result_t<MakeRecord&, BatchItem<Outcome>&&>>>,
                     std::string> {
    using Result = BatchItemResult<Process, Item>;
    static_assert(is_expected_with_text<Result>, "the per-item function returns std::expected<Outcome, std::string>");
    static_assert(std::is_same_v<typename Result::value_type, Outcome>,
                  "the targets rule is over the per-item function's outcome");
    using Record = std::remove_cvref_t<std::invoke_result_t<MakeRecord&, BatchItem<Outcome>&&>>;
    using Records = std::vector<Record>;

    if (items.empty()) return Records{};

    BatchShared<Item, Outcome, Record> shared;
    shared.items = items;
    shared.cancel = std::move(cancel);
    shared.rule = rule;
    bool started_all = true;
    try {
        const std::size_t n = items.size();
        shared.ends = BatchEnds<Item, Outcome>(items, targets);
        shared.finished.assign(n, 0);
        shared.parked.assign(n, 0);
        shared.slots.slots.resize(n);
        const std::size_t threads = std::min(std::max<std::size_t>(worker_count, 1), n);
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        try {
            for (std::size_t t = 0; t < threads; ++t) {
                workers.emplace_back([&, threads] {
                    const ProcessorShare share(threads);
                    const SparePlaneScope planes;
                    batch_worker(shared, process, emit, make_record);
                });
            }
        } catch (...) {
            started_all = false;
            shared.stop.store(true);
        }
        // The jthreads join here, before anything of the batch goes away.
    } catch (...) {
        return std::unexpected(std::string(kBatchSlotsPoisoned));
    }
    if (!started_all) return std::unexpected(std::string(kBatchWorkerNotStarted));
    if (shared.poisoned.load()) return std::unexpected(std::string(kBatchSlotsPoisoned));

    Records records;
    try {
        std::vector<std::optional<Record>> slots;
        {
            std::lock_guard lock(shared.slots.mutex);
            slots = std::move(shared.slots.slots);
        }
        records.reserve(slots.size());
        for (auto& slot : slots) {
            if (slot) records.push_back(std::move(*slot));
        }
    } catch (...) {
        return std::unexpected(std::string(kBatchSlotsPoisoned));
    }
    return records;
}

}  // namespace detail

/// Runs `process` over `items` on min(worker_count, n) threads (a count of 0 counts as 1) and
/// returns one record per input, in input order. Blocks until every started worker has ended.
///
/// - `targets` (see BatchTargets) orders the items that write the same file; a tool that writes
///   nothing, or nothing named before its items run, passes none (the overload without it).
/// - `process(const Item&)` or `process(const Item&, std::uint64_t index)` returns
///   `std::expected<Outcome, std::string>`; it is called from several threads at once.
/// - `emit(const Record&)` is called once per finished or cancelled item, from the worker, in
///   completion order (an item held for a later one of its target goes out just before that one:
///   see BatchEnds); also concurrently. Its result is ignored.
/// - `make_record(BatchItem<Outcome>&&)` builds the tool's record (default: the item itself),
///   for tools whose record carries more, such as the batch size.
/// - Once `cancel` is set, every item not yet taken is recorded as cancelled without running and
///   still sent; a running item finishes, and its failure counts as a cancellation per `rule`.
/// - An empty list returns at once: no thread, no event.
/// Fails only for the batch as a whole, with no partial list: `kBatchSlotsPoisoned` when an item,
/// event or record threw (no further item is started), `kBatchWorkerNotStarted` when the system
/// refused a thread. Either way every worker that did start has ended before the return.
template <class Item, class Outcome, class Process, class Emit, class MakeRecord = KeepBatchItem>
auto run_batch(std::span<const Item> items, std::size_t worker_count, CancelFlag cancel, FailureCancelRule rule,
               const BatchTargets<Item, Outcome>& targets, Process&& process, Emit&& emit,
               MakeRecord&& make_record = {}) {
    return detail::run_batch_over(items, worker_count, std::move(cancel), rule, targets, process, emit, make_record);
}

/// The same for items none of which names a file another could write.
template <class Item, class Process, class Emit, class MakeRecord = KeepBatchItem>
    requires(!detail::is_batch_targets<std::remove_cvref_t<Process>>)
auto run_batch(std::span<const Item> items, std::size_t worker_count, CancelFlag cancel, FailureCancelRule rule,
               Process&& process, Emit&& emit, MakeRecord&& make_record = {}) {
    using Outcome = typename detail::BatchItemResult<Process, Item>::value_type;
    const BatchTargets<Item, Outcome> none;
    return detail::run_batch_over(items, worker_count, std::move(cancel), rule, none, process, emit, make_record);
}

/// `run_batch` over any contiguous range of items (vector, array).
template <class Items, class Outcome, class Process, class Emit, class MakeRecord = KeepBatchItem>
    requires(std::ranges::contiguous_range<const Items&> && !detail::is_span<Items>)
auto run_batch(const Items& items, std::size_t worker_count, CancelFlag cancel, FailureCancelRule rule,
               const BatchTargets<std::ranges::range_value_t<Items>, Outcome>& targets, Process&& process,
               Emit&& emit, MakeRecord&& make_record = {}) {
    using Item = std::ranges::range_value_t<Items>;
    return run_batch(std::span<const Item>(items), worker_count, std::move(cancel), rule, targets,
                     std::forward<Process>(process), std::forward<Emit>(emit),
                     std::forward<MakeRecord>(make_record));
}

template <class Items, class Process, class Emit, class MakeRecord = KeepBatchItem>
    requires(std::ranges::contiguous_range<const Items&> && !detail::is_span<Items> &&
             !detail::is_batch_targets<std::remove_cvref_t<Process>>)
auto run_batch(const Items& items, std::size_t worker_count, CancelFlag cancel, FailureCancelRule rule,
               Process&& process, Emit&& emit, MakeRecord&& make_record = {}) {
    using Item = std::ranges::range_value_t<Items>;
    return run_batch(std::span<const Item>(items), worker_count, std::move(cancel), rule,
                     std::forward<Process>(process), std::forward<Emit>(emit),
                     std::forward<MakeRecord>(make_record));
}

}  // namespace morvane::imaging
