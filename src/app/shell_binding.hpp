// Connects the command layer to the desktop shell: the shell's CommandHandler and EventSink on one
// side, the dispatcher, application state and event Emitter on the other. Header-only, so that the
// command layer itself stays free of GTK; only the executable that links the shell includes it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/model_command_rows.hpp"
#include "imaging/clipboard/clipboard_copy.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "platform/ipc.hpp"
#include "platform/process_launcher.hpp"
#include "platform/shell_commands.hpp"
#include "platform/shell_window.hpp"
#include "platform/window_theme.hpp"

namespace morvane::app {

/// Events of the jobs towards every web view, through the shell's FIFO.
class ShellEventEmitter final : public json::Emitter {
public:
    explicit ShellEventEmitter(platform::EventSink& sink) : sink_(sink) {}
    std::expected<void, std::string> emit(json::EventRecord event) override {
        return sink_.emit(event.name, std::move(event.payload));
    }

private:
    platform::EventSink& sink_;
};

/// The shell's own commands as the command table calls them. The launcher, file manager and
/// clipboard must outlive the services.
inline ShellServices desktop_shell_services(platform::ProcessLauncher& launcher, platform::FileManager& files,
                                            platform::GtkClipboardSink& clipboard) {
    ShellServices services;
    services.copy_file_to_clipboard = [&clipboard](std::string_view path) {
        return imaging::copy_file_to_clipboard(std::filesystem::path(path), clipboard);
    };
    services.copy_text_to_clipboard = [&clipboard](std::string_view text) { return clipboard.put_text(text); };
    services.app_info_json = [] { return platform::app_info_json(platform::app_info()); };
    services.file_meta_json = [](std::string_view path) -> std::expected<std::string, std::string> {
        auto meta = platform::file_meta(path);
        if (!meta) return std::unexpected(std::move(meta.error()));
        return platform::file_meta_json(*meta);
    };
    services.reveal_in_finder = [&launcher, &files](std::string_view path) {
        return platform::reveal_in_finder(path, files, launcher);
    };
    services.open_external_url = [&launcher](std::string_view url) { return platform::open_external_url(url, launcher); };
    services.spawn_detached = [&launcher](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        auto started = launcher.spawn_detached(argv);
        if (!started) return std::unexpected(platform::system_error_text(started.error()));
        return {};
    };
    services.set_window_theme = [](const CallingWindow& window, std::string_view theme) {
        platform::set_window_theme(window.shell_window, theme);
    };
    return services;
}

/// The command layer for the life of the shell: owns the application state, the task runtime and
/// the dispatcher, and is the shell's command handler.
class DesktopCommandLayer final : public platform::CommandHandler {
public:
    DesktopCommandLayer(platform::EventSink& events, ShellServices services)
        : emitter_(events), state_(PathResolver::system(), emitter_), dispatcher_(state_, runtime_) {
        state_.shell = std::move(services);
        install_model_files(state_);
    }

    void handle(std::string_view name, nlohmann::json args, const platform::Caller& caller,
                platform::ReplySink reply) override {
        CommandMessage message;
        message.name = std::string(name);
        message.payload = std::move(args);
        message.window = CallingWindow{std::string(caller.window_label), caller.window};
        message.reply = [reply](CommandReply answer) {
            if (answer.ok) reply.resolve(std::move(answer.text));
            else reply.reject(std::move(answer.text));
        };
        if (!dispatcher_.dispatch_command(std::move(message))) reply.reject(command_not_found_message(name));
    }

    AppState& state() { return state_; }

private:
    ShellEventEmitter emitter_;
    AppState state_;
    TaskRuntime runtime_;
    Dispatcher dispatcher_;
};

}  // namespace morvane::app
