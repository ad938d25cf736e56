/*
 * Turns everything that shapes a selection into text, then adds the crop and the output size to
 * it, so that equal text means an earlier render can be reused. The selection part is JSON, with a
 * tail of raw float bits where JSON alone would blur different inputs together. The geometry part
 * is appended to a finished selection text, so one selection can be looked up at several sizes.
 */
#include "cutout/render_key.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cutout/prompt_json.hpp"
#include "json/writer.hpp"

namespace morvane::cutout {

namespace {

// Must gather each float that the JSON part writes: one left out could turn non-finite without
// triggering the bit tail.
std::vector<float> key_floats(std::span<const CutoutRegion> regions, std::span<const BrushStroke> strokes) {
    std::vector<float> floats;
    for (const CutoutRegion& region : regions) {
        for (const CutoutPoint& p : region.points) floats.insert(floats.end(), {p.x, p.y});
        if (region.bbox) floats.insert(floats.end(), {region.bbox->x1, region.bbox->y1, region.bbox->x2, region.bbox->y2});
    }
    for (const BrushStroke& stroke : strokes) {
        floats.insert(floats.end(), {stroke.radius, stroke.hardness});
        for (const StrokePoint& p : stroke.points) floats.insert(floats.end(), {p[0], p[1]});
    }
    return floats;
}

}  // namespace

std::string selection_json(std::span<const CutoutRegion> regions, bool invert, std::span<const BrushStroke> strokes,
                           bool refine_edges, EdgeWidth edge_width) {
    json::Writer w;
    w.begin_array();
    w.begin_array();
    for (const CutoutRegion& region : regions) json::write_as(w, region);
    w.end_array();
    w.boolean(invert);
    w.begin_array();
    for (const BrushStroke& stroke : strokes) json::write_as(w, stroke);
    w.end_array();
    w.boolean(refine_edges);
    json::write_as(w, edge_width);
    w.end_array();
    std::string text = w.take();
    const std::vector<float> floats = key_floats(regions, strokes);
    if (std::any_of(floats.begin(), floats.end(), [](float v) { return !std::isfinite(v); })) {
        text += '|';
        // Eight hex digits, a comma and the terminator take 10 bytes; 1.0f gives "3f800000,".
        char hex[12];
        for (const float v : floats) {
            std::snprintf(hex, sizeof hex, "%08x,", std::bit_cast<uint32_t>(v));
            text += hex;
        }
    }
    return text;
}

std::string render_cache_key(const std::string& selection, uint32_t x0, uint32_t y0, uint32_t crop_width,
                             uint32_t crop_height, uint32_t render_width, uint32_t render_height) {
    // A whole 4000 x 3000 image rendered at 1440 x 1080 ends in "#0,0,4000,3000@1440x1080".
    return selection + "#" + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(crop_width) + "," +
           std::to_string(crop_height) + "@" + std::to_string(render_width) + "x" + std::to_string(render_height);
}

}  // namespace morvane::cutout
