// Covers face regions of an RGBA image with a pixelating mosaic, a blur, a solid colour or a sticker.
// Each region is padded, shaped (ellipse, rounded rectangle, rectangle; shapes never turn) and
// optionally feathered; effect strength can follow the face size.
//
// Effects read the untouched source, so overlapping regions never blur or pixelate each other's
// covers; they blend in list order into a premultiplied float output, stickers last. Float work
// happens only inside the regions' bounds (plus the blur margin and the mosaic cells that reach
// out of a region), and only the pixels inside those bounds change: every other byte of the
// result is the input's.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "face_mosaic/mosaic_canvas.hpp"
#include "face_mosaic/mosaic_records.hpp"
#include "face_mosaic/mosaic_stickers.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic {

/// The image with every region covered, the same size. Regions with a non-finite number or a side
/// below 1 pixel, and regions outside the image, are skipped. An empty list returns the image as
/// it came. Never fails: custom stickers were loaded before (load_custom_stickers), and a sticker
/// path missing from the map falls back to the sticker id.
imaging::RgbaImage render_mosaic(imaging::RgbaImage image, const MosaicGlobalStyle& style,
                                 std::span<const MosaicRegion> regions, const CustomStickerMap& custom_stickers);

/// The region's box grown by `padding` (already limited) of its size on every side, at least 2 x 2,
/// about the same centre.
ExpandedBox expanded_box(const MosaicRegion& region, double padding);

/// Mosaic cell side: round(S (0.18 i + 0.04)) kept in [4, 160] when adaptive, else round(60 i + 4)
/// kept in [4, 64]; S is the expanded box's shorter side (at least 1), i the limited intensity.
uint32_t mosaic_block_size(double face_size, double intensity, bool adaptive);

/// Blur sigma: S (0.12 i + 0.02) kept in [2, 96] when adaptive, else 38 i + 2 kept in [2, 40].
double blur_sigma(double face_size, double intensity, bool adaptive);

/// The three box blurs that stand in for a Gaussian of `sigma`, and the margin the blur reads
/// around a region: clamp(ceil(3 sigma), 2, 256).
struct BoxBlurPlan {
    uint32_t margin = 0;
    std::array<uint32_t, 3> radii{};  ///< each pass averages 2 r + 1 pixels
    bool operator==(const BoxBlurPlan&) const = default;
};
BoxBlurPlan box_blur_plan(double sigma);

}  // namespace morvane::face_mosaic
