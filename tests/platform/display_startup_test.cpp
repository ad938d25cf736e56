// The application's start and end as processes: web storage survives a restart, and the process
// ends after its main loop without running destructors.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/wait.h>

#include "platform/process_restart.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

// Starts the saved executable again with a --harness command and judges the child only by what it
// leaves behind: its wait status, its two output streams and the files in a scratch data folder.
// The fixture points the XDG folders at that scratch folder first and the child inherits them, so
// two runs in one test see the same storage.
struct HarnessRun {
    int status = -1;
    std::string out, err;
};

HarnessRun harness(const std::vector<std::string>& args) {
    save_executable_path();
    std::vector<const gchar*> argv = {saved_executable_path().c_str(), "--harness"};
    for (const auto& a : args) argv.push_back(a.c_str());
    // The spawn call finds the end of the arguments by this null.
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    HarnessRun run;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &run.status, &error)) {
        // No child ran: status keeps its -1, which WIFEXITED does not take for a normal exit, and
        // the reason travels in err.
        run.err = error->message;
        g_error_free(error);
        return run;
    }
    run.out = out;
    run.err = err;
    g_free(out);
    g_free(err);
    return run;
}

class DisplayStartup : public ::testing::Test {
protected:
    testing::ScratchDir dir;
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    testing::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
};

TEST_F(DisplayStartup, LocalStorageSurvivesARestart) {
    // A new value for each run, so the second process can answer it only by reading what the first
    // one stored.
    const std::string value = "kept-" + std::to_string(g_random_int());
    HarnessRun first = harness({"storage-set", value});
    ASSERT_TRUE(WIFEXITED(first.status)) << first.err;
    EXPECT_EQ(WEXITSTATUS(first.status), 0) << first.err;
    EXPECT_EQ(first.out, "ok \"" + value + "\"\n") << first.err;
    HarnessRun second = harness({"storage-get"});
    EXPECT_EQ(WEXITSTATUS(second.status), 0) << second.err;
    EXPECT_EQ(second.out, "ok \"" + value + "\"\n") << second.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "app.morvane.desktop" / "webview"));
}

TEST_F(DisplayStartup, ClosingTheWindowEndsTheProcessWithoutDestructors) {
    const auto marker = dir / "destroyed";
    HarnessRun run = harness({"exit", marker.string()});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
    EXPECT_EQ(run.out, "ok \"app://localhost/\"\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace morvane::platform
