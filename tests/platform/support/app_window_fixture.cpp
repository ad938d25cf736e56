/*
 * Starts the desktop application once per process and lets tests drive its page with scripts. The
 * first `SetUp` prepares private folders and models, starts the application and waits for the page
 * to draw; later ones reuse it and only return to Home. The globals below hold that shared state,
 * including a start error that makes every later test fail at once instead of trying again. Clicks
 * and waits go through `page`, which puts the helper functions in front of each script, while file
 * drops and snapshots go straight to the window.
 */
#include "support/app_window_fixture.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/desktop_app.hpp"
#include "platform/startup.hpp"
#include "support/fixtures.hpp"

namespace morvane::platform::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

/// Small page helpers put in front of every script: what is visible, the open tool's workspace,
/// and a button found by its text or accessible name.
const std::string kPageHelpers = R"JS(
const visible = (el) => !!el && el.getClientRects().length > 0;
const workspace = (tool) =>
  document.querySelector(`section[data-slot="workspace"][data-tool="${tool}"]:not([hidden])`);
const named = (b, text) => b.getAttribute('aria-label') === text || b.textContent.trim() === text ||
  [...b.querySelectorAll('span')].some((s) => s.textContent.trim() === text);
const button = (root, text) =>
  root ? [...root.querySelectorAll('button')].find((b) => visible(b) && named(b, text)) : undefined;
)JS";

/// The application with its private XDG folders, for the whole process.
struct RunningApp {
    // Kept with the application so the XDG variables stay redirected for as long as it runs.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    StartedApp started;
};

// Null until a start has fully succeeded; never deleted, so the application outlives every test.
RunningApp* g_app = nullptr;
std::string g_start_error;
/// The composition asked for and the one the running application was started with.
std::string g_wanted_composition, g_started_composition;
// Applied to the run configuration just before the start; empty for the plain desktop composition.
std::function<void(RunConfig&)> g_adjust;
/// The application's folders and the tests' photos; removed when the process ends.
std::unique_ptr<ScratchDir> g_root;

// Reports failure through `g_start_error` rather than by throwing or asserting. The folders,
// variables and models must all be in place before `start_app` runs.
void start_application() {
    auto app = std::make_unique<RunningApp>();
    g_root = std::make_unique<ScratchDir>();
    for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                    std::pair{"XDG_CONFIG_HOME", "config"}}) {
        // Mesa keeps its shader cache under the cache folder too and only makes the last level.
        fs::create_directories(g_root->path() / folder);
        app->env.push_back(std::make_unique<ScopedEnv>(variable, (g_root->path() / folder).string()));
    }
    // The stand-in models under the catalog's file names, there from the start: the frame reads
    // the model list once at start-up and offers the download prompt from it.
    const fs::path models = g_root->path() / "data" / "app.morvane.desktop" / "models";
    fs::create_directories(models);
    for (auto [stand_in, file_name] :
         {std::pair{"upscale_x4_nearest.onnx", "4x-nomoswebphoto-realplksr-fp16.onnx"},
          std::pair{"segmentation_channel_sum.onnx", "birefnet-lite-fp16-opset19.onnx"},
          std::pair{"sam_encoder_pool.onnx", "sam2.1-hiera-small-encoder-fp16.onnx"},
          std::pair{"sam_decoder_squares.onnx", "sam2.1-hiera-small-decoder.onnx"},
          std::pair{"vitmatte_red.onnx", "vitmatte-small-distinctions-646-fp16.onnx"},
          std::pair{"lama_fill.onnx", "lama-fp16w.onnx"}})
        fs::copy_file(fs::path(MORVANE_TEST_MODELS_DIR) / stand_in, models / file_name);
    RunConfig config = app::desktop_run_config();
    if (g_adjust) g_adjust(config);
    // Recorded before the start, so that a later suite asking for another composition is caught in
    // `SetUp`.
    g_started_composition = g_wanted_composition;
    auto started = start_app(std::move(config));
    if (!started) {
        g_start_error = "the application did not start: " + started.error();
        return;
    }
    app->started = *started;
    // The page's load started with the window; WebKit reports its end from the main loop.
    if (!load_and_wait(*app->started.window, [] {})) {
        g_start_error = "the interface page did not load";
        return;
    }
    // Ownership is given up on purpose: destroying the `RunningApp` would restore the variables
    // under a running application.
    g_app = app.release();
    // The interface draws after its modules load.
    auto ready = run_js(*g_app->started.window,
                        "for (let i = 0; i < 200 && !document.querySelector('#tool-rail'); i++)"
                        "  await new Promise((r) => setTimeout(r, 50));"
                        "return !!document.querySelector('#tool-rail');");
    // The script above looks for the tool rail up to 200 times, 50 ms apart, so about 10 s plus
    // the time of the checks. Its result arrives as JSON text, hence the comparison with the word
    // "true".
    if (!ready.ok || ready.json != "true") {
        g_start_error = "the interface did not draw: " + ready.json;
        // Puts the fixture back in the failed state; `SetUp` then reports the stored error and
        // does not start a second application.
        g_app = nullptr;
    }
}

}  // namespace

void AppWindowTest::SetUp() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    // Both conditions are needed: the first reuses a running application, the second keeps a
    // failed start from being repeated for each test.
    if (g_app == nullptr && g_start_error.empty()) start_application();
    ASSERT_NE(g_app, nullptr) << g_start_error;
    ASSERT_EQ(g_started_composition, g_wanted_composition)
        << "the application in this process was composed for another suite: run this one in a process of its own";
    window = g_app->started.window;
    // The page is shared, so it still shows whatever screen the previous test left open.
    go_home();
}

// Only stores the request. Once the application runs, a different name fails the check in `SetUp`,
// and a new `adjust` under the same name has no effect.
void AppWindowTest::compose_with(std::string name, std::function<void(RunConfig&)> adjust) {
    g_wanted_composition = std::move(name);
    g_adjust = std::move(adjust);
}

// Valid only once a start has been attempted, since that is what creates the folder.
const fs::path& AppWindowTest::root() { return g_root->path(); }

// The cast is to a reference, so a composition with another kind of handler throws `std::bad_cast`
// here.
app::AppState& AppWindowTest::app_state() {
    return dynamic_cast<app::DesktopCommandLayer&>(*g_app->started.handler).state();
}

fs::path AppWindowTest::models_dir() { return root() / "data" / "app.morvane.desktop" / "models"; }

ScriptResult AppWindowTest::page(const std::string& body) { return run_js(*g_app->started.window, kPageHelpers + body); }

// The condition is wrapped in `!!(...)`, so it must be an expression, not statements. A script
// that fails counts as "not yet" and is tried again, so a mistyped condition shows up only as a
// timeout.
bool AppWindowTest::wait_for(const std::string& condition, std::chrono::milliseconds timeout) {
    return spin_until(
        [&] {
            auto result = page("return !!(" + condition + ");");
            if (result.ok && result.json == "true") return true;
            spin_for(100ms);
            return false;
        },
        timeout);
}

// Returns the JSON form of the text, so it comes in quotes and with line breaks escaped.
std::string AppWindowTest::workspace_text(const std::string& tool) {
    return page("const w = workspace('" + tool + "'); return w ? w.innerText : '(no open workspace)';").json;
}

void AppWindowTest::click(const std::string& root, const std::string& text) {
    // `dump` turns the text into a quoted, escaped literal that is also valid JavaScript. `root`
    // is inserted as it stands, because it is an expression.
    const std::string found = "button(" + root + ", " + Json(text).dump() + ")";
    ASSERT_TRUE(wait_for(found + " && !" + found + ".disabled")) << "no enabled button " << text;
    // The button is looked up again in a new script. If the page has redrawn and it is gone, the
    // call on `undefined` throws and the assertion below reports it.
    auto clicked = page(found + ".click(); return true;");
    ASSERT_TRUE(clicked.ok) << clicked.json;
}

void AppWindowTest::go_home() {
    // An `ASSERT_` inside `click` only returns from `click`, so the wrapper is needed to stop here
    // as well.
    ASSERT_NO_FATAL_FAILURE(click("document.querySelector('#tool-rail')", "Home"));
    ASSERT_TRUE(wait_for("visible(document.querySelector('[data-slot=\"home-screen\"]'))"));
}

void AppWindowTest::open_tool(const std::string& tool, const std::string& name, bool expect_no_dialog) {
    const std::string card = "document.querySelector('[data-slot=\"tool-card\"][data-tool=\"" + tool + "\"]')";
    ASSERT_NO_FATAL_FAILURE(click(card, name));
    ASSERT_TRUE(wait_for("workspace('" + tool + "')")) << tool << " did not open";
    // No model download prompt: the tool's models are installed (or it needs none).
    if (expect_no_dialog) {
        // Read once, as soon as the workspace is visible. With no dialog the script returns null,
        // which arrives as the text "null"; otherwise the dialog's text appears in the failure.
        EXPECT_EQ(page("return document.querySelector('[role=\"dialog\"]')?.innerText ?? null;").json, "null")
            << "a dialog opened with " << tool << "; models: "
            << page("return await window.__MORVANE_IPC__.invoke('list_models');").json;
    }
    // The screen subscribes to the window's drops right after it is drawn.
    spin_for(500ms);
}

void AppWindowTest::choose_layout(const std::string& tool, const std::string& label) {
    // With no open workspace `?.` gives `undefined`, `button` finds nothing, and the click fails
    // after its timeout instead of with a script error.
    ASSERT_NO_FATAL_FAILURE(click("workspace('" + tool + "')?.querySelector('[data-slot=\"batch-header\"]')", label));
}

std::string AppWindowTest::message_keys_shown() {
    // At least two dots are required, so `tool.header.title` is reported but a file name such as
    // `photo.png` is not.
    return page("return (document.body.innerText.match(/\\b[a-z][a-zA-Z-]*(\\.[a-zA-Z0-9-]+){2,}\\b/g) ?? [])"
                ".join(' ');")
        .json;
}

fs::path AppWindowTest::photo_folder(const std::string& name, const std::vector<std::string>& photos) {
    const fs::path folder = root() / "photos" / name;
    fs::create_directories(folder);
    // `copy_file` throws when the target exists, so a folder name may be used only once per
    // process for the same photo.
    for (const auto& photo : photos) fs::copy_file(morvane::testing::fixture_path(photo), folder / photo);
    return folder;
}

void AppWindowTest::drop(const std::vector<fs::path>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    window->simulate_file_drag(paths, /*drop=*/true);
}

void AppWindowTest::screenshot(const std::string& tool, const std::string& name, bool keep_toasts) {
    const char* dir = std::getenv("MORVANE_SCREENSHOT_DIR");
    // An empty value counts as unset.
    if (dir == nullptr || *dir == '\0') return;
    // Waits at most 160 rounds of 50 ms, about 8 s, and then goes on regardless, so a stuck toast
    // or picture ends up in the screenshot instead of failing the test.
    page("const root = workspace('" + tool + "') ?? document;"
         "for (let i = 0; i < 160; i++) {"
         "  if ([...root.querySelectorAll('img')].every((img) => img.complete) &&"
         "      (" + (keep_toasts ? "true" : "!document.querySelector('[data-sonner-toast]')") + ")) break;"
         "  await new Promise((r) => setTimeout(r, 50)); }"
         "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
         "await new Promise((r) => setTimeout(r, 400)); return 0;");
    fs::create_directories(dir);
    const std::string path = (fs::path(dir) / (name + ".png")).string();
    // Empty until the callback has run, which keeps "not finished yet" apart from "could not be
    // written".
    std::optional<bool> written;
    window->snapshot_png(path, [&](bool ok) { written = ok; });
    ASSERT_TRUE(spin_until([&] { return written.has_value(); }));
    EXPECT_TRUE(*written) << path;
    std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace morvane::platform::testing
