// The phase of a per-item progress record of the batch tools that report an item's start.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::imaging {

enum class ItemPhase : uint8_t { Running, Done, Error, Cancelled };

/// "running", "done", "error" or "cancelled".
constexpr std::string_view item_phase_name(ItemPhase phase) {
    switch (phase) {
        case ItemPhase::Running: return "running";
        case ItemPhase::Done: return "done";
        case ItemPhase::Error: return "error";
        case ItemPhase::Cancelled: return "cancelled";
    }
    return "running";
}

}  // namespace morvane::imaging
