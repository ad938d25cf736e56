/*
 * Turns a canvas preset and a slot's settings into whole-pixel geometry. place_device takes the
 * canvas from canvas_size, scales the device picture to fit it and centres the result on the
 * shifted canvas centre. The arithmetic runs in double and becomes integer in two rounding
 * helpers, which also settle NaN and out-of-range values. Nothing is kept between calls.
 */
#include "mockup/placement.hpp"

#include <algorithm>
#include <cmath>

namespace morvane::mockup {
namespace {

uint32_t round_side(double v) {
    const double r = std::round(v);
    if (!(r > 16)) return 16;  // NaN included
    return r >= 8192 ? 8192 : uint32_t(r);
}

int32_t round_i32(double v) {
    const double r = std::round(v);
    if (std::isnan(r)) return 0;
    if (r <= double(INT32_MIN)) return INT32_MIN;
    if (r >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(r);
}

}  // namespace

CanvasSize canvas_size(MockupCanvasPreset preset, uint8_t export_scale) {
    CanvasSize size{1920, 1440};
    switch (preset) {
        case MockupCanvasPreset::Ratio16x9: size = {1920, 1080}; break;
        case MockupCanvasPreset::Ratio9x16: size = {1080, 1920}; break;
        case MockupCanvasPreset::Ratio3x2: size = {1920, 1280}; break;
        case MockupCanvasPreset::Ratio2x3: size = {1280, 1920}; break;
        case MockupCanvasPreset::Ratio4x3: size = {1920, 1440}; break;
        case MockupCanvasPreset::Ratio3x4: size = {1440, 1920}; break;
        case MockupCanvasPreset::Ratio5x4: size = {1920, 1536}; break;
        case MockupCanvasPreset::Ratio4x5: size = {1536, 1920}; break;
        case MockupCanvasPreset::Ratio1x1: size = {1920, 1920}; break;
    }
    if (export_scale >= 2) size = {size.width * 2, size.height * 2};
    return size;
}

DeviceBox place_device(uint32_t device_width, uint32_t device_height, const MockupConfig& settings) {
    const CanvasSize canvas = canvas_size(settings.canvas_preset, settings.export_scale);
    const double W = canvas.width, H = canvas.height;
    const double w = std::max(device_width, 1u), h = std::max(device_height, 1u);
    const double s = std::clamp(settings.device_scale, 0.4f, 1.3f);
    // A 1000 x 2000 picture on a 1920 x 1440 canvas at scale 1 gives fw 1.92 and fh 0.72; the
    // smaller factor wins and the box is 720 x 1440.
    const double fw = s * W / w, fh = s * H / h;
    const double f = std::isnan(fh) ? fw : std::min(fw, fh);
    DeviceBox box;
    box.canvas_width = canvas.width;
    box.canvas_height = canvas.height;
    box.height = round_side(h * f);
    box.width = round_side(w * f);
    const double ox = std::clamp(settings.offset_x, -0.6f, 0.6f), oy = std::clamp(settings.offset_y, -0.6f, 0.6f);
    // Uses the side after rounding and limiting, so the box stays centred even when round_side
    // changed it: 960 - 720 / 2 = 600 in that example.
    box.x = round_i32((ox + 0.5) * W - double(box.width) / 2);
    box.y = round_i32((oy + 0.5) * H - double(box.height) / 2);
    return box;
}

}  // namespace morvane::mockup
