// XDG base directories joined with the application identifier.
#include "app/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace morvane::app {
namespace {

// Finds a per-user folder by trying sources in order: the XDG variable, then HOME, then the
// account's entry in the password database. A value that is unset, empty or relative is passed
// over for the next source, and only when all of them fail does the caller get an error. Nothing
// is cached and no folder is created.
bool is_absolute_text(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '/'; }

std::optional<std::filesystem::path> password_database_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, hence the separate check of `found`.
    // The path is copied out because `pw_dir` points into the local buffer.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

}  // namespace

PathResolver PathResolver::system() {
    return PathResolver(
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        password_database_home);
}

std::expected<std::filesystem::path, std::string> PathResolver::home_dir() const {
    // An empty std::function would throw when called, so an unset look-up counts as no value.
    if (auto home = environment_ ? environment_("HOME") : std::nullopt; is_absolute_text(home))
        return std::filesystem::path(*home);
    if (auto home = account_home_ ? account_home_() : std::nullopt; home && home->is_absolute()) return *home;
    return std::unexpected(std::string(unknown_path_message));
}

std::expected<std::filesystem::path, std::string> PathResolver::base_dir(std::string_view variable,
                                                                       std::string_view fallback) const {
    // The XDG rules ignore a relative value.
    if (auto value = environment_ ? environment_(variable) : std::nullopt; is_absolute_text(value))
        return std::filesystem::path(*value) / app_identifier;
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    // With HOME=/home/ada and no XDG_CACHE_HOME, the cache folder is
    // /home/ada/.cache/app.morvane.desktop. `fallback` must be relative, as an absolute one would
    // replace the home part.
    return *home / fallback / app_identifier;
}

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
    return base_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> PathResolver::app_cache_dir() const {
    return base_dir("XDG_CACHE_HOME", ".cache");
}

}  // namespace morvane::app
