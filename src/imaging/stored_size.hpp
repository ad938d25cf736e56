// The stored pixel size of an image file, told by its content, for the folder listings: the
// loader's header probe for its own formats, the fixed headers of GIF and BMP for the two it does
// not decode. Headers only; nothing here decodes pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace morvane::imaging {

struct StoredSize {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const StoredSize&) const = default;
};

/// The GIF logical screen: "GIF87a" or "GIF89a", then 16-bit little-endian width and height.
/// Nothing for fewer than 10 bytes, another signature, or a zero side.
std::optional<StoredSize> gif_screen_size(std::span<const uint8_t> head);

/// "BM", the 14-byte file header, then the DIB header: the OS/2 core header (12 bytes, unsigned
/// 16-bit sides) or an info header (40, 52, 56, 64, 108 or 124 bytes, signed 32-bit sides, a
/// negative height meaning rows stored top down). Nothing for another header size, a side that is
/// not positive, or too few bytes.
std::optional<StoredSize> bmp_stored_size(std::span<const uint8_t> head);

/// Exactly the first 10 bytes of the file, as gif_screen_size reads them; nothing when the file
/// cannot be opened (open_user_file) or read.
std::optional<StoredSize> probe_gif_file_size(const std::filesystem::path& path);

/// The first 64 bytes told by sniff_image_content: a GIF or BMP size from them, the loader's
/// formats through probe_image_file (stored sides, no orientation applied). Nothing when the file
/// cannot be opened or read, is of no known content, or its header cannot be read.
std::optional<StoredSize> probe_stored_size(const std::filesystem::path& path);

}  // namespace morvane::imaging
