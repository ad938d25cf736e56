// What a platform clipboard offers the tools that copy a picture or a file. The shell implements it
// on the system clipboard; tests implement it with a recorder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace morvane::imaging {

/// Calls block until the clipboard holds the content; a failure leaves the previous content.
class ClipboardTarget {
public:
    virtual ~ClipboardTarget() = default;
    /// Straight-alpha RGBA8, rows of width * 4 bytes.
    virtual std::expected<void, std::string> put_image_rgba(uint32_t width, uint32_t height,
                                                            std::span<const uint8_t> rgba) = 0;
    virtual std::expected<void, std::string> put_files(std::span<const std::filesystem::path> files) = 0;
};

}  // namespace morvane::imaging
