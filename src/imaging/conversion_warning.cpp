// The load warnings of the tools that decode a source.
#include "imaging/conversion_warning.hpp"

namespace morvane::imaging {

std::vector<ConversionWarning> load_warnings(const ImageHeader& header) {
    std::vector<ConversionWarning> warnings;
    if (header.pages > 1) warnings.push_back({ConversionWarningCode::MultiPage, std::to_string(header.pages)});
    if (header.bit_depth > 8) warnings.push_back({ConversionWarningCode::BitDepth, std::to_string(header.bit_depth)});
    return warnings;
}

}  // namespace morvane::imaging
