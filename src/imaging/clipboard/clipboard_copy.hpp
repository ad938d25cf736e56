// Putting an image file on the system clipboard: a GIF as the file itself (so its animation
// survives), anything else decoded and put on as a picture. The clipboard is the platform's; this
// side only decides what goes on it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "imaging/clipboard/clipboard_target.hpp"

namespace morvane::imaging {

/// Failures: kPathHasNul for a path holding a NUL (checked first), "cannot copy GIF to clipboard: "
/// + cause, "cannot read image " + path + ": " + cause (a FIFO or device: "not a regular file"),
/// the loader's message unchanged, "cannot copy image to clipboard: " + cause. The clipboard keeps
/// its previous content on any failure.
std::expected<void, std::string> copy_file_to_clipboard(const std::filesystem::path& path, ClipboardTarget& clipboard);

}  // namespace morvane::imaging
