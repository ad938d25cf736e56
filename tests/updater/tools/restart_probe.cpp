// A small program for the restart tests, built twice (PROBE_VERSION 1 and 2).
//   probe                       prints "version <N> fds <open descriptors>" (how a restart starts it)
//   probe install ARCHIVE [break]
//                               installs ARCHIVE over its own tree (stand-in verifier), opens two
//                               inheritable descriptors, then restarts; "break" makes the new
//                               executable unrunnable first, so the exec fails.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process_restart.hpp"
#include "updater/install.hpp"

namespace {

int report() {
    std::string fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 1;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        fds += (fds.empty() ? "" : ",") + std::string(entry->d_name);
    }
    ::closedir(dir);
    std::printf("version %d fds %s\n", PROBE_VERSION, fds.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return report();
    if (argc < 3 || std::strcmp(argv[1], "install") != 0) return 2;
    morvane::platform::save_executable_path();
    const std::string exe = morvane::platform::saved_executable_path();
    auto installed = morvane::updater::install_update(
        exe, argv[2], [](const std::filesystem::path&) -> std::expected<void, std::string> { return {}; });
    if (!installed) {
        std::printf("install failed: %s\n", installed.error().c_str());
        return 3;
    }
    morvane::platform::set_restart_rollback([installed = *installed] { return morvane::updater::restore_previous(installed); });
    // Descriptors a restart must not hand on.
    (void)::open("/dev/null", O_RDONLY);
    int leak[2];
    (void)::pipe(leak);
    if (argc > 3 && std::strcmp(argv[3], "break") == 0) ::chmod(exe.c_str(), 0644);
    std::fflush(stdout);
    const std::string failed = morvane::platform::restart_process();
    std::printf("restart failed: %s\n", failed.c_str());
    return 4;
}
