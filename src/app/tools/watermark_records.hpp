// JSON forms of the watermark tool's records: the settings and requests as the commands (and a
// pipeline's watermark step) read them, and the results, batch items and font list of the replies.
#pragma once

#include "app/imaging_results.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "watermark/records.hpp"

namespace morvane::watermark {

// Describes in JSON what a watermark is, what a request asks for and what comes back. The enum
// tables turn fixed texts into enumerators, the settings table uses them, and the request table
// nests the settings under one key. Reading tolerates absent settings but insists on the paths,
// the settings object and the format. The tables are local statics, built on first use and chosen
// by the Tag's type.
inline const auto& json_table(json::Tag<WatermarkKind>) {
    static const auto table = json::options<WatermarkKind>({{"text", WatermarkKind::Text}, {"image", WatermarkKind::Image}});
    return table;
}

// Sent as `sizeMode` beside the bare number in `size`, which does not carry its own unit. A caller
// that changes one usually has to send the other as well.
inline const auto& json_table(json::Tag<WatermarkSizeMode>) {
    static const auto table =
        json::options<WatermarkSizeMode>({{"px", WatermarkSizeMode::Px}, {"percent", WatermarkSizeMode::Percent}});
    return table;
}

// Independent of the anchor: both keys are read whatever the other holds, so `"tile"` together
// with an `anchor` is not refused here.
inline const auto& json_table(json::Tag<WatermarkPosition>) {
    static const auto table =
        json::options<WatermarkPosition>({{"fixed", WatermarkPosition::Fixed}, {"tile", WatermarkPosition::Tile}});
    return table;
}

// The nine texts form a three by three grid, with the edge midpoints and the centre named by a
// single word. They are camel case, so the corner is `"topLeft"`, not `"top-left"`.
inline const auto& json_table(json::Tag<WatermarkAnchor>) {
    static const auto table = json::options<WatermarkAnchor>(
        {{"topLeft", WatermarkAnchor::TopLeft}, {"top", WatermarkAnchor::Top}, {"topRight", WatermarkAnchor::TopRight},
         {"left", WatermarkAnchor::Left}, {"center", WatermarkAnchor::Center}, {"right", WatermarkAnchor::Right},
         {"bottomLeft", WatermarkAnchor::BottomLeft}, {"bottom", WatermarkAnchor::Bottom},
         {"bottomRight", WatermarkAnchor::BottomRight}});
    return table;
}

/// No member is required: `{}` and `[]` are the default settings. `text` refuses null; the three
/// optional texts take null as none.
inline const auto& json_table(json::Tag<WatermarkConfig>) {
    // Source of the fallbacks below, built first because the table's initializer reads its
    // members. Changing a default in the struct changes what an absent key means.
    static const WatermarkConfig d{};
    // Two kinds of absence are kept apart. A defaulted key falls back to the value in `d`, while
    // the optional font family, colour and image path stay empty, which lets later code see that
    // nothing was chosen. `{"kind":"image"}` is therefore accepted here without an `imagePath`;
    // this table does not tie the two together.
    static const auto table = json::record<WatermarkConfig>(
        "WatermarkConfig", json::defaulted("kind", &WatermarkConfig::kind, d.kind),
        json::defaulted("text", &WatermarkConfig::text, d.text),
        json::optional("fontFamily", &WatermarkConfig::font_family),
        json::optional("color", &WatermarkConfig::color), json::optional("imagePath", &WatermarkConfig::image_path),
        json::defaulted("size", &WatermarkConfig::size, d.size),
        json::defaulted("sizeMode", &WatermarkConfig::size_mode, d.size_mode),
        json::defaulted("rotation", &WatermarkConfig::rotation, d.rotation),
        json::defaulted("opacity", &WatermarkConfig::opacity, d.opacity),
        json::defaulted("position", &WatermarkConfig::position, d.position),
        json::defaulted("anchor", &WatermarkConfig::anchor, d.anchor),
        json::defaulted("margin", &WatermarkConfig::margin, d.margin),
        json::defaulted("gapX", &WatermarkConfig::gap_x, d.gap_x),
        json::defaulted("gapY", &WatermarkConfig::gap_y, d.gap_y));
    return table;
}

/// `input`, `output`, `watermark` and `format` required, reported in that order.
inline const auto& json_table(json::Tag<WatermarkRequest>) {
    // The `watermark` key itself must be present, though its object may be empty: `"watermark":{}`
    // passes and means the default settings, while leaving the key out is a refusal. `quality`
    // takes its fallback from a named constant instead of a default-built request, so that
    // constant is the one to change.
    static const auto table = json::record<WatermarkRequest>(
        "WatermarkRequest", json::required("input", &WatermarkRequest::input),
        json::required("output", &WatermarkRequest::output),
        json::required("watermark", &WatermarkRequest::watermark),
        json::required("format", &WatermarkRequest::format),
        json::defaulted("quality", &WatermarkRequest::quality, kDefaultWatermarkQuality),
        json::optional("background", &WatermarkRequest::background),
        json::defaulted("overwrite", &WatermarkRequest::overwrite, false));
    return table;
}

/// `quality` is written as null for PNG.
inline const auto& json_table(json::Tag<WatermarkResult>) {
    // `quality` is nullable, so its key stays in the reply even without a value, and a reader can
    // rely on finding it. `warnings` is a plain member and is written with every result.
    static const auto table = json::record<WatermarkResult>(
        "WatermarkResult", json::member("input", &WatermarkResult::input),
        json::member("output", &WatermarkResult::output),
        json::member("sourceFormat", &WatermarkResult::source_format),
        json::member("format", &WatermarkResult::format), json::member("bytesIn", &WatermarkResult::bytes_in),
        json::member("bytesOut", &WatermarkResult::bytes_out), json::member("width", &WatermarkResult::width),
        json::member("height", &WatermarkResult::height), json::nullable("quality", &WatermarkResult::quality),
        json::member("lossless", &WatermarkResult::lossless), json::member("elapsedMs", &WatermarkResult::elapsed_ms),
        json::member("warnings", &WatermarkResult::warnings));
    return table;
}

/// `previewPath` is left out when absent.
inline const auto& json_table(json::Tag<FontInfo>) {
    // Unlike a nullable member, an absent `previewPath` leaves no key at all, so a reader has to
    // test for the key and not for null.
    static const auto table = json::record<FontInfo>(
        "FontInfo", json::member("family", &FontInfo::family), json::member("displayName", &FontInfo::display_name),
        json::member("isUserFont", &FontInfo::is_user_font),
        json::left_out_when_absent("previewPath", &FontInfo::preview_path));
    return table;
}

}  // namespace morvane::watermark
