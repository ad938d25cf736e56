// A real shell on the X display for the Display* suites: private XDG folders, the test page, a
// command handler the tests steer, and a way to run page scripts and wait for their results.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "platform/shell_command_handler.hpp"
#include "platform/shell_window.hpp"
#include "recorders.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform::testing {

/// Commands for the tests: echo, fail, progress (events from a worker thread, then the reply),
/// channel, unanswered; everything else goes to the stand-in handler.
class TestHandler final : public CommandHandler {
public:
    TestHandler(EventSink& events, ProcessLauncher& launcher, FileManager& files)
        : events_(events), fallback_(launcher, files) {}
    void handle(std::string_view name, nlohmann::json args, const Caller& caller, ReplySink reply) override;
    std::vector<std::string> handled() const;

private:
    EventSink& events_;
    ShellCommandHandler fallback_;
    mutable std::mutex mutex_;
    std::vector<std::string> handled_;
};

struct ScriptResult {
    bool ok = false;
    std::string json;   ///< the value as JSON, or the error text
};

/// Runs `body` (an async function body) in the page and waits for its value.
ScriptResult run_js(ShellWindow& window, const std::string& body);

/// Starts a load with `begin` (or waits for one already started) until WebKit reports it finished.
bool load_and_wait(ShellWindow& window, const std::function<void()>& begin);

class DisplayFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// A shell with the given table, its window shown and its page loaded.
    void start(const AssetTable& table, bool allow_foreign_pages = false, std::string_view url = kStartUrl);
    ScriptResult js(const std::string& body) { return run_js(*window, body); }

    std::unique_ptr<ScratchDir> scratch;
    std::unique_ptr<ScopedEnv> data_env, cache_env;
    RecordingLauncher launcher;
    RecordingFileManager files;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<TestHandler> handler;
    ShellWindow* window = nullptr;
};

}  // namespace morvane::platform::testing
