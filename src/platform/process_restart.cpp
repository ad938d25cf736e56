// The saved executable path, the roll-back of a failed restart and execv.
#include "platform/process_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/process_launcher.hpp"

namespace morvane::platform {
namespace {
std::string& saved() {
    static std::string path;
    return path;
}

std::mutex& rollback_mutex() {
    static std::mutex m;
    return m;
}
// Guarded by rollback_mutex; an empty function means there is nothing to roll back.
std::function<std::expected<void, std::string>()>& rollback_slot() {
    static std::function<std::expected<void, std::string>()> rollback;
    return rollback;
}
std::atomic<bool> g_restart_requested{false};

/// The failure text, after putting the previous version back if an install left a way to.
std::string fail_with_rollback(std::string reason) {
    std::function<std::expected<void, std::string>()> rollback;
    {
        std::lock_guard lock(rollback_mutex());
        // Taking the callback out under the lock makes it run at most once, and calling it after
        // the lock is released lets it use set_restart_rollback without a deadlock.
        rollback = std::exchange(rollback_slot(), nullptr);
    }
    if (!rollback) return reason;
    if (auto restored = rollback(); !restored) return reason + "; " + restored.error();
    return reason + "; the previous version is back in place";
}

/// Descriptors above 2 must not reach the new image. close_range where the kernel has it (5.11),
/// else each open descriptor by hand.
void mark_descriptors_close_on_exec() {
    // The range from 3 to the largest unsigned number covers every possible descriptor in one
    // call; a non-zero result leads to the /proc walk.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Names such as . and .. hold no number and are skipped; the directory's own descriptor is
        // closed below.
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}
}  // namespace

void save_executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On a failed read the saved path stays as it was, and an empty one makes both restart
    // functions refuse.
    if (!ec) saved() = exe.string();
}

void save_executable_path(std::string path) { saved() = std::move(path); }

const std::string& saved_executable_path() { return saved(); }

void set_restart_rollback(std::function<std::expected<void, std::string>()> rollback) {
    // A later call replaces the earlier rollback, and an empty function clears it.
    std::lock_guard lock(rollback_mutex());
    rollback_slot() = std::move(rollback);
}

std::expected<void, std::string> check_restart_ready() {
    const std::string& path = saved();
    if (path.empty()) return std::unexpected(std::string("cannot restart: the executable's path is unknown"));
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(fail_with_rollback("cannot restart: " + system_error_text(errno)));
    // stat follows symbolic links, so a link to an executable file passes; a directory fails the
    // S_ISREG test even though it may carry execute permission.
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return std::unexpected(fail_with_rollback("cannot restart: " + path + " is not an executable file"));
    return {};
}

std::string restart_process() {
    const std::string& path = saved();
    if (path.empty()) return "cannot restart: the executable's path is unknown";
    mark_descriptors_close_on_exec();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    // execv returns only on failure. The error text is built before the rollback runs, so calls
    // made by the rollback cannot change the errno that is reported.
    return fail_with_rollback("cannot restart: " + system_error_text(errno));
}

void request_restart() { g_restart_requested.store(true); }
bool restart_requested() { return g_restart_requested.load(); }

}  // namespace morvane::platform
