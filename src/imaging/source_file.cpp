// POSIX open and read of a user's file: a non-blocking open and one fstat decide what it is before
// any read, then reads until end of file, so a file that changes meanwhile is read as it is at that
// moment and the loop always ends.
#include "imaging/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "imaging/helpers/path_text.hpp"

namespace morvane::imaging {

namespace {

constexpr const char* kNotRegular = "not a regular file";

}  // namespace

std::expected<OpenedFile, std::string> open_user_file(const std::filesystem::path& path) {
    if (auto text = check_path_text(path.native()); !text) return std::unexpected(text.error());
    // O_NONBLOCK: an open of a FIFO would otherwise wait for a writer, one of a device might wait
    // for the device; O_NOCTTY: a terminal never becomes the process's controlling one.
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        const int error = errno;
        struct stat st {};
        // A socket cannot be opened at all (ENXIO); it is just as much not a regular file.
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return std::unexpected(std::string(kNotRegular));
        return std::unexpected(std::string(std::strerror(error)));
    }
    OpenedFile file;
    file.fd = output::UniqueFd(raw);
    struct stat st {};
    if (::fstat(raw, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(std::string(kNotRegular));
    // Reads of a regular file never wait; blocking mode only keeps a file system that honours the
    // flag from answering EAGAIN.
    if (const int flags = ::fcntl(raw, F_GETFL); flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    file.size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    file.folder = S_ISDIR(st.st_mode);
    return file;
}

std::expected<std::vector<uint8_t>, std::string> read_opened_file(OpenedFile& file) {
    const auto failure = [](int error) { return std::unexpected(std::string(std::strerror(error))); };
    if (file.folder) return failure(EISDIR);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(file.size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(file.fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(errno);
            if (n == 0) break;  // shorter than it was a moment ago
            got += size_t(n);
        }
        bytes.resize(got);
        uint8_t more[16384];  // whatever was appended since the fstat
        for (;;) {
            const ssize_t n = ::read(file.fd.get(), more, sizeof more);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(errno);
            if (n == 0) break;
            bytes.insert(bytes.end(), more, more + n);
        }
    } catch (const std::bad_alloc&) {
        return failure(ENOMEM);
    } catch (const std::length_error&) {
        return failure(EFBIG);
    }
    return bytes;
}

std::expected<std::vector<uint8_t>, std::string> read_source_file(const std::filesystem::path& path) {
    if (auto text = check_path_text(path.native()); !text) return std::unexpected(text.error());
    const auto failure = [&](const std::string& cause) {
        return std::unexpected("cannot read " + path.string() + ": " + cause);
    };
    auto file = open_user_file(path);
    if (!file) return failure(file.error());
    auto bytes = read_opened_file(*file);
    if (!bytes) return failure(bytes.error());
    return bytes;
}

}  // namespace morvane::imaging
