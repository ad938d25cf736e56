// Where a device lands on a mockup canvas: the canvas size of a preset and export scale, and the
// unrotated box of a device picture scaled, limited and offset by the slot's settings.
#pragma once

#include <cstdint>

#include "mockup/blur_shadow.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

struct CanvasSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CanvasSize&) const = default;
};

/// The preset's size, both sides doubled for an export scale of 2 or more (there is no third size).
CanvasSize canvas_size(MockupCanvasPreset preset, uint8_t export_scale);

/// Where a device lands on the canvas: the canvas size and the device's unrotated box.
struct DeviceBox {
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    DevicePlacement placement() const { return {x, y, width, height}; }
    bool operator==(const DeviceBox&) const = default;
};

/// The box of a device_width x device_height picture: the largest size that fits the canvas times
/// `deviceScale` (0.4..1.3), each side 16..8192, centred on the canvas centre moved by `offsetX` and
/// `offsetY` (fractions of the canvas, -0.6..0.6). Reads the canvas and placement fields of
/// `settings` only.
DeviceBox place_device(uint32_t device_width, uint32_t device_height, const MockupConfig& settings);

}  // namespace morvane::mockup
