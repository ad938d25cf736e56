// Starting helper programs (xdg-open) with an argument vector, never through a shell, and without
// waiting for them. Tests pass a recorder instead of the system launcher.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace morvane::platform {

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    /// Starts argv[0] (looked up on PATH) with the arguments; fails with the errno of the failed start.
    virtual std::expected<void, int> spawn_detached(const std::vector<std::string>& argv) = 0;
};

/// posix_spawnp; a detached thread reaps the child so no zombie is left.
ProcessLauncher& system_launcher();

/// The system's message for an errno followed by " (os error N)".
std::string system_error_text(int error_number);

}  // namespace morvane::platform
