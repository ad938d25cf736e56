// The application window: a GtkWindow holding one WebKitWebView with the IPC bridge, the navigation
// guard, file drops and the window operations the page can ask for.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/app_config.hpp"
#include "platform/file_drop.hpp"
#include "platform/setup_hook.hpp"

namespace morvane::platform {

class Shell;

class ShellWindow final : public SetupWindow {
public:
    ShellWindow(Shell& shell, const WindowConfig& config, WebKitWebContext* context);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    void load(std::string_view url);
    /// The page's address now (empty before the first load).
    std::string uri() const;

    // Window operations (main thread).
    void minimize();
    void toggle_maximize();
    void close();
    bool is_maximized() const;
    /// Starts a window move from the last primary-button press on the view; false without one.
    bool start_dragging();
    /// Size of the web view's area in device pixels.
    std::pair<int, int> inner_size() const;

    // SetupWindow / ThemeTarget
    void maximize() override;
    void show() override;
    void set_theme(ThemeChoice choice) override;
    std::optional<bool> is_dark() override;
    bool set_window_background(Rgba8 colour) override;
    void set_webview_background(Rgba8 colour) override;

    // Event subscriptions of the page now shown (cleared when a new page loads).
    uint64_t subscribe(const std::string& event);
    void unsubscribe(const std::string& event, uint64_t id);
    bool listens_to(const std::string& event) const;

    /// Writes a PNG of the visible view; calls `done` with success on the main thread.
    void snapshot_png(const std::string& path, std::function<void(bool)> done);

    /// Runs a script in the page's main world; `done` (optional) receives the JSON of its value or
    /// an error text. Scripts may `await`: the body is that of an async function.
    void run_script(const std::string& body, std::function<void(bool ok, std::string json)> done = {});

    /// Test hooks for the drag-and-drop path, which GTK can only drive from a real drag.
    void simulate_file_drag(const std::vector<std::string>& paths, bool drop);

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
    static gboolean on_settle_leave(gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);

    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void emit_drop(const DropEvent& event);
    bool carries_files(GdkDragContext* context) const;

    Shell& shell_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkCssProvider* background_css_ = nullptr;

    std::map<std::string, std::set<uint64_t>> subscriptions_;
    struct Press {
        guint button;
        gdouble x_root, y_root;
        guint32 time;
    };
    std::optional<Press> last_press_;
    int last_width_ = -1, last_height_ = -1;

    FileDropTracker drops_;
    bool drop_requested_ = false;   ///< the data now asked for is the drop's (not the enter's)
    bool data_requested_ = false;
    guint settle_source_ = 0;
};

}  // namespace morvane::platform
