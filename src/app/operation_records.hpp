// JSON forms of the compression and conversion records: the two requests as the commands read
// them, and the results, warnings and probe facts as the replies and progress events write them.
// The tools themselves stay free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "compress/records.hpp"
#include "convert/records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::compress {

/// Object or positional array; `input`, `output` and `format` required, missing ones reported in
/// that order. `targetBytes` null means no target.
inline const auto& json_table(json::Tag<CompressRequest>) {
    static const auto table = json::record<CompressRequest>(
        "CompressRequest", json::required("input", &CompressRequest::input),
        json::required("output", &CompressRequest::output), json::required("format", &CompressRequest::format),
        json::defaulted("quality", &CompressRequest::quality, kDefaultCompressQuality),
        json::optional("targetBytes", &CompressRequest::target_bytes),
        json::defaulted("keepMetadata", &CompressRequest::keep_metadata, false),
        json::defaulted("overwrite", &CompressRequest::overwrite, false));
    return table;
}

inline const auto& json_table(json::Tag<CompressResult>) {
    static const auto table = json::record<CompressResult>(
        "CompressResult", json::member("input", &CompressResult::input),
        json::member("output", &CompressResult::output), json::member("format", &CompressResult::format),
        json::member("bytesIn", &CompressResult::bytes_in), json::member("bytesOut", &CompressResult::bytes_out),
        json::member("width", &CompressResult::width), json::member("height", &CompressResult::height),
        json::nullable("quality", &CompressResult::quality),
        json::nullable("paletteSize", &CompressResult::palette_size),
        json::member("lossless", &CompressResult::lossless), json::member("elapsedMs", &CompressResult::elapsed_ms),
        json::member("warnings", &CompressResult::warnings));
    return table;
}

}  // namespace morvane::compress

namespace morvane::convert {

/// Object or positional array; `input`, `output` and `format` required. `background` is taken as
/// it comes (null means none); the conversion checks the colour.
inline const auto& json_table(json::Tag<ConvertRequest>) {
    static const auto table = json::record<ConvertRequest>(
        "ConvertRequest", json::required("input", &ConvertRequest::input),
        json::required("output", &ConvertRequest::output), json::required("format", &ConvertRequest::format),
        json::defaulted("quality", &ConvertRequest::quality, kDefaultConvertQuality),
        json::optional("background", &ConvertRequest::background),
        json::defaulted("overwrite", &ConvertRequest::overwrite, false));
    return table;
}

inline const auto& json_table(json::Tag<ConvertResult>) {
    static const auto table = json::record<ConvertResult>(
        "ConvertResult", json::member("input", &ConvertResult::input), json::member("output", &ConvertResult::output),
        json::member("sourceFormat", &ConvertResult::source_format), json::member("format", &ConvertResult::format),
        json::member("bytesIn", &ConvertResult::bytes_in), json::member("bytesOut", &ConvertResult::bytes_out),
        json::member("width", &ConvertResult::width), json::member("height", &ConvertResult::height),
        json::nullable("quality", &ConvertResult::quality), json::member("lossless", &ConvertResult::lossless),
        json::member("pages", &ConvertResult::pages), json::member("bitDepth", &ConvertResult::bit_depth),
        json::member("elapsedMs", &ConvertResult::elapsed_ms), json::member("warnings", &ConvertResult::warnings));
    return table;
}

inline const auto& json_table(json::Tag<ConvertibleImage>) {
    static const auto table = json::record<ConvertibleImage>(
        "ConvertibleImage", json::member("path", &ConvertibleImage::path), json::member("name", &ConvertibleImage::name),
        json::member("sizeBytes", &ConvertibleImage::size_bytes), json::member("width", &ConvertibleImage::width),
        json::member("height", &ConvertibleImage::height), json::member("format", &ConvertibleImage::format),
        json::member("pages", &ConvertibleImage::pages), json::member("bitDepth", &ConvertibleImage::bit_depth),
        json::member("hasAlpha", &ConvertibleImage::has_alpha));
    return table;
}

/// The facts of ConvertibleImage with a format that may be null and the probe's error (null when
/// the probe succeeded).
inline const auto& json_table(json::Tag<ProbedImage>) {
    static const auto table = json::record<ProbedImage>(
        "ProbedImage", json::member("path", &ProbedImage::path), json::member("name", &ProbedImage::name),
        json::member("sizeBytes", &ProbedImage::size_bytes), json::member("width", &ProbedImage::width),
        json::member("height", &ProbedImage::height), json::nullable("format", &ProbedImage::format),
        json::member("pages", &ProbedImage::pages), json::member("bitDepth", &ProbedImage::bit_depth),
        json::member("hasAlpha", &ProbedImage::has_alpha), json::nullable("error", &ProbedImage::error));
    return table;
}

}  // namespace morvane::convert
