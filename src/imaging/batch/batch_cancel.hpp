// Registry of the cancel flags of the running batches, one per tool key, so that a cancel command
// reaches the batch of its tool that started last (and only while that batch runs).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "imaging/batch/cancel_flag.hpp"

namespace morvane::imaging {

/// The tool keys of the batch commands that register here.
namespace batch_cancel_keys {
inline constexpr std::string_view compress = "compress";
inline constexpr std::string_view convert = "convert";
inline constexpr std::string_view resize = "resize";
inline constexpr std::string_view rotate = "rotate";
inline constexpr std::string_view split = "split";
inline constexpr std::string_view watermark = "watermark";
inline constexpr std::string_view exif_clean = "exif-clean";
inline constexpr std::string_view exif_inspect = "exif-inspect";
inline constexpr std::string_view face_mosaic = "face-mosaic";
}  // namespace batch_cancel_keys

class BatchCancelManager;

/// What a batch command keeps while its batch runs: the batch's own flag and its registration.
/// Ending the token (destruction, move-assignment over it, or `drop`) removes the registration,
/// but only if the key still maps to this very flag: a newer batch of the same tool keeps its own.
/// Move-only; the manager must outlive every token it handed out.
class BatchCancelToken {
public:
    BatchCancelToken(BatchCancelToken&& other) noexcept;
    BatchCancelToken& operator=(BatchCancelToken&& other) noexcept;
    BatchCancelToken(const BatchCancelToken&) = delete;
    BatchCancelToken& operator=(const BatchCancelToken&) = delete;
    ~BatchCancelToken();

    /// The flag the batch runner reads. Stays valid (and keeps its value) after the token ends.
    const CancelFlag& flag() const noexcept { return flag_; }
    const std::string& key() const noexcept { return key_; }

    /// Ends the registration now; later calls and the destructor then do nothing.
    void drop() noexcept;

private:
    friend class BatchCancelManager;
    BatchCancelToken(CancelFlag flag, BatchCancelManager* manager, std::string key) noexcept;

    CancelFlag flag_;
    BatchCancelManager* manager_ = nullptr;  // null once ended or moved from
    std::string key_;
};

/// One per application. Thread-safe: the mutex guards the map only; flags are set and read
/// without it.
class BatchCancelManager {
public:
    BatchCancelManager() = default;
    BatchCancelManager(const BatchCancelManager&) = delete;
    BatchCancelManager& operator=(const BatchCancelManager&) = delete;

    /// Registers a fresh, unset flag under `key`, replacing (without setting) whatever flag an
    /// earlier batch of the tool registered, and returns it in a token.
    BatchCancelToken batch_cancel_begin(std::string_view key);

    /// Sets the flag registered under `key`; false when none is registered. Nothing is remembered
    /// for a batch that starts later.
    bool batch_cancel(std::string_view key) noexcept;

private:
    friend class BatchCancelToken;
    void end(std::string_view key, const CancelFlag& flag) noexcept;

    std::mutex mutex_;
    std::map<std::string, CancelFlag, std::less<>> flags_;
    // Set when an update of the map failed half-way; from then on nothing is registered, cancels
    // answer false and ending a token leaves the map alone.
    bool poisoned_ = false;
};

}  // namespace morvane::imaging
