// JSON forms of the cut-out tool's records: the prompt records, brush strokes and the four requests
// as the commands read them, and the load and mask results of the replies. The prompt records are
// written back member for member (regions with "bbox" null, stroke points as [x,y] arrays), so a
// list of them can stand in a key text. The tool itself stays free of JSON.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "app/imaging_results.hpp"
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

inline const auto& json_table(json::Tag<CutoutHoverRequest>) {
    static const auto table = json::record<CutoutHoverRequest>(
        "CutoutHoverRequest", json::required("sessionId", &CutoutHoverRequest::session_id),
        json::required("x", &CutoutHoverRequest::x), json::required("y", &CutoutHoverRequest::y));
    return table;
}

inline const auto& json_table(json::Tag<CutoutPredictRequest>) {
    using R = CutoutPredictRequest;
    static const auto table = json::record<R>(
        "CutoutPredictRequest", json::required("sessionId", &R::session_id),
        json::defaulted("regions", &R::regions, std::vector<CutoutRegion>{}),
        json::defaulted("invert", &R::invert, false),
        json::defaulted("strokes", &R::strokes, std::vector<BrushStroke>{}),
        json::optional("maskLongSide", &R::mask_long_side));
    return table;
}

inline const auto& json_table(json::Tag<CutoutRefineRequest>) {
    using R = CutoutRefineRequest;
    static const auto table = json::record<R>(
        "CutoutRefineRequest", json::required("sessionId", &R::session_id),
        json::defaulted("regions", &R::regions, std::vector<CutoutRegion>{}),
        json::defaulted("invert", &R::invert, false),
        json::defaulted("strokes", &R::strokes, std::vector<BrushStroke>{}),
        json::defaulted("refineEdges", &R::refine_edges, true),
        json::defaulted("edgeWidth", &R::edge_width, EdgeWidth::Standard),
        json::defaulted("decontaminate", &R::decontaminate, true), json::optional("renderScale", &R::render_scale),
        json::optional("viewRect", &R::view_rect));
    return table;
}

/// One record for export and copy: `format` and `output` are required for both (a copy sends an
/// empty `output`); missing ones are named in the order `sessionId`, `format`, `output`.
inline const auto& json_table(json::Tag<CutoutExportRequest>) {
    using R = CutoutExportRequest;
    static const auto table = json::record<R>(
        "CutoutExportRequest", json::required("sessionId", &R::session_id),
        json::defaulted("regions", &R::regions, std::vector<CutoutRegion>{}),
        json::defaulted("invert", &R::invert, false),
        json::defaulted("strokes", &R::strokes, std::vector<BrushStroke>{}),
        json::defaulted("refineEdges", &R::refine_edges, true),
        json::defaulted("edgeWidth", &R::edge_width, EdgeWidth::Standard),
        json::defaulted("decontaminate", &R::decontaminate, true), json::required("format", &R::format),
        json::optional("background", &R::background),
        json::defaulted("quality", &R::quality, kDefaultCutoutExportQuality), json::required("output", &R::output),
        json::defaulted("overwrite", &R::overwrite, false));
    return table;
}

/// "displayPath" is null for the formats the page shows from the source itself.
inline const auto& json_table(json::Tag<CutoutLoadResult>) {
    using R = CutoutLoadResult;
    static const auto table = json::record<R>(
        "CutoutLoadResult", json::member("sessionId", &R::session_id), json::member("path", &R::path),
        json::member("width", &R::width), json::member("height", &R::height),
        json::member("sourceFormat", &R::source_format), json::member("bytesIn", &R::bytes_in),
        json::member("encodeMs", &R::encode_ms), json::member("provider", &R::provider),
        json::member("warnings", &R::warnings), json::nullable("displayPath", &R::display_path));
    return table;
}

/// No mask is written `"maskDataUrl":null`, never left out.
inline const auto& json_table(json::Tag<CutoutMaskResult>) {
    using R = CutoutMaskResult;
    static const auto table = json::record<R>("CutoutMaskResult", json::nullable("maskDataUrl", &R::mask_data_url),
                                              json::member("hasSelection", &R::has_selection),
                                              json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

}  // namespace morvane::cutout
