// JSON forms of the rotate tool's records: the request as the commands read it, the result and
// the batch item as the replies and progress events write them. The tool itself stays free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "rotate/records.hpp"

namespace morvane::rotate {

/// Object or positional array; `input`, `output` and `format` required, reported in that order.
/// `background` is taken as it comes (null means none); the tool checks the colour.
inline const auto& json_table(json::Tag<RotateRequest>) {
    static const auto table = json::record<RotateRequest>(
        "RotateRequest", json::required("input", &RotateRequest::input), json::required("output", &RotateRequest::output),
        json::defaulted("rotate", &RotateRequest::rotate, uint16_t{0}),
        json::defaulted("flipH", &RotateRequest::flip_h, false), json::defaulted("flipV", &RotateRequest::flip_v, false),
        json::required("format", &RotateRequest::format),
        json::defaulted("quality", &RotateRequest::quality, kDefaultRotateQuality),
        json::optional("background", &RotateRequest::background),
        json::defaulted("overwrite", &RotateRequest::overwrite, false));
    return table;
}

inline const auto& json_table(json::Tag<RotateResult>) {
    static const auto table = json::record<RotateResult>(
        "RotateResult", json::member("input", &RotateResult::input), json::member("output", &RotateResult::output),
        json::member("overwritten", &RotateResult::overwritten),
        json::member("sourceFormat", &RotateResult::source_format), json::member("format", &RotateResult::format),
        json::member("bytesIn", &RotateResult::bytes_in), json::member("bytesOut", &RotateResult::bytes_out),
        json::member("sourceWidth", &RotateResult::source_width),
        json::member("sourceHeight", &RotateResult::source_height), json::member("width", &RotateResult::width),
        json::member("height", &RotateResult::height), json::nullable("quality", &RotateResult::quality),
        json::member("lossless", &RotateResult::lossless), json::member("elapsedMs", &RotateResult::elapsed_ms),
        json::member("warnings", &RotateResult::warnings));
    return table;
}

}  // namespace morvane::rotate
