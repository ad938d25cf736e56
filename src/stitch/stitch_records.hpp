// The plain records of the stitch tool: the slots the layout screen sends, the two requests (save
// to a file, copy to the clipboard), the composed canvas and the two results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::stitch {

inline constexpr uint8_t kDefaultStitchQuality = 92;
inline constexpr uint64_t kMaxCanvasPixels = 100'000'000;

/// How a slot's image meets its rectangle: fill it and crop, or fit inside it.
enum class StitchFit : uint8_t { Cover, Contain };

/// One image on the canvas. Pan and zoom matter for cover only; the turn and mirrors are applied
/// to the image before fitting.
struct StitchSlot {
    std::string input;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t radius = 0;
    StitchFit fit = StitchFit::Cover;
    double pan_x = 0.0;   ///< -1 left .. 1 right
    double pan_y = 0.0;   ///< -1 top .. 1 bottom
    double zoom = 1.0;    ///< 1..4 extra magnification of the crop
    uint16_t rotate = 0;  ///< 0, 90, 180 or 270 clockwise
    bool flip_h = false;
    bool flip_v = false;

    bool operator==(const StitchSlot&) const = default;
};

struct StitchRequest {
    std::string output;
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    std::optional<std::string> background;
    bool transparent_background = false;
    imaging::OutputFormat format = imaging::OutputFormat::Png;
    uint8_t quality = kDefaultStitchQuality;  ///< clamped to 10..100 when used
    bool overwrite = false;
    std::vector<StitchSlot> slots;

    bool operator==(const StitchRequest&) const = default;
};

/// The same canvas as StitchRequest, always encoded as PNG for the clipboard.
struct StitchClipboardRequest {
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    std::optional<std::string> background;
    bool transparent_background = false;
    std::vector<StitchSlot> slots;

    bool operator==(const StitchClipboardRequest&) const = default;
};

/// The canvas (straight alpha), the warnings met on the way (one per code) and the background
/// colour a JPEG output is flattened onto.
struct StitchComposition {
    imaging::RgbaImage canvas;
    std::vector<imaging::ConversionWarning> warnings;
    imaging::RgbColor background = imaging::kWhite;
};

struct StitchResult {
    std::string output;  ///< the path written
    imaging::OutputFormat format = imaging::OutputFormat::Png;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes_out = 0;
    uint64_t slot_count = 0;
    std::optional<uint8_t> quality;  ///< none for PNG
    bool lossless = false;
    uint64_t elapsed_ms = 0;
    std::vector<imaging::ConversionWarning> warnings;

    bool operator==(const StitchResult&) const = default;
};

struct StitchClipboardResult {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t slot_count = 0;
    uint64_t elapsed_ms = 0;

    bool operator==(const StitchClipboardResult&) const = default;
};

}  // namespace morvane::stitch
