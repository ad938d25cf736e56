// JSON forms of the pipeline's records: the run request with its steps and output settings as
// `pipeline_run` reads them, and the outcomes, warnings and progress payloads it writes. The
// pipeline itself stays free of JSON.
#pragma once

#include "app/ai_records.hpp"
#include "app/imaging_results.hpp"
#include "app/tools/face_mosaic_records.hpp"
#include "app/tools/resize_records.hpp"
#include "app/tools/watermark_records.hpp"
#include "app/tools/white_bg_records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"
#include "json/tagged.hpp"
#include "pipeline/records.hpp"

namespace morvane::pipeline {

// The unnamed Tag argument carries no data and only selects the overload. These functions stand in
// the records' own namespace so that argument-dependent lookup finds them from the JSON code. The
// static is built once, on the first call, with thread-safe initialisation, and being in an inline
// function it is shared by the source files that include this header.
inline const auto& json_table(json::Tag<PipelineFormat>) {
    // The texts are the wire spelling and are independent of the enumerator names: "pngLossy"
    // stands for PngLossy. Renaming an enumerator is harmless to callers, changing a text is not.
    // A new enumerator needs a pair here, and the compiler does not point out a forgotten one.
    static const auto table = json::options<PipelineFormat>({{"original", PipelineFormat::Original},
                                                             {"jpeg", PipelineFormat::Jpeg},
                                                             {"png", PipelineFormat::Png},
                                                             {"pngLossy", PipelineFormat::PngLossy},
                                                             {"webp", PipelineFormat::Webp}});
    return table;
}

// The mode and its folder travel separately. With "customDir" the path comes from the output
// settings' optional member of the same name, and with "subfolder" the name comes from
// `subfolderName`. This table checks neither pairing.
inline const auto& json_table(json::Tag<PipelineSaveMode>) {
    static const auto table = json::options<PipelineSaveMode>({{"sameDir", PipelineSaveMode::SameDir},
                                                               {"subfolder", PipelineSaveMode::Subfolder},
                                                               {"customDir", PipelineSaveMode::CustomDir}});
    return table;
}

/// Every member defaulted; `targetSizeKb` and `customDir` take null as none.
inline const auto& json_table(json::Tag<PipelineOutputConfig>) {
    // A default-constructed config supplies the fallbacks, so the struct's initialisers stay the
    // one place where they are set. It must be declared before the table, whose initialiser reads
    // it, and as a static it lives as long as the table does.
    static const PipelineOutputConfig d{};
    // `nameTemplate` differs from its neighbours: its fallback is given as the address of
    // default_name_template and not taken from `d`, so changing that member's initialiser alone
    // does not change what an omitted template reads as. Since no member is required, an empty
    // object is a complete config.
    static const auto table = json::record<PipelineOutputConfig>(
        "PipelineOutputConfig", json::defaulted("format", &PipelineOutputConfig::format, d.format),
        json::defaulted("quality", &PipelineOutputConfig::quality, d.quality),
        json::optional("targetSizeKb", &PipelineOutputConfig::target_size_kb),
        json::defaulted("background", &PipelineOutputConfig::background, d.background),
        json::defaulted("keepMetadata", &PipelineOutputConfig::keep_metadata, d.keep_metadata),
        json::defaulted("saveMode", &PipelineOutputConfig::save_mode, d.save_mode),
        json::defaulted("subfolderName", &PipelineOutputConfig::subfolder_name, d.subfolder_name),
        json::optional("customDir", &PipelineOutputConfig::custom_dir),
        json::defaulted("nameTemplate", &PipelineOutputConfig::name_template, &default_name_template),
        json::defaulted("indexStart", &PipelineOutputConfig::index_start, d.index_start),
        json::defaulted("indexPad", &PipelineOutputConfig::index_pad, d.index_pad),
        json::defaulted("overwrite", &PipelineOutputConfig::overwrite, d.overwrite));
    return table;
}

/// Tag "type"; each kind's members are read from the step's buffered content. A faceMosaic step
/// without `config` takes the default style.
inline const auto& json_table(json::Tag<PipelineStep>) {
    // Every kind needs an `id` and is enabled unless told otherwise, so a step is switched off
    // only by an explicit false. A rotate step with nothing but an id turns by 0 and flips
    // nothing, while upscale without `scale`, or whiteBg or watermark without `config`, is
    // refused. A resize step carries two tags, as in {"type":"resize",
    // "mode":{"kind":"scale","percent":50}} plus its id. Its fallbacks for enlargement and filter
    // equal those of ResizeRequest but are written out separately, so a change must be made in
    // both tables.
    static const auto table = json::tagged<PipelineStep>(
        "PipelineStep", "type",
        json::struct_variant<RemoveBgStep>("removeBg", "RemoveBg", json::required("id", &RemoveBgStep::id),
                                           json::defaulted("enabled", &RemoveBgStep::enabled, true)),
        json::struct_variant<UpscaleStep>("upscale", "Upscale", json::required("id", &UpscaleStep::id),
                                          json::defaulted("enabled", &UpscaleStep::enabled, true),
                                          json::required("scale", &UpscaleStep::scale)),
        json::struct_variant<WhiteBgStep>("whiteBg", "WhiteBg", json::required("id", &WhiteBgStep::id),
                                          json::defaulted("enabled", &WhiteBgStep::enabled, true),
                                          json::required("config", &WhiteBgStep::config)),
        json::struct_variant<ResizeStep>(
            "resize", "Resize", json::required("id", &ResizeStep::id),
            json::defaulted("enabled", &ResizeStep::enabled, true), json::required("mode", &ResizeStep::mode),
            json::defaulted("withoutEnlargement", &ResizeStep::without_enlargement, false),
            json::defaulted("filter", &ResizeStep::filter, resize::ResizeFilter::Lanczos3),
            json::optional("background", &ResizeStep::background)),
        json::struct_variant<RotateStep>("rotate", "Rotate", json::required("id", &RotateStep::id),
                                         json::defaulted("enabled", &RotateStep::enabled, true),
                                         json::defaulted("rotate", &RotateStep::rotate, uint16_t{0}),
                                         json::defaulted("flipH", &RotateStep::flip_h, false),
                                         json::defaulted("flipV", &RotateStep::flip_v, false)),
        json::struct_variant<WatermarkStep>("watermark", "Watermark", json::required("id", &WatermarkStep::id),
                                            json::defaulted("enabled", &WatermarkStep::enabled, true),
                                            json::required("config", &WatermarkStep::config)),
        json::struct_variant<FaceMosaicStep>(
            "faceMosaic", "FaceMosaic", json::required("id", &FaceMosaicStep::id),
            json::defaulted("enabled", &FaceMosaicStep::enabled, true),
            json::defaulted("config", &FaceMosaicStep::config, face_mosaic::MosaicGlobalStyle{})));
    return table;
}

// All three members must be present, though they may be bare: `inputs` may be an empty list, which
// the run command answers without work, and `output` may be {} because each of its settings has a
// fallback.
inline const auto& json_table(json::Tag<PipelineRunRequest>) {
    static const auto table = json::record<PipelineRunRequest>(
        "PipelineRunRequest", json::required("inputs", &PipelineRunRequest::inputs),
        json::required("steps", &PipelineRunRequest::steps), json::required("output", &PipelineRunRequest::output));
    return table;
}

// Eight of these ten texts are also codes of the resize tool's ResizeWarningCode, and a client may
// treat them alike, so keep their spelling the same in both tables. "targetUnreachable" and
// "cutoutReused" exist only here.
inline const auto& json_table(json::Tag<PipelineWarningCode>) {
    static const auto table =
        json::options<PipelineWarningCode>({{"alphaFlattened", PipelineWarningCode::AlphaFlattened},
                                            {"multiPage", PipelineWarningCode::MultiPage},
                                            {"bitDepth", PipelineWarningCode::BitDepth},
                                            {"notEnlarged", PipelineWarningCode::NotEnlarged},
                                            {"targetUnreachable", PipelineWarningCode::TargetUnreachable},
                                            {"cutoutReused", PipelineWarningCode::CutoutReused},
                                            {"fallbackCenter", PipelineWarningCode::FallbackCenter},
                                            {"subjectNearEdge", PipelineWarningCode::SubjectNearEdge},
                                            {"marginClamped", PipelineWarningCode::MarginClamped},
                                            {"canvasPadded", PipelineWarningCode::CanvasPadded}});
    return table;
}

/// {code, detail}; an absent detail is left out.
inline const auto& json_table(json::Tag<PipelineWarning>) {
    // A warning without detail is written as {"code":"multiPage"}, with no null in it. A reader
    // has to test whether the key exists, unlike in the outcome and progress records, where an
    // absent value keeps its key.
    static const auto table =
        json::record<PipelineWarning>("PipelineWarning", json::member("code", &PipelineWarning::code),
                                      json::left_out_when_absent("detail", &PipelineWarning::detail));
    return table;
}

// This record is only written, so its entries state no fallback and no requirement. `quality` is
// the one member that can be null, and its key is still there then. Each element of `warnings`
// goes through the warning table above.
inline const auto& json_table(json::Tag<PipelineOutcome>) {
    static const auto table = json::record<PipelineOutcome>(
        "PipelineOutcome", json::member("input", &PipelineOutcome::input),
        json::member("output", &PipelineOutcome::output),
        json::member("sourceFormat", &PipelineOutcome::source_format),
        json::member("outputFormat", &PipelineOutcome::output_format),
        json::member("bytesIn", &PipelineOutcome::bytes_in), json::member("bytesOut", &PipelineOutcome::bytes_out),
        json::member("sourceWidth", &PipelineOutcome::source_width),
        json::member("sourceHeight", &PipelineOutcome::source_height), json::member("width", &PipelineOutcome::width),
        json::member("height", &PipelineOutcome::height), json::nullable("quality", &PipelineOutcome::quality),
        json::member("lossless", &PipelineOutcome::lossless), json::member("elapsedMs", &PipelineOutcome::elapsed_ms),
        json::member("warnings", &PipelineOutcome::warnings));
    return table;
}

// These texts appear as `status` in the progress payload. The table only spells them. Which
// optional members accompany a status is decided by the code that fills the record.
inline const auto& json_table(json::Tag<PipelineStatus>) {
    static const auto table = json::options<PipelineStatus>({{"running", PipelineStatus::Running},
                                                             {"done", PipelineStatus::Done},
                                                             {"error", PipelineStatus::Error},
                                                             {"cancelled", PipelineStatus::Cancelled}});
    return table;
}

/// Every member written; absent ones as null (a non-finite percentage too).
inline const auto& json_table(json::Tag<PipelineProgress>) {
    // The run command emits this payload for each progress report. Its ten keys are the same in
    // every event, so a listener can read them without checking for existence and needs to test
    // only the five nullable ones for null. `outcome`, when present, is a whole PipelineOutcome
    // object nested in the event.
    static const auto table = json::record<PipelineProgress>(
        "PipelineProgress", json::member("index", &PipelineProgress::index),
        json::member("input", &PipelineProgress::input), json::member("status", &PipelineProgress::status),
        json::member("stepIndex", &PipelineProgress::step_index),
        json::member("totalSteps", &PipelineProgress::total_steps),
        json::nullable("stepId", &PipelineProgress::step_id), json::nullable("stepType", &PipelineProgress::step_type),
        json::nullable("stepPercent", &PipelineProgress::step_percent),
        json::nullable("outcome", &PipelineProgress::outcome), json::nullable("error", &PipelineProgress::error));
    return table;
}

}  // namespace morvane::pipeline
