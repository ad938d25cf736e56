// The sticker PNGs of resources/stickers/, built into the executable (the source that defines this
// is generated at build time by embed_stickers.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace morvane::face_mosaic {

/// One PNG file: its name without ".png" and its bytes.
struct EmbeddedStickerPng {
    std::string_view id;
    std::span<const uint8_t> bytes;
};

/// Every embedded sticker file, in file-name order.
std::span<const EmbeddedStickerPng> embedded_sticker_pngs();

}  // namespace morvane::face_mosaic
