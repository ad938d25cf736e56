// Putting an image file on the system clipboard: a GIF as the file itself (so its animation
// survives), anything else decoded and put on as a picture. The clipboard is the platform's; this
// side only decides what goes on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace morvane::imaging {

/// What a platform clipboard offers. Calls block until the clipboard holds the content.
class ClipboardTarget {
public:
    virtual ~ClipboardTarget() = default;
    /// Straight-alpha RGBA8, rows of width * 4 bytes.
    virtual std::expected<void, std::string> put_image_rgba(uint32_t width, uint32_t height,
                                                            std::span<const uint8_t> rgba) = 0;
    virtual std::expected<void, std::string> put_files(std::span<const std::filesystem::path> files) = 0;
};

/// Failures: "cannot copy GIF to clipboard: " + cause, "cannot read image " + path + ": " + cause,
/// the loader's message unchanged, "cannot copy image to clipboard: " + cause. The clipboard keeps
/// its previous content on any failure.
std::expected<void, std::string> copy_file_to_clipboard(const std::filesystem::path& path, ClipboardTarget& clipboard);

}  // namespace morvane::imaging
