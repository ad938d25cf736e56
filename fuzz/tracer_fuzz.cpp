// Random small pictures and settings through the tracer: it must not crash, hang or read out of
// bounds, a second run must give the same result, and pixel-mode outlines must stay on the grid.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vectorize/tracer/tracer.hpp"

namespace {

using namespace morvane::vectorize;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    TraceSettings s;
    const uint8_t flags = in.next();
    s.color_mode = flags & 1 ? TraceColorMode::Binary : TraceColorMode::Color;
    s.hierarchy = flags & 2 ? TraceHierarchy::Cutout : TraceHierarchy::Stacked;
    s.path_mode = TracePathMode((flags >> 2) % 3);
    const bool out_of_range = (flags & 0xE0) == 0xE0;  // now and then, settings the tracer refuses
    s.filter_speckle = in.next() % (out_of_range ? 100 : 65);
    s.color_precision = 1 + in.next() % 8;
    s.layer_difference = 1 + in.next();
    if (s.layer_difference > 255) s.layer_difference = out_of_range ? 256 : 255;
    s.corner_threshold = in.next() * (out_of_range ? 1.0 : 180.0 / 255.0);
    s.length_threshold = in.next() / 16.0;
    s.max_iterations = in.next() % 11;
    s.splice_threshold = 1 + in.next() * (179.0 / 255.0);
    s.path_precision = in.next() % 7;

    const uint32_t width = 1 + in.next() % 40;
    const uint32_t height = 1 + in.next() % 40;
    // A small palette, so that regions are larger than single pixels; index 0 is transparent.
    const uint32_t colours = 1 + in.next() % 6;
    uint8_t palette[8][4] = {};
    for (uint32_t c = 1; c <= colours; ++c) {
        for (int k = 0; k < 3; ++k) palette[c][k] = in.next();
        palette[c][3] = 128 + in.next() / 2;
    }
    morvane::imaging::RgbaImage img{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    // Each input byte paints a run of pixels: colour in the low bits, run length above.
    for (size_t p = 0; p < size_t{width} * height;) {
        const uint8_t b = in.next();
        const size_t run = 1 + (b >> 4);
        const uint32_t c = (b & 15) % (colours + 1);
        for (size_t k = 0; k < run && p < size_t{width} * height; ++k, ++p) {
            for (int ch = 0; ch < 4; ++ch) img.pixels[p * 4 + ch] = palette[c][ch];
        }
    }

    const auto first = trace_image(img, s);
    if (!first) return 0;
    const auto second = trace_image(img, s);
    if (!second || second->paths != first->paths) std::abort();
    for (const TracedPath& path : first->paths) {
        if (path.contours.empty() || path.svg_data.empty()) std::abort();
        for (const PathContour& c : path.contours) {
            auto check = [&](PathPoint q) {
                if (!std::isfinite(q.x) || !std::isfinite(q.y)) std::abort();
                if (s.path_mode == TracePathMode::Pixel &&
                    (q.x != std::floor(q.x) || q.y != std::floor(q.y) || q.x < 0 || q.y < 0 || q.x > width ||
                     q.y > height)) {
                    std::abort();
                }
            };
            check(c.start);
            for (const PathSegment& seg : c.segments) check(seg.end);
        }
    }
    return 0;
}
