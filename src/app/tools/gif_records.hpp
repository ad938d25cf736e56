// JSON forms of the GIF tool's records: the edit settings (with the tagged loop and resize options
// and the playback order) and the export and split requests as the commands read them, and the
// probe, export and split results as the replies write them. The tool itself stays free of JSON.
#pragma once

#include "gif/records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"

namespace morvane::gif {

inline const auto& json_table(json::Tag<GifLoopMode>) {
    // The value of "kind" picks the variant, and only "count" reads a further key:
    // {"kind":"count","times":3} becomes a GifLoopCount with times 3, while {"kind":"forever"} is
    // complete as it stands.
    static const auto table = json::tagged<GifLoopMode>(
        "GifLoopMode", "kind", json::unit_variant<GifLoopKeep>("keep"), json::unit_variant<GifLoopForever>("forever"),
        json::unit_variant<GifLoopOnce>("once"),
        json::struct_variant<GifLoopCount>("count", "Count", json::required("times", &GifLoopCount::times)));
    return table;
}

/// Tagged by "mode"; Exact looks for "width" before "height".
inline const auto& json_table(json::Tag<GifResizeSpec>) {
    // "width" and "height" are each both a mode and a key, so {"mode":"width","width":320} names
    // it twice on purpose. The width, height and maxEdge modes carry a single number and leave the
    // other side to the engine; "exact" is the one mode that needs two, and it is refused when
    // either is missing.
    static const auto table = json::tagged<GifResizeSpec>(
        "GifResizeSpec", "mode", json::unit_variant<GifResizeNone>("none"),
        json::struct_variant<GifResizeWidth>("width", "Width", json::required("width", &GifResizeWidth::width)),
        json::struct_variant<GifResizeHeight>("height", "Height", json::required("height", &GifResizeHeight::height)),
        json::struct_variant<GifResizeMaxEdge>("maxEdge", "MaxEdge",
                                               json::required("maxEdge", &GifResizeMaxEdge::max_edge)),
        json::struct_variant<GifResizeExact>("exact", "Exact", json::required("width", &GifResizeExact::width),
                                             json::required("height", &GifResizeExact::height)));
    return table;
}

/// "pingpong" is a second text for "pingPong".
inline const auto& json_table(json::Tag<GifPlaybackOrder>) {
    // Four texts map to three values, so the table is not one to one: a lookup from PingPong back
    // to a text has two candidates, with "pingPong" listed first.
    static const auto table = json::options<GifPlaybackOrder>({{"forward", GifPlaybackOrder::Forward},
                                                               {"reverse", GifPlaybackOrder::Reverse},
                                                               {"pingPong", GifPlaybackOrder::PingPong},
                                                               {"pingpong", GifPlaybackOrder::PingPong}});
    return table;
}

inline const auto& json_table(json::Tag<GifCropRect>) {
    // With all four keys required, a crop is either complete or refused: {"x":0,"y":0,"width":100}
    // fails for want of "height". Leaving the crop out altogether is the business of
    // GifEditParams, where `crop` itself is optional.
    static const auto table = json::record<GifCropRect>(
        "GifCropRect", json::required("x", &GifCropRect::x), json::required("y", &GifCropRect::y),
        json::required("width", &GifCropRect::width), json::required("height", &GifCropRect::height));
    return table;
}

/// Every key may be absent; `{}` and `[]` are all defaults. `trimEnd` absent (or null) means the
/// last frame; the trim indices are read as "usize".
inline const auto& json_table(json::Tag<GifEditParams>) {
    // Static like the table and placed before it, because the table takes its defaults from here.
    // A changed default belongs in the record's definition, and this object then follows.
    static const GifEditParams d{};
    // Five members are optional and not defaulted: `crop`, `trimEnd`, `maxFps`, `colors` and
    // `targetBytes`. For them "not set" has to remain different from every number, so a `maxFps`
    // of 0 is not the same as no `maxFps`. The other twelve fall back to `d`. Each member is read
    // by itself: `reverse` and `playbackOrder` may both be present, and the table sets no rule
    // between them or between `trimStart` and `trimEnd`.
    static const auto table = json::record<GifEditParams>(
        "GifEditParams", json::optional("crop", &GifEditParams::crop),
        json::defaulted("rotateDeg", &GifEditParams::rotate_deg, d.rotate_deg),
        json::defaulted("flipH", &GifEditParams::flip_h, d.flip_h),
        json::defaulted("flipV", &GifEditParams::flip_v, d.flip_v),
        json::defaulted("resize", &GifEditParams::resize, d.resize),
        json::defaulted("trimStart", &GifEditParams::trim_start, d.trim_start).read_with(json::usize_reader),
        json::optional("trimEnd", &GifEditParams::trim_end).read_with(json::usize_reader),
        json::defaulted("reverse", &GifEditParams::reverse, d.reverse),
        json::defaulted("playbackOrder", &GifEditParams::playback_order, d.playback_order),
        json::defaulted("speed", &GifEditParams::speed, d.speed),
        json::defaulted("frameSkip", &GifEditParams::frame_skip, d.frame_skip),
        json::optional("maxFps", &GifEditParams::max_fps),
        json::defaulted("loopMode", &GifEditParams::loop_mode, d.loop_mode),
        json::defaulted("lossy", &GifEditParams::lossy, d.lossy), json::optional("colors", &GifEditParams::colors),
        json::defaulted("optimizeLevel", &GifEditParams::optimize_level, d.optimize_level),
        json::optional("targetBytes", &GifEditParams::target_bytes));
    return table;
}

/// `input`, `output` and `params` required, reported in that order; `inputs` null is refused.
inline const auto& json_table(json::Tag<GifExportRequest>) {
    // `params` must be present although every key inside it may be absent, so the smallest request
    // is {"input":"a.gif","output":"b.gif","params":{}}. `inputs` is defaulted and not optional,
    // which is why null is refused here, while the preview command reads its own `inputs` argument
    // through optional_path_list_arg and takes null as none.
    static const auto table = json::record<GifExportRequest>(
        "GifExportRequest", json::required("input", &GifExportRequest::input),
        json::defaulted("inputs", &GifExportRequest::inputs, std::vector<std::string>{}),
        json::required("output", &GifExportRequest::output), json::required("params", &GifExportRequest::params),
        json::defaulted("overwrite", &GifExportRequest::overwrite, false));
    return table;
}

/// "jpg", never "jpeg".
inline const auto& json_table(json::Tag<GifFrameFormat>) {
    // Each format has one text only, unlike the playback order above, so a second spelling would
    // need a row of its own.
    static const auto table = json::options<GifFrameFormat>({{"png", GifFrameFormat::Png},
                                                             {"jpg", GifFrameFormat::Jpg},
                                                             {"gif", GifFrameFormat::Gif},
                                                             {"webp", GifFrameFormat::Webp}});
    return table;
}

/// `input`, `outputDir`, `prefix`, `format` and `params` required, reported in that order.
inline const auto& json_table(json::Tag<GifSplitFramesRequest>) {
    // A split writes many files, hence a folder and a prefix where the export has one `output`.
    // The order of the rows decides which missing key is reported: without both `prefix` and
    // `params`, the error names `prefix`. As in the export, `{}` is enough for `params`, but there
    // is no `overwrite` key.
    static const auto table = json::record<GifSplitFramesRequest>(
        "GifSplitFramesRequest", json::required("input", &GifSplitFramesRequest::input),
        json::defaulted("inputs", &GifSplitFramesRequest::inputs, std::vector<std::string>{}),
        json::required("outputDir", &GifSplitFramesRequest::output_dir),
        json::required("prefix", &GifSplitFramesRequest::prefix),
        json::required("format", &GifSplitFramesRequest::format),
        json::defaulted("quality", &GifSplitFramesRequest::quality, kDefaultGifSplitQuality),
        json::required("params", &GifSplitFramesRequest::params));
    return table;
}

/// `loopCount` is null without a loop extension.
inline const auto& json_table(json::Tag<GifProbeResult>) {
    // The frame delays keep the GIF format's unit, hundredths of a second, while the duration is
    // in milliseconds: a delay of 10 stands for 100 ms. In a GIF loop extension a count of 0
    // already means endless looping, so a missing extension has to be null and cannot be written
    // as 0.
    static const auto table = json::record<GifProbeResult>(
        "GifProbeResult", json::member("path", &GifProbeResult::path), json::member("name", &GifProbeResult::name),
        json::member("sizeBytes", &GifProbeResult::size_bytes), json::member("width", &GifProbeResult::width),
        json::member("height", &GifProbeResult::height), json::member("frameCount", &GifProbeResult::frame_count),
        json::member("frameDelaysCs", &GifProbeResult::frame_delays_cs),
        json::member("totalDurationMs", &GifProbeResult::total_duration_ms),
        json::member("avgFps", &GifProbeResult::avg_fps), json::nullable("loopCount", &GifProbeResult::loop_count),
        json::member("hasTransparency", &GifProbeResult::has_transparency),
        json::member("colorCount", &GifProbeResult::color_count));
    return table;
}

/// `effectiveColors` is written null, never left out, when no colour limit was applied.
inline const auto& json_table(json::Tag<GifExportResult>) {
    // Export and preview both answer with this form, so a key changed here changes both replies.
    // `effectiveColors` alone is nullable; `effectiveLossy` is a plain member and so has a value
    // in every result.
    static const auto table = json::record<GifExportResult>(
        "GifExportResult", json::member("input", &GifExportResult::input),
        json::member("output", &GifExportResult::output), json::member("bytesIn", &GifExportResult::bytes_in),
        json::member("bytesOut", &GifExportResult::bytes_out), json::member("width", &GifExportResult::width),
        json::member("height", &GifExportResult::height), json::member("frameCount", &GifExportResult::frame_count),
        json::member("durationMs", &GifExportResult::duration_ms),
        json::member("effectiveLossy", &GifExportResult::effective_lossy),
        json::nullable("effectiveColors", &GifExportResult::effective_colors),
        json::member("droppedForMinDelay", &GifExportResult::dropped_for_min_delay),
        json::member("elapsedMs", &GifExportResult::elapsed_ms),
        json::member("warnings", &GifExportResult::warnings));
    return table;
}

inline const auto& json_table(json::Tag<GifSplitResult>) {
    // Only the first file is named, next to the count and the total size, so the reply does not
    // grow with the number of frames. A reader that wants every path has to list `outputDir`
    // itself.
    static const auto table = json::record<GifSplitResult>(
        "GifSplitResult", json::member("outputDir", &GifSplitResult::output_dir),
        json::member("frameCount", &GifSplitResult::frame_count),
        json::member("totalBytes", &GifSplitResult::total_bytes),
        json::member("firstFile", &GifSplitResult::first_file),
        json::member("elapsedMs", &GifSplitResult::elapsed_ms));
    return table;
}

}  // namespace morvane::gif
