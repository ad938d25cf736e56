// Release archive extraction with libarchive, one entry at a time under the staging descriptor.
#include "updater/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "updater/install_fd.hpp"

namespace morvane::updater {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Quotes an entry name for a message, with control characters replaced by '?' so a name cannot
// break the line. The cast matters where char is signed: UTF-8 bytes above 0x7f would be negative
// and be replaced as well.
std::string shown(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return out + "\"";
}

// Marks errors about the archive's content; read and write failures go without the prefix, so
// callers can tell the two apart.
std::string refused(std::string why) { return std::string(kArchiveRefusedPrefix) + why; }

std::string errno_text(int error) { return std::strerror(error); }

/// The entry's path as components, or why it is refused. "./" prefixes and empty components are
/// dropped (tar writes "./bin/..."); the archive's own top "." has no components.
std::expected<std::vector<std::string_view>, std::string> split_entry_path(std::string_view name) {
    // The parts are views into `name` and must not outlive it. "./bin/app" gives "bin" and "app";
    // an empty name or "./" gives no parts.
    if (name.starts_with('/')) return std::unexpected(refused(shown(name) + " is an absolute path"));
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        // Refused wherever it stands, so even "a/../b", which would stay inside, is not accepted.
        if (part == "..") return std::unexpected(refused(shown(name) + " leaves the install folder"));
        if (!part.empty() && part != ".") parts.push_back(part);
        // Steps past the slash. After the last component this is size + 1, which ends the loop.
        at = end + 1;
    }
    return parts;
}

/// Walks (and makes) the folders of `parts` under `root_fd`; remembers the last folder reached, as
/// an archive's files come folder by folder.
class FolderWalker {
public:
    // The root descriptor is borrowed and is not closed here.
    explicit FolderWalker(int root_fd) : root_fd_(root_fd) {}

    /// The descriptor of the folder made of parts[0, count); folders are created 0755.
    std::expected<int, std::string> open(const std::vector<std::string_view>& parts, size_t count, std::string_view name) {
        // Returned descriptors stay owned by the walker or its caller. One for a subfolder is
        // valid only until a later call reaches a different folder, so use it before calling
        // again.
        if (count == 0) return root_fd_;
        std::string key;
        for (size_t i = 0; i < count; ++i) {
            key.append(parts[i]);
            // The slash after each part keeps keys distinct: "ab" + "c" gives "ab/c/", "a" + "bc"
            // gives "a/bc/".
            key.push_back('/');
        }
        if (cached_ && key == cached_key_) return cached_.get();
        InstallFd current;
        int at = root_fd_;
        for (size_t i = 0; i < count; ++i) {
            const std::string part(parts[i]);
            bool made = ::mkdirat(at, part.c_str(), 0755) == 0;
            // An existing folder is fine, as many entries share parents; whether it really is a
            // folder is settled by the open below.
            if (!made && errno != EEXIST) return std::unexpected("cannot make " + shown(name) + ": " + errno_text(errno));
            // Opening one component at a time with O_NOFOLLOW means a symbolic link at any level
            // fails instead of leading elsewhere.
            int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Only what this extraction made is here, so a non-folder is a file of the same name.
            if (next < 0) return std::unexpected(refused(shown(name) + " goes through a file"));
            // This closes the parent's descriptor, so it must come after the calls that use `at`.
            current.reset(next);
            if (made) ::fchmod(next, 0755);   // whatever the umask
            at = next;
        }
        // Replaced only after the whole walk succeeded; a failed walk leaves the remembered folder
        // as it was.
        cached_ = std::move(current);
        cached_key_ = std::move(key);
        return cached_.get();
    }

private:
    int root_fd_;
    InstallFd cached_;
    std::string cached_key_;
};

// Loops because pwrite may write less than asked or be interrupted by a signal. The explicit
// offset leaves gaps between blocks as holes.
std::expected<void, std::string> write_all(int fd, const char* data, size_t size, int64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return {};
}

}  // namespace

// Entries are checked and written in archive order, and the first problem ends the run. Nothing is
// rolled back, so after an error the folder holds whatever was unpacked before it.
std::expected<ExtractStats, std::string> extract_release_archive(int archive_fd, int dir_fd, const InstallLimits& limits) {
    ArchivePtr reader(archive_read_new(), &archive_read_free);
    if (!reader) return std::unexpected(std::string("the update archive cannot be read: out of memory"));
    // A gzip-compressed tar only: nothing else is a release archive.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), archive_fd, 1 << 20) != ARCHIVE_OK)
        return std::unexpected("the update archive cannot be read: " + std::string(archive_error_string(reader.get())));

    auto unreadable = [&] {
        const char* text = archive_error_string(reader.get());
        return std::unexpected("the update archive cannot be read: " + std::string(text != nullptr ? text : "damaged"));
    };

    ExtractStats stats;
    FolderWalker walker(dir_fd);
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unreadable();
        // Folders count too. With a limit of 100, the hundredth entry passes and the next one is
        // refused.
        if (++stats.entries > limits.max_entries)
            return std::unexpected(refused("it has more than " + std::to_string(limits.max_entries) + " entries"));

        const char* raw_name = archive_entry_pathname(entry);
        const std::string_view name = raw_name != nullptr ? raw_name : "";
        auto parts = split_entry_path(name);
        if (!parts) return std::unexpected(parts.error());

        const mode_t type = archive_entry_filetype(entry);
        // Asked before the type check, because a hard link in a tar can report itself as a regular
        // file.
        if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK)
            return std::unexpected(refused(shown(name) + " is a link"));
        if (type != AE_IFREG && type != AE_IFDIR)
            return std::unexpected(refused(shown(name) + " is not a regular file or folder"));
        const mode_t mode = archive_entry_perm(entry);
        if ((mode & (S_ISUID | S_ISGID)) != 0)
            return std::unexpected(refused(shown(name) + " has the setuid or setgid bit"));

        if (type == AE_IFDIR) {
            // The archive's own top folder has no parts, so this answers with the root and makes
            // nothing.
            if (auto folder = walker.open(*parts, parts->size(), name); !folder) return std::unexpected(folder.error());
            continue;
        }
        // Also protects the `size() - 1` and `back()` below, which need at least one part.
        if (parts->empty()) return std::unexpected(refused(shown(name) + " is not a regular file or folder"));
        if (archive_entry_size_is_set(entry)) {
            const int64_t declared = archive_entry_size(entry);
            // The subtraction cannot wrap, since stats.bytes never passes max_bytes. With a limit
            // of 100 and 70 bytes used, a declared 40 is over the remaining 30 and is refused
            // before the file is made.
            if (declared < 0 || static_cast<uint64_t>(declared) > limits.max_bytes - stats.bytes)
                return std::unexpected(refused("it unpacks to more than " + std::to_string(limits.max_bytes) + " bytes"));
        }
        auto folder = walker.open(*parts, parts->size() - 1, name);
        if (!folder) return std::unexpected(folder.error());
        const std::string leaf(parts->back());
        // Only the question of being executable survives from the archive's mode: 0700 becomes
        // 0755, 0640 becomes 0644.
        const mode_t file_mode = (mode & 0111) != 0 ? 0755 : 0644;
        // O_EXCL makes a second entry of the same name fail rather than overwrite the first.
        InstallFd file(::openat(*folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
        if (!file) {
            if (errno == EEXIST) return std::unexpected(refused(shown(name) + " appears twice"));
            return std::unexpected("cannot make " + shown(name) + ": " + errno_text(errno));
        }
        // The furthest byte reached, not the sum of block sizes, because blocks of a sparse file
        // can leave gaps.
        uint64_t end = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int got = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (got == ARCHIVE_EOF) break;
            if (got != ARCHIVE_OK && got != ARCHIVE_WARN) return unreadable();
            if (offset < 0) return unreadable();
            const uint64_t block_end = static_cast<uint64_t>(offset) + size;
            // Checked again on the real data, as the declared size may be absent; the check comes
            // before the block is written.
            if (block_end > limits.max_bytes - stats.bytes)
                return std::unexpected(refused("it unpacks to more than " + std::to_string(limits.max_bytes) + " bytes"));
            if (auto wrote = write_all(file.get(), static_cast<const char*>(block), size, offset); !wrote)
                return std::unexpected("cannot write " + shown(name) + ": " + wrote.error());
            if (block_end > end) end = block_end;
        }
        // A sparse file's trailing hole.
        const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // Blocks stop at the last real data, so a file declared as 4096 bytes with data up to 1000
        // is extended with zeros to 4096. That size already passed the limit above.
        if (declared > 0 && static_cast<uint64_t>(declared) > end) {
            if (::ftruncate(file.get(), declared) != 0)
                return std::unexpected("cannot write " + shown(name) + ": " + errno_text(errno));
            end = static_cast<uint64_t>(declared);
        }
        // Holes count as unpacked bytes, and the total stays within max_bytes, which the
        // subtractions above rely on.
        stats.bytes += end;
        ::fchmod(file.get(), file_mode);   // whatever the umask
    }
    return stats;
}

}  // namespace morvane::updater
