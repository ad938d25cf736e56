// XDG base directories joined with the application identifier.
#include "platform/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/app_config.hpp"

namespace morvane::platform {
namespace {

std::expected<std::filesystem::path, std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
    // No HOME: the password database still knows the account's home.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit; 16 KiB is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // checked. pw_dir points into buffer, and the returned path copies it before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string("unknown path"));
}

// A usable variable skips both the home lookup and the fallback: XDG_DATA_HOME=/srv/d gives
// /srv/d/app.morvane.desktop, while HOME=/home/u alone gives
// /home/u/.local/share/app.morvane.desktop.
std::expected<std::filesystem::path, std::string> base_dir(const char* variable, const char* fallback) {
    // The XDG rules ignore a relative value.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return std::filesystem::path(value) / kAppIdentifier;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / fallback / kAppIdentifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() { return base_dir("XDG_DATA_HOME", ".local/share"); }

std::expected<std::filesystem::path, std::string> app_cache_dir() { return base_dir("XDG_CACHE_HOME", ".cache"); }

AppDirs AppDirs::resolve() {
    AppDirs dirs;
    // The error text is dropped here; is_inside treats the empty path as containing nothing.
    if (auto data = app_data_dir()) dirs.data = *data;
    if (auto cache = app_cache_dir()) dirs.cache = *cache;
    return dirs;
}

}  // namespace morvane::platform
