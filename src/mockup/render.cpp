// Float arithmetic here must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/render.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <variant>

#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"
#include "mockup/background.hpp"
#include "mockup/primitives.hpp"
#include "mockup/resize_blend.hpp"

namespace morvane::mockup {

namespace {

constexpr uint32_t kMinDeviceSide = 16;
constexpr uint32_t kMaxDeviceSide = 8192;

/// A side of the box: rounded half away from zero, saturated, then limited.
uint32_t device_side(double value) {
    return std::clamp(imaging::saturating_cast<uint32_t>(std::round(value)), kMinDeviceSide, kMaxDeviceSide);
}

/// The turn a slot is drawn with; a turn that is not a number is none.
float clamped_rotation(float degrees) {
    if (std::isnan(degrees)) return 0;
    return std::clamp(degrees, -45.0f, 45.0f);
}

/// The source screenshot's facts, noted once per decoded file.
struct SourceNote {
    uint64_t bytes = 0;
    imaging::SourceFormat format = imaging::SourceFormat::Png;
    std::optional<std::vector<uint8_t>> profile;
};

/// Shadow first, then the device: at its integer position when it is not turned, else about the
/// box centre.
void draw_device(imaging::RgbaImage& canvas, const imaging::RgbaImage& device, const DeviceBox& box, float rotation) {
    if (std::abs(rotation) < 0.001f) {
        composite_over(canvas, device, box.x, box.y);
    } else {
        draw_image_rotated(canvas, device, float(box.x) + float(box.width) / 2, float(box.y) + float(box.height) / 2,
                           rotation);
    }
}

}  // namespace

CanvasSize canvas_size(MockupCanvasPreset preset, uint8_t export_scale) {
    CanvasSize size;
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
    if (export_scale >= 2) {
        size.width *= 2;
        size.height *= 2;
    }
    return size;
}

DeviceBox place_device(uint32_t device_width, uint32_t device_height, const MockupConfig& settings) {
    const CanvasSize canvas = canvas_size(settings.canvas_preset, settings.export_scale);
    const double W = canvas.width, H = canvas.height;
    const double w = std::max(device_width, 1u), h = std::max(device_height, 1u);
    const double s = std::clamp(settings.device_scale, 0.4f, 1.3f);
    const double across = s * W / w, down = s * H / h;
    const double f = std::isnan(down) ? across : std::min(across, down);
    DeviceBox box;
    box.canvas_width = canvas.width;
    box.canvas_height = canvas.height;
    box.height = device_side(h * f);
    box.width = device_side(w * f);
    const double ox = std::clamp(settings.offset_x, -0.6f, 0.6f), oy = std::clamp(settings.offset_y, -0.6f, 0.6f);
    box.x = imaging::saturating_cast<int32_t>(std::round((ox + 0.5) * W - double(box.width) / 2));
    box.y = imaging::saturating_cast<int32_t>(std::round((oy + 0.5) * H - double(box.height) / 2));
    return box;
}

std::vector<MockupRenderSlot> render_slots(const std::string& input, const MockupConfig& config,
                                           const std::optional<std::vector<MockupRenderSlot>>& slots) {
    if (slots && !slots->empty()) {
        std::vector<MockupRenderSlot> order = *slots;
        std::stable_sort(order.begin(), order.end(),
                         [](const MockupRenderSlot& a, const MockupRenderSlot& b) { return a.z_index < b.z_index; });
        return order;
    }
    MockupRenderSlot only;
    only.input = input;
    only.device = config.device;
    only.screen_fit = config.screen_fit;
    only.contain_fill_color = config.contain_fill_color;
    only.screen_pan_x = config.screen_pan_x;
    only.screen_pan_y = config.screen_pan_y;
    only.screen_window_scale = config.screen_window_scale;
    only.screen_avoid_notch = config.screen_avoid_notch;
    only.screen_window_radius = config.screen_window_radius;
    only.screen_window_shadow = config.screen_window_shadow;
    only.screen_bg_source = config.screen_bg_source;
    only.screen_background = config.screen_background;
    only.device_scale = config.device_scale;
    only.offset_x = config.offset_x;
    only.offset_y = config.offset_y;
    only.rotation_deg = config.rotation_deg;
    only.z_index = 0;
    return {std::move(only)};
}

MockupConfig slot_settings(const MockupRenderSlot& slot, const MockupConfig& config) {
    MockupConfig settings;
    settings.device = slot.device;
    settings.screen_fit = slot.screen_fit;
    settings.contain_fill_color = slot.contain_fill_color;
    settings.screen_pan_x = slot.screen_pan_x;
    settings.screen_pan_y = slot.screen_pan_y;
    settings.screen_window_scale = slot.screen_window_scale;
    settings.screen_avoid_notch = slot.screen_avoid_notch;
    settings.screen_window_radius = slot.screen_window_radius;
    settings.screen_window_shadow = slot.screen_window_shadow;
    settings.screen_bg_source = slot.screen_bg_source;
    settings.screen_background = slot.screen_background;
    settings.canvas_preset = config.canvas_preset;
    settings.export_scale = config.export_scale;
    settings.device_scale = slot.device_scale;
    settings.offset_x = slot.offset_x;
    settings.offset_y = slot.offset_y;
    settings.rotation_deg = slot.rotation_deg;
    settings.background = config.background;
    settings.shadow = config.shadow;
    return settings;
}

imaging::RgbaImage compose_raster_device(const FrameAssets& assets, const imaging::RgbaImage& screen) {
    const uint32_t Wf = assets.frame.width, Hf = assets.frame.height;
    imaging::RgbaImage device{Wf, Hf, std::vector<uint8_t>(imaging::RgbaImage::byte_size(Wf, Hf))};
    const ScreenRect& rect = assets.screen;
    // The screen image has the rectangle's size; a smaller one (never made so) is not read past.
    const uint32_t rows = rect.y < Hf ? std::min({rect.height, Hf - rect.y, screen.height}) : 0;
    const uint32_t cols = rect.x < Wf ? std::min({rect.width, Wf - rect.x, screen.width}) : 0;
    const bool planes_fit = assets.mask.size() == size_t(Wf) * Hf &&
                            screen.pixels.size() == imaging::RgbaImage::byte_size(screen.width, screen.height);
    if (planes_fit) {
        for (uint32_t row = 0; row < rows; ++row) {
            const size_t frame_index = size_t(rect.y + row) * Wf + rect.x;
            const uint8_t* mask = assets.mask.data() + frame_index;
            const uint8_t* from = screen.pixels.data() + size_t(row) * screen.width * 4;
            uint8_t* to = device.pixels.data() + frame_index * 4;
            for (uint32_t col = 0; col < cols; ++col) {
                const uint32_t m = mask[col];
                if (m == 0) continue;
                const uint8_t* s = from + size_t(col) * 4;
                uint8_t* d = to + size_t(col) * 4;
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = uint8_t((m * s[3] + 127) / 255);
            }
        }
    }
    composite_over(device, assets.frame, 0, 0);
    return device;
}

}  // namespace morvane::mockup
