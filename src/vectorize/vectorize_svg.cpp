/*
 * Turns encoded picture bytes into SVG text, with vectorize_image_svg running the steps in order.
 * The picture is loaded and shrunk to the traced size, its border background is cleared on
 * request, its pixels are made fully opaque or fully transparent, and the tracer's paths are
 * written out. One RgbaImage is changed in place along the way. The source size travels beside it,
 * because the document is displayed at that size while its coordinates are in traced pixels.
 */
#include "vectorize/vectorize_svg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/pixel_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"

namespace morvane::vectorize {
namespace {

using imaging::RgbaImage;

// Each channel must be within the tolerance, limits included, so one differing channel is enough
// to fail. Alpha is not looked at; callers test it themselves.
bool colours_match(const uint8_t* p, const imaging::ColorCandidate& c) {
    auto near = [](uint8_t a, uint8_t b) { return (a > b ? a - b : b - a) <= int(kBackgroundTolerance); };
    return near(p[0], c.r) && near(p[1], c.g) && near(p[2], c.b);
}

/// Shortest text that reads back to the same double; integral values have no decimal point.
void append_shortest(std::string& out, double v) {
    if (v == 0) v = 0;  // no "-0"
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code is not read.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
}

void append_hex_colour(std::string& out, TraceColor c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '#';
    for (uint8_t v : {c.r, c.g, c.b}) {
        // High four bits first: 31 gives digits 1 and 15, written "1F".
        out += kDigits[v >> 4];
        out += kDigits[v & 15];
    }
}

// True for empty text too, which is how a path without contours looks.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); });
}

/// The loaded picture at the traced size, and the source size it came from.
struct Shrunk {
    RgbaImage image;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    imaging::SourceFormat format = imaging::SourceFormat::Png;
};

std::expected<Shrunk, std::string> load_at_traced_size(std::span<const uint8_t> bytes, uint32_t max_dimension) {
    // A JPEG far above the traced size is decoded at a DCT reduction that stays at least that size
    // (the Lanczos pass then does the rest), which saves most of the decode time and memory.
    auto header = imaging::probe_image_bytes(bytes);
    // Both branches below overwrite this; it is there because the type needs an initial value.
    std::expected<imaging::LoadedImage, std::string> loaded = std::unexpected(std::string());
    TracedSize target{};
    if (header) {
        target = traced_size(header->width, header->height, max_dimension);
        loaded = imaging::load_image_rgba_reduced(bytes, false, target.width, target.height);
    } else {
        loaded = imaging::load_image_rgba(bytes, false);  // its message, not the probe's
    }
    if (!loaded) return std::unexpected(std::move(loaded.error()));

    Shrunk out;
    out.format = loaded->header.format;
    // The header gives the upright file size; a reduced decode is smaller than that.
    const bool reduced = loaded->image.width < loaded->header.width || loaded->image.height < loaded->header.height;
    // Without a reduction the decoded size is the source size. With one, a 4000x3000 file decoded
    // at 1000x750 must still be reported as 4000x3000.
    out.source_width = reduced ? loaded->header.width : loaded->image.width;
    out.source_height = reduced ? loaded->header.height : loaded->image.height;
    // Worked out again from the settled source size, since target is still 0x0 when the probe
    // failed.
    target = traced_size(out.source_width, out.source_height, max_dimension);
    if (target.width == loaded->image.width && target.height == loaded->image.height) {
        out.image = std::move(loaded->image);
        return out;
    }

    auto view = imaging::wrap_rgba(loaded->image);
    if (!view) return std::unexpected("cannot prepare image for resizing: " + view.error());
    imaging::ResizeOptions alpha_weighted;
    // Weights colours by alpha while filtering, so the hidden colour of transparent pixels does
    // not bleed into visible edges.
    alpha_weighted.premultiply_alpha = true;
    auto pixels =
        imaging::resample_pixels(*view, target.width, target.height, imaging::ResampleKernel::Lanczos3, alpha_weighted);
    if (!pixels) return std::unexpected("cannot downscale image for vectorization: " + pixels.error());
    // Later steps index width x height x 4 bytes without checking, so a short buffer has to stop
    // here.
    if (pixels->size() < RgbaImage::byte_size(target.width, target.height))
        return std::unexpected(std::string("cannot build resized RGBA buffer"));
    out.image = RgbaImage{target.width, target.height, std::move(*pixels)};
    return out;
}

}  // namespace

// Scales the longer side down to max_dimension and the other in proportion; 0 means no limit, and
// a picture is never enlarged. 4000x3000 with a limit of 1000 gives 1000x750. 10000x3 gives
// 1000x1, because 0.3 rounds to 0 and is raised to 1, keeping both sides usable.
TracedSize traced_size(uint32_t width, uint32_t height, uint32_t max_dimension) {
    const uint32_t longer = std::max(width, height);
    if (max_dimension == 0 || max_dimension >= longer) return {width, height};
    const double scale = double(max_dimension) / double(longer);
    auto side = [scale](uint32_t v) { return uint32_t(std::max<double>(1.0, std::round(double(v) * scale))); };
    return {side(width), side(height)};
}

// Brings each numeric option into the range that trace_image accepts, so an extreme value is
// limited here instead of failing the trace.
TraceSettings trace_settings_for(const VectorizeOptions& o) {
    TraceSettings s;
    s.color_mode = o.color_mode == VectorizeColorMode::Binary ? TraceColorMode::Binary : TraceColorMode::Color;
    s.hierarchy = o.hierarchical == VectorizeHierarchy::Cutout ? TraceHierarchy::Cutout : TraceHierarchy::Stacked;
    // Limited while still 64 bits wide: narrowing first would turn 4294967296 into 0 and switch
    // the filter off.
    s.filter_speckle = uint32_t(std::min<uint64_t>(o.filter_speckle, 64));
    s.color_precision = std::clamp(o.color_precision, 1, 8);
    s.layer_difference = std::clamp(o.layer_difference, 1, 255);
    switch (o.curve_mode) {
        case VectorizeCurveMode::Spline: s.path_mode = TracePathMode::Spline; break;
        case VectorizeCurveMode::Polygon: s.path_mode = TracePathMode::Polygon; break;
        case VectorizeCurveMode::Pixel: s.path_mode = TracePathMode::Pixel; break;
    }
    s.corner_threshold = double(std::clamp(o.corner_threshold, 0, 180));
    // These three are fixed, with no matching option, and equal the TraceSettings defaults.
    s.length_threshold = 4.0;
    s.max_iterations = 10;
    s.splice_threshold = 45.0;
    s.path_precision = std::min<uint32_t>(o.path_precision, 6);
    return s;
}

// Flood fill from the picture's edge: picks one background colour from the corners, then clears
// matching pixels that connect to the edge through other removable ones. An area of the same
// colour enclosed by the subject is not reached and stays.
void remove_border_background(RgbaImage& image) {
    const uint32_t w = image.width, h = image.height;
    // A side of 0 would make w - 1 or h - 1 wrap round, and a side of 1 would make corners
    // coincide.
    if (w < 2 || h < 2) return;
    uint8_t* px = image.pixels.data();
    const std::array<imaging::PixelPosition, 4> corners{
        imaging::PixelPosition{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};

    std::vector<imaging::ColorCandidate> candidates;
    for (const auto& c : corners) {
        const uint8_t* p = px + (size_t{c.y} * w + c.x) * 4;
        // Transparent corners propose no colour; if all four are transparent, the picture is left
        // unchanged.
        if (p[3] < 128) continue;
        // Corners of nearly the same colour share one candidate, represented by the first of them.
        if (std::any_of(candidates.begin(), candidates.end(), [p](const auto& k) { return colours_match(p, k); }))
            continue;
        candidates.push_back({p[0], p[1], p[2]});
    }
    if (candidates.empty()) return;
    const imaging::ColorCandidate background =
        imaging::best_corner_color(candidates, image.pixels, w, corners, kBackgroundTolerance, {}).color;

    // Transparent pixels count as removable, so the fill passes through them to background beyond.
    // Colours are compared with the fixed background and not with the neighbouring pixel, so the
    // fill cannot drift along a gradient.
    auto removable = [&](size_t i) {
        const uint8_t* p = px + i * 4;
        return p[3] < 128 || colours_match(p, background);
    };
    const size_t count = size_t{w} * h;
    std::vector<uint8_t> visited(count, 0);
    std::vector<uint32_t> queue;  // first in, first out through `head`
    auto seed = [&](size_t i) {
        if (visited[i] || !removable(i)) return;
        // Marked when queued, so a pixel enters once. This is also what ends the fill: a cleared
        // pixel has alpha 0 and would pass removable again.
        visited[i] = 1;
        queue.push_back(uint32_t(i));
    };
    for (uint32_t x = 0; x < w; ++x) seed(x);
    for (uint32_t x = 0; x < w; ++x) seed(size_t{h - 1} * w + x);
    // The corners were covered by the two rows above, so only the side pixels between them remain.
    for (uint32_t y = 1; y + 1 < h; ++y) {
        seed(size_t{y} * w);
        seed(size_t{y} * w + w - 1);
    }
    // The queue grows inside the loop, so its size is read each time and entries are reached by
    // index, which survives a reallocation.
    for (size_t head = 0; head < queue.size(); ++head) {
        const size_t i = queue[head];
        std::fill_n(px + i * 4, 4, uint8_t{0});
        const size_t x = i % w, y = i / w;
        // Spreads to the four side neighbours, not diagonally, so a one-pixel diagonal line still
        // holds the fill back. The tests on x stop it wrapping into the next or previous row.
        if (x > 0) seed(i - 1);
        if (x + 1 < w) seed(i + 1);
        if (y > 0) seed(i - w);
        if (y + 1 < h) seed(i + w);
    }
}

// Leaves no partial alpha. Colour mode clears pixels below alpha 128 and makes the rest opaque;
// binary mode reduces every pixel to opaque black or white. The binary threshold takes effect
// here: the tracer's own cut at 128 then sees just 0 and 255.
void prepare_for_tracing(RgbaImage& image, const VectorizeOptions& options) {
    const size_t count = size_t{image.width} * image.height;
    const bool colour = options.color_mode == VectorizeColorMode::Color;
    const float threshold = float(options.binary_threshold);
    // Every pixel on its own: rows are shared out over a few threads.
    imaging::run_in_parts(count, imaging::pass_threads(), 1 << 16, [&](size_t begin, size_t end) {
        uint8_t* p = image.pixels.data() + begin * 4;
        for (size_t i = begin; i < end; ++i, p += 4) {
            if (colour) {
                if (p[3] < 128) std::fill_n(p, 4, uint8_t{0});
                else p[3] = 255;
                continue;
            }
            const float a = float(p[3]) / 255.0f;
            // Blends onto white paper: black at alpha 51 has a = 0.2 and becomes 204, which a
            // threshold of 128 turns white.
            auto over_white = [a](uint8_t c) { return float(c) * a + (1.0f - a) * 255.0f; };
            const float luminance = 0.2126f * over_white(p[0]) + 0.7152f * over_white(p[1]) + 0.0722f * over_white(p[2]);
            // The inequality acts as an exclusive or, so invert swaps the two outcomes.
            const bool white = (luminance >= threshold) != options.invert;
            const uint8_t v = white ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    });
}

// Writes one path element per traced region, keeping the tracer's order because later paths paint
// over earlier ones.
SvgDocument write_svg_document(const TraceResult& traced, uint32_t source_width, uint32_t source_height) {
    SvgDocument doc;
    std::string& out = doc.text;
    out.reserve(traced.paths.size() * 160 + 256);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
    // The viewBox is in traced pixels and width and height in source pixels, so a 1000x750 trace
    // of a 4000x3000 picture is displayed four times larger without changing its coordinates.
    out += std::to_string(traced.width) + " " + std::to_string(traced.height) + "\" width=\"";
    out += std::to_string(source_width) + "\" height=\"" + std::to_string(source_height) + "\">\n";
    // The path data of a large trace is a good share of the work; each path's text is made on
    // its own, so they are shared out over a few threads and joined in order.
    std::vector<std::string> datas(traced.paths.size());
    imaging::run_in_parts(datas.size(), imaging::pass_threads(), 256, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const TracedPath& path = traced.paths[i];
            // Coordinates are written relative to the first contour's start, which keeps the
            // numbers short; the translate below adds the same start back, so the two must use the
            // same point.
            if (!path.contours.empty()) datas[i] = svg_path_data(path, traced.precision, path.contours.front().start);
        }
    });
    // A set, so two paths with the same fill count as one colour.
    std::set<std::array<uint8_t, 3>> colours;
    for (size_t i = 0; i < traced.paths.size(); ++i) {
        const TracedPath& path = traced.paths[i];
        const std::string& data = datas[i];
        // A path without drawable data is left out of the text and of both counts.
        if (path.contours.empty() || blank(data)) continue;
        const PathPoint origin = path.contours.front().start;
        out += "  <path d=\"";
        out += data;
        out += "\" fill=\"";
        append_hex_colour(out, path.fill);
        out += '"';
        // A start at (0, 0) shifted nothing, so it needs no transform.
        if (origin.x != 0 || origin.y != 0) {
            out += " transform=\"translate(";
            append_shortest(out, origin.x);
            out += ',';
            append_shortest(out, origin.y);
            out += ")\"";
        }
        out += "/>\n";
        ++doc.path_count;
        colours.insert({path.fill.r, path.fill.g, path.fill.b});
    }
    out += "</svg>\n";
    doc.color_count = colours.size();
    return doc;
}

std::expected<VectorizedSvg, std::string> vectorize_image_svg(std::span<const uint8_t> bytes,
                                                              const VectorizeOptions& options) {
    const imaging::Stopwatch clock;
    auto shrunk = load_at_traced_size(bytes, options.max_dimension);
    if (!shrunk) return std::unexpected(std::move(shrunk.error()));
    // A reference into shrunk: the steps below alter that picture directly, and the traced size is
    // read from it at the end.
    RgbaImage& image = shrunk->image;
    // Must come before prepare_for_tracing, which in binary mode replaces the colours that the
    // corner test relies on. Pixels cleared here have alpha 0, so binary mode then blends them to
    // white.
    if (options.remove_background) remove_border_background(image);
    prepare_for_tracing(image, options);

    auto traced = trace_image(image, trace_settings_for(options));
    if (!traced) return std::unexpected("vectorization failed: " + traced.error());
    SvgDocument doc = write_svg_document(*traced, shrunk->source_width, shrunk->source_height);

    VectorizedSvg result;
    result.bytes_in = bytes.size();
    // Taken before the text is moved out of doc on the next line.
    result.bytes_out = doc.text.size();
    result.svg = std::move(doc.text);
    result.path_count = doc.path_count;
    result.color_count = doc.color_count;
    result.width = shrunk->source_width;
    result.height = shrunk->source_height;
    result.traced_width = image.width;
    result.traced_height = image.height;
    result.source_format = shrunk->format;
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::vectorize
