// renameat2 is tried first; EINVAL says the file system has no RENAME_NOREPLACE (some network and
// FUSE file systems), and link(2) is exclusive by nature, so link + unlink keeps the same promise.
#include "rename/file_moves.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "imaging/output/file_retry.hpp"

namespace morvane::rename {
namespace {

// Carries out single-file moves and copies for the rest of the tool and reports failures as
// values. move_no_replace is the core: move_file turns its error code into text, and
// move_to_temp_name calls it with one candidate name after another, numbered from a counter shared
// by the whole process. Copies take a separate path through two descriptors, from exclusive
// creation to a checked close. Both kinds of work lead to a FileIdentity, which lets a later step
// recognise the file that was left behind.
std::atomic<uint64_t> temp_counter{0};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                        static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Owns one descriptor, so an early return closes it. Copying is deleted because two owners would
// close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A write may take fewer bytes than asked: with n = 10 and a result of 4, the pointer moves on by
// 4 and the next round writes the other 6. An interrupted call has written nothing and is
// repeated.
std::error_code write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

std::error_code copy_contents(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t r = ::read(in, buffer.data(), buffer.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (r == 0) return {};
        if (auto ec = write_all(out, buffer.data(), static_cast<size_t>(r))) return ec;
    }
}

}  // namespace

std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // The fallback calls below overwrite errno, so the first error is kept here.
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return std::error_code(err, std::generic_category());
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) {
        // Saved before the second unlink, which may change errno while it removes the new link.
        const std::error_code ec = last_error();
        ::unlink(to.c_str());  // the file keeps its old name only
        return ec;
    }
    return {};
}

std::expected<void, std::string> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    return imaging::retry_file_op(from, to, move_no_replace,
                                  [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); });
#else
    if (const std::error_code ec = move_no_replace(from, to)) return std::unexpected(ec.message());
    return {};
#endif
}

std::filesystem::path rename_temp_candidate(const std::filesystem::path& path, uint64_t n) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return folder / (".morvane-rename-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
}

std::expected<std::filesystem::path, std::string> move_to_temp_name(const std::filesystem::path& path) {
    for (;;) {
        // fetch_add returns the old value, so the first number is 1. If 5 is occupied, the next
        // round tries 6, or a higher number when another thread has taken 6.
        const std::filesystem::path candidate = rename_temp_candidate(path, temp_counter.fetch_add(1) + 1);
        const std::error_code ec = move_no_replace(path, candidate);
        if (!ec) return candidate;
        if (ec != std::errc::file_exists) return std::unexpected(ec.message());
    }
}

std::expected<FileIdentity, std::string> copy_file_exclusive(const std::filesystem::path& source,
                                                             const std::filesystem::path& target) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return std::unexpected(last_error().message());
    struct stat src {};
    // The mode comes from the open descriptor, so it belongs to the very file being read even if
    // the path is renamed meanwhile.
    if (::fstat(in.fd, &src) != 0) return std::unexpected(last_error().message());
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, src.st_mode & 07777));
    if (out.fd < 0) return std::unexpected(last_error().message());
    // Defined only after the exclusive open has succeeded, so its unlink removes a file this call
    // created and not one that already held the name.
    auto fail = [&](std::error_code ec) -> std::expected<FileIdentity, std::string> {
        ::unlink(target.c_str());
        return std::unexpected(ec.message());
    };
    if (auto ec = copy_contents(in.fd, out.fd)) return fail(ec);
    // The umask narrowed the creation mode; the copy gets the source's bits.
    if (::fchmod(out.fd, src.st_mode & 07777) != 0) return fail(last_error());
    if (::fsync(out.fd) != 0) return fail(last_error());
    // Read after the data and mode are written, so the size and modification time describe the
    // finished copy.
    struct stat made {};
    if (::fstat(out.fd, &made) != 0) return fail(last_error());
    // Closed by hand because the destructor drops the result of close, which can report a late
    // write error. Setting out.fd to -1 first keeps the destructor from closing the number again.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return fail(last_error());
    return identity_of(made);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

// A symbolic link whose destination is gone still counts, because it occupies the name.
bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_existing_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace morvane::rename
