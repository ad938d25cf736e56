// The check and the download.
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "http/http_client.hpp"
#include "updater/release_manifest.hpp"
#include "updater/semantic_version.hpp"

namespace morvane::updater {
namespace {

using Clock = std::chrono::steady_clock;

// Finds a newer signed release, downloads its archive and checks it against its signature. check()
// fetches the manifest, verifies the signed identity and stores an offer under a handle;
// download() takes that handle, streams the archive into a new private file, verifies it and
// returns a second handle. Both kinds of handle live in one table guarded by mutex_, and close()
// drops either. The two transfer handlers hold the size caps and watch the shared stopping_ flag,
// and each keeps its own error text for the caller to read after the transfer.
std::string errno_text(int error) { return std::generic_category().message(error); }

// The refused redirect is tested first so that its specific message wins over the client's general
// error text.
std::string transfer_failure(const http::TransferResult& result) {
    if (result.refused_redirect) return "refusing a redirect to a non-HTTPS address";
    return result.error;
}

// Collects a small body, refusing one beyond its cap (stated or sent).
class ManifestReader final : public http::HttpTransferHandler {
public:
    // Keeps a reference to the stop flag, which must outlive the reader.
    ManifestReader(uint64_t cap, const std::atomic<bool>& stopping) : cap_(cap), stopping_(stopping) {}
    bool on_head(const http::ResponseHead& head) override {
        if (head.status != 200) return fail("the server answered " + http::status_text(head.status));
        // Refuses an oversized body before reading it. The length may be missing or wrong, so
        // on_body counts the bytes that really arrive as well.
        if (head.content_length && *head.content_length > cap_) return fail(too_large());
        return true;
    }
    bool on_body(const char* data, size_t size) override {
        // Checked before the append, so `body` never grows past the cap; a body of exactly cap_
        // bytes is accepted.
        if (body.size() + size > cap_) return fail(too_large());
        body.append(data, size);
        return true;
    }
    bool stop_requested() override { return stopping_.load(); }

    std::string body;
    std::optional<std::string> error;

private:
    // Returning false lets a callback record its reason and refuse the transfer in one statement.
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }
    std::string too_large() const { return "the release manifest is larger than " + size_text(cap_); }
    uint64_t cap_;
    const std::atomic<bool>& stopping_;
};

// Writes the body to the file, counts it against the cap and reports progress at most once per
// interval.
class FileWriter final : public http::HttpTransferHandler {
public:
    // The descriptor is borrowed: the writer never closes it. The events object and the stop flag
    // are held by reference and must outlive the transfer.
    FileWriter(int fd, uint64_t cap, std::chrono::milliseconds interval, DownloadEvents& events,
               const std::atomic<bool>& stopping)
        : fd_(fd), cap_(cap), interval_(interval), events_(events), stopping_(stopping) {}

    bool on_head(const http::ResponseHead& head) override {
        if (head.status != 200) return fail("the server answered " + http::status_text(head.status));
        if (head.content_length && *head.content_length > cap_) return fail(too_large());
        // Sent only after the status and the stated size have passed, so a refused answer never
        // reports a start. The report clock starts here too, which puts the first progress call at
        // least one interval later.
        events_.started(head.content_length);
        last_report_ = Clock::now();
        return true;
    }
    bool on_body(const char* data, size_t size) override {
        // In 64 bits before the comparison: a body can pass 4 GiB.
        if (received + static_cast<uint64_t>(size) > cap_) return fail(too_large());
        // write may take only part of the block, so the loop continues from `done`. An interrupted
        // call wrote nothing and is simply repeated.
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("cannot write the update file: " + errno_text(errno));
            }
            done += static_cast<size_t>(n);
        }
        // Counted only once the whole block is written; a failed write leaves both counters as
        // they were.
        received += size;
        pending_ += size;
        // Progress is the number of bytes since the last report, not a running total. With a 100
        // ms interval, blocks of 10 and 20 bytes arriving 40 and 110 ms after the head give a
        // single call with 30.
        if (const auto now = Clock::now(); now - last_report_ >= interval_) {
            events_.progress(pending_);
            pending_ = 0;
            last_report_ = now;
        }
        return true;
    }
    bool stop_requested() override { return stopping_.load(); }

    // Reports the bytes that the interval still held back, so the progress calls add up to
    // `received`, then signals the end. download() calls it after a complete transfer but before
    // the signature check, so finished() does not mean that the archive was accepted.
    void finish() {
        if (pending_ > 0) events_.progress(pending_);
        pending_ = 0;
        events_.finished();
    }

    uint64_t received = 0;
    std::optional<std::string> error;

private:
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }
    std::string too_large() const { return "the update is larger than " + size_text(cap_); }
    int fd_;
    uint64_t cap_;
    std::chrono::milliseconds interval_;
    DownloadEvents& events_;
    const std::atomic<bool>& stopping_;
    uint64_t pending_ = 0;
    Clock::time_point last_report_{};
};

// The updates folder, made 0700 and ours: a folder that another user owns, or a link in its
// place, is refused rather than written into.
std::expected<std::filesystem::path, std::string> updates_folder(const std::filesystem::path& cache_dir) {
    // An empty path would make the folder relative to the current directory.
    if (cache_dir.empty()) return std::unexpected(std::string("no cache folder for the update"));
    std::error_code ec;
    std::filesystem::create_directories(cache_dir, ec);
    if (ec) return std::unexpected("cannot create " + cache_dir.string() + ": " + ec.message());
    const std::filesystem::path dir = cache_dir / kUpdatesFolder;
    // An existing entry is no error here, since the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + dir.string() + ": " + errno_text(errno));
    // O_NOFOLLOW refuses a link and O_DIRECTORY anything but a folder. The owner and mode are then
    // read and changed through this descriptor, so they concern the very folder that was opened,
    // even if the path is replaced meanwhile.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open " + dir.string() + ": " + errno_text(errno));
    struct stat st {};
    std::string problem;
    // Each branch stores its error text before the common close, which could overwrite errno. The
    // mode is compared with the set-id and sticky bits included, so a folder carrying those is
    // reset to plain 0700 too.
    if (::fstat(fd, &st) != 0) problem = errno_text(errno);
    else if (st.st_uid != ::geteuid()) problem = "it belongs to another user";
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) problem = errno_text(errno);
    ::close(fd);
    if (!problem.empty()) return std::unexpected("cannot use " + dir.string() + ": " + problem);
    return dir;
}

// Gives 16 hex digits from 8 random bytes, high half first: 0x3f becomes "3f". getrandom may
// return fewer bytes than asked or be interrupted, so the loop collects until the buffer is full.
std::string random_suffix() {
    unsigned char raw[8] = {};
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    // Without kernel randomness the clock still differs between attempts.
    if (got < sizeof raw) out += std::to_string(Clock::now().time_since_epoch().count());
    return out;
}

}  // namespace

// Uses a larger unit only when the size is a whole number of it, so the text is exact: 2147483648
// gives "2 GiB", 1.5 GiB gives "1536 MiB" and 1000 gives "1000 bytes".
std::string size_text(uint64_t bytes) {
    constexpr uint64_t kMiB = uint64_t{1} << 20, kGiB = uint64_t{1} << 30;
    if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Runs when the last shared_ptr goes, whether that was held by the handle table or by a caller
// still using the file. The path must therefore remain this object's own for its whole life.
DownloadedUpdate::~DownloadedUpdate() {
    ::unlink(path_.c_str());
    ::close(fd_);
}

// key_ is computed from settings_, not from the moved-from parameter, so settings_ has to be
// initialised first. A missing or malformed key does not throw: the error stays in key_, and
// check, download and verify_downloaded return it.
Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)),
      key_(settings_.public_key.empty() ? std::unexpected(std::string(kNoEndpoint))
                                        : parse_public_key(settings_.public_key)) {}

Updater::~Updater() = default;

// The number is taken and the entry stored under one lock, so concurrent calls cannot receive the
// same handle.
uint32_t Updater::add(std::variant<std::shared_ptr<const UpdateOffer>, std::shared_ptr<DownloadedUpdate>> resource) {
    std::lock_guard lock(mutex_);
    const uint32_t rid = next_rid_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

// Removes the handle, not necessarily the object: a download that already holds the offer keeps it
// alive. Returns false for an unknown or already closed handle.
bool Updater::close(uint32_t rid) {
    std::variant<std::shared_ptr<const UpdateOffer>, std::shared_ptr<DownloadedUpdate>> released;
    {
        std::lock_guard lock(mutex_);
        auto it = resources_.find(rid);
        if (it == resources_.end()) return false;
        released = std::move(it->second);
        resources_.erase(it);
    }
    return true;  // `released` deletes a file outside the lock
}

// Gives null both for an unknown handle and for one that names a downloaded file. The returned
// pointer shares ownership, so it stays valid after the lock is released and after close().
std::shared_ptr<const UpdateOffer> Updater::offer(uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return nullptr;
    auto* offer = std::get_if<std::shared_ptr<const UpdateOffer>>(&it->second);
    return offer != nullptr ? *offer : nullptr;
}

// The counterpart of offer(): a handle that names an offer gives null here.
std::shared_ptr<DownloadedUpdate> Updater::downloaded(uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return nullptr;
    auto* bytes = std::get_if<std::shared_ptr<DownloadedUpdate>>(&it->second);
    return bytes != nullptr ? *bytes : nullptr;
}

std::expected<std::string, std::string> Updater::fetch_manifest(std::chrono::milliseconds limit) {
    http::HttpClientSettings client_settings;
    client_settings.user_agent = settings_.user_agent;
    client_settings.ca_file = settings_.ca_file;
    client_settings.total_timeout = limit;
    // The cast drops the fraction, and the added second keeps the result above `limit`: 2500 ms
    // gives 3 s, and 400 ms gives 1 s instead of 0. The total timeout is thus the one that bounds
    // the fetch.
    client_settings.connect_timeout = std::chrono::duration_cast<std::chrono::seconds>(limit) + std::chrono::seconds(1);
    auto client = http::HttpClient::create(client_settings);
    if (!client) return std::unexpected("update check failed: " + client.error());
    ManifestReader reader(settings_.manifest_cap, stopping_);
    const auto result = client->get(settings_.endpoint, 0, reader);
    // The reader's reason comes first because its refusal also ends the transfer, and the result
    // would describe that less exactly.
    if (reader.error) return std::unexpected("update check failed: " + *reader.error);
    if (result.stopped) return std::unexpected(std::string("update check failed: the update transfer was stopped"));
    if (!result.completed) return std::unexpected("update check failed: " + transfer_failure(result));
    // A member is not moved implicitly on return, so without std::move the body would be copied.
    return std::move(reader.body);
}

// An empty optional is a success and means that there is nothing to offer; errors are kept for a
// check that could not be completed. The settings, the key and the running version are tested
// before any network traffic.
std::expected<std::optional<CheckAnswer>, std::string> Updater::check(std::optional<std::chrono::milliseconds> timeout) {
    if (settings_.endpoint.empty()) return std::unexpected(std::string(kNoEndpoint));
    if (!key_) return std::unexpected(key_.error());
    auto current = parse_semantic_version(settings_.current_version);
    if (!current) return std::unexpected("the running " + current.error());
    std::chrono::milliseconds limit = settings_.check_limit;
    // The caller can only shorten the limit: with a limit of 30 s, a request for 60 s still gives
    // 30 s. Zero and negative values are ignored.
    if (timeout && timeout->count() > 0 && *timeout < limit) limit = *timeout;

    auto text = fetch_manifest(limit);
    if (!text) return std::unexpected(std::move(text.error()));
    auto manifest = read_release_manifest(*text);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto offered = parse_semantic_version(manifest->version);
    if (!offered) return std::unexpected("invalid release manifest: " + offered.error());
    // Only a strictly newer release: never a downgrade, never the same version again.
    if (*offered <= *current) return std::optional<CheckAnswer>();
    // A newer release without a build for this platform counts as no update, not as a failure.
    if (!manifest->platforms.linux_x86_64) return std::optional<CheckAnswer>();

    const PlatformRelease& release = *manifest->platforms.linux_x86_64;
    auto archive = archive_name_of(release.url);
    if (!archive) return std::unexpected("invalid release manifest: " + archive.error());
    auto signature = parse_signature(release.signature);
    if (!signature) return std::unexpected(std::move(signature.error()));
    // This must come before the comparison below, since the comment's text proves nothing until
    // the global signature over it has been checked. The archive's own signature can be checked
    // only after the download.
    if (auto comment = verify_trusted_comment(*signature, *key_); !comment) return std::unexpected(comment.error());
    // The signed identity must be this release: an older archive, validly signed, cannot be
    // offered under a newer version or another name.
    const std::string expected = expected_trusted_comment(manifest->version, *archive);
    // The comparison uses the manifest's version text as written, so build metadata counts here
    // although the ordering ignores it. For "1.0.6" and "a.tar.gz" the comment must read "morvane
    // 1.0.6 linux-x86_64 a.tar.gz".
    if (signature->trusted_comment != expected)
        return std::unexpected("the update's signature is for \"" + signature->trusted_comment + "\", not \"" +
                               expected + "\"");

    auto offer = std::make_shared<UpdateOffer>();
    offer->current_version = settings_.current_version;
    offer->version = manifest->version;
    offer->date = std::move(manifest->pub_date);
    offer->body = std::move(manifest->notes);
    offer->url = release.url;
    offer->archive_name = std::move(*archive);
    offer->signature = std::move(*signature);
    // From here the offer is const, so threads can read it through shared pointers without taking
    // the lock.
    std::shared_ptr<const UpdateOffer> shared = std::move(offer);
    const uint32_t rid = add(shared);
    return std::optional<CheckAnswer>(CheckAnswer{rid, std::move(shared)});
}

std::expected<uint32_t, std::string> Updater::download(uint32_t update_rid, DownloadEvents& events) {
    if (!key_) return std::unexpected(key_.error());
    // Holding the pointer keeps the URL and signature alive if the handle is closed during the
    // transfer.
    auto offer = this->offer(update_rid);
    if (!offer) return std::unexpected("no update with the handle " + std::to_string(update_rid));
    auto dir = updates_folder(settings_.cache_dir);
    if (!dir) return std::unexpected("update download failed: " + dir.error());

    std::filesystem::path path;
    int fd = -1;
    // Only a name collision is worth another try with a new suffix; any other error ends the loop
    // at once. O_EXCL ensures that an existing file is never reused, and O_RDWR is needed because
    // the signature check reads back through the same descriptor.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = *dir / (offer->archive_name + "." + random_suffix() + ".part");
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected("update download failed: cannot create " + path.string() + ": " + errno_text(errno));
    // From here the file goes with this object unless the download succeeds.
    auto bytes = std::make_shared<DownloadedUpdate>(offer, path, fd, 0);

    http::HttpClientSettings client_settings;
    client_settings.user_agent = settings_.user_agent;
    client_settings.ca_file = settings_.ca_file;
    // A large archive may take long on a slow line, so this sets a low-speed time where the
    // manifest fetch sets a total limit.
    client_settings.low_speed_time = settings_.low_speed_time;
    auto client = http::HttpClient::create(client_settings);
    if (!client) return std::unexpected("update download failed: " + client.error());
    FileWriter writer(fd, settings_.download_cap, settings_.progress_interval, events, stopping_);
    const auto result = client->get(offer->url, 0, writer);
    if (writer.error) return std::unexpected("update download failed: " + *writer.error);
    if (result.stopped) return std::unexpected(std::string("update download failed: the update transfer was stopped"));
    if (!result.completed) return std::unexpected("update download failed: " + transfer_failure(result));
    writer.finish();

    // Reads through the descriptor that was written, so the check covers this file even if its
    // path changes. On failure `bytes` goes out of scope and deletes the file.
    if (auto verified = verify_file_signature(fd, offer->signature, *key_); !verified)
        return std::unexpected(std::move(verified.error()));
    // Recorded only after verification; verify_downloaded later compares the file's size with it.
    bytes->size_ = writer.received;
    return add(std::move(bytes));
}

// Repeats the signature check on the held descriptor, for use after time has passed since the
// download. The size is compared first, which spares hashing a file that has plainly changed.
std::expected<void, std::string> Updater::verify_downloaded(const DownloadedUpdate& bytes) const {
    if (!key_) return std::unexpected(key_.error());
    struct stat st {};
    if (::fstat(bytes.fd(), &st) != 0) return std::unexpected("cannot read the update file: " + errno_text(errno));
    if (static_cast<uint64_t>(st.st_size) != bytes.size())
        return std::unexpected(std::string("the update file changed after its download"));
    return verify_file_signature(bytes.fd(), bytes.offer().signature, *key_);
}

// Checks the file at another path against the same size and signature, so a copy passes only if
// its content matches. It opens its own descriptor, and all three outcomes meet in `checked` so
// that one close serves them.
std::expected<void, std::string> Updater::verify_downloaded(const DownloadedUpdate& bytes, const std::filesystem::path& file) const {
    if (!key_) return std::unexpected(key_.error());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot read the update file: " + errno_text(errno));
    struct stat st {};
    std::expected<void, std::string> checked;
    if (::fstat(fd, &st) != 0) checked = std::unexpected("cannot read the update file: " + errno_text(errno));
    else if (static_cast<uint64_t>(st.st_size) != bytes.size()) checked = std::unexpected(std::string("the update file changed after its download"));
    else checked = verify_file_signature(fd, bytes.offer().signature, *key_);
    ::close(fd);
    return checked;
}

}  // namespace morvane::updater
