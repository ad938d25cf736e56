// The desktop shell: one WebKit context with the app and asset schemes and a persistent data folder,
// the main window, the IPC bridge (admission, plug-in commands, replies and events through one FIFO)
// and the clipboard. Built and used on the GTK main thread; `emit`, `send_to_channel` and replies may
// come from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_config.hpp"
#include "platform/app_dirs.hpp"
#include "platform/asset_table.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/ipc.hpp"
#include "platform/main_queue.hpp"
#include "platform/process_launcher.hpp"
#include "platform/updater_install.hpp"

namespace morvane::platform {

class ShellWindow;
class UpdaterPlugin;

struct ShellOptions {
    const AssetTable* assets = nullptr;       ///< what app://localhost/ serves
    AppDirs dirs;                             ///< web storage under data/"webview"; asset scope
    WindowConfig window = kMainWindow;
    ProcessLauncher* launcher = nullptr;      ///< xdg-open for links; the system's when null
    FileManager* file_manager = nullptr;      ///< the D-Bus file manager when null
    bool devtools = kDevtoolsEnabled;
    /// Tests only: let the view show a page of another origin, to show that it gets no bridge.
    bool allow_foreign_pages = false;
};

class Shell final : public EventSink {
public:
    /// After gtk_init, on the main thread.
    explicit Shell(ShellOptions options);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// The application's commands go here; without one, every name is "Command <name> not found".
    void set_command_handler(CommandHandler* handler) { handler_ = handler; }

    /// A plug-in command's implementation, for a key on the allow-list (window, event, dialog and
    /// process keys are built in; the updater registers its own). Runs on the main thread.
    using PluginCommand = std::function<void(const nlohmann::json& args, const Caller& caller, ReplySink reply)>;
    void register_plugin_command(std::string key, PluginCommand command);
    /// Registers "plugin:updater|check", "plugin:updater|download" and "plugin:resources|close"
    /// over `plugin`, which must outlive the shell.
    void register_updater(UpdaterPlugin& plugin);

    /// Where "plugin:updater|install" finds a finished download by its handles.
    void set_update_downloads(DownloadLookup lookup) { update_downloads_ = std::move(lookup); }

    /// Creates the window of the configuration, hidden, its page loading `url`.
    ShellWindow& create_main_window(std::string_view url = kStartUrl);
    ShellWindow* window(std::string_view label) const;

    MainThreadQueue& queue() { return queue_; }
    GtkClipboardSink& clipboard() { return clipboard_; }
    const ShellOptions& options() const { return options_; }
    WebKitWebContext* web_context() const { return context_; }
    /// Called when the main window is destroyed (the application ends).
    void on_last_window_closed(std::function<void()> callback) { on_closed_ = std::move(callback); }

    // EventSink
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
    void send_to_channel(uint64_t channel, std::string message_json) override;

    /// The document-start script's key; messages without it are dropped.
    const std::string& bridge_key() const { return key_; }
    const std::string& bridge_script_text() const { return script_; }
    /// Counts messages dropped for a wrong key (tests).
    size_t dropped_messages() const { return dropped_; }

private:
    friend class ShellWindow;

    static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_window_destroyed(GtkWidget*, gpointer self);

    void serve_app(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request);
    /// One message from a page: key check, admission, routing; the reply goes back through the FIFO.
    void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void run_plugin_command(const std::string& key, const nlohmann::json& args, const Caller& caller, ReplySink reply);
    void register_builtin_commands();
    void register_updater_install_command();
    void deliver_event(const std::string& event, const std::string& payload_json);
    void open_external(const std::string& url);

    ShellOptions options_;
    MainThreadQueue queue_;
    GtkClipboardSink clipboard_;
    WebKitWebContext* context_ = nullptr;
    std::string key_;
    std::string hook_;
    std::string script_;
    CommandHandler* handler_ = nullptr;
    std::map<std::string, PluginCommand, std::less<>> plugins_;
    DownloadLookup update_downloads_;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::function<void()> on_closed_;
    size_t dropped_ = 0;
    /// Replies of dropped messages, held so those calls get no answer (WebKit settles a released one);
    /// bounded, the oldest goes first.
    std::deque<std::unique_ptr<WebKitScriptMessageReply, void (*)(WebKitScriptMessageReply*)>> unanswered_;
};

/// Whether this copy may update itself; a download is refused with its text otherwise.
using SelfUpdateCheck = std::function<std::expected<void, std::string>()>;

/// The updater's plug-in commands by key, their progress sent to `channels` (the shell itself in
/// the application; a recorder in tests). Each answers from a thread of `plugin`'s. With
/// `can_update`, a copy that cannot replace itself says so before any download.
std::vector<std::pair<std::string, Shell::PluginCommand>> updater_plugin_commands(UpdaterPlugin& plugin, EventSink& channels,
                                                                                  SelfUpdateCheck can_update = {});

}  // namespace morvane::platform
