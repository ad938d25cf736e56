// JSON forms of the upscaling and background-removal records: the requests as the batch commands
// read them, the results and batch items of their replies, and the payloads of their progress
// events. The tools themselves stay free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "app/operation_records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "remove_bg/records.hpp"
#include "upscale/records.hpp"

namespace morvane::upscale {

// Maps the fields of each record to JSON keys, as tables that are looked up by passing a json::Tag
// of the type. Each overload sits in the namespace of its type, where argument-dependent lookup
// finds it through the tag's template argument. Requests are read, so they use required, defaulted
// and optional entries; results and progress records are written, so they use member and nullable
// entries. Each table is a function-local static, built once on the first call under the
// language's thread-safe initialisation and then shared by reference.
inline const auto& json_table(json::Tag<UpscaleScale>) {
    static const auto table = json::options<UpscaleScale>({{"2x", UpscaleScale::X2}, {"4x", UpscaleScale::X4}});
    return table;
}

/// Object or positional array; `input`, `output`, `scale` and `format` required, missing ones
/// reported in that order.
inline const auto& json_table(json::Tag<UpscaleRequest>) {
    // Entry order is part of the format, since the array form goes by position: index 2 is scale,
    // so "4x" there gives UpscaleScale::X4, and modelId is index 7. Inserting an entry before
    // others would shift the arrays callers already send. When model_id is empty, the batch
    // command takes the tool's default model.
    static const auto table = json::record<UpscaleRequest>(
        "UpscaleRequest", json::required("input", &UpscaleRequest::input),
        json::required("output", &UpscaleRequest::output), json::required("scale", &UpscaleRequest::scale),
        json::required("format", &UpscaleRequest::format),
        json::defaulted("quality", &UpscaleRequest::quality, kDefaultUpscaleQuality),
        json::optional("background", &UpscaleRequest::background),
        json::defaulted("overwrite", &UpscaleRequest::overwrite, false),
        json::optional("modelId", &UpscaleRequest::model_id));
    return table;
}

// Source and output dimensions are separate entries because scaling changes the size. quality is
// the one nullable entry, as a result may hold none.
inline const auto& json_table(json::Tag<UpscaleResult>) {
    static const auto table = json::record<UpscaleResult>(
        "UpscaleResult", json::member("input", &UpscaleResult::input), json::member("output", &UpscaleResult::output),
        json::member("sourceFormat", &UpscaleResult::source_format), json::member("format", &UpscaleResult::format),
        json::member("scale", &UpscaleResult::scale), json::member("bytesIn", &UpscaleResult::bytes_in),
        json::member("bytesOut", &UpscaleResult::bytes_out), json::member("sourceWidth", &UpscaleResult::source_width),
        json::member("sourceHeight", &UpscaleResult::source_height), json::member("width", &UpscaleResult::width),
        json::member("height", &UpscaleResult::height), json::nullable("quality", &UpscaleResult::quality),
        json::member("lossless", &UpscaleResult::lossless), json::member("elapsedMs", &UpscaleResult::elapsed_ms),
        json::member("provider", &UpscaleResult::provider), json::member("warnings", &UpscaleResult::warnings));
    return table;
}

/// Payload of "morvane://upscale-progress".
inline const auto& json_table(json::Tag<UpscaleProgress>) {
    // One event name serves the whole batch, so index and input tell a listener which item a
    // record is about. outcome and error are nullable because a record may lack them.
    static const auto table = json::record<UpscaleProgress>(
        "UpscaleProgress", json::member("index", &UpscaleProgress::index),
        json::member("input", &UpscaleProgress::input), json::member("phase", &UpscaleProgress::phase),
        json::member("tileCurrent", &UpscaleProgress::tile_current),
        json::member("tileTotal", &UpscaleProgress::tile_total), json::member("percent", &UpscaleProgress::percent),
        json::nullable("outcome", &UpscaleProgress::outcome), json::nullable("error", &UpscaleProgress::error));
    return table;
}

}  // namespace morvane::upscale

namespace morvane::remove_bg {

/// Object or positional array; `input` and `output` required.
inline const auto& json_table(json::Tag<RemoveBgRequest>) {
    // Positions differ from UpscaleRequest: in the array form overwrite is index 2 here and index
    // 6 there, so an array laid out for one tool does not fit the other.
    static const auto table = json::record<RemoveBgRequest>(
        "RemoveBgRequest", json::required("input", &RemoveBgRequest::input),
        json::required("output", &RemoveBgRequest::output),
        json::defaulted("overwrite", &RemoveBgRequest::overwrite, false),
        json::optional("modelId", &RemoveBgRequest::model_id));
    return table;
}

/// No format, quality or source size: the cut-out is always a PNG of the source's size.
inline const auto& json_table(json::Tag<RemoveBgResult>) {
    static const auto table = json::record<RemoveBgResult>(
        "RemoveBgResult", json::member("input", &RemoveBgResult::input),
        json::member("output", &RemoveBgResult::output), json::member("sourceFormat", &RemoveBgResult::source_format),
        json::member("bytesIn", &RemoveBgResult::bytes_in), json::member("bytesOut", &RemoveBgResult::bytes_out),
        json::member("width", &RemoveBgResult::width), json::member("height", &RemoveBgResult::height),
        json::member("elapsedMs", &RemoveBgResult::elapsed_ms), json::member("provider", &RemoveBgResult::provider),
        json::member("warnings", &RemoveBgResult::warnings));
    return table;
}

/// Payload of "morvane://remove-bg-progress".
inline const auto& json_table(json::Tag<RemoveBgProgress>) {
    // Unlike UpscaleProgress there are no tile counts and no percentage, so phase is what shows
    // how far an item has come.
    static const auto table = json::record<RemoveBgProgress>(
        "RemoveBgProgress", json::member("index", &RemoveBgProgress::index),
        json::member("input", &RemoveBgProgress::input), json::member("phase", &RemoveBgProgress::phase),
        json::nullable("outcome", &RemoveBgProgress::outcome), json::nullable("error", &RemoveBgProgress::error));
    return table;
}

}  // namespace morvane::remove_bg
