// What a command answers (a JSON text, or a failure message the page receives unchanged as its
// rejection) and the command layer's own failure texts.
#pragma once

#include <string>
#include <string_view>

namespace morvane::app {

struct CommandReply {
    bool ok = false;
    /// On success the reply value as JSON text; on failure the message itself (not JSON-encoded).
    std::string text;

    static CommandReply success(std::string json_text) { return {true, std::move(json_text)}; }
    static CommandReply failure(std::string message) { return {false, std::move(message)}; }
    static CommandReply null() { return {true, "null"}; }
    bool operator==(const CommandReply&) const = default;
};

/// "Command {name} not found": the answer to a name that is not in the table.
std::string command_not_found_message(std::string_view name);

/// "command `{name}` is not available yet": the answer of a command whose tool is not built in.
std::string not_available_message(std::string_view name);

/// "state not managed for field `{key}` on command `{name}`. You must call `.manage()` before
/// using this command"
std::string state_not_managed_message(std::string_view key, std::string_view name);

/// The refusal of a "window" parameter when the call did not come from a window's own web view.
inline constexpr std::string_view not_a_window_message = "current webview is not a WebviewWindow";

}  // namespace morvane::app
