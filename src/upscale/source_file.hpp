// What the model tools' batch items share before and after their model work: the whole source
// file read into memory, the item clock of the results' elapsed time, and the load warnings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/records.hpp"
#include "imaging/image_header.hpp"
#include "imaging/source_file.hpp"

namespace morvane::upscale {

using imaging::read_source_file;

/// "multiPage" (detail: the page count) when the source has more than one page, then "bitDepth"
/// (detail: the bit depth) when it has more than 8 bits per channel.
std::vector<convert::ConversionWarning> load_warnings(const imaging::ImageHeader& header);

/// The item clock of the results' elapsed time.
using ItemClock = imaging::Stopwatch;

}  // namespace morvane::upscale
