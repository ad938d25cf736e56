// The managed state of the sticker outline tool: the preview files it wrote, the one running batch
// and the cache of prepared images, each behind its own lock and never two held at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/batch_slot.hpp"
#include "imaging/batch/cancel_flag.hpp"
#include "imaging/helpers/guarded.hpp"
#include "imaging/helpers/prepared_cache.hpp"
#include "imaging/helpers/uninit_vector.hpp"
#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"
#include "outline/records.hpp"

namespace morvane::outline {

/// A work-size plane of floats that its pass writes in full (left uninitialised until then).
using FloatPlane = imaging::UninitVector<float>;

/// The soft mask as one byte a pixel: the blur of a two-valued mask takes only a few distinct
/// values, so each pixel holds the index of its value in `values`. A quarter of a float plane, and
/// every value read back is the float the blur made.
struct SoftMask {
    imaging::UninitVector<uint8_t> levels;
    std::array<float, 64> values{};

    float operator[](size_t i) const { return values[levels[i]]; }
    size_t size() const { return levels.size(); }
};

inline constexpr const char* kOutlineBatchRunning = "A subject outline batch is already running";
inline constexpr const char* kOutlineLockPoisoned = "outline manager lock poisoned";

/// Prepared images the cache keeps at most.
inline constexpr size_t kPreparedCapacity = 16;
/// Work-canvas bytes the cache keeps at most (the newest entry always stays): the work image, the
/// distance field and the soft mask take 9 bytes per work pixel, about 240 MB for a 12 MP photo.
inline constexpr uint64_t kPreparedByteBudget = uint64_t{2} << 30;
inline constexpr uint64_t kPreparedBytesPerWorkPixel = 9;

/// The identity of a prepared image.
struct OutlineCacheKey {
    std::filesystem::path input;  ///< as the request gave it
    std::optional<std::filesystem::file_time_type> modified_time;
    bool auto_cutout = true;
    bool denoise = true;
    uint8_t smoothness_percent = 35;
};

/// Paths compared component by component without touching the disk; times both absent or equal.
bool same_key(const OutlineCacheKey& a, const OutlineCacheKey& b);

/// round(clamp(smoothness, 0, 1) x 100).
uint8_t smoothness_percent(float smoothness);

/// The key of a request: the input's last-write time read now (absent when unreadable).
OutlineCacheKey make_cache_key(const std::filesystem::path& input, bool auto_cutout, bool denoise, float smoothness);

/// One prepared image. The pixel planes are shared and never changed once built, so copies are cheap.
struct PreparedOutline {
    OutlineCacheKey key;
    std::optional<std::filesystem::path> fg_preview_path;
    std::optional<std::filesystem::path> sdf_preview_path;
    std::shared_ptr<const imaging::RgbaImage> work_image;
    std::shared_ptr<const FloatPlane> distance_field;
    std::shared_ptr<const SoftMask> soft_mask;
    std::shared_ptr<const std::vector<float>> contour_grid;
    uint64_t bytes_in = 0;
    std::shared_ptr<const std::vector<uint8_t>> color_profile;
    OutlineBox bbox;
    uint32_t grid_width = 0;
    uint32_t grid_height = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    uint32_t ref_dim = 1;
    uint32_t pad_px = 0;
    uint32_t work_width = 0;
    uint32_t work_height = 0;
    float max_distance_px = 1.0f;
    uint32_t preview_width = 0;
    uint32_t preview_height = 0;
    bool has_source_alpha = false;
    SourceFormat source_format = SourceFormat::Png;

    uint64_t cached_bytes() const { return uint64_t{work_width} * work_height * kPreparedBytesPerWorkPixel; }
};

/// Held by the batch command while its job runs; ending it empties the batch slot. Move-only; the
/// manager must outlive it.
using OutlineBatchGuard = imaging::BatchSlotGuard;

/// What the prepared cache counts of an entry, and what goes with an evicted one (its previews).
struct OutlineCacheTraits {
    static uint64_t bytes(const PreparedOutline& entry) { return entry.cached_bytes(); }
    static void evicted(const PreparedOutline& entry);
};

/// One per process, made empty at start-up. A lock counts as poisoned once code holding it threw;
/// each operation then behaves as its comment says.
class OutlineManager {
public:
    /// `byte_budget`: work-canvas bytes kept at most (tests pass a small one).
    explicit OutlineManager(uint64_t byte_budget = kPreparedByteBudget) : cache_(kPreparedCapacity, byte_budget) {}
    OutlineManager(const OutlineManager&) = delete;
    OutlineManager& operator=(const OutlineManager&) = delete;
    /// Deletes every preview written in this run (a process that ends with _exit never gets here:
    /// the shell's quit path calls clear_previews itself).
    ~OutlineManager();

    /// The entry with an equal key, which becomes the newest; nothing on a miss or a poisoned cache.
    std::optional<PreparedOutline> lookup_prepared(const OutlineCacheKey& key);
    /// Replaces an entry with an equal key (its previews stay on disk and listed), evicts the oldest
    /// (deleting their previews) until 15 entries and the byte budget leave room, appends `entry`.
    void store_prepared(PreparedOutline entry);

    /// With `paths`: drops the entries of those inputs and deletes their previews. Without: drops
    /// every entry and deletes every preview file recorded in this run. Never fails.
    void clear_previews(const std::optional<std::vector<std::string>>& paths);
    /// Drops the entries that came from the segmentation model and deletes their previews.
    void clear_prepared();

    /// Sets the running batch's flag: true; false when none runs; kOutlineLockPoisoned.
    std::expected<bool, std::string> cancel();
    /// A fresh flag, or kOutlineBatchRunning while a guard is held; kOutlineLockPoisoned.
    std::expected<OutlineBatchGuard, std::string> begin_batch();

    void record_preview_files(std::span<const std::filesystem::path> paths);

    /// For inspection: the cached entries, oldest first.
    std::vector<PreparedOutline> cached_entries();
    /// For inspection: the recorded preview files.
    std::vector<std::filesystem::path> preview_files();
    /// For tests: marks the locks as a failing holder would leave them.
    void poison_for_testing(bool previews, bool batch, bool cache);

private:
    imaging::Guarded<std::vector<std::filesystem::path>> previews_;
    imaging::BatchSlot batch_{imaging::BatchSlotRule::OneAtATime, {kOutlineLockPoisoned, kOutlineBatchRunning}};
    imaging::PreparedCache<PreparedOutline, OutlineCacheTraits> cache_;
};

/// The tool's process-wide counter behind the preview and clipboard file names; first value 1.
uint64_t next_outline_file_number();

}  // namespace morvane::outline
