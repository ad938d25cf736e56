// JSON forms of the split tool's records: the request with its tagged mode and two options as the
// commands read them, the result and the batch item as the replies and progress events write them.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"
#include "split/records.hpp"

namespace morvane::split {

/// Tagged by "kind". The tile sides are read under "tile_width" and "tile_height" (the one
/// snake_case pair of the requests); any other key, "tileWidth" included, is skipped.
inline const auto& json_table(json::Tag<SplitMode>) {
    static const auto table = json::tagged<SplitMode>(
        "SplitMode", "kind",
        json::struct_variant<SplitGrid>("grid", "Grid", json::required("rows", &SplitGrid::rows),
                                        json::required("cols", &SplitGrid::cols)),
        json::struct_variant<SplitFixedSize>("fixedSize", "FixedSize",
                                             json::optional("tile_width", &SplitFixedSize::tile_width),
                                             json::optional("tile_height", &SplitFixedSize::tile_height)));
    return table;
}

inline const auto& json_table(json::Tag<SplitFormat>) {
    static const auto table = json::options<SplitFormat>({{"original", SplitFormat::Original},
                                                          {"png", SplitFormat::Png},
                                                          {"jpeg", SplitFormat::Jpeg},
                                                          {"webp", SplitFormat::Webp}});
    return table;
}

inline const auto& json_table(json::Tag<SplitSaveMode>) {
    static const auto table = json::options<SplitSaveMode>(
        {{"original", SplitSaveMode::Original}, {"subfolder", SplitSaveMode::Subfolder}, {"custom", SplitSaveMode::Custom}});
    return table;
}

/// Object or positional array; `input`, `mode`, `format` and `saveMode` required, in that order.
inline const auto& json_table(json::Tag<SplitRequest>) {
    static const auto table = json::record<SplitRequest>(
        "SplitRequest", json::required("input", &SplitRequest::input), json::required("mode", &SplitRequest::mode),
        json::required("format", &SplitRequest::format),
        json::defaulted("quality", &SplitRequest::quality, kDefaultSplitQuality),
        json::optional("background", &SplitRequest::background),
        json::required("saveMode", &SplitRequest::save_mode), json::optional("outputDir", &SplitRequest::output_dir));
    return table;
}

inline const auto& json_table(json::Tag<SplitResult>) {
    static const auto table = json::record<SplitResult>(
        "SplitResult", json::member("input", &SplitResult::input), json::member("outputDir", &SplitResult::output_dir),
        json::member("firstOutput", &SplitResult::first_output), json::member("outputs", &SplitResult::outputs),
        json::member("sourceFormat", &SplitResult::source_format), json::member("format", &SplitResult::format),
        json::member("sourceWidth", &SplitResult::source_width),
        json::member("sourceHeight", &SplitResult::source_height), json::member("rows", &SplitResult::rows),
        json::member("cols", &SplitResult::cols), json::member("tileCount", &SplitResult::tile_count),
        json::member("bytesIn", &SplitResult::bytes_in), json::member("bytesOut", &SplitResult::bytes_out),
        json::nullable("quality", &SplitResult::quality), json::member("lossless", &SplitResult::lossless),
        json::member("elapsedMs", &SplitResult::elapsed_ms), json::member("warnings", &SplitResult::warnings));
    return table;
}

}  // namespace morvane::split
