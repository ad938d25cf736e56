// The requests and results of the vectorize commands (their JSON forms live in the command layer).
#pragma once

#include <cstdint>
#include <string>

#include "imaging/source_format.hpp"
#include "vectorize/vectorize_svg.hpp"

namespace morvane::vectorize {

// Plain values that carry a vectorize job in and its outcome back: a request pairs an input with
// tracing options, and a result reports sizes, byte counts, path and colour counts and elapsed
// time.
struct VectorizePreviewRequest {
    std::string input;
    VectorizeOptions options;
    // Compares the options too, so VectorizeOptions must itself be equality comparable.
    bool operator==(const VectorizePreviewRequest&) const = default;
};

struct VectorizeExportRequest {
    std::string input;
    std::string output;
    VectorizeOptions options;
    // Replacing an existing output has to be asked for explicitly.
    bool overwrite = false;
    bool operator==(const VectorizeExportRequest&) const = default;
};

struct VectorizePreviewResult {
    std::string preview_path;
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t traced_width = 0;
    uint32_t traced_height = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t path_count = 0;
    uint64_t color_count = 0;
    uint64_t elapsed_ms = 0;
};

// Shares no base with the preview result, so a figure wanted in both must be added to each.
struct VectorizeExportResult {
    std::string input;
    std::string output;
    imaging::SourceFormat source_format = imaging::SourceFormat::Png;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t traced_width = 0;
    uint32_t traced_height = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t path_count = 0;
    uint64_t color_count = 0;
    uint64_t elapsed_ms = 0;
};

}  // namespace morvane::vectorize
