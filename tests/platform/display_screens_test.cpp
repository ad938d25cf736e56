// The tool screens in the real window at its minimum size (1120 × 720), as a new user meets them:
// a card's own turn buttons under a real pointer, an export without a face told apart, a turned GIF
// fitted into its stage, the model prompt and a model placed in the folder by hand, Ctrl+Enter
// right after the folder dialog, failure lines read on hover, every screen's header, panel and
// footer texts whole, and the frame in Chinese drawn with real glyphs. Screenshots go to
// $MORVANE_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_test_support.hpp"
#include "support/app_window_fixture.hpp"
#include "support/fixtures.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

/// In the open screen: the header's controls outside the header or the window, and every element of
/// the header, the side panels, the toolbars, the footers and the rail whose content is wider than
/// its box; scrolling boxes are left out, and so is a shortened text whose tooltip carries it whole.
/// (The browser run of ui/ checks the same in Chromium; the web view draws text a little wider.)
const std::string kOverflows = R"JS(
const section = workspace(TOOL);
const out = [];
const label = (el) => (el.innerText || el.value || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 80);
const header = section.querySelector(":scope > header, [data-slot='batch-header']");
if (header) {
  const box = header.getBoundingClientRect();
  for (const control of header.querySelectorAll("button, input, [role='group'], [data-slot='batch-count'], h1")) {
    if (!visible(control)) continue;
    const r = control.getBoundingClientRect();
    if (r.left < box.left - 0.5 || r.right > Math.min(box.right, document.documentElement.clientWidth) + 0.5 ||
        r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) out.push('header (outside): ' + label(control));
  }
}
const areas = [];
if (header) areas.push(['header', header]);
for (const aside of section.querySelectorAll('aside')) areas.push(['panel', aside]);
for (const bar of section.querySelectorAll("footer, [data-slot$='toolbar'], [data-slot='vectorize-status']")) areas.push(['footer/toolbar', bar]);
areas.push(['rail', document.querySelector('#tool-rail')]);
for (const [where, area] of areas) {
  for (const el of [area, ...area.querySelectorAll('*')]) {
    if (!(el instanceof HTMLElement) || !visible(el) || el.clientWidth === 0) continue;
    const style = getComputedStyle(el);
    if (style.overflowX === 'auto' || style.overflowX === 'scroll') continue;
    // A text held to a few lines is cut when it needs more of them.
    const clamped = style.webkitLineClamp !== 'none' && style.webkitLineClamp !== '' && el.scrollHeight > el.clientHeight + 1;
    if (el.scrollWidth <= el.clientWidth + 1 && !clamped) continue;
    const tip = el.closest('[title]')?.getAttribute('title') ?? '';
    const text = label(el);
    if (tip && text && tip.includes(text.replace(/…$/, ''))) continue;
    out.push(where + ': ' + text + ' (' + el.scrollWidth + ' > ' + el.clientWidth + ')');
  }
}
return out;
)JS";

class DisplayScreens : public testing::AppWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppWindowTest::SetUp());
        gtk_window_resize(window->gtk_window(), 1120, 720);
        ASSERT_TRUE(wait_for("window.innerWidth === 1120 && window.innerHeight === 720"))
            << page("return [window.innerWidth, window.innerHeight];").json;
    }

    /// The texts of the open tool `tool` that do not fit their box (see kOverflows).
    static Json overflows(const std::string& tool) {
        std::string script = kOverflows;
        script.replace(script.find("TOOL"), 4, Json(tool).dump());
        auto result = page(script);
        return result.ok ? Json::parse(result.json) : Json(result.json);
    }

    /// The centre of the first visible element that `selector` finds in the open tool, in page pixels.
    static std::pair<double, double> centre_of(const std::string& tool, const std::string& element) {
        auto result = page("const el = " + element + "; const r = el.getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];");
        EXPECT_TRUE(result.ok) << tool << ": " << result.json;
        const Json xy = result.ok ? Json::parse(result.json) : Json::array({0, 0});
        return {xy[0].get<double>(), xy[1].get<double>()};
    }

    /// Whether a popup window of GTK (the web view's tooltip) is shown.
    static bool popup_shown() {
        bool shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr; w = w->next)
            if (GTK_IS_WINDOW(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
                gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP)
                shown = true;
        g_list_free(windows);
        return shown;
    }

    /// The screen under the window as the X server shows it, with the popups over the window (the
    /// native tooltip) that a snapshot of the page leaves out; into $MORVANE_SCREENSHOT_DIR/<name>.png.
    void screenshot_screen(const std::string& name) {
        const char* dir = std::getenv("MORVANE_SCREENSHOT_DIR");
        if (dir == nullptr || *dir == '\0') return;
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
        int x = 0, y = 0;
        gdk_window_get_origin(own, &x, &y);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(own), gdk_window_get_height(own));
        ASSERT_NE(shot, nullptr);
        fs::create_directories(dir);
        const std::string path = (fs::path(dir) / (name + ".png")).string();
        EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
        g_object_unref(shot);
        std::printf("screenshot: %s\n", path.c_str());
    }

    /// The pointer moved to (x, y) of the page and, with `press`, the primary button pressed and
    /// released there, delivered as GDK delivers them: WebKit finds the element under the pointer.
    void pointer_at(double x, double y, bool press) {
        GtkWidget* view = GTK_WIDGET(window->web_view());
        GdkWindow* target = gtk_widget_get_window(view);
        GdkDevice* mouse = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
        // The X pointer goes there too: GTK asks it where the pointer is (the tooltip does).
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(target, &origin_x, &origin_y);
        gdk_device_warp(mouse, gtk_widget_get_screen(view), origin_x + int(x), origin_y + int(y));
        auto send = [&](GdkEventType type) {
            GdkEvent* event = gdk_event_new(type);
            if (type == GDK_MOTION_NOTIFY) {
                event->motion.window = GDK_WINDOW(g_object_ref(target));
                event->motion.time = GDK_CURRENT_TIME;
                event->motion.x = x;
                event->motion.y = y;
                event->motion.state = 0;
            } else {
                event->button.window = GDK_WINDOW(g_object_ref(target));
                event->button.time = GDK_CURRENT_TIME;
                event->button.x = x;
                event->button.y = y;
                event->button.button = GDK_BUTTON_PRIMARY;
                event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
            }
            gdk_event_set_device(event, mouse);
            gtk_main_do_event(event);
            gdk_event_free(event);
        };
        send(GDK_MOTION_NOTIFY);
        testing::spin_for(100ms);
        if (!press) return;
        send(GDK_BUTTON_PRESS);
        testing::spin_for(50ms);
        send(GDK_BUTTON_RELEASE);
        testing::spin_for(200ms);
    }
};

/// The file chooser GTK shows for the native dialog when no desktop portal runs (as under Xvfb).
GtkFileChooser* open_chooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_FILE_CHOOSER(w->data);
    g_list_free(windows);
    return found;
}

/// A key pressed and released on the window as the keyboard delivers it: through GTK's own event
/// path to whatever has the window's focus.
void press_key(GtkWindow* window, guint keyval, GdkModifierType state) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = count > 0 ? keys[0].keycode : 0;
        event->key.group = count > 0 ? keys[0].group : 0;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// The folder chosen in the native dialog leaves the focus on "Choose…"; Ctrl+Enter still runs the
// batch, as the run button's hint says.
TEST_F(DisplayScreens, CtrlEnterRunsRightAfterTheFolderDialog) {
    const fs::path folder = photo_folder("compress-keys", {"rocket.jpg", "coffee.png"});
    const fs::path out = root() / "photos" / "compress-keys-out";
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(open_tool("compress", "Compress"));
    drop({folder / "rocket.jpg", folder / "coffee.png"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("compress", "List"));
    ASSERT_TRUE(wait_for("workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]').length === 2"))
        << workspace_text("compress");
    ASSERT_NO_FATAL_FAILURE(click("workspace('compress')", "Choose folder"));
    // Pressed as a pointer would: the button takes the focus, then its click opens the dialog.
    ASSERT_TRUE(wait_for("button(workspace('compress'), 'Choose…')"));
    ASSERT_TRUE(page("const b = button(workspace('compress'), 'Choose…'); b.focus(); b.click(); return true;").ok);
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
    gtk_file_chooser_set_current_folder(chooser, out.c_str());
    ASSERT_TRUE(testing::spin_until([&] {
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        const bool there = current != nullptr && fs::path(current) == out;
        g_free(current);
        return there;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(wait_for("workspace('compress').querySelector('[data-slot=\"save-folder\"]')?.innerText.includes(" +
                         Json(out.filename().string()).dump() + ")"))
        << workspace_text("compress");
    EXPECT_EQ(page("return document.activeElement?.textContent ?? null;").json, "\"Change\"");
    screenshot("compress", "ctrl-enter-01-folder-chosen");

    press_key(window->gtk_window(), GDK_KEY_Return, GDK_CONTROL_MASK);
    ASSERT_TRUE(wait_for("[...workspace('compress').querySelectorAll('tr[data-slot=\"batch-row\"]')]"
                         ".every((row) => row.dataset.status === 'done')",
                         60s))
        << workspace_text("compress");
    EXPECT_TRUE(fs::exists(out / "rocket.jpg"));
    EXPECT_TRUE(fs::exists(out / "coffee.png"));
    screenshot("compress", "ctrl-enter-02-compressed", /*keep_toasts=*/true);
}

// The card's own buttons lie above its select button: a pointer pressed on "Rotate … right" turns
// that card, and the run writes only the turned photo. New files are said to lose their EXIF.
TEST_F(DisplayScreens, RotateCardButtonsTakeARealClickAndTurnOnlyTheirCard) {
    const fs::path folder = photo_folder("rotate-cards", {"rocket.jpg", "coffee.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("rotate", "Rotate & Flip"));
    drop({folder / "rocket.jpg", folder / "coffee.png"});
    const std::string cards = "[...workspace('rotate').querySelectorAll('[data-slot=\"batch-card\"]')]";
    ASSERT_TRUE(wait_for(cards + ".length === 2")) << workspace_text("rotate");
    const std::string right = "button(workspace('rotate'), 'Rotate rocket.jpg right')";
    // The card shows its buttons under the pointer; the pointer then presses the turn button.
    auto [cx, cy] = centre_of("rotate", cards + "[0]");
    pointer_at(cx, cy, false);
    auto [x, y] = centre_of("rotate", right);
    EXPECT_EQ(page("return document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) + ")?.closest('button') === " + right + ";").json,
              "true");
    pointer_at(x, y, true);
    const std::string facts = cards + ".map((c) => c.querySelector('[data-slot=\"card-facts\"]').innerText)";
    ASSERT_TRUE(wait_for(facts + "[0].includes('90°')")) << page("return " + facts + ";").json;
    EXPECT_NE(page("return " + facts + "[1];").json.find("—"), std::string::npos) << "the other card stays as it was";
    EXPECT_TRUE(wait_for("workspace('rotate').querySelector('[data-slot=\"panel-note\"]')?.innerText.includes('EXIF metadata is removed')"));
    EXPECT_EQ(page("return [...workspace('rotate').querySelectorAll('aside h3')].filter((h) => h.innerText.trim().toUpperCase() === 'SAVE').length;").json, "1");
    screenshot("rotate", "01-rotate-card-turned-by-its-button");

    ASSERT_NO_FATAL_FAILURE(choose_layout("rotate", "List"));
    ASSERT_NO_FATAL_FAILURE(click("workspace('rotate')", "Flip coffee.png vertically"));
    ASSERT_TRUE(wait_for("workspace('rotate').querySelectorAll('tr[data-slot=\"batch-row\"]')[1]?.innerText.includes('⇅')"))
        << workspace_text("rotate");
    screenshot("rotate", "01b-rotate-list-row-buttons");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rotate')", "Save 2 images"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Saved 2 images')", 60s)) << workspace_text("rotate");
    EXPECT_TRUE(fs::exists(folder / "rocket-rotated.jpg"));
    EXPECT_TRUE(fs::exists(folder / "coffee-rotated.png"));
}

// A photo with a face and one without: the one without is written unchanged, says so, and is not
// counted among the masked ones.
TEST_F(DisplayScreens, FaceMosaicTellsAnImageWithoutAFaceApart) {
    const fs::path folder = photo_folder("face-apart", {"astronaut.png", "coffee.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("face-mosaic", "Face Mosaic"));
    drop({folder / "astronaut.png", folder / "coffee.png"});
    ASSERT_TRUE(wait_for("workspace('face-mosaic').querySelectorAll('[data-slot=\"thumbnail-strip\"] button[data-item-id]').length === 2 && "
                         "!workspace('face-mosaic').innerText.includes('Detecting')",
                         60s))
        << workspace_text("face-mosaic");
    ASSERT_NO_FATAL_FAILURE(click("workspace('face-mosaic')", "Export 2"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Exported 1 masked images; 1 without a face to mask copied unchanged')", 60s))
        << page("return document.body.innerText;").json;
    EXPECT_TRUE(fs::exists(folder / "astronaut-mosaic.png"));
    EXPECT_TRUE(fs::exists(folder / "coffee-mosaic.png"));
    EXPECT_EQ(page("return workspace('face-mosaic').querySelectorAll('[data-slot=\"status-mark\"][data-warning]').length;").json, "1");
    ASSERT_NO_FATAL_FAILURE(click("workspace('face-mosaic')", "coffee.png"));
    ASSERT_TRUE(wait_for("workspace('face-mosaic').querySelector('[data-slot=\"unmasked-warning\"]')")) << workspace_text("face-mosaic");
    EXPECT_EQ(overflows("face-mosaic"), Json::array());
    screenshot("face-mosaic", "02-face-mosaic-no-face-told-apart", /*keep_toasts=*/true);
}

// A 200 × 150 GIF turned a quarter is drawn fitted into the stage, as before the turn.
TEST_F(DisplayScreens, GifEditorFitsATurnedFrameIntoTheStage) {
    const fs::path folder = root() / "photos" / "gif-turn";
    fs::create_directories(folder);
    morvane::testing::write_file(folder / "wide.gif", gif::testing::make_panned_gif(gif::testing::coffee(), 200, 150, 4, 12, 10));
    ASSERT_NO_FATAL_FAILURE(open_tool("gif-editor", "GIF Editor"));
    drop({folder / "wide.gif"});
    const std::string ws = "workspace('gif-editor')";
    ASSERT_TRUE(wait_for(ws + "?.querySelector('canvas[data-slot=\"gif-live\"]')?.width === 200")) << workspace_text("gif-editor");
    ASSERT_NO_FATAL_FAILURE(click(ws, "Rotate & Flip"));
    ASSERT_NO_FATAL_FAILURE(click(ws, "Rotate right"));
    ASSERT_TRUE(wait_for(ws + ".querySelector('canvas[data-slot=\"gif-live\"]').width === 150")) << workspace_text("gif-editor");
    testing::spin_for(300ms);
    const std::string fits = "const stage = " + ws + ".querySelector('[data-slot=\"gif-stage\"]'); const pad = parseFloat(getComputedStyle(stage).paddingTop);"
                             "const s = stage.getBoundingClientRect(); const c = " + ws + ".querySelector('canvas[data-slot=\"gif-live\"]').getBoundingClientRect();"
                             "return [c.top >= s.top + pad - 0.5, c.bottom <= s.bottom - pad + 0.5, c.left >= s.left - 0.5, c.right <= s.right + 0.5,"
                             "  Math.abs(c.width / c.height - 0.75) < 0.02];";
    EXPECT_EQ(page(fits).json, "[true,true,true,true,true]");
    screenshot("gif-editor", "03-gif-editor-turned-frame-fitted");
}

// The first screen a new user meets: the prompt for the missing model, put off; the panel keeps its
// column with "Download" in it, for every model tool; then a stand-in model copied into the models
// folder while the window is open is found on the next entry, with no prompt.
TEST_F(DisplayScreens, ModelPromptPanelAndAModelPlacedByHand) {
    const fs::path held = root() / "held-models";
    fs::create_directories(held);
    for (const char* name : {"4x-nomoswebphoto-realplksr-fp16.onnx", "birefnet-lite-fp16-opset19.onnx"})
        fs::rename(models_dir() / name, held / name);
    const fs::path folder = photo_folder("models", {"rocket.jpg", "coffee.png"});
    const std::string dialog = "document.querySelector('[role=\"dialog\"]')";
    const std::string rail = "document.querySelector('#tool-rail')";
    int shot = 0;
    for (auto [tool, name] : {std::pair{"upscale", "Upscale"}, {"remove-bg", "Remove Background"}, {"ecommerce", "Product White BG"},
                              {"outline", "Subject Outline"}}) {
        SCOPED_TRACE(tool);
        ASSERT_NO_FATAL_FAILURE(open_tool(tool, name, /*expect_no_dialog=*/false));
        ASSERT_TRUE(wait_for(dialog + "?.innerText.includes('Download AI model')")) << page("return document.body.innerText;").json;
        if (shot == 0) screenshot(tool, "04-model-prompt", /*keep_toasts=*/true);
        ASSERT_NO_FATAL_FAILURE(click(dialog, "Later"));
        ASSERT_TRUE(wait_for("!" + dialog));
        drop({folder / "rocket.jpg", folder / "coffee.png"});
        ASSERT_TRUE(wait_for("workspace('" + std::string(tool) + "').querySelector('aside[data-slot=\"parameters-panel\"]')", 30s))
            << workspace_text(tool);
        testing::spin_for(1s);
        EXPECT_EQ(page("return Math.round(workspace('" + std::string(tool) + "').querySelector('aside[data-slot=\"parameters-panel\"]').getBoundingClientRect().width);").json,
                  "292");
        EXPECT_EQ(overflows(tool), Json::array());
        if (shot++ == 0) screenshot(tool, "04b-upscale-panel-with-download-in-its-column");
        go_home();
    }

    // The user copies the model into the folder, the window still open; the list the frame knows
    // still says missing until it is asked again on entry.
    fs::copy_file(held / "4x-nomoswebphoto-realplksr-fp16.onnx", models_dir() / "4x-nomoswebphoto-realplksr-fp16.onnx");
    ASSERT_NO_FATAL_FAILURE(click(rail, "Upscale"));
    ASSERT_TRUE(wait_for("[...workspace('upscale').querySelectorAll('[data-slot=\"model-row\"]')].some((r) => r.textContent.includes('Ready'))"))
        << workspace_text("upscale");
    testing::spin_for(500ms);
    EXPECT_EQ(page("return " + dialog + "?.innerText ?? null;").json, "null");
    screenshot("upscale", "05-model-placed-by-hand-found-on-entry");
    fs::copy_file(held / "birefnet-lite-fp16-opset19.onnx", models_dir() / "birefnet-lite-fp16-opset19.onnx");
}

// A failure line on a card is cut at the card's width; under the pointer it carries the whole text.
TEST_F(DisplayScreens, CardFailuresReadWholeUnderThePointer) {
    const fs::path folder = photo_folder("card-errors", {"rocket.jpg", "truncated.jpg"});
    ASSERT_NO_FATAL_FAILURE(open_tool("compress", "Compress"));
    ASSERT_TRUE(page("const b = button(workspace('compress'), 'Clear list'); if (b && !b.disabled) b.click(); return true;").ok);
    ASSERT_TRUE(wait_for("!button(workspace('compress'), 'Clear list')")) << workspace_text("compress");
    drop({folder / "rocket.jpg", folder / "truncated.jpg"});
    ASSERT_NO_FATAL_FAILURE(choose_layout("compress", "Thumbnails"));
    ASSERT_TRUE(wait_for("workspace('compress').querySelectorAll('[data-slot=\"batch-card\"]').length === 2")) << workspace_text("compress");
    ASSERT_NO_FATAL_FAILURE(click("workspace('compress')", "Compress images"));
    const std::string failed = "workspace('compress').querySelector('[data-slot=\"batch-card\"][data-status=\"error\"]')";
    ASSERT_TRUE(wait_for(failed, 60s)) << workspace_text("compress");
    const std::string line = failed + ".querySelector('[data-slot=\"card-info\"] [title].text-destructive')";
    ASSERT_TRUE(wait_for(line)) << page("return " + failed + ".innerHTML;").json;
    const std::string error = page("return " + line + ".getAttribute('title');").json;
    EXPECT_NE(error.find("cannot decode JPEG"), std::string::npos) << error;
    // The line is cut on the card, and the element under the pointer gives its whole text.
    EXPECT_EQ(page("return " + line + ".scrollWidth > " + line + ".clientWidth;").json, "true");
    auto [x, y] = centre_of("compress", line);
    pointer_at(x, y, false);
    EXPECT_EQ(page("return document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) + ")?.closest('[title]')?.getAttribute('title');").json,
              error);
    screenshot("compress", "06-card-failure-under-the-pointer");
    // The web view's own tooltip shows the whole text after the hover delay; whether GTK shows it
    // to synthesised pointer motion depends on its tooltip state, so its picture is only taken when
    // it comes (the title under the pointer, checked above, is what it shows).
    bool shown = false;
    for (int i = 0; i < 30 && !shown; ++i) {
        testing::spin_for(100ms);
        pointer_at(x + (i % 2), y, false);
        shown = popup_shown();
    }
    if (shown) screenshot_screen("06b-card-failure-tooltip");
    else std::printf("no tooltip window came over the failure line; its picture is left out\n");
}

// Batch Rename after a run: the header keeps every control in sight ("Undo (1)" included), and a
// Step of 0 is refused in sight while the preview numbers by 1.
TEST_F(DisplayScreens, RenameHeaderAfterARunAndAStepOfZero) {
    const fs::path folder = photo_folder("rename-header", {"rocket.jpg", "coffee.png", "chelsea.png"});
    ASSERT_NO_FATAL_FAILURE(open_tool("rename", "Batch Rename"));
    drop({folder / "rocket.jpg", folder / "coffee.png", folder / "chelsea.png"});
    const std::string rows = "[...workspace('rename').querySelectorAll('[data-slot=\"rename-row\"]')]";
    ASSERT_TRUE(wait_for(rows + ".length === 3")) << workspace_text("rename");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Numbering"));
    ASSERT_TRUE(wait_for(rows + ".every((r) => r.dataset.status === 'ready')")) << workspace_text("rename");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Rename 3 images"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Renamed 3 images')", 30s)) << workspace_text("rename");
    ASSERT_TRUE(wait_for("workspace('rename').querySelector('[data-slot=\"rename-undo\"]')")) << workspace_text("rename");
    EXPECT_EQ(overflows("rename"), Json::array());
    screenshot("rename", "07-rename-header-after-a-run");

    // Typed as a user would, through the field's own input event.
    auto typed = page("const field = [...workspace('rename').querySelectorAll('input')].find((i) => i.getAttribute('aria-label') === 'Step');"
                      "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '0');"
                      "field.dispatchEvent(new Event('input', { bubbles: true })); return field.getAttribute('aria-invalid');");
    ASSERT_TRUE(typed.ok) << typed.json;
    EXPECT_EQ(typed.json, "\"true\"");
    ASSERT_TRUE(wait_for("workspace('rename').innerText.includes('From 1 to 1000: 1 is used')")) << workspace_text("rename");
    screenshot("rename", "08-rename-step-zero-refused");
    // A number replacing the name is marked whole: "rocket_01.jpg" becomes "11.jpg", all of "11"
    // marked, though its last digit was there before.
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Replace"));
    ASSERT_TRUE(page("const field = [...workspace('rename').querySelectorAll('input')].find((i) => i.getAttribute('aria-label') === 'Start');"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '11');"
                     "field.dispatchEvent(new Event('input', { bubbles: true })); return true;").ok);
    ASSERT_TRUE(wait_for(rows + "[0]?.querySelector('mark')?.innerText === '11'")) << page("return " + rows + "[0]?.innerText;").json;
    screenshot("rename", "08b-rename-whole-number-highlighted");
    ASSERT_NO_FATAL_FAILURE(click("workspace('rename')", "Undo (1)"));
    ASSERT_TRUE(wait_for("document.body.innerText.includes('Restored 3 filenames')", 30s)) << workspace_text("rename");
}

/// A screen of the walk: its id and name, what it is given, and what it waits for before it is read.
struct Screen {
    const char* id;
    const char* name;
    enum Files { Photos, OnePhoto, Gif, None } files;
    const char* ready;   ///< a JavaScript condition on the screen's `ws`, or empty
};

// Every tool screen with images in it, at the minimum size: no header control leaves the header or
// the window, and no header control, panel row, toolbar, footer text or rail label is cut off.
TEST_F(DisplayScreens, EveryScreenKeepsItsTextsWholeAtTheMinimumSize) {
    for (const char* name : {"4x-nomoswebphoto-realplksr-fp16.onnx", "birefnet-lite-fp16-opset19.onnx"})
        ASSERT_TRUE(fs::exists(models_dir() / name)) << name << ": the screens are read with their models installed";
    const fs::path folder = photo_folder("every-screen", {"rocket.jpg", "coffee.png", "chelsea.png"});
    morvane::testing::write_file(folder / "wide.gif", gif::testing::make_panned_gif(gif::testing::coffee(), 200, 150, 4, 12, 10));
    const std::vector<Screen> screens = {
        {"cutout", "Freeform Cutout", Screen::OnePhoto, "ws.querySelector('[data-slot=\"cutout-stage\"]') && ws.innerText.includes('Click the subject')"},
        {"remove-bg", "Remove Background", Screen::Photos, ""},
        {"upscale", "Upscale", Screen::Photos, ""},
        {"eraser", "AI Eraser", Screen::OnePhoto, "ws.querySelector('[data-slot=\"eraser-stage\"]')"},
        {"face-mosaic", "Face Mosaic", Screen::Photos, "!ws.innerText.includes('Detecting')"},
        {"crop", "Crop & Resize", Screen::Photos, ""},
        {"rotate", "Rotate & Flip", Screen::Photos, ""},
        {"split", "Image Split", Screen::Photos, "ws.querySelector('[data-slot=\"naming-preview\"]')"},
        {"stitch", "Image Stitch", Screen::Photos, ""},
        {"mockup", "Screen Mockup", Screen::None, ""},
        {"compress", "Compress", Screen::Photos, ""},
        {"gif-editor", "GIF Editor", Screen::Gif, "ws.querySelector('canvas[data-slot=\"gif-live\"]')"},
        {"convert", "Convert", Screen::Photos, ""},
        {"vectorize", "Image to SVG", Screen::OnePhoto, "ws.innerText.includes('Traced at')"},
        {"watermark", "Watermark", Screen::Photos, ""},
        {"rename", "Batch Rename", Screen::Photos, "ws.querySelectorAll('[data-slot=\"rename-row\"]').length > 0"},
        {"exif", "Remove EXIF", Screen::Photos, "!ws.innerText.includes('Inspecting')"},
        {"ecommerce", "Product White BG", Screen::Photos, ""},
        {"outline", "Subject Outline", Screen::Photos, ""},
        {"pipeline", "Batch Pipeline", Screen::Photos, ""},
    };
    int index = 10;
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.id);
        const std::string id = screen.id;
        const std::string ws = "workspace('" + id + "')";
        ASSERT_NO_FATAL_FAILURE(open_tool(id, screen.name));
        // The window is shared by the suite: what earlier tests listed goes first.
        page("const b = button(" + ws + ", 'Clear list'); if (b && !b.disabled) b.click(); return true;");
        testing::spin_for(300ms);
        if (screen.files == Screen::Photos) drop({folder / "rocket.jpg", folder / "coffee.png", folder / "chelsea.png"});
        if (screen.files == Screen::OnePhoto) drop({folder / "rocket.jpg"});
        if (screen.files == Screen::Gif) drop({folder / "wide.gif"});
        if (screen.files != Screen::None) {
            EXPECT_TRUE(wait_for(ws + ".querySelector('aside')", 30s)) << workspace_text(id);
        }
        if (*screen.ready) {
            EXPECT_TRUE(wait_for("(() => { const ws = " + ws + "; return " + screen.ready + "; })()", 60s)) << workspace_text(id);
        }
        testing::spin_for(1500ms);
        EXPECT_EQ(overflows(id), Json::array());
        screenshot(id, std::to_string(index++) + "-min-size-" + id);
        if (id == "split") {
            // The names preview stands by the run button, whole, however far the panel scrolls.
            EXPECT_EQ(page("const n = " + ws + ".querySelector('[data-slot=\"naming-preview\"]'); const r = n.getBoundingClientRect();"
                           "return n.innerText === 'rocket_01.jpg … rocket_09.jpg' && !n.closest('[data-slot=\"scroll-area\"]') &&"
                           "  r.bottom <= window.innerHeight && n.scrollHeight <= n.clientHeight + 1 && n.scrollWidth <= n.clientWidth + 1;").json,
                      "true");
            screenshot(id, std::to_string(index++) + "-split-names-preview");
        }
        if (id == "exif") {
            // After a clean: the footer says what was removed, the rows show the cleaned files' flags.
            ASSERT_NO_FATAL_FAILURE(click(ws + ".querySelector('aside[data-slot=\"parameters-panel\"]')", "Remove EXIF (3)"));
            EXPECT_TRUE(wait_for(ws + ".querySelector('[data-slot=\"batch-footer-totals\"]')?.innerText.startsWith('Removed')", 30s)) << workspace_text(id);
            testing::spin_for(1s);
            EXPECT_EQ(overflows(id), Json::array());
            EXPECT_EQ(page("return [..." + ws + ".querySelectorAll('[data-slot=\"exif-item\"]')].filter((r) => r.innerText.includes('Software')).length;").json, "0");
            screenshot(id, std::to_string(index++) + "-exif-after-clean");
        }
        go_home();
    }
}

TEST_F(DisplayScreens, ChineseReadsWholeWithTheSystemsChineseFont) {
    // The glyphs come from the system's fonts: without a Chinese one the window draws boxes.
    FILE* fonts = popen("fc-list :lang=zh family 2>/dev/null", "r");
    ASSERT_NE(fonts, nullptr);
    std::string families;
    for (char line[512]; std::fgets(line, sizeof line, fonts);) families += line;
    pclose(fonts);
    ASSERT_FALSE(families.empty()) << "no font with Chinese glyphs is installed (scripts/setup installs fonts-noto-cjk)";

    page("localStorage.setItem('morvane-locale', 'zh'); location.reload(); return true;");
    ASSERT_TRUE(wait_for("document.documentElement.lang === 'zh-CN' && !!document.querySelector('[data-slot=\"home-screen\"]')", 30s));
    // Every label of the rail is Chinese once the dictionary is in.
    const std::string rail_is_chinese =
        "[...document.querySelectorAll('#tool-rail button')].filter((b) => visible(b) && b.innerText.trim()).every((b) => /[\\u4e00-\\u9fff]/.test(b.innerText))";
    EXPECT_TRUE(wait_for(rail_is_chinese, 30s)) << page("return document.querySelector('#tool-rail').innerText;").json;
    testing::spin_for(1s);
    screenshot("", "60-chinese-home");

    page("document.querySelector('[data-slot=\"tool-card\"][data-tool=\"compress\"] button').click(); return true;");
    ASSERT_TRUE(wait_for("workspace('compress')", 30s));
    // The screen subscribes to the window's drops right after it is drawn.
    testing::spin_for(500ms);
    const fs::path folder = photo_folder("chinese", {"rocket.jpg", "coffee.png"});
    drop({folder / "rocket.jpg", folder / "coffee.png"});
    EXPECT_TRUE(wait_for("workspace('compress').querySelector('aside')", 30s)) << workspace_text("compress");
    testing::spin_for(1500ms);
    EXPECT_EQ(overflows("compress"), Json::array());
    screenshot("compress", "61-chinese-compress");

    // Back to English for the rest of the suite, which shares the window.
    page("localStorage.setItem('morvane-locale', 'en'); location.reload(); return true;");
    ASSERT_TRUE(wait_for("document.documentElement.lang === 'en' && !!document.querySelector('[data-slot=\"home-screen\"]')", 30s));
}

}  // namespace
}  // namespace morvane::platform
