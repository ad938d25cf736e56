// posix_spawnp without waiting; the child is reaped on a detached thread.
#include "platform/process_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace morvane::platform {
namespace {

class SystemLauncher final : public ProcessLauncher {
public:
    std::expected<void, int> spawn_detached(const std::vector<std::string>& argv) override {
        if (argv.empty()) return std::unexpected(EINVAL);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        // glibc's posix_spawn reports a failed exec (missing program) as its result.
        int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
        if (rc != 0) return std::unexpected(rc);
        try {
            std::thread([pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
            // No thread to spare: the child stays a zombie until the process ends, nothing worse.
        }
        return {};
    }
};

}  // namespace

ProcessLauncher& system_launcher() {
    static SystemLauncher launcher;
    return launcher;
}

std::string system_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not be the buffer.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace morvane::platform
