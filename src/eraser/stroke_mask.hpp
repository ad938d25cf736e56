// From brush strokes to the work of one erase: the full-size hole mask the strokes paint, and the
// few context windows (at most eight, never overlapping) the inpainting network fills.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "eraser/records.hpp"
#include "imaging/helpers/geometry_helpers.hpp"

namespace morvane::eraser {

/// Brush radii below this are raised to it.
inline constexpr float kMinBrushRadius = 1.0f;
/// More regions than this collapse into one.
inline constexpr size_t kMaxEraseRegions = 8;

/// A painted area and the window the network sees around it (inside the image, holding `rect`).
using EraseRegion = imaging::LamaWindow;

/// width x height bytes, 255 where an erase stroke covers a pixel centre and no later unmark
/// stroke does, else 0. Strokes without points, or with a radius that is not finite, paint nothing,
/// and so do the segments (and single points) with a coordinate that is not finite.
std::vector<uint8_t> paint_eraser_strokes(std::span<const EraserStroke> strokes, uint32_t width, uint32_t height);

/// The window of one painted rectangle: a square of side max(s + 2 max(round(0.65 s), 128), 512)
/// for the longer side s, cut to the image, centred on the rectangle and pushed inside.
imaging::PixelRect lama_context_window(imaging::PixelRect rect, uint32_t width, uint32_t height);

/// While two windows overlap with a positive area (the first such pair in list order), the first
/// region becomes the union of both rectangles with that union's window and the second goes.
void merge_overlapping_regions(std::vector<EraseRegion>& regions, uint32_t width, uint32_t height);

/// None when nothing is painted. An image of at most 512 x 512 is one region over the whole image;
/// a larger one gets a region per cluster of paint on a grid of max(w, h) / 256 pixel cells,
/// merged while windows overlap, and one region over all paint when more than eight remain.
std::vector<EraseRegion> plan_erase_regions(std::span<const uint8_t> mask, uint32_t width, uint32_t height);

}  // namespace morvane::eraser
