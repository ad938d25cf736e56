// The whole application in the real window for the Display suites that drive its screens: the
// shell, the command layer and the embedded interface composed exactly as `morvane` composes them,
// with private XDG folders and the stand-in models installed, driven through the page like a user
// would (tool cards, files dropped through the window's drop path, buttons). Screenshots go to
// $MORVANE_SCREENSHOT_DIR when it is set.
//
// The application is started once per process and never torn down, like the real one: the set-up
// hook's sweeper thread holds the command layer's model managers for the life of the process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell_window.hpp"
#include "platform/startup.hpp"
#include "support/display_fixture.hpp"

namespace morvane::app {
class AppState;
}

namespace morvane::platform::testing {

class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override;

    /// A suite that composes the application its own way (in SetUpTestSuite, before the first
    /// start) names the composition and changes the desktop's run configuration; the application
    /// is started once per process, so such a suite runs in a process of its own.
    static void compose_with(std::string name, std::function<void(RunConfig&)> adjust);

    /// The folder of the application's data, cache and config folders and of the tests' photos.
    static const std::filesystem::path& root();
    /// Where the application looks for its models.
    static std::filesystem::path models_dir();

    /// Runs `body` (an async function body) in the page, after the page helpers: `visible(el)`,
    /// `workspace(tool)` (the open tool's section) and `button(root, text)` (a visible button by
    /// its text or accessible name).
    static ScriptResult page(const std::string& body);
    /// Polls `condition` (a JavaScript expression) until it is true; false after `timeout`.
    static bool wait_for(const std::string& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    /// The visible text of the open tool's workspace, for failure messages.
    static std::string workspace_text(const std::string& tool);
    /// Clicks the visible, enabled button named `text` inside `root` (a JavaScript expression).
    static void click(const std::string& root, const std::string& text);
    static void go_home();
    /// Opens a tool from its Home card and waits for its empty screen with the drop zone; with
    /// `expect_no_dialog` no model prompt may open.
    static void open_tool(const std::string& tool, const std::string& name, bool expect_no_dialog = true);
    /// Switches the open tool's layout (Compare, Thumbnails, List).
    static void choose_layout(const std::string& tool, const std::string& label);
    /// Texts of the page that are message keys rather than words (a key missing from the
    /// dictionary shows as itself): "a.b.c" runs of identifiers.
    static std::string message_keys_shown();
    /// The running application's state, where a test composes its own sources in (a loopback
    /// server's catalog address and certificate authority). Change it only while none of the
    /// commands that read it runs.
    static app::AppState& app_state();
    /// A fresh folder of copied fixture photos for one test.
    static std::filesystem::path photo_folder(const std::string& name, const std::vector<std::string>& photos);

    /// Files dropped on the window, through the window's own drop delivery.
    void drop(const std::vector<std::filesystem::path>& files);
    /// Waits for every picture in the open tool to be decoded, the toasts to go (unless
    /// `keep_toasts`: they cover the header's buttons) and two frames drawn, then writes
    /// $MORVANE_SCREENSHOT_DIR/<name>.png (nothing when the variable is unset).
    void screenshot(const std::string& tool, const std::string& name, bool keep_toasts = false);

    ShellWindow* window = nullptr;
};

}  // namespace morvane::platform::testing
