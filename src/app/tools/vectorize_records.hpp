// JSON forms of the vectorize tool's records: the tracing options and the two requests as the
// commands read them, and the preview and export results of the replies.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "vectorize/records.hpp"

namespace morvane::vectorize {

// Binds the tool's enums and records to JSON, so that requests can be read and results written
// from one description per type. Each overload takes only a Tag, and the type inside it selects
// the table; the overloads live in the namespace of the records, where argument-dependent lookup
// finds them. A table is a local static built on the first call and then shared by reference. The
// request tables rest on the options table, whose enum members rest on the tables for the modes.
inline const auto& json_table(json::Tag<VectorizeColorMode>) {
    static const auto table =
        json::options<VectorizeColorMode>({{"color", VectorizeColorMode::Color}, {"binary", VectorizeColorMode::Binary}});
    // The reference stays usable after the return because the table is static; a plain local would
    // leave it dangling.
    return table;
}

// The text and the enumerator are paired by hand, so an enumerator can be renamed without touching
// the JSON, while a changed text breaks whoever still sends the old one.
inline const auto& json_table(json::Tag<VectorizeCurveMode>) {
    static const auto table = json::options<VectorizeCurveMode>({{"spline", VectorizeCurveMode::Spline},
                                                                 {"polygon", VectorizeCurveMode::Polygon},
                                                                 {"pixel", VectorizeCurveMode::Pixel}});
    return table;
}

inline const auto& json_table(json::Tag<VectorizeHierarchy>) {
    static const auto table = json::options<VectorizeHierarchy>(
        {{"stacked", VectorizeHierarchy::Stacked}, {"cutout", VectorizeHierarchy::Cutout}});
    return table;
}

/// Every member may be absent; `{}` and `[]` give the defaults. Values are taken as given (the
/// tracing clamps them); `filterSpeckle` names its type "usize" in refusals.
inline const auto& json_table(json::Tag<VectorizeOptions>) {
    // Takes the fallback values from a default-built record, so they are stated once, in the
    // struct. It must come before the table, whose initializer reads it; as the earlier static it
    // also outlives the table.
    static const VectorizeOptions d{};
    // Each fallback applies to its own key alone: `{"invert":true}` sets that member and leaves
    // the other eleven at the values of `d`. A new option needs its line here to be readable from
    // JSON.
    static const auto table = json::record<VectorizeOptions>(
        "VectorizeOptions", json::defaulted("colorMode", &VectorizeOptions::color_mode, d.color_mode),
        json::defaulted("curveMode", &VectorizeOptions::curve_mode, d.curve_mode),
        json::defaulted("hierarchical", &VectorizeOptions::hierarchical, d.hierarchical),
        json::defaulted("filterSpeckle", &VectorizeOptions::filter_speckle, d.filter_speckle)
            .read_with(json::usize_reader),
        json::defaulted("colorPrecision", &VectorizeOptions::color_precision, d.color_precision),
        json::defaulted("layerDifference", &VectorizeOptions::layer_difference, d.layer_difference),
        json::defaulted("cornerThreshold", &VectorizeOptions::corner_threshold, d.corner_threshold),
        json::defaulted("pathPrecision", &VectorizeOptions::path_precision, d.path_precision),
        json::defaulted("binaryThreshold", &VectorizeOptions::binary_threshold, d.binary_threshold),
        json::defaulted("invert", &VectorizeOptions::invert, d.invert),
        json::defaulted("removeBackground", &VectorizeOptions::remove_background, d.remove_background),
        json::defaulted("maxDimension", &VectorizeOptions::max_dimension, d.max_dimension));
    return table;
}

// Only `input` must be sent. `{"input":"a.png"}` gives the same options as the same request with
// `"options":{}`, since both end at a default-built VectorizeOptions.
inline const auto& json_table(json::Tag<VectorizePreviewRequest>) {
    static const auto table = json::record<VectorizePreviewRequest>(
        "VectorizePreviewRequest", json::required("input", &VectorizePreviewRequest::input),
        json::defaulted("options", &VectorizePreviewRequest::options, VectorizeOptions{}));
    return table;
}

// Both paths must be sent. `overwrite` falls back to false, so replacing an existing output has to
// be asked for explicitly.
inline const auto& json_table(json::Tag<VectorizeExportRequest>) {
    static const auto table = json::record<VectorizeExportRequest>(
        "VectorizeExportRequest", json::required("input", &VectorizeExportRequest::input),
        json::required("output", &VectorizeExportRequest::output),
        json::defaulted("options", &VectorizeExportRequest::options, VectorizeOptions{}),
        json::defaulted("overwrite", &VectorizeExportRequest::overwrite, false));
    return table;
}

// Apart from `previewPath`, these keys are the same ten that the export result writes, listed
// separately in each table. A figure added to both replies needs a line in both.
inline const auto& json_table(json::Tag<VectorizePreviewResult>) {
    using R = VectorizePreviewResult;
    static const auto table = json::record<R>(
        "VectorizePreviewResult", json::member("previewPath", &R::preview_path),
        json::member("sourceFormat", &R::source_format), json::member("width", &R::width),
        json::member("height", &R::height), json::member("tracedWidth", &R::traced_width),
        json::member("tracedHeight", &R::traced_height), json::member("bytesIn", &R::bytes_in),
        json::member("bytesOut", &R::bytes_out), json::member("pathCount", &R::path_count),
        json::member("colorCount", &R::color_count), json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

// Carries `input` and `output` where the preview has its path. The source and traced sizes stay
// separate pairs, so a reader can tell them apart when tracing ran at another size.
inline const auto& json_table(json::Tag<VectorizeExportResult>) {
    using R = VectorizeExportResult;
    static const auto table = json::record<R>(
        "VectorizeExportResult", json::member("input", &R::input), json::member("output", &R::output),
        json::member("sourceFormat", &R::source_format), json::member("width", &R::width),
        json::member("height", &R::height), json::member("tracedWidth", &R::traced_width),
        json::member("tracedHeight", &R::traced_height), json::member("bytesIn", &R::bytes_in),
        json::member("bytesOut", &R::bytes_out), json::member("pathCount", &R::path_count),
        json::member("colorCount", &R::color_count), json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

}  // namespace morvane::vectorize
