// Rules over a loaded catalog that need no file: the application-version filter, the variant
// look-up and the names of the pictures a catalog references.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "mockup/records.hpp"

namespace morvane::mockup {

/// The version a device's `minAppVersion` is compared with.
inline constexpr std::string_view kAppVersion = "1.0.5";

/// (major, minor, patch) of a version text: white space trimmed, leading lower-case "v"s dropped,
/// the part before the first "-" kept, split at "."; a missing minor or patch is 0, pieces after
/// the third are ignored. Each piece is an optional "+" and decimal digits up to 4294967295; any
/// other piece makes the whole text unreadable (none).
std::optional<std::array<uint32_t, 3>> parse_app_version(std::string_view text);

/// Drops the devices whose readable `minAppVersion` names a later version than kAppVersion; a
/// minimum that cannot be read keeps its device. Order and categories are left as they are.
void drop_devices_for_later_versions(MockupManifest& manifest);

/// A variant is named by its key: the device id, "/" and the variant id.
std::string variant_key(const MockupDeviceEntry& device, const MockupVariantEntry& variant);

/// The first device whose id equals `device_id` and its first variant whose id equals
/// `variant_id` (exact comparisons). "Unknown device id: " + id, or "Unknown variant '" + variant
/// + "' for device '" + device + "'".
std::expected<std::pair<const MockupDeviceEntry*, const MockupVariantEntry*>, std::string> find_mockup_variant(
    const MockupManifest& manifest, std::string_view device_id, std::string_view variant_id);

/// The `file` names of every frame, mask and thumbnail reference, trimmed of white space.
std::set<std::string, std::less<>> referenced_asset_names(const MockupManifest& manifest);

}  // namespace morvane::mockup
