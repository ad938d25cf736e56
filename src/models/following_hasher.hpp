// SHA-256 of a file that is still being written, computed on a thread of its own that reads the
// file behind the writer. A download's verification then waits only for the last bytes instead of
// reading the whole model again after the transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace morvane::models {

class FollowingHasher {
public:
    explicit FollowingHasher(std::filesystem::path path);
    ~FollowingHasher();
    FollowingHasher(const FollowingHasher&) = delete;
    FollowingHasher& operator=(const FollowingHasher&) = delete;

    /// The file is about to be cut to length 0 (or made anew): what was hashed is forgotten.
    /// Returns once the thread has stopped reading, so the cut cannot race a read.
    void start_fresh();
    /// The writer is about to append to the file, which is now `length` bytes long. The hash goes
    /// on when it is the same file and nothing already hashed lies beyond `length`; otherwise it
    /// starts again from the first byte.
    void continue_at(uint64_t length);
    /// Bytes [0, length) of the file have been written.
    void written(uint64_t length);

    /// Waits until everything written is hashed and gives the digest (64 lowercase hex digits),
    /// when the hash covers exactly the file now at the path: the same file, as long as what was
    /// written, read without a failure. Otherwise none, and the caller reads the file in full.
    std::optional<std::string> digest();

private:
    struct State;
    void run();

    std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // All below guarded by mutex_.
    uint64_t written_ = 0;   ///< bytes the writer has put in the file
    uint64_t hashed_ = 0;    ///< bytes fed to the digest so far
    bool reset_ = false;     ///< forget the digest and the open file before reading on
    bool reading_ = false;   ///< the thread is between taking a range and adding it
    bool failed_ = false;    ///< a read failed: no digest from this hash
    bool stop_ = false;
    bool identified_ = false;  ///< the thread has the file open; device_ and inode_ name it
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<State> state_;  ///< digest context, open file and buffer: the thread's
    std::thread thread_;
};

}  // namespace morvane::models
