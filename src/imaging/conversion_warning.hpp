// The coded warnings of the tools that decode a source and write a new image (conversion, the model
// tools): what a decode dropped or changed, and the load warnings every such tool reports first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/batch_order.hpp"
#include "imaging/batch/batch_target.hpp"
#include "imaging/image_header.hpp"

namespace morvane::imaging {

/// OutputReplaced and ReplacedEarlierOutput mark two items of one batch that wrote the same file:
/// the earlier item's output was replaced by the later one's (detail: which item), so the file no
/// longer holds the earlier result.
enum class ConversionWarningCode : uint8_t {
    AlphaFlattened,
    MultiPage,
    BitDepth,
    OutputReplaced,
    ReplacedEarlierOutput,
};

/// "alphaFlattened", "multiPage", "bitDepth", "outputReplaced" or "replacedEarlierOutput".
constexpr std::string_view conversion_warning_code_name(ConversionWarningCode code) {
    switch (code) {
        case ConversionWarningCode::AlphaFlattened: return "alphaFlattened";
        case ConversionWarningCode::MultiPage: return "multiPage";
        case ConversionWarningCode::BitDepth: return "bitDepth";
        case ConversionWarningCode::OutputReplaced: return "outputReplaced";
        case ConversionWarningCode::ReplacedEarlierOutput: return "replacedEarlierOutput";
    }
    return "alphaFlattened";
}

/// A coded warning; the tools always fill `detail` (the writer leaves an absent one out).
struct ConversionWarning {
    ConversionWarningCode code = ConversionWarningCode::AlphaFlattened;
    std::optional<std::string> detail;

    bool operator==(const ConversionWarning&) const = default;
};

/// Marks two items of a batch whose later output replaced the earlier one's: OutputReplaced on the
/// earlier, ReplacedEarlierOutput on the later, each detail naming the other item.
void note_batch_replacement(std::vector<ConversionWarning>& earlier, std::vector<ConversionWarning>& later,
                            const BatchReplacement& replacement);
/// The same for results whose warnings list exists only when it has something to say.
void note_batch_replacement(std::optional<std::vector<ConversionWarning>>& earlier,
                            std::optional<std::vector<ConversionWarning>>& later, const BatchReplacement& replacement);

/// The targets of a tool whose requests name `output` and `overwrite` and whose results carry
/// their replacements in `warnings` (a list, or one made only when marked).
template <class Request, class Outcome>
const BatchTargets<Request, Outcome>& warning_output_targets() {
    static const auto targets = output_batch_targets<Request, Outcome>(
        [](Outcome& earlier, Outcome& later, const BatchReplacement& replacement) {
            note_batch_replacement(earlier.warnings, later.warnings, replacement);
        });
    return targets;
}

/// "multiPage" (detail: the page count) when the source has more than one page, then "bitDepth"
/// (detail: the bit depth) when it has more than 8 bits per channel.
std::vector<ConversionWarning> load_warnings(const ImageHeader& header);

}  // namespace morvane::imaging
