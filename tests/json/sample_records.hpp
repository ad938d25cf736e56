// Record declarations in the shape the tools will use, for exercising the engine: a 7-member
// request with a default and an optional member, an option with an alias, tagged options with
// unit, struct and record variants, a catalog document pair, and result-side records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/read.hpp"
#include "json/writer.hpp"

namespace morvane::json_samples {

namespace json = morvane::json;

// --- Options ---

enum class CompressFormat { Jpeg, Png, Webp, Gif };
// The list order shows in messages: a refusal names the texts in this order, as in "expected one
// of `jpeg`, `png`, `webp`, `gif`". The table is a function-local static, built on the first call
// and kept until the program ends, so the returned reference stays valid.
inline const auto& json_table(json::Tag<CompressFormat>) {
    static const auto table = json::options<CompressFormat>(
        {{"jpeg", CompressFormat::Jpeg}, {"png", CompressFormat::Png}, {"webp", CompressFormat::Webp}, {"gif", CompressFormat::Gif}});
    return table;
}

enum class OutputFormat { Jpeg, Png, Webp };
// There is no gif entry, so a member of this type refuses "gif" although CompressFormat takes it.
inline const auto& json_table(json::Tag<OutputFormat>) {
    static const auto table = json::options<OutputFormat>(
        {{"jpeg", OutputFormat::Jpeg}, {"png", OutputFormat::Png}, {"webp", OutputFormat::Webp}});
    return table;
}

enum class PlaybackOrder { Forward, Reverse, PingPong };
// "pingPong" and "pingpong" both read as PingPong, so the value no longer tells which one was
// sent. The second spelling needs its own entry because texts are matched exactly.
inline const auto& json_table(json::Tag<PlaybackOrder>) {
    static const auto table = json::options<PlaybackOrder>({{"forward", PlaybackOrder::Forward},
                                                            {"reverse", PlaybackOrder::Reverse},
                                                            {"pingPong", PlaybackOrder::PingPong},
                                                            {"pingpong", PlaybackOrder::PingPong}});
    return table;
}

enum class ShadowMode { FlatLay, NoShadow };
// Text outside the list becomes NoShadow instead of an "unknown variant" refusal, so even a
// misspelt "flatlay" reads without an error. NoShadow is passed separately because it has no
// listed text.
inline const auto& json_table(json::Tag<ShadowMode>) {
    static const auto table = json::options_with_catch_all<ShadowMode>({{"flatLay", ShadowMode::FlatLay}}, ShadowMode::NoShadow);
    return table;
}

enum class UpscaleScale { X2, X4 };
// The enumerators turn the texts around because a C++ name cannot start with a digit.
inline const auto& json_table(json::Tag<UpscaleScale>) {
    static const auto table = json::options<UpscaleScale>({{"2x", UpscaleScale::X2}, {"4x", UpscaleScale::X4}});
    return table;
}

enum class BrowserShell { SafariLight, SafariDark, ChromeLight, ChromeDark, MinimalLight, MinimalDark, CardPlain };
inline const auto& json_table(json::Tag<BrowserShell>) {
    static const auto table = json::options<BrowserShell>({{"safari-light", BrowserShell::SafariLight},
                                                           {"safari-dark", BrowserShell::SafariDark},
                                                           {"chrome-light", BrowserShell::ChromeLight},
                                                           {"chrome-dark", BrowserShell::ChromeDark},
                                                           {"minimal-light", BrowserShell::MinimalLight},
                                                           {"minimal-dark", BrowserShell::MinimalDark},
                                                           {"card-plain", BrowserShell::CardPlain}});
    return table;
}

// --- A 7-member request: three required, defaulted and optional members ---

struct CompressRequest {
    // Code that builds a request with braces, as the tests do, depends on this member order;
    // reading and writing follow the table's order instead.
    std::string input;
    std::string output;
    // This only gives the field a defined value before reading. The table marks format as
    // required, so a successful read has replaced Jpeg.
    CompressFormat format = CompressFormat::Jpeg;
    // The same 82 stands in the table entry. This one serves a request built in code and the
    // table's serves a read, so both have to change together.
    uint8_t quality = 82;
    std::optional<uint64_t> target_bytes;
    bool keep_metadata = false;
    bool overwrite = false;
    bool operator==(const CompressRequest&) const = default;
};
// An entry's place is its index, its position in array form and its place in written output: input
// is 0, overwrite is 6. Moving an entry changes which JSON arrays are accepted. The name and the
// member count go into the text "struct CompressRequest with 7 elements".
inline const auto& json_table(json::Tag<CompressRequest>) {
    static const auto table = json::record<CompressRequest>(
        "CompressRequest", json::required("input", &CompressRequest::input),
        json::required("output", &CompressRequest::output), json::required("format", &CompressRequest::format),
        json::defaulted("quality", &CompressRequest::quality, uint8_t{82}),
        json::optional("targetBytes", &CompressRequest::target_bytes),
        json::defaulted("keepMetadata", &CompressRequest::keep_metadata, false),
        json::defaulted("overwrite", &CompressRequest::overwrite, false));
    return table;
}

// The table receives this as a function, not as a value, so the text comes from a call when
// background is absent.
inline std::string default_background_color() { return "#FFFFFF"; }

/// A required member after defaulted ones, and a default built by a function.
struct WhiteBgPrepare {
    std::string input;
    // Empty in an object built in code. A read without the key gives "#FFFFFF" instead, because
    // that default lives in the table alone.
    std::string background;
    // Written as a float, this prints as 0.76; the same value widened to double would print as
    // 0.7599999904632568.
    float ratio = 0.76f;
    std::string output;
    bool operator==(const WhiteBgPrepare&) const = default;
};
// output is required at position 3 behind two defaulted entries, so an array cannot make use of
// their defaults: ["a"] and ["a","#000000"] are both refused with length 3.
inline const auto& json_table(json::Tag<WhiteBgPrepare>) {
    static const auto table = json::record<WhiteBgPrepare>(
        "WhiteBgPrepare", json::required("input", &WhiteBgPrepare::input),
        json::defaulted("background", &WhiteBgPrepare::background, default_background_color),
        json::defaulted("ratio", &WhiteBgPrepare::ratio, 0.76f), json::required("output", &WhiteBgPrepare::output));
    return table;
}

/// Lists, a point pair and a size member.
struct BrushStroke {
    std::vector<std::array<float, 2>> points;
    float radius = 0;
    std::optional<PlaybackOrder> order;
    uint64_t bytes = 0;
    bool operator==(const BrushStroke&) const = default;
};
// read_with replaces the reader that bytes would otherwise get. A bad value is then reported with
// "expected usize" instead of "expected u64", while the stored type stays uint64_t.
inline const auto& json_table(json::Tag<BrushStroke>) {
    static const auto table = json::record<BrushStroke>(
        "BrushStroke", json::required("points", &BrushStroke::points), json::required("radius", &BrushStroke::radius),
        json::optional("order", &BrushStroke::order),
        json::defaulted("bytes", &BrushStroke::bytes, uint64_t{0}).read_with(json::usize_reader));
    return table;
}

/// Every member defaulted: no length text, any shorter array reads.
struct ShadowSettings {
    // These initial values equal the table's defaults, so ShadowSettings{} and a read of {} agree.
    // Keep the two sets in step.
    bool enabled = true;
    double angle_deg = 135;
    ShadowMode mode = ShadowMode::FlatLay;
    bool operator==(const ShadowSettings&) const = default;
};
// What can still be refused is a bad value, a wrong outer kind or a fourth array element.
inline const auto& json_table(json::Tag<ShadowSettings>) {
    static const auto table = json::record<ShadowSettings>(
        "ShadowSettings", json::defaulted("enabled", &ShadowSettings::enabled, true),
        json::defaulted("angleDeg", &ShadowSettings::angle_deg, 135.0),
        json::defaulted("mode", &ShadowSettings::mode, ShadowMode::FlatLay));
    return table;
}

// --- Tagged options ---

struct LoopKeep {
    // An empty struct still counts as its own variant alternative. Two variants compare by
    // alternative first, so LoopKeep and LoopForever differ although neither holds data.
    bool operator==(const LoopKeep&) const = default;
};
struct LoopForever {
    bool operator==(const LoopForever&) const = default;
};
struct LoopOnce {
    bool operator==(const LoopOnce&) const = default;
};
struct LoopCount {
    uint16_t times = 0;
    bool operator==(const LoopCount&) const = default;
};
using GifLoopMode = std::variant<LoopKeep, LoopForever, LoopOnce, LoopCount>;

struct SplitGrid {
    uint32_t rows = 0;
    uint32_t cols = 0;
    bool operator==(const SplitGrid&) const = default;
};
// Either size may be missing, or both; the type does not demand that at least one is set.
struct SplitFixedSize {
    std::optional<uint32_t> tile_width;
    std::optional<uint32_t> tile_height;
    bool operator==(const SplitFixedSize&) const = default;
};
using SplitMode = std::variant<SplitGrid, SplitFixedSize>;

struct DeviceRaster {
    std::string device_id;
    std::string variant_id;
    bool rotated = false;
    bool operator==(const DeviceRaster&) const = default;
};
struct DeviceProcedural {
    BrowserShell shell = BrowserShell::SafariLight;
    std::string address_bar_text;
    float corner_radius = 12;
    bool show_border = true;
    bool operator==(const DeviceProcedural&) const = default;
};
using DeviceSelection = std::variant<DeviceRaster, DeviceProcedural>;



// Argument-dependent lookup can find this overload from another namespace: GifLoopMode is a
// std::variant, but its alternatives live here, which associates this namespace with the Tag. The
// text under "kind" picks the alternative, and struct_variant lists what is then read, so
// {"kind":"count","times":3} gives LoopCount{3}. In array form the tag comes first, before the
// variant's own elements.
inline const auto& json_table(json::Tag<GifLoopMode>) {
    static const auto table =
        json::tagged<GifLoopMode>("GifLoopMode", "kind", json::unit_variant<LoopKeep>("keep"), json::unit_variant<LoopForever>("forever"),
                            json::unit_variant<LoopOnce>("once"),
                            json::struct_variant<LoopCount>("count", "Count", json::required("times", &LoopCount::times)));
    return table;
}

// The keys tile_width and tile_height are snake_case, unlike targetBytes or deviceId elsewhere.
// Respelling one changes the accepted JSON. {"kind":"fixedSize"} alone leaves both sizes empty.
inline const auto& json_table(json::Tag<SplitMode>) {
    static const auto table = json::tagged<SplitMode>(
        "SplitMode", "kind",
        json::struct_variant<SplitGrid>("grid", "Grid", json::required("rows", &SplitGrid::rows), json::required("cols", &SplitGrid::cols)),
        json::struct_variant<SplitFixedSize>("fixedSize", "FixedSize", json::optional("tile_width", &SplitFixedSize::tile_width),
                                       json::optional("tile_height", &SplitFixedSize::tile_height)));
    return table;
}

// A std::variant alias has no name that a template could recover, so the name is passed as text
// and may differ from the alias, here "MockupDeviceSelection" for DeviceSelection.
inline const auto& json_table(json::Tag<DeviceSelection>) {
    static const auto table = json::tagged<DeviceSelection>(
        "MockupDeviceSelection", "kind",
        json::struct_variant<DeviceRaster>("raster", "Raster", json::required("deviceId", &DeviceRaster::device_id),
                                     json::required("variantId", &DeviceRaster::variant_id),
                                     json::defaulted("rotated", &DeviceRaster::rotated, false)),
        json::struct_variant<DeviceProcedural>("procedural", "Procedural", json::required("shell", &DeviceProcedural::shell),
                                         json::defaulted("addressBarText", &DeviceProcedural::address_bar_text, ""),
                                         json::defaulted("cornerRadius", &DeviceProcedural::corner_radius, 12.0f),
                                         json::defaulted("showBorder", &DeviceProcedural::show_border, true)));
    return table;
}



/// A request holding a tagged option directly.
struct SplitRequest {
    std::string input;
    // A new variant holds its first alternative, here a SplitGrid of 0 by 0. mode is required, so
    // a successful read has replaced it.
    SplitMode mode;
    OutputFormat format = OutputFormat::Png;
    bool operator==(const SplitRequest&) const = default;
};
inline const auto& json_table(json::Tag<SplitRequest>) {
    static const auto table = json::record<SplitRequest>(
        "SplitRequest", json::required("input", &SplitRequest::input), json::required("mode", &SplitRequest::mode),
        json::defaulted("format", &SplitRequest::format, OutputFormat::Png));
    return table;
}

/// Pipeline-like steps: bodies hold an option (buffered rules) and a nested tagged option, and
/// one variant's body is a separate record.
struct StepRemoveBg {
    std::string id;
    bool enabled = true;
    bool operator==(const StepRemoveBg&) const = default;
};
struct StepUpscale {
    std::string id;
    bool enabled = true;
    // Unlike enabled, scale has no default in the table, so {"type":"upscale","id":"u"} is refused
    // and not read as X2.
    UpscaleScale scale = UpscaleScale::X2;
    bool operator==(const StepUpscale&) const = default;
};
struct StepFrame {
    std::string id;
    bool enabled = true;
    // This puts a second tagged option inside the step: "type" picks the frame, then "kind" inside
    // device picks raster or procedural.
    DeviceSelection device;
    bool operator==(const StepFrame&) const = default;
};
// StepFrame can be read alone through this table, and the PipelineStep table reuses it for
// "frame". The return type is deduced, so the body must stand before code that calls it; keep it
// above the PipelineStep table.
inline const auto& json_table(json::Tag<StepFrame>) {
    static const auto table = json::record<StepFrame>("StepFrame", json::required("id", &StepFrame::id),
                                                      json::defaulted("enabled", &StepFrame::enabled, true),
                                                      json::required("device", &StepFrame::device));
    return table;
}
using PipelineStep = std::variant<StepRemoveBg, StepUpscale, StepFrame>;


// The tag key here is "type", not "kind". Two variants list their members in place and one points
// to a separate record, so a new member of StepFrame goes into StepFrame's table, while one of
// StepUpscale goes here.
inline const auto& json_table(json::Tag<PipelineStep>) {
    static const auto table = json::tagged<PipelineStep>(
        "PipelineStep", "type",
        json::struct_variant<StepRemoveBg>("removeBg", "RemoveBg", json::required("id", &StepRemoveBg::id),
                                     json::defaulted("enabled", &StepRemoveBg::enabled, true)),
        json::struct_variant<StepUpscale>("upscale", "Upscale", json::required("id", &StepUpscale::id),
                                    json::defaulted("enabled", &StepUpscale::enabled, true),
                                    json::required("scale", &StepUpscale::scale)),
        json::record_variant<StepFrame>("frame"));
    return table;
}


// --- A catalog document: 2 and 12 members, required ones spread out ---

struct ModelSpec {
    std::string id;
    std::string tool_id;
    std::optional<std::string> bundle_id;
    std::optional<std::string> bundle_name;
    std::string name;
    std::string file_name;
    std::string url;
    uint64_t size_bytes = 0;
    std::optional<std::string> sha256;
    // A plain data flag that shares its name with json::required; it has no effect on which keys
    // must be present.
    bool required = false;
    std::optional<std::string> license;
    std::optional<std::string> author;
    bool operator==(const ModelSpec&) const = default;
};
// The last required entry sits at position 9, so the shortest array that reads has ten elements.
// Optional entries on the way are filled before a gap is reported: ["a","b"] gets none for
// positions 2 and 3 and is refused at name with length 4.
inline const auto& json_table(json::Tag<ModelSpec>) {
    static const auto table = json::record<ModelSpec>(
        "ModelSpec", json::required("id", &ModelSpec::id), json::required("toolId", &ModelSpec::tool_id),
        json::optional("bundleId", &ModelSpec::bundle_id), json::optional("bundleName", &ModelSpec::bundle_name),
        json::required("name", &ModelSpec::name), json::required("fileName", &ModelSpec::file_name),
        json::required("url", &ModelSpec::url), json::required("sizeBytes", &ModelSpec::size_bytes),
        json::optional("sha256", &ModelSpec::sha256), json::required("required", &ModelSpec::required),
        json::optional("license", &ModelSpec::license), json::optional("author", &ModelSpec::author));
    return table;
}

struct ModelManifest {
    uint32_t version = 0;
    std::vector<ModelSpec> models;
    bool operator==(const ModelManifest&) const = default;
};
// An empty list satisfies models, an absent key does not. The elements are read through
// ModelSpec's table, and one bad element refuses the whole manifest.
inline const auto& json_table(json::Tag<ModelManifest>) {
    static const auto table = json::record<ModelManifest>("ModelManifest", json::required("version", &ModelManifest::version),
                                                          json::required("models", &ModelManifest::models));
    return table;
}

/// Nested optional record with all-defaulted members: {} gives zeros, null or absent gives none.
struct SafeInsets {
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t left = 0;
    bool operator==(const SafeInsets&) const = default;
};
// The first argument is the name shown in messages, so a wrong outer kind gives "expected struct
// ScreenSafeInsets" although the C++ type is SafeInsets.
inline const auto& json_table(json::Tag<SafeInsets>) {
    static const auto table = json::record<SafeInsets>(
        "ScreenSafeInsets", json::defaulted("top", &SafeInsets::top, 0u), json::defaulted("right", &SafeInsets::right, 0u),
        json::defaulted("bottom", &SafeInsets::bottom, 0u), json::defaulted("left", &SafeInsets::left, 0u));
    return table;
}

struct DeviceEntry {
    std::string id;
    int32_t sort_order = 0;
    bool featured = false;
    std::optional<SafeInsets> safe_insets;
    bool operator==(const DeviceEntry&) const = default;
};
// {"id":"d"} alone is enough and gives sort order 0, featured false and no insets.
inline const auto& json_table(json::Tag<DeviceEntry>) {
    static const auto table = json::record<DeviceEntry>(
        "MockupDeviceEntry", json::required("id", &DeviceEntry::id),
        json::defaulted("sortOrder", &DeviceEntry::sort_order, 0), json::defaulted("featured", &DeviceEntry::featured, false),
        json::optional("safeInsets", &DeviceEntry::safe_insets));
    return table;
}

// --- Result-side records ---

enum class WarningCode { AlphaFlattened, MultiPage, BitDepth };
inline const auto& json_table(json::Tag<WarningCode>) {
    static const auto table = json::options<WarningCode>(
        {{"alphaFlattened", WarningCode::AlphaFlattened}, {"multiPage", WarningCode::MultiPage}, {"bitDepth", WarningCode::BitDepth}});
    return table;
}

struct ConversionWarning {
    WarningCode code = WarningCode::BitDepth;
    std::optional<std::string> detail;
    bool operator==(const ConversionWarning&) const = default;
};
// detail uses left_out_when_absent, where the optional quality of CompressResult uses nullable.
// The two differ in how an empty value is written, so they are not interchangeable.
inline const auto& json_table(json::Tag<ConversionWarning>) {
    static const auto table = json::record<ConversionWarning>("ConversionWarning", json::member("code", &ConversionWarning::code),
                                                              json::left_out_when_absent("detail", &ConversionWarning::detail));
    return table;
}

struct CompressResult {
    std::string output;
    uint64_t bytes = 0;
    double ratio = 0;
    std::optional<uint8_t> quality;
    std::vector<ConversionWarning> warnings;
    bool operator==(const CompressResult&) const = default;
};
inline const auto& json_table(json::Tag<CompressResult>) {
    static const auto table = json::record<CompressResult>(
        "CompressResult", json::member("output", &CompressResult::output), json::member("bytes", &CompressResult::bytes),
        json::member("ratio", &CompressResult::ratio), json::nullable("quality", &CompressResult::quality),
        json::member("warnings", &CompressResult::warnings));
    return table;
}

struct CompressBatchItem {
    uint64_t index = 0;
    std::string input;
    // Nothing in the type keeps outcome and error apart: both can be set, or neither. Code that
    // fills an item has to see to that.
    std::optional<CompressResult> outcome;
    std::optional<std::string> error;
    bool cancelled = false;
    bool operator==(const CompressBatchItem&) const = default;
};
inline const auto& json_table(json::Tag<CompressBatchItem>) {
    static const auto table = json::record<CompressBatchItem>(
        "CompressBatchItem", json::member("index", &CompressBatchItem::index), json::member("input", &CompressBatchItem::input),
        json::nullable("outcome", &CompressBatchItem::outcome), json::nullable("error", &CompressBatchItem::error),
        json::member("cancelled", &CompressBatchItem::cancelled));
    return table;
}

struct MetadataItem {
    std::string key;
    std::string raw_name;
    std::string value;
    bool sensitive = false;
    bool multiline = false;
    bool operator==(const MetadataItem&) const = default;
};
// The two flags use written_when_true, while cancelled in CompressBatchItem uses member, so a
// false flag is treated differently in the output of the two records.
inline const auto& json_table(json::Tag<MetadataItem>) {
    static const auto table = json::record<MetadataItem>(
        "MetadataItem", json::member("key", &MetadataItem::key), json::member("rawName", &MetadataItem::raw_name),
        json::member("value", &MetadataItem::value), json::written_when_true("sensitive", &MetadataItem::sensitive),
        json::written_when_true("multiline", &MetadataItem::multiline));
    return table;
}

}  // namespace morvane::json_samples

namespace morvane::json_samples {

/// One required member: the length text says "1 element".
struct LoopCountHolder {
    uint16_t times = 0;
    bool operator==(const LoopCountHolder&) const = default;
};
// LoopCount is read as a variant body behind its tag, whereas this record is read directly, so []
// reaches the record's own length check and is refused with "invalid length 0".
inline const auto& json_table(json::Tag<LoopCountHolder>) {
    static const auto table = json::record<LoopCountHolder>("LoopCountHolder", json::required("times", &LoopCountHolder::times));
    return table;
}

}  // namespace morvane::json_samples
