// The self-updater's back end: the check against the release manifest, the offered update and
// downloaded bytes as numbered handles, and the streamed, capped, verified download. No GTK; the
// shell's plug-in commands call it off the main thread. Every member is safe to call from any
// thread.
//
// The check fetches the manifest over HTTPS (redirects too, certificates checked, a limit on the
// whole request, at most `manifest_cap` bytes), offers only a strictly newer version with a
// linux-x86_64 entry, and checks the entry's signature file before anything is downloaded: the
// key id, the global signature and the trusted comment, which must name this release and its
// archive. The download checks the file's signature at its end; `verify_downloaded` checks it
// again for the install step, right before extraction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater/minisign.hpp"

namespace morvane::updater {

inline constexpr std::string_view kNoEndpoint = "this build has no update endpoint";
/// The folder of the cache directory that holds downloads (0700).
inline constexpr std::string_view kUpdatesFolder = "updates";

struct UpdaterSettings {
    /// The manifest's HTTPS address; empty: this build has no update endpoint.
    std::string endpoint;
    /// The Base64 text of the minisign public-key file the releases are signed for.
    std::string public_key;
    /// Certificate authorities to trust instead of the system's store (a test CA); empty: the system's.
    std::filesystem::path ca_file;
    std::string user_agent;
    /// The running version, compared with the manifest's.
    std::string current_version;
    /// The application's cache directory; downloads go to its "updates" folder.
    std::filesystem::path cache_dir;
    /// The check's whole request; a shorter time-out given by the caller wins.
    std::chrono::milliseconds check_limit{20000};
    uint64_t manifest_cap = uint64_t{1} << 20;
    uint64_t download_cap = uint64_t{1} << 30;
    /// A download that moves less than a byte a second for this long fails.
    std::chrono::seconds low_speed_time{60};
    /// The least time between two progress reports.
    std::chrono::milliseconds progress_interval{50};
};

/// An update the check found (the update handle).
struct UpdateOffer {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  ///< the manifest's pub_date, as written
    std::optional<std::string> body;  ///< the manifest's notes
    std::string url;
    std::string archive_name;
    Signature signature;
};

/// The downloaded archive (the bytes handle): a private file in the updates folder, deleted when
/// the last reference goes (closing the handle drops the table's).
class DownloadedUpdate {
public:
    DownloadedUpdate(std::shared_ptr<const UpdateOffer> offer, std::filesystem::path path, int fd, uint64_t size)
        : offer_(std::move(offer)), path_(std::move(path)), fd_(fd), size_(size) {}
    ~DownloadedUpdate();
    DownloadedUpdate(const DownloadedUpdate&) = delete;
    DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;

    const UpdateOffer& offer() const { return *offer_; }
    const std::filesystem::path& path() const { return path_; }
    /// Open for reading and writing; read it with pread (the position is shared).
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

private:
    friend class Updater;
    std::shared_ptr<const UpdateOffer> offer_;
    std::filesystem::path path_;
    int fd_;
    uint64_t size_;
};

/// The download's progress, on the downloading thread, in this order: started once, progress
/// zero or more times (at most one per `progress_interval`, the remainder just before finished,
/// so the chunks sum to the body), finished once when the body is complete (before the check of
/// the signature).
class DownloadEvents {
public:
    virtual ~DownloadEvents() = default;
    virtual void started(std::optional<uint64_t> content_length) = 0;
    virtual void progress(uint64_t chunk_length) = 0;
    virtual void finished() = 0;
};

struct CheckAnswer {
    uint32_t rid;
    std::shared_ptr<const UpdateOffer> offer;
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    /// None when the running version is current (or newer), or the release has no linux-x86_64
    /// entry. A found update becomes a new handle.
    std::expected<std::optional<CheckAnswer>, std::string> check(std::optional<std::chrono::milliseconds> timeout);

    /// Downloads the update behind `update_rid` and answers the new bytes handle. Failure leaves
    /// no file.
    std::expected<uint32_t, std::string> download(uint32_t update_rid, DownloadEvents& events);

    /// Releases an update or bytes handle (a bytes handle's file is deleted once no install reads
    /// it). False for an unknown handle.
    bool close(uint32_t rid);

    std::shared_ptr<const UpdateOffer> offer(uint32_t rid) const;
    std::shared_ptr<DownloadedUpdate> downloaded(uint32_t rid) const;

    /// Checks the downloaded file's signature again (the install step calls it before extracting).
    std::expected<void, std::string> verify_downloaded(const DownloadedUpdate& bytes) const;
    /// The same check on `file`, the archive as the install opened it (so what is checked is what
    /// is unpacked): it must have the download's size and carry its offer's signature.
    std::expected<void, std::string> verify_downloaded(const DownloadedUpdate& bytes, const std::filesystem::path& file) const;

    /// Ends running transfers soon (within about 50 ms) with "the update transfer was stopped".
    void stop_transfers() { stopping_ = true; }

    const UpdaterSettings& settings() const { return settings_; }

private:
    std::expected<std::string, std::string> fetch_manifest(std::chrono::milliseconds limit);
    uint32_t add(std::variant<std::shared_ptr<const UpdateOffer>, std::shared_ptr<DownloadedUpdate>> resource);

    UpdaterSettings settings_;
    std::expected<PublicKey, std::string> key_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    uint32_t next_rid_ = 1;
    std::map<uint32_t, std::variant<std::shared_ptr<const UpdateOffer>, std::shared_ptr<DownloadedUpdate>>> resources_;
};

/// "1 GiB", "1 MiB" for exact multiples, else "<n> bytes".
std::string size_text(uint64_t bytes);

}  // namespace morvane::updater
