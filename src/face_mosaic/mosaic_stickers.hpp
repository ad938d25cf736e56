// The "sticker" cover of the face mosaic: the sixteen built-in pictures, custom sticker files loaded
// before rendering, and the pass that draws the sticker regions over everything else, turned with
// the face's roll when the style asks.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "face_mosaic/mosaic_canvas.hpp"
#include "face_mosaic/mosaic_records.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic {

/// Custom sticker path, exactly as the request gave it, to its picture; one map per request.
using CustomStickerMap = std::map<std::string, imaging::RgbaImage, std::less<>>;

/// The built-in stickers in table order; each is a 256 x 256 RGBA PNG of resources/stickers/.
inline constexpr std::array<std::string_view, 16> kBuiltinStickerIds = {
    "smile", "grin", "sunglasses", "wink", "star-eyes", "giggle", "mask", "clown",
    "cat",   "dog",  "bear",       "panda", "fox",      "flower", "star", "heart"};

/// What an id that names no built-in sticker gets.
inline constexpr std::string_view kFallbackStickerId = "smile";

struct BuiltinSticker {
    std::string_view id;
    imaging::RgbaImage image;
};

/// The built-in pictures, decoded on first use (once per process, safe against concurrent first
/// calls) and read-only afterwards; a picture that does not decode is left out.
std::span<const BuiltinSticker> builtin_sticker_table();

/// The built-in picture with exactly this id, or null.
const imaging::RgbaImage* find_builtin_sticker(std::string_view id);

/// Reads and decodes (to sRGB) every distinct custom path of the request: the style's, then each
/// region's in order, counting only paths that are not blank (white space alone). The first
/// failure fails the whole request, whatever style the regions use: "cannot read custom sticker "
/// + path + ": " + cause, or "cannot decode custom sticker " + path + ": " + the loader's message.
std::expected<CustomStickerMap, std::string> load_custom_stickers(const MosaicGlobalStyle& style,
                                                                  std::span<const MosaicRegion> regions);

/// The picture a sticker region shows: its own custom path if not blank, else the style's, when
/// the map holds it; otherwise the built-in picture of its own sticker id if not blank, else of
/// the style's; an unknown id gets "smile". Null when even that is missing.
const imaging::RgbaImage* sticker_picture(const MosaicGlobalStyle& style, const MosaicRegion& region,
                                          const CustomStickerMap& custom_stickers);

/// A sticker region and the expanded box the renderer gave it.
struct StickerCover {
    const MosaicRegion* region = nullptr;
    ExpandedBox box;
};

/// Draws the covers in order over the output: each picture scaled to cover its whole box (it
/// overflows along one axis), centred on it, turned clockwise by the region's roll when
/// `follow_face_roll`, bilinear-sampled and composited with premultiplied "over". Shape and
/// feather do not apply; fully transparent picture pixels leave the output as it is.
void draw_stickers(MosaicCanvas& canvas, std::span<const StickerCover> covers, const MosaicGlobalStyle& style,
                   const CustomStickerMap& custom_stickers);

}  // namespace morvane::face_mosaic
