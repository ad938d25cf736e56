// The coded warnings of the tools that decode a source and write a new image (conversion, the model
// tools): what a decode dropped or changed, and the load warnings every such tool reports first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image_header.hpp"

namespace morvane::imaging {

enum class ConversionWarningCode : uint8_t { AlphaFlattened, MultiPage, BitDepth };

/// "alphaFlattened", "multiPage" or "bitDepth".
constexpr std::string_view conversion_warning_code_name(ConversionWarningCode code) {
    switch (code) {
        case ConversionWarningCode::AlphaFlattened: return "alphaFlattened";
        case ConversionWarningCode::MultiPage: return "multiPage";
        case ConversionWarningCode::BitDepth: return "bitDepth";
    }
    return "alphaFlattened";
}

/// A coded warning; the tools always fill `detail` (the writer leaves an absent one out).
struct ConversionWarning {
    ConversionWarningCode code = ConversionWarningCode::AlphaFlattened;
    std::optional<std::string> detail;

    bool operator==(const ConversionWarning&) const = default;
};

/// "multiPage" (detail: the page count) when the source has more than one page, then "bitDepth"
/// (detail: the bit depth) when it has more than 8 bits per channel.
std::vector<ConversionWarning> load_warnings(const ImageHeader& header);

}  // namespace morvane::imaging
