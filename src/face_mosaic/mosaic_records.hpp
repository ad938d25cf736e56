// The plain records of the face-mosaic renderer: the effect and shape of a cover, the style every
// face gets, and one face region with its own overrides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::face_mosaic {

/// How a face is covered: pixel blocks, a blur, a fill with `color`, a sticker picture.
enum class MosaicStyle : uint8_t { Mosaic, Blur, Solid, Sticker };

/// Outline of the covered area: the ellipse inscribed in the box, a rectangle with rounded corners,
/// a plain rectangle. Shapes never turn with a face's roll (only stickers do).
enum class MosaicShape : uint8_t { Ellipse, RoundedRect, Rect };

/// The style applied to every face. The defaults are those of an absent member, and together the
/// style of a request that names none. The renderer limits the three ratios itself.
struct MosaicGlobalStyle {
    MosaicStyle style = MosaicStyle::Mosaic;
    MosaicShape shape = MosaicShape::Ellipse;
    double intensity = 0.45;                       ///< effect strength, limited to [0, 1]
    bool adaptive_scale = true;                    ///< block size and blur follow the face size
    double padding_ratio = 0.15;                   ///< growth per side, limited to [-0.1, 0.5]
    double feather_ratio = 0.0;                    ///< soft-edge width, limited to [0, 0.45]
    std::string color = "#18181B";                 ///< the solid fill; an invalid text gives (24, 24, 27)
    std::string sticker_id = "smile";              ///< built-in sticker
    std::optional<std::string> custom_sticker_path;  ///< tried before `sticker_id` when not blank
    bool follow_face_roll = true;                  ///< stickers turn with each region's `roll_deg`
    double min_confidence = 0.6;                   ///< for detected faces (the operations use it)
    bool high_recall = false;                      ///< for detected faces (the operations use it)

    bool operator==(const MosaicGlobalStyle&) const = default;
};

/// One face box in image pixels (top-left corner and size), with optional overrides of the style.
struct MosaicRegion {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double roll_deg = 0.0;                          ///< roll of the face, degrees clockwise on screen
    std::optional<MosaicShape> shape;               ///< none: the style's shape
    std::optional<MosaicStyle> style;               ///< none: the style's effect
    std::optional<std::string> sticker_id;          ///< none or blank: the style's sticker id
    std::optional<std::string> custom_sticker_path; ///< none or blank: the style's custom path

    bool operator==(const MosaicRegion&) const = default;
};

}  // namespace morvane::face_mosaic
