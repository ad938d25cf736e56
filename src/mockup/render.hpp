// The mockup render: a canvas of a preset size painted with the request's background, and on it
// every device of the request (a catalog frame or a drawn shell) showing its screenshot, scaled,
// offset, turned and shadowed, stacked by zIndex. One synchronous call that keeps nothing; the
// export and copy jobs run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"
#include "mockup/blur_shadow.hpp"
#include "mockup/frame_assets.hpp"
#include "mockup/mockup_manager.hpp"
#include "mockup/placement.hpp"
#include "mockup/records.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

/// The raster variants a request uses, by (deviceId, variantId), as the asset preparation gives them.
using PreparedRasterDevices = std::map<std::pair<std::string, std::string>, PreparedRasterDevice>;

struct MockupRenderResult {
    imaging::RgbaImage canvas;
    uint64_t bytes_in = 0;  ///< length of the source screenshot file
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
    std::optional<std::vector<uint8_t>> colour_profile;  ///< the loader's profile of the source screenshot
};

/// The devices in drawing order: the slots sorted by zIndex (equal ones keep request order), or,
/// without slots or with an empty list, the one device of `config` showing `input` at zIndex 0.
std::vector<MockupRenderSlot> render_slots(const std::string& input, const MockupConfig& config,
                                           const std::optional<std::vector<MockupRenderSlot>>& slots);

/// The settings one slot is drawn with: its own device, screen and placement fields, and the
/// canvas preset, export scale, background and shadow of the request's `config`.
MockupConfig slot_settings(const MockupRenderSlot& slot, const MockupConfig& config);

/// A raster device at the frame picture's size: `screen` (the screen rectangle's size) laid into
/// the frame's screen rectangle through the mask, then the frame picture over it.
imaging::RgbaImage compose_raster_device(const FrameAssets& assets, const imaging::RgbaImage& screen);

/// The finished picture of a request, with the size, format and colour profile of its source
/// screenshot (the request's own `input` when it is drawn, else the first screenshot decoded).
/// Failures, the first ending the render: "All device slots must have a screenshot before
/// exporting", "cannot read " + input + ": " + cause, the loader's text, "Device assets not
/// resolved for " + deviceId + "/" + variantId, the texts of the frame decoding, background, screen
/// fitting, drawn shells and resize, "Device frame assets are not loaded for raster mockup render",
/// "no valid input screenshots provided".
std::expected<MockupRenderResult, std::string> render_mockup(MockupManager& manager, const std::string& input,
                                                             const MockupConfig& config,
                                                             const std::optional<std::vector<MockupRenderSlot>>& slots,
                                                             const PreparedRasterDevices& devices);

}  // namespace morvane::mockup
