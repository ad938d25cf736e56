// Reading a tool's whole source file into memory, and the job clock of the results' elapsed time;
// shared by the compression and conversion tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/source_file.hpp"

namespace morvane::compress {

using imaging::read_source_file;
using imaging::Stopwatch;

}  // namespace morvane::compress
