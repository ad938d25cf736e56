// JSON forms of the white-background records: the two requests and the pipeline step's settings
// as the commands read them, and the results, batch items, progress payloads and preparation
// replies they write. The tool itself stays free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "app/tools/buffered_content.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "white_bg/records.hpp"

namespace morvane::white_bg {

// Maps the white-background types to and from JSON for the commands and for a pipeline step. The
// same settings are read in two shapes: as a step's own object, and flattened into a batch request
// that derives from the settings record. The two tables list those keys separately and have to be
// kept in step. Result, progress and preparation tables serve the replies and events. Every table
// is a local static, built on first use and picked by the Tag's type.
inline const auto& json_table(json::Tag<WhiteBgCanvasPreset>) {
    static const auto table = json::options<WhiteBgCanvasPreset>({{"square1200", WhiteBgCanvasPreset::Square1200},
                                                                  {"square800", WhiteBgCanvasPreset::Square800},
                                                                  {"square2000", WhiteBgCanvasPreset::Square2000},
                                                                  {"portrait34", WhiteBgCanvasPreset::Portrait34},
                                                                  {"original", WhiteBgCanvasPreset::Original}});
    return table;
}

/// Only the exact text "flatLay" shadows; any other text (the interface sends "none") is no shadow.
inline const auto& json_table(json::Tag<WhiteBgShadowMode>) {
    // Unlike the canvas presets, an unknown text is no error here: `"flatlay"` with a small l
    // matches neither entry and becomes None. A misspelt mode therefore shows up as a missing
    // shadow, not as a refusal.
    static const auto table = json::options_with_catch_all<WhiteBgShadowMode>(
        {{"flatLay", WhiteBgShadowMode::FlatLay}, {"none", WhiteBgShadowMode::None}}, WhiteBgShadowMode::None);
    return table;
}

namespace detail {
/// A settings member as a member of the request that carries the settings at its own level.
template <class M>
M WhiteBgRequest::*in_request(M WhiteBgStepConfig::*member) {
    // Naming an inherited member through WhiteBgRequest still yields a pointer typed on the base,
    // `M WhiteBgStepConfig::*`. The cast converts it to a pointer on the derived request, so all
    // entries of the request's table agree on one class. It relies on WhiteBgRequest deriving from
    // WhiteBgStepConfig.
    return static_cast<M WhiteBgRequest::*>(member);
}
}  // namespace detail

/// Every member may be absent; `backgroundColor` refuses null.
inline const auto& json_table(json::Tag<WhiteBgStepConfig>) {
    // Built before the table, whose initializer copies the fallbacks from its members, so numeric
    // and enum defaults are stated only in the struct.
    static const WhiteBgStepConfig d{};
    // The background colour takes its fallback from `default_white_bg_color` and not from `d`; the
    // request's table names the same source, which keeps both shapes on one colour.
    // `{"offsetX":5}` changes that offset and leaves the other ten settings at their defaults.
    static const auto table = json::record<WhiteBgStepConfig>(
        "WhiteBgStepConfig", json::defaulted("autoCutout", &WhiteBgStepConfig::auto_cutout, d.auto_cutout),
        json::defaulted("canvasPreset", &WhiteBgStepConfig::canvas_preset, d.canvas_preset),
        json::defaulted("contentRatio", &WhiteBgStepConfig::content_ratio, d.content_ratio),
        json::defaulted("offsetX", &WhiteBgStepConfig::offset_x, d.offset_x),
        json::defaulted("offsetY", &WhiteBgStepConfig::offset_y, d.offset_y),
        json::defaulted("backgroundColor", &WhiteBgStepConfig::background_color, &default_white_bg_color),
        json::defaulted("shadowMode", &WhiteBgStepConfig::shadow_mode, d.shadow_mode),
        json::defaulted("lightAzimuth", &WhiteBgStepConfig::light_azimuth, d.light_azimuth),
        json::defaulted("lightElevation", &WhiteBgStepConfig::light_elevation, d.light_elevation),
        json::defaulted("shadowIntensity", &WhiteBgStepConfig::shadow_intensity, d.shadow_intensity),
        json::defaulted("shadowSoftness", &WhiteBgStepConfig::shadow_softness, d.shadow_softness));
    return table;
}

/// The step's settings from its buffered `config` content.
inline json::Result<WhiteBgStepConfig> white_bg_step_config_from_content(const json::Value& content) {
    // Reads through the settings table above, so a step accepts the same keys and fallbacks.
    // Content that does not fit comes back as the error of the Result, which the caller has to
    // check before using the settings.
    return app::read_buffered_content<WhiteBgStepConfig>(content);
}

/// `input` and `output` required; the settings sit at the request's own level between
/// `overwrite` and `format`.
inline const auto& json_table(json::Tag<WhiteBgRequest>) {
    using detail::in_request;
    // A default-built request, not a settings record: it supplies `format` and `quality` as well
    // as the inherited settings, and would follow a request that starts with other values than the
    // plain settings do.
    static const WhiteBgRequest d{};
    // The eleven settings keys are repeated from the step's table. A new setting needs a line in
    // both, or one of the two shapes cannot set it. They are read flat:
    // `{"input":"a.png","output":"b.png","offsetX":5}` reaches the inherited `offset_x` through
    // in_request, with no nested settings object.
    static const auto table = json::record<WhiteBgRequest>(
        "WhiteBgRequest", json::required("input", &WhiteBgRequest::input),
        json::required("output", &WhiteBgRequest::output),
        json::defaulted("overwrite", &WhiteBgRequest::overwrite, false),
        json::defaulted("autoCutout", in_request(&WhiteBgStepConfig::auto_cutout), d.auto_cutout),
        json::defaulted("canvasPreset", in_request(&WhiteBgStepConfig::canvas_preset), d.canvas_preset),
        json::defaulted("contentRatio", in_request(&WhiteBgStepConfig::content_ratio), d.content_ratio),
        json::defaulted("offsetX", in_request(&WhiteBgStepConfig::offset_x), d.offset_x),
        json::defaulted("offsetY", in_request(&WhiteBgStepConfig::offset_y), d.offset_y),
        json::defaulted("backgroundColor", in_request(&WhiteBgStepConfig::background_color), &default_white_bg_color),
        json::defaulted("shadowMode", in_request(&WhiteBgStepConfig::shadow_mode), d.shadow_mode),
        json::defaulted("lightAzimuth", in_request(&WhiteBgStepConfig::light_azimuth), d.light_azimuth),
        json::defaulted("lightElevation", in_request(&WhiteBgStepConfig::light_elevation), d.light_elevation),
        json::defaulted("shadowIntensity", in_request(&WhiteBgStepConfig::shadow_intensity), d.shadow_intensity),
        json::defaulted("shadowSoftness", in_request(&WhiteBgStepConfig::shadow_softness), d.shadow_softness),
        json::defaulted("format", &WhiteBgRequest::format, d.format),
        json::defaulted("quality", &WhiteBgRequest::quality, d.quality),
        json::optional("cutoutModelId", &WhiteBgRequest::cutout_model_id));
    return table;
}

// `autoCutout` falls back to a literal true, so changing the default in a struct does not change
// it here. `{"input":"a.png"}` thus asks for the automatic cut-out, and with no `cutoutModelId`
// the prepare command looks up the default model.
inline const auto& json_table(json::Tag<WhiteBgPrepareRequest>) {
    static const auto table = json::record<WhiteBgPrepareRequest>(
        "WhiteBgPrepareRequest", json::required("input", &WhiteBgPrepareRequest::input),
        json::defaulted("autoCutout", &WhiteBgPrepareRequest::auto_cutout, true),
        json::optional("cutoutModelId", &WhiteBgPrepareRequest::cutout_model_id));
    return table;
}

// Source and output sizes are separate pairs because the canvas preset can make them differ.
// `warnings` leaves no key when absent, so a reader must not expect an empty list or null in its
// place.
inline const auto& json_table(json::Tag<WhiteBgResult>) {
    static const auto table = json::record<WhiteBgResult>(
        "WhiteBgResult", json::member("input", &WhiteBgResult::input), json::member("output", &WhiteBgResult::output),
        json::member("sourceFormat", &WhiteBgResult::source_format),
        json::member("outputFormat", &WhiteBgResult::output_format), json::member("bytesIn", &WhiteBgResult::bytes_in),
        json::member("bytesOut", &WhiteBgResult::bytes_out), json::member("sourceWidth", &WhiteBgResult::source_width),
        json::member("sourceHeight", &WhiteBgResult::source_height), json::member("width", &WhiteBgResult::width),
        json::member("height", &WhiteBgResult::height), json::member("elapsedMs", &WhiteBgResult::elapsed_ms),
        json::member("reusedCache", &WhiteBgResult::reused_cache),
        json::left_out_when_absent("warnings", &WhiteBgResult::warnings));
    return table;
}

/// Payload of "morvane://white-bg-progress".
inline const auto& json_table(json::Tag<WhiteBgProgress>) {
    // `outcome` and `error` are nullable, so both keys are in every payload and a listener tests
    // them for null. `index` is sent along with the input path, which keeps two requests for the
    // same file apart.
    static const auto table = json::record<WhiteBgProgress>(
        "WhiteBgProgress", json::member("index", &WhiteBgProgress::index),
        json::member("input", &WhiteBgProgress::input), json::member("phase", &WhiteBgProgress::phase),
        json::nullable("outcome", &WhiteBgProgress::outcome), json::nullable("error", &WhiteBgProgress::error));
    return table;
}

// Reports the crop size beside the source size, since the cut-out can cover less than the whole
// image. The preview travels as a path, not as image data, so it can be shown only while that file
// exists; clearing the previews deletes it.
inline const auto& json_table(json::Tag<WhiteBgPrepareResult>) {
    static const auto table = json::record<WhiteBgPrepareResult>(
        "WhiteBgPrepareResult", json::member("input", &WhiteBgPrepareResult::input),
        json::member("sourceFormat", &WhiteBgPrepareResult::source_format),
        json::member("bytesIn", &WhiteBgPrepareResult::bytes_in),
        json::member("sourceWidth", &WhiteBgPrepareResult::source_width),
        json::member("sourceHeight", &WhiteBgPrepareResult::source_height),
        json::member("cropWidth", &WhiteBgPrepareResult::crop_width),
        json::member("cropHeight", &WhiteBgPrepareResult::crop_height),
        json::member("cutoutPreviewPath", &WhiteBgPrepareResult::cutout_preview_path),
        json::member("elapsedMs", &WhiteBgPrepareResult::elapsed_ms),
        json::member("cached", &WhiteBgPrepareResult::cached));
    return table;
}

}  // namespace morvane::white_bg
