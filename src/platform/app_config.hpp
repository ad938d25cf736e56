// The application's fixed identity and window settings, compiled in: there is no configuration file.
// Everything the shell, the theme file and the path resolver need to agree on lives here once.
#pragma once

#include <string_view>

namespace morvane::platform {

#ifndef MORVANE_PACKAGE_VERSION
#error "MORVANE_PACKAGE_VERSION (the CMake project version) is set by the build"
#endif

/// The package as About, the update check and the release archive name it.
struct PackageInfo {
    std::string_view name;
    std::string_view version;  ///< major.minor.patch, the CMake project version
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};
inline constexpr PackageInfo kPackageInfo{"Morvane", MORVANE_PACKAGE_VERSION, "Morvane",
                                          "Image tools that run on your own computer", "morvane"};

inline constexpr std::string_view kProductName = kPackageInfo.name;
inline constexpr std::string_view kAppVersion = kPackageInfo.version;
inline constexpr std::string_view kAppIdentifier = "app.morvane.desktop";

/// The one window.
struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool center;
    bool visible;      ///< created hidden; the set-up hook maximises and shows it
    bool decorations;  ///< the system's title bar: the interface draws caption buttons only on Windows
};
inline constexpr WindowConfig kMainWindow{"main", "Morvane", 1360, 860, 1120, 720, true, false, true};

/// The scheme that serves the embedded interface, and the page the window opens.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kStartUrl = "app://localhost/";
/// The scheme that serves local files to the page (images, fonts, the app's own data and cache files).
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

/// Events the shell itself emits, as the interface's bridge module expects them.
inline constexpr std::string_view kEventWindowResized = "host://window-resized";  ///< null
inline constexpr std::string_view kEventDragEnter = "host://drag-enter";          ///< {"paths": [...]}
inline constexpr std::string_view kEventDragOver = "host://drag-over";            ///< {"x": n, "y": n}
inline constexpr std::string_view kEventDragDrop = "host://drag-drop";            ///< {"paths": [...]}
inline constexpr std::string_view kEventDragLeave = "host://drag-leave";          ///< null

#if defined(MORVANE_DEVTOOLS)
inline constexpr bool kDevtoolsEnabled = true;
#else
inline constexpr bool kDevtoolsEnabled = false;
#endif

}  // namespace morvane::platform
