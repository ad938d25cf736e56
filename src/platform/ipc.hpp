// What the command layer plugs into: the shell hands every admitted application command to one
// CommandHandler, with a ReplySink for its one answer and an EventSink for progress events. Both
// sinks may be used from any thread; the shell carries everything to the main thread through one
// FIFO, so an answer never overtakes the events sent before it from the same thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane::platform {

class ShellWindow;

/// The outcome of one command as it travels to the page: a JSON text, or an error text that the page
/// receives as the rejection, unchanged.
struct CommandResult {
    bool ok = false;
    std::string text;
};

/// The one answer of one command. Copyable; the first resolve or reject wins and later ones are
/// ignored. A command whose every copy is dropped unanswered is rejected with
/// "command <name> gave no reply", so the page's promise never hangs.
class ReplySink {
public:
    using Deliver = std::function<void(CommandResult)>;

    ReplySink(std::string command, Deliver deliver);

    /// `json_text` is the reply value already written as JSON (the command layer's writer keeps
    /// member order and number layout; the shell does not re-encode it).
    void resolve(std::string json_text) const;
    void resolve_null() const { resolve("null"); }
    void reject(std::string message) const;
    bool answered() const;
    const std::string& command() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// Events towards the page, from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    /// To every web view of the app origin that listens to `event`; `payload_json` is JSON text
    /// ("null" for no payload). Refuses a name with anything but ASCII letters, digits, '-', '/',
    /// ':' and '_' (invalid_event_name_message); nothing is sent then.
    virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
    /// To the page-side channel `channel` (an id the page passed in a command's arguments as
    /// "__CHANNEL__:<id>"); messages arrive in order.
    virtual void send_to_channel(uint64_t channel, std::string message_json) = 0;
};

/// Who sent a command.
struct Caller {
    std::string_view window_label;    ///< "main"
    ShellWindow* window = nullptr;    ///< main thread only; null when there is no window (tests)
};

/// The command layer. `handle` runs on the GTK main thread for every application command the
/// admission rule lets through (never for plug-in keys). It answers through `reply` exactly once,
/// now or later from any thread, and lets no exception escape (the shell catches and reports one as
/// the command's failure). An unknown name is answered by the handler itself.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual void handle(std::string_view name, nlohmann::json args, const Caller& caller, ReplySink reply) = 0;
};

bool is_valid_event_name(std::string_view name);
/// "event name may hold only letters, digits, '-', '/', ':' and '_': " + the name
std::string invalid_event_name_message(std::string_view name);

/// A channel id from an argument value "__CHANNEL__:<id>", or nothing.
std::optional<uint64_t> channel_id_from_argument(const nlohmann::json& value);

}  // namespace morvane::platform
