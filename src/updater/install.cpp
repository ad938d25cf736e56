// The install: the tree check, the lock, staging, the checks of the staged tree and the swap.
#include "updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/archive_extract.hpp"
#include "updater/install_fd.hpp"
#include "updater/library_check.hpp"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;

// Replaces an install tree with one unpacked from an archive, and can swap the replaced tree back.
// Both entry points work by names inside one open descriptor of the parent folder and hold the
// lock on the tree's marker until they return. An install goes through fixed stages: target check,
// lock, archive check, extraction, checks of the staged tree, swap. Everything up to the swap
// happens in the sibling ".staging" folder, so an early return leaves the running tree alone.
// Failures travel as plain text in std::expected.
std::string errno_text(int error) { return std::strerror(error); }

std::unexpected<std::string> cannot_update(const std::string& why) {
    return std::unexpected(std::string(kCannotUpdatePrefix) + why);
}

/// Holds the exclusive lock on the marker of the tree named `name` in the folder `parent_fd`.
/// Waits for another install; if that one swapped a new tree in meanwhile, locks the new marker.
std::expected<InstallFd, std::string> lock_tree(int parent_fd, const std::string& name) {
    // For a tree named "morvane" this is "morvane/.morvane-install", resolved from parent_fd, so
    // each pass of the loop opens whatever tree has that name at that moment.
    const std::string marker = name + "/" + std::string(kInstallMarker);
    for (;;) {
        InstallFd lock(::openat(parent_fd, marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) return cannot_update("cannot open " + marker + ": " + errno_text(errno));
        int locked;
        // LOCK_EX blocks until the holder closes its descriptor; a signal can cut the wait short,
        // which is not a failure, so the call is repeated.
        while ((locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) return cannot_update("cannot lock " + marker + ": " + errno_text(errno));
        struct stat held{}, now{};
        // The lock belongs to the opened inode, not to the name. After a swap the name leads to
        // another inode, and a lock on the old marker would exclude nobody working on the new
        // tree, so device and inode must both match before the lock counts. Otherwise this
        // descriptor closes, which drops its lock, and the loop opens the marker again.
        if (::fstat(lock.get(), &held) == 0 && ::fstatat(parent_fd, marker.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino)
            return lock;
    }
}

// Best effort: errors are dropped, and a path that does not exist is no error. Callers rely on the
// next step, such as mkdirat or a rename, to fail if something is left.
void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

/// Removes the staging folder unless the swap took it.
class StagingGuard {
public:
    // An empty path_ means there is nothing to remove, which is the state release() leaves.
    explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
    ~StagingGuard() {
        if (!path_.empty()) remove_tree(path_);
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// Only these errors mean that the kernel or file system lacks RENAME_EXCHANGE. Any other error,
// such as EACCES, is reported instead of being retried with two renames.
bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

/// Puts the tree `incoming` at `name` and the tree that was at `name` at `outgoing` (which does
/// not exist yet); answers where the replaced tree is. One atomic exchange and a rename where the
/// file system can; otherwise two renames, the first undone when the second fails. On failure the
/// tree at `name` is the one that was there.
std::expected<std::string, std::string> swap_in(int parent_fd, const std::string& incoming, const std::string& name,
                                                const std::string& outgoing, bool force_two_renames) {
    // With the exchange, `name` leads to a complete tree at every moment. For "morvane", the old
    // tree first lands at "morvane.staging" and is then renamed to "morvane.previous".
    if (!force_two_renames) {
        if (::renameat2(parent_fd, incoming.c_str(), parent_fd, name.c_str(), RENAME_EXCHANGE) == 0) {
            // The replaced tree now has the incoming name: give it its own (if that fails, it is
            // still whole where it is).
            if (::renameat(parent_fd, incoming.c_str(), parent_fd, outgoing.c_str()) != 0) return incoming;
            return outgoing;
        }
        if (!exchange_unsupported(errno)) return std::unexpected("cannot swap in the update: " + errno_text(errno));
    }
    // Between these two renames nothing is at `name`. The old tree has to move first, because a
    // rename cannot replace a folder that has content.
    if (::renameat(parent_fd, name.c_str(), parent_fd, outgoing.c_str()) != 0)
        return std::unexpected("cannot swap in the update: " + errno_text(errno));
    if (::renameat(parent_fd, incoming.c_str(), parent_fd, name.c_str()) != 0) {
        // Saved before the undo, since the next renameat may overwrite errno; the message needs
        // the reason of the first failure.
        const int error = errno;
        if (::renameat(parent_fd, outgoing.c_str(), parent_fd, name.c_str()) != 0)
            return std::unexpected("cannot swap in the update (" + errno_text(error) + "), and the running version stays at " +
                                   outgoing + ": " + errno_text(errno));
        return std::unexpected("cannot swap in the update: " + errno_text(error));
    }
    return outgoing;
}

}  // namespace

// For "/opt/morvane/bin/morvane" the root is "/opt/morvane", the relative executable "bin/morvane"
// and the folder that must be writable "/opt". "/bin/morvane" is refused, because its root would
// be "/". lstat does not follow links, so a root, marker or executable that is itself a symbolic
// link is refused too.
std::expected<InstallTarget, std::string> check_self_update(const fs::path& executable_path) {
    if (executable_path.empty() || !executable_path.is_absolute())
        return cannot_update("the path of its executable is unknown");
    const fs::path bin = executable_path.parent_path();
    const fs::path root = bin.parent_path();
    if (bin.filename() != "bin" || root.empty() || root == root.root_path())
        return cannot_update(executable_path.string() + " is not in the bin folder of an install tree");
    struct stat st{};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return cannot_update(root.string() + " is not a folder");
    const fs::path marker = root / kInstallMarker;
    if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return cannot_update(root.string() + " has no " + std::string(kInstallMarker) +
                             " (a build folder or a system package updates by other means)");
    if (::lstat(executable_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return cannot_update(executable_path.string() + " is not a regular file");
    // The staging folder and the previous version go beside the tree.
    const fs::path parent = root.parent_path();
    // Swapping renames entries of the parent folder, so write access is needed there and not just
    // inside the tree.
    if (::access(parent.c_str(), W_OK) != 0) return cannot_update("cannot write to " + parent.string() + ": " + errno_text(errno));
    return InstallTarget{root, executable_path.lexically_relative(root)};
}

std::expected<InstalledUpdate, std::string> install_update(const fs::path& executable_path, const fs::path& archive,
                                                           const ArchiveVerifier& verify, const InstallOptions& options) {
    // Runs again here even if the caller asked earlier, as the tree may have changed since; it
    // also supplies the root and the relative executable path used below.
    auto target = check_self_update(executable_path);
    if (!target) return std::unexpected(target.error());
    const fs::path parent = target->root.parent_path();
    const std::string name = target->root.filename().string();
    const std::string staging = name + ".staging";
    const std::string previous = name + ".previous";

    InstallFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return cannot_update("cannot open " + parent.string() + ": " + errno_text(errno));
    // Declared before the staging guard, so it is destroyed after it: staging is cleaned up while
    // the lock is still held. The removal of an old staging folder below also depends on the lock,
    // since that folder could otherwise belong to an install in progress.
    auto lock = lock_tree(parent_fd.get(), name);
    if (!lock) return std::unexpected(lock.error());

    // Left by an install that was cut off.
    remove_tree(parent / staging);

    InstallFd archive_fd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!archive_fd) return std::unexpected("cannot open the downloaded update: " + errno_text(errno));
    // An empty std::function would throw when called, so a missing verifier becomes an ordinary
    // error.
    if (!verify) return std::unexpected(std::string("the downloaded update has no signature check"));
    // The verifier gets "/proc/self/fd/<n>", which leads to the file already open here. Putting
    // another file at the archive's path in the meantime does not change what is read.
    if (auto verified = verify(fs::path("/proc/self/fd") / std::to_string(archive_fd.get())); !verified)
        return std::unexpected(verified.error());
    // Extraction starts at the descriptor's current offset, so it is set to the start whatever the
    // verifier did with it.
    if (::lseek(archive_fd.get(), 0, SEEK_SET) != 0)
        return std::unexpected("cannot read the downloaded update: " + errno_text(errno));

    // Fails with EEXIST if the earlier removal left anything, so extraction begins in a folder
    // created here. The umask may take bits from this mode, which the fchmod below puts back.
    if (::mkdirat(parent_fd.get(), staging.c_str(), 0755) != 0)
        return std::unexpected("cannot make " + (parent / staging).string() + ": " + errno_text(errno));
    // From here on each early return removes the staged tree.
    StagingGuard guard(parent / staging);
    InstallFd staging_fd(::openat(parent_fd.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging_fd) return std::unexpected("cannot open " + (parent / staging).string() + ": " + errno_text(errno));
    ::fchmod(staging_fd.get(), 0755);

    auto extracted = extract_release_archive(archive_fd.get(), staging_fd.get(), options.limits);
    if (!extracted) return std::unexpected(extracted.error());

    struct stat st{};
    const std::string marker(kInstallMarker);
    // A tree without the marker could be neither locked nor accepted by check_self_update, so it
    // could never be updated again.
    if (::fstatat(staging_fd.get(), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(std::string(kArchiveRefusedPrefix) + "it has no " + marker);
    const std::string executable = target->executable.string();
    // The program must be at the same relative path as the running one, for example "bin/morvane",
    // and carry at least one execute bit.
    if (::fstatat(staging_fd.get(), executable.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 0111) == 0)
        return std::unexpected(std::string(kArchiveRefusedPrefix) + "it has no program " + executable);
    if (auto libraries = check_libraries_resolve(parent / staging / target->executable); !libraries)
        return std::unexpected(libraries.error());

    // Delayed until all checks have passed, so a refused archive does not cost the user the older
    // version kept here. swap_in needs the name to be free.
    remove_tree(parent / previous);
    auto swapped = swap_in(parent_fd.get(), staging, name, previous, options.force_two_renames);
    if (!swapped) return std::unexpected(swapped.error());   // the guard removes the staged tree
    // The staging name may now hold the replaced tree, if its second rename failed; without the
    // release the guard would delete it.
    guard.release();
    return InstalledUpdate{target->root, parent / *swapped};
}

std::expected<void, std::string> restore_previous(const InstalledUpdate& installed) {
    const fs::path parent = installed.root.parent_path();
    const std::string name = installed.root.filename().string();
    const std::string previous = installed.previous.filename().string();
    InstallFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return std::unexpected("cannot restore the previous version: " + errno_text(errno));
    auto lock = lock_tree(parent_fd.get(), name);
    if (!lock) return std::unexpected("cannot restore the previous version: " + lock.error());
    // One step does both halves: the previous tree returns to `name` and the failed one takes the
    // previous name.
    if (::renameat2(parent_fd.get(), previous.c_str(), parent_fd.get(), name.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (!exchange_unsupported(errno)) return std::unexpected("cannot restore the previous version: " + errno_text(errno));
    // Without the exchange it takes three renames: "morvane" to "morvane.staging",
    // "morvane.previous" to "morvane", then "morvane.staging" to "morvane.previous". An error from
    // the last one is returned although the restored tree is already in place.
    const std::string aside = name + ".staging";
    remove_tree(parent / aside);
    auto swapped = swap_in(parent_fd.get(), previous, name, aside, true);
    if (!swapped) return std::unexpected("cannot restore the previous version: " + swapped.error());
    if (::renameat(parent_fd.get(), aside.c_str(), parent_fd.get(), previous.c_str()) != 0)
        return std::unexpected("the previous version is restored, but the failed one stays at " + aside);
    return {};
}

}  // namespace morvane::updater
