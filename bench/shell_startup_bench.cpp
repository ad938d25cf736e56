// Start to first paint in the real window (needs a display: run it under xvfb-run), for the embedded
// interface and for the small placeholder page (the shell's own share). Each run is a fresh process,
// as a user's start is; the two pages take turns, so a load that comes and goes on a shared machine
// falls on both alike. The medians and their ratio are printed.
//   xvfb-run -a build/bench/bench_shell_first_paint [runs]
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/app_dirs.hpp"
#include "platform/shell.hpp"
#include "platform/shell_window.hpp"

namespace morvane::platform {
const AssetTable& bench_placeholder_table();
}

namespace {

using Clock = std::chrono::steady_clock;

/// One start: shell, window, page; the time when the page has drawn its first frames.
int measure_once(bool placeholder) {
    const auto start = Clock::now();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    morvane::platform::ShellOptions options;
    options.assets = placeholder ? &morvane::platform::bench_placeholder_table()
                                 : &morvane::platform::embedded_asset_table();
    options.dirs = morvane::platform::AppDirs::resolve();
    auto* shell = new morvane::platform::Shell(options);
    auto& window = shell->create_main_window();
    window.show();
    bool done = false;
    double committed_ms = 0, painted_ms = 0;
    // Polls until the interface has rendered into its root (or the page has a body for the
    // placeholder), then waits for two animation frames: the first paint is behind it.
    const std::string probe =
        "for (let i = 0; i < 400; i++) {"
        "  const root = document.getElementById('root');"
        "  if (root ? root.childElementCount > 0 : document.body) break;"
        "  await new Promise((r) => setTimeout(r, 5)); }"
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return performance.now();";
    auto poll = [&] {
        window.run_script(probe, [&](bool, std::string) {
            painted_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            done = true;
        });
    };
    g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
        if (e == WEBKIT_LOAD_COMMITTED) (*static_cast<std::function<void()>*>(data))();
    }), new std::function<void()>([&] {
        committed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        poll();
    }));
    while (!done) g_main_context_iteration(nullptr, TRUE);
    std::printf("%.1f %.1f\n", painted_ms, committed_ms);
    std::fflush(stdout);
    _exit(0);
}

/// One fresh process showing `page`; its first paint in ms, or a negative value when it failed.
double run_once(const char* self, const char* page, int index) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        execl("/proc/self/exe", self, "--once", page, nullptr);
        _exit(127);
    }
    close(pipefd[1]);
    char buffer[128] = {};
    ssize_t n = read(pipefd[0], buffer, sizeof buffer - 1);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double paint = 0, commit = 0;
    if (n <= 0 || std::sscanf(buffer, "%lf %lf", &paint, &commit) != 2) {
        std::fprintf(stderr, "%s run %d failed\n", page, index);
        return -1;
    }
    std::printf("%s run %d: first paint %.1f ms (page committed at %.1f ms)\n", page, index, paint, commit);
    std::fflush(stdout);
    return paint;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--once") == 0) return measure_once(std::strcmp(argv[2], "placeholder") == 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<double> ui, placeholder;
    for (int i = 1; i <= runs; ++i) {
        const double a = run_once(argv[0], "interface", i);
        const double b = run_once(argv[0], "placeholder", i);
        if (a < 0 || b < 0) return 1;
        ui.push_back(a);
        placeholder.push_back(b);
    }
    const double ui_ms = median(ui), placeholder_ms = median(placeholder);
    std::printf("start to first paint, median of %d: interface %.1f ms, placeholder page %.1f ms, ratio %.2f "
                "(goal: ratio at most 1.25)\n",
                runs, ui_ms, placeholder_ms, ui_ms / placeholder_ms);
    return 0;
}
