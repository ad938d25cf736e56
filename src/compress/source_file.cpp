// POSIX read of a whole file: one fstat for the size, then reads until end of file (a file that
// grows or shrinks meanwhile is read as it is at that moment).
#include "compress/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace morvane::compress {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> read_source_file(const std::filesystem::path& path) {
    auto failure = [&](std::string_view cause) {
        return std::unexpected("cannot read " + path.string() + ": " + std::string(cause));
    };
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return failure(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return failure("not a regular file");

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(st.st_size > 0 ? st.st_size : 0));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(std::strerror(errno));
            if (n == 0) break;  // shorter than it was a moment ago
            got += size_t(n);
        }
        bytes.resize(got);
        // Whatever was appended since the fstat.
        uint8_t more[16384];
        for (;;) {
            const ssize_t n = ::read(fd.get(), more, sizeof more);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(std::strerror(errno));
            if (n == 0) break;
            bytes.insert(bytes.end(), more, more + n);
        }
    } catch (const std::bad_alloc&) {
        return failure(std::strerror(ENOMEM));
    } catch (const std::length_error&) {
        return failure(std::strerror(EFBIG));
    }
    return bytes;
}

}  // namespace morvane::compress
