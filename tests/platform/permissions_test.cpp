// Admission of commands: app commands from the app's pages, plug-in keys from the allow-list only.
#include <gtest/gtest.h>

#include "platform/permissions.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

// Checks the decision whether a page may run a command. A page address is first reduced to local
// or remote; that origin, the command name and the window then decide between application command,
// plug-in command and refusal. Plug-in keys must match a grant exactly, whereas application
// commands need only a local origin. The last tests look at the grants behind an admission and at
// the refusal text.
TEST(CallOriginOf, OnlyTheExactAppOriginIsLocal) {
    // Scheme and host ignore letter case, and path, query and fragment play no part.
    for (const char* local : {"app://localhost/", "app://localhost", "app://localhost/index.html?x#y", "APP://LocalHost/"})
        EXPECT_EQ(origin_of(local), CallOrigin::Local) << local;
    // A port, a user name, a longer host or another scheme each makes the address remote, and so
    // do an empty string and a form without the slashes.
    for (const char* remote : {"http://localhost/", "https://localhost/", "http://app.localhost/", "app://localhost:8080/",
                               "app://localhost.example.com/", "app://user@localhost/", "asset://localhost/x",
                               "about:blank", "data:text/html,x", "", "app:localhost"})
        EXPECT_EQ(origin_of(remote), CallOrigin::Remote) << remote;
}

// One row of the admission table: the command as the page sends it, the calling window, the page's
// origin and the expected verdict.
struct AdmitCase {
    const char* name;
    const char* window;
    CallOrigin origin;
    Admission expected;
};

class AdmitCommand : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(AdmitCommand, FollowsTheRule) {
    const AdmitCase& c = GetParam();
    // The row's window fills both window parameters, so a row with "other" changes the two
    // together. The grants test below passes differing values.
    EXPECT_EQ(admit_command(c.name, c.window, c.window, c.origin), c.expected) << c.name;
}

// Short names keep each table row readable on one line.
constexpr auto L = CallOrigin::Local;
constexpr auto R = CallOrigin::Remote;
constexpr auto App = Admission::AppCommand;
constexpr auto Plugin = Admission::PluginCommand;
constexpr auto No = Admission::Refused;

// The same key shows each condition in turn: `plugin:window|minimize` is admitted from "main" on a
// local page, but refused from "other" or from a remote page. With an upper-case prefix it is no
// longer a plug-in key and passes as an application command. Even an empty name does so, since
// unknown names are left to the command layer. The index goes into the case name because keys
// repeat and gtest needs unique test names.
INSTANTIATE_TEST_SUITE_P(Keys, AdmitCommand, ::testing::Values(
    // The caption buttons, drag regions, pickers, subscriptions, update flow and restart.
    AdmitCase{"plugin:window|minimize", "main", L, Plugin}, AdmitCase{"plugin:window|toggle_maximize", "main", L, Plugin},
    AdmitCase{"plugin:window|close", "main", L, Plugin}, AdmitCase{"plugin:window|start_dragging", "main", L, Plugin},
    AdmitCase{"plugin:window|is_maximized", "main", L, Plugin},
    AdmitCase{"plugin:window|internal_toggle_maximize", "main", L, Plugin},
    AdmitCase{"plugin:window|inner_size", "main", L, Plugin}, AdmitCase{"plugin:dialog|open", "main", L, Plugin},
    AdmitCase{"plugin:event|listen", "main", L, Plugin}, AdmitCase{"plugin:event|unlisten", "main", L, Plugin},
    AdmitCase{"plugin:updater|check", "main", L, Plugin}, AdmitCase{"plugin:updater|download", "main", L, Plugin},
    AdmitCase{"plugin:updater|install", "main", L, Plugin}, AdmitCase{"plugin:resources|close", "main", L, Plugin},
    AdmitCase{"plugin:process|restart", "main", L, Plugin},
    // Listed by the framework's catalogue, but not granted or not implemented here.
    AdmitCase{"plugin:window|maximize", "main", L, No}, AdmitCase{"plugin:window|unmaximize", "main", L, No},
    AdmitCase{"plugin:window|set_title", "main", L, No}, AdmitCase{"plugin:window|hide", "main", L, No},
    AdmitCase{"plugin:dialog|message", "main", L, No}, AdmitCase{"plugin:dialog|save", "main", L, No},
    AdmitCase{"plugin:log|log", "main", L, No}, AdmitCase{"plugin:webview|set_webview_zoom", "main", L, No},
    AdmitCase{"plugin:webview|internal_toggle_devtools", "main", L, No}, AdmitCase{"plugin:process|exit", "main", L, No},
    AdmitCase{"plugin:updater|download_and_install", "main", L, No}, AdmitCase{"plugin:event|emit", "main", L, No},
    // Letter case matters.
    AdmitCase{"plugin:Window|minimize", "main", L, No}, AdmitCase{"plugin:window|Minimize", "main", L, No},
    AdmitCase{"plugin:window|minimize ", "main", L, No},
    // Without the exact prefix it is an application command name, which the command layer does not know.
    AdmitCase{"PLUGIN:window|minimize", "main", L, App},
    // Another window, a remote page.
    AdmitCase{"plugin:window|minimize", "other", L, No}, AdmitCase{"plugin:window|minimize", "main", R, No},
    AdmitCase{"plugin:dialog|open", "main", R, No},
    // The application's own commands: no lookup from the app's pages, refused from any other.
    AdmitCase{"upscale_images", "main", L, App}, AdmitCase{"app_info", "other", L, App},
    AdmitCase{"upscale_images", "main", R, No}, AdmitCase{"", "main", L, App}),
    [](const auto& info) { return ::morvane::platform::testing::case_name(info.index, info.param.name); });

TEST(CheckCommandAccess, GrantsComeInTableOrder) {
    // This key is granted by two entries, and both are returned rather than merged.
    auto twice = check_command_access("plugin:window|is_maximized", "main", "main", CallOrigin::Local);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 2u);
    // The grant's pattern "main" is met by the first window argument, so an unrelated second one
    // does not prevent admission.
    auto once = check_command_access("plugin:window|minimize", "main", "anything", CallOrigin::Local);
    ASSERT_TRUE(once);
    ASSERT_EQ(once->size(), 1u);
    EXPECT_EQ((*once)[0].window_pattern, "main");
    // Equals the number of rows above expecting `Plugin`; a newly implemented key changes this
    // count and needs its own row.
    EXPECT_EQ(implemented_plugin_keys().size(), 15u);
}

TEST(CheckCommandAccess, RefusalNamesTheKey) {
    EXPECT_EQ(access_refusal("plugin:window|maximize"), "plugin:window|maximize not allowed by the access-control list");
}

}  // namespace
}  // namespace morvane::platform
