// Whether a tool's output can be written, asked before its costly work (a model run), so that a
// folder that cannot be made or written, or a name with no free number left, is reported at once
// instead of after the last tile. The texts are the ones unique_output_path gives for the same
// fault; the write itself still goes through unique_output_path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace morvane::imaging {

/// In unique_output_path's order: check_output_path; the missing folders above `output` made (as
/// the write would make them; "cannot create <folder>: <cause>"); without `overwrite` a free name
/// among its numbered candidates ("cannot find an available output filename for <output>"); then
/// the folder must let this process create a file ("cannot write <path>: <cause>", the path being
/// `output` with overwrite, else that free name). Returns the path the write would use now.
std::expected<std::filesystem::path, std::string> check_output_writable(const std::filesystem::path& output,
                                                                        bool overwrite);

}  // namespace morvane::imaging
