// The display fixture and its test command handler.
#include "support/display_fixture.hpp"

#include <gtk/gtk.h>

#include <thread>

namespace morvane::platform::testing {

// Answers test commands, and drives a real shell from the test thread. SetUp points the XDG
// variables at a scratch folder, start resolves the app folders under it, builds the shell with
// the handler and shows the window, and TearDown drops them. Results reach the test through the
// default main loop: load_and_wait and run_js register a callback, then spin until it has left its
// mark. Commands that TestHandler does not know go on to its fallback handler.
void TestHandler::handle(std::string_view name, nlohmann::json args, const Caller& caller, ReplySink reply) {
    {
        // The lock covers only the record, so no reply or event is sent while it is held.
        std::lock_guard lock(mutex_);
        handled_.emplace_back(name);
    }
    if (name == "echo") return reply.resolve(args.dump());
    if (name == "fail") return reply.reject("it failed");
    if (name == "unanswered") return;   // the last copy of the sink goes here
    if (name == "progress") {
        int count = args.value("count", 10);
        // From a worker thread, like a batch job: the events, then the reply.
        std::thread([this, count, reply] {
            // A detached thread uses events_ through `this`, so handler and sink must live until
            // the reply; a count of 0 gives the reply alone.
            for (int i = 0; i < count; ++i)
                (void)events_.emit("morvane://test-progress", "{\"index\":" + std::to_string(i) + "}");
            reply.resolve("\"done\"");
        }).detach();
        return;
    }
    if (name == "channel") {
        auto id = channel_id_from_argument(args.value("onEvent", nlohmann::json()));
        if (!id) return reply.reject("no channel");
        for (int i = 0; i < 3; ++i) events_.send_to_channel(*id, std::to_string(i));
        return reply.resolve_null();
    }
    if (name == "emit") {
        auto sent = events_.emit(args.value("event", std::string()), args.value("payload", nlohmann::json()).dump());
        return sent ? reply.resolve_null() : reply.reject(sent.error());
    }
    fallback_.handle(name, std::move(args), caller, std::move(reply));
}

std::vector<std::string> TestHandler::handled() const {
    std::lock_guard lock(mutex_);
    return handled_;
}

ScriptResult run_js(ShellWindow& window, const std::string& body) {
    // Shared with the callback, which may still run after a timeout has ended this function.
    auto result = std::make_shared<std::optional<ScriptResult>>();
    window.run_script(body, [result](bool ok, std::string json) { *result = ScriptResult{ok, std::move(json)}; });
    if (!spin_until([&] { return result->has_value(); })) return {false, "timed out"};
    return **result;
}

bool load_and_wait(ShellWindow& window, const std::function<void()>& begin) {
    bool finished = false;
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
    };
    // The signal carries the address of a local, so it is disconnected below on a timeout too.
    gulong id = g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load), &finished);
    begin();
    const bool ok = spin_until([&] { return finished; });
    g_signal_handler_disconnect(window.web_view(), id);
    return ok;
}

void DisplayFixture::SetUp() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    scratch = std::make_unique<ScratchDir>();
    // Must be set before start calls AppDirs::resolve.
    data_env = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (scratch->path() / "data").string());
    cache_env = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (scratch->path() / "cache").string());
    // Mesa keeps its shader cache there too and only makes the last folder itself.
    std::filesystem::create_directories(scratch->path() / "cache");
}

void DisplayFixture::start(const AssetTable& table, bool allow_foreign_pages, std::string_view url) {
    ShellOptions options;
    options.assets = &table;
    options.dirs = AppDirs::resolve();
    options.launcher = &launcher;
    options.file_manager = &files;
    options.allow_foreign_pages = allow_foreign_pages;
    shell = std::make_unique<Shell>(options);
    handler = std::make_unique<TestHandler>(*shell, launcher, files);
    shell->set_command_handler(handler.get());
    window = &shell->create_main_window(url);
    window->show();
    // The load started above cannot have finished yet: its events come from the main loop.
    ASSERT_TRUE(load_and_wait(*window, [] {}));
}

void DisplayFixture::TearDown() {
    // The shell holds a raw pointer to the handler, so it goes first.
    shell.reset();
    handler.reset();
    // Let WebKit finish what the closed view still had queued.
    spin_for(std::chrono::milliseconds(50));
}

}  // namespace morvane::platform::testing
