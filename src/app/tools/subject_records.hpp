// JSON forms of subject detection and the automatic crop: the engine option of the commands and
// of the crop settings, the detection records of the replies and progress events, and the
// "autoCrop" settings with their tagged size, rectangle and options, always read from buffered
// content (the members stand beside the resize mode's tag). The tool itself stays free of JSON.
#pragma once

#include <string>
#include <string_view>

#include "app/tools/buffered_content.hpp"
#include "app/tools/face_mosaic_records.hpp"
#include "json/read.hpp"
#include "subject/auto_crop.hpp"
#include "subject/records.hpp"

namespace morvane::subject {

inline const auto& json_table(json::Tag<SubjectEngine>) {
    static const auto table =
        json::options<SubjectEngine>({{"auto", SubjectEngine::Auto}, {"birefnet", SubjectEngine::Birefnet}});
    return table;
}

inline const auto& json_table(json::Tag<SubjectSource>) {
    static const auto table = json::options<SubjectSource>({{"alpha", SubjectSource::Alpha},
                                                            {"visionForeground", SubjectSource::VisionForeground},
                                                            {"visionSaliency", SubjectSource::VisionSaliency},
                                                            {"birefnet", SubjectSource::Birefnet},
                                                            {"fallbackCenter", SubjectSource::FallbackCenter}});
    return table;
}

inline const auto& json_table(json::Tag<DetectionRect>) {
    static const auto table = json::record<DetectionRect>(
        "DetectionRect", json::member("x", &DetectionRect::x), json::member("y", &DetectionRect::y),
        json::member("width", &DetectionRect::width), json::member("height", &DetectionRect::height));
    return table;
}

inline const auto& json_table(json::Tag<SubjectDetection>) {
    static const auto table = json::record<SubjectDetection>(
        "SubjectDetection", json::member("path", &SubjectDetection::path),
        json::member("width", &SubjectDetection::width), json::member("height", &SubjectDetection::height),
        json::member("subject", &SubjectDetection::subject), json::member("centroid", &SubjectDetection::centroid),
        json::member("faces", &SubjectDetection::faces), json::member("source", &SubjectDetection::source),
        json::member("confidence", &SubjectDetection::confidence),
        json::member("elapsedMs", &SubjectDetection::elapsed_ms), json::member("cached", &SubjectDetection::cached));
    return table;
}

/// Both absent members of an item are written null.
inline const auto& json_table(json::Tag<SubjectDetectBatchItem>) {
    static const auto table = json::record<SubjectDetectBatchItem>(
        "SubjectDetectBatchItem", json::member("index", &SubjectDetectBatchItem::index),
        json::member("path", &SubjectDetectBatchItem::path),
        json::nullable("detection", &SubjectDetectBatchItem::detection),
        json::nullable("error", &SubjectDetectBatchItem::error),
        json::member("cancelled", &SubjectDetectBatchItem::cancelled));
    return table;
}

inline const auto& json_table(json::Tag<AutoCropStrategy>) {
    static const auto table = json::options<AutoCropStrategy>(
        {{"fitSubject", AutoCropStrategy::FitSubject}, {"smartCover", AutoCropStrategy::SmartCover}});
    return table;
}

inline const auto& json_table(json::Tag<MarginUnit>) {
    static const auto table = json::options<MarginUnit>({{"percent", MarginUnit::Percent}, {"px", MarginUnit::Px}});
    return table;
}

inline const auto& json_table(json::Tag<AutoCropOverflow>) {
    static const auto table = json::options<AutoCropOverflow>(
        {{"clampInside", AutoCropOverflow::ClampInside}, {"padCanvas", AutoCropOverflow::PadCanvas}});
    return table;
}

/// Tagged by "kind" (in buffered content also the index 0, 1 or 2); "fitContent" ignores any other
/// member of the object form.
inline const auto& json_table(json::Tag<AutoCropSizeSpec>) {
    static const auto table = json::tagged<AutoCropSizeSpec>(
        "AutoCropSizeSpec", "kind",
        json::struct_variant<AutoCropFixedSize>("fixedSize", "FixedSize",
                                                json::required("width", &AutoCropFixedSize::width),
                                                json::required("height", &AutoCropFixedSize::height)),
        json::struct_variant<AutoCropFixedRatio>("fixedRatio", "FixedRatio",
                                                 json::required("ratioW", &AutoCropFixedRatio::ratio_w),
                                                 json::required("ratioH", &AutoCropFixedRatio::ratio_h)),
        json::unit_variant<AutoCropFitContent>("fitContent"));
    return table;
}

inline const auto& json_table(json::Tag<SubjectRect>) {
    static const auto table = json::record<SubjectRect>(
        "SubjectRect", json::required("x", &SubjectRect::x), json::required("y", &SubjectRect::y),
        json::required("width", &SubjectRect::width), json::required("height", &SubjectRect::height));
    return table;
}

/// Every member defaulted (AutoCropParams{}); the array form takes up to ten members in order.
/// "customRect" null means none.
inline const auto& json_table(json::Tag<AutoCropParams>) {
    static const AutoCropParams d{};
    static const auto table = json::record<AutoCropParams>(
        "AutoCropParams", json::defaulted("strategy", &AutoCropParams::strategy, d.strategy),
        json::defaulted("sizeSpec", &AutoCropParams::size_spec, d.size_spec),
        json::defaulted("marginPercent", &AutoCropParams::margin_percent, d.margin_percent),
        json::defaulted("marginUnit", &AutoCropParams::margin_unit, d.margin_unit),
        json::defaulted("marginPx", &AutoCropParams::margin_px, d.margin_px),
        json::defaulted("overflow", &AutoCropParams::overflow, d.overflow),
        json::defaulted("transparentPad", &AutoCropParams::transparent_pad, d.transparent_pad),
        json::defaulted("protectFaces", &AutoCropParams::protect_faces, d.protect_faces),
        json::defaulted("engine", &AutoCropParams::engine, d.engine),
        json::optional("customRect", &AutoCropParams::custom_rect));
    return table;
}

/// The settings from buffered content: the members of the "autoCrop" resize mode without its tag
/// (a remainder view, or any value read in buffered mode).
inline json::Result<AutoCropParams> auto_crop_params_from_content(const json::Value& content) {
    return app::read_buffered_content<AutoCropParams>(content);
}

}  // namespace morvane::subject
