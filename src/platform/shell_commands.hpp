// The shell's own small commands: show a file in the file manager, open a web or mail link, the
// application's facts, and a file's name, size and time. Plain functions over injected launchers,
// so the command layer calls them and tests record what would be started.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_manager.hpp"
#include "platform/process_launcher.hpp"

namespace morvane::platform {

struct AppInfo {
    std::string name;                ///< "Morvane"
    std::string version;             ///< "1.0.5"
    std::string os;                  ///< "linux"
    std::string arch;                ///< "x86_64"
    std::string framework_version;   ///< WebKitGTK's version at build time, "2.50.6"
};
AppInfo app_info();
/// {"name","version","os","arch","frameworkVersion"} in that order.
std::string app_info_json(const AppInfo& info);

struct FileMeta {
    std::string name;                      ///< the last component, as the file system spells it
    uint64_t size_bytes = 0;
    std::optional<uint64_t> modified_ms;   ///< none before 1970
};
/// Follows symbolic links. Fails with the system's error text, or "Invalid file path: " + the path
/// when it has no last component (the root, or a path ending in "..").
std::expected<FileMeta, std::string> file_meta(std::string_view path);
/// {"name","sizeBytes","modifiedMs"}; the name as lossy UTF-8; modifiedMs null when absent.
std::string file_meta_json(const FileMeta& meta);

/// The last component of a path as a file name, or nothing for "/", "", ".", and "..".
std::optional<std::string> path_file_name(std::string_view path);

/// A folder is opened in the file manager; anything else is shown selected in its folder. Without a
/// file manager on the bus, `xdg-open` opens the folder (for a file, its nearest existing parent
/// folder: never the file itself, which would run its handler). Fails with
/// "cannot open File Explorer: " + the system's error text when xdg-open cannot be started.
std::expected<void, std::string> reveal_in_finder(std::string_view path, FileManager& files, ProcessLauncher& launcher);

/// The checks of `open_external_url`, in order; gives the trimmed URL or the first failure:
/// "only http://, https://, and mailto: URLs are allowed", "URL contains invalid whitespace or
/// control characters", "URL contains disallowed characters".
std::expected<std::string, std::string> check_external_url(std::string_view url);

/// The checks, then `xdg-open <url>`; "cannot open URL: " + the system's error text when it
/// cannot be started.
std::expected<void, std::string> open_external_url(std::string_view url, ProcessLauncher& launcher);

}  // namespace morvane::platform
