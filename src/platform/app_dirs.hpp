// Where the application keeps its per-user files: the data directory (window theme, models, web
// storage) and the cache directory (thumbnails, scratch folders), both named by the identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace morvane::platform {

/// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the identifier. Creates nothing.
/// Fails with "unknown path" when neither the variable nor a home directory is known.
std::expected<std::filesystem::path, std::string> app_data_dir();

/// $XDG_CACHE_HOME (when absolute) or ~/.cache, joined with the identifier. Creates nothing.
std::expected<std::filesystem::path, std::string> app_cache_dir();

/// Both at once, as the asset scope and the set-up hook take them; an unresolved one stays empty.
struct AppDirs {
    std::filesystem::path data;
    std::filesystem::path cache;
    static AppDirs resolve();
};

}  // namespace morvane::platform
