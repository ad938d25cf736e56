// The two blocking jobs of the stitch tool: compose and save as one image file, and compose to a
// PNG in a scratch folder for the clipboard (the command layer copies and deletes it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "stitch/stitch_records.hpp"

namespace morvane::stitch {

inline constexpr const char* kClipboardScratchFolder = "stitch-clipboard";

/// Refuses an output that names one of the slot images (whatever `overwrite` says), composes,
/// encodes without metadata (JPEG flattened onto the background, quality clamped to 10..100) and
/// writes through unique_output_path.
std::expected<StitchResult, std::string> stitch_images_job(const StitchRequest& request);

/// The PNG written for the clipboard and the values of the reply.
struct StitchClipboardFile {
    std::filesystem::path file;
    StitchClipboardResult result;
};

/// Milliseconds since 1970-01-01 (0 before it).
using MillisecondClock = std::function<int64_t()>;
int64_t system_clock_ms();

/// Composes as PNG (so transparency stays), creates `folder` and writes
/// "stitch-<ms>-<n>.png" there; <n> is a process-wide counter, so two files made in the same
/// millisecond get different names.
std::expected<StitchClipboardFile, std::string> stitch_copy_job(const std::filesystem::path& folder,
                                                                const StitchClipboardRequest& request,
                                                                const MillisecondClock& clock = system_clock_ms);

}  // namespace morvane::stitch
