// JSON forms of the cut-out tool's requests as the commands read them and of the results of the
// replies. The prompt records they hold are in cutout/prompt_json.hpp.
#pragma once

#include <vector>

#include "app/imaging_results.hpp"
#include "cutout/prompt_json.hpp"
#include "cutout/records.hpp"
#include "json/record.hpp"

namespace morvane::cutout {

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

/// "previewPath" and "rect" are null when nothing was written or the preview shows the whole image.
inline const auto& json_table(json::Tag<CutoutRefineResult>) {
    using R = CutoutRefineResult;
    static const auto table = json::record<R>(
        "CutoutRefineResult", json::nullable("previewPath", &R::preview_path), json::member("width", &R::width),
        json::member("height", &R::height), json::nullable("rect", &R::rect),
        json::member("hasSelection", &R::has_selection), json::member("usedMatting", &R::used_matting),
        json::nullable("matteProvider", &R::matte_provider), json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

inline const auto& json_table(json::Tag<CutoutExportResult>) {
    using R = CutoutExportResult;
    static const auto table = json::record<R>(
        "CutoutExportResult", json::member("output", &R::output), json::member("width", &R::width),
        json::member("height", &R::height), json::member("bytesOut", &R::bytes_out),
        json::member("format", &R::format), json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

}  // namespace morvane::cutout
