// The small most-recently-used cache the preview tools keep of prepared images: at most a number
// of entries and of bytes (the newest entry always stays), behind a lock that a throw poisons.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "imaging/helpers/guarded.hpp"

namespace morvane::imaging {

/// `Traits` gives `static uint64_t bytes(const Entry&)` (what counts against the budget) and
/// `static void evicted(const Entry&)` (called for an entry pushed out to make room, under the
/// lock, so its files go with it).
template <class Entry, class Traits>
class PreparedCache {
public:
    PreparedCache(size_t capacity, uint64_t byte_budget) : capacity_(capacity), byte_budget_(byte_budget) {}

    /// The first entry `matches` accepts, which becomes the newest; nothing on a miss or a
    /// poisoned cache.
    template <class Match>
    std::optional<Entry> lookup(Match&& matches) {
        std::optional<Entry> found;
        entries_.with([&](std::deque<Entry>& entries) {
            const auto it = std::find_if(entries.begin(), entries.end(), matches);
            if (it == entries.end()) return;
            Entry entry = std::move(*it);
            entries.erase(it);
            entries.push_back(entry);
            found = std::move(entry);
        });
        return found;
    }

    /// Drops the entries `replaces` accepts (without `evicted`: a replaced entry's files stay),
    /// evicts the oldest until the entry count and the byte budget leave room, appends `entry`.
    template <class Replaces>
    void store(Entry entry, Replaces&& replaces) {
        entries_.with([&](std::deque<Entry>& entries) {
            std::erase_if(entries, replaces);
            uint64_t bytes = Traits::bytes(entry);
            for (const Entry& e : entries) bytes += Traits::bytes(e);
            while (!entries.empty() && (entries.size() >= capacity_ || bytes > byte_budget_)) {
                bytes -= Traits::bytes(entries.front());
                Traits::evicted(entries.front());
                entries.pop_front();
            }
            entries.push_back(std::move(entry));
        });
    }

    /// Runs work(entries), oldest first, under the lock; false when poisoned.
    template <class Work>
    bool with_entries(Work&& work) {
        return entries_.with(std::forward<Work>(work));
    }

    void poison_for_testing() { entries_.poison_for_testing(); }

private:
    size_t capacity_;
    uint64_t byte_budget_;
    Guarded<std::deque<Entry>> entries_;
};

}  // namespace morvane::imaging
