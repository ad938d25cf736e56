// Restarting the application after an update: the executable's path is saved at start (the file
// may be replaced later), and a restart replaces the process image with it.
#pragma once

#include <string>

namespace morvane::platform {

/// Reads /proc/self/exe once; call first thing in main.
void save_executable_path();
const std::string& saved_executable_path();

/// execv of the saved path with no arguments. Returns only on failure, with the reason.
std::string restart_process();

}  // namespace morvane::platform
