// The load warnings of the model tools' results.
#include "upscale/source_file.hpp"




namespace morvane::upscale {

// Reads only the header's page count and bit depth: 3 pages at 16 bits give details "3" and "16",
// one page at 8 bits gives an empty list.
std::vector<convert::ConversionWarning> load_warnings(const imaging::ImageHeader& header) {
    std::vector<convert::ConversionWarning> warnings;
    if (header.pages > 1) {
        warnings.push_back({convert::ConversionWarningCode::MultiPage, std::to_string(header.pages)});
    }
    if (header.bit_depth > 8) {
        warnings.push_back({convert::ConversionWarningCode::BitDepth, std::to_string(header.bit_depth)});
    }
    return warnings;
}

}  // namespace morvane::upscale
