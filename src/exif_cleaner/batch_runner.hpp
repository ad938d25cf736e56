// The batch loop shared by metadata inspection and cleaning: both records carry the index, the
// batch size, the input text, the outcome, the error and the cancelled mark, in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/batch/batch_runner.hpp"

namespace morvane::exif_cleaner {

/// Runs `process` over `items` on the shared batch runner, failures never counting as cancels,
/// items writing one file in list order (`targets`). Each record is emitted when its item finishes
/// (an empty `emit` sends nothing). When the batch fails as a whole, every input comes back with
/// that failure as its error.
template <class Record, class Item, class Outcome, class Process, class Emit>
std::vector<Record> run_exif_batch(const std::vector<Item>& items, size_t workers, imaging::CancelFlag cancel,
                                   const imaging::BatchTargets<Item, Outcome>& targets, Process&& process,
                                   const Emit& emit) {
    const uint64_t total = items.size();
    auto records = imaging::run_batch(
        items, workers, std::move(cancel), imaging::FailureCancelRule::never, targets, std::forward<Process>(process),
        [&emit](const Record& record) {
            if (emit) emit(record);
        },
        [total](imaging::BatchItem<Outcome>&& item) {
            return Record{item.index,           total, std::move(item.input), std::move(item.outcome),
                          std::move(item.error), item.cancelled};
        });
    if (records) return std::move(*records);
    std::vector<Record> failed;
    for (size_t i = 0; i < items.size(); ++i)
        failed.push_back({i, total, imaging::batch_input_text(items[i]), std::nullopt, records.error(), false});
    return failed;
}

/// The same for items that write nothing.
template <class Record, class Item, class Process, class Emit>
std::vector<Record> run_exif_batch(const std::vector<Item>& items, size_t workers, imaging::CancelFlag cancel,
                                   Process&& process, const Emit& emit) {
    using Outcome = typename std::invoke_result_t<Process&, const Item&>::value_type;
    return run_exif_batch<Record>(items, workers, std::move(cancel), imaging::BatchTargets<Item, Outcome>{},
                                  std::forward<Process>(process), emit);
}

}  // namespace morvane::exif_cleaner
