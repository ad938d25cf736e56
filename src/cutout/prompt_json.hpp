// JSON forms of the cut-out's prompt records (points, boxes, regions, brush strokes, rectangles) and
// their option values: read from the command requests, and written back member for member (a
// region's absent box as null, stroke points as [x,y] arrays) into the render cache key. The
// eraser's strokes share the stroke point reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "cutout/records.hpp"
#include "json/options.hpp"
#include "json/reader_core.hpp"
#include "json/record.hpp"

namespace morvane::cutout {

inline const auto& json_table(json::Tag<MaskLevel>) {
    static const auto table = json::options<MaskLevel>({{"auto", MaskLevel::Auto},
                                                        {"small", MaskLevel::Small},
                                                        {"medium", MaskLevel::Medium},
                                                        {"large", MaskLevel::Large}});
    return table;
}

inline const auto& json_table(json::Tag<BrushMode>) {
    static const auto table = json::options<BrushMode>(
        {{"keep", BrushMode::Keep}, {"erase", BrushMode::Erase}, {"edge", BrushMode::Edge}});
    return table;
}

inline const auto& json_table(json::Tag<EdgeWidth>) {
    static const auto table = json::options<EdgeWidth>(
        {{"narrow", EdgeWidth::Narrow}, {"standard", EdgeWidth::Standard}, {"wide", EdgeWidth::Wide}});
    return table;
}

/// Points reserved before a path is read: at most 1 MiB of pairs, so a huge array costs no huge
/// allocation up front; longer paths grow as they are read.
inline constexpr size_t kStrokePointsReserved = 131072;
static_assert(kStrokePointsReserved * sizeof(StrokePoint) == size_t{1} << 20);

/// A brush path: a JSON array of points, each an array of exactly two numbers (x, y) with no
/// object form. Refusals: not an array "a sequence"; a point that is no array, or has fewer than
/// two numbers, "an array of length 2"; a longer point "fewer elements in array" with its length.
struct StrokePointsReader {
    template <class Src>
    json::Result<std::vector<StrokePoint>> operator()(Src& src) const {
        auto k = src.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k != json::Kind::Array) return json::detail::refuse_type(src, "a sequence");
        auto seq = src.sequence();
        std::vector<StrokePoint> points;
        points.reserve(std::min(seq.size_hint(), kStrokePointsReserved));
        for (;;) {
            auto more = seq.next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto point = json::PointPairReader{}(seq.element());
            if (!point) return std::unexpected(std::move(point.error()));
            points.push_back(*point);
        }
        return points;
    }
};

/// The stroke point list reader, shared by every brush record (`.read_with(stroke_points_from_value)`).
inline constexpr StrokePointsReader stroke_points_from_value{};

inline const auto& json_table(json::Tag<CutoutPoint>) {
    static const auto table = json::record<CutoutPoint>("CutoutPoint", json::required("x", &CutoutPoint::x),
                                                        json::required("y", &CutoutPoint::y),
                                                        json::required("label", &CutoutPoint::label));
    return table;
}

/// Corners as given: nothing orders or bounds them.
inline const auto& json_table(json::Tag<CutoutBox>) {
    static const auto table = json::record<CutoutBox>(
        "CutoutBox", json::required("x1", &CutoutBox::x1), json::required("y1", &CutoutBox::y1),
        json::required("x2", &CutoutBox::x2), json::required("y2", &CutoutBox::y2));
    return table;
}

/// Only `id` is required; an absent box is written as null.
inline const auto& json_table(json::Tag<CutoutRegion>) {
    static const auto table = json::record<CutoutRegion>(
        "CutoutRegion", json::required("id", &CutoutRegion::id),
        json::defaulted("points", &CutoutRegion::points, std::vector<CutoutPoint>{}),
        json::optional("bbox", &CutoutRegion::bbox),
        json::defaulted("maskLevel", &CutoutRegion::mask_level, MaskLevel::Auto));
    return table;
}

/// `hardness` sits between the radius and the points, so the array form needs all four.
inline const auto& json_table(json::Tag<BrushStroke>) {
    static const auto table = json::record<BrushStroke>(
        "BrushStroke", json::required("mode", &BrushStroke::mode), json::required("radius", &BrushStroke::radius),
        json::defaulted("hardness", &BrushStroke::hardness, kDefaultBrushHardness),
        json::required("points", &BrushStroke::points).read_with(stroke_points_from_value));
    return table;
}

inline const auto& json_table(json::Tag<CutoutRect>) {
    static const auto table = json::record<CutoutRect>(
        "CutoutRect", json::required("x", &CutoutRect::x), json::required("y", &CutoutRect::y),
        json::required("width", &CutoutRect::width), json::required("height", &CutoutRect::height));
    return table;
}

}  // namespace morvane::cutout
