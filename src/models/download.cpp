// One download: attempts (resume from the partial file, retries with backoff), the body written
// through a small buffer, progress events at most every 60 ms, then verification and the install
// rename. Every outcome after registration ends in one place, which decides the partial file's fate.
#include "models/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/output/file_retry.hpp"
#include "models/following_hasher.hpp"
#include "http/http_client.hpp"
#include "models/system_text.hpp"
#include "models/verify.hpp"

namespace morvane::models {
namespace {

using Clock = std::chrono::steady_clock;
using http::HttpClient;
using http::HttpClientSettings;
using http::HttpTransferHandler;
using http::ResponseHead;
using http::TransferResult;

constexpr std::string_view kUserAgent = "Morvane/1.0.5";
constexpr size_t kWriteBufferBytes = 8192;
constexpr auto kEventInterval = std::chrono::milliseconds(60);
constexpr int kMaxRetries = 2;
constexpr std::string_view kRefusedRedirectText = "refusing a redirect to a non-HTTPS address";
constexpr std::string_view kOversizedBodyText = "server sent more than the model's size";

std::string_view trim_ascii(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Unsigned decimal digits, all of `s`, without overflow.
std::optional<uint64_t> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

double percent_of(uint64_t done, uint64_t total) {
    if (total == 0) return 0.0;
    return std::min(static_cast<double>(done) / static_cast<double>(total) * 100.0, 99.9);
}

// Unlinks a file; true when it is gone (or was never there).
bool remove_file(const std::filesystem::path& path, int* error = nullptr) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = errno;
    return false;
}

// The partial file, written through a fixed buffer; other openers may read, write or delete it.
class PartialWriter {
public:
    /// Appends to the file (`length` bytes long) or cuts it to 0 (`length` 0); `hasher` hears of
    /// every byte that reaches the file.
    static std::expected<PartialWriter, std::string> open(const std::filesystem::path& path, bool append,
                                                          uint64_t length, FollowingHasher& hasher) {
        if (append) hasher.continue_at(length);
        else hasher.start_fresh();
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) return std::unexpected("cannot open temporary file: " + system_text(errno));
        return PartialWriter(fd, append ? length : 0, hasher);
    }
    PartialWriter(PartialWriter&& o) noexcept
        : fd_(o.fd_), buffer_(std::move(o.buffer_)), used_(o.used_), position_(o.position_), hasher_(o.hasher_) {
        o.fd_ = -1;
    }
    PartialWriter& operator=(PartialWriter&&) = delete;
    ~PartialWriter() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::expected<void, std::string> write(const char* data, size_t size) {
        if (used_ + size <= buffer_.size()) {
            std::copy_n(data, size, buffer_.data() + used_);
            used_ += size;
            return {};
        }
        if (auto flushed = flush(); !flushed) return flushed;
        if (size >= buffer_.size()) return write_all(data, size);
        std::copy_n(data, size, buffer_.data());
        used_ = size;
        return {};
    }

    /// Writes out what the buffer holds and closes the file.
    std::expected<void, std::string> close() {
        auto flushed = flush();
        const int rc = ::close(fd_);
        const int error = errno;
        fd_ = -1;
        if (!flushed) return flushed;
        if (rc != 0 && error != EINTR) return std::unexpected("failed writing model file: " + system_text(error));
        return {};
    }

private:
    PartialWriter(int fd, uint64_t position, FollowingHasher& hasher)
        : fd_(fd), buffer_(kWriteBufferBytes), position_(position), hasher_(&hasher) {}

    std::expected<void, std::string> flush() {
        auto written = write_all(buffer_.data(), used_);
        used_ = 0;
        return written;
    }

    std::expected<void, std::string> write_all(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("failed writing model file: " + system_text(errno));
            }
            data += n;
            size -= static_cast<size_t>(n);
            position_ += static_cast<uint64_t>(n);
            hasher_->written(position_);
        }
        return {};
    }

    int fd_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    uint64_t position_;  ///< the file's length
    FollowingHasher* hasher_;
};

// How a download ended, before the end procedure.
struct Ending {
    enum class Kind { Installed, Cancelled, Failed } kind = Kind::Failed;
    std::string error;
    bool keep_partial = false;

    static Ending installed() { return {Kind::Installed, {}, false}; }
    static Ending cancelled() { return {Kind::Cancelled, {}, false}; }
    static Ending failed(std::string error, bool keep) { return {Kind::Failed, std::move(error), keep}; }
};

class Download;

// One request and its response.
class Attempt final : public HttpTransferHandler {
public:
    enum class Verdict { NoResponse, Body, Restart, ServerError, OtherStatus, Failed, Cancelled };

    Attempt(Download& download, uint64_t offset) : download_(download), offset_(offset) {}

    bool on_head(const ResponseHead& head) override;
    bool on_body(const char* data, size_t size) override;
    bool stop_requested() override;

    Verdict verdict = Verdict::NoResponse;
    long status = 0;
    std::string failure;  ///< Failed: the text; Restart: why
    bool keep = false;
    std::optional<PartialWriter> file;
    uint64_t downloaded = 0;
    uint64_t total = 0;

private:
    Download& download_;
    uint64_t offset_;
    Clock::time_point last_event_{};
};

class Download {
public:
    Download(const ModelSpec& spec, std::filesystem::path dir, std::filesystem::path model_path,
             std::filesystem::path partial_path, const ModelDownloadGuard& guard, const DownloadProgressSink& sink,
             const DownloadSettings& settings)
        : spec_(spec),
          dir_(std::move(dir)),
          model_path_(std::move(model_path)),
          partial_path_(std::move(partial_path)),
          guard_(guard),
          sink_(sink),
          settings_(settings) {}

    /// The download up to its ending; the end procedure is the caller's.
    Ending run() {
        Ending ending = run_steps();
        hasher_.reset();  // joined before anyone deletes or renames the partial file
        return ending;
    }

    bool cancelled() const { return guard_.cancel_requested(); }
    const ModelSpec& spec() const { return spec_; }
    const std::filesystem::path& partial_path() const { return partial_path_; }
    FollowingHasher& hasher() { return *hasher_; }

    void send(std::string_view phase, uint64_t downloaded, uint64_t total, double percent,
              std::optional<std::string> error = std::nullopt) const {
        if (!sink_) return;
        try {
            sink_(ModelDownloadProgress{spec_.id, downloaded, total, percent, std::string(phase), std::move(error)});
        } catch (...) {
            // A lost event changes nothing for the download.
        }
    }

private:
    Ending run_steps();
    uint64_t resume_offset() const;
    bool backoff(int attempt) const;

    const ModelSpec& spec_;
    std::filesystem::path dir_;
    std::filesystem::path model_path_;
    std::filesystem::path partial_path_;
    const ModelDownloadGuard& guard_;
    const DownloadProgressSink& sink_;
    const DownloadSettings& settings_;
    std::unique_ptr<FollowingHasher> hasher_;
};

bool Attempt::on_head(const ResponseHead& head) {
    status = head.status;
    if (status == 416 && offset_ > 0) {
        verdict = Verdict::Restart;
        failure = "server returned HTTP 416";
        return false;
    }
    if (status >= 500 && status <= 599) {
        verdict = Verdict::ServerError;
        return false;
    }
    if (status < 200 || status > 299) {
        verdict = Verdict::OtherStatus;
        return false;
    }

    const uint64_t size_bytes = download_.spec().size_bytes;
    const bool resume = status == 206 && offset_ > 0;
    if (resume) {
        // Bytes that do not start where the partial file ends cannot be appended to it.
        if (head.content_range) {
            const auto start = parse_content_range_start(*head.content_range);
            if (!start || *start != offset_) {
                verdict = Verdict::Restart;
                failure = "server resumed at " + *head.content_range + " instead of byte " + std::to_string(offset_);
                return false;
            }
        }
        downloaded = offset_;
        std::optional<uint64_t> stated = head.content_range ? parse_content_range_total(*head.content_range) : std::nullopt;
        if (!stated && head.content_length && *head.content_length <= UINT64_MAX - offset_ &&
            offset_ + *head.content_length > 0)
            stated = offset_ + *head.content_length;
        total = stated.value_or(size_bytes);
    } else {
        downloaded = 0;
        total = head.content_length && *head.content_length > 0 ? *head.content_length : size_bytes;
    }
    download_.send(kPhaseDownloading, downloaded, total, percent_of(downloaded, total));

    auto opened = PartialWriter::open(download_.partial_path(), resume, offset_, download_.hasher());
    if (!opened) {
        verdict = Verdict::Failed;
        failure = std::move(opened.error());
        return false;
    }
    file.emplace(std::move(*opened));
    verdict = Verdict::Body;
    last_event_ = Clock::now();
    return true;
}

bool Attempt::on_body(const char* data, size_t size) {
    if (download_.cancelled()) {
        verdict = Verdict::Cancelled;
        return false;
    }
    // More bytes than the catalog's size cannot be the model: stop at the first byte beyond it
    // instead of filling the disk until the digest says so. Nothing of that piece is written.
    const uint64_t size_bytes = download_.spec().size_bytes;
    if (downloaded > size_bytes || size > size_bytes - downloaded) {
        verdict = Verdict::Failed;
        failure = std::string(kOversizedBodyText);
        return false;
    }
    if (auto written = file->write(data, size); !written) {
        verdict = Verdict::Failed;
        failure = std::move(written.error());
        keep = true;
        return false;
    }
    downloaded += size;
    const auto now = Clock::now();
    if (now - last_event_ >= kEventInterval) {
        download_.send(kPhaseDownloading, downloaded, total, percent_of(downloaded, total));
        last_event_ = now;
    }
    return true;
}

bool Attempt::stop_requested() { return download_.cancelled(); }

// Where the next attempt starts: the partial file's length when it is shorter than the model.
uint64_t Download::resume_offset() const {
    struct stat st {};
    if (::stat(partial_path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    const auto length = static_cast<uint64_t>(st.st_size);
    if (spec_.size_bytes == 0 || length < spec_.size_bytes) return length;
    // Longer than the model: not a prefix of it. Exactly as long: rewritten from the start.
    if (length > spec_.size_bytes) remove_file(partial_path_);
    return 0;
}

// Waits 10 × attempt steps, watching the cancel flag before each and after the last; false when
// the wait ended because of a cancel.
bool Download::backoff(int attempt) const {
    const int steps = attempt == 0 ? 1 : attempt * 10;
    for (int i = 0; i < steps; ++i) {
        if (cancelled()) return false;
        std::this_thread::sleep_for(settings_.backoff_step);
    }
    return !cancelled();
}

Ending Download::run_steps() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return Ending::failed("cannot create models directory: " + system_text(ec), false);

    HttpClientSettings client_settings;
    client_settings.user_agent = std::string(kUserAgent);
    client_settings.low_speed_time = settings_.low_speed_time;
    client_settings.ca_file = settings_.ca_file;
    auto client = HttpClient::create(client_settings);
    if (!client) return Ending::failed("cannot initialize HTTP client: " + client.error(), true);
    // Hashing runs beside the transfer, reading the partial file behind the writer.
    hasher_ = std::make_unique<FollowingHasher>(partial_path_);

    int retries = 0;
    bool fresh_only = false;  // after a refused resume, the next request carries no range
    uint64_t downloaded = 0;
    uint64_t total = 0;
    for (;;) {
        if (cancelled()) return Ending::cancelled();
        const uint64_t offset = fresh_only ? 0 : resume_offset();
        fresh_only = false;

        Attempt attempt(*this, offset);
        const TransferResult result = client->get(spec_.url, offset, attempt);
        std::expected<void, std::string> closed;
        if (attempt.file) closed = attempt.file->close();

        // A cancel is reported as such whatever the transfer was doing when it was seen.
        if (attempt.verdict == Attempt::Verdict::Cancelled || (result.stopped && cancelled()))
            return Ending::cancelled();

        // Failures worth another attempt; each keeps the partial file when it is the last.
        std::string retry_text;
        switch (attempt.verdict) {
            case Attempt::Verdict::Cancelled:
                return Ending::cancelled();
            case Attempt::Verdict::Failed:
                return Ending::failed(attempt.failure, attempt.keep);
            case Attempt::Verdict::Restart: {
                // The partial file is useless: start over without a range, not counted as a retry.
                // If it cannot be deleted the same answer would come back, so stop here instead.
                int error = 0;
                if (!remove_file(partial_path_, &error))
                    return Ending::failed(attempt.failure + " and the partial download cannot be deleted: " +
                                              system_text(error),
                                          true);
                fresh_only = true;
                continue;
            }
            case Attempt::Verdict::OtherStatus:
                return Ending::failed("server returned HTTP " + std::to_string(attempt.status), false);
            case Attempt::Verdict::ServerError:
                retry_text = "server returned HTTP " + std::to_string(attempt.status);
                break;
            case Attempt::Verdict::NoResponse:
                // Asking again would only be sent to the same address.
                if (result.refused_redirect) return Ending::failed(std::string(kRefusedRedirectText), false);
                retry_text = "network request failed: " + result.error;
                break;
            case Attempt::Verdict::Body:
                if (!closed) return Ending::failed(closed.error(), true);
                if (!result.completed)
                    retry_text = "download stream interrupted: " + (result.error.empty() ? "stopped" : result.error);
                break;
        }
        if (retry_text.empty()) {
            downloaded = attempt.downloaded;
            total = attempt.total;
            break;
        }
        if (cancelled()) return Ending::cancelled();
        if (retries >= kMaxRetries) return Ending::failed(std::move(retry_text), true);
        ++retries;
        if (!backoff(retries)) return Ending::cancelled();
    }

    if (cancelled()) return Ending::cancelled();
    // From here on a cancel has no effect: the file is complete.
    total = std::max(total, downloaded);
    send(kPhaseVerifying, downloaded, total, 100.0);
    // The digest computed beside the transfer when it covers exactly the file as it is now,
    // else one full read of the file.
    std::expected<std::string, std::string> digest;
    try {
        if (auto followed = hasher_->digest()) digest = std::move(*followed);
        else digest = sha256_file_hex(partial_path_);
    } catch (const std::exception& e) {
        return Ending::failed(std::string("verification task failed: ") + e.what(), false);
    }
    hasher_.reset();  // the rename below must not race its reads
    if (!digest) return Ending::failed(std::move(digest.error()), false);
    if (auto verified = verify_sha256(spec_.sha256, *digest); !verified)
        return Ending::failed(std::move(verified.error()), false);
    if (auto moved = imaging::retry_file_op(partial_path_, model_path_); !moved)
        return Ending::failed("failed finalizing model file: " + moved.error(), false);
    send(kPhaseDone, downloaded, total, 100.0);
    return Ending::installed();
}

// The checks that keep an unverifiable or insecure download from starting at all.
std::expected<void, std::string> check_source(const ModelSpec& spec) {
    if (!starts_with_ignoring_case(spec.url, "https://")) {
        if (spec.url.starts_with("/"))
            return std::unexpected("cannot download model " + spec.id + ": this build has no model download host");
        return std::unexpected("cannot download model " + spec.id + ": refusing the non-HTTPS address " + spec.url);
    }
    if (normalize_sha256(spec.sha256.value_or(std::string())).empty())
        return std::unexpected("cannot download model " + spec.id +
                               ": the catalog gives no sha256 digest for it, and unverified model files are not "
                               "installed");
    return {};
}

}  // namespace

std::optional<uint64_t> parse_content_range_total(std::string_view value) {
    const size_t slash = value.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view number = trim_ascii(value.substr(slash + 1));
    if (number.starts_with('+')) number.remove_prefix(1);
    auto total = parse_decimal(number);
    if (!total || *total == 0) return std::nullopt;
    return total;
}

std::optional<uint64_t> parse_content_range_start(std::string_view value) {
    value = trim_ascii(value);
    if (!starts_with_ignoring_case(value, "bytes")) return std::nullopt;
    value.remove_prefix(5);
    const std::string_view rest = trim_ascii(value);
    if (rest.size() == value.size()) return std::nullopt;  // "bytes" must be followed by a space
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return parse_decimal(rest.substr(0, dash));
}

std::expected<ModelEntry, std::string> download_model(const AppHandle& app, ModelManager& manager,
                                                      std::string_view model_id, const DownloadProgressSink& progress,
                                                      const DownloadSettings& settings) {
    auto spec = find_model_spec(app.catalog, model_id);
    if (!spec) return std::unexpected(std::move(spec.error()));
    auto dir = resolve_models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto model_path = model_file_path(*dir, spec->file_name);
    if (!model_path) return std::unexpected(std::move(model_path.error()));
    auto partial_path = partial_file_path(*dir, spec->file_name);
    if (auto source = check_source(*spec); !source) return std::unexpected(std::move(source.error()));
    auto guard = manager.begin_download(model_id);
    if (!guard) return std::unexpected(std::move(guard.error()));

    Download download(*spec, *dir, *model_path, partial_path, *guard, progress, settings);
    const Ending ending = download.run();

    // The model stops counting as downloading before its last event, except after "done".
    guard->release();
    switch (ending.kind) {
        case Ending::Kind::Installed:
            return build_model_entry(*spec, *dir, false);
        case Ending::Kind::Cancelled:
            remove_file(partial_path);
            download.send(kPhaseCancelled, 0, spec->size_bytes, 0.0);
            return std::unexpected(std::string("Download cancelled"));
        case Ending::Kind::Failed:
            break;
    }
    if (!ending.keep_partial) remove_file(partial_path);
    download.send(kPhaseError, 0, spec->size_bytes, 0.0, ending.error);
    return std::unexpected(ending.error);
}

}  // namespace morvane::models
