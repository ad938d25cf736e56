// Idle memory of the window showing the home screen (needs a display: run it under xvfb-run). Each
// run starts the application as a user does, waits until it has settled, and sums the resident and
// proportional sizes (/proc/<pid>/smaps_rollup) of the process and every process under it: WebKit's
// web, network and helper processes. The floor beside it is the same shell showing the small
// placeholder page, without the command layer. Runs alternate between the two; medians are printed.
//   xvfb-run -a build/bench/bench_shell_idle_memory [runs] [seconds] [path to the morvane executable]
// Defaults: 3 runs, 20 seconds, the morvane executable of this build tree. Web storage and caches
// go to a temporary folder, kept across the runs (the first run is a first start).
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_dirs.hpp"
#include "platform/shell.hpp"
#include "platform/shell_window.hpp"

namespace morvane::platform {
const AssetTable& bench_placeholder_table();
}

namespace {

namespace fs = std::filesystem;

/// The placeholder page in the bare shell, until the bench ends the process.
int serve_placeholder() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    morvane::platform::ShellOptions options;
    options.assets = &morvane::platform::bench_placeholder_table();
    options.dirs = morvane::platform::AppDirs::resolve();
    auto* shell = new morvane::platform::Shell(options);
    shell->create_main_window().show();
    gtk_main();
    return 0;
}

struct Sizes {
    double rss_mib = 0;
    double pss_mib = 0;
    double gl_rss_mib = 0;
};

/// Rss and Pss of one process in MiB; zero when it has gone.
Sizes process_sizes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Sizes sizes;
    std::string key;
    long kib = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kib)) continue;
        if (key == "Rss:") sizes.rss_mib = kib / 1024.0;
        else if (key == "Pss:") sizes.pss_mib = kib / 1024.0;
    }
    return sizes;
}

/// Resident MiB of the software GL stack (Mesa's driver and the LLVM it loads) in one process: what
/// a machine without a GPU pays for WebKit's and GTK's GL set-up, apart from the page.
double software_gl_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    double kib = 0;
    bool gl = false;
    std::string line;
    while (std::getline(in, line)) {
        // A mapping's first line has a space before its first colon (the device field); a field's line, none.
        const size_t colon = line.find(':');
        const bool header = colon == std::string::npos || line.find(' ') < colon;
        if (header) {
            gl = line.find("/libLLVM") != std::string::npos || line.find("/dri/") != std::string::npos;
        } else if (gl && line.compare(0, 4, "Rss:") == 0) {
            kib += std::atof(line.c_str() + 4);
        }
    }
    return kib / 1024.0;
}

/// `root` and every process below it, by the parent links of /proc.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...: the command name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid) parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parent)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

std::string command_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

/// Starts `argv` with the bench's folders, waits `seconds`, measures its tree and ends it.
bool measure_run(const std::vector<std::string>& argv, const fs::path& home, int seconds, const char* label, int run,
                 Sizes& total) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);   // the tree is ended as one group
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int status = 0;
    const bool alive = waitpid(pid, &status, WNOHANG) == 0;
    total = {};
    std::string parts;
    if (alive) {
        for (pid_t p : process_tree(pid)) {
            const Sizes s = process_sizes(p);
            total.rss_mib += s.rss_mib;
            total.pss_mib += s.pss_mib;
            total.gl_rss_mib += software_gl_mib(p);
            char part[128];
            std::snprintf(part, sizeof part, "%s%s %.0f/%.0f", parts.empty() ? "" : ", ", command_name(p).c_str(),
                          s.rss_mib, s.pss_mib);
            parts += part;
        }
    }
    kill(-pid, SIGTERM);
    // WebKit's processes end with their parent; give them a moment, then make sure.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (!alive) {
        std::fprintf(stderr, "%s run %d: the process ended before it was measured\n", label, run);
        return false;
    }
    std::printf("%s run %d: Rss %.1f MiB (software GL %.1f), Pss %.1f MiB (Rss/Pss MiB: %s)\n", label, run,
                total.rss_mib, total.gl_rss_mib, total.pss_mib, parts.c_str());
    std::fflush(stdout);
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--placeholder") == 0) return serve_placeholder();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path app = argc > 3 ? fs::path(argv[3]) : self.parent_path().parent_path() / "morvane";
    if (!fs::exists(app)) {
        std::fprintf(stderr, "no morvane executable at %s (build the morvane target or pass its path)\n", app.c_str());
        return 1;
    }
    char pattern[] = "/tmp/morvane-idle-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path home = pattern;

    std::vector<double> app_rss, app_pss, app_gl, floor_rss, floor_pss;
    bool ok = true;
    for (int i = 1; ok && i <= runs; ++i) {
        Sizes s;
        ok = measure_run({app.string()}, home, seconds, "interface", i, s);
        app_rss.push_back(s.rss_mib);
        app_pss.push_back(s.pss_mib);
        app_gl.push_back(s.gl_rss_mib);
        ok = ok && measure_run({self.string(), "--placeholder"}, home, seconds, "placeholder", i, s);
        floor_rss.push_back(s.rss_mib);
        floor_pss.push_back(s.pss_mib);
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (!ok) return 1;
    const double rss = median(app_rss), pss = median(app_pss);
    const double floor_r = median(floor_rss), floor_p = median(floor_pss);
    std::printf("idle memory %d s after start, median of %d: interface Rss %.1f MiB (software GL %.1f), Pss %.1f MiB; "
                "placeholder page Rss %.1f MiB, Pss %.1f MiB; ratio Rss %.2f, Pss %.2f (goal: interface Rss at most "
                "300 MiB)\n",
                seconds, runs, rss, median(app_gl), pss, floor_r, floor_p, rss / floor_r, pss / floor_p);
    return 0;
}
