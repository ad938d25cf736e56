// First stage of the tracer: cuts the picture into regions, each a 4-connected set of pixels of
// one colour cluster (or one transparent area), so that the boundary follower has a label image.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "vectorize/tracer/tracer.hpp"

namespace morvane::vectorize::detail {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Region {
    bool transparent = false;   ///< alpha below 128 (or background in binary mode): never drawn
    TraceColor fill;            ///< mean colour of the region's own pixels (speckles absorbed do not count)
    uint32_t first_pixel = 0;   ///< raster index of its top-left-most pixel
    uint32_t area = 0;          ///< pixels
};

struct Segmentation {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> labels;  ///< region index per pixel, row-major
    std::vector<Region> regions;   ///< numbered in raster order of their first pixel
};

/// Quantises each channel to the colour precision, labels 4-connected patches of equal colour,
/// merges neighbouring patches closer than the layer difference (closest pairs first), then merges
/// every region smaller than the speckle size into its closest-coloured neighbour (into the
/// transparent area when it touches no colour). The picture and settings are already checked.
Segmentation segment_image(const imaging::RgbaImage& image, const TraceSettings& settings);

}  // namespace morvane::vectorize::detail
