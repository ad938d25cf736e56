// The managed state of face detection and face mosaic: the lazily made session of the built-in
// YuNet detector, the start of its last use, the cancel flag of the running face-detection batch,
// and a least-recently-used cache of detections by file. Each has its own lock, and no two
// are ever held at once. `detect_faces` is the one road from an image file to its faces.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "face_mosaic/records.hpp"
#include "imaging/batch/batch_slot.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/rgb_image.hpp"
#include "inference/session.hpp"

namespace morvane::face_mosaic {

/// Detections kept by the cache; the least recently used goes first.
inline constexpr size_t kDetectionCacheCapacity = 256;

/// The answer of the batch slot when code holding its lock failed.
inline constexpr const char* kManagerLockPoisoned = "face mosaic manager lock poisoned";

/// The monotonic clock of the last-use slot; tests pass their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

/// Where the session's model comes from: bytes that stay valid for the manager's life, or the
/// cause they cannot be had.
using YunetModelSource = std::function<std::expected<std::span<const uint8_t>, std::string>()>;

/// What one detector pass looks at: a rectangle of borrowed RGB or RGBA pixels, an RGBA picture
/// seen flattened onto white. Borrowing instead of copying keeps a large picture's passes from
/// making an RGB copy of it and of each tile first.
struct PassPicture {
    imaging::PixelView source;  ///< the whole picture, 3 or 4 channels
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    /// The whole of an RGB picture, which must outlive the pass.
    PassPicture(const imaging::RgbImage& image);  // NOLINT: implicit, a picture is its own whole pass
    /// A rectangle lying inside `source`.
    PassPicture(const imaging::PixelView& source, uint32_t left, uint32_t top, uint32_t width, uint32_t height);

    /// The rectangle's own RGB pixels (RGBA flattened onto white).
    imaging::RgbImage copy() const;
};

/// One detector pass over a picture that sits at (offset x, offset y) of the full image,
/// answering candidates in full-image coordinates.
using YunetPassRunner =
    std::function<std::expected<std::vector<FaceCandidate>, std::string>(const PassPicture&, double, double)>;

struct FaceMosaicManagerOptions {
    YunetModelSource model = {};  ///< default: the built-in model (embedded_yunet_model)
    YunetPassRunner pass = {};    ///< default: FaceMosaicManager::run_yunet
    MonotonicClock clock = {};    ///< default: std::chrono::steady_clock
};

/// Held by a face-detection batch while it runs: the batch's cancel flag. Ending it frees the batch
/// slot unless a newer batch took it meanwhile. The manager must outlive it.
using FaceDetectBatchGuard = imaging::BatchSlotGuard;

/// One per process (plus subject detection's own). Every operation may be called from any thread.
/// A lock counts as poisoned once code holding it threw; from then on what it guards answers as the
/// functions below say.
class FaceMosaicManager {
public:
    using Clock = std::chrono::steady_clock;

    explicit FaceMosaicManager(FaceMosaicManagerOptions options = {});
    FaceMosaicManager(const FaceMosaicManager&) = delete;
    FaceMosaicManager& operator=(const FaceMosaicManager&) = delete;

    /// Registers a fresh flag for a new face-detection batch. A batch already registered has its
    /// flag set: the newer batch takes over instead of being refused. Error: kManagerLockPoisoned.
    std::expected<FaceDetectBatchGuard, std::string> begin_detect_batch();

    /// Sets the registered batch's flag and answers true; false when no batch is registered.
    /// Error: kManagerLockPoisoned.
    std::expected<bool, std::string> cancel_detect();

    /// Drops the session when no face-detection batch is registered and the last inference began
    /// `idle` or longer ago (a clock that went backwards counts as no time); true when a session was
    /// dropped. A poisoned batch slot does not prevent it; a poisoned last-use or session slot does.
    bool evict_idle(std::chrono::nanoseconds idle);

    /// One YuNet pass (yunet_detector.hpp): shrinks the picture to 640 on its longer side when
    /// larger, runs the session (made on first use, holding the session lock from creation to the
    /// end of decoding) and answers the candidates in the order found, moved by the offset.
    std::expected<std::vector<FaceCandidate>, std::string> run_yunet(const PassPicture& picture, double offset_x,
                                                                     double offset_y);

    /// A pass as detection runs it: the options' runner, else run_yunet.
    std::expected<std::vector<FaceCandidate>, std::string> run_pass(const PassPicture& picture, double offset_x,
                                                                    double offset_y);

    /// The cache steps of detect_faces. A hit becomes the most recently used entry and comes back
    /// with `cached` true; a store replaces an entry of the same key and drops the least recently
    /// used one beyond the capacity. A poisoned cache finds nothing and stores nothing.
    std::optional<FaceDetection> find_cached_detection(const DetectionCacheKey& key);
    void store_detection(const DetectionCacheKey& key, const FaceDetection& detection);

    /// Entries in the cache (0 when poisoned), for inspection.
    size_t cached_detection_count();

private:
    struct CacheEntry {
        DetectionCacheKey key;
        FaceDetection detection;
    };

    Clock::time_point now() const;
    void note_use();
    std::expected<void, std::string> ensure_session();  // with the session lock held

    YunetModelSource model_;
    YunetPassRunner pass_;
    MonotonicClock clock_;

    std::mutex session_mutex_;
    bool session_poisoned_ = false;
    std::optional<inference::Session> session_;

    std::mutex last_use_mutex_;
    bool last_use_poisoned_ = false;
    std::optional<Clock::time_point> last_use_;

    // The running batch stops rather than the new one being refused.
    imaging::BatchSlot batch_{imaging::BatchSlotRule::NewerTakesOver, {kManagerLockPoisoned, {}}};

    std::mutex cache_mutex_;
    bool cache_poisoned_ = false;
    std::list<CacheEntry> cache_;  // least recently used at the front
};

/// The key of a file's detection: the path as given, its modification time and size (none when
/// the metadata cannot be read) and the high-recall flag as given.
DetectionCacheKey detection_cache_key(const std::filesystem::path& path, std::optional<bool> high_recall);

/// The faces of an image file, from the cache when the key matches, else read, decoded (sRGB,
/// upright) and detected (detect_faces_in_image; high recall none counts as on) and then cached.
/// Errors, nothing cached: "cannot read " + path + ": " + the cause; the loader's text;
/// "image (" + W + "x" + H + ") exceeds the 100 MP safety limit"; the detector's text.
std::expected<FaceDetection, std::string> detect_faces(FaceMosaicManager& manager, const std::filesystem::path& path,
                                                       std::optional<bool> high_recall);

}  // namespace morvane::face_mosaic
