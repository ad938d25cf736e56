// Entry of platform_tests. Besides the tests, the binary doubles as a small application for the
// tests that need a real process start and exit (web storage across a restart, the exit path):
//   platform_tests --harness storage-set VALUE | storage-get | exit MARKER | context-fail
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/app_context.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell.hpp"
#include "platform/shell_command_handler.hpp"
#include "platform/shell_window.hpp"
#include "platform/startup.hpp"
#include "support/shell_test_support.hpp"

namespace {

using namespace morvane::platform;

/// Writes its marker when destroyed: the exit path must never run it.
struct DestructorMarker {
    std::string path;
    ~DestructorMarker() {
        if (!path.empty()) std::ofstream(path) << "destroyed";
    }
};
DestructorMarker g_marker;

/// Once the page has loaded, runs `script`, prints its JSON result on stdout and closes the window.
void run_script_then_close(ShellWindow& window, std::string script) {
    struct Job {
        ShellWindow* window;
        std::string script;
    };
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* job = static_cast<Job*>(data);
        job->window->run_script(job->script, [window = job->window](bool ok, std::string json) {
            std::printf("%s %s\n", ok ? "ok" : "error", json.c_str());
            std::fflush(stdout);
            window->close();
        });
    };
    // The page is still loading when the set-up hook has run: its load has not even committed yet.
    auto* job = new Job{&window, std::move(script)};
    g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load), job);
}

int harness(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    const std::string arg = argc > 3 ? argv[3] : "";
    save_executable_path();
    RunConfig config;
    config.make_handler = [](Shell&) -> std::unique_ptr<CommandHandler> {
        return std::make_unique<ShellCommandHandler>(system_launcher(), dbus_file_manager());
    };
    config.build_context = [] { return build_generated_context(morvane::platform::testing::test_asset_table()); };
    if (mode == "context-fail") {
        config.build_context = []() -> std::expected<AppContext, std::string> {
            return std::unexpected(std::string("the test said so"));
        };
    } else if (mode == "storage-set") {
        config.after_setup = [arg](Shell&, ShellWindow& w) {
            run_script_then_close(w, "localStorage.setItem('morvane-test', " + nlohmann::json(arg).dump() +
                                         "); return localStorage.getItem('morvane-test');");
        };
    } else if (mode == "storage-get") {
        config.after_setup = [](Shell&, ShellWindow& w) {
            run_script_then_close(w, "return localStorage.getItem('morvane-test');");
        };
    } else if (mode == "exit") {
        g_marker.path = arg;
        config.after_setup = [](Shell&, ShellWindow& w) { run_script_then_close(w, "return location.href;"); };
    } else {
        std::fprintf(stderr, "unknown harness mode %s\n", mode.c_str());
        return 2;
    }
    run(std::move(config));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--harness") == 0) return harness(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
