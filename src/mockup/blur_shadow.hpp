// The soft effects of the mockup render: a Gaussian-like blur (three box passes) for blurred
// picture backgrounds and shadows, and the two-layer drop shadow a device casts on the canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

/// Three rounds of a horizontal and a vertical box pass over a width x height plane of floats
/// (rows from the top), edges repeated. The box is 2r + 1 wide with r = max(round(n / 1.732), 1)
/// for n = round(sigma); n = 0, a zero side or a plane shorter than width x height returns a copy.
std::vector<float> triple_box_blur(std::span<const float> plane, uint32_t width, uint32_t height, float sigma);

/// Blurs the colour of `image` in place at `sigma` pixels of that image, working on at most 960
/// pixels on the longer side, and makes it opaque. Nothing happens for sigma <= 0.4 or a zero
/// side; a resize that fails leaves the image as it was.
void blur_opaque_image(imaging::RgbaImage& image, float sigma);

/// The shadow a configuration asks for after its preset has scaled and limited it: opacity,
/// blur and downward offset, the last two as fractions of the object's longer side.
struct EffectiveShadow {
    float opacity = 0;
    float blur = 0;
    float offset = 0;
    bool operator==(const EffectiveShadow&) const = default;
};

/// None for the preset "none" and for an opacity that ends at 0.001 or less: nothing is drawn.
std::optional<EffectiveShadow> effective_shadow(const MockupShadowConfig& shadow);

/// The unrotated box of a device on the canvas; it turns about its centre.
struct DevicePlacement {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const DevicePlacement&) const = default;
};

/// The shadow of the exact outline of a device: `silhouette` (255 solid, 0 empty, rows from the
/// top) is stretched onto the placement, turned by `rotation_deg` clockwise about its centre,
/// rasterised and blurred on a plane of at most 512 pixels on the longer side, then sampled over
/// the whole canvas. An empty or short silhouette draws nothing.
void draw_silhouette_shadow(imaging::RgbaImage& canvas, std::span<const uint8_t> silhouette,
                            uint32_t silhouette_width, uint32_t silhouette_height, const DevicePlacement& placement,
                            float rotation_deg, const MockupShadowConfig& shadow);

/// The shadow of a rounded rectangle turned by `rotation_deg` about its centre, computed from its
/// distance field; only the turned box's bounds grown by the blur margin are touched.
void draw_box_shadow(imaging::RgbaImage& canvas, int32_t x, int32_t y, uint32_t width, uint32_t height,
                     float corner_radius, float rotation_deg, const MockupShadowConfig& shadow);

}  // namespace morvane::mockup
