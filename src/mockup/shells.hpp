// Devices the program draws instead of taking them from the catalog: three browser window styles,
// each light or dark (a toolbar with window dots, tabs or an address bar above the screenshot),
// and a plain rounded card showing the screenshot alone. Needs no download, so works offline.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "mockup/placement.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

/// The address text longer than this (in characters) is cut before it is laid out: a bar shows
/// far less, and the layout's cost grows with the text.
inline constexpr size_t kMaxAddressBarChars = 4096;

enum class DrawnShadowKind : uint8_t {
    RoundedBox,  ///< the box's rounded rectangle with `corner_radius`
    Silhouette,  ///< the outline of `silhouette`, the alpha plane of `image`
};

struct DrawnDevice {
    imaging::RgbaImage image;  ///< box.width x box.height
    DeviceBox box;
    float corner_radius = 0;
    DrawnShadowKind shadow = DrawnShadowKind::RoundedBox;
    std::vector<uint8_t> silhouette;  ///< one byte a pixel, rows from the top; only for Silhouette
};

/// The toolbar height of a shell over a screenshot `screenshot_width` pixels wide, before the
/// device is scaled to its box; 0 for "card-plain".
uint32_t browser_toolbar_height(BrowserShell shell, uint32_t screenshot_width);

/// The device image of a drawn slot at its box size, with the shadow the render is to paint for
/// it. The screenshot fills the content area below the toolbar by `settings.screen_fit` (a card
/// always stretches it to its box). Errors are the texts of resize_rgba, fit_screen_content and
/// compose_window_screen, unchanged.
std::expected<DrawnDevice, std::string> build_drawn_device(const imaging::RgbaImage& screenshot,
                                                           const MockupConfig& settings,
                                                           const ProceduralDeviceSelection& selection);

/// Draws the toolbar of `shell` in rows 0 .. toolbar_height - 1 of `image` (whose background the
/// caller has filled): window dots, the shell's tabs or address bar with `address_bar_text`, and
/// a hairline separator in its last row. Nothing for "card-plain".
void draw_browser_toolbar(imaging::RgbaImage& image, BrowserShell shell, uint32_t toolbar_height,
                          std::string_view address_bar_text);

/// Clears the pixels outside a rounded outline of `radius` and fades the alpha along it; with
/// `show_border`, a faint line (white on dark shells, else black) lies just inside it. The radius
/// is limited to half the shorter side, and for a browser shell (not a card) to 64 pixels.
void round_device_corners(imaging::RgbaImage& image, float radius, bool show_border, bool dark, bool card);

/// `text` trimmed of white space and cut to kMaxAddressBarChars characters (never inside one).
std::string_view address_text_for_layout(std::string_view text);

}  // namespace morvane::mockup
