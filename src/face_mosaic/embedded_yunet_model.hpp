// The YuNet face-detection model built into the executable: the file that the CMake setting
// MORVANE_YUNET_MODEL names at build time, kept in read-only data.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace morvane::face_mosaic {

/// The model's bytes, or "no model was built in (set MORVANE_YUNET_MODEL)" for a build made
/// without the file.
std::expected<std::span<const uint8_t>, std::string> embedded_yunet_model();

}  // namespace morvane::face_mosaic
