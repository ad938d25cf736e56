// The self-update in the real window: the application composed with the loopback HTTPS update
// endpoint, its test certificate authority and a minisign key made for the run, running "from" a
// temporary marked install tree. The user checks from About, reads the notes, downloads with
// progress and restarts to update: the tree is swapped and the restart requested. The restart's
// window close is recorded instead of ending the process. Screenshots of the dialog's states at
// 1120 × 720 go to $MORVANE_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_config.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell.hpp"
#include "platform/updater_plugin.hpp"
#include "support/fixtures.hpp"
#include "support/app_window_fixture.hpp"
#include "support/https_test_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using morvane::testing::file_text;
using morvane::testing::HttpsTestServer;
using morvane::testing::MinisignKey;
using morvane::testing::Reply;
using morvane::testing::TempDir;
using morvane::testing::TestCertificates;
using namespace std::chrono_literals;

/// The running version with its patch number raised: the release the endpoint offers.
std::string next_patch_version() {
    const std::string current(kAppVersion);
    const size_t dot = current.rfind('.');
    return current.substr(0, dot + 1) + std::to_string(std::stoi(current.substr(dot + 1)) + 1);
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = static_cast<fs::perms>(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::permissions(path, mode);
}


const fs::perms kExecutable = static_cast<fs::perms>(0755);

/// Everything the composition serves and trusts, made once for the process.
struct UpdateWorld {
    TempDir dir;
    TestCertificates certs;
    std::unique_ptr<MinisignKey> key;
    std::unique_ptr<HttpsTestServer> server;
    std::string version = next_patch_version();
    std::string archive_name = "morvane-" + version + "-linux-x86_64.tar.gz";
    fs::path root = dir / "opt" / "morvane";    ///< the running install tree
    std::string program = file_text("/bin/true");  ///< the new bin/morvane: a program that starts here
    std::string saved_path_before;
};
UpdateWorld* g_world = nullptr;
std::atomic<int> g_close_requests{0};

class DisplayUpdate : public testing::AppWindowTest {
protected:
    static void SetUpTestSuite() {
        if (!morvane::testing::have_minisign()) return;
        auto world = std::make_unique<UpdateWorld>();
        UpdateWorld& w = *world;
        w.certs = TestCertificates::make(w.dir.path());
        w.key = std::make_unique<MinisignKey>(MinisignKey::make(w.dir.path(), "release"));
        w.server = std::make_unique<HttpsTestServer>(w.certs);

        // The running copy: a marked tree whose parent folder is writable.
        write_file(w.root / "bin" / "morvane", "the running version", kExecutable);
        write_file(w.root / ".morvane-install", "");
        write_file(w.root / "LICENSE", "old licence");
        write_file(w.root / "lib" / "libold.so.1", "old library");

        // The release archive, packed as the release script packs it, and signed for its version.
        const fs::path tree = w.dir / "release-tree";
        write_file(tree / "bin" / "morvane", w.program, kExecutable);
        write_file(tree / ".morvane-install", "");
        write_file(tree / "LICENSE", "new licence");
        write_file(tree / "lib" / "libnew.so.1", morvane::testing::noise_bytes(size_t{3} << 19));
        const fs::path archive = w.dir / w.archive_name;
        const std::string pack = "tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -C " +
                                 morvane::testing::shell_quote(tree.string()) +
                                 " -cf - .morvane-install LICENSE bin lib | gzip -n > " +
                                 morvane::testing::shell_quote(archive.string());
        ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
        const std::string signature =
            w.key->sign(archive, "morvane " + w.version + " linux-x86_64 " + w.archive_name);

        nlohmann::ordered_json current;
        current["version"] = std::string(kAppVersion);
        current["platforms"]["linux-x86_64"]["url"] = w.server->url("/files/" + w.archive_name);
        current["platforms"]["linux-x86_64"]["signature"] = signature;
        nlohmann::ordered_json newer;
        newer["version"] = w.version;
        newer["notes"] = "- Faster exports for large batches\n- The eraser keeps its brush size\nThanks to everyone who reported problems.";
        newer["pub_date"] = "2026-11-20T09:30:00Z";
        newer["platforms"]["linux-x86_64"]["url"] = w.server->url("/files/" + w.archive_name);
        newer["platforms"]["linux-x86_64"]["signature"] = signature;
        // The silent check at start finds nothing newer; the user's check (answered slowly enough
        // to see it running) finds the release.
        Reply slow_newer = Reply::ok(newer.dump());
        slow_newer.piece_delay = 2500ms;
        w.server->route("/releases/latest.json", {Reply::ok(current.dump()), slow_newer, Reply::ok(newer.dump())});
        // About six seconds for the archive: long enough to watch the progress.
        Reply file = Reply::ok(file_text(archive));
        file.piece_delay = 60ms;
        w.server->route("/files/" + w.archive_name, {file});

        w.saved_path_before = saved_executable_path();
        save_executable_path((w.root / "bin" / "morvane").string());

        const std::string endpoint = w.server->url("/releases/latest.json");
        const std::string public_key = w.key->public_base64();
        const fs::path ca_file = w.certs.ca_file;
        compose_with("updater test endpoint", [endpoint, public_key, ca_file](RunConfig& config) {
            config.register_plugins = [endpoint, public_key, ca_file](Shell& shell) {
                updater::UpdaterSettings settings = desktop_updater_settings(shell.options().dirs);
                settings.endpoint = endpoint;
                settings.public_key = public_key;
                settings.ca_file = ca_file;
                // Like the shell, it lives to the end of the process.
                shell.register_updater(*new UpdaterPlugin(std::move(settings)));
            };
            // The restart leaves the main loop by closing the window; here the close is recorded
            // and refused, so the process goes on and nothing is exec'd.
            config.after_setup = [](Shell&, ShellWindow& window) {
                g_signal_connect(window.gtk_window(), "delete-event",
                                 G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                                     ++g_close_requests;
                                     return TRUE;
                                 }),
                                 nullptr);
            };
        });
        g_world = world.release();
    }

    static void TearDownTestSuite() {
        compose_with("", nullptr);
        if (g_world == nullptr) return;
        save_executable_path(g_world->saved_path_before);
        // Every transfer has ended by now: the server and the temporary trees can go.
        delete g_world;
        g_world = nullptr;
    }

    void SetUp() override {
        if (g_world == nullptr) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
        ASSERT_NO_FATAL_FAILURE(AppWindowTest::SetUp());
        gtk_window_resize(window->gtk_window(), 1120, 720);
        ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"))
            << page("return [window.innerWidth, window.innerHeight];").json;
    }

    static std::string dialog_text() {
        return page("return document.querySelector('[role=\"dialog\"]')?.innerText ?? '(no dialog)';").json;
    }
};

const std::string kDialog = "document.querySelector('[role=\"dialog\"]')";

TEST_F(DisplayUpdate, AboutFindsTheReleaseDownloadsItAndRestartsIntoTheSwappedTree) {
    UpdateWorld& w = *g_world;
    // The silent check a few seconds after start: nothing newer, so nothing is offered.
    ASSERT_TRUE(testing::spin_until([&] { return !w.server->requests().empty(); }, 20s)) << "no silent check";
    testing::spin_for(500ms);
    EXPECT_EQ(page("return !!document.querySelector('[data-slot=\"rail-update\"]');").json, "false");

    ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#tool-rail')", "Settings"));
    ASSERT_NO_FATAL_FAILURE(click(kDialog, "About"));
    ASSERT_NO_FATAL_FAILURE(click(kDialog, "Check for updates"));
    ASSERT_TRUE(wait_for(kDialog + "?.innerText.includes('Checking for updates…')", 10s)) << dialog_text();
    screenshot("", "update-1-checking");

    // The offer: title, both versions, the date and the notes as bullets and a paragraph.
    ASSERT_TRUE(wait_for(kDialog + "?.innerText.includes('Update available')", 30s)) << dialog_text();
    const std::string versions = page("return " + kDialog + ".querySelector('[data-testid=\"update-versions\"]').innerText;").json;
    EXPECT_NE(versions.find("v" + std::string(kAppVersion)), std::string::npos) << versions;
    EXPECT_NE(versions.find("v" + w.version), std::string::npos) << versions;
    EXPECT_NE(versions.find("2026"), std::string::npos) << versions;
    EXPECT_EQ(page("return [..." + kDialog + ".querySelectorAll('[data-slot=\"update-notes\"] > *')]"
                   ".map((l) => [l.dataset.kind, l.innerText.replace(/^•\\s*/, '').trim()]);").json,
              Json::array({Json::array({"bullet", "Faster exports for large batches"}),
                           Json::array({"bullet", "The eraser keeps its brush size"}),
                           Json::array({"paragraph", "Thanks to everyone who reported problems."})})
                  .dump());
    EXPECT_TRUE(page("return !!document.querySelector('[data-slot=\"rail-update\"][data-status=\"available\"]');").json == "true");
    screenshot("", "update-2-available");

    // The download: the size line and the bar move while the bytes arrive.
    ASSERT_NO_FATAL_FAILURE(click(kDialog, "Download update"));
    ASSERT_TRUE(wait_for("/\\(([1-9]\\d?)%\\)/.test(" + kDialog + "?.querySelector('[data-testid=\"update-progress-text\"]')?.innerText ?? '')", 20s))
        << dialog_text();
    EXPECT_TRUE(wait_for("[..." + kDialog + ".querySelectorAll('button')].some((b) => b.disabled && /^Downloading \\d+%$/.test(b.innerText.trim()))", 5s))
        << dialog_text();
    EXPECT_TRUE(wait_for("document.querySelector('[data-slot=\"rail-update\"]')?.getAttribute('aria-label')?.startsWith('Downloading v" + w.version + " · ')", 5s));
    screenshot("", "update-3-downloading");
    const std::string early = page("return " + kDialog + ".querySelector('[data-testid=\"update-progress-text\"]')?.innerText ?? '';").json;
    ASSERT_TRUE(wait_for(kDialog + "?.innerText.includes('Ready to update')", 60s)) << dialog_text();
    EXPECT_NE(early.find("%)"), std::string::npos) << "the download was over before its progress was seen: " << early;
    EXPECT_NE(dialog_text().find("Morvane " + w.version + " is ready to install"), std::string::npos) << dialog_text();
    screenshot("", "update-4-ready");

    // Restart to update: the install swaps the tree, then the restart closes the window.
    EXPECT_EQ(g_close_requests.load(), 0);
    ASSERT_NO_FATAL_FAILURE(click(kDialog, "Restart to update"));
    ASSERT_TRUE(testing::spin_until([] { return g_close_requests.load() > 0; }, 60s)) << dialog_text();
    EXPECT_TRUE(restart_requested());
    EXPECT_EQ(file_text(w.root / "LICENSE"), "new licence");
    EXPECT_EQ(file_text(w.root / "bin" / "morvane"), w.program);
    EXPECT_EQ(fs::status(w.root / "bin" / "morvane").permissions(), kExecutable);
    EXPECT_TRUE(fs::exists(w.root / "lib" / "libnew.so.1"));
    EXPECT_FALSE(fs::exists(w.root / "lib" / "libold.so.1"));
    const fs::path previous = w.root.string() + ".previous";
    EXPECT_EQ(file_text(previous / "bin" / "morvane"), "the running version");
    EXPECT_EQ(file_text(previous / "LICENSE"), "old licence");
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(w.root.parent_path())) beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"morvane", "morvane.previous"}));
    // The page asked for the restart once the install had answered.
    EXPECT_NE(dialog_text().find("Installing update and restarting…"), std::string::npos) << dialog_text();
    EXPECT_EQ(message_keys_shown(), "\"\"");
}

}  // namespace
}  // namespace morvane::platform
