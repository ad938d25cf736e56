// An owned file descriptor for the install code.
#pragma once

#include <unistd.h>

#include <utility>

namespace morvane::updater {

// Closes its descriptor when destroyed or reset. Moving hands the descriptor over and leaves -1
// behind, so it has one owner and is closed once; get() only lends it.
class InstallFd {
public:
    InstallFd() = default;
    explicit InstallFd(int fd) : fd_(fd) {}
    ~InstallFd() { reset(); }
    InstallFd(InstallFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstallFd& operator=(InstallFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    InstallFd(const InstallFd&) = delete;
    InstallFd& operator=(const InstallFd&) = delete;

    int get() const { return fd_; }
    // A failed open gives -1, so its result can be wrapped directly and tested here.
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace morvane::updater
