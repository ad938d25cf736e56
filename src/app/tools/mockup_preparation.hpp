// Putting a raster device's pictures on disk before it is shown or composited: one variant for
// the interface (its thumbnail alone, or all three pictures at once), or every raster variant of
// an export or copy request.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/tools/mockup_store.hpp"
#include "mockup/mockup_manager.hpp"

namespace morvane::mockup {

/// (deviceId, variantId) of a raster device selection.
using VariantSelection = std::pair<std::string, std::string>;

/// With `thumb_only`, downloads the thumbnail and reports the frame and mask only when already
/// present; otherwise downloads the three pictures at the same time, and the first failure ends
/// the call and abandons the other two. Blocks the calling thread.
std::expected<EnsureDeviceAssetsResult, std::string> ensure_variant_assets(const MockupHost& host,
                                                                           MockupManager& manager,
                                                                           const std::string& device_id,
                                                                           const std::string& variant_id,
                                                                           bool thumb_only);

/// Every distinct raster selection prepared in turn (none: a drawn shell), with the variant entry
/// of the catalog as first loaded. No raster selection: an empty map, without reading anything.
std::expected<std::map<VariantSelection, PreparedRasterDevice>, std::string> ensure_device_assets(
    const MockupHost& host, MockupManager& manager, std::span<const std::optional<VariantSelection>> selections);

}  // namespace morvane::mockup
