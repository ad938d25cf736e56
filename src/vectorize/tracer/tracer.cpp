// The tracer's entry point: checks the picture and settings, runs segmentation, crack following
// and chain fitting, and orders the regions for drawing.
#include "vectorize/tracer/tracer.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "imaging/helpers/parallel_parts.hpp"
#include "vectorize/tracer/chains.hpp"
#include "vectorize/tracer/contours.hpp"
#include "vectorize/tracer/segmentation.hpp"

namespace morvane::vectorize {
namespace {

// The label image and contour steps cost about 10 bytes a pixel; the loader stops at this size too.
constexpr uint64_t kMaxTracePixels = 100'000'000;

std::string number_text(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::expected<void, std::string> check_settings(const TraceSettings& s) {
    auto out_of_range = [](const char* name, const std::string& value, const char* range) {
        return std::unexpected(std::string(name) + " " + value + " is outside " + range);
    };
    if (s.color_mode != TraceColorMode::Color && s.color_mode != TraceColorMode::Binary) {
        return std::unexpected(std::string("unknown color mode"));
    }
    if (s.hierarchy != TraceHierarchy::Stacked && s.hierarchy != TraceHierarchy::Cutout) {
        return std::unexpected(std::string("unknown hierarchy"));
    }
    if (s.path_mode != TracePathMode::Pixel && s.path_mode != TracePathMode::Polygon &&
        s.path_mode != TracePathMode::Spline) {
        return std::unexpected(std::string("unknown path mode"));
    }
    if (s.filter_speckle > 64) return out_of_range("filter speckle", std::to_string(s.filter_speckle), "0..64");
    if (s.color_precision < 1 || s.color_precision > 8) {
        return out_of_range("color precision", std::to_string(s.color_precision), "1..8");
    }
    if (s.layer_difference < 1 || s.layer_difference > 255) {
        return out_of_range("layer difference", std::to_string(s.layer_difference), "1..255");
    }
    // Written so that NaN fails too.
    if (!(s.corner_threshold >= 0 && s.corner_threshold <= 180)) {
        return out_of_range("corner threshold", number_text(s.corner_threshold), "0..180");
    }
    if (!(s.length_threshold >= 0 && s.length_threshold <= 1000)) {
        return out_of_range("length threshold", number_text(s.length_threshold), "0..1000");
    }
    if (s.max_iterations > 10) return out_of_range("max iterations", std::to_string(s.max_iterations), "0..10");
    if (!(s.splice_threshold >= 1 && s.splice_threshold <= 180)) {
        return out_of_range("splice threshold", number_text(s.splice_threshold), "1..180");
    }
    if (s.path_precision > 6) return out_of_range("path precision", std::to_string(s.path_precision), "0..6");
    return {};
}

}  // namespace

std::expected<TraceResult, std::string> trace_image(const imaging::RgbaImage& image, const TraceSettings& settings) {
    if (image.width == 0 || image.height == 0) return std::unexpected(std::string("cannot trace an empty image"));
    const uint64_t pixels = uint64_t{image.width} * image.height;
    if (pixels > kMaxTracePixels) {
        return std::unexpected("image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                               " pixels is too large to trace (limit " + std::to_string(kMaxTracePixels) + " pixels)");
    }
    if (image.pixels.size() != imaging::RgbaImage::byte_size(image.width, image.height)) {
        return std::unexpected("image buffer holds " + std::to_string(image.pixels.size()) + " bytes, expected " +
                               std::to_string(imaging::RgbaImage::byte_size(image.width, image.height)));
    }
    if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());

    const detail::Segmentation seg = detail::segment_image(image, settings);
    const detail::ContourSet cs = detail::trace_contours(seg);

    // Larger outlines first: a region inside another's hole always has the smaller outline, so in
    // a stacked trace every filled hole is painted over afterwards.
    std::vector<uint32_t> drawn;
    for (uint32_t r = 0; r < seg.regions.size(); ++r) {
        if (!seg.regions[r].transparent) drawn.push_back(r);
    }
    std::sort(drawn.begin(), drawn.end(), [&](uint32_t a, uint32_t b) {
        const int64_t area_a = cs.contours[cs.outer_of[a]].area, area_b = cs.contours[cs.outer_of[b]].area;
        return area_a != area_b ? area_a > area_b : a < b;  // then in raster order of first pixel
    });

    // A stacked trace keeps only the holes that must stay open: those with transparency inside.
    std::vector<uint32_t> wanted;
    std::vector<uint32_t> first_contour(drawn.size() + 1, 0);
    for (size_t i = 0; i < drawn.size(); ++i) {
        const uint32_t r = drawn[i];
        wanted.push_back(cs.outer_of[r]);
        for (uint32_t k = cs.hole_begin[r]; k < cs.hole_begin[r + 1]; ++k) {
            const uint32_t hole = cs.hole_list[k];
            if (settings.hierarchy == TraceHierarchy::Cutout || cs.hole_has_transparent[hole]) wanted.push_back(hole);
        }
        first_contour[i + 1] = uint32_t(wanted.size());
    }
    std::vector<PathContour> outlines = detail::build_outlines(seg, cs, wanted, settings);

    TraceResult result;
    result.width = image.width;
    result.height = image.height;
    result.precision = settings.path_precision;
    result.paths.resize(drawn.size());
    // Each path is written on its own: shared out over a few threads, every one into its slot.
    imaging::run_in_parts(drawn.size(), imaging::pass_threads(), 256, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            TracedPath& path = result.paths[i];
            path.fill = seg.regions[drawn[i]].fill;
            for (uint32_t k = first_contour[i]; k < first_contour[i + 1]; ++k) path.contours.push_back(std::move(outlines[k]));
            path.svg_data = svg_path_data(path, result.precision);
        }
    });
    return result;
}

}  // namespace morvane::vectorize
