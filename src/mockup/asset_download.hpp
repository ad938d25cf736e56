// Getting one device asset onto the disk: fetched from the catalog's assets address, hashed while
// it streams into "<file>.part", moved into place only when its size and SHA-256 digest are the
// catalog's. Downloads of one file name run one at a time; the first one's file serves the rest.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "http/http_client.hpp"
#include "mockup/mockup_manager.hpp"
#include "mockup/records.hpp"

namespace morvane::mockup {

inline constexpr std::string_view kUserAgent = "Morvane/1.0.5";
inline constexpr std::string_view kNoFrameHostText = "this build has no device-frame host";
/// The error of a download that its caller abandoned (another one failed first).
inline constexpr std::string_view kAbandonedText = "device asset download abandoned";

/// What the device-frame downloads and the catalog synchronisation share.
struct MockupNetworkSettings {
    /// Certificate authorities to trust instead of the system's store (test hosts only).
    std::filesystem::path ca_file;
};

/// A new client: 10 s to connect, 30 s for each whole request, User-Agent "Morvane/1.0.5".
/// Failure: "cannot create HTTP client: " + the client's text.
std::expected<http::HttpClient, std::string> mockup_http_client(const MockupNetworkSettings& settings);

struct DownloadedAsset {
    std::filesystem::path path;
    bool cached = false;  ///< the file was already there; nothing was downloaded
};

/// Makes sure the asset `ref` is in `asset_dir`, downloading it from `assets_base_url` when it is
/// not present. Before any request it refuses a bad name, an empty address (kNoFrameHostText), an
/// address that is not HTTPS and a reference without a digest or size (an unverified file is never
/// used). The body stops once it passes `sizeBytes`; a body of another length or digest is
/// refused and its temporary file deleted. `stop` (when given) abandons the wait for the file's
/// lock or the transfer: the temporary file is left as it stands and kAbandonedText returned.
std::expected<DownloadedAsset, std::string> download_device_asset(MockupManager& manager,
                                                                  std::string_view assets_base_url,
                                                                  const std::filesystem::path& asset_dir,
                                                                  const AssetRef& ref,
                                                                  const MockupNetworkSettings& settings,
                                                                  const std::atomic<bool>* stop = nullptr);

/// The asset's address: the base without trailing "/", "/", then the name percent-encoded (every
/// byte but letters, digits, "-", ".", "_" and "~"), so no name can change the address.
std::string asset_url(std::string_view assets_base_url, std::string_view file);

}  // namespace morvane::mockup
