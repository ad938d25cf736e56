// The cut-out picture from a render and its selection mask: the image's alpha times the mask, and
// optionally the background's colour taken out of the edge (colour decontamination), with the two
// building blocks it uses: a 3 x 3 binary erosion and a pyramid push-pull fill of colour fields.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::cutout {

/// The RGBA cut-out of an image of the same size. Composite alpha per pixel: S = image alpha x mask
/// byte, alpha = (S + 127) / 255 (integers); mask bytes beyond the span count as 0. A pixel of
/// alpha 0 is transparent black, any other keeps the image's colour, unless `decontaminate` is set:
/// then semi-transparent pixels are un-mixed from the estimated background colour, pulled toward
/// the estimated foreground colour and cleared of background spill, and opaque pixels one or two
/// pixels inside the edge lose part of the spill. Fully inside opaque pixels keep their exact colour.
/// An image whose pixel buffer does not hold 4 x width x height bytes gives a transparent image of
/// its size. Decontamination holds about 9 bytes a pixel besides the result while it runs; running
/// out of memory throws std::bad_alloc, for the caller to turn into its message.
imaging::RgbaImage compose_cutout(const imaging::RgbaImage& image, std::span<const uint8_t> mask,
                                  bool decontaminate);

/// Two passes of 3 x 3 erosion over a width x height map: a pixel is 1 after a pass only when it
/// and every in-image pixel of its 3 x 3 neighbourhood were non-zero (bytes beyond the map count as
/// 0). A map narrower or lower than 3 pixels is returned unchanged.
std::vector<uint8_t> erode_binary_twice(std::span<const uint8_t> map, uint32_t width, uint32_t height);

/// One cell of a colour field: weight 1 marks a known colour, 0 an unknown one.
struct ColourCell {
    float r = 0, g = 0, b = 0, weight = 0;
    bool operator==(const ColourCell&) const = default;
};

/// The width x height field with its unknown cells (weight at most 0.5) filled from the known ones
/// through up to 6 coarser levels of half the size (averages of the known cells of each 2 x 2
/// block, an odd edge cell counting twice), pulled back down by bilinear interpolation of the known
/// coarse cells. Cells no known cell reaches stay unknown, and so does a field no larger than
/// 2 x 2 (it has no coarser level). A field of another length than width x height is returned as
/// it is.
std::vector<ColourCell> push_pull_fill(std::vector<ColourCell> cells, uint32_t width, uint32_t height);

}  // namespace morvane::cutout
