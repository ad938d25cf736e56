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

/// What an image file's first bytes say it is: the loader's formats, then GIF and BMP, which the
/// loader does not decode but whose sizes the folder listings still show.
enum class ImageContent : uint8_t { Jpeg, Png, Webp, Heic, Tiff, Gif, Bmp };

/// Content by magic bytes: the loader's rules (below), then "GIF87a" or "GIF89a", then "BM";
/// nothing for other RIFF forms and anything unknown.
std::optional<ImageContent> sniff_image_content(std::span<const uint8_t> bytes);

/// The loader's format of a content; nothing for GIF and BMP.
std::optional<SourceFormat> loader_format(ImageContent content);

/// Format by magic bytes; nothing for GIF, BMP, other RIFF forms and anything unknown.
std::optional<SourceFormat> sniff_image_format(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging
