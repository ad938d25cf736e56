// The real window under X: the app page loads, page scripts reach commands and events through the
// bridge, foreign pages get no bridge, navigation stays on the app origin, drops and window
// operations reach the page, and a screenshot of the embedded interface is written for people.
#include <gtest/gtest.h>

#include "platform/permissions.hpp"
#include "support/display_fixture.hpp"

namespace morvane::platform {
namespace {

using testing::DisplayFixture;

// Adds nothing to DisplayFixture beyond the suite name. Each test calls start() with an asset
// table before it touches the window, runs page code through js(), and gets back an ok flag with
// the result as JSON text.
class DisplayShell : public DisplayFixture {};

TEST_F(DisplayShell, TheWindowLoadsTheAppPageWithItsScriptsAndStyles) {
    start(testing::test_asset_table());
    EXPECT_EQ(window->uri(), "app://localhost/");
    EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Morvane");
    // Gathers all facts in one script so they describe the same loaded document. The colour shows
    // that the stylesheet was applied, and crypto.randomUUID exists only in secure contexts, so
    // its type backs up isSecureContext.
    auto facts = js("return [document.title, location.origin, isSecureContext, window.moduleRan === true,"
                    " window.inlineRan === true, getComputedStyle(document.querySelector('h1')).color,"
                    " typeof crypto.randomUUID(), window.__MORVANE_HOST__];");
    ASSERT_TRUE(facts.ok) << facts.json;
    EXPECT_EQ(nlohmann::json::parse(facts.json),
              nlohmann::json::parse("[\"Shell test page\",\"app://localhost\",true,true,true,\"rgb(10, 20, 30)\","
                                    "\"string\",{\"os\":\"linux\",\"assetOrigin\":\"asset://localhost\"}]"));
}

TEST_F(DisplayShell, APageScriptCallsACommandAndGetsItsReply) {
    start(testing::test_asset_table());
    // A key whose value is undefined vanishes when the arguments become JSON, while null survives,
    // so three keys go out and two come back.
    auto echo = js("return await window.__MORVANE_IPC__.invoke('echo', {a: 1, skip: undefined, none: null});");
    ASSERT_TRUE(echo.ok) << echo.json;
    // Parsed: the key order of a script's result depends on WebKit's rendering mode.
    EXPECT_EQ(nlohmann::json::parse(echo.json), nlohmann::json::parse("{\"a\":1,\"none\":null}"));
    auto info = js("return await window.__MORVANE_IPC__.invoke('app_info');");
    ASSERT_TRUE(info.ok) << info.json;
    EXPECT_NE(info.json.find("\"os\":\"linux\""), std::string::npos) << info.json;
    // Failures arrive as the plain text, unchanged.
    auto failures = js(
        "const ipc = window.__MORVANE_IPC__; const out = [];"
        "for (const [cmd, args] of [['fail', {}], ['no_such_command', {}], ['unanswered', {}],"
        "     ['plugin:window|maximize', {label: 'main'}], ['file_meta', {}]]) {"
        "  try { await ipc.invoke(cmd, args); out.push('resolved'); } catch (e) { out.push(typeof e + ':' + e); } }"
        "return out;");
    ASSERT_TRUE(failures.ok) << failures.json;
    // The entries follow the order of the calls. The "string:" prefix comes from typeof, so a
    // rejection with an Error object would read "object:" and fail, and a call that went through
    // would read "resolved".
    EXPECT_EQ(failures.json,
              "[\"string:it failed\",\"string:Command no_such_command not found\","
              "\"string:command unanswered gave no reply\","
              "\"string:plugin:window|maximize not allowed by the access-control list\","
              "\"string:invalid args `path` for command `file_meta`: command file_meta missing required key path\"]");
}

TEST_F(DisplayShell, EventsReachThePageBeforeTheReplyThatFollowsThem) {
    start(testing::test_asset_table());
    // The listener is awaited before the command runs, so no early event can be missed. Calling
    // unlisten twice must do no harm, and if the listener were still attached, the second run
    // would append its indexes after "done".
    auto log = js(
        "const ipc = window.__MORVANE_IPC__; const log = [];"
        "const unlisten = await ipc.listen('morvane://test-progress', (p) => log.push(p.index));"
        "const reply = await ipc.invoke('progress', {count: 200}); log.push(reply);"
        "unlisten(); unlisten();"
        "await ipc.invoke('progress', {count: 5});"
        "return log;");
    ASSERT_TRUE(log.ok) << log.json;
    // Builds [0,1,...,199,"done"]. The comma after 199 is the one that separates it from the
    // reply, so the text also proves that no event was lost, repeated or late.
    std::string expected = "[";
    for (int i = 0; i < 200; ++i) expected += std::to_string(i) + ",";
    expected += "\"done\"]";
    EXPECT_EQ(log.json, expected);
}

TEST_F(DisplayShell, AnEventGoesToEveryListenerAndChannelsCarryProgress) {
    start(testing::test_asset_table());
    // Both listeners on one name must get the event, and neither may see the one sent under
    // another name. The invalid names are tried on both sides, once when emitting and once when
    // listening, and the two messages are joined with ' | '.
    auto got = js(
        "const ipc = window.__MORVANE_IPC__; const a = [], b = [], c = [];"
        "await ipc.listen('morvane://ping', (p) => a.push(p));"
        "await ipc.listen('morvane://ping', (p) => b.push(p));"
        "await ipc.invoke('emit', {event: 'morvane://ping', payload: {n: 1}});"
        "await ipc.invoke('emit', {event: 'morvane://other', payload: 2});"
        "const channel = ipc.channel((m) => c.push(m));"
        "await ipc.invoke('channel', {onEvent: channel});"
        "let bad; try { await ipc.invoke('emit', {event: 'bad name', payload: 1}); } catch (e) { bad = e; }"
        "try { await ipc.listen('no spaces', () => {}); } catch (e) { bad += ' | ' + e; }"
        "return [a, b, c, bad];");
    ASSERT_TRUE(got.ok) << got.json;
    EXPECT_EQ(got.json, "[[{\"n\":1}],[{\"n\":1}],[0,1,2],\"event name may hold only letters, digits, '-', '/', ':' "
                        "and '_': bad name | event name may hold only letters, digits, '-', '/', ':' and '_': no spaces\"]");
}

TEST_F(DisplayShell, AMessageWithoutThisRunsKeyIsDroppedUnanswered) {
    start(testing::test_asset_table());
    // A dropped message leaves its promise unsettled, so awaiting it directly would never finish.
    // The race against a 300 ms timer turns silence into a result, and both 'answered' and
    // 'rejected' would fail the test.
    auto sent = js(
        "const port = window.webkit.messageHandlers.morvane;"
        "const answered = port.postMessage(JSON.stringify({key: 'not-the-key', cmd: 'echo', args: {}}))"
        "  .then(() => 'answered', () => 'rejected');"
        "const late = new Promise((resolve) => setTimeout(() => resolve('no answer'), 300));"
        "return await Promise.race([answered, late]);");
    ASSERT_TRUE(sent.ok) << sent.json;
    EXPECT_EQ(sent.json, "\"no answer\"");
    // The counter shows that the message did arrive and was discarded, which the timeout alone
    // could not tell apart from a message that was never delivered.
    EXPECT_EQ(shell->dropped_messages(), 1u);
    // Looks for echo alone, since other commands may properly appear among the handled ones.
    for (const auto& name : handler->handled()) EXPECT_NE(name, "echo");
}

TEST_F(DisplayShell, AForeignPageHasNoBridgeAndItsCommandsAreRefused) {
    start(testing::test_asset_table(), /*allow_foreign_pages=*/true);
    // The load is passed as a callback so that the wait covers exactly the load it starts. The
    // base address gives the inline HTML a foreign origin without any network access.
    ASSERT_TRUE(testing::load_and_wait(*window, [&] {
        webkit_web_view_load_html(window->web_view(), "<!doctype html><title>elsewhere</title><p>foreign</p>",
                                  "http://foreign.test/");
    }));
    // typeof yields "undefined" for a missing global instead of throwing. The title proves that
    // the script ran in the foreign page and not in the app page that was there before.
    auto bridge = js("return [typeof window.__MORVANE_IPC__, typeof window.__MORVANE_HOST__, document.title];");
    ASSERT_TRUE(bridge.ok) << bridge.json;
    EXPECT_EQ(bridge.json, "[\"undefined\",\"undefined\",\"elsewhere\"]");
    // Even a page that learnt the key is a remote caller: nothing is admitted from it.
    auto forged = js("return JSON.parse(await window.webkit.messageHandlers.morvane.postMessage("
                     "JSON.stringify({key: '" + shell->bridge_key() + "', cmd: 'echo', args: {}})));");
    ASSERT_TRUE(forged.ok) << forged.json;
    // With the right key the message gets an answer, unlike one with a wrong key, which stays
    // silent. The refusal therefore comes from the access-control step that follows the key check.
    EXPECT_EQ(nlohmann::json::parse(forged.json),
              nlohmann::json::parse("{\"ok\":false,\"error\":\"echo not allowed by the access-control list\"}"));
}

TEST_F(DisplayShell, NavigationStaysOnTheAppOriginAndLinksGoToTheSystem) {
    start(testing::test_asset_table());
    // The script outlives its own navigation attempt only because the page stays put; a real
    // navigation would replace the document before the 300 ms were over.
    auto moved = js("location.href = 'https://example.com/page'; await new Promise((r) => setTimeout(r, 300));"
                    "return location.href;");
    ASSERT_TRUE(moved.ok) << moved.json;
    EXPECT_EQ(moved.json, "\"app://localhost/\"");
    // A location change made by script is blocked and not passed to the system either; the link
    // clicks and window.open below are what reach the launcher.
    EXPECT_TRUE(launcher.started.empty());
    // Of the three links, https and mailto are handed over and file is refused. The pause lets the
    // clicks be handled before window.open runs, which keeps the launch order fixed.
    js("for (const href of ['https://example.com/docs', 'file:///etc/passwd', 'mailto:team@example.com']) {"
       "  const a = document.createElement('a'); a.href = href; document.body.append(a); a.click(); }"
       "await new Promise((r) => setTimeout(r, 300)); return 0;");
    js("window.open('https://example.com/new'); return 0;");
    ASSERT_TRUE(testing::spin_until([&] { return launcher.started.size() >= 3; }, std::chrono::seconds(5)));
    // Compares the whole list, so a launch for the file link would show up as an extra or
    // misplaced entry.
    EXPECT_EQ(launcher.started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://example.com/docs"},
                                                                       {"xdg-open", "mailto:team@example.com"},
                                                                       {"xdg-open", "https://example.com/new"}}));
    EXPECT_EQ(window->uri(), "app://localhost/");
}

TEST_F(DisplayShell, DroppedFilesReachThePageAsPaths) {
    start(testing::test_asset_table());
    ASSERT_TRUE(js("window.drops = []; const ipc = window.__MORVANE_IPC__;"
                   "for (const e of ['host://drag-enter', 'host://drag-over', 'host://drag-drop', 'host://drag-leave'])"
                   "  await ipc.listen(e, (p) => window.drops.push([e.slice(7), p]));"
                   "return 0;").ok);
    // A completed drag gives enter, over and drop; an abandoned one gives enter, over and leave.
    // The space in the first name shows that the page receives plain paths, not percent-encoded
    // addresses.
    window->simulate_file_drag({"/tmp/a b.png", "/tmp/c.jpg"}, /*drop=*/true);
    window->simulate_file_drag({"/tmp/d.png"}, /*drop=*/false);
    auto drops = js("await new Promise((r) => setTimeout(r, 100)); return window.drops;");
    ASSERT_TRUE(drops.ok) << drops.json;
    EXPECT_EQ(drops.json,
              "[[\"drag-enter\",{\"paths\":[\"/tmp/a b.png\",\"/tmp/c.jpg\"]}],[\"drag-over\",{\"x\":20,\"y\":20}],"
              "[\"drag-drop\",{\"paths\":[\"/tmp/a b.png\",\"/tmp/c.jpg\"]}],"
              "[\"drag-enter\",{\"paths\":[\"/tmp/d.png\"]}],[\"drag-over\",{\"x\":20,\"y\":20}],[\"drag-leave\",null]]");
}

TEST_F(DisplayShell, WindowOperationsAnswerThePage) {
    start(testing::test_asset_table());
    // Array elements are evaluated from left to right, so is_maximized answers before
    // toggle_maximize changes anything. Operations with no result reply null.
    auto ops = js("const ipc = window.__MORVANE_IPC__;"
                  "const size = await ipc.invoke('plugin:window|inner_size', {label: 'main'});"
                  "return [await ipc.invoke('plugin:window|is_maximized', {label: 'main'}),"
                  "        await ipc.invoke('plugin:window|toggle_maximize', {label: 'main'}),"
                  "        await ipc.invoke('plugin:window|start_dragging', {label: 'main'}),"
                  "        size.width > 0 && size.height > 0];");
    ASSERT_TRUE(ops.ok) << ops.json;
    EXPECT_EQ(ops.json, "[false,null,null,true]");
    int resize_events = 0;
    ASSERT_TRUE(js("window.resizes = 0; await window.__MORVANE_IPC__.listen('host://window-resized',"
                   " () => window.resizes++); return 0;").ok);
    gtk_window_resize(window->gtk_window(), 1200, 760);
    // Polls because the resize reaches the page only after the window system has handled it. A
    // failed script counts as zero and the wait goes on; any positive count passes, since one
    // resize may raise several events.
    ASSERT_TRUE(testing::spin_until([&] {
        auto r = js("return window.resizes;");
        resize_events = r.ok ? std::stoi(r.json) : 0;
        return resize_events > 0;
    }, std::chrono::seconds(10)));
    js("return await window.__MORVANE_IPC__.invoke('plugin:window|close', {label: 'main'});");
    // Closing is observed as the window becoming invisible, so this check relies on the widget
    // still existing after the close.
    EXPECT_TRUE(testing::spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())); },
                                    std::chrono::seconds(5)));
}

/// The file chooser GTK shows for the native dialog when no desktop portal runs (as under Xvfb).
GtkFileChooser* open_chooser() {
    // Stays null while no chooser is visible, which lets callers poll. If several were visible,
    // the last one in the list would be returned.
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_FILE_CHOOSER(w->data);
    // Frees only the list; the windows in it belong to GTK, so the returned pointer is borrowed
    // and lasts no longer than the dialog.
    g_list_free(windows);
    return found;
}

TEST_F(DisplayShell, TheOpenDialogAnswersWithTheChosenPathsOrNull) {
    start(testing::test_asset_table());
    testing::write_text(*scratch / "Photo.PNG", "png");
    testing::write_text(*scratch / "notes.txt", "txt");
    // The invoke is deliberately not awaited: it settles only once the dialog is answered, and the
    // test must get control back to answer it. The outcome is parked in window.picked, which each
    // run first resets to 'pending'.
    const std::string pick = "window.picked = 'pending'; window.__MORVANE_IPC__.invoke('plugin:dialog|open',"
                             " {title: 'Open image', multiple: MULTI, directory: false,"
                             "  filters: [{name: 'Images', extensions: ['png', 'jpg']}]})"
                             ".then((v) => { window.picked = v; }, (e) => { window.picked = 'error ' + e; }); return 0;";
    // The assertion inside leaves only this lambda, not the test. The search is case-sensitive, so
    // it finds the MULTI placeholder and not the key "multiple" before it.
    auto run_pick = [&](bool multiple) {
        std::string script = pick;
        script.replace(script.find("MULTI"), 5, multiple ? "true" : "false");
        ASSERT_TRUE(js(script).ok);
    };
    // Returns JSON text, so a string value carries its quotes; that is why the waits below compare
    // with "\"pending\"".
    auto picked = [&] { return js("return window.picked;").json; };

    run_pick(false);
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Open image");
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Images");
    // The filter was given lower-case extensions, yet must accept Photo.PNG and b.JpG, so matching
    // has to ignore case.
    for (auto [name, shown] : {std::pair{"Photo.PNG", true}, {"a.jpg", true}, {"b.JpG", true}, {"notes.txt", false}}) {
        GtkFileFilterInfo info{};
        // GTK reads only the fields named in these flags, so both names are declared as filled in.
        info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
        info.display_name = name;
        info.filename = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
    }
    gtk_file_chooser_select_filename(chooser, (*scratch / "Photo.PNG").c_str());
    // The chooser applies a selection asynchronously. Accepting before it reports a filename could
    // answer the page without the chosen file.
    ASSERT_TRUE(testing::spin_until([&] { return gtk_file_chooser_get_filename(chooser) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(testing::spin_until([&] { return picked() != "\"pending\""; }));
    // dump() quotes and escapes the path just as the script result does. With multiple set to
    // false the answer is a single string, not an array.
    EXPECT_EQ(picked(), nlohmann::json((*scratch / "Photo.PNG").string()).dump());

    // Cancelling must give null even when several files were allowed, not an empty array.
    run_pick(true);
    ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(testing::spin_until([&] { return picked() != "\"pending\""; }));
    EXPECT_EQ(picked(), "null");
}

TEST_F(DisplayShell, SetWindowThemeStoresTheWordAndColoursTheWindow) {
    start(testing::test_asset_table());
    auto set = js("return await window.__MORVANE_IPC__.invoke('set_window_theme', {theme: 'dark'});");
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(set.json, "null");
    // The stored file holds the bare word with no newline, in the app's folder under the scratch
    // data directory.
    EXPECT_EQ(testing::read_text(*scratch / "data" / "app.morvane.desktop" / "window-theme"), "dark");
    GdkRGBA colour{};
    webkit_web_view_get_background_color(window->web_view(), &colour);
    EXPECT_EQ(colour.red, 0.0);
    EXPECT_EQ(colour.alpha, 1.0);
    gboolean dark = FALSE;
    // The preference lives in GTK's default settings object, which the whole process shares, so it
    // is read there and not from the window.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);
    // Switching back proves that both the background and the preference follow each call and do
    // not stick at dark.
    js("return await window.__MORVANE_IPC__.invoke('set_window_theme', {theme: 'light'});");
    webkit_web_view_get_background_color(window->web_view(), &colour);
    EXPECT_EQ(colour.red, 1.0);
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_FALSE(dark);
}

TEST_F(DisplayShell, TheSetUpHookShowsTheWindowInItsStoredTheme) {
    start(testing::test_asset_table());
    // Hidden first, so that the visibility check below can pass only if setup_app shows the
    // window.
    gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
    std::filesystem::create_directories(*scratch / "data" / "app.morvane.desktop");
    // The theme must be on disk before setup_app reads it. The trailing newline, which the command
    // itself does not write, checks that the reader tolerates one.
    testing::write_text(*scratch / "data" / "app.morvane.desktop" / "window-theme", "dark\n");
    setup_app(window, AppDirs::resolve(), SetupHooks{});
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())));
    GdkRGBA colour{};
    webkit_web_view_get_background_color(window->web_view(), &colour);
    EXPECT_EQ(colour.red, 0.0);
    // Takes the window off the dark choice again before the test ends.
    window->set_theme(ThemeChoice::System);
}

TEST_F(DisplayShell, ScreenshotOfTheEmbeddedInterface) {
    // Uses the real embedded interface instead of the test page. The script polls for content up
    // to 100 times at 50 ms, about five seconds, and stops at once if there is no root element;
    // two animation frames and a further half second then let painting settle.
    start(embedded_asset_table());
    // The interface draws after its modules load; give it its first frames.
    auto ready = js("for (let i = 0; i < 100; i++) {"
                    "  const root = document.getElementById('root');"
                    "  if (!root || root.childElementCount > 0) break;"
                    "  await new Promise((r) => setTimeout(r, 50)); }"
                    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                    "await new Promise((r) => setTimeout(r, 500));"
                    "return document.title;");
    ASSERT_TRUE(ready.ok) << ready.json;
    const std::string path = std::string(MORVANE_TEST_OUTPUT_DIR) + "/shell-screenshot.png";
    // Empty means the callback has not run yet, while false means that writing failed. The
    // callback holds a reference to this variable, so the wait must come before it goes out of
    // scope.
    std::optional<bool> written;
    window->snapshot_png(path, [&](bool ok) { written = ok; });
    ASSERT_TRUE(testing::spin_until([&] { return written.has_value(); }));
    EXPECT_TRUE(*written);
    // A size floor catches an empty or truncated image without comparing pixels, which vary with
    // fonts and rendering.
    EXPECT_GT(std::filesystem::file_size(path), 2000u);
    std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace
}  // namespace morvane::platform
