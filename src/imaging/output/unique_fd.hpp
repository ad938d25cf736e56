// An owned POSIX file descriptor and a write-everything loop, for the output writers that need
// create-new opens, fsync and fchmod (std::ofstream offers none of them).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

namespace morvane::imaging::output {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    /// Closes now and reports the close's own error (a delayed write error on some file systems).
    std::error_code close() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) return {errno, std::generic_category()};
        return {};
    }

private:
    int fd_ = -1;
};

inline std::error_code last_error() { return {errno, std::generic_category()}; }

/// Writes all of `bytes`, resuming after short writes and interrupted calls.
inline std::error_code write_all(int fd, std::span<const uint8_t> bytes) {
    constexpr size_t kMaxPerCall = size_t{1} << 30;
    while (!bytes.empty()) {
        const size_t n = bytes.size() < kMaxPerCall ? bytes.size() : kMaxPerCall;
        const ssize_t written = ::write(fd, bytes.data(), n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

}  // namespace morvane::imaging::output
