// The saved executable path and execv.
#include "platform/process_restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/process_launcher.hpp"

namespace morvane::platform {
namespace {
std::string& saved() {
    static std::string path;
    return path;
}
}  // namespace

void save_executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) saved() = exe.string();
}

const std::string& saved_executable_path() { return saved(); }

std::string restart_process() {
    const std::string& path = saved();
    if (path.empty()) return "cannot restart: the executable's path is unknown";
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return "cannot restart: " + system_error_text(errno);
}

}  // namespace morvane::platform
