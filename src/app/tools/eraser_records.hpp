// JSON forms of the eraser's requests as the commands read them and of the results of the replies.
// A stroke's path is read by the cut-out brush's point-list reader.
#pragma once

#include <vector>

#include "app/imaging_results.hpp"
#include "cutout/prompt_json.hpp"
#include "eraser/records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::eraser {

// The tag's template argument makes this namespace part of argument-dependent lookup, so the
// overload has to stay beside the type it describes. The static table is built on the first call,
// with thread-safe initialisation, and the returned reference stays valid afterwards.
inline const auto& json_table(json::Tag<EraserStrokeMode>) {
    static const auto table =
        json::options<EraserStrokeMode>({{"erase", EraserStrokeMode::Erase}, {"unmark", EraserStrokeMode::Unmark}});
    return table;
}

inline const auto& json_table(json::Tag<EraserStroke>) {
    using R = EraserStroke;
    // A stroke has no defaults: mode, radius and points must all be given. read_with replaces the
    // usual reading of the points, so a change to the cut-out reader also changes what the eraser
    // accepts.
    static const auto table = json::record<R>(
        "EraserStroke", json::required("mode", &R::mode), json::required("radius", &R::radius),
        json::required("points", &R::points).read_with(cutout::stroke_points_from_value));
    return table;
}

inline const auto& json_table(json::Tag<EraserApplyRequest>) {
    using R = EraserApplyRequest;
    // An absent "strokes" is refused here, whereas the cut-out requests read it as an empty list.
    // An erase therefore cannot start from a request that forgot its strokes.
    static const auto table = json::record<R>("EraserApplyRequest", json::required("sessionId", &R::session_id),
                                              json::required("strokes", &R::strokes));
    return table;
}

inline const auto& json_table(json::Tag<EraserExportRequest>) {
    using R = EraserExportRequest;
    // A request with only sessionId, format and output is complete: quality becomes
    // kDefaultEraserExportQuality and overwrite becomes false, so replacing a file has to be asked
    // for. The order of the rows decides which missing member is named first.
    static const auto table = json::record<R>(
        "EraserExportRequest", json::required("sessionId", &R::session_id), json::required("format", &R::format),
        json::defaulted("quality", &R::quality, kDefaultEraserExportQuality), json::required("output", &R::output),
        json::defaulted("overwrite", &R::overwrite, false));
    return table;
}

/// "displayPath" is null for the formats the page shows from the source itself.
inline const auto& json_table(json::Tag<EraserLoadResult>) {
    using R = EraserLoadResult;
    static const auto table = json::record<R>(
        "EraserLoadResult", json::member("sessionId", &R::session_id), json::member("path", &R::path),
        json::member("width", &R::width), json::member("height", &R::height),
        json::member("sourceFormat", &R::source_format), json::member("bytesIn", &R::bytes_in),
        json::member("warnings", &R::warnings), json::nullable("displayPath", &R::display_path));
    return table;
}

/// Every member always present: no preview and no provider are written as null.
inline const auto& json_table(json::Tag<EraserStateResult>) {
    using R = EraserStateResult;
    // Apply, undo, redo and reset all answer with this one record, so a member added for one of
    // them appears in the replies of all four.
    static const auto table = json::record<R>(
        "EraserStateResult", json::nullable("previewPath", &R::preview_path), json::member("width", &R::width),
        json::member("height", &R::height), json::member("editCount", &R::edit_count),
        json::member("canUndo", &R::can_undo), json::member("canRedo", &R::can_redo),
        json::member("elapsedMs", &R::elapsed_ms), json::nullable("provider", &R::provider),
        json::member("regionsProcessed", &R::regions_processed));
    return table;
}

inline const auto& json_table(json::Tag<EraserExportResult>) {
    using R = EraserExportResult;
    // None of these members is nullable or optional. An export that fails is answered by its
    // failure text, not by a partly filled record.
    static const auto table = json::record<R>(
        "EraserExportResult", json::member("output", &R::output), json::member("width", &R::width),
        json::member("height", &R::height), json::member("bytesOut", &R::bytes_out),
        json::member("format", &R::format), json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

}  // namespace morvane::eraser
