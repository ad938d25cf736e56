// The hashing thread reads only bytes the writer has reported written, so it never sees a half
// written range; a cut or a new file restarts it from the first byte. It reads and hashes in the
// same 256 KiB / 64 KiB steps as sha256_file_hex, whose digest it must equal.
#include "models/following_hasher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <openssl/evp.h>

namespace morvane::models {
namespace {

constexpr size_t kReadBytes = 256 * 1024;
constexpr size_t kHashPiece = 64 * 1024;

}  // namespace

// While the mutex is released for a read, only the hashing thread touches this state. digest()
// uses the context only once that thread has caught up.
struct FollowingHasher::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int fd = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadBytes);

    ~State() {
        if (fd >= 0) ::close(fd);
        EVP_MD_CTX_free(ctx);
    }
    // Closing the descriptor makes the next read open the path again, so a file that replaced the
    // old one is picked up.
    bool restart() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        return ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    }
};

FollowingHasher::FollowingHasher(std::filesystem::path path) : path_(std::move(path)), state_(std::make_unique<State>()) {
    // Runs before the thread exists, so it needs no lock.
    failed_ = !state_->restart();
    thread_ = std::thread([this] { run(); });
}

// A read in progress finishes before the join returns; bytes not yet hashed are dropped.
FollowingHasher::~FollowingHasher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void FollowingHasher::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Handled before the failure check, so a reset also revives a hasher that had failed.
        if (reset_) {
            failed_ = !state_->restart();
            hashed_ = 0;
            identified_ = false;
            reset_ = false;
            cv_.notify_all();
            continue;
        }
        if (failed_ || hashed_ >= written_) {
            cv_.wait(lock);
            continue;
        }
        const uint64_t from = hashed_;
        // With 300 KiB written and none hashed, one pass takes 256 KiB and the next the remaining
        // 44 KiB.
        const size_t size = static_cast<size_t>(std::min<uint64_t>(written_ - hashed_, kReadBytes));
        reading_ = true;
        // Disk reads and hashing run unlocked, so written() does not hold up the transfer.
        lock.unlock();

        bool ok = true;
        struct stat st {};
        bool opened = false;
        if (state_->fd < 0) {
            state_->fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            ok = state_->fd >= 0 && ::fstat(state_->fd, &st) == 0;
            opened = ok;
        }
        for (size_t got = 0; ok && got < size;) {
            const ssize_t n = ::pread(state_->fd, state_->buffer.data() + got, size - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;  // shorter than what was written: the file changed under us
            else got += static_cast<size_t>(n);
        }
        for (size_t at = 0; ok && at < size; at += kHashPiece)
            ok = EVP_DigestUpdate(state_->ctx, state_->buffer.data() + at, std::min(kHashPiece, size - at)) == 1;

        lock.lock();
        reading_ = false;
        // Device and inode are recorded so that continue_at() and digest() can tell whether the
        // path still names the file that was hashed.
        if (opened) {
            identified_ = true;
            device_ = st.st_dev;
            inode_ = st.st_ino;
        }
        // If a reset was requested during the read, the next pass overwrites both values.
        if (ok) hashed_ = from + size;
        else failed_ = true;
        cv_.notify_all();
    }
}

// PartialWriter::open calls this before truncating. Returning only after the thread has done the
// reset means no read of the old contents overlaps the cut.
void FollowingHasher::start_fresh() {
    std::unique_lock lock(mutex_);
    written_ = 0;
    reset_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !reset_; });
}

// Keeps the running digest only if the path names the same file and the length matches what was
// reported. Resuming a 1000-byte partial file left by an earlier download finds no recorded
// identity, so hashing restarts at byte 0 and catches up while new bytes are appended.
void FollowingHasher::continue_at(uint64_t length) {
    std::unique_lock lock(mutex_);
    struct stat st {};
    const bool same_file = ::stat(path_.c_str(), &st) == 0 && identified_ && st.st_dev == device_ &&
                           st.st_ino == inode_ && written_ == length && !failed_;
    if (!same_file) {
        written_ = 0;  // nothing is to be read until the reset is done
        reset_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !reset_; });
    }
    written_ = length;
    cv_.notify_all();
}

// Takes the file's whole length, not the size of the latest write.
void FollowingHasher::written(uint64_t length) {
    {
        std::lock_guard lock(mutex_);
        written_ = length;
    }
    cv_.notify_all();
}

// Blocks until the thread has caught up or failed. None means the digest cannot be vouched for,
// and the caller then reads the whole file; an empty file ends here too, since it was never
// opened.
std::optional<std::string> FollowingHasher::digest() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return failed_ || (hashed_ >= written_ && !reset_); });
    struct stat st {};
    if (failed_ || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !identified_ ||
        st.st_dev != device_ || st.st_ino != inode_ || static_cast<uint64_t>(st.st_size) != written_ ||
        hashed_ != written_)
        return std::nullopt;
    // The thread is idle (nothing left to read): finishing a copy keeps its context usable.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, state_->ctx) == 1 &&
                    EVP_DigestFinal_ex(copy, digest.data(), &length) == 1 && length == digest.size();
    EVP_MD_CTX_free(copy);
    if (!ok) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        // High half first: byte 0xa7 becomes "a7", in lower case.
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

}  // namespace morvane::models
