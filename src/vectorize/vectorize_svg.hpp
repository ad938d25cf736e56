// From the bytes of one image file to an SVG document: decode (sRGB), shrink to the longest side
// traced, optionally clear the flat background reachable from the border, prepare the pixels for
// colour or black-and-white tracing, trace, and write the paths. Nothing is written to disk here.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"
#include "vectorize/tracer/tracer.hpp"

namespace morvane::vectorize {

enum class VectorizeColorMode : uint8_t { Color, Binary };
enum class VectorizeCurveMode : uint8_t { Spline, Polygon, Pixel };
enum class VectorizeHierarchy : uint8_t { Stacked, Cutout };

/// The tracing options as the screen sends them; out-of-range values are clamped when tracing.
struct VectorizeOptions {
    VectorizeColorMode color_mode = VectorizeColorMode::Color;
    VectorizeCurveMode curve_mode = VectorizeCurveMode::Spline;
    VectorizeHierarchy hierarchical = VectorizeHierarchy::Stacked;
    uint64_t filter_speckle = 4;
    int32_t color_precision = 6;
    int32_t layer_difference = 16;
    int32_t corner_threshold = 60;
    uint32_t path_precision = 2;
    uint8_t binary_threshold = 128;
    bool invert = false;
    bool remove_background = false;
    uint32_t max_dimension = 1600;  ///< longest side traced; 0: no limit
    bool operator==(const VectorizeOptions&) const = default;
};

struct VectorizedSvg {
    std::string svg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t path_count = 0;
    uint64_t color_count = 0;
    uint64_t elapsed_ms = 0;
    uint32_t width = 0;  ///< decoded, upright source size
    uint32_t height = 0;
    uint32_t traced_width = 0;
    uint32_t traced_height = 0;
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
};

/// Two colours match for the background when each of R, G, B differs by at most this.
inline constexpr uint32_t kBackgroundTolerance = 24;

/// The size traced for a source: the source itself when `max_dimension` is 0 or not below the
/// longer side, else scaled so the longer side is `max_dimension`, each side rounded and at least 1.
struct TracedSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const TracedSize&) const = default;
};
TracedSize traced_size(uint32_t width, uint32_t height, uint32_t max_dimension);

/// The tracer settings of the options, each clamped into the tracer's range.
TraceSettings trace_settings_for(const VectorizeOptions& options);

/// Clears, in place, the background colour (chosen from the four corners) connected to the border,
/// and every mostly transparent pixel connected to it, to transparent black. Pictures with a side
/// below 2, or whose four corners are all mostly transparent, are left alone.
void remove_border_background(imaging::RgbaImage& image);

/// Colour mode: mostly transparent pixels become (0, 0, 0, 0), the rest opaque. Binary mode: each
/// pixel composited over white becomes black or white by its luminance against the threshold
/// (`invert` swaps them), opaque.
void prepare_for_tracing(imaging::RgbaImage& image, const VectorizeOptions& options);

/// The SVG document of a trace: the traced size as viewBox, the source size as width and height,
/// one path per non-empty traced path, its data relative to its first point.
struct SvgDocument {
    std::string text;
    uint64_t path_count = 0;
    uint64_t color_count = 0;
};
SvgDocument write_svg_document(const TraceResult& traced, uint32_t source_width, uint32_t source_height);

/// The whole road. Failures: the loader's message, the three resampling messages,
/// "vectorization failed: " + the tracer's message.
std::expected<VectorizedSvg, std::string> vectorize_image_svg(std::span<const uint8_t> bytes,
                                                              const VectorizeOptions& options);

}  // namespace morvane::vectorize
