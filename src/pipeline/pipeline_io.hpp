// What frames the steps of one pipeline input: reading and decoding the file into the working
// state, encoding the final picture as the output settings say, and the output path from the name
// template and the save mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "pipeline/records.hpp"

namespace morvane::pipeline {

inline constexpr std::string_view kChooseOutputFolder = "please choose an output folder";
/// Animations are the GIF Editor's: the loader knows no GIF, and its "unknown or unsupported image
/// format" would not say where to go instead.
inline constexpr std::string_view kPipelineRefusesGif =
    "GIF files are not supported by the pipeline; use the GIF Editor";

struct EncodedPipelineOutput {
    std::vector<uint8_t> bytes;
    std::vector<PipelineWarning> warnings;
    std::optional<uint8_t> quality;
    bool lossless = false;
    OutputFormat format = OutputFormat::Jpeg;
};

/// Reads and decodes `input`. With the AI flag every picture is converted to sRGB and no profile is
/// kept; the EXIF block (turned upright) only with `keep_metadata`. Warnings "multiPage", then
/// "bitDepth" (16 bits or more per channel). Errors: "cannot read <path>: <cause>", kPipelineRefusesGif
/// for a GIF file (by its bytes, whatever its name), the loader's.
std::expected<PipelineImageState, std::string> load_pipeline_input(const std::filesystem::path& input, bool ai,
                                                                   bool keep_metadata);

/// The output format that `format` gives for this state (for "original": the source's own format
/// when it is JPEG, PNG or WebP, else JPEG when opaque and PNG otherwise).
OutputFormat choose_output_format(PipelineFormat format, const PipelineImageState& state);

/// Encodes the state's picture: the size check, quality clamped to 10..100, the budget
/// `targetSizeKb` x 1024 (none for 0) through the target-size searches, the profile in every
/// format and the EXIF block with `keepMetadata`. Warnings "alphaFlattened" (JPEG of a picture with
/// transparency), then "targetUnreachable".
std::expected<EncodedPipelineOutput, std::string> encode_pipeline_output(const PipelineImageState& state,
                                                                         const PipelineOutputConfig& output,
                                                                         imaging::RgbColor background);

/// Trimmed, "/", ":", "\" and NUL replaced by "_", trimmed again, leading and trailing dots
/// removed; `fallback` when nothing is left.
std::string sanitize_name_part(std::string_view text, std::string_view fallback);

/// "YYYY-MM-DD" of `now` in UTC; a time before 1970 counts as 1970-01-01.
std::string utc_date_text(std::chrono::system_clock::time_point now);

/// The template filled in one pass from left to right: "{name}", "{index}", "{width}", "{height}",
/// "{dims}" and "{date}" are replaced where they stand in the template, and what they put in is
/// never scanned again (so a stem holding "{date}" keeps it).
std::string fill_name_template(std::string_view name_template, std::string_view stem, std::string_view index,
                               uint32_t width, uint32_t height, std::string_view date);

/// The output path of input `index` (0-based) whose final picture is width x height in `format`.
/// A path naming the input itself becomes "<name>-out.<ext>". Error: kChooseOutputFolder.
std::expected<std::filesystem::path, std::string> render_output_name(
    const std::filesystem::path& input, uint64_t index, uint32_t width, uint32_t height, OutputFormat format,
    const PipelineOutputConfig& output,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace morvane::pipeline
