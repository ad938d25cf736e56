// The checks a HEIF file must pass before libheif may decode it: every coded stream (HEVC
// parameter sets, AV1 sequence headers, in the item properties and in the item data) agrees with
// its item's ispe and stays within the loader's pixel limit, every grid or overlay canvas stays
// within it too, and every overlay or identity item is made of images.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace morvane::imaging {

/// Messages: "cannot decode HEIC/HEIF: coded size WxH disagrees with the header" (W x H the coded
/// size), the loader's "image is too large to process (WxH)", or another "cannot decode HEIC/HEIF: "
/// text for parameter sets, item data or item references libheif must not be given.
std::expected<void, std::string> check_heif_before_decode(std::span<const uint8_t> file);

}  // namespace morvane::imaging
