// JSON forms of the imaging core's own result records (the core itself stays free of JSON).
#pragma once

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/item_phase.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/compress_format.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/listing/image_listing.hpp"
#include "imaging/source_format.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::imaging {

// Gives the imaging enums and result records their JSON form, as one json_table overload per type,
// chosen by the type inside the tag. Enums map to fixed texts, and records map member pointers to
// keys. Each table is a function-local static, built on the first call and handed out by reference
// from then on. The overloads sit in the namespace of the types they describe, so
// argument-dependent lookup finds them through the tag. Return types are deduced, so a definition
// must come before its first use.
inline const auto& json_table(json::Tag<CompressFormat>) {
    static const auto table = json::options<CompressFormat>({{"jpeg", CompressFormat::Jpeg},
                                                             {"png", CompressFormat::Png},
                                                             {"webp", CompressFormat::Webp},
                                                             {"gif", CompressFormat::Gif}});
    return table;
}

// A narrower set than CompressFormat: "gif" has no row here. The same text, such as "png", maps to
// a different enum depending on the tag.
inline const auto& json_table(json::Tag<OutputFormat>) {
    static const auto table = json::options<OutputFormat>(
        {{"jpeg", OutputFormat::Jpeg}, {"png", OutputFormat::Png}, {"webp", OutputFormat::Webp}});
    return table;
}

// Adds "heic" and "tiff", which the two format tables above lack, and has no "gif".
inline const auto& json_table(json::Tag<SourceFormat>) {
    static const auto table = json::options<SourceFormat>({{"jpeg", SourceFormat::Jpeg},
                                                           {"png", SourceFormat::Png},
                                                           {"webp", SourceFormat::Webp},
                                                           {"heic", SourceFormat::Heic},
                                                           {"tiff", SourceFormat::Tiff}});
    return table;
}

/// The batch item of every tool whose item names its input "input": "outcome" and "error" are
/// written as null when absent.
template <class Outcome>
const auto& json_table(json::Tag<BatchItem<Outcome>>) {
    // Being inside a template, this static exists once per Outcome type, while the record name
    // stays "BatchItem" for all of them.
    static const auto table = json::record<BatchItem<Outcome>>(
        "BatchItem", json::member("index", &BatchItem<Outcome>::index), json::member("input", &BatchItem<Outcome>::input),
        json::nullable("outcome", &BatchItem<Outcome>::outcome), json::nullable("error", &BatchItem<Outcome>::error),
        json::member("cancelled", &BatchItem<Outcome>::cancelled));
    return table;
}

inline const auto& json_table(json::Tag<ImageListEntry>) {
    // Keys are spelled out by hand and need not match the C++ names: size_bytes becomes
    // "sizeBytes". Renaming a field therefore leaves the JSON as it is, while changing a key here
    // changes it for readers.
    static const auto table = json::record<ImageListEntry>(
        "ImageListEntry", json::member("path", &ImageListEntry::path), json::member("name", &ImageListEntry::name),
        json::member("sizeBytes", &ImageListEntry::size_bytes), json::member("width", &ImageListEntry::width),
        json::member("height", &ImageListEntry::height), json::member("format", &ImageListEntry::format));
    return table;
}

inline const auto& json_table(json::Tag<ConversionWarningCode>) {
    // The list is explicit and nothing derives a text from an enumerator's name, so a new code
    // needs its own row. "outputReplaced" and "replacedEarlierOutput" are separate codes despite
    // their similar wording.
    static const auto table = json::options<ConversionWarningCode>(
        {{"alphaFlattened", ConversionWarningCode::AlphaFlattened},
         {"multiPage", ConversionWarningCode::MultiPage},
         {"bitDepth", ConversionWarningCode::BitDepth},
         {"outputReplaced", ConversionWarningCode::OutputReplaced},
         {"replacedEarlierOutput", ConversionWarningCode::ReplacedEarlierOutput}});
    return table;
}

/// {code, detail}; an absent detail is left out.
inline const auto& json_table(json::Tag<ConversionWarning>) {
    // Unlike BatchItem, which writes null for a missing error, a warning without detail has "code"
    // as its only key, so a reader must test for the key and not for null.
    static const auto table = json::record<ConversionWarning>(
        "ConversionWarning", json::member("code", &ConversionWarning::code),
        json::left_out_when_absent("detail", &ConversionWarning::detail));
    return table;
}

/// The phase texts of the per-item progress records (written only).
inline const auto& json_table(json::Tag<ItemPhase>) {
    // "cancelled" has its own text, which lets a reader tell a stopped item from one that ended in
    // "error".
    static const auto table = json::options<ItemPhase>({{"running", ItemPhase::Running},
                                                       {"done", ItemPhase::Done},
                                                       {"error", ItemPhase::Error},
                                                       {"cancelled", ItemPhase::Cancelled}});
    return table;
}

}  // namespace morvane::imaging
