// The shell: web context, schemes, message routing, events.
#include "platform/shell.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "platform/asset_files.hpp"
#include "platform/asset_resolve.hpp"
#include "platform/bridge_script.hpp"
#include "platform/file_dialog.hpp"
#include "platform/permissions.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell_commands.hpp"
#include "platform/shell_window.hpp"
#include "platform/updater_install.hpp"
#include "platform/updater_plugin.hpp"

namespace morvane::platform {
namespace {

// Returns two lowercase hex digits per byte, so 16 bytes give 32 characters. getrandom may deliver
// fewer bytes than asked or be interrupted, so the loop continues from what it has and retries on
// EINTR.
std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) break;
    }
    if (got < bytes) {
        // No kernel randomness (very old kernel): GLib's generator is still unpredictable enough
        // to tell our pages from others.
        for (size_t i = got; i < bytes; ++i) raw[i] = static_cast<char>(g_random_int_range(0, 256));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a raw byte 0xA7 gives indexes 10 and 7, hence a7, where a
    // negative char would index before the table.
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

/// Answers a scheme request with a status, a type, headers and bytes (the response owns the bytes).
void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& media_type,
             GInputStream* stream, gint64 length, const std::vector<std::pair<std::string, std::string>>& headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own, WebKit takes the type from them rather than from set_content_type.
    soup_message_headers_append(soup, "Content-Type", media_type.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(soup, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void respond_bytes(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& media_type,
                   std::vector<uint8_t> bytes, const std::vector<std::pair<std::string, std::string>>& headers) {
    // WebKit may read the stream after this function has returned, so the bytes move to the heap.
    // GBytes points into that vector, and its free function deletes the vector when the last
    // reference goes.
    auto* heap = new std::vector<uint8_t>(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                              [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    respond(request, status, reason, media_type, stream, static_cast<gint64>(g_bytes_get_size(data)), headers);
    g_object_unref(stream);
    g_bytes_unref(data);
}

/// Holds the page's pending promise until the answer goes back.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Both references are taken here and dropped once in the destructor; copying is disabled
    // because a copied pair would be released twice.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
};

// Success text is inserted as it stands, so a command must resolve with valid JSON: 7 gives
// {"ok":true,"value":7} and empty text gives a null value. Error text is plain text and goes
// through the JSON writer, which escapes it and replaces invalid UTF-8 instead of throwing.
std::string reply_envelope(const CommandResult& result) {
    if (result.ok) return "{\"ok\":true,\"value\":" + (result.text.empty() ? std::string("null") : result.text) + "}";
    nlohmann::json j = nlohmann::json::object();
    j["ok"] = false;
    j["error"] = result.text;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing member, one of another type and arguments that are no object all give the empty
// string, so callers cannot tell them from an empty value.
std::string string_member(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// handle_message checks key_, and the delivery scripts are built with hook_; both are made anew
// for each Shell and must be set before bridge_script receives them.
Shell::Shell(ShellOptions options)
    : options_(std::move(options)), clipboard_(queue_), key_(random_hex(16)), hook_("__morvane_" + random_hex(8)) {
    if (options_.launcher == nullptr) options_.launcher = &system_launcher();
    if (options_.file_manager == nullptr) options_.file_manager = &dbus_file_manager();
    script_ = bridge_script(key_, hook_);

    // Web storage (localStorage, IndexedDB) persists in the data folder; without one, in memory.
    WebKitWebsiteDataManager* data = nullptr;
    if (!options_.dirs.data.empty()) {
        const std::string base = (options_.dirs.data / "webview").string();
        // With no cache folder the cache goes below the data folder, for instance /d/webview/cache
        // for the data folder /d.
        const std::string cache = options_.dirs.cache.empty() ? base + "/cache" : (options_.dirs.cache / "webview").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                               nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One page, no history to keep warm.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string app(kAppScheme), asset(kAssetScheme);
    // The handlers receive this as a bare pointer with no destroy notice, so the Shell must
    // outlive requests on these schemes.
    webkit_web_context_register_uri_scheme(context_, app.c_str(), &Shell::on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, asset.c_str(), &Shell::on_asset_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure registration keeps WebKit from treating the two schemes as insecure content, and CORS
    // registration lets a page of one scheme fetch from the other, subject to the response's
    // headers.
    for (const std::string& scheme : {app, asset}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    register_builtin_commands();
}

Shell::~Shell() {
    unanswered_.clear();
    windows_.clear();
    if (context_ != nullptr) g_object_unref(context_);
}

// A second registration of the same key replaces the first; the updater's plugin:resources|close
// takes the place of the built-in one this way.
void Shell::register_plugin_command(std::string key, PluginCommand command) { plugins_[std::move(key)] = std::move(command); }

ShellWindow& Shell::create_main_window(std::string_view url) {
    auto window = std::make_unique<ShellWindow>(*this, options_.window, context_);
    ShellWindow& ref = *window;
    // Stored before loading, so that window lookups and event delivery can find it as soon as the
    // page starts.
    windows_.push_back(std::move(window));
    g_signal_connect(ref.gtk_window(), "destroy", G_CALLBACK(&Shell::on_window_destroyed), this);
    ref.load(url);
    return ref;
}

ShellWindow* Shell::window(std::string_view label) const {
    for (const auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

void Shell::on_window_destroyed(GtkWidget*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // GTK calls this from C code, which an exception must not cross, so a failing close callback
    // is swallowed.
    try {
        if (shell->on_closed_) shell->on_closed_();
    } catch (...) {
    }
}

// --- schemes ---------------------------------------------------------------------------------------

void Shell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    // An exception must not pass through WebKit's C frames; turning it into a request error also
    // ends the load instead of leaving it waiting.
    try {
        static_cast<Shell*>(self)->serve_app(request);
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void Shell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    try {
        static_cast<Shell*>(self)->serve_asset(request);
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void Shell::serve_app(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto resolved = resolve_asset(*options_.assets, app_request_path(uri),
                                  [](std::string_view line) { g_debug("%.*s", int(line.size()), line.data()); });
    std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"}};
    if (!resolved) {
        const std::string& text = resolved.error();
        respond_bytes(request, 500, "Internal Server Error", "text/plain", std::vector<uint8_t>(text.begin(), text.end()),
                      headers);
        return;
    }
    if (resolved->csp) headers.emplace_back("Content-Security-Policy", *resolved->csp);
    headers.emplace_back("Cache-Control", "no-cache");
    respond_bytes(request, 200, "OK", resolved->media_type, std::move(resolved->bytes), headers);
}

// A request passes the page's origin, the URL prefix and decide_asset_access in turn, and then the
// file must open. Refusals have an empty body but carry the same base headers.
void Shell::serve_asset(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
        {"Vary", "Origin"},
        {"Cache-Control", "no-cache"},
    };
    auto refuse = [&](int status, const char* reason) {
        respond_bytes(request, static_cast<guint>(status), reason, "application/octet-stream", {}, headers);
    };
    // Only pages of the app origin may read local files.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // The test uses the address the view has now; a request without a view or an address is
    // refused too.
    if (page == nullptr || origin_of(page) != CallOrigin::Local) return refuse(403, "Forbidden");

    const std::string prefix = std::string(kAssetOrigin) + "/";
    if (uri.compare(0, prefix.size(), prefix) != 0) return refuse(403, "Forbidden");
    // One character of the prefix is kept so that the path starts with its slash: after the
    // origin, /home/a.png?v=2 becomes /home/a.png. A literal ? or # in a file name must therefore
    // arrive percent-encoded.
    std::string path = uri.substr(prefix.size() - 1);
    if (size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    auto file = decide_asset_access(path, options_.dirs);
    if (!file) return refuse(file.error().status, file.error().status == 404 ? "Not Found" : "Forbidden");

    GFile* gfile = g_file_new_for_path(file->path.c_str());
    // Opening can still fail after the access decision, for example when the file has just been
    // removed or cannot be read; every such failure becomes 404.
    GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    if (stream == nullptr) return refuse(404, "Not Found");
    // An SVG can carry script. default-src 'none' blocks that and outside loads, while inline
    // styles and data: images still work.
    if (file->media_type == "image/svg+xml")
        headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    respond(request, 200, "OK", file->media_type, G_INPUT_STREAM(stream), static_cast<gint64>(file->size), headers);
    g_object_unref(stream);
}

// --- messages ---------------------------------------------------------------------------------------

void Shell::handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    const std::string page = window.uri();
    nlohmann::json message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // Parsing without exceptions gives a discarded value for bad JSON. Like the null left by a
        // non-string message, it is no object and fails the key test below.
        message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
        g_free(text);
    }
    // The order of the tests matters: get_ref throws unless the member is a string.
    const bool keyed = message.is_object() && message.contains("key") && message["key"].is_string() &&
                       message["key"].get_ref<const std::string&>() == key_;
    if (!keyed || !message.contains("cmd") || !message["cmd"].is_string()) {
        ++dropped_;
        std::fprintf(stderr, "morvane: dropped a bridge message without this run's key (page %s)\n", page.c_str());
        // A held reply leaves the sender's call without a value or an error. The list is capped:
        // at 64 entries the oldest goes before the new one is added.
        if (unanswered_.size() >= 64) unanswered_.pop_front();
        unanswered_.emplace_back(webkit_script_message_reply_ref(reply), &webkit_script_message_reply_unref);
        return;
    }
    std::string command = message["cmd"].get<std::string>();
    // args may still be of any JSON type here, which is why commands that read it check is_object
    // themselves.
    nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

    // Shared ownership lets copies of the sink, and the queued answer, keep the reply and its
    // context alive until the last of them is gone.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    ReplySink sink(command, [this, pending](CommandResult result) {
        // A command may answer from another thread, but JavaScript values are to be touched on the
        // main thread, so the answer travels through the queue. Events posted earlier are
        // therefore delivered first.
        queue_.post([pending, result = std::move(result)] {
            const std::string envelope = reply_envelope(result);
            JSCValue* answer = jsc_value_new_string(pending->context, envelope.c_str());
            webkit_script_message_reply_return_value(pending->reply, answer);
            g_object_unref(answer);
        });
    });

    const Caller caller{window.label(), &window};
    // The window's label serves as the webview label too. For window main on an app page, a plain
    // name goes to the handler and plugin:window|close to plugins_; from a remote page both are
    // refused.
    switch (admit_command(command, window.label(), window.label(), origin_of(page))) {
        case Admission::Refused:
            sink.reject(access_refusal(command));
            return;
        case Admission::PluginCommand:
            run_plugin_command(command, args, caller, sink);
            return;
        case Admission::AppCommand:
            break;
    }
    if (handler_ == nullptr) {
        sink.reject("Command " + command + " not found");
        return;
    }
    try {
        handler_->handle(command, std::move(args), caller, sink);
    } catch (const std::exception& e) {
        sink.reject("command " + command + " failed: " + e.what());
    } catch (...) {
        sink.reject("command " + command + " failed");
    }
}

// Admission and registration are separate lists: plugin:updater|check is admitted but has no entry
// until register_updater runs, and until then it is answered here as not available yet.
void Shell::run_plugin_command(const std::string& key, const nlohmann::json& args, const Caller& caller, ReplySink reply) {
    auto it = plugins_.find(key);
    if (it == plugins_.end()) {
        reply.reject(key + " is not available yet");
        return;
    }
    try {
        it->second(args, caller, reply);
    } catch (const std::exception& e) {
        reply.reject(key + " failed: " + e.what());
    } catch (...) {
        reply.reject(key + " failed");
    }
}

void Shell::register_builtin_commands() {
    // The window a window command names ({label}), or the caller's.
    auto target = [this](const nlohmann::json& args, const Caller& caller) -> ShellWindow* {
        // A label that is missing, empty or not a string selects the caller's window; an unknown
        // label gives null.
        std::string label = string_member(args, "label");
        return label.empty() ? caller.window : window(label);
    };
    // run must return JSON text, since it goes into the reply unchanged: is_maximized gives true,
    // and inner_size of 800 by 600 gives {"width":800,"height":600}.
    auto window_command = [this, target](std::string key, std::function<std::string(ShellWindow&)> run) {
        register_plugin_command(std::move(key), [target, run](const nlohmann::json& args, const Caller& caller, ReplySink reply) {
            ShellWindow* w = target(args, caller);
            if (w == nullptr) return reply.reject("window not found");
            reply.resolve(run(*w));
        });
    };
    window_command("plugin:window|minimize", [](ShellWindow& w) { w.minimize(); return std::string("null"); });
    window_command("plugin:window|toggle_maximize", [](ShellWindow& w) { w.toggle_maximize(); return std::string("null"); });
    window_command("plugin:window|internal_toggle_maximize",
                   [](ShellWindow& w) { w.toggle_maximize(); return std::string("null"); });
    window_command("plugin:window|close", [](ShellWindow& w) { w.close(); return std::string("null"); });
    window_command("plugin:window|is_maximized", [](ShellWindow& w) { return std::string(w.is_maximized() ? "true" : "false"); });
    window_command("plugin:window|start_dragging", [](ShellWindow& w) { w.start_dragging(); return std::string("null"); });
    window_command("plugin:window|inner_size", [](ShellWindow& w) {
        auto [width, height] = w.inner_size();
        return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
    });

    register_plugin_command("plugin:event|listen", [](const nlohmann::json& args, const Caller& caller, ReplySink reply) {
        std::string event = string_member(args, "event");
        if (!is_valid_event_name(event)) return reply.reject(invalid_event_name_message(event));
        if (caller.window == nullptr) return reply.reject("current webview is not a WebviewWindow");
        reply.resolve(std::to_string(caller.window->subscribe(event)));
    });
    register_plugin_command("plugin:event|unlisten", [](const nlohmann::json& args, const Caller& caller, ReplySink reply) {
        std::string event = string_member(args, "event");
        // contains comes first because reading a missing key of a const object is undefined. An
        // absent, negative or fractional eventId becomes 0.
        auto id = args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned()
                      ? args["eventId"].get<uint64_t>() : 0;
        if (caller.window != nullptr) caller.window->unsubscribe(event, id);
        reply.resolve_null();
    });
    register_plugin_command("plugin:dialog|open", [](const nlohmann::json& args, const Caller& caller, ReplySink reply) {
        auto options = open_dialog_options(args);
        if (!options) return reply.reject(options.error());
        GtkWindow* parent = caller.window != nullptr ? caller.window->gtk_window() : nullptr;
        // The dialog may answer after this command has returned and options is gone, so the
        // callback holds copies of the options and the reply.
        show_open_dialog(parent, *options, [reply, opts = *options](std::optional<std::vector<std::string>> chosen) {
            reply.resolve(open_dialog_reply(opts, chosen));
        });
    });
    register_plugin_command("plugin:process|restart", [this](const nlohmann::json&, const Caller&, ReplySink reply) {
        // A path that cannot run is told to the page (after the update's roll-back) while it is still there.
        if (auto ready = check_restart_ready(); !ready) return reply.reject(ready.error());
        reply.resolve_null();
        // Leave the main loop as a window close does; `run` then execs the saved path.
        request_restart();
        // The flag is set before the windows close, so that whoever sees the loop end already
        // finds the restart requested.
        for (const auto& w : windows_) w->close();
    });
    register_updater_install_command();
    // The updater's handles are released by the updater (register_updater); without it there are none.
    register_plugin_command("plugin:resources|close",
                            [](const nlohmann::json&, const Caller&, ReplySink reply) { reply.resolve_null(); });
}

// --- updater: install -------------------------------------------------------------------------------

void Shell::register_updater_install_command() {
    register_plugin_command("plugin:updater|install", [this](const nlohmann::json& args, const Caller&, ReplySink reply) {
        // The download lookup and the saved path are read when the command runs, so a lookup set
        // by register_updater after this registration is used.
        run_update_install(args, update_downloads_, saved_executable_path(), std::move(reply));
    });
}

// --- the updater's plug-in commands -----------------------------------------------------------------
// The check and the download run on the plug-in's threads; replies and channel messages go back
// through the shell's FIFO.

namespace {

// Accepts whole numbers from 1 to 4294967295. Zero, 4294967296, -3, 1.5 and "5" all give nothing,
// so the cast cannot cut off bits.
std::optional<uint32_t> rid_argument(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    const auto value = it->get<uint64_t>();
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Keys keep the order they were added in, and invalid UTF-8 is replaced rather than thrown on.
std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string check_reply(const updater::CheckAnswer& answer) {
    // The answer must hold an offer. A missing date or body is sent as null, so the page finds
    // both keys in every reply built here.
    const updater::UpdateOffer& offer = *answer.offer;
    nlohmann::ordered_json j;
    j["rid"] = answer.rid;
    j["currentVersion"] = offer.current_version;
    j["version"] = offer.version;
    j["date"] = offer.date ? nlohmann::ordered_json(*offer.date) : nlohmann::ordered_json();
    j["body"] = offer.body ? nlohmann::ordered_json(*offer.body) : nlohmann::ordered_json();
    return json_text(j);
}

// The download's progress as the page's channel messages.
class ChannelEvents final : public updater::DownloadEvents {
public:
    ChannelEvents(EventSink& sink, std::optional<uint64_t> channel) : sink_(sink), channel_(channel) {}
    void started(std::optional<uint64_t> content_length) override {
        // Starts as an explicit object so that an unknown length is sent as {} rather than null.
        nlohmann::ordered_json data = nlohmann::ordered_json::object();
        if (content_length) data["contentLength"] = *content_length;
        send("Started", std::move(data));
    }
    void progress(uint64_t chunk_length) override {
        nlohmann::ordered_json data;
        data["chunkLength"] = chunk_length;
        send("Progress", std::move(data));
    }
    void finished() override { send("Finished", std::nullopt); }

private:
    // Without a channel the message is dropped and the download goes on. Absent data leaves the
    // key out: finished sends {"event":"Finished"}.
    void send(const char* event, std::optional<nlohmann::ordered_json> data) {
        if (!channel_) return;
        nlohmann::ordered_json message;
        message["event"] = event;
        if (data) message["data"] = std::move(*data);
        sink_.send_to_channel(*channel_, json_text(message));
    }
    EventSink& sink_;
    std::optional<uint64_t> channel_;
};

}  // namespace

// The commands keep references to plugin and channels, which must outlive them; can_update is
// copied and may be empty.
std::vector<std::pair<std::string, Shell::PluginCommand>> updater_plugin_commands(UpdaterPlugin& plugin, EventSink& channels,
                                                                                  SelfUpdateCheck can_update) {
    std::vector<std::pair<std::string, Shell::PluginCommand>> commands;
    commands.emplace_back("plugin:updater|check", [&plugin](const nlohmann::json& args, const Caller&, ReplySink reply) {
        std::optional<std::chrono::milliseconds> timeout;
        if (args.is_object() && args.contains("timeout") && args["timeout"].is_number()) {
            const double ms = args["timeout"].get<double>();
            // The bounds keep the cast within range and also reject NaN. 2500.7 becomes 2500 ms;
            // 0.5 or a negative number leaves the timeout unset.
            if (ms >= 1 && ms < 1e12) timeout = std::chrono::milliseconds(static_cast<int64_t>(ms));
        }
        plugin.run([&plugin, timeout, reply] {
            auto answer = plugin.updater().check(timeout);
            if (!answer) return reply.reject(answer.error());
            if (!*answer) return reply.resolve_null();
            reply.resolve(check_reply(**answer));
        });
    });
    commands.emplace_back("plugin:updater|download",
                          [&plugin, &channels, can_update](const nlohmann::json& args, const Caller&, ReplySink reply) {
        auto rid = rid_argument(args, "rid");
        if (!rid) return reply.reject("download needs the update's rid");
        // Asked before the download is started; an empty can_update skips the check.
        if (can_update) {
            if (auto allowed = can_update(); !allowed) return reply.reject(allowed.error());
        }
        std::optional<uint64_t> channel;
        if (args.is_object() && args.contains("onEvent")) channel = channel_id_from_argument(args["onEvent"]);
        plugin.run([&plugin, &channels, rid = *rid, channel, reply] {
            ChannelEvents events(channels, channel);
            auto bytes = plugin.updater().download(rid, events);
            if (!bytes) return reply.reject(bytes.error());
            reply.resolve(std::to_string(*bytes));
        });
    });
    commands.emplace_back("plugin:resources|close", [&plugin](const nlohmann::json& args, const Caller&, ReplySink reply) {
        auto rid = rid_argument(args, "rid");
        if (!rid || !plugin.updater().close(*rid)) return reply.reject("resource id is invalid");
        reply.resolve_null();
    });
    return commands;
}

void Shell::register_updater(UpdaterPlugin& plugin) {
    // Evaluated at each download, so it uses the path saved by then; the target found is discarded
    // and only failure matters.
    const SelfUpdateCheck can_update = []() -> std::expected<void, std::string> {
        auto target = updater::check_self_update(saved_executable_path());
        if (!target) return std::unexpected(std::move(target.error()));
        return {};
    };
    for (auto& [key, command] : updater_plugin_commands(plugin, *this, can_update)) register_plugin_command(key, std::move(command));
    // The install finds the finished download by its handles and checks the archive it opened again.
    set_update_downloads([&plugin](uint64_t update_rid, uint64_t bytes_rid) -> std::expected<DownloadedUpdate, std::string> {
        // Checked before the narrowing casts, because 4294967297 would otherwise become 1 and name
        // a different handle.
        if (update_rid == 0 || update_rid > UINT32_MAX || bytes_rid == 0 || bytes_rid > UINT32_MAX)
            return std::unexpected(std::string("no downloaded update is held"));
        auto offer = plugin.updater().offer(static_cast<uint32_t>(update_rid));
        auto bytes = plugin.updater().downloaded(static_cast<uint32_t>(bytes_rid));
        // Both handles must be held and the bytes must belong to this very offer object, so the
        // download of one update cannot be paired with another.
        if (!offer || !bytes || &bytes->offer() != offer.get()) return std::unexpected(std::string("no downloaded update is held"));
        return DownloadedUpdate{bytes->path(), [&plugin, bytes](const std::filesystem::path& archive) {
                                    return plugin.updater().verify_downloaded(*bytes, archive);
                                }};
    });
}

// --- events -----------------------------------------------------------------------------------------

std::expected<void, std::string> Shell::emit(std::string_view event, std::string payload_json) {
    // A bad name is reported at once; success means only that delivery is queued, and who listens
    // is decided when the task runs.
    if (!is_valid_event_name(event)) return std::unexpected(invalid_event_name_message(event));
    queue_.post([this, event = std::string(event), payload = std::move(payload_json)] { deliver_event(event, payload); });
    return {};
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
    // Written as a JSON string, so quotes in the name are escaped before it enters the script; the
    // payload is inserted as it stands and must be valid JSON.
    const std::string name = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string script = event_delivery_script(hook_, "event", name, payload_json.empty() ? "null" : payload_json);
    for (const auto& w : windows_) {
        // The address is looked at again for each delivery, since a window that subscribed may
        // have moved to a remote page.
        if (!w->listens_to(event) || origin_of(w->uri()) != CallOrigin::Local) continue;
        webkit_web_view_evaluate_javascript(w->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

void Shell::send_to_channel(uint64_t channel, std::string message_json) {
    // Channel messages share the FIFO with replies, so progress queued before a download's answer
    // reaches the page first. No subscription is checked: every window on an app page gets the
    // script.
    queue_.post([this, channel, message = std::move(message_json)] {
        const std::string script =
            event_delivery_script(hook_, "channel", std::to_string(channel), message.empty() ? "null" : message);
        for (const auto& w : windows_) {
            if (origin_of(w->uri()) != CallOrigin::Local) continue;
            webkit_web_view_evaluate_javascript(w->web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

void Shell::open_external(const std::string& url) {
    // Failure is only logged, as the caller gets no result. The constructor has already put the
    // system launcher in place of a null one.
    if (auto opened = open_external_url(url, *options_.launcher); !opened)
        std::fprintf(stderr, "morvane: not opening %s: %s\n", url.c_str(), opened.error().c_str());
}

}  // namespace morvane::platform
