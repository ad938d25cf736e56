// A raster device's two pictures decoded for drawing: the frame (the device body around a
// transparent screen opening), the screen mask as grey coverage, the silhouette that casts the
// device's shadow, and the screen's geometry. Decoding is costly, so the decoded variants are kept
// in the manager's FrameAssetCache and shared, read-only, by every render that uses them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "mockup/mockup_manager.hpp"
#include "mockup/records.hpp"

namespace morvane::mockup {

/// Frames and masks above this many pixels are refused before decoding (the catalog's largest is
/// 8.8 MP): one entry then stays below the cache's byte bound.
inline constexpr uint64_t kMaxFramePixels = 40'000'000;

/// A frame pixel whose alpha is at most this is clear (see frame_silhouette).
inline constexpr uint8_t kClearAlpha = 10;

struct FrameAssets {
    imaging::RgbaImage frame;
    std::vector<uint8_t> mask;        ///< width x height grey bytes: screen coverage, 0 = no screen
    std::vector<uint8_t> silhouette;  ///< width x height bytes: the solid outline of the device
    ScreenRect screen;
    ScreenSafeInsets safe_insets;

    uint32_t width() const { return frame.width; }
    uint32_t height() const { return frame.height; }
    /// Bytes of the three pictures.
    uint64_t byte_size() const { return uint64_t(frame.pixels.size()) + mask.size() + silhouette.size(); }
};

/// The shared assets of a variant, from the cache when the same files (digests, paths, sizes and
/// modification times) were decoded before, else decoded from `frame_path` and `mask_path` and
/// cached. `frame_key` and `mask_key` are the catalog's digest texts of the two files. The safe
/// insets are `safe_insets` when given, else detect_notch_inset's. Failures: "cannot read device
/// frame " / "cannot read device mask " + the path + ": " + the cause; "cannot decode device frame
/// WebP: " / "cannot decode device mask WebP: " + the cause (a picture above kMaxFramePixels among
/// them); "device mask dimensions WxH do not match frame WxH". Nothing is cached on failure.
std::expected<std::shared_ptr<const FrameAssets>, std::string> decode_frame_assets(
    FrameAssetCache& cache, const std::filesystem::path& frame_path, const std::filesystem::path& mask_path,
    std::string_view frame_key, std::string_view mask_key, const ScreenRect& screen,
    const std::optional<ScreenSafeInsets>& safe_insets);

/// The device's solid outline: the clear pixels (alpha at most kClearAlpha) reachable from the
/// picture's border through clear pixels (4-connected) keep their alpha; clear pixels enclosed by
/// the device (the screen opening) become 255; every other pixel keeps its alpha.
std::vector<uint8_t> frame_silhouette(const imaging::RgbaImage& frame);

/// The depth of a camera notch or island reaching into the top of the screen, from the opaque
/// pixels (alpha above 128) of the middle half of the screen's columns (every second one) in its
/// top 14 % of rows. Right, bottom and left are 0; all are 0 for a screen outside the frame.
ScreenSafeInsets detect_notch_inset(const imaging::RgbaImage& frame, const ScreenRect& screen);

}  // namespace morvane::mockup
