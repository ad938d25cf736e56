// The manager's batch slot, last use, idle eviction and detection cache, and detect_faces over
// them. A slot is marked poisoned when code holding its lock threw; nothing here lets an exception
// out. The session slot and the pass itself are in yunet_detector.cpp.
#include "face_mosaic/face_mosaic_manager.hpp"

#include <system_error>

#include "face_mosaic/embedded_yunet_model.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace morvane::face_mosaic {

// Answers detections from the cache when path, modification time, size and recall flag all match,
// and otherwise reads, decodes and detects, storing only a finished result. The session, its last
// use and the cache each have a mutex with a poisoned flag beside it, which the code here sets and
// does not clear. An option left empty falls back to a default: the model at construction, the
// pass runner and the clock at each call.
FaceMosaicManager::FaceMosaicManager(FaceMosaicManagerOptions options)
    : model_(options.model ? std::move(options.model) : YunetModelSource(embedded_yunet_model)),
      pass_(std::move(options.pass)),
      clock_(std::move(options.clock)) {}

FaceMosaicManager::Clock::time_point FaceMosaicManager::now() const { return clock_ ? clock_() : Clock::now(); }

// A clock that throws poisons the slot for good, after which evict_idle keeps the session loaded.
void FaceMosaicManager::note_use() {
    std::lock_guard lock(last_use_mutex_);
    if (last_use_poisoned_) return;
    try {
        last_use_ = now();
    } catch (...) {
        last_use_poisoned_ = true;
    }
}

std::expected<FaceDetectBatchGuard, std::string> FaceMosaicManager::begin_detect_batch() { return batch_.begin(); }

std::expected<bool, std::string> FaceMosaicManager::cancel_detect() { return batch_.cancel(); }

// Takes the last-use, session and last-use locks one after another, each in its own block. With
// idle at 60 s and the last use at 100 s, a call at 159 s keeps the session and one at 160 s drops
// it.
bool FaceMosaicManager::evict_idle(std::chrono::nanoseconds idle) {
    // A registered batch keeps the session even when its last inference is long past.
    if (batch_.running()) return false;
    {
        std::lock_guard lock(last_use_mutex_);
        if (last_use_poisoned_ || !last_use_) return false;
        Clock::time_point current;
        try {
            current = now();
        } catch (...) {
            last_use_poisoned_ = true;
            return false;
        }
        // A reading earlier than the last use counts as zero, so a last use at 100 s read at 90 s
        // is not idle for any positive limit.
        const Clock::duration elapsed = current > *last_use_ ? current - *last_use_ : Clock::duration::zero();
        if (elapsed < idle) return false;
    }
    std::optional<inference::Session> taken;
    {
        std::lock_guard lock(session_mutex_);
        if (session_poisoned_ || !session_) return false;
        taken = std::move(session_);
        // A moved-from optional still counts as holding a value; without the reset the next test
        // of session_ would find a hollow session.
        session_.reset();
    }
    taken.reset();  // released outside the lock
    {
        std::lock_guard lock(last_use_mutex_);
        if (!last_use_poisoned_) last_use_.reset();
    }
    return true;
}

std::expected<std::vector<FaceCandidate>, std::string> FaceMosaicManager::run_pass(const PassPicture& picture,
                                                                                   double offset_x, double offset_y) {
    if (pass_) return pass_(picture, offset_x, offset_y);
    return run_yunet(picture, offset_x, offset_y);
}

std::optional<FaceDetection> FaceMosaicManager::find_cached_detection(const DetectionCacheKey& key) {
    std::lock_guard lock(cache_mutex_);
    if (cache_poisoned_) return std::nullopt;
    try {
        for (auto entry = cache_.begin(); entry != cache_.end(); ++entry) {
            // Two absent times or sizes compare equal, so files with unreadable metadata can still
            // match. An absent recall flag and an explicit true are different keys.
            if (entry->key.high_recall != key.high_recall || entry->key.path != key.path ||
                entry->key.modified != key.modified || entry->key.size != key.size) {
                continue;
            }
            // Splicing relinks the node without copying it, so the hit is now cache_.back().
            cache_.splice(cache_.end(), cache_, entry);  // now the most recently used
            FaceDetection hit = cache_.back().detection;
            hit.cached = true;
            return hit;
        }
    } catch (...) {
        cache_poisoned_ = true;
    }
    return std::nullopt;
}

void FaceMosaicManager::store_detection(const DetectionCacheKey& key, const FaceDetection& detection) {
    std::lock_guard lock(cache_mutex_);
    if (cache_poisoned_) return;
    try {
        // Another thread may have detected the same key meanwhile: the later store wins.
        cache_.remove_if([&](const CacheEntry& entry) { return entry.key == key; });
        // Runs after the removal above: replacing a key in a full cache of 256 leaves 255 and
        // drops nothing else, while a new key drops the front entry.
        if (cache_.size() >= kDetectionCacheCapacity) cache_.pop_front();
        cache_.push_back(CacheEntry{key, detection});
        cache_.back().detection.cached = false;
    } catch (...) {
        cache_poisoned_ = true;
    }
}

size_t FaceMosaicManager::cached_detection_count() {
    std::lock_guard lock(cache_mutex_);
    return cache_poisoned_ ? 0 : cache_.size();
}

// The error_code overloads report failure without throwing, and each value is left empty on its
// own.
DetectionCacheKey detection_cache_key(const std::filesystem::path& path, std::optional<bool> high_recall) {
    DetectionCacheKey key{path, std::nullopt, std::nullopt, high_recall};
    std::error_code failed;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, failed);
    if (!failed) key.modified = modified;
    const uintmax_t size = std::filesystem::file_size(path, failed);
    if (!failed) key.size = uint64_t(size);
    return key;
}

std::expected<FaceDetection, std::string> detect_faces(FaceMosaicManager& manager, const std::filesystem::path& path,
                                                       std::optional<bool> high_recall) {
    // Taken before the file is read: if the file changes meanwhile, the result is stored under the
    // old stamp and a lookup with the new one misses.
    const DetectionCacheKey key = detection_cache_key(path, high_recall);
    if (std::optional<FaceDetection> hit = manager.find_cached_detection(key)) return std::move(*hit);

    auto bytes = imaging::read_source_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const imaging::RgbaImage& image = loaded->image;
    // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits.
    if (uint64_t{image.width} * image.height > imaging::kMaxImagePixels) {
        return std::unexpected("image (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                               ") exceeds the 100 MP safety limit");
    }

    // Started after decoding, so the reported time covers detection alone.
    const imaging::Stopwatch stopwatch;
    auto faces = detect_faces_in_image(manager, image, high_recall);
    if (!faces) return std::unexpected(std::move(faces.error()));
    FaceDetection detection{path.string(), image.width, image.height, std::move(*faces), stopwatch.elapsed_ms(), false};
    manager.store_detection(key, detection);
    return detection;
}

}  // namespace morvane::face_mosaic
