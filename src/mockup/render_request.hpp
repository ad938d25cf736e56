// The mockup render's request as plain records: the canvas settings, the device slots with their
// screen settings, the device selection (a catalog frame or a drawn shell), the background and
// shadow settings, and the defaults the interface relies on when it leaves a field out. The JSON
// forms live in the command layer; nothing here clamps: the render limits each value where it uses
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/encoders/encoders.hpp"

namespace morvane::mockup {

using imaging::OutputFormat;

/// How the screenshot fills the screen area.
enum class ScreenFit : uint8_t { Cover, Contain, Window, Stretch };

/// Backdrop of "window" mode: the canvas background, or the slot's own screen background.
enum class ScreenBgSource : uint8_t { MatchCanvas, Custom };

enum class MockupBackgroundMode : uint8_t { Transparent, Solid, Gradient, Image };

enum class MockupShadowPreset : uint8_t { None, Soft, Floating, Dramatic };

enum class MockupCanvasPreset : uint8_t {
    Ratio16x9,
    Ratio9x16,
    Ratio3x2,
    Ratio2x3,
    Ratio4x3,
    Ratio3x4,
    Ratio5x4,
    Ratio4x5,
    Ratio1x1,
};

enum class BrowserShell : uint8_t {
    SafariLight,
    SafariDark,
    ChromeLight,
    ChromeDark,
    MinimalLight,
    MinimalDark,
    CardPlain,
};

struct MockupBackgroundConfig {
    MockupBackgroundMode mode = MockupBackgroundMode::Gradient;
    std::optional<std::string> preset_id;  ///< art preset of gradient mode; none: the two colours
    std::string solid_color = "#E5E7EB";
    std::string gradient_from = "#E2E8F0";
    std::string gradient_to = "#F8FAFC";
    float gradient_angle_deg = 135;
    std::optional<std::string> image_path;
    float image_blur = 0;  ///< for a painted area whose longer side is 1920 pixels
    bool operator==(const MockupBackgroundConfig&) const = default;
};

/// What a config's `background` is when the request leaves it out (a record given as {} instead
/// takes the per-field defaults above, which name no preset).
inline MockupBackgroundConfig default_mockup_background() {
    MockupBackgroundConfig background;
    background.preset_id = "gradient-vivid";
    return background;
}

/// What a config's or slot's `screenBackground` is when the request leaves it out.
inline MockupBackgroundConfig default_screen_background() {
    MockupBackgroundConfig background;
    background.preset_id = "cosmic-aurora";
    background.solid_color = "#1F2937";
    background.gradient_from = "#1E1B4B";
    background.gradient_to = "#312E81";
    return background;
}

struct MockupShadowConfig {
    MockupShadowPreset preset = MockupShadowPreset::Soft;
    float opacity = 0.26f;
    float blur_ratio = 0.045f;      ///< of the device's longer side
    float offset_y_ratio = 0.025f;   ///< downward, of the device's longer side
    bool operator==(const MockupShadowConfig&) const = default;
};

/// A device variant of the catalog, drawn from its frame and mask pictures.
struct RasterDeviceSelection {
    std::string device_id;
    std::string variant_id;
    bool rotated = false;  ///< turn the frame a quarter counter-clockwise before use
    bool operator==(const RasterDeviceSelection&) const = default;
};

/// A drawn device: a browser window or a plain card.
struct ProceduralDeviceSelection {
    BrowserShell shell = BrowserShell::SafariLight;
    std::string address_bar_text;
    float corner_radius = 12;
    bool show_border = true;
    bool operator==(const ProceduralDeviceSelection&) const = default;
};

/// Tagged by "kind": "raster" or "procedural".
using MockupDeviceSelection = std::variant<RasterDeviceSelection, ProceduralDeviceSelection>;

inline constexpr float kDefaultScreenWindowScale = 0.86f;
inline constexpr float kDefaultScreenWindowRadius = 12;
inline constexpr float kDefaultDeviceScale = 0.8f;

struct MockupConfig {
    MockupDeviceSelection device;
    ScreenFit screen_fit = ScreenFit::Cover;
    std::string contain_fill_color = "#000000";  ///< or "auto": the screenshot's mean border colour
    float screen_pan_x = 0;
    float screen_pan_y = 0;
    float screen_window_scale = kDefaultScreenWindowScale;
    bool screen_avoid_notch = true;
    float screen_window_radius = kDefaultScreenWindowRadius;
    bool screen_window_shadow = true;
    ScreenBgSource screen_bg_source = ScreenBgSource::MatchCanvas;
    MockupBackgroundConfig screen_background = default_screen_background();
    MockupCanvasPreset canvas_preset = MockupCanvasPreset::Ratio4x3;
    uint8_t export_scale = 1;  ///< 2 or more doubles both canvas sides; 0 and 1 keep them
    float device_scale = kDefaultDeviceScale;
    float offset_x = 0;
    float offset_y = 0;
    float rotation_deg = 0;
    MockupBackgroundConfig background = default_mockup_background();
    MockupShadowConfig shadow;
    bool operator==(const MockupConfig&) const = default;
};

/// One device of a multi-device canvas; the canvas settings always come from the request's config.
struct MockupRenderSlot {
    std::string input;
    MockupDeviceSelection device;
    ScreenFit screen_fit = ScreenFit::Cover;
    std::string contain_fill_color = "#000000";
    float screen_pan_x = 0;
    float screen_pan_y = 0;
    float screen_window_scale = kDefaultScreenWindowScale;
    bool screen_avoid_notch = true;
    float screen_window_radius = kDefaultScreenWindowRadius;
    bool screen_window_shadow = true;
    ScreenBgSource screen_bg_source = ScreenBgSource::MatchCanvas;
    MockupBackgroundConfig screen_background = default_screen_background();
    float device_scale = kDefaultDeviceScale;
    float offset_x = 0;
    float offset_y = 0;
    float rotation_deg = 0;
    int32_t z_index = 0;  ///< lower values drawn first; equal values keep request order
    bool operator==(const MockupRenderSlot&) const = default;
};

inline constexpr uint8_t kDefaultMockupQuality = 92;

struct MockupExportRequest {
    std::string input;
    std::string output;
    bool overwrite = false;
    MockupConfig config;
    /// None or empty: the single device of `config` with `input`.
    std::optional<std::vector<MockupRenderSlot>> slots;
    OutputFormat format = OutputFormat::Jpeg;
    uint8_t quality = kDefaultMockupQuality;  ///< any 0..255 here; the job limits it to 10..100
    bool operator==(const MockupExportRequest&) const = default;
};

/// The copy is always PNG.
struct MockupCopyRequest {
    std::string input;
    MockupConfig config;
    std::optional<std::vector<MockupRenderSlot>> slots;
    bool operator==(const MockupCopyRequest&) const = default;
};

}  // namespace morvane::mockup
