// JSON forms of the face tool's records: the mosaic style, regions and the two requests as the
// commands read them, and the detections, mosaic results and batch items of the replies and
// progress events. The tool itself stays free of JSON.
#pragma once

#include "app/imaging_results.hpp"
#include "face_mosaic/job_records.hpp"
#include "face_mosaic/mosaic_records.hpp"
#include "face_mosaic/records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::face_mosaic {

// The unnamed Tag argument carries no data; its type alone picks the overload. With a deduced
// return type, a function cannot be used before its definition, so the tables of inner types stand
// above the records that hold them: FloatPoint, then DetectedFace, then FaceDetection. Keep that
// order when adding one.
inline const auto& json_table(json::Tag<MosaicStyle>) {
    // Built on the first call, under the language's guard for local statics, and then shared, so
    // the returned reference stays valid after the call. The other tables in this header work the
    // same way.
    static const auto table = json::options<MosaicStyle>({{"mosaic", MosaicStyle::Mosaic},
                                                          {"blur", MosaicStyle::Blur},
                                                          {"solid", MosaicStyle::Solid},
                                                          {"sticker", MosaicStyle::Sticker}});
    return table;
}

// These words serve both the global style's `shape` and a region's own `shape`, so a word added or
// renamed here changes both.
inline const auto& json_table(json::Tag<MosaicShape>) {
    static const auto table = json::options<MosaicShape>(
        {{"ellipse", MosaicShape::Ellipse}, {"roundedRect", MosaicShape::RoundedRect}, {"rect", MosaicShape::Rect}});
    return table;
}

/// Every member may be absent and takes the record's own default; `{}` and `[]` are the default
/// style. `customStickerPath` null means none; `color` and `stickerId` refuse null.
inline const auto& json_table(json::Tag<MosaicGlobalStyle>) {
    // The record's own initialisers are the single source of the defaults: change a default there,
    // not in the table. It has to stand before `table`, which reads it while being built.
    static const MosaicGlobalStyle d{};
    // Eleven members fall back to `d`, and `customStickerPath` alone can be missing after reading.
    // The quoted keys are what callers send, so renaming a C++ member leaves the JSON form as it
    // is, while editing a key changes it.
    static const auto table = json::record<MosaicGlobalStyle>(
        "MosaicGlobalStyle", json::defaulted("style", &MosaicGlobalStyle::style, d.style),
        json::defaulted("shape", &MosaicGlobalStyle::shape, d.shape),
        json::defaulted("intensity", &MosaicGlobalStyle::intensity, d.intensity),
        json::defaulted("adaptiveScale", &MosaicGlobalStyle::adaptive_scale, d.adaptive_scale),
        json::defaulted("paddingRatio", &MosaicGlobalStyle::padding_ratio, d.padding_ratio),
        json::defaulted("featherRatio", &MosaicGlobalStyle::feather_ratio, d.feather_ratio),
        json::defaulted("color", &MosaicGlobalStyle::color, d.color),
        json::defaulted("stickerId", &MosaicGlobalStyle::sticker_id, d.sticker_id),
        json::optional("customStickerPath", &MosaicGlobalStyle::custom_sticker_path),
        json::defaulted("followFaceRoll", &MosaicGlobalStyle::follow_face_roll, d.follow_face_roll),
        json::defaulted("minConfidence", &MosaicGlobalStyle::min_confidence, d.min_confidence),
        json::defaulted("highRecall", &MosaicGlobalStyle::high_recall, d.high_recall));
    return table;
}

/// `x`, `y`, `width`, `height` required in that order; the overrides' null means none.
inline const auto& json_table(json::Tag<MosaicRegion>) {
    // A region is never half given: {"x":10,"y":20,"width":30,"height":40} is complete, with a
    // roll of 0.0 and no overrides, while the same object without "height" is refused. The four
    // optional members stay empty when not sent, which keeps "no override" apart from an override
    // that equals the global value.
    static const auto table = json::record<MosaicRegion>(
        "MosaicRegion", json::required("x", &MosaicRegion::x), json::required("y", &MosaicRegion::y),
        json::required("width", &MosaicRegion::width), json::required("height", &MosaicRegion::height),
        json::defaulted("rollDeg", &MosaicRegion::roll_deg, 0.0), json::optional("shape", &MosaicRegion::shape),
        json::optional("style", &MosaicRegion::style), json::optional("stickerId", &MosaicRegion::sticker_id),
        json::optional("customStickerPath", &MosaicRegion::custom_sticker_path));
    return table;
}

/// `input`, `output` and `format` required, reported in that order; `regions` absent or null
/// means detect, `[]` means cover nothing.
inline const auto& json_table(json::Tag<FaceMosaicRequest>) {
    // `regions` has to stay json::optional. Defaulted to an empty list, an absent key would read
    // the same as `[]`, and a request meant to detect would cover nothing. An absent `globalStyle`
    // gives the same style as `{}`, and `overwrite` is false unless the request sets it.
    static const auto table = json::record<FaceMosaicRequest>(
        "FaceMosaicRequest", json::required("input", &FaceMosaicRequest::input),
        json::required("output", &FaceMosaicRequest::output),
        json::defaulted("globalStyle", &FaceMosaicRequest::global_style, MosaicGlobalStyle{}),
        json::optional("regions", &FaceMosaicRequest::regions), json::required("format", &FaceMosaicRequest::format),
        json::defaulted("quality", &FaceMosaicRequest::quality, kDefaultFaceMosaicQuality),
        json::optional("background", &FaceMosaicRequest::background),
        json::defaulted("overwrite", &FaceMosaicRequest::overwrite, false));
    return table;
}

inline const auto& json_table(json::Tag<FaceMosaicCopyRequest>) {
    // Only `input` is required. There are no output, format, quality or overwrite keys, because
    // the result goes to the clipboard as a PNG and not to a file the caller names. `regions` is
    // optional here too, so an absent list and `[]` remain different after reading.
    static const auto table = json::record<FaceMosaicCopyRequest>(
        "FaceMosaicCopyRequest", json::required("input", &FaceMosaicCopyRequest::input),
        json::defaulted("globalStyle", &FaceMosaicCopyRequest::global_style, MosaicGlobalStyle{}),
        json::optional("regions", &FaceMosaicCopyRequest::regions));
    return table;
}

inline const auto& json_table(json::Tag<FloatPoint>) {
    // From here down the tables describe what the program writes. They use json::member, which
    // names neither a default nor a requirement, since the program fills these records itself.
    static const auto table =
        json::record<FloatPoint>("FloatPoint", json::member("x", &FloatPoint::x), json::member("y", &FloatPoint::y));
    return table;
}

inline const auto& json_table(json::Tag<DetectedFace>) {
    // The box and roll use the same five keys that MosaicRegion reads: `x`, `y`, `width`, `height`
    // and `rollDeg`. Renaming one here would part the two forms.
    static const auto table = json::record<DetectedFace>(
        "DetectedFace", json::member("id", &DetectedFace::id), json::member("x", &DetectedFace::x),
        json::member("y", &DetectedFace::y), json::member("width", &DetectedFace::width),
        json::member("height", &DetectedFace::height), json::member("confidence", &DetectedFace::confidence),
        json::member("rollDeg", &DetectedFace::roll_deg), json::member("landmarks", &DetectedFace::landmarks));
    return table;
}

inline const auto& json_table(json::Tag<FaceDetection>) {
    // This form is both the whole answer for one image and the "detection" value inside a
    // FaceDetectBatchItem, so a changed key shows up in both replies.
    static const auto table = json::record<FaceDetection>(
        "FaceDetection", json::member("path", &FaceDetection::path), json::member("width", &FaceDetection::width),
        json::member("height", &FaceDetection::height), json::member("faces", &FaceDetection::faces),
        json::member("elapsedMs", &FaceDetection::elapsed_ms), json::member("cached", &FaceDetection::cached));
    return table;
}

/// Warnings are bare texts, not {code, detail} records.
inline const auto& json_table(json::Tag<FaceMosaicResult>) {
    // No entry is nullable, unlike in FaceDetectBatchItem: a result describes an image that was
    // finished, so it has no slot for an error.
    static const auto table = json::record<FaceMosaicResult>(
        "FaceMosaicResult", json::member("input", &FaceMosaicResult::input),
        json::member("output", &FaceMosaicResult::output),
        json::member("sourceFormat", &FaceMosaicResult::source_format),
        json::member("format", &FaceMosaicResult::format), json::member("bytesIn", &FaceMosaicResult::bytes_in),
        json::member("bytesOut", &FaceMosaicResult::bytes_out), json::member("width", &FaceMosaicResult::width),
        json::member("height", &FaceMosaicResult::height),
        json::member("regionCount", &FaceMosaicResult::region_count),
        json::member("elapsedMs", &FaceMosaicResult::elapsed_ms),
        json::member("warnings", &FaceMosaicResult::warnings));
    return table;
}

/// The item names its path "path" and its outcome "detection"; both absent ones are written null.
inline const auto& json_table(json::Tag<FaceDetectBatchItem>) {
    // An item goes out once as a progress event and again in the final list, and `index` lets a
    // reader match the two even when a path occurs twice. `cancelled` is a member of its own, so a
    // stopped item can be told from a failed one without looking into the text of `error`.
    static const auto table = json::record<FaceDetectBatchItem>(
        "FaceDetectBatchItem", json::member("index", &FaceDetectBatchItem::index),
        json::member("path", &FaceDetectBatchItem::path), json::nullable("detection", &FaceDetectBatchItem::detection),
        json::nullable("error", &FaceDetectBatchItem::error),
        json::member("cancelled", &FaceDetectBatchItem::cancelled));
    return table;
}

}  // namespace morvane::face_mosaic
