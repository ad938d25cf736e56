// The release manifest the update host serves (scripts/release writes it):
//   {"version": "1.0.6", "notes": "...", "pub_date": "2025-06-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../morvane-1.0.6-linux-x86_64.tar.gz",
//                                   "signature": "<Base64 of the minisign signature file>"}}}
// `notes` and `pub_date` may be absent or null; other platforms and unknown members are passed over.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct PlatformRelease {
    std::string url;
    std::string signature;
};

struct ReleasePlatforms {
    std::optional<PlatformRelease> linux_x86_64;
};

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    ReleasePlatforms platforms;
};

/// Failure: "invalid release manifest: " + the reader's message (with its line and column).
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text);

/// The last segment of an https URL's path (query and fragment cut off), the archive's file name
/// that its signature's trusted comment names. Failure: not https, no host, or no file name.
std::expected<std::string, std::string> archive_name_of(std::string_view url);

}  // namespace morvane::updater
