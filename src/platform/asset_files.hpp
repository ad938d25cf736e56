// The asset scheme: local files shown by the page (photos, outputs, thumbnails, fonts). Addresses
// are "asset://localhost/" + the percent-encoded absolute path; a query ("?v=...") only defeats the
// page's cache. What may be served is deliberately narrow: any page script can name any path, so
// only image, SVG and font files, and files under the app's own data and cache folders, are read.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_dirs.hpp"

namespace morvane::platform {

/// "asset://localhost/" + the path with every byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) encoded.
std::string path_to_asset_url(std::string_view absolute_path);

/// The inverse, for both "asset://localhost/%2Fhome%2F..." and "asset://localhost/home/...": the
/// decoded path (a doubled leading slash loses one), without query or fragment. Nothing for another
/// scheme or host, or a path that is not absolute.
std::optional<std::string> asset_url_to_path(std::string_view url);

struct AssetFile {
    std::filesystem::path path;   ///< resolved: no symbolic link, no "..", a regular file
    std::string media_type;       ///< never an HTML or script type
    uint64_t size = 0;
};

/// Why a request gets no bytes: 403 outside the scope, 404 when nothing is there.
struct AssetRefusal {
    int status;
    std::string reason;
};

/// Decides one request. The path is resolved first (symbolic links followed), and the rules apply
/// to the resolved file: a regular file whose extension is an image, SVG or font one, or any regular
/// file under the data or cache folder of `dirs` (served as a neutral type when it is not an image).
std::expected<AssetFile, AssetRefusal> decide_asset_access(std::string_view request_path, const AppDirs& dirs);

/// Media type of an allowed local file by its extension; "application/octet-stream" for the rest.
std::string local_file_media_type(const std::filesystem::path& path);

}  // namespace morvane::platform
