// The painted backgrounds of mockups: transparent, a solid colour, a two-colour linear gradient,
// a built-in art preset (linear stops with elliptical glows) or a picture from disk scaled to
// cover, optionally blurred. Gradients are dithered so slow ramps show no bands in 8 bits.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "imaging/rgba_image.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

/// A width x height picture of the background. Refused colour texts and unknown preset ids fall
/// back to fixed colours and never fail; only a picture background can fail: "cannot read
/// background image " + path + ": " + cause, the loader's text, or the resize's text. Keeps no
/// state; any thread may call it.
std::expected<imaging::RgbaImage, std::string> render_background(uint32_t width, uint32_t height,
                                                                 const MockupBackgroundConfig& config);

}  // namespace morvane::mockup
