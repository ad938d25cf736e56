// The per-item record of a batch (one per input, also the payload of its progress event) and the
// rule by which a tool turns an item's failure into a cancellation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::imaging {

/// The error of an item whose work could not get the memory it needed; the batch goes on.
inline constexpr std::string_view kItemOutOfMemory = "not enough memory to process this image";

/// Exactly one of: `outcome` (success), `error` (failure, the per-item message unchanged) or
/// `cancelled` true (skipped, or stopped by the cancel flag).
template <class Outcome>
struct BatchItem {
    std::uint64_t index = 0;  // 0-based position in the input list
    std::string input;        // the item's input path as given
    std::optional<Outcome> outcome;
    std::optional<std::string> error;
    bool cancelled = false;

    bool operator==(const BatchItem&) const = default;
};

/// When a failed item counts as cancelled rather than failed; tested at the moment the item's
/// function returns its failure.
enum class FailureCancelRule {
    never,                      // a failure is always an error
    cancelled_message_if_set,   // the message is exactly "cancelled" and the flag is set
    any_message_if_set,         // any failure while the flag is set
};

}  // namespace morvane::imaging
