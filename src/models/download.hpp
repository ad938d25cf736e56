// The resumable model download: the bytes stream into "<fileName>.part", a later download resumes
// from that file with a range request, and a complete file is installed (renamed to the model's
// file name) only after its SHA-256 digest matches the catalog's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "models/model_manager.hpp"
#include "models/models_dir.hpp"

namespace morvane::models {

inline constexpr std::string_view kModelDownloadProgressEvent = "morvane://model-download-progress";

/// Phase texts of ModelDownloadProgress.
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseVerifying = "verifying";
inline constexpr std::string_view kPhaseDone = "done";
inline constexpr std::string_view kPhaseCancelled = "cancelled";
inline constexpr std::string_view kPhaseError = "error";

/// The payload of every kModelDownloadProgressEvent.
struct ModelDownloadProgress {
    std::string model_id;
    uint64_t downloaded_bytes = 0;  ///< bytes of the file so far, the resumed part included; 0 when cancelled or failed
    uint64_t total_bytes = 0;       ///< expected size of the complete file
    double percent = 0.0;           ///< downloading: at most 99.9 (0 when the total is 0); 100 verifying and done; 0 otherwise
    std::string phase;              ///< one of the kPhase texts
    std::optional<std::string> error;  ///< the failure text in phase "error"

    bool operator==(const ModelDownloadProgress&) const = default;
};

/// Receives the progress records on the downloading thread; what it throws is dropped.
using DownloadProgressSink = std::function<void(const ModelDownloadProgress&)>;

/// Knobs for tests. None of them can turn HTTPS or certificate checks off.
struct DownloadSettings {
    /// Certificate authorities to trust instead of the system's store (a test CA).
    std::filesystem::path ca_file;
    /// The wait between retries is 10 × attempt steps of this length (1 s, then 2 s).
    std::chrono::milliseconds backoff_step{100};
    /// A connection that moves less than a byte a second for this long counts as broken.
    std::chrono::seconds low_speed_time{60};
};

/// Downloads, verifies and installs catalog model `model_id`, then answers its entry (downloading
/// false). Runs on the calling thread until the model is installed, the download failed or it was
/// cancelled (ModelManager::cancel_download; seen within about 50 ms at any stage: "Download
/// cancelled"). Refused before anything is registered, created or sent: an unknown id, an unusable
/// models directory or file name, an address that is not HTTPS ("cannot download model <id>: this
/// build has no model download host" for a catalog without a host), a catalog entry without a
/// digest ("cannot download model <id>: the catalog gives no sha256 digest for it, and unverified
/// model files are not installed"), and a second download of the same model ("Model <id> is
/// already downloading"). Failed at once, without a retry and leaving no partial file: a redirect
/// to an address that is not HTTPS ("refusing a redirect to a non-HTTPS address") and a body that
/// goes beyond the catalog's size ("server sent more than the model's size", seen at the first
/// byte beyond it).
std::expected<ModelEntry, std::string> download_model(const AppHandle& app, ModelManager& manager,
                                                      std::string_view model_id, const DownloadProgressSink& progress,
                                                      const DownloadSettings& settings = {});

/// The complete length of a Content-Range value: the text after its last "/", trimmed, as an
/// unsigned decimal with an optional "+". None for "*", anything else, an overflow or 0.
std::optional<uint64_t> parse_content_range_total(std::string_view value);

/// The first byte of a Content-Range value "bytes <first>-<last>/<length>"; none otherwise.
std::optional<uint64_t> parse_content_range_start(std::string_view value);

}  // namespace morvane::models
