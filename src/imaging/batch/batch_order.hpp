// How the items of one batch that write the same file end: the tool's rule naming each item's
// target, and the ends of the items held back while a later item of their target may still replace
// what they wrote. Shared by the threaded batch runner and by the tools that walk their items one
// after another themselves, so that both send the same truthful records.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/batch_target.hpp"

namespace morvane::imaging {

/// The input text of an item: the item itself for a path or text, else its `input` member.
template <class Item>
std::string batch_input_text(const Item& item) {
    if constexpr (std::is_same_v<Item, std::filesystem::path>) {
        return item.string();
    } else if constexpr (std::is_convertible_v<const Item&, std::string_view>) {
        return std::string(std::string_view(item));
    } else {
        static_assert(requires { item.input; }, "a batch item is a path, a text, or has an `input` member");
        return batch_input_text(item.input);
    }
}

/// A tool's rule for its items that write the same file. Items whose targets are one file run one
/// after another in list order, each after the one before it has finished, so that in place each
/// reads what the one before it wrote and two never write the file at once. When a later item
/// replaced an earlier one's output with a result of its own, the earlier record is held back until
/// then and `replaced` notes it on both outcomes before either is sent.
template <class Item, class Outcome>
struct BatchTargets {
    /// The item's target; none when it writes nothing another item could write. Empty: no item has one.
    std::function<std::optional<BatchTarget>(const Item&)> target;
    /// The file a succeeded item wrote, which tells a replaced output from a free name beside it.
    std::function<std::filesystem::path(const Outcome&)> written;
    /// Notes on both outcomes that the later item's output replaced the earlier one's.
    std::function<void(Outcome& earlier, Outcome& later, const BatchReplacement&)> replaced;
};

/// The rule of a tool whose request names the file it writes as `output` with an `overwrite`
/// option, and whose outcome reports the file written as `output`.
template <class Request, class Outcome>
BatchTargets<Request, Outcome> output_batch_targets(
    std::function<void(Outcome& earlier, Outcome& later, const BatchReplacement&)> replaced) {
    return {[](const Request& request) {
                return std::optional<BatchTarget>(
                    BatchTarget{std::filesystem::path(request.output), request.overwrite});
            },
            [](const Outcome& outcome) { return std::filesystem::path(outcome.output); }, std::move(replaced)};
}

namespace detail {

template <class T>
inline constexpr bool is_batch_targets = false;
template <class Item, class Outcome>
inline constexpr bool is_batch_targets<BatchTargets<Item, Outcome>> = true;

}  // namespace detail

/// The ends of the items of one batch as their targets require them. Each finished, failed or
/// cancelled item is handed to `end` once; the record of an item whose output the next item of its
/// target may replace is held until that item ends, then sent just before it, both marked when the
/// later output did replace the earlier one. A later item that failed or was cancelled wrote
/// nothing, so the output it left standing stays held for the item after it, when that one may
/// replace it. Items of one target must end one after another, in list order; items of different
/// targets may end at the same time (each touches only the held records of its own target).
template <class Item, class Outcome>
class BatchEnds {
public:
    BatchEnds() = default;

    /// The plan of `items` under `targets` (a rule without `target`: no item is ordered or held).
    /// Touches the file system once per target and per input compared.
    BatchEnds(std::span<const Item> items, BatchTargets<Item, Outcome> targets) : targets_(std::move(targets)) {
        const std::size_t n = items.size();
        std::vector<std::optional<BatchTarget>> named;
        std::vector<std::string> inputs;
        if (targets_.target) {
            named.reserve(n);
            inputs.reserve(n);
            for (const Item& item : items) {
                named.push_back(targets_.target(item));
                inputs.push_back(batch_input_text(item));
            }
        }
        plan_ = plan_batch_targets(n, named, inputs);
        held_.resize(n);
    }

    const BatchTargetPlan& plan() const { return plan_; }

    /// Item `ended.index` has ended. `send(BatchItem<Outcome>&&)` receives each record that may go
    /// out now: first the one of the earlier item on its target that waited for it (unless `ended`
    /// wrote nothing and the next item may still replace that output), then its own unless the next
    /// item of its target may replace its output.
    template <class Send>
    void end(BatchItem<Outcome>&& ended, Send&& send) {
        const std::size_t i = ended.index;
        const std::size_t before = plan_.previous[i];
        if (before != BatchTargetPlan::kNone && held_[before]) {
            if (!ended.outcome && plan_.next_may_replace[i]) {
                held_[i] = std::move(held_[before]);
                held_[before].reset();
                std::invoke(send, std::move(ended));
                return;
            }
            BatchItem<Outcome> earlier = std::move(*held_[before]);
            held_[before].reset();
            // Only a later output written at the very file replaced the earlier one; a free name
            // chosen beside it left it alone.
            if (earlier.outcome && ended.outcome && targets_.written && targets_.replaced &&
                batch_target_key(targets_.written(*earlier.outcome)) == plan_.keys[i] &&
                batch_target_key(targets_.written(*ended.outcome)) == plan_.keys[i]) {
                targets_.replaced(*earlier.outcome, *ended.outcome,
                                  BatchReplacement{earlier.index, earlier.input, i, ended.input});
            }
            std::invoke(send, std::move(earlier));
        }
        if (ended.outcome && plan_.next_may_replace[i]) {
            held_[i] = std::move(ended);
        } else {
            std::invoke(send, std::move(ended));
        }
    }

private:
    BatchTargets<Item, Outcome> targets_;
    BatchTargetPlan plan_;
    std::vector<std::optional<BatchItem<Outcome>>> held_;
};

}  // namespace morvane::imaging
