// The plain records of the background-removal tool: one request, the result of a written cut-out,
// the batch item of the command's reply and the payload of "morvane://remove-bg-progress".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/item_phase.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/source_format.hpp"

namespace morvane::remove_bg {

using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::ItemPhase;
using imaging::item_phase_name;
using imaging::SourceFormat;

/// Catalog id of the segmentation model a request without `modelId` uses.
inline constexpr std::string_view kDefaultRemoveBgModelId = "remove-bg-birefnet-lite-fp16";

/// One image to cut out. `input` and `output` are required by the reader. The output is always a
/// PNG: a requested name with another extension is written with ".png" in its place.
struct RemoveBgRequest {
    std::string input;
    std::string output;
    bool overwrite = false;
    std::optional<std::string> model_id;  ///< absent: kDefaultRemoveBgModelId

    bool operator==(const RemoveBgRequest&) const = default;
};

/// What one request wrote. Written to JSON in this member order.
struct RemoveBgResult {
    std::string input;                        ///< the request's input, unchanged
    std::string output;                       ///< the path actually written
    SourceFormat source_format = SourceFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t width = 0;                       ///< of the source and of the cut-out alike
    uint32_t height = 0;
    uint64_t elapsed_ms = 0;                  ///< item start to file written
    std::string provider;                     ///< "CPU"
    std::vector<ConversionWarning> warnings;  ///< multiPage, then bitDepth

    bool operator==(const RemoveBgResult&) const = default;
};

using RemoveBgBatchItem = imaging::BatchItem<RemoveBgResult>;

/// Payload of "morvane://remove-bg-progress".
struct RemoveBgProgress {
    uint64_t index = 0;
    std::string input;
    ItemPhase phase = ItemPhase::Running;
    std::optional<RemoveBgResult> outcome;  ///< with "done"
    std::optional<std::string> error;       ///< with "error"

    bool operator==(const RemoveBgProgress&) const = default;
};

}  // namespace morvane::remove_bg
