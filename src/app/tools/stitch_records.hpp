// JSON forms of the stitch tool's records: the slot and the two requests as the commands read
// them, and the two results as the replies write them. The tool itself stays free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "stitch/stitch_records.hpp"

namespace morvane::stitch {

inline const auto& json_table(json::Tag<StitchFit>) {
    static const auto table = json::options<StitchFit>({{"cover", StitchFit::Cover}, {"contain", StitchFit::Contain}});
    return table;
}

/// `input`, `x`, `y`, `width`, `height` required in that order; the framing takes its defaults.
inline const auto& json_table(json::Tag<StitchSlot>) {
    static const auto table = json::record<StitchSlot>(
        "StitchSlot", json::required("input", &StitchSlot::input), json::required("x", &StitchSlot::x),
        json::required("y", &StitchSlot::y), json::required("width", &StitchSlot::width),
        json::required("height", &StitchSlot::height), json::defaulted("radius", &StitchSlot::radius, 0u),
        json::defaulted("fit", &StitchSlot::fit, StitchFit::Cover), json::defaulted("panX", &StitchSlot::pan_x, 0.0),
        json::defaulted("panY", &StitchSlot::pan_y, 0.0), json::defaulted("zoom", &StitchSlot::zoom, 1.0),
        json::defaulted("rotate", &StitchSlot::rotate, uint16_t{0}),
        json::defaulted("flipH", &StitchSlot::flip_h, false), json::defaulted("flipV", &StitchSlot::flip_v, false));
    return table;
}

/// `output`, `canvasWidth`, `canvasHeight`, `format`, `slots` required, reported in that order;
/// `background` null means none; an empty `slots` is read (the composition refuses it).
inline const auto& json_table(json::Tag<StitchRequest>) {
    static const auto table = json::record<StitchRequest>(
        "StitchRequest", json::required("output", &StitchRequest::output),
        json::required("canvasWidth", &StitchRequest::canvas_width),
        json::required("canvasHeight", &StitchRequest::canvas_height),
        json::optional("background", &StitchRequest::background),
        json::defaulted("transparentBackground", &StitchRequest::transparent_background, false),
        json::required("format", &StitchRequest::format),
        json::defaulted("quality", &StitchRequest::quality, kDefaultStitchQuality),
        json::defaulted("overwrite", &StitchRequest::overwrite, false), json::required("slots", &StitchRequest::slots));
    return table;
}

inline const auto& json_table(json::Tag<StitchClipboardRequest>) {
    static const auto table = json::record<StitchClipboardRequest>(
        "StitchClipboardRequest", json::required("canvasWidth", &StitchClipboardRequest::canvas_width),
        json::required("canvasHeight", &StitchClipboardRequest::canvas_height),
        json::optional("background", &StitchClipboardRequest::background),
        json::defaulted("transparentBackground", &StitchClipboardRequest::transparent_background, false),
        json::required("slots", &StitchClipboardRequest::slots));
    return table;
}

/// `quality` is written null for PNG.
inline const auto& json_table(json::Tag<StitchResult>) {
    static const auto table = json::record<StitchResult>(
        "StitchResult", json::member("output", &StitchResult::output), json::member("format", &StitchResult::format),
        json::member("width", &StitchResult::width), json::member("height", &StitchResult::height),
        json::member("bytesOut", &StitchResult::bytes_out), json::member("slotCount", &StitchResult::slot_count),
        json::nullable("quality", &StitchResult::quality), json::member("lossless", &StitchResult::lossless),
        json::member("elapsedMs", &StitchResult::elapsed_ms), json::member("warnings", &StitchResult::warnings));
    return table;
}

inline const auto& json_table(json::Tag<StitchClipboardResult>) {
    static const auto table = json::record<StitchClipboardResult>(
        "StitchClipboardResult", json::member("width", &StitchClipboardResult::width),
        json::member("height", &StitchClipboardResult::height),
        json::member("slotCount", &StitchClipboardResult::slot_count),
        json::member("elapsedMs", &StitchClipboardResult::elapsed_ms));
    return table;
}

}  // namespace morvane::stitch
