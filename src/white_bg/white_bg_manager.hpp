// The managed state of the white product background tool: the preview files it wrote, the one
// running batch and a small cache of prepared cut-outs, each behind its own lock and never two held
// at once. The manager does no image work itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/batch/batch_slot.hpp"
#include "imaging/helpers/guarded.hpp"
#include "imaging/helpers/prepared_cache.hpp"
#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"

namespace morvane::white_bg {

inline constexpr const char* kWhiteBgBatchRunning = "A white-background batch is already running";
inline constexpr const char* kWhiteBgLockPoisoned = "white-bg manager lock poisoned";

/// Entries the cut-out cache keeps at most.
inline constexpr size_t kPreparedCapacity = 16;
/// Cut-out pixel bytes the cache keeps at most (the newest entry always stays): sixteen cut-outs of
/// very large photos would otherwise hold several gigabytes.
inline constexpr uint64_t kPreparedByteBudget = uint64_t{1} << 30;

/// One prepared image. The cut-out is shared, never copied: dropping the entry leaves a job that
/// took it untouched.
struct PreparedCutout {
    std::filesystem::path input;  ///< as the request gave it
    std::optional<std::filesystem::file_time_type> modified;
    bool auto_cutout = true;
    std::shared_ptr<const imaging::RgbaImage> cutout;  ///< cropped to its visible pixels
    std::optional<std::filesystem::path> preview;
    imaging::SourceFormat source_format = imaging::SourceFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
};

/// Held by a batch command while its job runs; ending it empties the batch slot. The manager must
/// outlive it.
using WhiteBgBatchGuard = imaging::BatchSlotGuard;

/// What the prepared cache counts of an entry (its cut-out pixels), and what goes with an evicted
/// one (its preview).
struct WhiteBgCacheTraits {
    static uint64_t bytes(const PreparedCutout& entry);
    static void evicted(const PreparedCutout& entry);
};

/// One per process, made empty at start-up. A lock counts as poisoned once code holding it threw;
/// each operation then behaves as its comment says.
class WhiteBgManager {
public:
    /// `byte_budget`: cut-out pixel bytes kept at most (tests pass a small one).
    explicit WhiteBgManager(uint64_t byte_budget = kPreparedByteBudget) : cache_(kPreparedCapacity, byte_budget) {}
    WhiteBgManager(const WhiteBgManager&) = delete;
    WhiteBgManager& operator=(const WhiteBgManager&) = delete;

    /// A fresh flag, or kWhiteBgBatchRunning while a guard is held; kWhiteBgLockPoisoned.
    std::expected<WhiteBgBatchGuard, std::string> begin_batch();
    /// Ends the guard's hold on the batch slot; a poisoned slot is left as it is.
    void end_batch(WhiteBgBatchGuard guard);
    /// Sets the running batch's flag: true; false when none runs; kWhiteBgLockPoisoned.
    std::expected<bool, std::string> cancel();

    /// The entry of (input, modified, auto_cutout), which becomes the most recently used; nothing
    /// on a miss or a poisoned cache.
    std::optional<PreparedCutout> lookup_prepared(const std::filesystem::path& input,
                                                  const std::optional<std::filesystem::file_time_type>& modified,
                                                  bool auto_cutout);
    /// Replaces the entries of the same (input, auto_cutout), then makes room (16 entries, 1 GiB of
    /// cut-out pixels, oldest first, deleting the evicted entries' previews) and appends the entry.
    void store_prepared(PreparedCutout entry);

    void record_preview_file(const std::filesystem::path& path);
    /// Deletes every recorded preview file, then forgets the cached entries' preview paths; the
    /// cut-outs stay cached.
    void clear_previews();
    /// Drops every cached entry; no file is deleted.
    void clear_cache();

    /// For inspection: the cached entries' inputs, least recently used first.
    std::vector<std::filesystem::path> cached_inputs();
    /// For inspection: the recorded preview files.
    std::vector<std::filesystem::path> preview_files();

    /// For tests: marks the locks as a failing holder would leave them.
    void poison_for_testing(bool batch, bool previews, bool cache);

private:
    imaging::Guarded<std::vector<std::filesystem::path>> previews_;
    imaging::BatchSlot batch_{imaging::BatchSlotRule::OneAtATime, {kWhiteBgLockPoisoned, kWhiteBgBatchRunning}};
    imaging::PreparedCache<PreparedCutout, WhiteBgCacheTraits> cache_;  // least recently used first
};

}  // namespace morvane::white_bg
