// Input formats the loader recognises by content, never by file name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvane::imaging {

/// The stored value is part of the wire contract (replies carry the text form).
enum class SourceFormat : uint8_t { Jpeg = 0, Png = 1, Webp = 2, Heic = 3, Tiff = 4 };

/// "jpeg", "png", "webp", "heic" or "tiff".
std::string_view source_format_name(SourceFormat format);

/// Format by magic bytes; nothing for GIF, BMP, other RIFF forms and anything unknown.
std::optional<SourceFormat> sniff_image_format(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging
