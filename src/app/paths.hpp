// The application's per-user folders: data (models, window theme) and cache (thumbnails, scratch
// folders), from the XDG base directories joined with the application identifier. The variables
// are read on every call, so a runner started with XDG_DATA_HOME / XDG_CACHE_HOME set uses them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::app {

inline constexpr std::string_view app_identifier = "app.morvane.desktop";

/// The resolver's description when neither the variable nor a home directory is known.
inline constexpr std::string_view unknown_path_message = "unknown path";

class PathResolver {
public:
    /// An environment variable's value, or none when unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    /// The account's home directory from the user database, or none.
    using AccountHome = std::function<std::optional<std::filesystem::path>()>;

    PathResolver(Lookup environment, AccountHome account_home)
        : environment_(std::move(environment)), account_home_(std::move(account_home)) {}

    /// The process environment and the password database.
    static PathResolver system();

    /// $XDG_DATA_HOME when absolute, else $HOME/.local/share (HOME when absolute, else the account's
    /// home), joined with the identifier. Creates nothing. Fails with "unknown path".
    std::expected<std::filesystem::path, std::string> app_data_dir() const;
    /// The same with $XDG_CACHE_HOME and .cache.
    std::expected<std::filesystem::path, std::string> app_cache_dir() const;

private:
    std::expected<std::filesystem::path, std::string> base_dir(std::string_view variable,
                                                                std::string_view fallback) const;
    std::expected<std::filesystem::path, std::string> home_dir() const;

    Lookup environment_;
    AccountHome account_home_;
};

}  // namespace morvane::app
