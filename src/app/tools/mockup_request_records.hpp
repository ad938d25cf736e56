// JSON forms of the mockup render's request as "mockup_export" and "mockup_copy" read their
// `request`: the canvas settings, the device slots, the tagged device selection, the background
// and shadow settings and their option texts; and of the export's reply. Decoding checks presence, JSON kind and integer
// width only; colours, paths and ranges are the render's to judge.
//
// A nested background left out takes a whole default record (`default_mockup_background` for the
// canvas, `default_screen_background` for a screen); one given, even as {}, takes the per-key
// defaults of its own table instead. The two differ: {} names no preset.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"
#include "mockup/export_jobs.hpp"
#include "mockup/render_request.hpp"

namespace morvane::mockup {

// The type inside json::Tag selects the overload. The table is a function-local static: built on
// the first call, even when threads race for it, and then returned by reference for the rest of
// the program. The return type is deduced, so the body has to be visible wherever the table is
// used. Each text is paired with its enumerator by name, so reordering the enum does not change
// the JSON.
inline const auto& json_table(json::Tag<ScreenFit>) {
    static const auto table = json::options<ScreenFit>({{"cover", ScreenFit::Cover},
                                                        {"contain", ScreenFit::Contain},
                                                        {"window", ScreenFit::Window},
                                                        {"stretch", ScreenFit::Stretch}});
    return table;
}

// The choice does not affect decoding: a `screenBackground` sent along with "matchCanvas" is still
// read and kept.
inline const auto& json_table(json::Tag<ScreenBgSource>) {
    static const auto table =
        json::options<ScreenBgSource>({{"matchCanvas", ScreenBgSource::MatchCanvas}, {"custom", ScreenBgSource::Custom}});
    return table;
}

// The mode does not decide which other background keys are read or needed. {"mode": "image"}
// without `imagePath` decodes, with no path set.
inline const auto& json_table(json::Tag<MockupBackgroundMode>) {
    static const auto table = json::options<MockupBackgroundMode>({{"transparent", MockupBackgroundMode::Transparent},
                                                                   {"solid", MockupBackgroundMode::Solid},
                                                                   {"gradient", MockupBackgroundMode::Gradient},
                                                                   {"image", MockupBackgroundMode::Image}});
    return table;
}

// A preset is stored beside the shadow's numbers, not instead of them: {"preset": "none",
// "opacity": 0.5} keeps the opacity 0.5.
inline const auto& json_table(json::Tag<MockupShadowPreset>) {
    static const auto table = json::options<MockupShadowPreset>({{"none", MockupShadowPreset::None},
                                                                 {"soft", MockupShadowPreset::Soft},
                                                                 {"floating", MockupShadowPreset::Floating},
                                                                 {"dramatic", MockupShadowPreset::Dramatic}});
    return table;
}

// Canvas shapes as width:height texts; the enumerators write "x" because an identifier cannot hold
// a colon. The text is a plain key and no ratio is calculated: "16:9" gives Ratio16x9, while
// "32:18", the same shape, has no entry.
inline const auto& json_table(json::Tag<MockupCanvasPreset>) {
    using P = MockupCanvasPreset;
    static const auto table = json::options<P>({{"16:9", P::Ratio16x9},
                                                {"9:16", P::Ratio9x16},
                                                {"3:2", P::Ratio3x2},
                                                {"2:3", P::Ratio2x3},
                                                {"4:3", P::Ratio4x3},
                                                {"3:4", P::Ratio3x4},
                                                {"5:4", P::Ratio5x4},
                                                {"4:5", P::Ratio4x5},
                                                {"1:1", P::Ratio1x1}});
    return table;
}

/// Read inside the device selection's body (buffered content), so {"card-plain": {}} reads too.
inline const auto& json_table(json::Tag<BrowserShell>) {
    using S = BrowserShell;
    static const auto table = json::options<S>({{"safari-light", S::SafariLight},
                                                {"safari-dark", S::SafariDark},
                                                {"chrome-light", S::ChromeLight},
                                                {"chrome-dark", S::ChromeDark},
                                                {"minimal-light", S::MinimalLight},
                                                {"minimal-dark", S::MinimalDark},
                                                {"card-plain", S::CardPlain}});
    return table;
}

/// Tagged by "kind": "raster" (a catalog variant) or "procedural" (a drawn shell).
inline const auto& json_table(json::Tag<MockupDeviceSelection>) {
    using Raster = RasterDeviceSelection;
    using Procedural = ProceduralDeviceSelection;
    // The shortest raster form is the kind and the two ids, with `rotated` then false. {"kind":
    // "procedural", "shell": "card-plain"} gives an empty address bar text, corner radius 12 and a
    // border. The ids are plain texts at this point; whether the catalog has such a variant is
    // settled in ensure_device_assets.
    static const auto table = json::tagged<MockupDeviceSelection>(
        "MockupDeviceSelection", "kind",
        json::struct_variant<Raster>("raster", "Raster", json::required("deviceId", &Raster::device_id),
                                     json::required("variantId", &Raster::variant_id),
                                     json::defaulted("rotated", &Raster::rotated, false)),
        json::struct_variant<Procedural>("procedural", "Procedural", json::required("shell", &Procedural::shell),
                                         json::defaulted("addressBarText", &Procedural::address_bar_text, ""),
                                         json::defaulted("cornerRadius", &Procedural::corner_radius, 12.0f),
                                         json::defaulted("showBorder", &Procedural::show_border, true)));
    return table;
}

/// Every key defaulted: any object, {} and [] included, reads.
inline const auto& json_table(json::Tag<MockupBackgroundConfig>) {
    using R = MockupBackgroundConfig;
    // The defaults come from the struct's own initial values, so they are stated once. Declared
    // before the table, which reads it while being built.
    static const R d{};
    // Nothing is inferred from the keys that are sent: {"solidColor": "#ffffff"} sets the colour
    // and leaves `mode` at its default. `presetId` and `imagePath` have no default and stay unset
    // when absent.
    static const auto table = json::record<R>(
        "MockupBackgroundConfig", json::defaulted("mode", &R::mode, d.mode), json::optional("presetId", &R::preset_id),
        json::defaulted("solidColor", &R::solid_color, d.solid_color),
        json::defaulted("gradientFrom", &R::gradient_from, d.gradient_from),
        json::defaulted("gradientTo", &R::gradient_to, d.gradient_to),
        json::defaulted("gradientAngleDeg", &R::gradient_angle_deg, d.gradient_angle_deg),
        json::optional("imagePath", &R::image_path), json::defaulted("imageBlur", &R::image_blur, d.image_blur));
    return table;
}

/// The numbers are kept as sent; nothing is derived from `preset`.
inline const auto& json_table(json::Tag<MockupShadowConfig>) {
    using R = MockupShadowConfig;
    static const R d{};
    // {"preset": "dramatic"} alone takes opacity, blur and offset from the default record,
    // whatever preset that record names. A sender who wants a preset's look has to send its
    // numbers too.
    static const auto table = json::record<R>(
        "MockupShadowConfig", json::defaulted("preset", &R::preset, d.preset),
        json::defaulted("opacity", &R::opacity, d.opacity), json::defaulted("blurRatio", &R::blur_ratio, d.blur_ratio),
        json::defaulted("offsetYRatio", &R::offset_y_ratio, d.offset_y_ratio));
    return table;
}

/// Only `device` is required.
inline const auto& json_table(json::Tag<MockupConfig>) {
    using R = MockupConfig;
    // Its `device` is never used as a default, because that key is required.
    static const R d{};
    // The two backgrounds name their own default records instead of using `d`, so leaving one out
    // differs from sending {}. For `shadow` both give the same MockupShadowConfig{}. The keys are
    // independent: `screenWindowScale` is read whatever `screenFit` says.
    static const auto table = json::record<R>(
        "MockupConfig", json::required("device", &R::device), json::defaulted("screenFit", &R::screen_fit, d.screen_fit),
        json::defaulted("containFillColor", &R::contain_fill_color, d.contain_fill_color),
        json::defaulted("screenPanX", &R::screen_pan_x, d.screen_pan_x),
        json::defaulted("screenPanY", &R::screen_pan_y, d.screen_pan_y),
        json::defaulted("screenWindowScale", &R::screen_window_scale, d.screen_window_scale),
        json::defaulted("screenAvoidNotch", &R::screen_avoid_notch, d.screen_avoid_notch),
        json::defaulted("screenWindowRadius", &R::screen_window_radius, d.screen_window_radius),
        json::defaulted("screenWindowShadow", &R::screen_window_shadow, d.screen_window_shadow),
        json::defaulted("screenBgSource", &R::screen_bg_source, d.screen_bg_source),
        json::defaulted("screenBackground", &R::screen_background, default_screen_background),
        json::defaulted("canvasPreset", &R::canvas_preset, d.canvas_preset),
        json::defaulted("exportScale", &R::export_scale, d.export_scale),
        json::defaulted("deviceScale", &R::device_scale, d.device_scale),
        json::defaulted("offsetX", &R::offset_x, d.offset_x), json::defaulted("offsetY", &R::offset_y, d.offset_y),
        json::defaulted("rotationDeg", &R::rotation_deg, d.rotation_deg),
        json::defaulted("background", &R::background, default_mockup_background),
        json::defaulted("shadow", &R::shadow, MockupShadowConfig{}));
    return table;
}

/// `input` then `device` required; the canvas keys are the request config's only.
inline const auto& json_table(json::Tag<MockupRenderSlot>) {
    using R = MockupRenderSlot;
    // The slot's own initial values, not those of MockupConfig. Changing a default there does not
    // change it here.
    static const R d{};
    // A slot inherits nothing from the request's config while decoding: with `screenFit` "stretch"
    // in the config and none in the slot, the slot gets its own default. A key meant for both has
    // to be added to both tables.
    static const auto table = json::record<R>(
        "MockupRenderSlot", json::required("input", &R::input), json::required("device", &R::device),
        json::defaulted("screenFit", &R::screen_fit, d.screen_fit),
        json::defaulted("containFillColor", &R::contain_fill_color, d.contain_fill_color),
        json::defaulted("screenPanX", &R::screen_pan_x, d.screen_pan_x),
        json::defaulted("screenPanY", &R::screen_pan_y, d.screen_pan_y),
        json::defaulted("screenWindowScale", &R::screen_window_scale, d.screen_window_scale),
        json::defaulted("screenAvoidNotch", &R::screen_avoid_notch, d.screen_avoid_notch),
        json::defaulted("screenWindowRadius", &R::screen_window_radius, d.screen_window_radius),
        json::defaulted("screenWindowShadow", &R::screen_window_shadow, d.screen_window_shadow),
        json::defaulted("screenBgSource", &R::screen_bg_source, d.screen_bg_source),
        json::defaulted("screenBackground", &R::screen_background, default_screen_background),
        json::defaulted("deviceScale", &R::device_scale, d.device_scale),
        json::defaulted("offsetX", &R::offset_x, d.offset_x), json::defaulted("offsetY", &R::offset_y, d.offset_y),
        json::defaulted("rotationDeg", &R::rotation_deg, d.rotation_deg),
        json::defaulted("zIndex", &R::z_index, d.z_index));
    return table;
}

/// `slots`: absent and null give none, [] an empty list. Required in order: `input`, `output`,
/// `config`, `format`.
inline const auto& json_table(json::Tag<MockupExportRequest>) {
    using R = MockupExportRequest;
    // The four required keys alone give `overwrite` false, no slots and kDefaultMockupQuality. The
    // top-level `input` is needed even when `slots` is sent and each slot names its own. `quality`
    // is read for any format.
    static const auto table = json::record<R>(
        "MockupExportRequest", json::required("input", &R::input), json::required("output", &R::output),
        json::defaulted("overwrite", &R::overwrite, false), json::required("config", &R::config),
        json::optional("slots", &R::slots), json::required("format", &R::format),
        json::defaulted("quality", &R::quality, kDefaultMockupQuality));
    return table;
}

// The export request without `output`, `overwrite`, `format` and `quality`, so a copy cannot
// choose these. `input` and `config` stay required when slots are sent, and `slots` tells absent
// from [] in the same way.
inline const auto& json_table(json::Tag<MockupCopyRequest>) {
    using R = MockupCopyRequest;
    static const auto table =
        json::record<R>("MockupCopyRequest", json::required("input", &R::input), json::required("config", &R::config),
                        json::optional("slots", &R::slots));
    return table;
}

/// Every member always present, in the reply's order.
inline const auto& json_table(json::Tag<MockupExportResult>) {
    using R = MockupExportResult;
    // The quoted names are what the interface receives: the field `bytes_in` goes out as
    // "bytesIn". Renaming a field leaves the reply unchanged; renaming a text or moving a line
    // changes it.
    static const auto table = json::record<R>(
        "MockupExportResult", json::member("input", &R::input), json::member("output", &R::output),
        json::member("sourceFormat", &R::source_format), json::member("outputFormat", &R::output_format),
        json::member("width", &R::width), json::member("height", &R::height), json::member("bytesIn", &R::bytes_in),
        json::member("bytesOut", &R::bytes_out), json::member("elapsedMs", &R::elapsed_ms));
    return table;
}

}  // namespace morvane::mockup
