// The load warnings of the tools that decode a source, and the marks of a replaced batch output.
#include "imaging/conversion_warning.hpp"

namespace morvane::imaging {

std::vector<ConversionWarning> load_warnings(const ImageHeader& header) {
    std::vector<ConversionWarning> warnings;
    if (header.pages > 1) warnings.push_back({ConversionWarningCode::MultiPage, std::to_string(header.pages)});
    if (header.bit_depth > 8) warnings.push_back({ConversionWarningCode::BitDepth, std::to_string(header.bit_depth)});
    return warnings;
}

void note_batch_replacement(std::vector<ConversionWarning>& earlier, std::vector<ConversionWarning>& later,
                            const BatchReplacement& replacement) {
    earlier.push_back({ConversionWarningCode::OutputReplaced, replaced_by_later_text(replacement)});
    later.push_back({ConversionWarningCode::ReplacedEarlierOutput, replaced_earlier_text(replacement)});
}

void note_batch_replacement(std::optional<std::vector<ConversionWarning>>& earlier,
                            std::optional<std::vector<ConversionWarning>>& later, const BatchReplacement& replacement) {
    // An item between two others of one file is both the later of one pair and the earlier of the next.
    if (!earlier) earlier.emplace();
    if (!later) later.emplace();
    note_batch_replacement(*earlier, *later, replacement);
}

}  // namespace morvane::imaging
