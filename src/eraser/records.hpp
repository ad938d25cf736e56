// The eraser's requests and results (their JSON forms live in the command layer): brush strokes in
// pixels of the loaded image, the export request, and the replies of load, the edits and export.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::eraser {

/// "erase" marks pixels for filling; "unmark" clears marks of earlier strokes of the same request.
enum class EraserStrokeMode : uint8_t { Erase, Unmark };

/// One point of a brush path: x then y.
using StrokePoint = std::array<float, 2>;

struct EraserStroke {
    EraserStrokeMode mode = EraserStrokeMode::Erase;
    float radius = 0;  ///< any number is accepted here; painting raises small ones
    std::vector<StrokePoint> points;
    bool operator==(const EraserStroke&) const = default;
};

struct EraserApplyRequest {
    std::string session_id;
    std::vector<EraserStroke> strokes;
    bool operator==(const EraserApplyRequest&) const = default;
};

inline constexpr uint8_t kDefaultEraserExportQuality = 92;

struct EraserExportRequest {
    std::string session_id;
    imaging::OutputFormat format = imaging::OutputFormat::Png;
    uint8_t quality = kDefaultEraserExportQuality;  ///< any 0..255 here; the job clamps it
    std::string output;
    bool overwrite = false;
    bool operator==(const EraserExportRequest&) const = default;
};

struct EraserLoadResult {
    std::string session_id;
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
    uint64_t bytes_in = 0;
    /// "multiPage" ("<n> pages") then "bitDepth" ("<n>-bit").
    std::vector<imaging::ConversionWarning> warnings;
    /// A PNG copy for sources the web view cannot show (TIFF, HEIC); none for the others.
    std::optional<std::string> display_path;
};

/// The one reply of erase, undo, redo and reset.
struct EraserStateResult {
    std::optional<std::string> preview_path;  ///< none: the screen shows the loaded image
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t edit_count = 0;
    bool can_undo = false;
    bool can_redo = false;
    uint64_t elapsed_ms = 0;
    std::optional<std::string> provider;  ///< only after an erase that ran the network
    uint64_t regions_processed = 0;
};

struct EraserExportResult {
    std::string output;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes_out = 0;
    imaging::OutputFormat format = imaging::OutputFormat::Png;
    uint64_t elapsed_ms = 0;
};

}  // namespace morvane::eraser
