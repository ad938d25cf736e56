// POSIX read of a whole source file: one fstat for the size, then reads until end of file, so a
// file that changes meanwhile is read as it is at that moment and the loop always ends.
#include "imaging/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "imaging/output/unique_fd.hpp"

namespace morvane::imaging {

std::expected<std::vector<uint8_t>, std::string> read_source_file(const std::filesystem::path& path) {
    const auto failure = [&](const std::string& cause) {
        return std::unexpected("cannot read " + path.string() + ": " + cause);
    };
    const output::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failure(std::strerror(errno));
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
        uint8_t more[16384];  // whatever was appended since the fstat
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

}  // namespace morvane::imaging
