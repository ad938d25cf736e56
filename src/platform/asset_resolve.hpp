// The app scheme's request-to-file mapping: which table entry a request path names (with the
// fallback chain that lets the interface's own routes load the page), its media type, and the
// content security policy that goes with a page.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_table.hpp"

namespace morvane::platform {

struct ResolvedAsset {
    std::string key;                ///< the table key that was served
    std::vector<uint8_t> bytes;     ///< plain content
    std::string media_type;
    std::optional<std::string> csp; ///< for pages: the policy to send with them
};

/// The path part of an app-scheme request address: cut at the first "?" or "#", then what follows
/// the origin "app://localhost" (empty when the address does not start with it or is only that).
std::string app_request_path(std::string_view uri);

/// Percent-decodes; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

/// Maps a request path to a table entry: one trailing "/" removed, percent-decoded, empty meaning
/// "index.html", then the key, the key + ".html", the key + "/index.html" and finally "/index.html".
/// Each step down goes to `debug_log` when given. Fails with "asset not found: <path>" when even
/// "/index.html" is absent.
std::expected<ResolvedAsset, std::string> resolve_asset(
    const AssetTable& table, std::string_view request_path,
    const std::function<void(std::string_view)>& debug_log = {});

/// Media type of an embedded file: by extension for the text types, else by content signature, else
/// by extension again (unknown extensions give "text/html", none gives "application/octet-stream").
std::string asset_media_type(std::string_view key, std::span<const uint8_t> bytes);

/// The policy sent with every page: own-origin scripts and styles (plus the page's inline-script
/// digests), images and fonts from the page, the asset scheme and data URLs, no frames, no objects.
std::string page_content_security_policy(std::span<const std::string_view> inline_script_digests);

}  // namespace morvane::platform
