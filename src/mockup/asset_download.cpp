/*
 * Brings one catalog file to disk through a temporary file that gets its final name only after the
 * length and digest match. download_device_asset makes the checks that need no network, takes the
 * lock for that file name, looks at the disk again and then runs one request with an AssetTransfer
 * as its handler. The handler's callbacks return false to end the transfer and leave the reason in
 * its public fields. The caller reads those fields before the client's own result, because they
 * say more exactly what went wrong.
 */
#include "mockup/asset_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include <openssl/evp.h>

#include "imaging/output/file_retry.hpp"
#include "mockup/asset_files.hpp"
#include "models/system_text.hpp"
#include "models/verify.hpp"

namespace morvane::mockup {
namespace fs = std::filesystem;
using models::system_text;
namespace {

// The longest one lock attempt blocks before the stop flag is looked at again, so a waiting task
// notices an abandoned download after about 20 ms.
constexpr auto kLockPoll = std::chrono::milliseconds(20);

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Owns one descriptor; -1 means none. Copying is deleted because two owners would close the same
// number twice, and the second close could hit a file opened in between.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    // Returns the result of the system call, so a write error reported only at close can be seen.
    // Resetting fd makes a second call, or the destructor after an explicit close, do nothing and
    // return 0.
    int close() {
        if (fd < 0) return 0;
        const int rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

// A null pointer means the caller cannot stop the work. Relaxed order is enough because the flag
// carries no other data with it.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// The body into the temporary file, hashed on the way; the file is created at the head of a
// successful response, so an error status leaves no file.
class AssetTransfer final : public http::HttpTransferHandler {
public:
    // None remains when on_head never ran. Body says only that the head was accepted and the file
    // is open, not that the whole body arrived.
    enum class Outcome { None, BadStatus, Body, OpenFailed, WriteFailed, Oversized };

    AssetTransfer(fs::path part, uint64_t limit, const std::atomic<bool>* stop)
        : part_(std::move(part)), limit_(limit), stop_(stop) {}

    bool on_head(const http::ResponseHead& head) override {
        status = head.status;
        if (status < 200 || status > 299) {
            outcome = Outcome::BadStatus;
            return false;
        }
        // Truncation matters: the digest covers only the bytes of this transfer, so leftovers of
        // an earlier attempt would make the file differ from what was hashed.
        file.fd = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file.fd < 0) {
            error_number = errno;
            outcome = Outcome::OpenFailed;
            return false;
        }
        ctx.reset(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
            // The digest calls set no errno, so ENOMEM stands in for the message. The outcome is
            // WriteFailed rather than OpenFailed because the file exists by now and only that
            // branch deletes it.
            error_number = ENOMEM;
            outcome = Outcome::WriteFailed;
            return false;
        }
        outcome = Outcome::Body;
        return true;
    }

    bool on_body(const char* data, size_t size) override {
        // Written as a subtraction because received never exceeds limit_, while received + size
        // could overflow. With a limit of 1000 and 900 received, a chunk of 100 passes and one of
        // 101 is refused before any of it is written.
        if (size > limit_ - received) {
            outcome = Outcome::Oversized;
            return false;
        }
        received += size;
        // Hashed before the loop, which moves data and size forward as it writes.
        EVP_DigestUpdate(ctx.get(), data, size);
        while (size > 0) {
            // One call may take only part of the chunk, so the loop goes on with the rest. EINTR
            // means nothing was written and the same bytes are tried again.
            const ssize_t n = ::write(file.fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_number = errno;
                outcome = Outcome::WriteFailed;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool stop_requested() override { return stopped(stop_); }

    // Finishes the hash, so it may be called once, and only after on_head has set up ctx. SHA-256
    // gives 32 bytes, hence 64 digits.
    std::string digest_hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
        return hex_lower(std::span(digest.data(), length));
    }

    Outcome outcome = Outcome::None;
    long status = 0;
    int error_number = 0;
    // Bytes accepted, counted before they are written; after a write error the file may hold
    // fewer.
    uint64_t received = 0;
    Fd file;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx;

private:
    fs::path part_;
    uint64_t limit_;
    const std::atomic<bool>* stop_;
};

// The error is dropped because callers are already returning a more useful one.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Waits for the file's lock, giving up when the caller abandons the download.
std::expected<std::unique_lock<std::timed_mutex>, std::string> wait_for(std::timed_mutex& mutex,
                                                                         const std::atomic<bool>* stop) {
    // Starts unlocked so that the timed attempts below can take it. The returned lock carries
    // ownership to the caller.
    std::unique_lock lock(mutex, std::defer_lock);
    while (!lock.try_lock_for(kLockPoll))
        if (stopped(stop)) return std::unexpected(std::string(kAbandonedText));
    return lock;
}

}  // namespace

std::expected<http::HttpClient, std::string> mockup_http_client(const MockupNetworkSettings& settings) {
    http::HttpClientSettings client;
    client.user_agent = std::string(kUserAgent);
    client.connect_timeout = std::chrono::seconds(10);
    client.total_timeout = std::chrono::seconds(30);
    client.ca_file = settings.ca_file;
    auto created = http::HttpClient::create(client);
    if (!created) return std::unexpected("cannot create HTTP client: " + created.error());
    return created;
}

std::string asset_url(std::string_view assets_base_url, std::string_view file) {
    while (assets_base_url.ends_with('/')) assets_base_url.remove_suffix(1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(assets_base_url);
    url.push_back('/');
    for (char c : file) {
        // char may be signed; without the cast a byte above 127 would be negative and the shift
        // below would index before the table.
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            url.push_back(c);
        } else {
            // Each byte is encoded by itself: a space (0x20) becomes "%20", and a two-byte UTF-8
            // character becomes two such groups.
            url.push_back('%');
            url.push_back(kHex[b >> 4]);
            url.push_back(kHex[b & 15]);
        }
    }
    return url;
}

std::expected<DownloadedAsset, std::string> download_device_asset(MockupManager& manager,
                                                                  std::string_view assets_base_url,
                                                                  const fs::path& asset_dir, const AssetRef& ref,
                                                                  const MockupNetworkSettings& settings,
                                                                  const std::atomic<bool>* stop) {
    auto path = check_asset_file_name(asset_dir, ref.file);
    if (!path) return std::unexpected(std::move(path.error()));
    // Comes before the address checks, so a file already on disk is served even when no host is
    // configured.
    if (asset_is_cached(asset_dir, ref)) return DownloadedAsset{std::move(*path), true};

    const std::string& file = ref.file;
    if (assets_base_url.empty())
        return std::unexpected("Failed downloading device asset " + file + ": " + std::string(kNoFrameHostText));
    if (!assets_base_url.starts_with("https://"))
        return std::unexpected("Failed downloading device asset " + file +
                               ": the device-frame address is not HTTPS: " + std::string(assets_base_url));
    const std::string expected = models::normalize_sha256(ref.sha256);
    if (expected.empty() || ref.size_bytes == 0)
        return std::unexpected("Failed downloading device asset " + file +
                               ": the catalog gives no SHA-256 digest or size for it, and unverified files are not used");

    auto mutex = manager.asset_locks.lock_for(file);
    if (!mutex) return std::unexpected(std::move(mutex.error()));
    // Held until the function returns, so it covers the second look, the transfer and the move.
    // Being declared after mutex, it unlocks before that handle is destroyed.
    auto held = wait_for(**mutex, stop);
    if (!held) return std::unexpected(std::move(held.error()));
    // Another task may have finished the same file while this one waited.
    if (asset_is_cached(asset_dir, ref)) return DownloadedAsset{std::move(*path), true};

    std::error_code ec;
    fs::create_directories(asset_dir, ec);
    if (ec) return std::unexpected("cannot create device-frames assets dir: " + system_text(ec));

    auto client = mockup_http_client(settings);
    if (!client) return std::unexpected(std::move(client.error()));
    // Lies in the target's own folder, so the move needs no other directory. The ".part" ending
    // fails the asset name rule, so a half-written file cannot pass for an asset.
    const fs::path part = asset_dir / (file + ".part");
    AssetTransfer transfer(part, ref.size_bytes, stop);
    const http::TransferResult result = client->get(asset_url(assets_base_url, file), 0, transfer);
    // Closed here rather than by the destructor, so that a late write error is seen before the
    // move. errno is copied at once and means something only when closed is not 0.
    const int closed = transfer.file.close();
    const int close_error = errno;

    using Outcome = AssetTransfer::Outcome;
    switch (transfer.outcome) {
        case Outcome::None:
            // Asked first, so that a request stopped before its head arrived is not reported as a
            // network failure.
            if (stopped(stop)) return std::unexpected(std::string(kAbandonedText));
            return std::unexpected("Failed downloading device asset " + file + ": " +
                                   (result.refused_redirect ? std::string("refusing a redirect to a non-HTTPS address")
                                                            : result.error));
        // Nothing to delete here or for OpenFailed: this attempt opened no file.
        case Outcome::BadStatus:
            return std::unexpected("Failed downloading device asset " + file + " (HTTP " +
                                   http::status_text(transfer.status) + ")");
        case Outcome::OpenFailed:
            return std::unexpected("cannot create " + part.string() + ": " + system_text(transfer.error_number));
        case Outcome::WriteFailed:
            remove_quietly(part);
            return std::unexpected("Failed writing " + part.string() + ": " + system_text(transfer.error_number));
        case Outcome::Oversized:
            remove_quietly(part);
            return std::unexpected("Failed downloading device asset " + file +
                                   ": the server sent more than the catalog's " + std::to_string(ref.size_bytes) +
                                   " bytes");
        case Outcome::Body: break;
    }
    if (!result.completed) {
        // Abandoned by the caller: the temporary file stays as it is; the next download truncates it.
        if (result.stopped && stopped(stop)) return std::unexpected(std::string(kAbandonedText));
        remove_quietly(part);
        return std::unexpected("Network interrupted while downloading " + file + ": " + result.error);
    }
    // EINTR from close tells of a signal, not of lost data, so the download goes on to the length
    // and digest checks.
    if (closed != 0 && close_error != EINTR) {
        remove_quietly(part);
        return std::unexpected("Failed writing " + part.string() + ": " + system_text(close_error));
    }
    // A file of another length would never count as present and be fetched again on every use.
    if (transfer.received != ref.size_bytes) {
        remove_quietly(part);
        return std::unexpected("Failed downloading device asset " + file + ": the server sent " +
                               std::to_string(transfer.received) + " bytes, the catalog gives " +
                               std::to_string(ref.size_bytes));
    }
    // This is the digest of the bytes received, not of the file read back, which is why write and
    // close errors have to be ruled out first.
    const std::string digest = transfer.digest_hex();
    if (digest != expected) {
        remove_quietly(part);
        return std::unexpected("SHA-256 verification failed for " + file + " (expected " + expected + ", got " +
                               digest + ")");
    }
    // asset_is_cached compares only the size, never the content, so nothing may get the final name
    // before the digest has matched.
    if (auto moved = imaging::retry_file_op(part, *path); !moved) {
        remove_quietly(part);
        return std::unexpected("cannot save device asset " + path->string() + ": " + moved.error());
    }
    return DownloadedAsset{std::move(*path), false};
}

}  // namespace morvane::mockup
