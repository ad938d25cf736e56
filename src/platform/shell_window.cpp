// The GTK window and its web view.
#include "platform/shell_window.hpp"

#include <cairo.h>
#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/bridge_script.hpp"
#include "platform/permissions.hpp"
#include "platform/shell.hpp"

namespace morvane::platform {
namespace {

// Builds a GTK 3 window around one WebKit view and translates between the two worlds: GTK and
// WebKit signals come in through static handlers that get the window as their user data, and leave
// as calls on the shell or as events for the page. The constructor sets up window, script bridge,
// settings and view in that order and connects the handlers last; the destructor disconnects them
// before it destroys anything. File drags take the longest path, through motion, data, leave and
// drop handlers that share two request flags, one idle source and a tracker. Theme calls work on
// GTK's application-wide settings, with the desktop's first value kept aside. Scripts and
// snapshots finish asynchronously, each with a heap-allocated job that its completion callback
// frees.
bool ends_with_dark(const char* theme_name) {
    if (theme_name == nullptr) return false;
    std::string name(theme_name);
    // The ASCII-only lowering does not depend on the locale, so the same theme name gives the same
    // answer under every language setting.
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    // The length test has to come first: for a shorter name, size() - 5 would wrap around to a
    // huge position and compare would throw. "Adwaita-dark" has 12 characters, so the comparison
    // starts at position 7 and matches.
    return name.size() >= 5 && name.compare(name.size() - 5, 5, "-dark") == 0;
}

/// The desktop's colour-scheme setting through the Settings portal: dark, light, or nothing when
/// there is no portal or no preference.
std::optional<bool> portal_prefers_dark() {
    GError* error = nullptr;
    // This hands out a reference to the shared session bus, which is why the function ends with an
    // unref and does not close the connection.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<bool> answer;
    // The call is synchronous and holds up the calling thread, so 500 milliseconds is the longest
    // a silent portal can delay it. On a timeout or a D-Bus error the reply is null and the answer
    // stays empty.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
    if (reply != nullptr) {
        GVariant* value = nullptr;
        // Unpacking "(v)" already removes one layer and gives a new reference to the content. A
        // reply of (<<uint32 1>>) therefore arrives here as <uint32 1>, the loop takes off one
        // more layer, and the plain number 1 is left; a reply without the extra layer skips the
        // loop.
        g_variant_get(reply, "(v)", &value);
        // Older portals wrap the value once more.
        while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            // The inner value carries its own reference, so the wrapper can be released straight
            // after it is taken out.
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
        }
        if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            guint32 scheme = g_variant_get_uint32(value);
            // Only 1 and 2 set an answer. Any other number, including 0 for no preference, leaves
            // the optional empty, so the caller can tell "no opinion" from "light".
            if (scheme == 1) answer = true;
            else if (scheme == 2) answer = false;
        }
        if (value != nullptr) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return answer;
}

/// Whether the machine has a GPU that WebKit could composite with (a DRM render node). Without one
/// its accelerated mode runs on software GL, which only adds work to every frame.
bool has_gpu_render_node() {
    // With the error-code overloads a missing or unreadable directory does not throw: the loop
    // ends at once and the answer is false, the same as for a directory without render nodes. An
    // entry such as renderD128 counts, card0 does not.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

/// The desktop's own dark preference as GTK had it before the window changed it.
std::optional<gboolean>& desktop_prefer_dark() {
    // Shared by all windows of the process. Empty means the setting has not been read yet, which
    // is different from a stored FALSE.
    static std::optional<gboolean> value;
    return value;
}

}  // namespace

ShellWindow::ShellWindow(Shell& shell, const WindowConfig& config, WebKitWebContext* context)
    : shell_(shell), label_(config.label) {
    GtkSettings* settings = gtk_settings_get_default();
    // Read once, by the first window built while settings are available, because set_theme later
    // overwrites this same GTK property. A later window must not read it again, or a theme picked
    // in the application would be taken for the desktop's own.
    if (!desktop_prefer_dark() && settings != nullptr) {
        gboolean prefer = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
        desktop_prefer_dark() = prefer;
    }

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // This gives the object a reference of its own beside the one GTK holds for a toplevel, so
    // window_ stays a valid pointer after gtk_widget_destroy until the destructor's unref.
    g_object_ref_sink(window_);
    const std::string title(config.title);
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    GdkGeometry limits{};
    // Only the two minimum fields are filled in, and GDK_HINT_MIN_SIZE tells GTK to look at those
    // alone; the zeros in the rest of the structure set no limits.
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, config.decorations);

    content_ = webkit_user_content_manager_new();
    const char* allow[] = {"app://localhost/*", nullptr};
    // Injection at document start puts the bridge in place before the page's own scripts run. It
    // goes into the top frame only and only for addresses that match the allow list, so embedded
    // frames and pages from elsewhere do not get this script.
    WebKitUserScript* script =
        webkit_user_script_new(shell.bridge_script_text().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    const std::string handler(kBridgeHandlerName);
    // The part after the double colon is a signal detail, so only messages posted to this one
    // handler name arrive. The signal is connected before the name is registered, which leaves no
    // moment in which a message could come in with nobody listening.
    g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&ShellWindow::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);

    WebKitSettings* view_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(view_settings, shell.options().devtools);
    webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, g_getenv("MORVANE_CONSOLE") != nullptr);
    if (!has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The web context and the content manager can be given only while the view is being
    // constructed, hence g_object_new with properties instead of setters afterwards. The script
    // and the message handler are therefore already in place before the first load.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                         "settings", view_settings, nullptr));
    // The view holds its own reference to the settings, so the one from webkit_settings_new is no
    // longer needed.
    g_object_unref(view_settings);
    // The container takes a reference of its own below; this one keeps view_ alive for the
    // destructor after the window has dropped its child.
    g_object_ref_sink(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellWindow::on_load_changed), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellWindow::on_button_press), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(&ShellWindow::on_size_allocate), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&ShellWindow::on_web_process_terminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&ShellWindow::on_context_menu), this);
    g_signal_connect(view_, "create", G_CALLBACK(&ShellWindow::on_create), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&ShellWindow::on_window_state), this);
    // Before WebKit's own handlers: file drags become the interface's events, other drags pass on.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&ShellWindow::on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&ShellWindow::on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&ShellWindow::on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&ShellWindow::on_drag_data), this);
}

ShellWindow::~ShellWindow() {
    // A pending idle callback holds a bare pointer to this window and would run on freed memory,
    // so it is removed first.
    if (settle_source_ != 0) g_source_remove(settle_source_);
    // Destroying the widgets can emit signals of its own. With every handler that carries this
    // pointer disconnected beforehand, none of them can reach a half-destroyed object.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    // Destroying the window released only the references held by GTK and the container. These
    // calls give back the ones taken in the constructor.
    g_object_unref(view_);
    g_object_unref(window_);
    g_object_unref(content_);
    if (background_css_ != nullptr) g_object_unref(background_css_);
}

void ShellWindow::load(std::string_view url) {
    // A string_view need not end in a null byte, which the C function relies on, so the address is
    // copied first.
    const std::string text(url);
    webkit_web_view_load_uri(view_, text.c_str());
}

std::string ShellWindow::uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? std::string(uri) : std::string();
}

// --- window operations -------------------------------------------------------------------------------

void ShellWindow::minimize() { gtk_window_iconify(window_); }

// The current state is asked from GTK rather than kept in a field, so a window maximized by the
// user or the window manager toggles the right way. Maximizing is a request to the window manager,
// and is_maximized may still report the old state right after this call.
void ShellWindow::toggle_maximize() {
    if (is_maximized()) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}

// Asks for closing the way the title bar button does, through the delete-event signal, and does
// not destroy the widget directly.
void ShellWindow::close() { gtk_window_close(window_); }

bool ShellWindow::is_maximized() const { return gtk_window_is_maximized(window_); }

bool ShellWindow::start_dragging() {
    if (!last_press_) return false;
    // GTK needs the button, the root-window position and the time of a real press to hand the move
    // to the window manager. on_button_press stored them, since a caller of this method has no GDK
    // event at hand.
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), static_cast<gint>(last_press_->x_root),
                               static_cast<gint>(last_press_->y_root), last_press_->time);
    return true;
}

std::pair<int, int> ShellWindow::inner_size() const {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    // GTK allocations are in logical pixels, so an 800 by 600 view on a display with scale factor
    // 2 is reported as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    return {a.width * scale, a.height * scale};
}

void ShellWindow::maximize() { gtk_window_maximize(window_); }

// The view was already shown in the constructor, so showing the toplevel is enough to bring up
// both.
void ShellWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

// --- theme -------------------------------------------------------------------------------------------

void ShellWindow::set_theme(ThemeChoice choice) {
    // GTK 3 has one dark preference per application, which is what the window and the page's
    // prefers-color-scheme follow; "system" gives back the desktop's own value.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    // The system choice matches neither of the tests below and keeps this value. On a desktop that
    // prefers dark, System gives TRUE and Light gives FALSE; if the desktop's value was never
    // read, System counts as light.
    gboolean dark = desktop_prefer_dark().value_or(FALSE);
    if (choice == ThemeChoice::Light) dark = FALSE;
    if (choice == ThemeChoice::Dark) dark = TRUE;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// May wait for the portal's D-Bus reply, so a call can take up to that timeout. The result is
// empty only when there are neither GTK settings nor a portal answer.
std::optional<bool> ShellWindow::is_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
        gboolean prefer = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
        // The theme name may be null, which ends_with_dark accepts, and so does g_free.
        bool dark_theme = ends_with_dark(name);
        g_free(name);
        // A fixed choice is what the window has now; "system" asks the desktop first.
        if (prefer != desktop_prefer_dark().value_or(FALSE) || dark_theme) return prefer || dark_theme;
    }
    // An empty portal answer falls through to GTK's own preference flag below.
    if (auto portal = portal_prefers_dark()) return portal;
    if (settings == nullptr) return std::nullopt;
    gboolean prefer = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    return prefer != FALSE;
}

bool ShellWindow::set_window_background(Rgba8 colour) {
    // One provider is created on first use and kept. Loading new text into it replaces the earlier
    // rule, so repeated colour changes do not pile up providers on the style context.
    if (background_css_ == nullptr) {
        background_css_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(background_css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", colour.r, colour.g, colour.b,
                  colour.a / 255.0);
    return gtk_css_provider_load_from_data(background_css_, css, -1, nullptr) != FALSE;
}

void ShellWindow::set_webview_background(Rgba8 colour) {
    // GdkRGBA wants channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2. An alpha below 1
    // lets the window's background show through the page.
    GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
}

// --- subscriptions -----------------------------------------------------------------------------------

uint64_t ShellWindow::subscribe(const std::string& event) {
    // The counter is shared by all windows and never reset, so ids start at 1 and are not handed
    // out twice. An id left over from an earlier page therefore cannot remove a subscription of
    // the new one.
    static uint64_t next = 0;
    uint64_t id = ++next;
    subscriptions_[event].insert(id);
    return id;
}

void ShellWindow::unsubscribe(const std::string& event, uint64_t id) {
    // An unknown event or id is ignored, which matters because a page load clears the whole map
    // while old ids may still be around.
    auto it = subscriptions_.find(event);
    if (it == subscriptions_.end()) return;
    it->second.erase(id);
    // listens_to only checks whether the key exists, so an event whose last subscriber has gone
    // must lose its entry, or it would still count as listened to.
    if (it->second.empty()) subscriptions_.erase(it);
}

bool ShellWindow::listens_to(const std::string& event) const { return subscriptions_.contains(event); }

// --- scripts and snapshots ---------------------------------------------------------------------------

namespace {

// Carries the callback across the asynchronous call: run_script allocates it, and on_script_done
// takes ownership and frees it on every path.
struct ScriptJob {
    std::function<void(bool, std::string)> done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptJob> job(static_cast<ScriptJob*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    bool ok = value != nullptr;
    std::string text;
    if (value != nullptr) {
        // undefined has no JSON form, so a script that returns nothing reports success with the
        // text "null". A body of "return 1 + 1" reports success with "2".
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
    } else {
        text = error != nullptr ? error->message : "script failed";
        g_clear_error(&error);
    }
    // The callback is called from GLib's C code, which an exception must not unwind through, so
    // whatever the receiver throws ends here.
    try {
        if (job->done) job->done(ok, std::move(text));
    } catch (...) {
    }
}

struct SnapshotJob {
    std::string path;
    std::function<void(bool)> done;
};

// Runs once the image is ready. The result is true only if WebKit delivered a surface and cairo
// also wrote the file completely; the PNG is written before the callback is called, so a receiver
// told true can open it at once.
void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    bool ok = false;
    if (surface != nullptr) {
        ok = cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
    }
    g_clear_error(&error);
    try {
        if (job->done) job->done(ok);
    } catch (...) {
    }
}

}  // namespace

// Returns before the script has run. The length is passed explicitly, and the null arguments mean
// no parameters, the page's default script world, no source name and no cancellation.
void ShellWindow::run_script(const std::string& body, std::function<void(bool, std::string)> done) {
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, &on_script_done,
                                                   new ScriptJob{std::move(done)});
}

void ShellWindow::snapshot_png(const std::string& path, std::function<void(bool)> done) {
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &on_snapshot_done, new SnapshotJob{path, std::move(done)});
}

// --- signal trampolines ------------------------------------------------------------------------------

gboolean ShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    try {
        // The reply object is passed along, so the page's answer is given by the shell and not by
        // the return value of this handler.
        window->shell_.handle_message(*window, value, reply);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane: a bridge message failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "morvane: a bridge message failed\n");
    }
    return TRUE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
    try {
        return static_cast<ShellWindow*>(self)->decide_policy(decision, type) ? TRUE : FALSE;
    } catch (...) {
        // If the check itself fails, the navigation is refused. Returning FALSE instead would hand
        // the decision to WebKit's default handling, which could load the address.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

bool ShellWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;   // responses: WebKit's default
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    // A missing address becomes an empty string and goes through the same origin check as any
    // other.
    const std::string url = target != nullptr ? target : "";
    const bool own = origin_of(url) == CallOrigin::Local;
    // Only navigations in the existing window can be let through. A request for a new window falls
    // past this test even for the application's own origin, and is then ignored without being
    // opened elsewhere.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own || shell_.options().allow_foreign_pages)) {
        webkit_policy_decision_use(decision);
        return true;
    }
    // Away from the app origin: nothing loads in the window. A link the user follows (or one that
    // asks for a new window) goes to the system's handler, through the same checks as the command.
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The outcome depends on how the navigation began: a clicked link to a foreign page is refused
    // here and opened outside, while a script or redirect that leads to the same address is just
    // refused.
    webkit_policy_decision_ignore(decision);
    if ((link || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) && !own) shell_.open_external(url);
    return true;
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(self)->subscriptions_.clear();
}

gboolean ShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // A double click also sends GDK_2BUTTON_PRESS, which is left out here, so the stored values
    // are those of a plain press.
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
        window->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;   // the page still gets the click
}

void ShellWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // GTK allocates again even when nothing has changed size, and this keeps the page from getting
    // an event each time. The stored size starts at -1 by -1, so the first allocation always
    // passes.
    if (allocation->width == window->last_width_ && allocation->height == window->last_height_) return;
    window->last_width_ = allocation->width;
    window->last_height_ = allocation->height;
    try {
        (void)window->shell_.emit(kEventWindowResized, "null");
    } catch (...) {
    }
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    try {
        // Other state changes, such as gaining or losing focus, arrive through the same signal and
        // are dropped. Each of these three sends the resize event even if the view keeps its size.
        if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) != 0)
            (void)static_cast<ShellWindow*>(self)->shell_.emit(kEventWindowResized, "null");
    } catch (...) {
    }
    // FALSE lets the remaining handlers for the event run as well.
    return FALSE;
}

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // An end requested through the API is deliberate, and reloading would undo it.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A crashed page is started again rather than leaving a blank window.
    std::fprintf(stderr, "morvane: the web process ended (%d); reloading\n", static_cast<int>(reason));
    webkit_web_view_reload(view);
}

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    // The app has one window: a page asking for another gets the system's handler for the address.
    try {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* target = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (target != nullptr && origin_of(target) != CallOrigin::Local)
            static_cast<ShellWindow*>(self)->shell_.open_external(target);
    } catch (...) {
    }
    // Null tells WebKit that no new view was made, so the page's request for a window yields none.
    return nullptr;
}

// In this signal TRUE suppresses WebKit's menu and FALSE lets it open, so the returned value is
// the opposite of the option.
gboolean ShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self) {
    // Release builds show no browser menu (reload, inspect); the interface draws its own where it wants one.
    return static_cast<ShellWindow*>(self)->shell_.options().devtools ? FALSE : TRUE;
}

// --- file drops --------------------------------------------------------------------------------------

bool ShellWindow::carries_files(GdkDragContext* context) const {
    // Atoms are interned, so equal names share one value and a plain comparison is enough.
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

void ShellWindow::emit_drop(const DropEvent& event) { (void)shell_.emit(event.event, event.payload_json); }

gboolean ShellWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    try {
        if (!window->carries_files(context)) return FALSE;   // text and other drags: WebKit's own handling
        // Motion after a leave means that the drag is still over the view, so the waiting end of
        // the hover is called off.
        if (window->settle_source_ != 0) {
            g_source_remove(window->settle_source_);
            window->settle_source_ = 0;
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        if (window->drops_.hovering()) {
            window->emit_drop(window->drops_.moved(x, y));
        } else if (!window->data_requested_) {
            // The paths are only known from the data; the enter event goes out when it arrives.
            window->data_requested_ = true;
            window->drop_requested_ = false;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        }
    } catch (...) {
    }
    return TRUE;
}

void ShellWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    if (!window->carries_files(context)) return;
    // drag-leave has no return value with which to claim it, so the emission is stopped explicitly
    // to keep WebKit's handler from acting on a file drag.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    window->drops_.leave_announced();
    // GTK sends drag-leave both when the pointer goes away and just before a drop, and the signal
    // does not say which. The verdict waits for an idle callback: on_drag_drop cancels it if a
    // drop follows, otherwise on_settle_leave reports the leave. Only one such source is pending
    // at a time.
    if (window->settle_source_ == 0) window->settle_source_ = g_idle_add(&ShellWindow::on_settle_leave, window);
}

gboolean ShellWindow::on_settle_leave(gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // The source removes itself through the return value below, so its id is forgotten first; a
    // later g_source_remove would otherwise name a source that no longer exists.
    window->settle_source_ = 0;
    window->data_requested_ = false;
    try {
        if (auto event = window->drops_.settle()) window->emit_drop(*event);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

gboolean ShellWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    if (!window->carries_files(context)) return FALSE;
    if (window->settle_source_ != 0) {
        g_source_remove(window->settle_source_);
        window->settle_source_ = 0;
    }
    // The data is requested a second time for the drop, and this flag tells on_drag_data that the
    // next delivery ends the drag. It has to be set before the request, since the delivery may
    // come quickly.
    window->drop_requested_ = true;
    window->data_requested_ = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void ShellWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                               guint time, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // Data that nobody here asked for goes on to WebKit. This includes an answer to a hover
    // request that arrives after on_settle_leave has cleared the flag, so no enter event follows a
    // finished leave.
    if (!window->data_requested_ || !window->carries_files(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    try {
        std::vector<std::string> paths;
        if (const guchar* raw = gtk_selection_data_get_data(data); raw != nullptr) {
            gint length = gtk_selection_data_get_length(data);
            // The length is -1 when the transfer failed, and as a size_t that would be enormous,
            // so only positive lengths are read. Otherwise the path list stays empty.
            if (length > 0) paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), size_t(length)));
        }
        if (window->drop_requested_) {
            window->drop_requested_ = false;
            window->data_requested_ = false;
            window->emit_drop(window->drops_.dropped(paths));
            // The second flag is FALSE because the drop is a copy: the source is not asked to
            // delete its files.
            gtk_drag_finish(context, TRUE, FALSE, time);
        } else {
            // data_requested_ stays set after the enter, so on_drag_motion does not ask for the
            // paths again during the same hover; on_settle_leave clears it.
            window->emit_drop(window->drops_.entered(paths, x, y));
        }
    } catch (...) {
        gtk_drag_finish(context, FALSE, FALSE, time);
    }
}

// Feeds the tracker directly in the order of a real drag, without the GTK requests, flags or idle
// source. The settle step is therefore called by hand in both branches.
void ShellWindow::simulate_file_drag(const std::vector<std::string>& paths, bool drop) {
    emit_drop(drops_.entered(paths, 10, 10));
    emit_drop(drops_.moved(20, 20));
    if (drop) {
        drops_.leave_announced();   // as GTK does just before the drop
        emit_drop(drops_.dropped(paths));
        // Stands in for a settle that comes after the drop, and sends an event only if the tracker
        // still has one to give.
        if (auto late = drops_.settle()) emit_drop(*late);
    } else {
        drops_.leave_announced();
        if (auto event = drops_.settle()) emit_drop(*event);
    }
}

}  // namespace morvane::platform
