// JSON forms of the crop-and-resize records: the five resize modes (from an argument value, and
// from buffered content for the pipeline's resize step), the filter and the request as the
// commands read them; results, warnings and snap targets as the replies and events write them.
// The tool itself stays free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "app/tools/buffered_content.hpp"
#include "app/tools/subject_records.hpp"
#include "json/read.hpp"
#include "resize/records.hpp"

namespace morvane::imaging {

// This overload stands in the imaging namespace, apart from the rest, because argument-dependent
// lookup searches the namespace of PixelRect. Moved in with the resize tables below, it would no
// longer be found that way.
inline const auto& json_table(json::Tag<PixelRect>) {
    static const auto table =
        json::record<PixelRect>("PixelRect", json::member("x", &PixelRect::x), json::member("y", &PixelRect::y),
                                json::member("width", &PixelRect::width), json::member("height", &PixelRect::height));
    return table;
}

}  // namespace morvane::imaging

namespace morvane::resize {

// "long" and "short" name no fixed side. Which one is meant depends on the image's own
// proportions, so it cannot be settled while the request is read and is passed on as it stands.
inline const auto& json_table(json::Tag<ResizeEdge>) {
    static const auto table = json::options<ResizeEdge>({{"width", ResizeEdge::Width},
                                                         {"height", ResizeEdge::Height},
                                                         {"long", ResizeEdge::Long},
                                                         {"short", ResizeEdge::Short}});
    return table;
}

// A fixed-size mode must state its fit, as the mode table gives it no fallback. The anchor and the
// transparent padding beside it may be omitted.
inline const auto& json_table(json::Tag<ResizeFit>) {
    static const auto table = json::options<ResizeFit>({{"cover", ResizeFit::Cover},
                                                        {"contain", ResizeFit::Contain},
                                                        {"inside", ResizeFit::Inside},
                                                        {"stretch", ResizeFit::Stretch}});
    return table;
}

// The nine texts cover a three-by-three grid. The fixed-size mode falls back to "center" when no
// anchor is given.
inline const auto& json_table(json::Tag<ResizeAnchor>) {
    static const auto table = json::options<ResizeAnchor>({{"topLeft", ResizeAnchor::TopLeft},
                                                           {"top", ResizeAnchor::Top},
                                                           {"topRight", ResizeAnchor::TopRight},
                                                           {"left", ResizeAnchor::Left},
                                                           {"center", ResizeAnchor::Center},
                                                           {"right", ResizeAnchor::Right},
                                                           {"bottomLeft", ResizeAnchor::BottomLeft},
                                                           {"bottom", ResizeAnchor::Bottom},
                                                           {"bottomRight", ResizeAnchor::BottomRight}});
    return table;
}

// Lanczos3 is the fallback for an omitted filter, but that is set where the filter is a member, in
// ResizeRequest and in the pipeline's resize step, and not by its place at the head of this list.
inline const auto& json_table(json::Tag<ResizeFilter>) {
    static const auto table = json::options<ResizeFilter>({{"lanczos3", ResizeFilter::Lanczos3},
                                                           {"catmullRom", ResizeFilter::CatmullRom},
                                                           {"mitchell", ResizeFilter::Mitchell},
                                                           {"nearest", ResizeFilter::Nearest}});
    return table;
}

/// Tag "kind"; the body of "autoCrop" is AutoCropParams standing beside the tag.
inline const auto& json_table(json::Tag<ResizeMode>) {
    // {"kind":"fixed","width":800,"height":600,"fit":"cover"} is complete: the anchor becomes
    // Center and transparentPad false. A manual crop needs its four frame values, while
    // outputWidth and outputHeight are independent, so either may come alone. "autoCrop" lists no
    // members because AutoCropParams brings its own table, and its fields are changed there. Keep
    // the order of the variants and append new ones at the end: buffered content may name a
    // variant by index, and a reordering would silently give such a tag another meaning.
    static const auto table = json::tagged<ResizeMode>(
        "ResizeMode", "kind",
        json::struct_variant<ResizeScale>("scale", "Scale", json::required("percent", &ResizeScale::percent)),
        json::struct_variant<ResizeEdgeLength>("edge", "Edge", json::required("edge", &ResizeEdgeLength::edge),
                                               json::required("pixels", &ResizeEdgeLength::pixels)),
        json::struct_variant<ResizeFixed>(
            "fixed", "Fixed", json::required("width", &ResizeFixed::width), json::required("height", &ResizeFixed::height),
            json::required("fit", &ResizeFixed::fit), json::defaulted("anchor", &ResizeFixed::anchor, ResizeAnchor::Center),
            json::defaulted("transparentPad", &ResizeFixed::transparent_pad, false)),
        json::struct_variant<ResizeManual>(
            "manual", "Manual", json::required("left", &ResizeManual::left), json::required("top", &ResizeManual::top),
            json::required("width", &ResizeManual::width), json::required("height", &ResizeManual::height),
            json::optional("outputWidth", &ResizeManual::output_width),
            json::optional("outputHeight", &ResizeManual::output_height),
            json::defaulted("rotate", &ResizeManual::rotate, uint16_t{0}),
            json::defaulted("flipH", &ResizeManual::flip_h, false), json::defaulted("flipV", &ResizeManual::flip_v, false),
            json::defaulted("transparentPad", &ResizeManual::transparent_pad, false)),
        json::record_variant<AutoCropParams>("autoCrop"));
    return table;
}

/// The mode of a pipeline resize step, whose members are buffered: the tag may also be the
/// variant's index.
inline json::Result<ResizeMode> resize_mode_from_content(const json::Value& content) {
    // Only the reading of the tag is more lenient here. The result, value or error, is handed back
    // unchanged, and the variants remain those of the ResizeMode table, so a new mode needs no
    // edit in this function.
    return app::read_buffered_content<ResizeMode>(content);
}

/// The filter of a pipeline resize step: a unit payload may also be an empty object.
inline json::Result<ResizeFilter> resize_filter_from_content(const json::Value& content) {
    // The extra form belongs to buffered content. A filter inside a ResizeRequest is read as an
    // ordinary argument value, so do not count on it being accepted there.
    return app::read_buffered_content<ResizeFilter>(content);
}

/// `input`, `output`, `mode` and `format` required, reported in that order; defaulted members
/// stand before `format`, so a short array is refused with the position of the missing one.
inline const auto& json_table(json::Tag<ResizeRequest>) {
    // The order matters for requests sent as arrays. Counting from zero, `format` stands at
    // position 5, so five elements reach only as far as `filter` and are refused, while six are
    // enough because quality, background and overwrite may be omitted. Inserting or moving a
    // member shifts the meaning of existing arrays. Replacing an existing file has to be asked
    // for, as `overwrite` falls back to false.
    static const auto table = json::record<ResizeRequest>(
        "ResizeRequest", json::required("input", &ResizeRequest::input),
        json::required("output", &ResizeRequest::output), json::required("mode", &ResizeRequest::mode),
        json::defaulted("withoutEnlargement", &ResizeRequest::without_enlargement, false),
        json::defaulted("filter", &ResizeRequest::filter, ResizeFilter::Lanczos3),
        json::required("format", &ResizeRequest::format),
        json::defaulted("quality", &ResizeRequest::quality, kDefaultResizeQuality),
        json::optional("background", &ResizeRequest::background),
        json::defaulted("overwrite", &ResizeRequest::overwrite, false));
    return table;
}

// "outputReplaced" and "replacedEarlierOutput" occur only in this tool. The other eight texts are
// shared with the pipeline's warning codes, so a respelling here has to be repeated there to keep
// one vocabulary for clients.
inline const auto& json_table(json::Tag<ResizeWarningCode>) {
    static const auto table = json::options<ResizeWarningCode>({{"alphaFlattened", ResizeWarningCode::AlphaFlattened},
                                                                {"multiPage", ResizeWarningCode::MultiPage},
                                                                {"bitDepth", ResizeWarningCode::BitDepth},
                                                                {"notEnlarged", ResizeWarningCode::NotEnlarged},
                                                                {"fallbackCenter", ResizeWarningCode::FallbackCenter},
                                                                {"subjectNearEdge", ResizeWarningCode::SubjectNearEdge},
                                                                {"marginClamped", ResizeWarningCode::MarginClamped},
                                                                {"canvasPadded", ResizeWarningCode::CanvasPadded},
                                                                {"outputReplaced", ResizeWarningCode::OutputReplaced},
                                                                {"replacedEarlierOutput",
                                                                 ResizeWarningCode::ReplacedEarlierOutput}});
    return table;
}

/// {code, detail}; an absent detail is left out.
inline const auto& json_table(json::Tag<ResizeWarning>) {
    // The shape equals that of a pipeline warning, including the missing key, so a client can
    // handle both with the same code. Writing null for the detail in just one of them would break
    // that.
    static const auto table =
        json::record<ResizeWarning>("ResizeWarning", json::member("code", &ResizeWarning::code),
                                    json::left_out_when_absent("detail", &ResizeWarning::detail));
    return table;
}

// Member for member this matches PipelineOutcome except for one key: the written format is
// `format` here and `outputFormat` there. `quality` keeps its key and turns null when there is no
// value, and `lossless` is a separate member, so a client need not infer it from that null.
inline const auto& json_table(json::Tag<ResizeResult>) {
    static const auto table = json::record<ResizeResult>(
        "ResizeResult", json::member("input", &ResizeResult::input), json::member("output", &ResizeResult::output),
        json::member("sourceFormat", &ResizeResult::source_format), json::member("format", &ResizeResult::format),
        json::member("bytesIn", &ResizeResult::bytes_in), json::member("bytesOut", &ResizeResult::bytes_out),
        json::member("sourceWidth", &ResizeResult::source_width),
        json::member("sourceHeight", &ResizeResult::source_height), json::member("width", &ResizeResult::width),
        json::member("height", &ResizeResult::height), json::nullable("quality", &ResizeResult::quality),
        json::member("lossless", &ResizeResult::lossless), json::member("elapsedMs", &ResizeResult::elapsed_ms),
        json::member("warnings", &ResizeResult::warnings));
    return table;
}

/// "contentBounds" is written null when absent, "regions" [] when empty.
inline const auto& json_table(json::Tag<CropSnapTargets>) {
    // The five keys are the same for every image. A client checks `contentBounds` for null before
    // using it but can loop over `regions` directly. `hasTransparency` is written from its own
    // field and not derived from the other two here, so the code that fills the record has to keep
    // them consistent.
    static const auto table = json::record<CropSnapTargets>(
        "CropSnapTargets", json::member("width", &CropSnapTargets::width),
        json::member("height", &CropSnapTargets::height),
        json::member("hasTransparency", &CropSnapTargets::has_transparency),
        json::nullable("contentBounds", &CropSnapTargets::content_bounds),
        json::member("regions", &CropSnapTargets::regions));
    return table;
}

}  // namespace morvane::resize
