// A watermark on a picture in memory: the settings' checks, the shared watermark picture, the
// stamp (picture or text) and its placement, once at an anchor or as a turned, tiled pattern.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "watermark/records.hpp"
#include "watermark/stamp_compositor.hpp"

namespace morvane::watermark {

/// A watermark picture ready for stamping: premultiplied RGBA, both sides at least 1. Read-only
/// once loaded, so one may serve every worker of a batch.
struct WatermarkImage {
    Pixmap pixmap;
};
using SharedWatermarkImage = std::shared_ptr<const WatermarkImage>;

/// A tiled pattern of more stamps than this is refused: it would take minutes to draw and no one
/// could tell the stamps apart.
inline constexpr uint64_t kMaxTileStamps = 4'000'000;

/// The first failing check, in order: size (percent 1..100, px 4..4096), opacity 0..100, finite
/// rotation, margin and gaps not negative, then the picture path (kind image) or the text and its
/// colour (kind text).
std::expected<void, std::string> validate_watermark_config(const WatermarkConfig& config);

/// Reads and decodes the picture at the trimmed `path` (its profile converted to sRGB).
std::expected<SharedWatermarkImage, std::string> load_watermark_image(std::string_view path);

/// A new picture of the same size with the watermark drawn on it. With `shared` and kind image the
/// file at `imagePath` is not read again: callers pass the picture loaded from that path.
std::expected<imaging::RgbaImage, std::string> apply_watermark(const imaging::RgbaImage& image,
                                                              const WatermarkConfig& config,
                                                              const SharedWatermarkImage& shared = nullptr);
/// The same, drawn in the given picture's own buffer rather than a copy of it.
std::expected<imaging::RgbaImage, std::string> apply_watermark(imaging::RgbaImage&& image,
                                                              const WatermarkConfig& config,
                                                              const SharedWatermarkImage& shared = nullptr);

/// The canvas transforms of every stamp: one at the anchor, or every stamp of the tiled pattern
/// that can touch the canvas, rows top to bottom of the turned grid. Fails only for a pattern
/// denser than kMaxTileStamps.
std::expected<std::vector<Affine>, std::string> watermark_stamp_transforms(uint32_t canvas_width,
                                                                         uint32_t canvas_height,
                                                                         uint32_t pixmap_width, uint32_t pixmap_height,
                                                                         double stamp_width, double stamp_height,
                                                                         const WatermarkConfig& config);

/// Draws the stamp pixmap, scaled to its logical size, onto the canvas at every place of
/// watermark_stamp_transforms, with opacity `opacity` (0..1). Rows are drawn in parallel.
std::expected<void, std::string> place_watermark_stamp(Pixmap& canvas, const PixmapView& stamp, double stamp_width,
                                                       double stamp_height, const WatermarkConfig& config,
                                                       float opacity);

}  // namespace morvane::watermark
