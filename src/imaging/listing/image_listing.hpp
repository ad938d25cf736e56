// The images of one folder that the compression tool can take (JPEG, PNG, WebP, GIF by extension),
// with their byte and pixel sizes, sorted by Unicode lower-cased name. Headers only are read: a
// .gif's first 10 bytes, else the content's own header (a GIF or BMP under another name included).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/compress_format.hpp"

namespace morvane::imaging {

struct ImageListEntry {
    std::string path;        ///< folder as given, "/", file name; ill-formed UTF-8 as U+FFFD
    std::string name;        ///< the file name alone, likewise
    uint64_t size_bytes = 0;
    uint32_t width = 0;      ///< stored size, no orientation applied; 0 x 0 when unreadable
    uint32_t height = 0;
    CompressFormat format = CompressFormat::Jpeg;  ///< from the extension

    bool operator==(const ImageListEntry&) const = default;
};

/// Fails only for the folder itself or an unreadable entry: "cannot read " + dir + ": " + error;
/// a folder path holding a NUL is refused with kPathHasNul before anything is opened.
std::expected<std::vector<ImageListEntry>, std::string> scan_image_dir(const std::filesystem::path& dir);

}  // namespace morvane::imaging
