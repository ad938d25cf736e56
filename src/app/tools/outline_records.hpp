// JSON forms of the outline records: the style settings and the four requests as the commands
// read them, and the preparation, contour, item, batch and progress records they write. The tool
// itself stays free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "outline/records.hpp"

namespace morvane::outline {

// The overload is chosen by the tag's type, and argument-dependent lookup finds it in the
// namespace of that type, so a table belongs beside its record's namespace. The return type is
// deduced, so a table must be defined before it is used: choices and nested records come first,
// the requests after them.
inline const auto& json_table(json::Tag<OutlineStyle>) {
    // Built on the first call and kept for the life of the program, which is why a reference can
    // be returned. The strings are what callers send; renaming an enumerator is harmless, changing
    // a string breaks them.
    static const auto table = json::options<OutlineStyle>({{"solid", OutlineStyle::Solid},
                                                           {"double", OutlineStyle::Double},
                                                           {"dashed", OutlineStyle::Dashed},
                                                           {"glow", OutlineStyle::Glow}});
    return table;
}

inline const auto& json_table(json::Tag<OutlineCanvasMode>) {
    // Tells the canvas modes apart by text, so the order of the enumerators has no effect on the
    // JSON.
    static const auto table = json::options<OutlineCanvasMode>(
        {{"autoPad", OutlineCanvasMode::AutoPad}, {"keepOriginal", OutlineCanvasMode::KeepOriginal}});
    return table;
}

inline const auto& json_table(json::Tag<OutlineBackgroundMode>) {
    // "solid" also names an outline style; the two do not clash, because each table serves its own
    // type.
    static const auto table = json::options<OutlineBackgroundMode>(
        {{"transparent", OutlineBackgroundMode::Transparent}, {"solid", OutlineBackgroundMode::Solid}});
    return table;
}

/// Every member may be absent and takes its own default.
inline const auto& json_table(json::Tag<OutlineShadowConfig>) {
    // The defaults come from the initial values of the struct itself, so a change there also
    // changes what an absent JSON member means. It is declared before the table, which is built
    // from it.
    static const OutlineShadowConfig d{};
    // Given just "enabled": true, the other five members are filled from the default instance.
    static const auto table = json::record<OutlineShadowConfig>(
        "OutlineShadowConfig", json::defaulted("enabled", &OutlineShadowConfig::enabled, d.enabled),
        json::defaulted("angleDeg", &OutlineShadowConfig::angle_deg, d.angle_deg),
        json::defaulted("distanceRatio", &OutlineShadowConfig::distance_ratio, d.distance_ratio),
        json::defaulted("blurRatio", &OutlineShadowConfig::blur_ratio, d.blur_ratio),
        json::defaulted("opacity", &OutlineShadowConfig::opacity, d.opacity),
        json::defaulted("color", &OutlineShadowConfig::color, d.color));
    return table;
}

inline const auto& json_table(json::Tag<OutlineOffsetConfig>) {
    static const OutlineOffsetConfig d{};
    // Members are completed one at a time: sending "offsetXRatio" alone leaves "enabled" at its
    // default, so a shift by itself does not switch the effect on.
    static const auto table = json::record<OutlineOffsetConfig>(
        "OutlineOffsetConfig", json::defaulted("enabled", &OutlineOffsetConfig::enabled, d.enabled),
        json::defaulted("offsetXRatio", &OutlineOffsetConfig::offset_x_ratio, d.offset_x_ratio),
        json::defaulted("offsetYRatio", &OutlineOffsetConfig::offset_y_ratio, d.offset_y_ratio),
        json::defaulted("color", &OutlineOffsetConfig::color, d.color));
    return table;
}

/// The 26 members, every one defaulted; `shadow` and `offset` complete themselves member by member.
inline const auto& json_table(json::Tag<OutlineConfig>) {
    using C = OutlineConfig;
    static const C d{};
    // "shadow" and "offset" take a function as default, where the others take a value. This gives
    // two sources: with no "shadow" key the function supplies the whole record, while "shadow":
    // {"opacity": 0.3} is read by the shadow table and gets its other five members from
    // OutlineShadowConfig. Both must agree if an empty object is to mean the same as a missing
    // key.
    static const auto table = json::record<C>(
        "OutlineConfig", json::defaulted("autoCutout", &C::auto_cutout, d.auto_cutout),
        json::defaulted("denoise", &C::denoise, d.denoise), json::defaulted("smoothness", &C::smoothness, d.smoothness),
        json::defaulted("style", &C::style, d.style), json::defaulted("widthRatio", &C::width_ratio, d.width_ratio),
        json::defaulted("color", &C::color, d.color), json::defaulted("gapRatio", &C::gap_ratio, d.gap_ratio),
        json::defaulted("featherRatio", &C::feather_ratio, d.feather_ratio),
        json::defaulted("outerWidthRatio", &C::outer_width_ratio, d.outer_width_ratio),
        json::defaulted("outerColor", &C::outer_color, d.outer_color),
        json::defaulted("dashBaseWidthRatio", &C::dash_base_width_ratio, d.dash_base_width_ratio),
        json::defaulted("dashBaseColor", &C::dash_base_color, d.dash_base_color),
        json::defaulted("dashOffsetRatio", &C::dash_offset_ratio, d.dash_offset_ratio),
        json::defaulted("dashStrokeRatio", &C::dash_stroke_ratio, d.dash_stroke_ratio),
        json::defaulted("dashLengthRatio", &C::dash_length_ratio, d.dash_length_ratio),
        json::defaulted("dashGapRatio", &C::dash_gap_ratio, d.dash_gap_ratio),
        json::defaulted("dashColor", &C::dash_color, d.dash_color),
        json::defaulted("glowRadiusRatio", &C::glow_radius_ratio, d.glow_radius_ratio),
        json::defaulted("glowIntensity", &C::glow_intensity, d.glow_intensity),
        json::defaulted("glowCoreEdge", &C::glow_core_edge, d.glow_core_edge),
        json::defaulted("shadow", &C::shadow, &default_outline_shadow),
        json::defaulted("offset", &C::offset, &default_outline_offset),
        json::defaulted("canvasMode", &C::canvas_mode, d.canvas_mode),
        json::defaulted("extraPaddingRatio", &C::extra_padding_ratio, d.extra_padding_ratio),
        json::defaulted("backgroundMode", &C::background_mode, d.background_mode),
        json::defaulted("backgroundColor", &C::background_color, d.background_color));
    return table;
}

inline const auto& json_table(json::Tag<OutlinePrepareRequest>) {
    using R = OutlinePrepareRequest;
    static const R d{};
    // Only "input" has to be sent. An absent "modelId" stays absent here, and the command then
    // puts in the default model. The three settings lie flat in this request and default from its
    // own struct, not from OutlineConfig, so a change of default has to be made in both to keep
    // them alike.
    static const auto table = json::record<R>(
        "OutlinePrepareRequest", json::required("input", &R::input),
        json::defaulted("autoCutout", &R::auto_cutout, d.auto_cutout), json::defaulted("denoise", &R::denoise, d.denoise),
        json::defaulted("smoothness", &R::smoothness, d.smoothness), json::optional("modelId", &R::model_id));
    return table;
}

inline const auto& json_table(json::Tag<OutlineContourRequest>) {
    using R = OutlineContourRequest;
    static const R d{};
    // Carries the same input and settings as the prepare request, so a caller can repeat the
    // values it prepared with. "contourOffsetRatio" has no default and must be sent. There is no
    // "modelId", as the contour command looks up no model.
    static const auto table = json::record<R>(
        "OutlineContourRequest", json::required("input", &R::input),
        json::defaulted("autoCutout", &R::auto_cutout, d.auto_cutout), json::defaulted("denoise", &R::denoise, d.denoise),
        json::defaulted("smoothness", &R::smoothness, d.smoothness),
        json::required("contourOffsetRatio", &R::contour_offset_ratio));
    return table;
}

inline const auto& json_table(json::Tag<OutlineCopyRequest>) {
    using R = OutlineCopyRequest;
    // No default instance is needed, since no member takes its default from one. There is no
    // output path either: the command hands the job the preview folder to work in.
    static const auto table = json::record<R>("OutlineCopyRequest", json::required("input", &R::input),
                                              json::defaulted("config", &R::config, &default_outline_config),
                                              json::optional("modelId", &R::model_id));
    return table;
}

inline const auto& json_table(json::Tag<OutlineExportRequest>) {
    using R = OutlineExportRequest;
    static const R d{};
    // An input and an output path make a complete request; style, format, quality and the
    // overwrite rule then come from defaults. A missing "config" is supplied whole by the
    // function, a partial one is completed by its own table.
    static const auto table = json::record<R>(
        "OutlineExportRequest", json::required("input", &R::input), json::required("output", &R::output),
        json::defaulted("overwrite", &R::overwrite, d.overwrite),
        json::defaulted("config", &R::config, &default_outline_config), json::defaulted("format", &R::format, d.format),
        json::defaulted("quality", &R::quality, d.quality), json::optional("modelId", &R::model_id));
    return table;
}

inline const auto& json_table(json::Tag<OutlineBox>) {
    // From here on the records are written, not read, so their members carry no defaults.
    static const auto table = json::record<OutlineBox>(
        "OutlineBox", json::member("x", &OutlineBox::x), json::member("y", &OutlineBox::y),
        json::member("width", &OutlineBox::width), json::member("height", &OutlineBox::height));
    return table;
}

inline const auto& json_table(json::Tag<OutlinePrepareResult>) {
    using R = OutlinePrepareResult;
    // The previews travel as paths, not as image data. Source, work and preview sizes are separate
    // pairs, so a pixel value must be scaled from the pair it was measured in. "bbox" is written
    // as a nested object through the table above.
    static const auto table = json::record<R>(
        "OutlinePrepareResult", json::member("input", &R::input), json::member("sourceFormat", &R::source_format),
        json::member("bytesIn", &R::bytes_in), json::member("sourceWidth", &R::source_width),
        json::member("sourceHeight", &R::source_height), json::member("hasSourceAlpha", &R::has_source_alpha),
        json::member("refDim", &R::ref_dim), json::member("bbox", &R::bbox), json::member("padPx", &R::pad_px),
        json::member("workWidth", &R::work_width), json::member("workHeight", &R::work_height),
        json::member("previewWidth", &R::preview_width), json::member("previewHeight", &R::preview_height),
        json::member("maxDistancePx", &R::max_distance_px), json::member("fgPreviewPath", &R::fg_preview_path),
        json::member("sdfPreviewPath", &R::sdf_preview_path), json::member("elapsedMs", &R::elapsed_ms),
        json::member("cached", &R::cached));
    return table;
}

inline const auto& json_table(json::Tag<OutlineContourResult>) {
    // The loops are wrapped in an object instead of being sent as a bare list, so that further
    // members can be added without changing the shape of the answer.
    static const auto table =
        json::record<OutlineContourResult>("OutlineContourResult", json::member("loops", &OutlineContourResult::loops));
    return table;
}

inline const auto& json_table(json::Tag<OutlineItemResult>) {
    using R = OutlineItemResult;
    // "warnings" is the one member that can be missing: without any, the key itself is left out,
    // so a reader must test for the key and not for null.
    static const auto table = json::record<R>(
        "OutlineItemResult", json::member("input", &R::input), json::member("output", &R::output),
        json::member("sourceFormat", &R::source_format), json::member("outputFormat", &R::output_format),
        json::member("bytesIn", &R::bytes_in), json::member("bytesOut", &R::bytes_out),
        json::member("sourceWidth", &R::source_width), json::member("sourceHeight", &R::source_height),
        json::member("width", &R::width), json::member("height", &R::height), json::member("elapsedMs", &R::elapsed_ms),
        json::member("reusedCache", &R::reused_cache), json::left_out_when_absent("warnings", &R::warnings));
    return table;
}

/// Payload of "morvane://outline-progress".
inline const auto& json_table(json::Tag<OutlineProgress>) {
    using R = OutlineProgress;
    // Unlike the warnings above, "outcome" and "error" keep their keys and are written as null
    // when absent, so a listener finds the same five keys in each event, whatever the phase.
    static const auto table = json::record<R>("OutlineProgress", json::member("index", &R::index),
                                              json::member("input", &R::input), json::member("phase", &R::phase),
                                              json::nullable("outcome", &R::outcome), json::nullable("error", &R::error));
    return table;
}

}  // namespace morvane::outline
