// The formats the compression tool takes and writes, shared with the folder listing.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::imaging {

enum class CompressFormat : uint8_t { Jpeg, Png, Webp, Gif };

constexpr std::string_view compress_format_name(CompressFormat f) {
    switch (f) {
        case CompressFormat::Jpeg: return "jpeg";
        case CompressFormat::Png: return "png";
        case CompressFormat::Webp: return "webp";
        case CompressFormat::Gif: return "gif";
    }
    return "jpeg";
}

}  // namespace morvane::imaging
